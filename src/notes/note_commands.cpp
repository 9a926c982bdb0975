/*
 * Tools-menu commands that rewrite an instrument's region list: transpose, percussive and melodic
 * distribution, and tuning remap. Each checks the document, asks through NoteDialogs, and opens an
 * EditTransaction before touching regions; edits end through FinishRegionListEdit, which clears
 * the region selection and commits. Root estimation and the remap do heavy work as long work over
 * copies of the audio. Their result is dropped when the document or its regions changed in the
 * meantime. DeclareNoteCommands registers the four commands with a pointer to the dialogs, so
 * those dialogs must outlive the registered commands.
 */
#include "notes/note_commands.h"

#include <atomic>

#include "document/edit_transaction.h"
#include "document/note_names.h"
#include "document/region_ops.h"
#include "document/work_copy.h"
#include "dsp/pitch.h"
#include "dsp/sample_access.h"
#include "notes/note_distribution.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

void Show(CommandContext& c, const std::string& text, MessageIcon icon) {
  // Every message here offers only an Ok button.
  c.Messages().Show(text, icon, MessageButtons::Ok);
}

// Ends an edit that rewrote the region list: no region stays selected.
void FinishRegionListEdit(CommandContext& c, EditTransaction& edit,
                          DocumentChange change = DocumentChange::kInstrument) {
  // The list was rewritten, so an old index could name a different region; it is cleared before
  // the commit records the selection move.
  c.Selection().selectedRegion = -1;
  edit.Commit(change, SelectionMoved::kYes);
}

// The checks both distributions make first; false when one refused.
bool CanDistribute(CommandContext& c, const CQuorvelDoc& doc) {
  const auto count = static_cast<int>(doc.instrument.regions.size());
  // An empty list is refused, and so is one above the device's region limit.
  if (count == 0) {
    Show(c, "No regions to distribute. Please create regions first.", MessageIcon::Warning);
    return false;
  }
  const int limit = doc.MaxDeviceRegions();
  if (count > limit) {
    Show(c,
         Format("You have %d regions, but only %d regions are supported by EP.\nPlease reduce the number of regions "
                "first.",
                count, limit),
         MessageIcon::Warning);
    return false;
  }
  return true;
}

}  // namespace

void OnTranspose(CommandContext& c, NoteDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!doc->instrument.hasInstrument) {
    Show(c, "No instrument data found. Please load a WAV file with embedded instrument data first.",
         MessageIcon::None);
    return;
  }
  const std::optional<std::string> text = dialogs.AskTranspose();
  if (!text) return;
  const int64_t value = ReadLeadingInteger(*text);
  // Out-of-range values are refused before any transaction opens.
  if (value < -kMaxTransposeSemitones || value > kMaxTransposeSemitones) {
    Show(c, "Transpose value must be between -127 and +127 semitones.", MessageIcon::None);
    return;
  }
  // Zero changes nothing, so no undo step is recorded.
  if (value == 0) return;
  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoRegionsOnly, "Transpose");
  // When Begin yields nothing, the command returns without touching the document.
  if (!edit) return;
  doc->TransposeRegions(static_cast<int>(value));
  FinishRegionListEdit(c, *edit);
}

void OnDistributePercussive(CommandContext& c, NoteDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc || !CanDistribute(c, *doc)) return;
  SettingsStore& settings = c.Settings();
  PercussiveChoice initial;
  // The defaults "G3" and type 1 apply when no setting is stored.
  initial.startNoteText = settings.GetString(kSpreadNotesSection, "StartNote", "G3");
  initial.spreadType = settings.GetInt(kSpreadNotesSection, "SpreadType", 1);
  const std::optional<PercussiveChoice> choice = dialogs.AskPercussive(initial);
  if (!choice) return;

  c.StopPlayback();
  // The choice is saved before validation, so an invalid start note is offered again next time.
  settings.SetString(kSpreadNotesSection, "StartNote", choice->startNoteText);
  settings.SetInt(kSpreadNotesSection, "SpreadType", choice->spreadType);
  // A negative result means the text is not a note name.
  const int start = ParseNoteName(choice->startNoteText);
  if (start < 0) {
    Show(c, "Invalid starting note. Please use format like 'C4', 'D#3', etc.", MessageIcon::Error);
    return;
  }
  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoRegionsOnly, "Distribute Notes");
  if (!edit) return;
  // Returns the scale name, which is used only in the log line.
  const std::string scale =
      DistributePercussive(doc->instrument, start, choice->spreadType, choice->startNoteText);
  Log(c.Log(), Format("Distributed %d regions using %s scale starting from %s.",
                      static_cast<int>(doc->instrument.regions.size()), scale.c_str(),
                      choice->startNoteText.c_str()));
  FinishRegionListEdit(c, *edit);
}

