/*
 * Wires the audio editing commands (cut, copy, the two pastes, silence insertion and removal,
 * delete outside, region clearing, selection export and append) into the command registry. Each
 * command checks the document, selection and clipboard first and shows any refusal before it
 * starts an undo entry, so a refused command leaves the history alone. Edits that change the
 * length begin the entry with BeginReplacingAudio, run inside WithMemory, and pass the buffer they
 * took out to HandOver. The command then reports the inserted or removed frames to the transaction
 * and commits. Rate conversions go through RunConversion, and Cut removes only what CopyFrames
 * managed to put on the clipboard.
 */
#include "processing/audio_edit_commands.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands/editor_commands.h"
#include "document/edit_transaction.h"
#include "document/region_edits.h"
#include "document/undo_history.h"
#include "dsp/processing_range.h"
#include "dsp/sample_access.h"
#include "platform/atomic_file.h"
#include "platform/clipboard.h"
#include "platform/parameter_dialogs.h"
#include "platform/text_format.h"
#include "processing/audio_clipboard.h"
#include "processing/audio_edits.h"

namespace zandrel {
namespace {

void Show(const EditRefusal& refusal) { ShowMessage(refusal.message, refusal.icon); }

void LogLines(LogSink* log, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Log(log, line);
}

// Stops whatever reads the audio before it changes.
void StopReading(CommandContext& c, CQuorvelDoc& doc) {
  // Callers do this only after their refusals and questions, so a refused or declined command
  // leaves playback running.
  c.StopPlayback();
  doc.NotifyAudioAboutToChange();
}

// Gives the bytes an edit took out of the document (|before|) to its undo
// entry as they are: the edit's new bytes go in through the transaction,
// which takes the old buffer itself for the entry's snapshot. Pointers move;
// no byte is copied. An edit that took nothing changed no byte.
void HandOver(EditTransaction& edit, CQuorvelDoc& doc, TakenBytes before) {
  // An empty TakenBytes means the edit changed no byte, so the document already holds the right
  // audio and the entry needs no replacement.
  if (!before) return;
  // Puts the old buffer back into the document first, so the transaction's snapshot takes the
  // pre-edit audio; in the other order the snapshot would hold the edited bytes.
  std::vector<uint8_t> after = std::exchange(doc.audio.data, std::move(*before));
  edit.ReplaceAudioData(std::move(after));
}

// Runs |build|, an edit that builds its new audio in a buffer of its own
// before it changes anything; false, after the message, when there was no
// memory for that buffer: nothing changed then.
template <typename Build>
bool WithMemory(Build build) {
  // Only std::bad_alloc is caught; on false the callers return before HandOver and Commit, so the
  // transaction is never committed.
  try {
    build();
    return true;
  } catch (const std::bad_alloc&) {
    ShowMessage("Out of memory.", MessageIcon::Error);
    return false;
  }
}

// Runs |fit| (a rate conversion may take a while) off the user-interface
// thread; the result stays unset when the user cancelled.
template <typename Fit>
bool RunConversion(CommandContext& c, const std::string& title, Fit fit) {
  LongWork work;
  work.title = title;
  // Progress is reported once, as 1.0, after fit has finished, and compute returns whatever the
  // progress callback answers.
  work.compute = [&fit](const std::function<bool(double)>& progress) {
    fit();
    return progress(1.0);
  };
  // On false, callers return without logging or showing anything, treating the fitted result as
  // cancelled.
  return c.RunLongWork(work);
}

// ---------------------------------------------------------------- Copy --

// Puts frames in..out on the clipboard; false (after its message) when
// nothing was put there.
bool CopyFrames(CommandContext& c, int64_t in, int64_t out) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return false;
  // A refused copy shows the refusal's own icon; the clipboard failures below are always shown as
  // errors.
  CopyResult copy = CopyAudioSelection(doc->audio, doc->instrument, in, out);
  if (!copy.block) {
    Show(copy.refusal);
    return false;
  }
  ClipboardHost* clipboard = CurrentClipboardHost();
  if (!clipboard) {
    ShowMessage("Failed to open clipboard.", MessageIcon::Error);
    return false;
  }
  // The block is encoded in full before SetData, and the log line is written only after the
  // clipboard has accepted it. Cut relies on this true return.
  if (!clipboard->SetData(kAudioClipboardType, EncodeAudioClipboardBlock(*copy.block))) {
    ShowMessage("Failed to set clipboard data.", MessageIcon::Error);
    return false;
  }
  Log(c.Log(), copy.logLine);
  return true;
}

// Puts the selection on the clipboard.
bool CopySelection(CommandContext& c) { return CopyFrames(c, c.Selection().loopIn, c.Selection().loopOut); }

// --------------------------------------------------------------- Paste --

// The clipboard's block, fitted to the document (Paste rescales its
// positions). Nothing (after its message) when there is none to paste.
std::optional<AudioClipboardBlock> ReadBlock(CommandContext& c, CQuorvelDoc& doc, bool scalePositions) {
  // A negative cursor frame means no paste position is set; this is checked before the clipboard
  // is touched.
  if (c.Selection().cursorFrame < 0) {
    ShowMessage("No valid cursor position. Please click on the waveform to set the paste location.",
                MessageIcon::Information);
    return std::nullopt;
  }
  ClipboardHost* clipboard = CurrentClipboardHost();
  // A missing clipboard host is treated like a clipboard without audio: an information message,
  // not an error.
  if (!clipboard || !clipboard->HasData(kAudioClipboardType)) {
    ShowMessage("No Quorvel audio data in clipboard.", MessageIcon::Information);
    return std::nullopt;
  }
  const std::optional<std::vector<uint8_t>> bytes = clipboard->GetData(kAudioClipboardType);
  if (!bytes) {
    ShowMessage("Failed to retrieve clipboard data.", MessageIcon::Error);
    return std::nullopt;
  }
  // Rejects any bytes whose sizes disagree, so the fit and paste below can trust frameCount and
  // the PCM length.
  std::optional<AudioClipboardBlock> block = DecodeAudioClipboardBlock(*bytes);
  if (!block) {
    ShowMessage(kClipboardDecodeFailed, MessageIcon::Error);
    return std::nullopt;
  }

  std::vector<std::string> lines;
  std::optional<EditRefusal> refusal;
  // The fit reads this copy of the format rather than doc.audio.format while it runs.
  const PcmFormat format = doc.audio.format;
  auto fit = [&] { refusal = FitBlockToDocument(*block, format, scalePositions, lines); };
  // Only a block with the document's channels and width, a different rate and a 16-bit document is
  // converted; every other case is fitted inline, because FitBlockToDocument then has nothing to
  // convert or refuses. Example: a 44100 Hz mono 16-bit block into a 48000 Hz mono 16-bit document
  // goes through the long work, while a stereo block into a mono document is refused inline.
  if (block->sampleRate == format.nSamplesPerSec || block->channels != format.nChannels ||
      block->bitsPerSample != format.wBitsPerSample || format.wBitsPerSample != 16) {
    fit();  // nothing to convert
  } else if (!RunConversion(c, "Resampling clipboard audio", fit)) {
    return std::nullopt;
  }
  // Resampling lines are logged even when the fit ends in a refusal.
  LogLines(c.Log(), lines);
  if (refusal) {
    Show(*refusal);
    return std::nullopt;
  }
  return block;
}

void Paste(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  std::optional<AudioClipboardBlock> block = ReadBlock(c, *doc, true);
  if (!block) return;
  ViewSelection& view = c.Selection();
  // Checked before the undo entry: a refused paste leaves the history alone.
  if (auto refusal = CheckPasteCursor(view.cursorFrame, doc->FrameCount())) return Show(*refusal);
  // Playback stops only after the cursor check, and before the undo entry begins.
  StopReading(c, *doc);
  // The paste builds the longer audio apart: the audio before it becomes
  // the undo entry's snapshot without a copy.
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "Paste Audio Data");
  if (!edit) return;
  // The paste position is read once, so FramesInserted reports the same frame the paste used.
  const int64_t at = view.cursorFrame;
  TakenBytes before;
  PasteResult result;
  if (!WithMemory([&] { result = PasteInsert(doc->audio, doc->instrument, at, *block, c.Log(), &before); })) return;
  // A refusal here comes before HandOver and Commit, so the uncommitted transaction records
  // nothing.
  if (result.refusal) return Show(*result.refusal);
  HandOver(*edit, *doc, std::move(before));
  // Reports the span [at, at + frames); for example, pasting 500 frames at cursor 1000 gives
  // FramesInserted(1000, 500).
  edit->FramesInserted(at, result.frames);
  view.loopIn = result.selStart;
  view.loopOut = result.selEnd;
  Log(c.Log(), result.logLine);
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
}

