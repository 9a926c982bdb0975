/*
 * Renders one note as 16-bit PCM with one of four engines: a subtractive oscillator with unison
 * voices, a plucked-string delay loop, a hammered stiff-string loop, and a swept-sine drum with
 * filtered noise. Each render first refuses bad sizes or pitches by returning 0. It then passes
 * the listed float parameters through FiniteOr0 and builds per-voice state, in the caller's
 * ToneWorkspace for the first three engines. Next it steps frame by frame, asking the
 * ProgressTicker before each frame and returning 0 as soon as it declines. The Seconds wrappers
 * size a vector for the render and clear it when the render returns 0.
 */
#include "sound_design/tone_engines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zandrel {
namespace {

constexpr float kTonePi = static_cast<float>(M_PI);

// Nearest whole number, halves away from zero, kept as a float so that a huge
// product never meets an integer cast.
float Nearest(float x) { return std::round(x); }

// Counts below 1 become 1, and counts above kMaxToneVoices become kMaxToneVoices, so the fixed
// per-voice arrays below are never indexed past their end.
int VoiceCount(int count) { return std::clamp(count, 1, kMaxToneVoices); }

// Spread of voice i of n over -0.5 .. 0.5 (0 for a single voice).
float VoiceOffset(int i, int n) {
  // For n = 3 the offsets are -0.5, 0 and 0.5; for n = 4 they are -0.5, about -0.167, about 0.167
  // and 0.5.
  return n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1) - 0.5f;
}

// One oscillator of the main pass, band-limited where the shape has steps.
float OscillatorValue(int shape, double phase, double increment, uint32_t& seed) {
  const auto t = static_cast<float>(phase);
  const auto dt = static_cast<float>(increment);
  // Shapes 2 to 5 pass the per-frame increment dt to their step correction. Shape 6 draws from the
  // shared seed and advances it. Every other shape value falls back to the plain OscillatorShape.
  switch (shape) {
    case 2: return 2.0f * t - 1.0f - Blep(t, dt);
    case 3: return PolyBlepSquare(t, dt);
    case 4: return PolyBlepPulse(t, dt, 0.25f);
    case 5: return PolyBlepPulse(t, dt, 0.1f);
    case 6: return NextNoise(seed);
    default: return OscillatorShape(shape, t);
  }
}

// Each overload works on its by-value copy. Only the listed floats go through FiniteOr0; ints,
// bools and unlisted floats, such as PianoParams::reserved, pass through unchanged.
BasicWaveParams SanitisedTone(BasicWaveParams p) {
  for (float* v : {&p.secondDetune, &p.secondMix, &p.attack, &p.release, &p.cutoff, &p.resonance, &p.noise,
                   &p.unisonDetune, &p.stereoSpread})
    *v = FiniteOr0(*v);
  return p;
}

StringParams SanitisedTone(StringParams p) {
  for (float* v : {&p.damping, &p.feedback, &p.pluckPosition, &p.bodyTone, &p.detuneSpread, &p.width})
    *v = FiniteOr0(*v);
  return p;
}

PianoParams SanitisedTone(PianoParams p) {
  for (float* v : {&p.hammer, &p.stiffness, &p.decay, &p.keyWidth}) *v = FiniteOr0(*v);
  return p;
}

DrumParams SanitisedTone(DrumParams p) {
  for (float* v : {&p.basePitch, &p.pitchSweep, &p.toneDecay, &p.punch, &p.noiseMix, &p.noiseLength,
                   &p.snareColour, &p.snap, &p.gain})
    *v = FiniteOr0(*v);
  return p;
}

// Mono averages left and right before scaling. Any other channel count writes the interleaved pair
// at 2i and 2i + 1, so out must hold two samples per frame; every caller tests FitsToneOutput
// before rendering.
void WriteFrame(std::span<int16_t> out, uint64_t i, uint16_t channels, float left, float right, float monoScale,
                float stereoScale) {
  if (channels == 1) {
    out[i] = ClampToPcm16((left + right) * 0.5f * monoScale);
  } else {
    out[2 * i] = ClampToPcm16(left * stereoScale);
    out[2 * i + 1] = ClampToPcm16(right * stereoScale);
  }
}

}  // namespace

