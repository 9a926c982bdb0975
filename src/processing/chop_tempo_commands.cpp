/*
 * Registers seven Region-menu commands that cut the loaded audio into instrument regions or find
 * or impose its tempo. Each command first checks that the document has audio. The slow steps copy
 * the audio they read, or read it under a watch, and run as LongWork through the context; their
 * results land in locals captured by reference, which are read only after RunLongWork returns
 * true. On success the command stops playback, opens an EditTransaction, writes the regions,
 * settings or new audio, and commits. Tempo-only changes go through ApplyTempo, which records no
 * undo entry.
 */
#include "processing/chop_tempo_commands.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "document/edit_transaction.h"
#include "document/note_names.h"
#include "document/work_copy.h"
#include "dsp/beat_tracker.h"
#include "dsp/pitch.h"
#include "dsp/snapping.h"
#include "platform/text_format.h"
#include "platform/work_progress.h"
#include "processing/auto_chop.h"
#include "processing/tempo.h"

namespace zandrel {
namespace {


// Matches int64_t to the %lld of the formatted texts, whatever type int64_t is on the platform.
long long LL(int64_t v) { return static_cast<long long>(v); }

// Needs both loaded audio and at least one frame; the length and beat commands check HasAudio only
// and test the sample rate and frame count themselves.
bool HasFrames(const CQuorvelDoc& doc) { return doc.HasAudio() && doc.FrameCount() > 0; }

// The Ok-only box's answer is ignored.
void Tell(CommandContext& c, const std::string& text, MessageIcon icon = MessageIcon::None) {
  c.Messages().Show(text, icon, MessageButtons::Ok);
}

// Only an explicit Yes counts; any other answer means no.
bool Ask(CommandContext& c, const std::string& text) {
  return c.Messages().Show(text, MessageIcon::Question, MessageButtons::YesNo) == MessageAnswer::Yes;
}

// The audio's bytes copied with their format, for analysis off the
// user-interface thread: the whole audio, or the frames [start, end).
struct AudioCopy {
  // Owns the copied bytes; span.bytes is rebound to this vector, which is why copying is deleted
  // below (a copy would leave its span reading this object's buffer).
  std::vector<uint8_t> bytes;
  PcmSpan span;