void PasteInPlaceCommand(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  // false: positions are not rescaled, because Paste in Place keeps the length and the regions and
  // only overwrites frames.
  std::optional<AudioClipboardBlock> block = ReadBlock(c, *doc, false);
  if (!block) return;
  ViewSelection& view = c.Selection();
  // Requires the cursor to lie below the frame count, the same test the menu's enabled check
  // makes.
  if (auto refusal = CheckPasteInPlaceCursor(view.cursorFrame, doc->FrameCount())) return Show(*refusal);
  StopReading(c, *doc);
  // The length stays, so the entry is begun with kUndoWithAudio, no bytes are handed over and the
  // paste runs without WithMemory.
  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoWithAudio, "Paste In Place");
  if (!edit) return;
  // Frames beyond the end are dropped and counted in result.clipped, not appended.
  const PasteResult result = PasteInPlace(doc->audio, view.cursorFrame, *block);
  if (result.refusal) return Show(*result.refusal);
  view.loopIn = result.selStart;
  view.loopOut = result.selEnd;
  Log(c.Log(), result.logLine);
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
}

// ---------------------------------------------------------- Add Silence --

void AddSilence(CommandContext& c, ProcessingDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc || !doc->HasAudio()) return ShowMessage(kNoAudioText);
  ViewSelection& view = c.Selection();
  if (view.cursorFrame < 0) return ShowMessage("Please set cursor position first.");
  // Only playback is stopped before the dialog; the document is told of the change only after the
  // user confirms, unlike StopReading, which does both at once.
  c.StopPlayback();

  ParameterDialogRequest request;
  request.title = "Add Silence at Cursor";
  request.configName = "addsilence";
  request.Knob("coarse", "*Coarse", "%.0f s", 0.0f, 20.0f, 1.0f, 0xFF9632)
      .Knob("fine", "*Fine", "%+.2f s", 0.0f, 1.0f, 0.0f, 0xFFC864)
      .Section("Inserts silence at the current cursor position.");
  const std::optional<ParameterValues> values = dialogs.AskParameters(request);
  if (!values) return;
  // A value missing from the dialog's answer counts as 0 seconds.
  auto value = [&](const char* key) {
    const auto it = values->find(key);
    return it == values->end() ? 0.0f : it->second;
  };
  const float seconds = SilenceSeconds(value("coarse"), value("fine"));
  const int64_t frames = SilenceFrames(doc->audio.format.nSamplesPerSec, seconds);

  doc->NotifyAudioAboutToChange();
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "Add Silence");
  if (!edit) return;
  TakenBytes before;
  int64_t at = 0;
  // InsertSilence returns the frame where the silence went in, which FramesInserted needs along
  // with the requested count.
  if (!WithMemory([&] { at = InsertSilence(doc->audio, doc->instrument, view, frames, &before); })) return;
  HandOver(*edit, *doc, std::move(before));
  edit->FramesInserted(at, frames);
  Log(c.Log(), SilenceLogLine(seconds, frames));
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
}