size_t RenderBasicWaveform(uint32_t& seed, float frequency, uint64_t frames, uint32_t sampleRate, uint16_t channels,
                           const BasicWaveParams& raw, ToneWorkspace& workspace, std::span<int16_t> out,
                           const WorkProgress& progress) {
  if (sampleRate == 0 || !FitsToneOutput(frames, channels, out)) return 0;
  const float seconds = static_cast<float>(frames) / static_cast<float>(sampleRate);
  // The negated comparisons also refuse NaN, since NaN > 0 is false. The note must last longer
  // than 1 ms, for example more than 48 frames at 48 kHz.
  if (!(frequency > 0.0f) || !std::isfinite(frequency) || !(seconds > 0.001f)) return 0;
  const BasicWaveParams p = SanitisedTone(raw);
  const double rate = sampleRate;

  // Whole cycles of the undetuned pitch over the note, at least 1; for example, 2 s at 440 Hz
  // gives 880.
  const float reference = std::max(1.0f, Nearest(seconds * frequency));
  const int voiceCount = VoiceCount(p.unisonVoices);
  workspace.voices.resize(static_cast<size_t>(voiceCount));
  for (int i = 0; i < voiceCount; ++i) {
    OscillatorVoice& v = workspace.voices[static_cast<size_t>(i)];
    const float t = VoiceOffset(i, voiceCount);
    // Each voice is detuned by offset x unisonDetune x 100 cents. For example, 3 voices with the
    // default 0.1 sit at -5, 0 and +5 cents.
    float fv = frequency * std::exp2(t * p.unisonDetune * 100.0f / 1200.0f);
    if (p.loopExact) {
      const float cycles = Nearest(seconds * fv);
      // The voice is rounded to a whole number of cycles over the note. For example, 1 s at 440.3
      // Hz rounds to 440 cycles, so the voice plays 440 Hz.
      fv = std::max(1.0f, cycles) / seconds;
      // Two voices with one cycle count would beat in phase: nudge the outer
      // ones a cycle apart.
      if (voiceCount > 1 && std::fabs(cycles - reference) < 0.5f) {
        // The centre voice (t = 0) keeps its count. For example, at 1 s and 440 Hz with a 1-cent
        // total spread, outer voices that both round to 440 become 439 and 441.
        if (t < 0) fv = std::max(1.0f, reference - 1.0f) / seconds;
        if (t > 0) fv = std::max(1.0f, reference + 1.0f) / seconds;
      }
    }
    v.phase1 = 0;
    // Increment in cycles per frame, for example 440 / 48000, about 0.00917.
    v.increment1 = fv / rate;
    v.phase2 = 0;
    v.increment2 = 0;
    if (p.secondOn) {
      // The second oscillator sits secondDetune semitones from its voice; the default -0.07 is 7
      // cents flat.
      const float d = fv * std::exp2(p.secondDetune / 12.0f);
      if (p.loopExact) {
        const float e = Nearest(seconds * d);
        // Under loopExact the second oscillator also gets a whole cycle count e. If a detune above
        // 0.02 semitones rounds to within half a cycle of w, it is pushed one cycle past w in the
        // detune's direction. For example, 0.1 s at 440 Hz gives w = 44; +0.05 semitones also
        // rounds to 44, so it becomes 45 cycles, or 450 Hz.
        v.increment2 = std::max(1.0f, e) / seconds / rate;
        const float w = seconds * fv;
        if (std::fabs(p.secondDetune) > 0.02f && std::fabs(e - w) < 0.5f) {
          v.increment2 = p.secondDetune > 0 ? std::max(1.0f, w + 1.0f) / seconds / rate
                                            : std::max(1.0f, std::max(1.0f, w - 1.0f)) / seconds / rate;
        }
      } else {
        v.increment2 = d / rate;
      }
    }
    // Pan position is offset x stereoSpread + 0.5. With the default spread of 0.5, the outer
    // voices sit at 0.25 and 0.75.
    const StereoGains gains = EqualPowerGains(t * p.stereoSpread + 0.5f);
    v.left = gains.left;
    v.right = gains.right;
  }

  // Cutoff 0 gives 20 Hz, 0.5 gives 20 x 30 = 600 Hz, and 1 gives 18 kHz. Holding fc below half
  // the rate keeps the tangent on the next line finite.
  const float fc = std::min(0.495f * static_cast<float>(sampleRate), 20.0f * std::pow(900.0f, p.cutoff));
  const float g = std::tan(kTonePi * fc / static_cast<float>(sampleRate));
  // k is 1/Q: resonance 0 gives about 1.414, and resonance 1 gives 1/9.707, about 0.103.
  const float k = 1.0f / (0.707f + 9.0f * p.resonance);
  SvfState leftFilter, rightFilter;
  // Dividing by the square root of the count scales 4 voices by 0.5 and 9 voices by about 0.333.
  const float unisonGain = 1.0f / std::sqrt(static_cast<float>(voiceCount));
  // The first oscillator is scaled by 1 - secondMix whether or not the second oscillator is on.
  const float mix1 = 1.0f - p.secondMix;

  // Under loopExact the warm-up pass also steps the ticker, so the total is twice the frame count.
  ProgressTicker ticker(progress, (p.loopExact ? 2 : 1) * frames, kToneFramesPerReport);
  if (p.loopExact) {
    // One silent pass over the note with naive shapes leaves the filter in the
    // state the note's end will hand to its start.
    seed = 12345;
    for (uint64_t i = 0; i < frames; ++i) {
      if (!ticker.Step()) return 0;
      float left = 0, right = 0;
      for (OscillatorVoice& v : workspace.voices) {
        // The warm-up uses plain OscillatorShape, skips the noise share and only drives the two
        // filter states; its output is thrown away.
        float x = mix1 * OscillatorShape(p.shape, static_cast<float>(v.phase1));
        if (p.secondOn) x += p.secondMix * OscillatorShape(p.secondShape, static_cast<float>(v.phase2));
        v.phase1 = AdvancePhase(v.phase1, v.increment1);
        v.phase2 = AdvancePhase(v.phase2, v.increment2);
        left += x * v.left;
        right += x * v.right;
      }
      SvfStep(leftFilter, left * unisonGain, g, k);
      SvfStep(rightFilter, right * unisonGain, g, k);
    }
    // Phases go back to 0 so the main pass starts where the warm-up did. Only the filter states
    // carry over.
    for (OscillatorVoice& v : workspace.voices) v.phase1 = v.phase2 = 0;
    seed = 12345;
  }

  const int64_t n = static_cast<int64_t>(frames);
  // The attack lasts frames x attack x 0.5 frames; for example, 48000 frames with attack 0.2 ramp
  // over 4800 frames.
  const int64_t attack = FramesFromFloat(static_cast<float>(frames) * p.attack * 0.5f);
  const int64_t release = FramesFromFloat(static_cast<float>(frames) * p.release * 0.5f);
  // A full-scale signal leaves the mixer at 0.8 of the 16-bit range.
  constexpr float kScale = 32767.0f * 0.8f;
  for (uint64_t i = 0; i < frames; ++i) {
    if (!ticker.Step()) return 0;
    float left = 0, right = 0;
    for (OscillatorVoice& v : workspace.voices) {
      float x = mix1 * OscillatorValue(p.shape, v.phase1, v.increment1, seed);
      if (p.secondOn) x += p.secondMix * OscillatorValue(p.secondShape, v.phase2, v.increment2, seed);
      v.phase1 = AdvancePhase(v.phase1, v.increment1);
      v.phase2 = AdvancePhase(v.phase2, v.increment2);
      left += x * v.left;
      right += x * v.right;
    }
    left *= unisonGain;
    right *= unisonGain;
    // With noise 0.25, each channel keeps 0.75 of the voices and adds 0.25 of a single noise value
    // shared by both channels.
    if (p.noise > 0) {
      const float noise = NextNoise(seed);
      left = (1.0f - p.noise) * left + noise * p.noise;
      right = (1.0f - p.noise) * right + noise * p.noise;
    }
    left = SvfStep(leftFilter, left, g, k).lp;
    right = SvfStep(rightFilter, right, g, k).lp;
    const auto frame = static_cast<int64_t>(i);
    float envelope = 1.0f;
    // Both ramps are linear. Frame 0 is silent when there is an attack, and the last frame of an
    // r-frame release sits at 1/r. Where the two overlap, the attack branch wins.
    if (frame < attack)
      envelope = static_cast<float>(frame) / static_cast<float>(attack);
    else if (release > 0 && frame >= n - release)
      envelope = 1.0f - static_cast<float>(frame - (n - release)) / static_cast<float>(release);
    WriteFrame(out, i, channels, left * envelope, right * envelope, kScale, kScale);
  }
  // Samples written: channels x frames, as ToneSamples counts them.
  return ToneSamples(frames, channels);
}