  // PcmSpan::Of takes the format from the document's audio; only the byte view is then pointed at
  // the copy.
  explicit AudioCopy(const CWavLoader& audio) : bytes(audio.data) {
    span = PcmSpan::Of(audio);
    span.bytes = bytes;
  }
  // Frames become byte offsets through blockAlign, both capped at the data size, and |to| never
  // falls below |from|. So a range past the end gives an empty copy rather than bad iterators.
  // Example: blockAlign 4, frames [10, 20), 60 bytes of data: from 40, to clamp(80, 40, 60) = 60,
  // so 5 frames are copied.
  AudioCopy(const CWavLoader& audio, int64_t start, int64_t end) {
    span = PcmSpan::Of(audio);
    const size_t align = span.blockAlign;
    const size_t from = std::min(static_cast<size_t>(start) * align, audio.data.size());
    const size_t to = std::clamp(static_cast<size_t>(end) * align, from, audio.data.size());
    bytes.assign(audio.data.begin() + static_cast<std::ptrdiff_t>(from),
                 audio.data.begin() + static_cast<std::ptrdiff_t>(to));
    span.bytes = bytes;
  }
  AudioCopy(const AudioCopy&) = delete;
  AudioCopy& operator=(const AudioCopy&) = delete;
};

// Long work that runs |compute|, which fills its caller's results and
// reports through its argument, and ends with a report of 1 (the bar full),
// whose answer tells whether the work was stopped on the way.
LongWork LongWorkOf(std::string title, std::function<void(const WorkProgress&)> compute) {
  return {.title = std::move(title),
          .compute =
              [compute = std::move(compute)](const WorkProgress& progress) {
                compute(progress);
                // Reached even when |compute| returns early, as the frequency chop does when its
                // attack step is stopped, so the bar always ends full or reports the stop.
                return ReportProgress(progress, 1.0);
              },
          .commit = {}};
}

// The instrument's new regions: the settings every chop writes, the
// document marked modified, and the view left without a selection.
void FinishChop(CommandContext& c, EditTransaction& edit, std::vector<Region> regions, int32_t release,
                const char* playMode = "key") {
  // The old regions are replaced outright; the caller's vector is moved in.
  InstrumentData& inst = edit.Document().instrument;
  inst.regions = std::move(regions);
  InstrumentParams& p = inst.params;
  p.playMode = playMode;
  p.rootNote = ParseNoteName("C4");
  p.pitch = 0;
  p.attack = 0;
  p.release = release;
  p.timeMode = "off";
  p.sampleMode = "multi";
  inst.hasInstrument = true;
  // The selected region index and loop referred to the old regions, so both are cleared.
  ViewSelection& view = c.Selection();
  view.selectedRegion = -1;
  view.ClearLoop();
  edit.Commit(DocumentChange::kInstrument, SelectionMoved::kYes);
}

std::string LimitWarning(const char* who, int count, int limit) {
  return Format(
      "%s created more regions than the maximum supported.\n\nCreated: %d regions\nMaximum supported by EP: %d "
      "regions\n\nYou need to reduce the number of regions or you will experience issues when trying to upload it "
      "into EP.",
      who, count, limit);
}

// The frames the two BPM estimates look at, and how the texts name them.
struct EstimationRange {
  // Frames, half-open: [start, end).
  int64_t start = 0;
  int64_t end = 0;
  bool playback = false;
  const char* From() const { return playback ? "from playback region" : "from entire file"; }
  const char* Name() const { return playback ? "playback region" : "entire file"; }
};

// The loop is used only when both ends are set, ordered, and loop playback is on; both ends are
// capped at |frames|. Example: 1000 frames, loop 800..1200 gives 800..1000; loop 1200..1500 gives
// 1000..1000, which callers reject as empty.
EstimationRange RangeOf(const ViewSelection& view, int64_t frames) {
  EstimationRange r{0, frames, false};
  if (view.loopIn >= 0 && view.loopOut > view.loopIn && view.loopPlayback) {
    // A selection left over from longer audio stops at its end.
    r = {std::min(view.loopIn, frames), std::min(view.loopOut, frames), true};
  }
  return r;
}

// Writes a found tempo: the settings change, and the pages show it.
void ApplyTempo(CQuorvelDoc& doc, double bpm, std::optional<int> beats) {
  // The tempo change records no undo entry. Beats are written only when given; Find Beats passes
  // none, so its apply leaves the beat count as it was.
  EditTransaction edit = EditTransaction::WithoutUndo(doc);
  doc.instrument.params.bpm = static_cast<float>(bpm);
  if (beats) doc.instrument.params.beats = *beats;
  edit.Commit(DocumentChange::kInstrument);
}

}  // namespace

std::string AutoChopHelpText(bool melodic) {
  const char* heading = melodic ? "# Melodic Auto Chop" : "# One-shot Auto Chop";
  const char* sentence =
      melodic ? "This will clear all regions and create new ones based on transients. It will set the instrument as "
                "**key**."
              : "This will clear all regions and create new ones based on transients. It will set the instrument as "
                "**oneshot** with full release.";
  return std::string(heading) + "\n" + sentence + "\n```Be aware that EP supports only 8 regions max.```";
}

// Each mode reads and writes its own settings section, so the two dialogs remember separate
// values.
void OnAutoChopSimple(CommandContext& c, ProcessingDialogs& dialogs, bool melodic) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!HasFrames(*doc)) {
    Tell(c, kNoAudioText, MessageIcon::Warning);
    return;
  }
  const char* section = melodic ? "AutoChopSettings2" : "AutoChopSettings";
  SettingsStore& settings = c.Settings();
  AutoChopValues values;
  // Sensitivity is stored as whole tenths: the default 19 gives a threshold of 1.9.
  values.threshold = static_cast<float>(settings.GetInt(section, "Sensitivity", 19)) / 10.0f;
  values.minSpacingMs = settings.GetInt(section, "MinSpacingMs", 200);
  values.helpText = AutoChopHelpText(melodic);
  if (!dialogs.RunAutoChop(values)) return;

  // The values the user confirmed are kept even when the chop is then
  // cancelled: the next dialog starts from them.
  settings.SetInt(section, "Sensitivity", static_cast<int>(values.threshold * 10.0f + 0.0001f));
  settings.SetInt(section, "MinSpacingMs", values.minSpacingMs);

  // The onsets are found in a copy; the view's zero-crossing snap is the
  // rising crossing nearest to the frame, looked up in that same copy.
  const bool snaps = static_cast<bool>(c.View().ZeroCrossingSnap());
  const int64_t frames = doc->FrameCount();
  const int limit = doc->MaxDeviceRegions();
  const AudioCopy copy(doc->audio);
  std::vector<Region> regions;
  const char* title = melodic ? "Auto Chop (Melodic Simple)" : "Auto Chop (Percussive Simple)";
  // |regions| is filled inside the work and read only after RunLongWork succeeds.
  LongWork work = LongWorkOf(title, [&](const WorkProgress& progress) {
    const PcmSpan& audio = copy.span;
    std::function<int64_t(int64_t)> snap;
    // With snapping off, |snap| stays an empty std::function.
    if (snaps) snap = [&audio](int64_t f) { return FindRisingZeroCrossing(audio, f); };
    const std::vector<int64_t> onsets = TransientOnsets(audio, values.threshold, values.minSpacingMs, snap, progress);
    regions = RegionsFromOnsets(onsets, frames, audio.sampleRate);
    // The count passed is every region for the melodic chop, and the device limit (never below 0)
    // for the percussive one.
    MapMajorScale(regions, melodic ? regions.size() : static_cast<size_t>(std::max(limit, 0)));
  });
  // A cancelled or failed work returns here with the document untouched; the dialog values were
  // already saved.
  if (!c.RunLongWork(work)) return;

  c.StopPlayback();
  // If the transaction cannot begin, nothing is written and the computed regions are dropped.
  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoRegionsOnly, "Auto-Chop Regions");
  if (!edit) return;
  // Taken before the regions are moved into FinishChop.
  const int count = static_cast<int>(regions.size());
  // What the dialog told the user: hits play whole as one-shots with full
  // release, melodic slices follow the key.
  FinishChop(c, *edit, std::move(regions), melodic ? 0 : 255, melodic ? "key" : "oneshot");

  // Without a log, no count is logged and no limit warning is shown. The warning is given only for
  // the melodic chop.
  if (LogSink* log = doc->GetLog()) {
    LogF(log, "Auto-Chop: Created %d regions.", count);
    if (melodic && count > limit) {
      LogF(log, "WARNING: Created %d regions. Maximum of %d regions supported by EP.", count, limit);
      Tell(c, LimitWarning("Auto-Chop Melodic", count, limit), MessageIcon::Warning);
    }
  }
}

