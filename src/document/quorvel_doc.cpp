#include "document/quorvel_doc.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

#include "document/edit_transaction.h"
#include "document/instrument_chunks.h"
#include "document/note_names.h"
#include "document/region_ops.h"
#include "document/reports.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/text_format.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Says why the editor cannot take |loaded|'s audio; false when it can.
bool RefusedFormat(const CWavLoader& loaded, const fs::path& path) {
  const std::string problem = UnsupportedFormatReason(loaded);
  if (problem.empty()) return false;
  ShowMessage(Format("Cannot open %s: %s.", path.filename().c_str(), problem.c_str()), MessageIcon::Error);
  return true;
}

// The PCM sub-format GUID 00000001-0000-0010-8000-00AA00389B71 as stored.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool HasPcmSubFormat(const CWavLoader& wav) {
  return wav.isExtensible == 1 && std::equal(std::begin(kPcmSubFormat), std::end(kPcmSubFormat),
                                             wav.extensibleFormat.begin() + 24);
}

const char* FormatName(const CWavLoader& wav) {
  switch (wav.format.wFormatTag) {
    case kWaveFormatPcm: return "PCM";
    case kWaveFormatExtensible: return HasPcmSubFormat(wav) ? "PCM (Extensible)" : "Compressed/Unknown";
    case kWaveFormatIeeeFloat: return "IEEE Float";
    default: return "Compressed/Unknown";
  }
}

std::string ChannelsName(unsigned channels) {
  if (channels == 1) return "Mono";
  if (channels == 2) return "Stereo";
  return "Multichannel";
}

// "stereo 24-bit PCM", "mono 16-bit PCM", "stereo 32-bit float".
std::string LayoutText(uint16_t channels, uint16_t bits, bool isFloat) {
  const std::string count = channels == 1 ? "mono" : channels == 2 ? "stereo" : Format("%u-channel", channels);
  return Format("%s %u-bit %s", count.c_str(), bits, isFloat ? "float" : "PCM");
}

// The text before the last "." of the file name part, the whole text when the
// name has none.
std::string WithoutExtension(const std::string& text) {
  const size_t dot = text.rfind('.');
  const size_t slash = text.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return text;
  return text.substr(0, dot);
}

// A sole region is saved in the device's single-sample form: the whole
// audio at the instrument's root note, with the region's loop. What of the
// region that form cannot hold is said before the file is written.
void WarnWhatTheSingleSampleFormLoses(const InstrumentData& inst, int64_t framesWritten, LogSink* log) {
  if (!inst.hasInstrument || inst.regions.size() != 1) return;
  const Region& r = inst.regions.front();
  if (r.startSample != 0 || r.endSample != framesWritten) {
    LogF(log,
         "Warning: The single region (%lld to %lld) is saved in the device's single-sample form, which spans the "
         "whole audio (0 to %lld): its own bounds are not kept.",
         static_cast<long long>(r.startSample), static_cast<long long>(r.endSample),
         static_cast<long long>(framesWritten));
  }
  if (r.rootNote != inst.params.rootNote) {
    LogF(log,
         "Warning: The single region's root note %d (%s) is not kept: the single-sample form carries the "
         "instrument's root note %d (%s).",
         r.rootNote, MidiNoteName(r.rootNote).c_str(), inst.params.rootNote,
         MidiNoteName(inst.params.rootNote).c_str());
  }
}

}  // namespace

struct CQuorvelDoc::SaveDraft {
  CWavLoader header;  // format and the chunks to write; no audio
  // The document's chunks without those a save leaves out, before the
  // instrument was written into them: what the document keeps after the
  // save. The instrument's chunks follow from the instrument at every save,
  // so a later save (after an Undo, say) writes what the window shows then,
  // not what this one wrote, and another program's smpl loops that this save
  // replaced by a sole region's loop come back when that region goes.
  std::vector<RiffChunk> keptChunks;
  InstrumentData instrument;
  size_t dataBytes = 0;  // how much of the document's audio goes into the file
};

