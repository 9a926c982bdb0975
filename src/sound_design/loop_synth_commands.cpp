/*
 * Builds and runs the five loop tools (Infinite Sustain, Morph Loop, Granular Cloud, Frequency
 * Cloud, Vocoder). LoopToolSpecs describes each tool's menu entry, dialog knobs, range rule,
 * messages and engine or preparation, and DeclareLoopSynthCommands registers one command per spec
 * that calls RunLoopTool. RunLoopTool finds the range, copies its PCM, prepares the Vocoder's
 * carrier if needed, and shows a parameter dialog whose preview runs the engine on the copy and
 * loops the result. It then runs the engine again as long work that splices the result into a copy
 * of the whole audio, and commits it in one undoable edit. The random sequence is shared by all
 * commands and advances only when a final run finishes.
 */
#include "sound_design/loop_synth_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "document/edit_transaction.h"
#include "document/region_edits.h"
#include "document/work_copy.h"
#include "dsp/pcm_preview_source.h"
#include "dsp/processing_range.h"
#include "platform/audio_output.h"
#include "platform/message_host.h"
#include "platform/text_format.h"
#include "sound_design/loop_synth.h"
#include "sound_design/vocoder.h"

namespace zandrel {
namespace {

// Shown for tools whose range comes from the loop selection or the processing range.
constexpr const char* kSetLoopPoints = "Please set valid loop points first.";
// Shown only for kProcessingRangeRegion tools, when they find no range.
constexpr const char* kSelectRegion = "Please select a region to use as the source.";
// The Frequency Cloud's preview renders at most this many loop lengths.
constexpr float kPreviewLengthLimit = 4.0f;

// 0x00BBGGRR from the tables' R, G, B.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// Fields follow ParameterItem's order: section flag (false for a knob), key, label, display
// format, minimum, maximum, default and colour.
ParameterItem Knob(std::string key, std::string label, std::string format, float minimum, float maximum,
                   float defaultValue, uint32_t colour) {
  return ParameterItem{false, std::move(key), std::move(label), std::move(format), minimum, maximum, defaultValue,
                       colour};
}
// A section item carries only its text in label; every other field keeps ParameterItem's defaults.
ParameterItem Help(std::string text) {
  ParameterItem item;
  item.section = true;
  item.label = std::move(text);
  return item;
}

// A key missing from the dialog's values gives the fallback. For example, a missing "xfade" in
// GranularFromKnobs gives 750.
float Value(const ParameterValues& values, const std::string& key, float fallback) {
  const auto it = values.find(key);
  return it == values.end() ? fallback : it->second;
}

// Without a log sink the line is dropped.
void Log(const CQuorvelDoc& doc, const std::string& line) {
  if (LogSink* log = doc.GetLog()) log->AppendLog(line);
}

// The looping preview sound of one command run. Stop() is the stop
// contract: once it returns the output reads nothing of the old PCM, which
// is freed with the source.
class PreviewSound {
 public:
  explicit PreviewSound(LogSink* log) : log_(log) {}
  ~PreviewSound() { Stop(); }
  // Returns at once when nothing plays, so the destructor and repeated calls are harmless. Leaving
  // the output comes before the reset, so the output lets go before this object drops its
  // reference.
  void Stop() {
    if (!source_) return;
    CurrentAudioOutput().Leave(source_.get());
    source_.reset();
  }
  // The previous sound is stopped first, so at most one source per dialog is joined. The PCM is
  // moved into a looping source.
  void Play(std::vector<int16_t> pcm, uint32_t rate, int channels) {
    Stop();
    source_ = std::make_shared<PcmPreviewSource>(std::move(pcm), rate, channels, /*loop=*/true);
    // The preview runs after every knob move: a refused sound is said once
    // per dialog, not once per move.
    const bool joined = refusalShown_ ? CurrentAudioOutput().Join(source_) : JoinOrReport(source_, log_);
    // The refused source is dropped so Stop has nothing to leave. After the first refusal, later
    // refusals go through the silent Join.
    if (!joined) {
      refusalShown_ = true;
      source_.reset();
    }
  }