size_t RenderPhysicalStrings(uint32_t& seed, float frequency, uint64_t frames, uint32_t sampleRate,
                             uint16_t channels, const StringParams& raw, ToneWorkspace& workspace,
                             std::span<int16_t> out, const WorkProgress& progress) {
  if (sampleRate == 0 || !FitsToneOutput(frames, channels, out)) return 0;
  // Pitches of 10 Hz or below are refused, as is NaN.
  if (!(frequency > 10.0f) || !std::isfinite(frequency)) return 0;
  const StringParams p = SanitisedTone(raw);
  seed = NoteSeed(frequency, 12345);

  const int count = VoiceCount(p.strings);
  // The loop filter mixes each sample with its own previous output: a
  // one-pole low-pass whose delay, with the whole frames of the line and a
  // tuning all-pass for the fraction, comes to the string's period.
  const float pole = p.feedback * p.damping * 0.5f;
  // Carve every string's loop out of one block of the workspace.
  std::array<uint64_t, kMaxToneVoices> lengths{};
  std::array<double, kMaxToneVoices> fractions{};
  std::array<double, kMaxToneVoices> angles{};
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const float t = VoiceOffset(i, count);
    const double hz = static_cast<double>(frequency * std::exp2(t * p.detuneSpread * 100.0f / 1200.0f));
    // Radians per frame at this string's frequency. It is used to find the delays of the loop
    // filter and the tuning all-pass at that pitch.
    angles[i] = 2 * M_PI * hz / sampleRate;
    const LoopSplit split = SplitLoop(sampleRate / hz, OnePoleDelay(pole, angles[i]));
    // A loop never exceeds sampleRate frames, so the shared block stays at most count seconds of
    // floats.
    lengths[i] = std::min<uint64_t>(split.frames, sampleRate);
    fractions[i] = split.fraction;
    total += lengths[i];
  }
  std::span<float> block = workspace.Floats(total);
  workspace.lines.resize(static_cast<size_t>(count));
  std::array<StereoGains, kMaxToneVoices> gains{};
  for (int i = 0; i < count; ++i) {
    DelayLine& line = workspace.lines[i];
    line.Excite(lengths[i], seed, p.pluckPosition, block.first(lengths[i]));
    // The comb works in place on values it has already changed, so the pluck
    // can reach several times the noise's range: held to a peak of 1, it can
    // no longer drive the string to full scale. A pluck without a mean leaves
    // no offset in the note.
    RemoveMean(line.loop);
    float peak = 0;
    for (float v : line.loop) peak = std::max(peak, std::fabs(v));
    if (peak > 1.0f)
      for (float& v : line.loop) v /= peak;
    line.tuning.Set(fractions[i], angles[i]);
    block = block.subspan(lengths[i]);
    gains[i] = EqualPowerGains(VoiceOffset(i, count) * p.width + 0.5f);
  }

  const float fc = std::min(0.45f * static_cast<float>(sampleRate), 20.0f * std::pow(1000.0f, p.bodyTone));
  const float g = std::tan(kTonePi * fc / static_cast<float>(sampleRate));
  // k is 1/0.707, a Q of 0.707, the same as the oscillator filter at resonance 0, so the body
  // filter has no resonant peak.
  constexpr float k = 1.4144272f;
  SvfState leftFilter, rightFilter;
  const float norm = 1.0f / std::sqrt(static_cast<float>(count));
  ProgressTicker ticker(progress, frames, kToneFramesPerReport);
  for (uint64_t i = 0; i < frames; ++i) {
    if (!ticker.Step()) return 0;
    float left = 0, right = 0;
    for (int s = 0; s < count; ++s) {
      DelayLine& line = workspace.lines[s];
      const uint64_t length = line.loop.size();
      // The sample leaving the loop is both the output and the filter input. Its filtered value
      // goes back into the same slot, so one pass through the loop takes length frames.
      const float y = line.loop[line.position];
      // The loop filter's previous output.
      const float q = line.filter;
      // Damping blends y with the average of y and the filter's previous output. Damping 0 gives y
      // x feedback, and damping 1 gives (y + q) / 2 x feedback.
      line.filter = ((y + q) * 0.5f * p.damping + (1.0f - p.damping) * y) * p.feedback;
      line.loop[line.position] = line.tuning.Step(line.filter);
      if (++line.position == length) line.position = 0;
      left += y * gains[s].left;
      right += y * gains[s].right;
    }
    left = SvfStep(leftFilter, left * norm, g, k).lp;
    right = SvfStep(rightFilter, right * norm, g, k).lp;
    WriteFrame(out, i, channels, left, right, 32000.0f, 32000.0f);
  }
  return ToneSamples(frames, channels);
}