void OnAutoChopByFrequency(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!HasFrames(*doc)) {
    Tell(c, kNoAudioText, MessageIcon::Warning);
    return;
  }
  const int64_t frames = doc->FrameCount();
  const uint32_t rate = doc->audio.format.nSamplesPerSec;
  const AudioCopy copy(doc->audio);
  const bool snaps = static_cast<bool>(c.View().ZeroCrossingSnap());
  bool noNotes = false;
  MelodySegments melody;
  bool descending = false;
  std::vector<Region> regions;
  LongWork work = LongWorkOf("Auto Chop (Melodic by Frequency)", [&](const WorkProgress& progress) {
    // Note detection gets the first 90% of the bar; moving starts to attacks gets the rest.
    std::vector<NoteSegment> segments = DetectNoteSegments(copy.span, 0, SubProgress(progress, 0.0, 0.9));
    // Checked only after the work, before any transaction, so an audio file without notes leaves
    // no undo entry.
    noNotes = segments.empty();
    melody = PrepareMelodySegments(segments, rate);
    KeepStruckShortNotes(copy.span, melody);
    KeepNotesStruckInsideANote(copy.span, segments, melody);
    SplitAtLeapsOverRingingNotes(copy.span, melody.segments);
    // A segment starts where its note was recognised; the region starts
    // with the note's attack. Stopped, the work's last report says so.
    if (!MoveSegmentStartsToAttacks(copy.span, melody.segments, snaps, SubProgress(progress, 0.9, 1.0))) return;
    // |descending| is set through the pointer and reported after the commit.
    regions = RegionsFromSegments(melody.segments, frames, &descending);
    KeyRangesFromRoots(regions, regions.size());
  });
  if (!c.RunLongWork(work)) return;

  c.StopPlayback();
  // Playback has already stopped, even on this early return.
  if (noNotes) {
    Tell(c, "No notes detected in the audio.", MessageIcon::Information);
    return;
  }
  std::optional<EditTransaction> edit = EditTransaction::Begin(*doc, kUndoRegionsOnly, "Auto-Chop by Frequency");
  if (!edit) return;
  // Cleared before the emptiness check, so both outcomes below start from no regions.
  doc->instrument.regions.clear();
  if (regions.empty()) {
    // The regions stay cleared; Undo brings them back.
    edit->Commit(DocumentChange::kInstrument);
    Tell(c, "No valid regions could be created from the detected notes.", MessageIcon::Warning);
    return;
  }
  const int count = static_cast<int>(regions.size());
  // Release 0, and the play mode stays at its default, "key".
  FinishChop(c, *edit, std::move(regions), 0);

  // Without a log, none of the notes or warnings below appear, not even the limit and
  // descending-pitch messages.
  LogSink* log = doc->GetLog();
  if (!log) return;
  const int limit = doc->MaxDeviceRegions();
  LogF(log, "Auto-Chop by Frequency: Created %d regions from detected pitches.", count);
  if (melody.corrections > 0) LogF(log, "NOTE: Corrected %d octave error(s) in pitch detection.", melody.corrections);
  if (count > limit) {
    LogF(log, "WARNING: Created %d regions. Maximum of %d regions supported by EP.", count, limit);
    Tell(c, LimitWarning("Auto-Chop by Frequency", count, limit), MessageIcon::Warning);
  }
  if (descending) {
    Log(log, "NOTE: Some detected notes have lower pitch than previous notes. Processing continued.");
    Tell(c,
         "The pitch detection found some notes with lower frequency than previous notes.\n\nThis may indicate:\n- "
         "This is a melody (not a correct sampling) that descends in pitch\n- Inaccurate pitch detection (false "
         "harmonics) in some regions\n\n",
         MessageIcon::Information);
  }
}