 private:
  LogSink* log_;
  bool refusalShown_ = false;
  std::shared_ptr<PcmPreviewSource> source_;
};

// The Frequency Cloud's running log line: "Generating PaulStretch... n%"
// replaces the previous progress line while that is still the log's last
// line, and is appended below whatever was logged since otherwise.
class ProgressLogLine {
 public:
  explicit ProgressLogLine(LogSink* log) : log_(log) {}
  void Start(const std::string& text) { Write(text, false); }
  // A repeated whole percent writes nothing, so many progress calls within one percent give one
  // log line.
  void Percent(int percent) {
    if (percent == last_) return;
    last_ = percent;
    Write(Format("Generating PaulStretch... %d%%", percent), true);
  }

 private:
  // A line is replaced only when this object wrote the log's last line. That holds when the sink's
  // append total and line count are unchanged since that write, and there is a line to remove. If
  // anything else was appended, the append total has grown and the new line goes below it.
  void Write(const std::string& text, bool replace) {
    if (!log_) return;
    if (replace && written_ && log_->LinesAppended() == appended_ && log_->LineCount() == count_ && count_ > 0)
      log_->RemoveLastLine();
    log_->AppendLog(text);
    written_ = true;
    appended_ = log_->LinesAppended();
    count_ = log_->LineCount();
  }