// ------------------------------------------------------- Delete Outside --

void DeleteOutside(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  ViewSelection& view = c.Selection();
  const int64_t a = view.loopIn, b = view.loopOut;
  // The range is checked before the question, so an invalid range is refused without asking.
  if (auto refusal = CheckKeepRange(doc->audio, a, b)) return Show(*refusal);
  if (!AskYesNo(KeepRangeQuestion(a, b), MessageIcon::Question)) return;
  StopReading(c, *doc);
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "Delete Outside Loop");
  if (!edit) return;
  // The frame count is read before KeepRange shortens the audio, because the tail length below
  // needs the old count.
  const int64_t frames = doc->FrameCount();
  TakenBytes before;
  if (!WithMemory([&] { KeepRange(doc->audio, doc->instrument, view, a, b, c.Log(), &before); })) return;
  HandOver(*edit, *doc, std::move(before));
  // The tail is reported before the head so that b still names a pre-edit position. Example: 1000
  // frames, keeping [200, 700), gives FramesRemoved(700, 300) and then FramesRemoved(0, 200).
  edit->FramesRemoved(b, frames - b);
  edit->FramesRemoved(0, a);
  // Beat markers are dropped rather than shifted after both ends are cut.
  view.beatMarkers.clear();
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
}

// -------------------------------------------------- Remove All Silences --