size_t RenderPhysicalPiano(uint32_t& seed, float frequency, uint64_t frames, uint32_t sampleRate, uint16_t channels,
                           const PianoParams& raw, ToneWorkspace& workspace, std::span<int16_t> out,
                           const WorkProgress& progress) {
  if (sampleRate == 0 || !FitsToneOutput(frames, channels, out)) return 0;
  if (!(frequency > 10.0f) || !std::isfinite(frequency)) return 0;
  const PianoParams p = SanitisedTone(raw);
  seed = NoteSeed(frequency, 66778);

  // MIDI note minus 60, over 48: middle C gives 0, 440 Hz (note 69) gives 0.1875, and note 108
  // gives 1.
  const float keyPosition = (12.0f * std::log2(frequency / 440.0f) + 69.0f - 60.0f) / 48.0f;
  const int count = VoiceCount(p.strings);
  // Each string's period is its loop of whole frames plus the delays of the
  // stiffness all-pass and the loop low-pass at the string's frequency, plus a
  // tuning all-pass for the fraction of a frame left.
  const float a = -p.stiffness * 0.8f;
  std::array<uint64_t, kMaxToneVoices> lengths{};
  std::array<double, kMaxToneVoices> periods{};
  std::array<double, kMaxToneVoices> fractions{};
  std::array<double, kMaxToneVoices> angles{};
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    // Strings spread over ±0.025 semitones, which is ±2.5 cents.
    const float detune = VoiceOffset(i, count) * 0.05f / 12.0f;
    const double hz = static_cast<double>(std::exp2(detune) * frequency);
    periods[i] = sampleRate / hz;
    angles[i] = 2 * M_PI * hz / sampleRate;
    const LoopSplit split = SplitLoop(periods[i], AllPassDelay(a, angles[i]) + OnePoleDelay(0.5, angles[i]));
    lengths[i] = std::min<uint64_t>(split.frames, sampleRate);
    fractions[i] = split.fraction;
    total += lengths[i];
  }
  std::span<float> block = workspace.Floats(total);
  workspace.pianoStrings.resize(static_cast<size_t>(count));
  // The hammer's softness: 1 for the softest hammer, 0 for the hardest.
  const float e = 1.0f - p.hammer;
  for (int i = 0; i < count; ++i) {
    PianoString& string = workspace.pianoStrings[i];
    string = PianoString{};
    string.loop = block.first(lengths[i]);
    block = block.subspan(lengths[i]);
    string.tuning.Set(fractions[i], angles[i]);
    // The hammer's width is a share of the string's period, as it sounds.
    const auto length = static_cast<int64_t>(lengths[i]);
    // Hammer 1 strikes over 0.2 of a period and hammer 0 over 0.8. For example, at 440 Hz and 48
    // kHz, with a period of about 109.1 frames, the default of 0.5 strikes over about 54.5 frames.
    const int64_t excitation =
        std::min(length, FramesFromFloat((e * 0.6f + 0.2f) * static_cast<float>(periods[i])));
    for (int64_t k = 0; k < excitation; ++k) {
      // A raised-cosine bump from 0 up to 1 and back, plus noise at 0.2 x e; the hardest hammer
      // adds no noise.
      string.loop[k] = (1.0f - std::cos(2.0f * kTonePi * static_cast<float>(k) / static_cast<float>(excitation))) * 0.5f +
                       NextNoise(seed) * 0.2f * e;
    }
    // The hammer's blow is all one way; without its mean the string swings
    // about zero.
    RemoveMean(string.loop);
  }
  // All strings share one pan. With keyWidth 1, middle C sits at 0.5 and 440 Hz at 0.6875.
  const StereoGains gains = EqualPowerGains(keyPosition * p.keyWidth + 0.5f);
  ProgressTicker ticker(progress, frames, kToneFramesPerReport);
  for (uint64_t i = 0; i < frames; ++i) {
    if (!ticker.Step()) return 0;
    float left = 0, right = 0;
    for (int s = 0; s < count; ++s) {
      PianoString& string = workspace.pianoStrings[s];
      const float x = string.loop[string.position];
      // First-order all-pass with coefficient a: it spreads the overtones without changing their
      // level.
      const float y = a * x + string.apIn - a * string.apOut;
      string.apIn = x;
      string.apOut = y;
      string.lowPass = string.lowPass + (y - string.lowPass) * 0.5f;
      // decay is the loop gain applied on every pass around the string.
      string.loop[string.position] = string.tuning.Step(string.lowPass) * p.decay;
      if (++string.position == string.loop.size()) string.position = 0;
      left += x * gains.left;
      right += x * gains.right;
    }
    WriteFrame(out, i, channels, left * 0.6f, right * 0.6f, 32000.0f, 32000.0f);
  }
  return ToneSamples(frames, channels);
}