  LogSink* log_;
  bool written_ = false;
  // The sink's append total right after this object's own write.
  uint64_t appended_ = 0;
  size_t count_ = 0;
  // -1, so the first percent reported, 0 included, always writes.
  int last_ = -1;
};

// For loop-selection tools the result matches LoopToolRangeFromSelection. With loopIn 100, loopOut
// 5000 and 4000 frames the range is {100, 4000}; with loopIn 4000 there is none.
std::optional<FrameRange> FindRange(const LoopToolSpec& spec, const CQuorvelDoc& doc, const ViewSelection& view) {
  const int64_t frames = doc.FrameCount();
  if (spec.range == LoopRangeRule::kLoopSelection) {
    // A selection reaching past the audio is cut to it; what is left must
    // still be a range.
    if (view.loopIn < 0 || view.loopOut <= view.loopIn) return std::nullopt;
    const int64_t end = std::min(view.loopOut, frames);
    if (view.loopIn >= end) return std::nullopt;
    return FrameRange{view.loopIn, end};
  }
  // Other tools take the processing range from the loop points and playback flag, and whether the
  // instrument has regions. An empty range counts as none.
  auto range = ComputeProcessingRange({view.loopIn, view.loopOut, view.loopPlayback},
                                      !doc.instrument.regions.empty(), frames);
  if (range && range->Empty()) return std::nullopt;
  return range;
}

// Wraps an engine's samples with no loop points set.
LoopToolOutput Plain(std::vector<int16_t> samples) {
  LoopToolOutput out;
  out.samples = std::move(samples);
  return out;
}

// The clouds count whole percentages; the rest of the commands hear 0..1.
CloudProgress Percent(const WorkProgress& progress) {
  // No progress callback gives no cloud callback.
  if (!progress) return {};
  // Captures progress by reference, so the callback is valid only while the caller's WorkProgress
  // lives. That is the length of the engine call. A report of 37 becomes 0.37.
  return [&progress](int percent) { return progress(percent / 100.0); };
}

// Knobs missing from the values keep SustainLoopKnobs' defaults. The random sequence and the
// preview flag are unused. The result's loopStart and loopEnd become the output's loop points, so
// the preview plays only the body.
LoopToolOutput SustainEngine(const LoopPcm& loop, const ParameterValues& v, Rand15&, const WorkProgress& progress,
                             bool) {
  SustainLoopKnobs k;
  k.cycleOffset = Value(v, "cycleOffset", k.cycleOffset);
  k.xfade = Value(v, "xfade", k.xfade);
  k.step = Value(v, "step", k.step);
  k.mix = Value(v, "mix", k.mix);
  LoopSynthResult r =
      SynthesizeSustainLoop(loop.samples, loop.channels, loop.rate, SustainLoopParamsFromKnobs(k), progress);
  return {std::move(r.samples), r.loopStart, r.loopEnd};
}

// Same as SustainEngine, with the morph knobs turned into loop and spectral-morph settings.
LoopToolOutput MorphEngine(const LoopPcm& loop, const ParameterValues& v, Rand15&, const WorkProgress& progress,
                           bool) {
  MorphLoopKnobs k;
  k.cycleOffset = Value(v, "cycleOffset", k.cycleOffset);
  k.xfade = Value(v, "xfade", k.xfade);
  k.morph = Value(v, "morph", k.morph);
  k.shift = Value(v, "shift", k.shift);
  k.dull = Value(v, "dull", k.dull);
  k.hollow = Value(v, "hollow", k.hollow);
  const MorphLoopSettings s = MorphLoopSettingsFromKnobs(k);
  LoopSynthResult r = SynthesizeMorphLoop(loop.samples, loop.channels, loop.rate, s.loop, s.morph, progress);
  return {std::move(r.samples), r.loopStart, r.loopEnd};
}

// The Vocoder's carrier and modulator are made once, before its dialog.
LoopToolEngine PrepareVocoder(const LoopPcm& loop, int bitsPerSample, std::string& message,
                              const WorkProgress& progress) {
  // Only 16-bit audio is prepared; other depths get the message and no engine.
  if (bitsPerSample != 16) {
    message = std::string(kVocoder16BitMessage);
    return {};
  }
  bool stopped = false;
  // Latches the first refusal. Once the caller's progress returns false, stopped stays true and
  // every later call returns false. The builder is told to stop, and a cancel can be told apart
  // from an empty carrier.
  const WorkProgress watched = [&](double f) { return !(stopped = stopped || !ReportProgress(progress, f)); };
  auto carrier =
      std::make_shared<VocoderCarrier>(BuildVocoderCarrier(loop.samples, loop.channels, loop.rate, watched));
  // Cancelled: no engine and no message, so RunLoopTool ends quietly.
  if (stopped) return {};
  if (carrier->Empty()) {
    message = std::string(kNoCarrierMessage);
    return {};
  }
  // The engine shares the one built carrier, so every preview and the final run reuse it. Of its
  // loop argument only the channel count is read, and the depth is always 16.
  return [carrier](const LoopPcm& l, const ParameterValues& v, Rand15&, const WorkProgress& progress, bool) {
    VocoderKnobs k;
    k.shiftBins = Value(v, "shiftBins", k.shiftBins);
    k.phaseMix = Value(v, "phaseMix", k.phaseMix);
    k.envelopeSmooth = Value(v, "envelopeSmooth", k.envelopeSmooth);
    VocoderResult r =
        RunVocoder(carrier->carrier, carrier->modulator, l.channels, 16, VocoderParamsFromKnobs(k), progress);
    if (!r.success) return LoopToolOutput{};
    return Plain(std::move(r.samples));
  };
}

}  // namespace

// Converts percentages to ratios, so a duration of 200 % gives lengthRatio 2.0. The fallbacks
// equal the knobs' defaults.
GranularParams GranularFromKnobs(const ParameterValues& v) {
  GranularParams p;
  p.lengthRatio = Value(v, "duration", 200.0f) / 100.0;
  p.grainMs = Value(v, "grain_size", 800.0f);
  p.density = Value(v, "density", 4.0f);
  p.jitter = Value(v, "jitter", 0.01f);
  p.loopFadeMs = Value(v, "xfade", 750.0f);
  p.mix = Value(v, "mix", 1.0f);
  return p;
}

// The preview caps the length at four loops. A duration of 1000 % gives 10 for the final render
// but 4 in the preview.
PaulStretchParams PaulStretchFromKnobs(const ParameterValues& v, bool preview) {
  PaulStretchParams p;
  p.stretch = PaulStretchFactor(Value(v, "str_coarse", 4.0f), Value(v, "str_fine", 0.0f));
  p.windowMs = Value(v, "window", 250.0f);
  p.lengthRatio = Value(v, "duration", 200.0f) / 100.0f;
  if (preview) p.lengthRatio = std::min(p.lengthRatio, kPreviewLengthLimit);
  p.position = Value(v, "position", 0.0f);
  p.loopFadeMs = Value(v, "xfade", 750.0f);
  p.mix = Value(v, "mix", 1.0f);
  return p;
}

// Five specs are built. The Vocoder has no menu entries and a preparation instead of an engine;
// the other four have engines and numbered Audio menu entries.
std::vector<LoopToolSpec> LoopToolSpecs() {
  // The help text shared by the two pitch-cycle tools.
  const std::string pitchCycleHelp =
      "Offset: Start of loop synthesis.\nMix: 100% = Pure Robot, 0% = Crossfaded Original.\nX-Fade: Smooths the "
      "original audio boundary.";
  std::vector<LoopToolSpec> specs;
  specs.push_back({.tool = LoopTool::kInfiniteSustain,
                   .id = cmd::kInfiniteSustainSynth,
                   .menuText = "Infinite Sustain Synth",
                   .menus = {{"&Audio", 600}},
                   .title = "Synthesize Loop",
                   .configName = "synthesize_loop_mix",
                   .undoLabel = "Synthesize Loop",
                   .successLog = "Synthesized loop with mix.",
                   .range = LoopRangeRule::kLoopSelection,
                   .items = {Knob("cycleOffset", "Offset", "%.0f %%", 0, 90, 0, Rgb(50, 150, 255)),
                             Knob("xfade", "Orig X-Fade", "%.0f ms", 0, 1000, 200, Rgb(171, 42, 0)),
                             Knob("step", "Step", "%.0f", 1, 20, 1, Rgb(171, 42, 0)),
                             Knob("mix", "Mix", "%.0f %%", 0, 100, 100, Rgb(255, 100, 100)), Help(pitchCycleHelp)},
                   .emptyMessage = "Could not detect fundamental frequency.",
                   .engine = SustainEngine});
  specs.push_back({.tool = LoopTool::kMorphLoop,
                   .id = cmd::kMorphLoop,
                   .menuText = "Morpher...",
                   .menus = {{"&Audio", 601}},
                   .title = "Morph Loop",
                   .configName = "synthesize_loop_mix",
                   .undoLabel = "Synthesize Loop",
                   .successLog = "Synthesized perfect loop (Mix 0).",
                   .range = LoopRangeRule::kLoopSelection,
                   .items = {Knob("cycleOffset", "Offset", "%.0f %%", 0, 90, 0, Rgb(50, 150, 255)),
                             Knob("xfade", "Orig X-Fade", "%.0f ms", 0, 1000, 200, Rgb(171, 42, 0)),
                             Knob("morph", "Morph", "%.0f %%", 0, 100, 100, Rgb(255, 100, 100)),
                             Knob("shift", "Morph Timbre", "%+.0f", -30, 30, 0, Rgb(200, 100, 255)),
                             Knob("dull", "Morph Gate", "%.2f", 0, 1, 0, Rgb(100, 200, 255)),
                             Knob("hollow", "Morph Comb", "%.0f", 1, 10, 1, Rgb(255, 100, 100)), Help(pitchCycleHelp)},
                   .emptyMessage = "Could not detect fundamental frequency.",
                   .engine = MorphEngine});
  // With an empty emptyMessage, an empty result ends the command without a message.
  specs.push_back({.tool = LoopTool::kGranularCloud,
                   .id = cmd::kGranularCloud,
                   .menuText = "Granular Cloud...",
                   .menus = {{"&Audio", 602}},
                   .title = "Granular Cloud Settings",
                   .configName = "granular",
                   .undoLabel = "Granular Cloud",
                   .successLog = "Generated Slow Granular Cloud.",
                   .range = LoopRangeRule::kProcessingRange,
                   .items = {Knob("duration", "Loop Length", "%.0f %%", 100, 600, 200, Rgb(50, 150, 255)),
                             Knob("grain_size", "Grain Size", "%.0f ms", 50, 2000, 800, Rgb(50, 150, 255)),
                             Knob("density", "Density", "%.0fx", 2, 16, 4, Rgb(50, 150, 255)),
                             Knob("jitter", "Pitch Jitter", "%.2f", 0, 0.2f, 0.01f, Rgb(50, 150, 255)),
                             Knob("xfade", "Loop Fade", "%.0f ms", 0, 1500, 750, Rgb(171, 42, 0)),
                             Knob("mix", "Mix", "%.0f %%", 0, 1, 1, Rgb(255, 100, 100)),
                             Help("Generate a lush granular texture from the current loop. Loop Length is percentage "
                                  "of source loop. When using Mix, length is always quantized to exact loop "
                                  "multiples for seamless looping.")},
                   .emptyMessage = {},
                   .engine = [](const LoopPcm& loop, const ParameterValues& v, Rand15& random,
                                const WorkProgress& progress, bool /*preview*/) {
                     return Plain(GenerateGranularCloud(loop, GranularFromKnobs(v), random, Percent(progress)));
                   }});
  // This tool's range rule makes a missing range show kSelectRegion rather than kSetLoopPoints.
  specs.push_back({.tool = LoopTool::kFrequencyCloud,
                   .id = cmd::kFrequencyCloud,
                   .menuText = "Frequency Cloud...",
                   .menus = {{"&Audio", 603}},
                   .title = "Frequency Cloud (Paul's Stretch)",
                   .configName = "paulstretch",
                   .undoLabel = "PaulStretch Slice",
                   .successLog = "Generated PaulStretch Slice.",
                   .range = LoopRangeRule::kProcessingRangeRegion,
                   .items = {Knob("str_coarse", "Str. Coarse", "%.0fx", 1, 50, 4, Rgb(50, 150, 255)),
                             Knob("str_fine", "Str. Fine", "%+.2fx", -1, 1, 0, Rgb(100, 200, 255)),
                             Knob("window", "Window", "%.0f ms", 20, 1000, 250, Rgb(50, 150, 255)),
                             Knob("duration", "Loop Length", "%.0f %%", 100, 1000, 200, Rgb(171, 42, 0)),
                             Knob("position", "Position", "%.0f %%", 0, 1, 0, Rgb(171, 42, 0)),
                             Knob("xfade", "Loop Fade", "%.0f ms", 0, 1500, 750, Rgb(171, 42, 0)),
                             Knob("mix", "Mix", "%.2f", 0, 1, 1, Rgb(255, 100, 100)),
                             Help("Generates a specific slice of the stretched universe. Loop Length is the "
                                  "percentage of source loop. Mix: Blend with original. When using Mix, length is "
                                  "quantized to exact loop multiples.")},
                   .emptyMessage = {},
                   .engine = [](const LoopPcm& loop, const ParameterValues& v, Rand15& random,
                                const WorkProgress& progress, bool preview) {
                     return Plain(PaulStretchSlice(loop, PaulStretchFromKnobs(v, preview), random, Percent(progress)));
                   }});
  // engine stays empty; RunLoopTool gets it from prepare after the preparation's long work.
  specs.push_back({.tool = LoopTool::kVocoder,
                   .id = cmd::kVocoder,
                   .menuText = "Vocoder...",
                   .menus = {},
                   .title = "Vocoder",
                   .configName = "vocoder_params",
                   .undoLabel = "Vocoder",
                   .successLog = "Vocoder applied.",
                   .range = LoopRangeRule::kLoopSelection,
                   .items = {Knob("shiftBins", "Frequency Shift", "%+.0f bins", -60, 60, 0, Rgb(200, 100, 255)),
                             Knob("phaseMix", "Phase Mix", "%.2f", 0, 1, 0, Rgb(50, 150, 255)),
                             Knob("envelopeSmooth", "Envelope Smooth", "%.2f", 0, 0.99f, 0.6f, Rgb(100, 200, 255)),
                             Help("Frequency Shift: Shifts the modulator spectrum.\nPhase Mix: 0=Carrier phase "
                                  "(classic), 1=Modulator phase.\nEnvelope Smooth: Higher values = smoother vocoder "
                                  "sound.")},
                   .emptyMessage = "Vocoder processing failed.",
                   .engine = {},
                   .prepare = PrepareVocoder});
  return specs;
}

void RunLoopTool(CommandContext& c, const LoopToolSpec& spec, Rand15& random, SoundDesignDialogs& dialogs) {
  // A spec with neither an engine nor a preparation does nothing.
  if (!spec.engine && !spec.prepare) return;
  if (!c.HasAudio()) {
    ShowMessage(kNoAudioText);
    return;
  }
  CQuorvelDoc& doc = *c.Document();
  ViewSelection& view = c.Selection();
  // The engines read 16-bit samples, the document's depth; the Vocoder says
  // so itself (in its preparation), the others do nothing on other depths.
  if (!spec.prepare && doc.audio.format.wBitsPerSample != 16) return;
  const auto range = FindRange(spec, doc, view);
  if (!range) {
    if (spec.range == LoopRangeRule::kProcessingRangeRegion)
      ShowMessage(kSelectRegion);
    else
      ShowMessage(kSetLoopPoints, MessageIcon::Information);
    return;
  }
  // Playback stops before the range is copied.
  c.StopPlayback();

  // The loop copy: the engines and the previews read only this.
  const PcmFormat format = doc.audio.format;
  // nBlockAlign counts bytes per frame of 16-bit samples, so a stereo block of 4 gives 2 channels.
  // The result is at least 1.
  const int channels = std::max(1, static_cast<int>(format.nBlockAlign / 2));
  const size_t block = format.nBlockAlign;
  // Holds frames × block / 2 samples: 1000 stereo frames give 2000 samples.
  auto copy = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(range->Length()) * block / 2);
  std::memcpy(copy->data(), doc.audio.data.data() + range->start * static_cast<int64_t>(block),
              copy->size() * sizeof(int16_t));
  // The loop views the copy, which lives until this function returns, past the dialog and the
  // final run.
  const LoopPcm loop{*copy, channels, format.nSamplesPerSec};
  LoopToolEngine engine = spec.engine;
  if (spec.prepare) {
    // The preparation reads the loop copy only; a Cancel ends the command
    // before its dialog.
    std::string message;
    const int bits = format.wBitsPerSample;
    // The preparation runs as long work with nothing to commit; RunLongWork returning false means
    // it was cancelled.
    LongWork preparing{.title = spec.title,
                       .compute =
                           [&](const std::function<bool(double)>& progress) {
                             engine = spec.prepare(loop, bits, message, progress);
                             return true;
                           },
                       .commit = {}};
    if (!c.RunLongWork(preparing)) return;
    if (!engine) {
      if (!message.empty()) ShowMessage(message);
      return;
    }
  }