void RemoveAllSilences(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!doc->HasAudio()) return ShowMessage(kNoAudioText);
  ViewSelection& view = c.Selection();
  // The range comes from the selection, whether any region exists, and the frame count; nothing
  // means there is no usable range.
  const std::optional<FrameRange> range =
      ComputeProcessingRange(SelectionState{view.loopIn, view.loopOut, view.loopPlayback},
                             !doc->instrument.regions.empty(), doc->FrameCount());
  if (!range) return ShowMessage("No valid loop region set. Use Playback > Set Loop In/Out first.");
  c.StopPlayback();

  const PcmSpan pcm = PcmSpan::Of(doc->audio);
  // Spans are found before asking, so the question can give their count and total length.
  const std::vector<FrameSpan> spans = FindSilentSpans(pcm, range->start, range->end);
  if (spans.empty()) return ShowMessage("No significant silence detected in the selection.");
  int64_t total = 0;
  for (const FrameSpan& s : spans) total += s.end - s.start;
  const uint32_t rate = doc->audio.format.nSamplesPerSec;
  const std::string question = Format("Found %d silent region(s) totaling %.2f seconds. Remove them?",
                                      static_cast<int>(spans.size()), rate ? static_cast<double>(total) / rate : 0.0);
  // The question is logged whether or not the user agrees.
  Log(c.Log(), question);
  if (!AskYesNo(question, MessageIcon::Question)) return;

  doc->NotifyAudioAboutToChange();
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "Remove Silence");
  if (!edit) return;
  TakenBytes before;
  if (!WithMemory([&] { RemoveSpans(doc->audio, doc->instrument, view, spans, &before); })) return;
  HandOver(*edit, *doc, std::move(before));
  // Spans are reported in reverse list order, latest first when the list is ascending, so an
  // earlier span's start is not moved by a removal reported before it.
  for (auto s = spans.rbegin(); s != spans.rend(); ++s) edit->FramesRemoved(s->start, s->end - s->start);
  LogF(c.Log(), "Removed %d silent region(s).", static_cast<int>(spans.size()));
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
}

// --------------------------------------------------- Remove All Regions --

void RemoveAllRegions(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  const size_t count = doc->instrument.regions.size();
  if (count == 0) return ShowMessage("There are no regions to remove.", MessageIcon::Information);
  if (!AskYesNo(Format("Are you sure you want to remove all %d region(s)?\n\nThis action can be undone.",
                       static_cast<int>(count)),
                MessageIcon::Warning))
    return;
  // Only regions change, so the entry is begun with kUndoRegionsOnly and playback is not stopped.
  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoRegionsOnly, "Remove All Regions");
  if (!edit) return;
  // ClearRegions also receives the selection, so it can change the selection along with the
  // regions.
  ClearRegions(doc->instrument, c.Selection());
  Log(c.Log(), "All regions removed.");
  // Committed as an instrument change, not an audio change.
  edit->Commit(DocumentChange::kInstrument, SelectionMoved::kYes);
}

// ----------------------------------------------------- Export Selection --

void ExportSelectionCommand(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  const ViewSelection& view = c.Selection();
  // The selection is checked before the save dialog opens, so an invalid selection never asks for
  // a path.
  if (auto refusal = CheckExportSelection(doc->audio, view.loopIn, view.loopOut)) return Show(*refusal);
  SaveFileRequest request;
  request.defaultPath = ExportSelectionDefaultName(doc->GetPathName().string(), doc->GetTitle());
  request.defaultExtension = "wav";
  request.filter = "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*||";
  request.promptOverwrite = true;
  const std::optional<std::filesystem::path> path = AskSaveFile(request);
  if (!path) return;

  // Built from copies: the open document, its undo history and its modified
  // flag stay as they are.
  const ExportSelectionResult result =
      ExportSelection(doc->audio, doc->instrument, view.loopIn, view.loopOut, c.Log());
  if (result.refusal) return Show(*result.refusal);
  std::string error;
  // A view over result.file, with no copy; result lives until the function returns.
  const std::string_view bytes(reinterpret_cast<const char*>(result.file.data()), result.file.size());
  if (!WriteFileAtomically(*path, bytes, &error)) {
    ShowMessage("Failed to create file for saving.", MessageIcon::Error);
    ShowMessage("Failed to export selection.", MessageIcon::Error);
    return;
  }
  // Logged only after the file has been written.
  Log(c.Log(), ExportSelectionLogLine(*path, result.frames, doc->audio.format.nSamplesPerSec));
}

}  // namespace

