#include "sound_design/vocoder.h"

#include <algorithm>
#include <cmath>

#include "dsp/complex_fft.h"
#include "platform/work_progress.h"
#include "sound_design/loop_synth.h"

namespace zandrel {
namespace {

constexpr int kVocoderFftSize = 2048;
constexpr int kVocoderHop = 512;

int32_t TruncateKnob(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -1.0e9f, 1.0e9f));
}

}  // namespace

VocoderCarrier BuildVocoderCarrier(std::span<const int16_t> loop, int channels, uint32_t sampleRate,
                                   const WorkProgress& progress) {
  // The robot with the loop's own magnitudes: no crossfade, no gate, no comb,
  // no frequency change.
  LoopSynthParams params;
  params.cycleOffset = 0.0f;
  params.amount = 1.0f;
  params.crossfadeMs = 0.0f;
  params.cycleCount = 1;
  SpectralMorphParams morph;
  morph.shift = 0;
  morph.dull = 0.0f;
  morph.hollow = 0;
  const LoopSynthResult robot =
      SynthesizeMorphLoop(loop, channels, sampleRate, params, morph, SubProgress(progress, 0.0, 0.97));
  if (robot.Empty() || robot.period == 0) return {};

  VocoderCarrier out;
  const auto body = robot.samples.begin() + robot.loopStart * channels;
  const size_t count = static_cast<size_t>((robot.loopEnd - robot.loopStart) * channels);
  if (!ZeroedInBlocks(out.carrier, count, SubProgress(progress, 0.97, 0.985))) return {};
  std::copy_n(body, count, out.carrier.begin());
  // The modulator starts at the loop's first frame, the carrier at the
  // detected crossing.
  if (!ZeroedInBlocks(out.modulator, count, SubProgress(progress, 0.985, 1.0))) return {};
  std::copy_n(loop.begin(), std::min(loop.size(), out.modulator.size()), out.modulator.begin());
  if (!ReportProgress(progress, 1.0)) return {};
  return out;
}

VocoderResult RunVocoder(std::span<const int16_t> carrier, std::span<const int16_t> modulator, int channels,
                         int bitsPerSample, const VocoderParams& params, const WorkProgress& progress) {
  VocoderResult result;
  if (carrier.empty() || modulator.empty() || bitsPerSample != 16 || carrier.size() != modulator.size())
    return result;
  result.samples = VocoderProcess(carrier, modulator, channels, 1.0f, params, progress);
  result.success = !result.samples.empty();
  return result;
}