  ParameterDialogRequest request;
  request.title = spec.title;
  request.configName = spec.configName;
  request.items = spec.items;
  request.autoPreview = true;
  // Declared before the preview that captures it, and stopped after the dialog, so no preview
  // outlives the dialog.
  PreviewSound sound(doc.GetLog());
  // The old sound is stopped before the engine runs, so a new knob move never plays stale output.
  request.preview = [&](const ParameterValues& values, const PreviewProgress& bar) {
    sound.Stop();
    WorkProgress progress;
    // Only the Frequency Cloud drives the dialog's progress bar; the other previews run without
    // progress.
    if (spec.tool == LoopTool::kFrequencyCloud && bar) progress = [&bar](double f) {
      bar(static_cast<int>(std::lround(f * 100.0)));
      return true;
    };
    // Previews draw from the shared random sequence itself, not from a copy.
    LoopToolOutput out = engine(loop, values, random, progress, /*preview=*/true);
    // Only the body is played. With loopStart 300, loopEnd 1100 and two channels, that is samples
    // 600 up to 2200.
    if (out.loopStart >= 0 && out.loopEnd > out.loopStart) {
      // The pitch-cycle tools play their body, without the lead-in.
      const int64_t frames = static_cast<int64_t>(out.samples.size()) / channels;
      // A body reaching past the result plays nothing.
      if (out.loopEnd > frames) return;
      out.samples = std::vector<int16_t>(out.samples.begin() + out.loopStart * channels,
                                         out.samples.begin() + out.loopEnd * channels);
    }
    if (!out.samples.empty()) sound.Play(std::move(out.samples), format.nSamplesPerSec, channels);
  };
  const std::optional<ParameterValues> values = dialogs.AskParameters(request);
  // The last preview stops before the final run, whether or not the dialog was cancelled.
  sound.Stop();
  if (!values) return;