// A missing clipboard host counts as no audio; the enabled tests of both pastes rely on this.
bool ClipboardOffersAudio() {
  const ClipboardHost* clipboard = CurrentClipboardHost();
  return clipboard && clipboard->HasData(kAudioClipboardType);
}

// Returns true only when the append has been committed; every refusal, cancellation or failure
// returns false after its message, or silently on Cancel.
bool AppendWavFile(CommandContext& c, const std::filesystem::path& path) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return false;
  if (!doc->HasAudio()) {
    ShowMessage(kNoAudioOpenFileText);
    return false;
  }
  const std::string name = path.filename().string();
  CWavLoader file;
  WavLoadReport loading;
  if (!file.Load(path, &loading)) {
    // One box: what failed, and why when the reader knows.
    std::string text = Format("Failed to load WAV file: %s", name.c_str());
    std::string why = loading.refusal;
    if (!why.empty()) {
      // Capitalises a leading ASCII lower-case letter, so a reason such as "unsupported format"
      // appears as "Unsupported format." on its own line.
      if (why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
      text += "\n" + why + ".";
    }
    // The box uses the icon of the loader's first message, or no icon when there is none.
    ShowMessage(text, loading.messages.empty() ? MessageIcon::None : loading.messages.front().icon);
    return false;
  }
  // Mono and 16 bits come first, because PrepareAppendSource refuses any file that is not mono
  // 16-bit PCM.
  file.MixToMono();
  file.ConvertTo16Bit();

  const PcmFormat format = doc->audio.format;
  std::vector<std::string> lines;
  std::optional<EditRefusal> refusal;
  if (file.format.nSamplesPerSec != format.nSamplesPerSec) {
    const MessageAnswer answer = CurrentMessageHost().Show(
        Format("Sample Rate Mismatch:\n\nCurrent project: %u Hz\nFile to append: %u Hz\n\nDo you want to resample "
               "the appended file to match the project sample rate?",
               format.nSamplesPerSec, file.format.nSamplesPerSec),
        MessageIcon::Question, MessageButtons::YesNoCancel);
    // Cancel ends silently; No explains the refusal; only Yes goes on to the conversion.
    if (answer == MessageAnswer::Cancel) return false;
    if (answer != MessageAnswer::Yes) {
      ShowMessage("Cannot append file with different sample rate.\nOperation cancelled.");
      return false;
    }
    auto fit = [&] { refusal = PrepareAppendSource(file, format, name, lines); };
    // The conversion runs as long work; a cancelled one returns false with nothing logged or
    // changed.
    if (!RunConversion(c, "Resampling " + name, fit)) return false;
    // Beats found before the conversion no longer line up (the view learns
    // of it with the append's notifications).
    if (!refusal) c.Selection().beatMarkers.clear();
  } else {
    // At the same rate the source is still prepared, so its format check runs inline.
    refusal = PrepareAppendSource(file, format, name, lines);
  }
  // Conversion lines are logged even when the append is then refused.
  LogLines(c.Log(), lines);
  if (refusal) {
    Show(*refusal);
    return false;
  }

  StopReading(c, *doc);
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "Append WAV");
  if (!edit) return false;
  // The old length is both the first appended frame and the base for the inserted count. Example:
  // 10000 frames plus 4000 appended gives FramesInserted(10000, 4000).
  const int64_t framesBefore = doc->FrameCount();
  TakenBytes before;
  AppendResult result;
  if (!WithMemory([&] { result = AppendAudio(doc->audio, doc->instrument, file, name, &before); })) return false;
  if (result.refusal) {
    Show(*result.refusal);
    return false;
  }
  HandOver(*edit, *doc, std::move(before));
  edit->FramesInserted(framesBefore, doc->FrameCount() - framesBefore);
  LogLines(c.Log(), result.logLines);
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);
  return true;
}