size_t RenderAnalogDrum(uint32_t& seed, uint64_t frames, uint32_t sampleRate, uint16_t channels,
                        const DrumParams& raw, std::span<int16_t> out, const WorkProgress& progress) {
  if (sampleRate == 0 || !FitsToneOutput(frames, channels, out)) return 0;
  const float seconds = static_cast<float>(frames) / static_cast<float>(sampleRate);
  if (!(seconds > 0.001f)) return 0;
  const DrumParams p = SanitisedTone(raw);
  seed = 99999;
  const float rate = static_cast<float>(sampleRate);

  // Per-frame multipliers: toneDecay 1 gives 0.9999 and 0 gives 0.99; noiseLength 1 gives 0.999
  // and 0 gives 0.95.
  const float toneDecay = 1.0f - std::pow(100.0f, 1.0f - p.toneDecay) * 0.0001f;
  const float noiseDecay = 1.0f - std::pow(50.0f, 1.0f - p.noiseLength) * 0.001f;
  // pitchSweep 0 lowers the pitch by 0.9995 per frame, and 1 lowers it by 0.9945.
  const float sweep = 0.9995f - p.pitchSweep * 0.005f;
  // snareColour spans 100 Hz to 12 kHz; snap 0 gives k = 2, and snap 1 gives 1/4.5.
  const float fc = std::min(0.45f * rate, 100.0f * std::pow(120.0f, p.snareColour));
  const float g = std::tan(kTonePi * fc / rate);
  const float k = 1.0f / (p.snap * 4.0f + 0.5f);
  SvfState filter;

  // The sweep starts at base x (1 + 4 x sweep); the defaults give 55 x 3 = 165 Hz.
  float f = p.basePitch * p.pitchSweep * 4.0f + p.basePitch;
  double phase = 0;
  float toneEnvelope = 1.0f, noiseEnvelope = 1.0f;
  const bool punched = p.punch > 0.01f;
  // A punch of 0.01 or below skips clipping. Otherwise the sine is driven by 1 + 3 x punch (1.6 by
  // default) and hard-clipped at ±1.
  const float drive = 3.0f * p.punch + 1.0f;
  ProgressTicker ticker(progress, frames, kToneFramesPerReport);
  for (uint64_t i = 0; i < frames; ++i) {
    if (!ticker.Step()) return 0;
    // The phase advances before the sine is read, so the first sample already sits one increment
    // past 0.
    phase = AdvancePhase(phase, static_cast<double>(f) / rate);
    const float s = std::sin(2.0f * kTonePi * static_cast<float>(phase));
    const float tone = punched ? std::max(-1.0f, std::min(1.0f, drive * s)) : s;
    const SvfOutput filtered = SvfStep(filter, NextNoise(seed), g, k);
    const float noisePart = 0.5f * filtered.lp + 0.5f * filtered.bp;
    const float y = (noisePart * noiseEnvelope * p.noiseMix + tone * toneEnvelope * (1.0f - p.noiseMix)) * p.gain;
    int16_t sample;
    // Values past ±1 go straight to the PCM limits; any other value is scaled by 32767.
    if (y > 1.0f)
      sample = 32767;
    else if (y < -1.0f)
      sample = -32768;
    else
      sample = ClampToPcm16(y * 32767.0f);
    // Stereo gets the same sample on both channels.
    if (channels == 1) {
      out[i] = sample;
    } else {
      out[2 * i] = sample;
      out[2 * i + 1] = sample;
    }
    // The pitch falls geometrically to basePitch and stops there.
    if (f > p.basePitch) f = std::max(p.basePitch, f * sweep);
    toneEnvelope *= toneDecay;
    noiseEnvelope *= noiseDecay;
  }
  return ToneSamples(frames, channels);
}