  // The engine once more, off this thread, on the copy; the work then
  // splices its result into a copy of the whole audio (with the regions and
  // the selection moved along), so that the commit only swaps it in.
  ProgressLogLine logLine(doc.GetLog());
  const bool frequencyCloud = spec.tool == LoopTool::kFrequencyCloud;
  // The Frequency Cloud's log opens at 0 %; its Percent lines then replace one another.
  if (frequencyCloud) logLine.Start(Format("Starting PaulStretch... %d%%", 0));
  LoopToolOutput out;
  // The engine draws from a copy of the random sequence, which moves on only
  // when the result is committed.
  Rand15 drawn = random;
  // Whatever changes the document while the work runs makes its result
  // stale: it is dropped.
  WorkCopy live(doc);
  // Starts from the document's header; the work fills in the data.
  CWavLoader spliced = AudioHeader(doc.audio);
  const size_t totalBytes = doc.audio.data.size();
  const int64_t frames = doc.FrameCount();
  // Working copies that FinishLoopSplice changes and the commit swaps in, so a cancelled run
  // leaves the document's own untouched.
  InstrumentData instrument = doc.instrument;
  LoopPoints points{view.loopIn, view.loopOut};
  LoopSpliceMove move;
  LongWork work{.title = spec.title,
                .compute =
                    [&](const std::function<bool(double)>& progress) {
                      // Latches a refusal as in PrepareVocoder, so the engine stops and the work
                      // returns false.
                      bool stopped = false;
                      out = engine(
                          loop, *values, drawn,
                          [&](double f) {
                            stopped = stopped || !progress(f);
                            return !stopped;
                          },
                          /*preview=*/false);
                      if (stopped) return false;
                      // An empty result ends the work successfully with nothing spliced; it is
                      // reported after the work.
                      if (out.samples.empty()) return true;
                      // The audio before the range, the result, the audio
                      // after it: each piece copied once, in steps that
                      // report.
                      const LoopSpliceResult result{out.samples, out.loopStart, out.loopEnd};
                      // Gives the frame span start..end that is replaced and the result's length
                      // newLength in frames.
                      move = LoopSpliceMoveOf(frames, static_cast<int64_t>(block), range->start, range->end,
                                              result);
                      const size_t head = static_cast<size_t>(move.start) * block;
                      const size_t tail = static_cast<size_t>(move.end) * block;
                      const size_t resultBytes = static_cast<size_t>(move.newLength) * block;
                      const auto step = [&progress](double f) { return progress(f); };
                      // Sized exactly: total bytes minus the removed span plus the result. For
                      // 40000 bytes with head 400, tail 4400 and a 6000-byte result, that is
                      // 42000.
                      spliced.data = live.Buffer(totalBytes - (tail - head) + resultBytes);
                      if (!live.Append(spliced.data, 0, head, step)) return false;
                      const auto* bytes = reinterpret_cast<const uint8_t*>(out.samples.data());
                      // The result is inserted in one step that makes no report.
                      spliced.data.insert(spliced.data.end(), bytes, bytes + resultBytes);
                      if (!live.Append(spliced.data, tail, totalBytes - tail, step)) return false;
                      // Moves the instrument's regions and the loop points in the working copies
                      // to match the splice.
                      FinishLoopSplice(spec.tool, spliced, instrument, points, move, frames, result);
                      return true;
                    },
                .commit = {},
                .onProgress = {}};
  // Only the Frequency Cloud shows the final run's progress, as its log line.
  if (frequencyCloud)
    work.onProgress = [&logLine](double fraction) {
      // The copy's steps report no fraction.
      if (!std::isnan(fraction)) logLine.Percent(static_cast<int>(std::lround(fraction * 100.0)));
    };
  if (!c.RunLongWork(work) || live.Stale()) return;  // cancelled, or the document changed: nothing changed
  // The sequence advances once the run finishes, even when the result is empty.
  random = drawn;
  if (out.samples.empty()) {
    if (!spec.emptyMessage.empty()) ShowMessage(spec.emptyMessage);
    return;
  }