// Runs on the spot, with no long work. It is derived only from the duration of the range.
void OnFindBpmFromLength(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!doc->HasAudio()) {
    Tell(c, kNoAudioText);
    return;
  }
  const uint32_t rate = doc->audio.format.nSamplesPerSec;
  // Checked before the division by |rate| below.
  if (rate == 0) {
    Tell(c, "Invalid sample rate.");
    return;
  }
  const int64_t frames = doc->FrameCount();
  if (frames == 0) {
    Tell(c, "No samples in audio data.");
    return;
  }
  const EstimationRange range = RangeOf(c.Selection(), frames);
  if (range.end <= range.start) {
    Tell(c, "Invalid sample range for BPM estimation.");
    return;
  }
  // The range's length in seconds decides the tempo. |bars| is beats / 4: 16 beats gives "4
  // bar(s)", while fewer than 4 beats gives a value under 1, so the text leaves the bars out.
  const LengthTempo tempo = BpmFromLength(static_cast<double>(range.end - range.start) / rate);
  const double bars = tempo.beats * 0.25;
  const std::string question =
      bars >= 1.0 ? Format("%.2f BPM (%.0f bar(s), %d beats)\nEstimated %s\n\nUse this BPM?", tempo.bpm, bars,
                           tempo.beats, range.From())
                  : Format("%.2f BPM (%d beats)\nEstimated %s\n\nUse this BPM?", tempo.bpm, tempo.beats, range.From());
  if (Ask(c, question)) ApplyTempo(*doc, tempo.bpm, tempo.beats);
}