CQuorvelDoc::CQuorvelDoc() {
  const fs::path& temp = ProcessTempFolder();
  if (!temp.empty()) undoHistory.snapshotFolder = temp / "quorvel";
  // Hundredths of a second; 100000 and above mean no limit.
  const int cutoff = CurrentSettings().GetInt("Settings", "MaxCutoffTime", 2000);
  timeLimit = cutoff < 100000 ? static_cast<float>(cutoff) / 100.0f : -1.0f;
}

CQuorvelDoc::~CQuorvelDoc() = default;

int CQuorvelDoc::MaxDeviceRegions() const {
  return frame_ ? frame_->MaxDeviceRegions() : kRegionCapWithoutFrame;
}

void CQuorvelDoc::AddObserver(DocumentObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void CQuorvelDoc::RemoveObserver(DocumentObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void CQuorvelDoc::NotifyAudioAboutToChange() {
  for (DocumentObserver* o : std::vector<DocumentObserver*>(observers_)) o->OnAudioAboutToChange();
}

void CQuorvelDoc::UpdateAllViews(DocumentChange change) {
  for (DocumentObserver* o : std::vector<DocumentObserver*>(observers_)) o->OnDocumentChanged(change);
}

void CQuorvelDoc::NotifySelectionChanged() {
  for (DocumentObserver* o : std::vector<DocumentObserver*>(observers_)) o->OnSelectionChanged();
}

void CQuorvelDoc::SetModifiedFlag(bool modified) {
  if (modified_ == modified) return;
  modified_ = modified;
  UpdateAllViews(DocumentChange::kState);
}

void CQuorvelDoc::SetPathName(const fs::path& path) {
  pathName_ = path;
  title_ = path.filename().string();
  UpdateAllViews(DocumentChange::kState);
}

void CQuorvelDoc::SetTitle(std::string title) {
  title_ = std::move(title);
  UpdateAllViews(DocumentChange::kState);
}

// ----------------------------------------------------------- lifecycle --

bool CQuorvelDoc::OnNewDocument() {
  NotifyAudioAboutToChange();
  ClearAudio();
  undoHistory.Clear();
  pathName_.clear();
  openedFile_.clear();
  title_ = "Untitled";
  modified_ = false;
  UpdateAllViews(DocumentChange::kReplaced);
  return true;
}

void CQuorvelDoc::ClearAudio() {
  // Stopping playback is harmless when nothing plays, and fatal to forget.
  NotifyAudioAboutToChange();
  audio = CWavLoader();
  instrument.Reset();
}

bool CQuorvelDoc::LoadWav(const fs::path& path) {
  CWavLoader loaded;
  WavLoadReport report;
  if (!loaded.LoadForEditing(path, &report)) {
    ShowMessages(report.messages);
    return false;
  }
  return AdoptLoaded(std::move(loaded), report, path);
}

bool CQuorvelDoc::LoadWav(const fs::path& path, const AudioReadRunner& run) {
  WavLoadReport report;
  std::unique_ptr<WavReading> reading = WavReading::Open(path, &report);
  if (!reading) {
    ShowMessages(report.messages);
    return false;
  }
  // Audio the editor cannot take is refused before it is read.
  if (RefusedFormat(reading->Loaded(), path)) return false;
  bool read = false;
  const bool ran = run([&](const WorkProgress& progress) { return read = reading->ReadAudio(progress); });
  if (!ran || !read) return false;
  return AdoptLoaded(std::move(reading->Loaded()), report, path);
}

bool CQuorvelDoc::LoadWavFromMemory(std::span<const uint8_t> bytes, const fs::path& path) {
  CWavLoader loaded;
  WavLoadReport report;
  if (!loaded.LoadFromMemoryForEditing(bytes, path.filename().string(), &report)) {
    ShowMessages(report.messages);
    return false;
  }
  return AdoptLoaded(std::move(loaded), report, path);
}

bool CQuorvelDoc::AdoptLoaded(CWavLoader&& loaded, const WavLoadReport& report, const fs::path& path) {
  if (RefusedFormat(loaded, path)) return false;

  NotifyAudioAboutToChange();
  audio = std::move(loaded);
  // The document holds the byte rate and block alignment its samples make,
  // as a save writes them, not what the file's header claimed.
  audio.format.nAvgBytesPerSec = static_cast<uint32_t>(ByteRateOf(audio.format));
  audio.format.nBlockAlign = static_cast<uint16_t>(BlockAlignOf(audio.format));
  LogSink* log = GetLog();
  if (log) log->Clear();

  ParseInstrumentChunk();
  ReadSmplChunk();
  ReadAcidChunk();
  undoHistory.Clear();

  const PcmFormat& f = audio.format;
  LogF(log, "--- WAV File Information: %s ---", path.filename().c_str());
  // The lines below describe the audio as the editor holds it; when that is
  // not what the file holds, say both, since a save writes the former.
  const SampleLayout fileLayout{report.fileFormat.nChannels, report.fileFormat.wBitsPerSample,
                                report.fileSampleFormat == kWaveFormatIeeeFloat};
  const SampleLayout heldLayout = HeldLayout();
  if (fileLayout != heldLayout) {
    LogF(log, "File format: %s",
         LayoutText(fileLayout.channels, fileLayout.bits, fileLayout.isFloat).c_str());
    // Only mono and stereo become the device's mono 16-bit; a file of more
    // channels keeps them, and the log must not claim otherwise.
    const bool deviceFormat = heldLayout == SampleLayout{1, 16, false};
    LogF(log, "Converted to %s for editing%s; saving writes this format",
         LayoutText(heldLayout.channels, heldLayout.bits, heldLayout.isFloat).c_str(),
         deviceFormat ? " (the device's format)" : " (not the device's format, which is mono 16-bit PCM)");
  }
  LogF(log, "Audio Format: %u (%s)", f.wFormatTag, FormatName(audio));
  LogF(log, "Channels: %u (%s)", f.nChannels, ChannelsName(f.nChannels).c_str());
  LogF(log, "Sample Rate: %lu Hz", static_cast<unsigned long>(f.nSamplesPerSec));
  LogF(log, "Bits Per Sample: %u-bit", f.wBitsPerSample);
  LogF(log, "Block Align: %u bytes", f.nBlockAlign);
  LogF(log, "Average Bytes/Sec: %lu", static_cast<unsigned long>(f.nAvgBytesPerSec));
  LogF(log, "Audio Data Size: %llu bytes", static_cast<unsigned long long>(audio.data.size()));
  if (f.nBlockAlign != 0 && f.nSamplesPerSec != 0)
    LogF(log, "Duration: %.3f seconds", static_cast<double>(audio.FrameCount()) / f.nSamplesPerSec);
  for (const std::string& warning : report.warnings) Log(log, warning);

  // From here on extensible PCM is plain PCM and is saved as such.
  if (f.wFormatTag == kWaveFormatExtensible && audio.EffectiveFormatTag() == kWaveFormatPcm) {
    audio.format.wFormatTag = kWaveFormatPcm;
    audio.isExtensible = 0;
  }

  pathName_ = path;
  title_ = path.filename().string();
  openedFile_ = path;
  openedLayout_ = fileLayout;
  modified_ = false;
  UpdateAllViews(DocumentChange::kReplaced);
  return true;
}

// -------------------------------------------------------------- saving --

bool CQuorvelDoc::PrepareDraft(DraftMode mode, SaveDraft& draft) const {
  LogSink* log = GetLog();
  draft.header.format = audio.format;
  draft.header.extensibleFormat = audio.extensibleFormat;
  draft.header.isExtensible = audio.isExtensible;
  draft.header.chunks = audio.chunks;
  draft.instrument = instrument;
  InstrumentData& inst = draft.instrument;

  ::zandrel::RemoveOrphanedRegions(inst, log);
  ::zandrel::SanitizeKeyRanges(inst, log);

  const float limit =
      mode == DraftMode::kExportWithoutLimits ? -1.0f : EffectiveTimeLimit(audio.format, audio.data.size(), timeLimit);
  if (mode == DraftMode::kSave && limit > 0) {
    const float duration = SaveDurationSeconds(audio.format, audio.data.size());
    if (duration > limit &&
        !AskYesNo(TrimQuestion(duration, limit, audio.format.nSamplesPerSec), MessageIcon::Warning)) {
      return false;
    }
  }
  draft.dataBytes = audio.CappedDataBytes(limit);
  ::zandrel::TrimRegionsToDuration(inst, audio.format.nSamplesPerSec, limit);
  // The last kept region runs to the end of the audio as it will be written,
  // not past a cut.
  const int64_t framesWritten =
      audio.format.nBlockAlign ? static_cast<int64_t>(draft.dataBytes / audio.format.nBlockAlign) : 0;
  const int cap = mode == DraftMode::kExportWithoutLimits ? kRegionCapWithoutLimits : MaxDeviceRegions();
  // Regions past the device's count are dropped, and the last kept one takes
  // over the audio of all of them: the user decides, as for the cut above.
  const int count = static_cast<int>(inst.regions.size());
  if (mode == DraftMode::kSave && inst.hasInstrument && cap >= 0 && count > cap &&
      !AskYesNo(RegionCountQuestion(count, cap), MessageIcon::Warning)) {
    return false;
  }
  ::zandrel::LimitRegionCount(inst, cap, framesWritten, log);
  if (inst.hasInstrument && inst.params.playMode == "oneshot") inst.params.release = 255;
  WarnWhatTheSingleSampleFormLoses(inst, framesWritten, log);
  ::zandrel::StripNonEssentialChunks(draft.header.chunks, log);
  draft.keptChunks = draft.header.chunks;
  ::zandrel::WriteInstrumentChunk(draft.header.chunks, inst, log);
  ::zandrel::UpdateSmplChunk(draft.header.chunks, inst, audio.format.nSamplesPerSec, log);
  ::zandrel::WriteSmplLoops(draft.header.chunks, inst, framesWritten, log);
  ::zandrel::FitSmplChunksToAudio(draft.header.chunks, audio.format.nSamplesPerSec, framesWritten, log);
  ::zandrel::UpdateAcidChunk(draft.header.chunks, inst, log);
  return true;
}

bool CQuorvelDoc::OnSaveDocument(const fs::path& path) {
  return SaveDocumentWith(
      [&path](const CWavLoader& header, std::span<const uint8_t> audio, WavWriteError* error) {
        return header.WriteTo(path, audio, error);
      },
      path);
}

bool CQuorvelDoc::OnSaveDocument(ByteSink& sink, const fs::path& path) {
  return SaveDocumentWith(
      [&sink](const CWavLoader& header, std::span<const uint8_t> audio, WavWriteError* error) {
        return header.WriteTo(sink, audio, error);
      },
      path);
}

bool CQuorvelDoc::MayReplaceOpenedFile(const fs::path& path) const {
  const SampleLayout& was = openedLayout_;
  const SampleLayout now = HeldLayout();
  if (openedFile_.empty() || (was.channels <= now.channels && was.bits <= now.bits && was.isFloat == now.isFloat))
    return true;
  std::error_code ec;
  if (!fs::equivalent(path, openedFile_, ec)) return true;  // a new name, or the file is gone
  return AskYesNo(Format("%s was %s; saving writes %s. Replace it?", path.filename().c_str(),
                         LayoutText(was.channels, was.bits, was.isFloat).c_str(),
                         LayoutText(now.channels, now.bits, now.isFloat).c_str()),
                  MessageIcon::Warning);
}

bool CQuorvelDoc::SaveDocumentWith(const SaveWriter& write, const fs::path& path) {
  if (!MayReplaceOpenedFile(path)) return false;
  SaveDraft draft;
  if (!PrepareDraft(DraftMode::kSave, draft)) return false;
  // The user agreed to the cut; Undo brings the cut audio back. The entry is
  // taken before the write and recorded only once the cut is made: a failed
  // write cuts nothing, and the transaction then leaves the history as it was.
  const bool cut = draft.dataBytes < audio.data.size();
  std::optional<EditTransaction> trim;
  if (cut) {
    // The cut keeps only the audio up to the limit in a buffer of its own,
    // so the whole audio before it becomes the entry's snapshot as it is:
    // no copy of the whole file on this thread.
    trim = EditTransaction::BeginReplacingAudio(*this, "Trim to Device Limit");
    if (!trim) return false;
  }
  std::error_code ec;
  const bool replacing = fs::exists(path, ec);
  WavWriteError error;
  if (!write(draft.header, std::span(audio.data.data(), draft.dataBytes), &error)) {
    if (!error.cancelled) ShowWavWriteError(error, replacing);
    return false;
  }
  // The file is written: the document now holds what the file holds.
  if (cut) {
    NotifyAudioAboutToChange();
    const int64_t framesBefore = FrameCount();
    try {
      trim->ReplaceAudioData(std::vector<uint8_t>(audio.data.begin(),
                                                  audio.data.begin() + static_cast<ptrdiff_t>(draft.dataBytes)));
    } catch (const std::bad_alloc&) {
      // No memory even for the part kept: the cut is made where the audio
      // lies, and the step cannot be undone. The file is written already.
      trim = EditTransaction::WithoutUndo(*this);
      audio.data.resize(draft.dataBytes);
      Log(GetLog(), "Warning: Failed to save undo snapshot to temp file");
      ShowMessage("Out of memory.\n\nThe undo step for \"Trim to Device Limit\" could not be kept: the change "
                  "cannot be undone.",
                  MessageIcon::Warning);
    }
    trim->FramesRemoved(FrameCount(), framesBefore - FrameCount());
    LogF(GetLog(), "Duration: %.3f seconds (trimmed to the device limit)", audio.DurationSeconds());
  }
  audio.chunks = std::move(draft.keptChunks);
  instrument = std::move(draft.instrument);
  ec.clear();
  if (!openedFile_.empty() && fs::equivalent(path, openedFile_, ec)) {
    // The file now holds the document's format: no more questions about it.
    openedLayout_ = HeldLayout();
  }
  pathName_ = path;
  title_ = path.filename().string();
  // The trim's commit records its entry, marks the document modified and
  // tells the views of the cut; the flag is cleared after it, since the
  // document now holds what the file holds.
  if (trim) trim->Commit(DocumentChange::kAudio);
  modified_ = false;
  if (!trim) UpdateAllViews(DocumentChange::kInstrument);
  UpdateAllViews(DocumentChange::kState);
  return true;
}

fs::path CQuorvelDoc::SaveTempCopy() {
  SaveDraft draft;
  PrepareDraft(DraftMode::kTempCopy, draft);
  const fs::path& folder = ProcessTempFolder();
  if (folder.empty()) return {};
  // The device takes the sound's name from the file name, so the copy keeps
  // the document's name; a second copy under the same name gets a folder of
  // its own instead of replacing the first.
  // A document without a file (a downloaded sound, a new one) is named after
  // its title.
  std::string base = WithoutExtension(pathName_.empty() ? title_ : pathName_.filename().string());
  if (base.empty()) base = "Untitled";
  fs::path file = folder / (base + ".wav");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    const fs::path own = MakeUniqueFolder(folder, "copy-");
    if (own.empty()) return {};
    file = own / (base + ".wav");
  }
  WavWriteError error;
  if (!draft.header.WriteTo(file, std::span(audio.data.data(), draft.dataBytes), &error)) {
    ShowWavWriteError(error, false);
    return {};
  }
  return file;
}

bool CQuorvelDoc::ExportWavWithoutLimits(const fs::path& path) {
  SaveDraft draft;
  PrepareDraft(DraftMode::kExportWithoutLimits, draft);
  WavWriteError error;
  if (!draft.header.WriteTo(path, std::span(audio.data.data(), draft.dataBytes), &error)) {
    ShowMessage(Format("Failed to export WAV file.\n%s", error.reason.c_str()), MessageIcon::Error);
    return false;
  }
  LogF(GetLog(), "WAV file exported successfully to:\n%s", path.c_str());
  return true;
}

bool CQuorvelDoc::ExportWavWithoutLimits(ByteSink& sink) {
  SaveDraft draft;
  PrepareDraft(DraftMode::kExportWithoutLimits, draft);
  WavWriteError error;
  if (!draft.header.WriteTo(sink, std::span(audio.data.data(), draft.dataBytes), &error)) {
    ShowMessage(Format("Failed to export WAV file.\n%s", error.reason.c_str()), MessageIcon::Error);
    return false;
  }
  return true;
}

void CQuorvelDoc::OnExportWavWithoutLimits() {
  if (!HasAudio()) {
    ShowMessage("Please open a WAV file first.");
    return;
  }
  SaveFileRequest request;
  request.defaultPath = WithoutExtension(PathNameText()) + "_" + WithoutExtension(title_) + "_nocrop.wav";
  request.defaultExtension = "wav";
  request.filter = "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*||";
  const std::optional<fs::path> file = AskSaveFile(request);
  if (file) ExportWavWithoutLimits(*file);
}

void CQuorvelDoc::RemoveOrphanedRegions() { ::zandrel::RemoveOrphanedRegions(instrument, GetLog()); }
void CQuorvelDoc::SanitizeKeyRanges() { ::zandrel::SanitizeKeyRanges(instrument, GetLog()); }
void CQuorvelDoc::SortRegions() { ::zandrel::SortRegions(instrument.regions); }
void CQuorvelDoc::TrimRegionsToDuration(float seconds) {
  ::zandrel::TrimRegionsToDuration(instrument, audio.format.nSamplesPerSec, seconds);
}
void CQuorvelDoc::LimitRegionCount(int cap) { ::zandrel::LimitRegionCount(instrument, cap, FrameCount(), GetLog()); }
void CQuorvelDoc::StripNonEssentialChunks() { ::zandrel::StripNonEssentialChunks(audio.chunks, GetLog()); }
void CQuorvelDoc::TransposeRegions(int semitones) {
  if (!instrument.hasInstrument) return;
  ::zandrel::TransposeRegions(instrument, semitones, GetLog());
  SetModifiedFlag(true);
}

void CQuorvelDoc::ParseInstrumentChunk() {
  ::zandrel::ParseInstrumentChunk(audio.chunks, FrameCount(), instrument, GetLog());
}
void CQuorvelDoc::ReadSmplChunk() { ::zandrel::ReadSmplChunk(audio.chunks, instrument, GetLog()); }
void CQuorvelDoc::ReadAcidChunk() { ::zandrel::ReadAcidChunk(audio.chunks, instrument, GetLog()); }
void CQuorvelDoc::WriteInstrumentChunk() { ::zandrel::WriteInstrumentChunk(audio.chunks, instrument, GetLog()); }
void CQuorvelDoc::WriteInstrumentChunkFor(int64_t selStart, int64_t selEnd, std::vector<RiffChunk>& chunks) const {
  ::zandrel::WriteInstrumentChunkFor(instrument, selStart, selEnd, chunks);
}
void CQuorvelDoc::UpdateSmplChunk() {
  ::zandrel::UpdateSmplChunk(audio.chunks, instrument, audio.format.nSamplesPerSec, GetLog());
}
void CQuorvelDoc::UpdateAcidChunk() { ::zandrel::UpdateAcidChunk(audio.chunks, instrument, GetLog()); }

// ---------------------------------------------------------- undo, redo --

bool CQuorvelDoc::TakeUndoEntry(int kind, const std::string& description, std::optional<UndoState>& entry,
                                 bool captureAudio) {
  entry.reset();
  ReportFailedSnapshotWrites();
  UndoState state;
  state.kind = kind;
  state.instrument = instrument;
  state.description = description;
  if (kind == kUndoWithAudio) {
    std::string reason;
    bool stored = false;
    if (undoHistory.snapshotFolder.empty()) {
      reason = "there is no temporary folder";
    } else {
      state.snapshotPath = undoHistory.MakeSnapshotPath();
      stored = undoHistory.OpenSnapshot(state, audio.data.size(), reason) &&
               (!captureAudio || undoHistory.StoreSnapshot(state, audio, reason));
    }
    if (!stored) {
      Log(GetLog(), "Warning: Failed to save undo snapshot to temp file");
      // A full disk must not turn an edit into one that cannot be taken back
      // without the user knowing it.
      return AskYesNo(Format("The undo step for \"%s\" could not be stored: %s.\n\nDo you want to go on without undo? "
                             "The change cannot be undone then.",
                             description.c_str(), reason.c_str()),
                      MessageIcon::Warning);
    }
  }
  entry = std::move(state);
  return true;
}

void CQuorvelDoc::ReportFailedSnapshotWrites() {
  for (const std::string& failure : undoHistory.TakeFailedWrites()) {
    Log(GetLog(), "Warning: Failed to save undo snapshot to temp file");
    ShowMessage(Format("The undo step for %s could not be stored on disk.\n\nIt is kept in memory instead, so Undo "
                       "still brings it back.",
                       failure.c_str()),
                MessageIcon::Warning);
  }
}

void CQuorvelDoc::PushUndo(UndoState entry) {
  undoHistory.ClearRedo();
  undoHistory.AddUndo(std::move(entry));
}

void CQuorvelDoc::Undo() { Step(true, ReadAtOnce()); }
void CQuorvelDoc::Redo() { Step(false, ReadAtOnce()); }
void CQuorvelDoc::Undo(const AudioReadRunner& run) { Step(true, run); }
void CQuorvelDoc::Redo(const AudioReadRunner& run) { Step(false, run); }

CQuorvelDoc::AudioReadRunner CQuorvelDoc::ReadAtOnce() {
  return [](const std::function<bool(const WorkProgress&)>& read) { return read({}); };
}

void CQuorvelDoc::Step(bool undo, const AudioReadRunner& run) {
  ReportFailedSnapshotWrites();
  LogSink* log = GetLog();
  CUndoHistory::StepReport report;
  using Result = CUndoHistory::StepResult;
  const Result result =
      undoHistory.Step(undo, {audio, instrument, [this] { NotifyAudioAboutToChange(); }}, run, report);
  switch (result) {
    case Result::kEmpty:
    case Result::kCancelled:  // every entry as good as before
      return;
    case Result::kNotPrepared:
      // Nothing of the user's files is involved: the step back (or forward)
      // could not be prepared, and the document stays as it is. The entry
      // is still good and may work once there is room.
      if (!undoHistory.snapshotFolder.empty()) {
        ShowMessage(Format(undo ? "The undo step could not be prepared: %s.\nNothing was undone."
                                : "The redo step could not be prepared: %s.\nNothing was redone.",
                           report.error.c_str()),
                    MessageIcon::Error);
      }
      Log(log, undo ? "Error: Failed to save redo snapshot" : "Error: Failed to save undo snapshot");
      return;
    case Result::kOutOfMemory:
      ShowMessage("Out of memory.", MessageIcon::Error);
      return;
    case Result::kUnreadable:
      ShowMessages(report.reading.messages);
      Log(log, undo ? "Error: Failed to restore audio from undo" : "Error: Failed to restore audio from redo");
      return;
    case Result::kDone:
      break;
  }
  SetModifiedFlag(true);
  UpdateAllViews(report.withAudio ? DocumentChange::kAudio : DocumentChange::kInstrument);
  LogF(log, undo ? "Undo: %s" : "Redo: %s", report.description.c_str());
}

// ------------------------------------------------------------- reports --

bool CQuorvelDoc::WriteWavOverview(const fs::path& path) const {
  return WriteReportFile(path, WavOverviewText(audio, PathNameText()), "Failed to create the overview file.");
}

bool CQuorvelDoc::WriteInstrumentOverview(const fs::path& path) const {
  return WriteReportFile(path, InstrumentOverviewText(instrument, PathNameText()),
                         "Failed to create the instrument data file.");
}

std::optional<fs::path> CQuorvelDoc::AskReportFile(const char* suffix) const {
  SaveFileRequest request;
  request.defaultPath = WithoutExtension(PathNameText()) + suffix;
  request.defaultExtension = "txt";
  request.filter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";
  return AskSaveFile(request);
}

void CQuorvelDoc::OnExportOverview() const {
  if (!HasAudio()) {
    ShowMessage("Please open a WAV file first.");
    return;
  }
  if (const std::optional<fs::path> file = AskReportFile("_overview.txt")) WriteWavOverview(*file);
}

void CQuorvelDoc::OnExportInstrumentData() const {
  if (!instrument.hasInstrument) {
    ShowMessage("No instrument data (TNGE chunk) was found in this file.");
    return;
  }
  if (const std::optional<fs::path> file = AskReportFile("_instrument.txt")) WriteInstrumentOverview(*file);
}

}  // namespace zandrel