std::vector<int16_t> VocoderProcess(std::span<const int16_t> carrier, std::span<const int16_t> modulator,
                                    int channels, float weight, const VocoderParams& params,
                                    const WorkProgress& progress) {
  if (channels <= 0 || carrier.size() != modulator.size()) return {};
  const int64_t ch = channels;
  const int64_t frames = static_cast<int64_t>(carrier.size()) / ch;
  if (frames == 0) return {};
  // Shares of the bar: the buffers zeroed, then per channel the envelope's
  // settling pass, the frames and the copy out.
  std::vector<int16_t> out;
  std::vector<float> acc;
  std::vector<float> windowSum;
  if (!ZeroedInBlocks(out, carrier.size(), SubProgress(progress, 0.0, 0.02)) ||
      !ZeroedInBlocks(acc, static_cast<size_t>(frames), SubProgress(progress, 0.02, 0.03)) ||
      !ZeroedInBlocks(windowSum, static_cast<size_t>(frames), SubProgress(progress, 0.03, 0.04)))
    return {};
  const WorkProgress framing = SubProgress(progress, 0.04, 1.0);

  std::vector<float> w(kVocoderFftSize);
  for (int i = 0; i < kVocoderFftSize; ++i)
    w[i] = (1.0f - std::cos(static_cast<float>(i) * 6.2831855f / 2047.0f)) * 0.5f;

  const float smooth = std::isnan(params.envelopeSmooth) ? 0.0f : std::clamp(params.envelopeSmooth, 0.0f, 0.999f);
  const float phaseMix = params.phaseMix;
  const int64_t shift = params.binShift;

  // The result is a loop: frames read the carrier and the modulator as if
  // they repeated and add into the result modulo its length, and every frame
  // is divided by the squared windows that reached it (the last hop before
  // the wrap may be shorter than the others). The first frames so sound as
  // the later ones do instead of fading in, and the wrap is as smooth as any
  // other point.
  const int64_t hops = (frames + kVocoderHop - 1) / kVocoderHop;
  for (int64_t start = 0; start < frames; start += kVocoderHop) {
    int64_t q = start;
    for (int l = 0; l < kVocoderFftSize; ++l) {
      windowSum[static_cast<size_t>(q)] += w[l] * w[l];
      if (++q == frames) q = 0;
    }
  }

  const FftPlan plan(kVocoderFftSize);
  // Split arrays laid out as the plan wants them: imaginary right after real.
  std::vector<float> specC(2 * kVocoderFftSize);
  std::vector<float> specM(2 * kVocoderFftSize);
  std::vector<float> specOut(2 * kVocoderFftSize);
  float* reC = specC.data();
  float* imC = specC.data() + kVocoderFftSize;
  float* reM = specM.data();
  float* imM = specM.data() + kVocoderFftSize;
  float* reOut = specOut.data();
  float* imOut = specOut.data() + kVocoderFftSize;
  std::vector<float> envelope(kVocoderFftSize);
  std::vector<double> settled(kVocoderFftSize);
  std::vector<float> magC(kVocoderFftSize);
  std::vector<float> phaseC(kVocoderFftSize);
  std::vector<float> phaseM(kVocoderFftSize);
  constexpr float kToUnit = 1.0f / 32768.0f;
  // Four transforms and four trigonometric calls per bin for each frame: a
  // report every 16 frames.
  ProgressTicker ticker(framing, static_cast<uint64_t>(3 * hops * ch), 16);

  // One frame of |source| (channel c, from |start|, read as a loop), windowed
  // and transformed.
  auto analyse = [&](std::span<const int16_t> source, int64_t c, int64_t start, float* re, float* im) {
    int64_t q = start;
    for (int l = 0; l < kVocoderFftSize; ++l) {
      re[l] = static_cast<float>(source[static_cast<size_t>(q * ch + c)]) * kToUnit * w[l];
      if (++q == frames) q = 0;
    }
    std::fill_n(im, kVocoderFftSize, 0.0f);
    plan.Complex(re, im, false);
  };

  for (int64_t c = 0; c < ch; ++c) {
    // The envelope E = |M| (1 - s) + s E as it stands before the loop's first
    // frame once the loop has played for ever: (1 - s) / (1 - s^K) times the
    // sum of s^(K - 1 - j) |M_j| over the loop's K frames.
    std::fill(settled.begin(), settled.end(), 0.0);
    for (int64_t start = 0; start < frames; start += kVocoderHop) {
      if (!ticker.Step()) return {};
      analyse(modulator, c, start, reM, imM);
      for (int b = 0; b < kVocoderFftSize; ++b)
        settled[b] = static_cast<double>(smooth) * settled[b] +
                     (static_cast<double>(std::sqrt(reM[b] * reM[b] + imM[b] * imM[b])) + 0.000000000001);
    }
    const double s = smooth;
    const double scale = (1.0 - s) / (1.0 - std::pow(s, static_cast<double>(hops)));
    for (int b = 0; b < kVocoderFftSize; ++b) envelope[b] = static_cast<float>(settled[b] * scale);

    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int64_t start = 0; start < frames; start += kVocoderHop) {
      if (!ticker.Step()) return {};
      analyse(carrier, c, start, reC, imC);
      analyse(modulator, c, start, reM, imM);

      for (int b = 0; b < kVocoderFftSize; ++b) {
        envelope[b] =
            (std::sqrt(reM[b] * reM[b] + imM[b] * imM[b]) + 0.000000000001f) * (1.0f - smooth) + smooth * envelope[b];
        magC[b] = std::sqrt(reC[b] * reC[b] + imC[b] * imC[b]) + 0.000000000001f;
        phaseC[b] = std::atan2(imC[b], reC[b]);
        phaseM[b] = std::atan2(imM[b], reM[b]);
      }
      // Every bin alike; the upper half is not mirrored from the lower.
      for (int m = 0; m < kVocoderFftSize; ++m) {
        const auto j = static_cast<size_t>(std::clamp<int64_t>(m + shift, 0, kVocoderFftSize - 1));
        const float amplitude = (1.0f - weight) * magC[m] + weight * envelope[j];
        const float phase = phaseM[j] * phaseMix + (1.0f - phaseMix) * phaseC[m];
        reOut[m] = std::cos(phase) * amplitude;
        imOut[m] = std::sin(phase) * amplitude;
      }
      plan.Complex(reOut, imOut, true);
      int64_t q = start;
      for (int l = 0; l < kVocoderFftSize; ++l) {
        acc[static_cast<size_t>(q)] += reOut[l] * w[l];
        if (++q == frames) q = 0;
      }
    }
    for (int64_t i = 0; i < frames; ++i) {
      if (i % kVocoderHop == 0 && !ticker.Step()) return {};
      const float mass = windowSum[static_cast<size_t>(i)];
      const double v = mass > 0.0f ? std::round(static_cast<double>(acc[i] / mass) * 32768.0) : 0.0;
      out[i * ch + c] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
  }
  return out;
}

VocoderParams VocoderParamsFromKnobs(const VocoderKnobs& knobs) {
  VocoderParams params;
  params.binShift = TruncateKnob(knobs.shiftBins);
  params.phaseMix = knobs.phaseMix;
  params.envelopeSmooth = knobs.envelopeSmooth;
  return params;
}

}  // namespace zandrel