void OnFindBpmFromTransients(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!HasFrames(*doc)) {
    Tell(c, kNoAudioText);
    return;
  }
  const EstimationRange range = RangeOf(c.Selection(), doc->FrameCount());
  // An empty range returns silently here, unlike the length command, which explains it.
  if (range.end <= range.start) return;
  // Only the range is copied; the estimate reads it from its own frame 0.
  const AudioCopy copy(doc->audio, range.start, range.end);
  TransientTempo tempo;
  LongWork work = LongWorkOf("Find BPM from Transients", [&](const WorkProgress& progress) {
    // The copy already starts at range.start, so the estimate reads frames 0 to the range's
    // length.
    tempo = BpmFromTransients(copy.span, 0, range.end - range.start, progress);
  });
  if (!c.RunLongWork(work)) return;
  // A cancelled estimate ends quietly; the two failures each explain themselves, and only kFound
  // reaches the question.
  switch (tempo.outcome) {
    case TransientTempo::Outcome::kCancelled:
      return;
    case TransientTempo::Outcome::kTooFewPeaks:
      Tell(c, "Could not detect enough distinct beats based on average volume.");
      return;
    case TransientTempo::Outcome::kInconsistent:
      Tell(c, "Beat detection was inconsistent.");
      return;
    case TransientTempo::Outcome::kFound:
      break;
  }
  const std::string question = Format(
      "BPM Detection (Volume Analysis):\n\nBase Average Volume Analysis detected peaks at ~%d BPM.\nRefined for %s "
      "duration:\n\n>> %.2f BPM\n>> %d Beats\n\nSet this BPM to Global Data?",
      tempo.histogramBpm, range.Name(), tempo.bpm, tempo.beats);
  if (Ask(c, question)) ApplyTempo(*doc, tempo.bpm, tempo.beats);
}

void OnFindBeats(CommandContext& c) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!doc->HasAudio()) {
    Tell(c, kNoAudioText);
    return;
  }
  const PcmFormat& f = doc->audio.format;
  const uint32_t rate = f.nSamplesPerSec;
  if (rate == 0) {
    Tell(c, "Invalid sample rate.");
    return;
  }
  LogSink* log = doc->GetLog();
  const int64_t frames = doc->FrameCount();
  const double duration = static_cast<double>(frames) / rate;
  LogF(log, "Processing audio: %.2f seconds, %d Hz, %d channels, %d bits, %lld samples, %d bytes", duration,
       static_cast<int>(rate), f.nChannels, f.wBitsPerSample, LL(frames), static_cast<int>(doc->audio.data.size()));
  // Short audio gets only a log note; detection still runs.
  if (duration < 3.0) {
    LogF(log,
         "Warning: Audio is only %.2f seconds long. Beat detection works best with at least 6 seconds of audio.",
         duration);
  }
  const AudioCopy copy(doc->audio);
  std::vector<double> beats;
  LongWork work = LongWorkOf("Find Beats", [&](const WorkProgress& progress) {
    BeatDetector detector;  // its tracker ends with the detection
    // The detector is given the raw copied bytes with their channel count, rate and bit depth,
    // starting at offset 0.
    beats = DetectBeats(detector, copy.span.bytes, copy.span.channels, rate, copy.span.bitsPerSample, 0, progress);
  });
  if (!c.RunLongWork(work)) return;

  ViewSelection& view = c.Selection();
  if (beats.empty()) {
    Tell(c,
         Format("No beats detected in the audio.\n\nAudio info:\nDuration: %.2f seconds\nSample Rate: %d Hz\nChannels: "
                "%d\nBit Depth: %d bits\n\nThe audio may not have clear rhythmic content, or the level may be too "
                "low.",
                duration, static_cast<int>(rate), f.nChannels, f.wBitsPerSample),
         MessageIcon::Information);
    Log(log, "Beat detection: No beats found.");
    // The markers are also cleared when nothing is found, and the document is told, so markers
    // from an earlier run disappear.
    view.beatMarkers.clear();
    doc->NotifySelectionChanged();
    return;
  }
  view.beatMarkers.clear();
  // Beat times in seconds become frames by truncation: 1.5 s at 44100 Hz is frame 66150.
  for (double t : beats) view.beatMarkers.push_back(static_cast<int64_t>(t * rate));
  doc->NotifySelectionChanged();
  const double bpm = MedianBeatBpm(beats);
  if (Ask(c, Format("Detected %d beats\nMedian BPM: %.1f\n\nApply this BPM to Global Data?",
                    static_cast<int>(beats.size()), bpm))) {
    // No beat count is passed, so the stored beats are kept.
    ApplyTempo(*doc, bpm, std::nullopt);
  }
  // Logged whether or not the tempo was applied.
  LogF(log, "Beat Detection: %d beats detected, Median BPM: %.1f", static_cast<int>(beats.size()), bpm);
}