namespace {

template <typename Render>
void RenderToneIntoVector(uint64_t frames, uint16_t channels, std::vector<int16_t>& out, Render render) {
  out.resize(ToneSamples(frames, channels));
  // Both a zero-length note and a refused render leave out empty.
  if (out.empty() || render(std::span<int16_t>(out)) == 0) out.clear();
}

}  // namespace

void RenderPhysicalStringsSeconds(uint32_t& seed, float frequency, float seconds, uint32_t sampleRate, uint16_t channels,
                           const StringParams& params, std::vector<int16_t>& out) {
  const uint64_t frames = FramesForSeconds(seconds, sampleRate);
  // Each call allocates and frees its own workspace.
  ToneWorkspace workspace;
  RenderToneIntoVector(frames, channels, out, [&](std::span<int16_t> span) {
    return RenderPhysicalStrings(seed, frequency, frames, sampleRate, channels, params, workspace, span);
  });
}

void RenderAnalogDrumSeconds(uint32_t& seed, float seconds, uint32_t sampleRate, uint16_t channels, const DrumParams& params,
                      std::vector<int16_t>& out) {
  const uint64_t frames = FramesForSeconds(seconds, sampleRate);
  RenderToneIntoVector(frames, channels, out, [&](std::span<int16_t> span) {
    return RenderAnalogDrum(seed, frames, sampleRate, channels, params, span);
  });
}

}  // namespace zandrel