void DeclareAudioEditCommands(CommandRegistry& r, ProcessingDialogs& dialogs) {
  auto withDocument = [](const CommandContext& c) { return c.Document() != nullptr; };
  auto selectionSet = [](const CommandContext& c) {
    const ViewSelection& v = c.Selection();
    // Needs a document and a non-empty selection starting at frame 0 or later; loopIn 0 with
    // loopOut 0 leaves Cut and Copy disabled.
    return c.Document() && v.loopIn >= 0 && v.loopIn < v.loopOut;
  };
  r.Add({.id = cmd::kEditCut,
         .text = "Cu&t",
         .key = "Ctrl+X",
         .menus = {{"&Edit", 210}},
         .enabled = selectionSet,
         .run =
             [](CommandContext& c) {
               // Only what is safely on the clipboard is removed, and the
               // clipboard holds exactly what the removal takes out (a
               // selection near either end reaches it).
               const ViewSelection& v = c.Selection();
               const CQuorvelDoc* doc = c.Document();
               // The clipboard receives the same range that the removal takes out; with no
               // document the count passed is 0.
               const auto [in, out] = AudioRemovalRange(v.loopIn, v.loopOut, doc ? doc->FrameCount() : 0);
               // The removal is posted only after the copy succeeded, so a failed copy removes
               // nothing.
               if (CopyFrames(c, in, out)) {
                 c.Post([&c] {
                   // The document is looked up again when the posted work runs, rather than kept
                   // from the copy.
                   if (CQuorvelDoc* doc = c.Document()) RemoveAudioData(*doc, c.Selection());
                 });
               }
             }});
  r.Add({.id = cmd::kEditCopy,
         .text = "&Copy",
         .key = "Ctrl+C",
         .menus = {{"&Edit", 211}},
         .contextMenus = {{"Region Bar", 300, "&Copy\tCtrl+C"}, {"Loop Region", 400, "&Copy\tCtrl+C"}},
         .enabled = selectionSet,
         .run = [](CommandContext& c) { CopySelection(c); }});
  r.Add({.id = cmd::kEditPaste,
         .text = "&Paste",
         .key = "Ctrl+V",
         .menus = {{"&Edit", 212}},
         .contextMenus = {{"Edit", 400, "&Paste\tCtrl+V"},
                          {"Region Bar", 301, "&Paste\tCtrl+V"},
                          {"Loop Region", 401, "&Paste\tCtrl+V"}},
         .enabled = [](const CommandContext& c) { return c.Selection().cursorFrame >= 0 && ClipboardOffersAudio(); },
         .run = Paste});
  r.Add({.id = cmd::kPasteInPlace,
         .text = "Paste in Place",
         .menus = {{"&Edit", 213}},
         .enabled =
             [](const CommandContext& c) {
               const int64_t cursor = c.Selection().cursorFrame;
               // Mirrors CheckPasteInPlaceCursor: the cursor must lie in [0, frame count).
               return c.Document() && cursor >= 0 && cursor < c.Document()->FrameCount() && ClipboardOffersAudio();
             },
         .run = PasteInPlaceCommand});
  r.Add({.id = cmd::kAppendWav,
         .text = "Append Wav...",
         .menus = {{"&File", 201}},
         .enabled = withDocument,
         .run =
             [](CommandContext& c) {
               OpenFileRequest request;
               request.filter = "WAV Files (*.wav)|*.wav||";
               // A cancelled open dialog does nothing.
               if (const auto path = AskOpenFile(request)) AppendWavFile(c, *path);
             }});
  // These four commands have no enabled test, so each run function makes its own document and
  // selection checks.
  r.Add({.id = cmd::kAddSilence,
         .text = "Add Silence...",
         .menus = {{"&Region", 100}},
         .run = [d = &dialogs](CommandContext& c) { AddSilence(c, *d); }});
  r.Add({.id = cmd::kRemoveAllSilences,
         .text = "Remove All Silences",
         .menus = {{"&Region", 101}},
         .run = RemoveAllSilences});
  r.Add({.id = cmd::kRemoveAllRegions,
         .text = "Remove All Regions",
         .menus = {{"&Region", 200}},
         .run = RemoveAllRegions});
  r.Add({.id = cmd::kDeleteOutsideLoop,
         .text = "Delete everyting outside",
         .menus = {{"&Selection", 100}},
         .run = DeleteOutside});
  r.Add({.id = cmd::kExportSelection,
         .text = "Export Selection...",
         .menus = {{"&File/Export", 104}},
         .run = ExportSelectionCommand});
}

}  // namespace zandrel