void OnAdjustLoopToBpm(CommandContext& c, ProcessingDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  if (!doc->HasAudio()) {
    Tell(c, kNoAudioText, MessageIcon::Warning);
    return;
  }
  InstrumentParams& params = doc->instrument.params;
  // Written as a negation so that a NaN tempo is refused as well.
  if (!(params.bpm > 0.0f)) {
    Tell(c, "BPM is not set in global parameters. Please set BPM first.", MessageIcon::Warning);
    return;
  }
  const int64_t current = doc->FrameCount();
  const uint32_t rate = doc->audio.format.nSamplesPerSec;
  const size_t blockAlign = doc->audio.format.nBlockAlign;
  AdjustToBpmValues values;
  // The dialog gets the current length, rate and tempo, and returns the chosen tempo and the
  // target length in frames.
  values.currentLength = current;
  values.sampleRate = rate;
  values.bpm = params.bpm;
  if (!dialogs.RunAdjustToBpm(values)) return;
  // The dialog accepts only tempos in range; a target that no WAV file can
  // hold is refused here, before anything is allocated.
  const int64_t target = values.targetLength;
  // A WAV data chunk's size is a 32-bit field. With blockAlign 4, the largest target is 1073741823
  // frames.
  const auto maxBytes = static_cast<uint64_t>(UINT32_MAX);
  if (target < 0 || values.bpm < kMinAdjustBpm || values.bpm > kMaxAdjustBpm ||
      (blockAlign > 0 && static_cast<uint64_t>(target) > maxBytes / blockAlign)) {
    Tell(c, Format("The target length of %lld samples is not possible.", LL(target)), MessageIcon::Warning);
    return;
  }
  LogSink* log = doc->GetLog();
  // A target of the current length changes nothing and records no entry; it
  // still ends as an edit of the instrument (modified, kInstrument).
  std::optional<EditTransaction> edit = EditTransaction::WithoutUndo(*doc);
  if (target != current) {
    // The audio of the new length is built off the user-interface thread
    // (padding a long file to a slow tempo writes gigabytes) straight from
    // the document's audio, which nothing changes while the work runs (the
    // watch drops a result read from audio that changed), then swapped in.
    const PcmSpan pcm = PcmSpan::Of(doc->audio);
    // Only the frames that survive are handed over. Example: 1000 frames now, target 1500,
    // blockAlign 4: kept is 4000 bytes and the new data is 6000 bytes.
    const size_t kept = std::min(static_cast<size_t>(std::min(current, target)) * pcm.blockAlign, pcm.bytes.size());
    std::optional<std::vector<uint8_t>> fitted;
    {
      // Scoped so the watch ends before the document is edited below.
      WorkCopy watch(*doc);
      LongWork work = LongWorkOf("Adjust Loop to BPM...", [&](const WorkProgress& progress) {
        watch.Read([&] {
          fitted = FitPcmLength(pcm.bytes.first(kept), static_cast<size_t>(target) * blockAlign, progress);
        });
      });
      // A cancel, a missing result, or audio that changed during the work ends the command with
      // the document unchanged.
      if (!c.RunLongWork(work) || !fitted || watch.Stale()) return;
    }

    c.StopPlayback();
    // The audio before becomes the undo snapshot as it lies: no copy of it
    // on this thread.
    edit = EditTransaction::BeginReplacingAudio(*doc, "Adjust to BPM");
    if (!edit) return;
    // The tempo is written only now, once the new audio is ready.
    params.bpm = static_cast<float>(values.bpm);
    doc->NotifyAudioAboutToChange();
    edit->ReplaceAudioData(std::move(*fitted));
    ViewSelection& view = c.Selection();
    // Beat markers are dropped on any change of length.
    view.beatMarkers.clear();
    std::vector<Region>& regions = doc->instrument.regions;
    for (size_t i = 0; i < regions.size(); ++i) {
      Region& r = regions[i];
      // Example with target 1000: a region 1200..1500 becomes 1000..1000, and one at 800..1200
      // becomes 800..1000.
      if (r.startSample >= target) {
        // Emptied at the new end, for the save to drop: a region left past
        // the end would give a selection (or a dragged neighbour) beyond it.
        r.startSample = r.endSample = target;
      } else if (r.endSample > target) {
        r.endSample = target;
      }
      // A loop must stay inside its (possibly shortened) region.
      if (r.HasLoop()) {
        // Example with the region now 800..1000: loop 900..1100 becomes 900..1000 and is kept;
        // loop 1050..1100 collapses to 1000..1000 and is removed.
        const int64_t ls = std::clamp(r.loopStart, r.startSample, r.endSample);
        const int64_t le = std::clamp(r.loopEnd, r.startSample, r.endSample);
        if (ls >= le) {
          LogF(log, "Region %d loop removed (it lay beyond the new end of the audio).", static_cast<int>(i));
          r.loopStart = r.loopEnd = kNoLoop;
        } else {
          r.loopStart = ls;
          r.loopEnd = le;
        }
      }
    }
    // When the audio grows, only the last region in vector order is stretched to the new end: an
    // end of 1000 with target 1500 becomes 1500.
    if (!regions.empty() && regions.back().endSample < target) regions.back().endSample = target;
    // A loop starting at or past the new end is cleared to 0..0; otherwise only its end is capped.
    if (view.loopIn >= target) {
      view.loopIn = view.loopOut = 0;
    } else if (view.loopOut > target) {
      view.loopOut = target;
    }
    // The cursor goes to the last frame, or to -1 when the target is 0 frames.
    if (view.cursorFrame >= target) view.cursorFrame = target > 0 ? target - 1 : -1;
  }
  // The change reported depends on whether the audio was replaced.
  edit->Commit(target != current ? DocumentChange::kAudio : DocumentChange::kInstrument, SelectionMoved::kYes);
  // Guards the divisions in the log lines below against a rate of 0.
  const double r = rate ? static_cast<double>(rate) : 1.0;
  if (target == current) {
    Log(log, "Audio length already matches target BPM. No adjustment made.");
  } else if (target > current) {
    LogF(log, "Added %.3f seconds (%lld samples) of silence to fit BPM", (target - current) / r, LL(target - current));
  } else {
    LogF(log, "Removed %.3f seconds (%lld samples) to fit BPM", (current - target) / r, LL(current - target));
  }
}

