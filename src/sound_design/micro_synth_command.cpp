/*
 * Mixes a synthesised note into the loop range of 16-bit audio and writes the mix back over the
 * same samples. OnMicroSynth checks the format and the loop points, copies the loop (as long work
 * when it is longer than one 4M-sample step) and hands the copy to the dialog. On OK, long work
 * calls MixMicroSynth, which renders the note and mixes it in, then copies the whole audio and
 * overwrites the loop's bytes. A WorkCopy guards each long run, so a Cancel or a changed document
 * drops the result; only then, on this thread, one edit transaction swaps the new bytes in.
 */
#include "sound_design/micro_synth_command.h"

#include <algorithm>
#include <cstring>

#include "document/edit_transaction.h"
#include "document/work_copy.h"

namespace zandrel {

std::vector<int16_t> MixMicroSynth(const MicroSynthRequest& request, const MicroSynthChoice& choice,
                                   const WorkProgress& progress, bool& cancelled) {
  // Progress is split: rendering reports 0 to 0.9 and the mix 0.9 to 1. A refused note returns
  // empty with |cancelled| false, so the caller can tell a refusal from a stop; a failed mix
  // counts as a stop.
  cancelled = false;
  // Zero channels gives zero frames instead of a division by zero.
  const uint64_t frames = request.channels ? request.source.size() / request.channels : 0;
  // Rendering is most of the work; the mix is one sweep.
  std::vector<int16_t> note, mixed;
  const SynthRenderResult rendered = RenderSynth(choice.engine, choice.knobs, request.rootNote, request.sampleRate,
                                                 request.channels, frames, *choice.states, note,
                                                 SubProgress(progress, 0.0, 0.9));
  if (rendered.cancelled) cancelled = true;
  if (rendered.cancelled || rendered.refused) return {};
  if (!MixSynthWithSource(request.source, note, choice.mix, mixed, SubProgress(progress, 0.9, 1.0))) {
    cancelled = true;
    return {};
  }
  return mixed;
}

void OnMicroSynth(CommandContext& c, SoundDesignDialogs& dialogs) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return;
  CWavLoader& audio = doc->audio;
  if (audio.format.wBitsPerSample != 16) {
    ShowMessage("Micro Synth only supports 16-bit audio files.", MessageIcon::Warning);
    return;
  }
  const ViewSelection& view = c.Selection();
  if (view.loopIn < 0 || view.loopOut < 0 || view.loopIn >= view.loopOut) {
    ShowMessage("Please set valid loop points first (Loop > Set Loop In/Out).", MessageIcon::Information);
    return;
  }
  MicroSynthRequest request;
  const auto& regions = doc->instrument.regions;
  // The root note comes from the selected region only when there is an instrument and the index is
  // in range; otherwise the request keeps its own.
  if (doc->instrument.hasInstrument && view.selectedRegion >= 0 &&
      static_cast<size_t>(view.selectedRegion) < regions.size())
    request.rootNote = regions[static_cast<size_t>(view.selectedRegion)].rootNote;
  // At least 1, so a zero channel count still gives a nonzero stride.
  const uint16_t channels = std::max<uint16_t>(audio.format.nChannels, 1);
  // Length and offset count 16-bit samples, not bytes: stereo with loop points 1000 and 3000 gives
  // 4000 samples at offset 2000, which is byte 4000. The check below halves the byte size to
  // compare in samples.
  const auto length = static_cast<uint64_t>(view.loopOut - view.loopIn) * channels;
  const auto offset = static_cast<uint64_t>(view.loopIn) * channels;
  if (audio.data.size() / 2 < offset + length) {
    ShowMessage("Loop points extend beyond audio data.", MessageIcon::Warning);
    return;
  }
  // The loop is copied for the dialog; a long one as long work, in steps.
  request.source.resize(length);
  constexpr uint64_t kStep = uint64_t{4} << 20;  // samples
  const auto copySource = [&](const std::function<bool(double)>& progress) {
    // A progress callback that returns false stops the copy between steps; an empty callback never
    // stops it.
    for (uint64_t at = 0; at < length; at += kStep) {
      if (progress && !progress(static_cast<double>(at) / static_cast<double>(length))) return false;
      const uint64_t n = std::min(kStep, length - at);
      std::memcpy(request.source.data() + at, audio.data.data() + (offset + at) * 2, n * 2);
    }
    return !progress || progress(1.0);
  };
  // A loop of at most one step is copied here directly, with no progress window.
  if (length <= kStep) {
    copySource({});
  } else {
    WorkCopy copy(*doc);
    LongWork source{.title = "Micro Synth Shaper...",
                    .compute =
                        [&](const std::function<bool(double)>& progress) {
                          bool copied = false;
                          // Both the guarded read and the copy inside it must succeed.
                          return copy.Read([&] { copied = copySource(progress); }) && copied;
                        },
                    .commit = {}};
    // A stale copy means the document changed while copying, so the command gives up.
    if (!c.RunLongWork(source) || copy.Stale()) return;
  }
  request.sampleRate = audio.format.nSamplesPerSec;
  request.channels = channels;

  MicroSynthChoice choice;
  if (!dialogs.RunMicroSynth(request, choice)) return;
  // The note and the mix, off this thread, on the copy; the new audio is
  // put together there too, and the commit swaps it in.
  std::vector<int16_t> result;
  std::vector<uint8_t> mixed;
  WorkCopy copy(*doc);
  LongWork work{.title = "Micro Synth Shaper...",
                .compute =
                    [&](const std::function<bool(double)>& progress) {
                      bool cancelled = false;
                      result = MixMicroSynth(request, choice, progress, cancelled);
                      // An empty but uncancelled result returns true, so the run ends normally and
                      // the message below reports it.
                      if (cancelled || result.empty()) return !cancelled;
                      if (!copy.CopyAll(mixed, progress)) return false;
                      // The mix never writes past the loop's end, even when the result is longer.
                      const size_t count = std::min<size_t>(result.size(), length);
                      std::memcpy(mixed.data() + offset * 2, result.data(), count * 2);
                      return true;
                    },
                .commit = {}};
  if (!c.RunLongWork(work) || copy.Stale()) return;  // cancelled: nothing changed
  if (result.empty()) {
    ShowMessage("No mixed audio was generated.", MessageIcon::Warning);
    return;
  }
  c.StopPlayback();
  doc->NotifyAudioAboutToChange();
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(*doc, "SimpleSynth");
  // If no transaction can begin, the mixed audio is dropped and nothing changes.
  if (!edit) return;
  edit->ReplaceAudioData(std::move(mixed));
  if (LogSink* log = c.Log()) log->AppendLog("Micro Synth mixed into loop.");
  edit->Commit(DocumentChange::kAudio);
}

void DeclareMicroSynthCommand(CommandRegistry& registry, SoundDesignDialogs& dialogs) {
  // The command keeps only this pointer, which is why |dialogs| must outlive the registry.
  SoundDesignDialogs* d = &dialogs;
  // After the loop re-synthesis tools, which come after "Tune/Repitch..."
  // and a separator.
  registry.Add({.id = cmd::kMicroSynth,
                .text = "Micro Synth Shaper...",
                .menus = {{"&Audio", 610}},
                .run = [d](CommandContext& c) { OnMicroSynth(c, *d); }});
}

}  // namespace zandrel