void OnDistributeMelodic(CommandContext& c, NoteDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc || !CanDistribute(c, *doc)) return;
  SettingsStore& settings = c.Settings();
  MelodicChoice initial;
  initial.rootNoteCalc = settings.GetInt(kSpreadNotesSection, "RootNoteCalc", 0);
  initial.distribution = settings.GetInt(kSpreadNotesSection, "Distribution", 0);
  const std::optional<MelodicChoice> choice = dialogs.AskMelodic(initial);
  if (!choice) return;
  settings.SetInt(kSpreadNotesSection, "RootNoteCalc", choice->rootNoteCalc);
  settings.SetInt(kSpreadNotesSection, "Distribution", choice->distribution);

  // The estimates run over a copy of the audio, region by region; a Cancel
  // there leaves everything as it was.
  const std::vector<Region> regions = doc->instrument.regions;
  std::vector<std::optional<int32_t>> estimates(regions.size());
  if (choice->rootNoteCalc == 1) {
    // Each estimate reads one short window: only those are copied.
    std::vector<PitchEstimateInput> inputs;
    const PcmSpan pcm = PcmSpan::Of(doc->audio);
    // Each region's window is copied before the work starts, so the work never reads the
    // document's audio.
    for (const Region& r : regions) inputs.push_back(PitchEstimateInput::Copy(pcm, r.startSample, r.endSample));
    LongWork work;
    work.title = "Estimating root notes";
    work.compute = [&](const std::function<bool(double)>& progress) {
      const double count = static_cast<double>(inputs.size());
      for (size_t i = 0; i < inputs.size(); ++i) {
        bool going = true;
        // Maps the inner progress into slot i. With 4 regions, region 1 reports from 0.25 to 0.5.
        const WorkProgress part = SubProgress(progress, i / count, (i + 1) / count);
        // going records whether the callback asked to stop, so the estimate of a cancelled region
        // is discarded.
        const double hz = inputs[i].Estimate([&](double f) { return going = part(f); });
        if (!going) return false;
        // An empty value marks a failed estimate.
        estimates[i] = NoteFromFrequency(hz);
        if (!progress((i + 1) / count)) return false;
      }
      return true;
    };
    if (!c.RunLongWork(work)) return;
    // The document may have changed while the estimates ran.
    if (c.Document() != doc || doc->instrument.regions != regions) return;
  }

  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoRegionsOnly, "Distribute Notes Melodic");
  if (!edit) return;
  if (choice->rootNoteCalc == 1) {
    bool failed = false;
    for (size_t i = 0; i < estimates.size(); ++i) {
      if (estimates[i]) {
        doc->instrument.regions[i].rootNote = *estimates[i];
      } else {
        failed = true;
        Log(c.Log(), Format("Pitch estimation failed for region %d.\n", static_cast<int>(i + 1)));
      }
    }
    if (failed) {
      // Estimates that succeeded are already written and are committed before the warning; no
      // distribution runs.
      FinishRegionListEdit(c, *edit);
      Show(c,
           "Aborted: One or more regions had pitch estimation failures.\nPlease check the output log for "
           "details.\n\nRegions with failed pitch estimation will retain their previous root notes.",
           MessageIcon::Warning);
      return;
    }
  }
  // Roots must rise from region to region; at the first one that does not, the estimated roots are
  // committed and the user is warned instead of distributing.
  if (const std::optional<size_t> j = FirstNonRisingRoot(doc->instrument.regions)) {
    FinishRegionListEdit(c, *edit);
    Show(c, InvalidRootsMessage(doc->instrument.regions, *j), MessageIcon::Warning);
    return;
  }
  const std::string name = DistributeMelodic(doc->instrument, choice->distribution);
  const std::vector<Region>& done = doc->instrument.regions;
  Log(c.Log(), Format("Distributed %d regions using %s distribution.\nRoot notes range from %s to %s.",
                      static_cast<int>(done.size()), name.c_str(), MidiNoteName(done.front().rootNote).c_str(),
                      MidiNoteName(done.back().rootNote).c_str()));
  FinishRegionListEdit(c, *edit);
}