  // When no edit can begin, the command ends with the document unchanged.
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(doc, spec.undoLabel);
  if (!edit) return;
  // The document is told before its audio is replaced.
  doc.NotifyAudioAboutToChange();
  edit->ReplaceAudioData(std::move(spliced.data));
  // The range's frames went and the result's came in their place.
  edit->FramesRemoved(move.start, move.end - move.start);
  edit->FramesInserted(move.start, move.newLength);
  doc.instrument = std::move(instrument);
  view.loopIn = points.loopIn;
  view.loopOut = points.loopOut;
  // The cursor is clamped to the new frame count.
  if (view.cursorFrame > doc.FrameCount()) view.cursorFrame = doc.FrameCount();
  // The selected region takes the new loop within the same edit.
  const int region = spec.tool != LoopTool::kFrequencyCloud ? SetRegionLoopFromSelection(doc.instrument, view) : -1;
  edit->Commit(DocumentChange::kAudio, SelectionMoved::kYes);

  // The Frequency Cloud never gets here (its region is -1). The Granular Cloud logs below instead,
  // so no success line is written twice.
  if (region >= 0) {
    c.View().ShowRegion(region);
    c.View().ShowInstrument();
    if (spec.tool != LoopTool::kGranularCloud) Log(doc, spec.successLog);
  }
  // These two tools log success whether or not a region took the loop.
  if (spec.tool == LoopTool::kGranularCloud || frequencyCloud) Log(doc, spec.successLog);
}

void DeclareLoopSynthCommands(CommandRegistry& registry, SoundDesignDialogs& dialogs, std::shared_ptr<Rand15> random) {
  // Without a shared sequence, one seeded with 1 is made.
  if (!random) random = std::make_shared<Rand15>(1);
  for (LoopToolSpec& spec : LoopToolSpecs()) {
    // Specs with neither an engine nor a preparation register no command.
    if (!spec.engine && !spec.prepare) continue;
    // Each command owns its spec through the shared pointer. The dialogs are held by raw pointer,
    // so they must outlive the registered commands.
    auto shared = std::make_shared<LoopToolSpec>(std::move(spec));
    registry.Add(CommandFrom(*shared, [shared, random, d = &dialogs](CommandContext& c) {
      RunLoopTool(c, *shared, *random, *d);
    }));
  }
}

}  // namespace zandrel