void DeclareChopTempoCommands(CommandRegistry& r, ProcessingDialogs& dialogs) {
  // Captured as a pointer by the commands that open dialogs, so |dialogs| must outlive the
  // registry. The menu orders put the three chops at 400 to 402 and the four tempo commands at 500
  // to 503.
  ProcessingDialogs* d = &dialogs;
  r.Add({.id = cmd::kAutoChopPercussive,
         .text = "Auto Chop (Percussive Simple)",
         .menus = {{"&Region", 400}},
         .run = [d](CommandContext& c) { OnAutoChopSimple(c, *d, false); }});
  r.Add({.id = cmd::kAutoChopMelodic,
         .text = "Auto Chop (Melodic Simple)",
         .menus = {{"&Region", 401}},
         .run = [d](CommandContext& c) { OnAutoChopSimple(c, *d, true); }});
  r.Add({.id = cmd::kAutoChopByFrequency,
         .text = "Auto Chop (Melodic by Frequency)",
         .menus = {{"&Region", 402}},
         .run = [](CommandContext& c) { OnAutoChopByFrequency(c); }});
  r.Add({.id = cmd::kFindBpmFromLength,
         .text = "Find BPM from length",
         .menus = {{"&Region", 500}},
         .run = [](CommandContext& c) { OnFindBpmFromLength(c); }});
  r.Add({.id = cmd::kFindBpmFromTransients,
         .text = "Find BPM from Transients",
         .menus = {{"&Region", 501}},
         .run = [](CommandContext& c) { OnFindBpmFromTransients(c); }});
  r.Add({.id = cmd::kFindBeats,
         .text = "Find Beats",
         .menus = {{"&Region", 502}},
         .run = [](CommandContext& c) { OnFindBeats(c); }});
  r.Add({.id = cmd::kAdjustLoopToBpm,
         .text = "Adjust Loop to BPM...",
         .menus = {{"&Region", 503}},
         .run = [d](CommandContext& c) { OnAdjustLoopToBpm(c, *d); }});
}

}  // namespace zandrel