void OnApplyTuningRemap(CommandContext& c, NoteDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!doc->instrument.hasInstrument || doc->instrument.regions.empty()) {
    Show(c, "No regions to process. Please load a WAV file with regions first.", MessageIcon::Warning);
    return;
  }
  if (!doc->HasAudio()) {
    Show(c, "No audio data available.", MessageIcon::Warning);
    return;
  }
  const std::optional<RemapChoice> choice = dialogs.AskTuningRemap(doc->instrument.regions);
  if (!choice) return;

  // A plan that would build an enormous instrument is refused before
  // anything changes.
  const std::vector<Region> regions = doc->instrument.regions;
  const PcmFormat format = doc->audio.format;
  // Bytes per frame. Example: 2 channels of 16-bit samples give 4.
  const uint64_t blockBytes = uint64_t{format.nChannels} * (format.wBitsPerSample / 8);
  // A zero block size skips the length check rather than dividing by zero.
  if (blockBytes > 0) {
    const uint64_t frames = RemapOutputFrames(regions, choice->plan, doc->audio.data.size() / blockBytes);
    if (const auto warning = RemapLengthWarning(frames, format.nSamplesPerSec)) {
      Show(c, *warning, MessageIcon::Warning);
      return;
    }
  }

  // The work copies the audio it reads; a change meanwhile drops its result.
  WorkCopy copy(*doc);
  RemapOutcome outcome;
  LongWork work;
  work.title = "Historic and World Tunings";
  work.compute = [&](const std::function<bool(double)>& progress) {
    std::vector<uint8_t> audio;
    // CopyAll may be cancelled through progress, which returns false.
    if (!copy.CopyAll(audio, progress)) return false;
    bool going = true;
    outcome = BuildRemappedAudio(audio, format, regions, choice->plan, [&](double f) { return going = progress(f); });
    return going;
  };
  if (!c.RunLongWork(work)) return;
  // The copy being stale, another document, or changed regions each discard the outcome.
  if (c.Document() != doc || copy.Stale() || doc->instrument.regions != regions) return;

  // Nothing may read the audio once it is replaced.
  c.StopPlayback();
  // Playback stops and listeners are notified before the transaction replaces the audio.
  doc->NotifyAudioAboutToChange();
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "Non-12TET Microtuning Remap");
  if (!edit) return;
  // Each failure is shown with a warning or error icon, and the document's regions and audio are
  // not replaced.
  if (!outcome.Ok()) {
    for (const auto& [text, warning] : outcome.failures)
      Show(c, text, warning ? MessageIcon::Warning : MessageIcon::Error);
    return;
  }
  // Example: base octave 4 gives root note 48.
  doc->instrument.params.rootNote = choice->baseOctave * 12;
  edit->ReplaceAudioData(std::move(outcome.audio));
  doc->instrument.regions = std::move(outcome.regions);
  doc->instrument.hasInstrument = true;
  // The rebuilt regions have their key ranges sanitized before the commit.
  doc->SanitizeKeyRanges();
  FinishRegionListEdit(c, *edit, DocumentChange::kAudio);
  Show(c, TuningRemapDoneText(choice->baseOctave, choice->selectedName), MessageIcon::Information);
}

void DeclareNoteCommands(CommandRegistry& r, NoteDialogs& dialogs) {
  // The lambdas hold this pointer, so |dialogs| must outlive the registry's commands.
  NoteDialogs* d = &dialogs;
  // The numbers 430 to 433 give the order of the four commands in the Tools menu.
  r.Add({.id = cmd::kTranspose,
         .text = "Transpose...",
         .menus = {{"&Tools", 430}},
         .run = [d](CommandContext& c) { OnTranspose(c, *d); }});
  r.Add({.id = cmd::kDistributePercussive,
         .text = "Distribute Notes (Percussive)",
         .menus = {{"&Tools", 431}},
         .run = [d](CommandContext& c) { OnDistributePercussive(c, *d); }});
  r.Add({.id = cmd::kDistributeMelodic,
         .text = "Distribute Notes (Melodic)",
         .menus = {{"&Tools", 432}},
         .run = [d](CommandContext& c) { OnDistributeMelodic(c, *d); }});
  r.Add({.id = cmd::kTuningRemap,
         .text = "Historic and World Tunings...",
         .menus = {{"&Tools", 433}},
         .run = [d](CommandContext& c) { OnApplyTuningRemap(c, *d); }});
}

}  // namespace zandrel
