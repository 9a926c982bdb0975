#include "dsp/pitch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>

#include "document/note_names.h"
#include "dsp/parallel.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

constexpr int kProbeFrames = 256;        // frames summed per loudest-stretch probe
constexpr int kProbeCount = 9;           // probes at k * step, k = 0..8
constexpr int64_t kMinProbeSpan = 2056;  // range beyond one window needed before probing
constexpr float kMinRms = 0.01f;         // loudness gate, about -40 dBFS
// A note's root does not depend on how loud it was recorded: a sample whose
// loudest stretch lies under kReferenceRms has its gate lowered with it, so
// its decay votes as the same note at full level would; never under
// kLowestGate (about -70 dBFS), so silence and a noise floor read nothing.
constexpr float kReferenceRms = 0.1f;
constexpr float kLowestGate = 0.0003f;
// Blocks read for that level: every block of a sample of a few seconds, a
// sparse survey of a long one (it names how loud the sample is, not where).
constexpr int64_t kLevelBlocks = 512;
constexpr double kThreshold = 0.15;      // YIN absolute threshold
constexpr double kFallbackThreshold = 0.4;
constexpr double kOctaveRatio = 0.4;
// A short window whose difference at half its period falls this low repeats
// at both octaves.
constexpr double kOctaveAmbiguity = 0.8;
// A fallback minimum with this many dips at shorter lags within a tenth of
// its depth is one of a row of equal dips, not a period of its own.
constexpr int kRowOfDips = 2;
constexpr double kEqualDip = 1.1;
// Blocks of kProbeFrames read at most when a long range is searched for its
// sound: the search costs the same whatever the range's length.
constexpr int64_t kMaxSearchBlocks = 4096;
// The window found by that search starts a fiftieth of a second (20 ms) after
// the loudest block, past the noise of the attack, unless the note has
// already fallen under the loudness gate there.
constexpr int64_t kAttackDivisor = 50;
constexpr int64_t kSegmentHop = 512;
// The range each hop is estimated over: 4096 frames, a hop's own window at
// 44100 and 48000 Hz, too short for the loudest-stretch probes; at lower
// rates the same 93 ms, which the probes leave alone too (4096 frames there
// would let a hop read a note that begins more than 100 ms after it).
constexpr int64_t kSegmentRange = 4096;
int64_t SegmentRange(uint32_t rate) { return std::min<int64_t>(kSegmentRange, kSegmentRange * rate / 44100); }

// The formats the estimate analyses: 8-, 16-, 24-bit integer, 32-bit float.
bool Analysable(const PcmSpan& a) {
  const int bits = a.bitsPerSample;
  const bool depthOk = bits == 8 || bits == 16 || bits == 24 || (bits == 32 && a.formatTag == 3);
  return depthOk && a.channels >= 1 && a.channels * (bits / 8) <= a.blockAlign;
}

// Loudness of the kProbeFrames frames of channel 0 from |frame| on.
double ProbeEnergy(const PcmSpan& a, int64_t frame) {
  const uint8_t* p = a.bytes.data() + frame * a.blockAlign;
  double sum = 0.0;
  switch (a.bitsPerSample) {
    case 16:
      for (int i = 0; i < kProbeFrames; ++i, p += a.blockAlign) sum += std::fabs(RawSampleAt(p, 16) / 32768.0);
      return sum;
    case 32:
      for (int i = 0; i < kProbeFrames; ++i, p += a.blockAlign) sum += std::fabs(FloatSampleAt(p));
      return sum;
    default:
      return 1.0;
  }
}

// Channel means of frames [first, first + count) scaled to -1..1, into out.
// The sample format is chosen once for the whole stretch; every value is
// formed as the frame-by-frame mean always was (channel sum in double, then
// divided by the channel count and the full scale).
// A 16-bit little-endian sample, read in place.
inline int32_t Sample16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

template <int kBits>
void MonoInto(const PcmSpan& a, int64_t first, int64_t count, float* out) {
  const uint8_t* p = a.bytes.data() + first * a.blockAlign;
  const int channels = a.channels;
  constexpr int kWidth = kBits / 8;
  if constexpr (kBits == 16) {
    if (channels == 1) {  // the editor's own format: s / 32768 is exact in float
      for (int64_t i = 0; i < count; ++i, p += a.blockAlign)
        out[i] = static_cast<float>(Sample16(p)) * (1.0f / 32768.0f);
      return;
    }
  }
  for (int64_t i = 0; i < count; ++i, p += a.blockAlign) {
    double sum = 0.0;
    if constexpr (kBits == 8) {
      for (int ch = 0; ch < channels; ++ch) sum += RawSampleAt(p + ch, 8) / 128.0;
      out[i] = static_cast<float>(sum / channels);
    } else if constexpr (kBits == 16) {
      for (int ch = 0; ch < channels; ++ch) sum += Sample16(p + kWidth * ch);
      out[i] = static_cast<float>(sum / channels / 32768.0);
    } else if constexpr (kBits == 24) {
      for (int ch = 0; ch < channels; ++ch) sum += RawSampleAt(p + kWidth * ch, 24);
      out[i] = static_cast<float>(sum / channels / 8388608.0);
    } else {  // 32-bit float
      for (int ch = 0; ch < channels; ++ch) sum += FloatSampleAt(p + kWidth * ch);
      out[i] = static_cast<float>(sum / channels);
    }
  }
}

void MonoStretch(const PcmSpan& a, int64_t first, int64_t count, float* out) {
  switch (a.bitsPerSample) {
    case 8:
      return MonoInto<8>(a, first, count, out);
    case 16:
      return MonoInto<16>(a, first, count, out);
    case 24:
      return MonoInto<24>(a, first, count, out);
    default:
      return MonoInto<32>(a, first, count, out);
  }
}

// A stretch of frames: its first frame and its length.
struct AnalysisSpan {
  int64_t start = 0;
  int64_t frames = 0;
};

// The arrays of one estimate, kept from one estimate to the next.
struct YinWorkspace {
  std::vector<float> x;
  YinDifference difference;
  std::vector<double> cmnd;
  float gate = kMinRms;  // the loudness gate of the windows read
};

// Whether a range of |span| frames is long enough to be probed for its
// loudest stretch.
bool Probed(int64_t span, int64_t window) {
  return span > 1.5 * static_cast<double>(window) && span - window >= kMinProbeSpan;
}

// The start of the analysis window: the loudest of nine probes over a long
// range, else startFrame.
int64_t LoudestStart(const PcmSpan& a, int64_t startFrame, int64_t endFrame, int64_t window, int64_t frames) {
  const int64_t span = endFrame - startFrame;
  if (!Probed(span, window)) return startFrame;
  const int64_t step = (span - window) / 8;
  int64_t best = startFrame;
  double bestEnergy = -1.0;
  for (int k = 0; k < kProbeCount; ++k) {
    const int64_t candidate = startFrame + k * step;
    if (candidate + kProbeFrames >= frames) break;
    const double energy = ProbeEnergy(a, candidate);
    if (energy > bestEnergy) {  // ties keep the earlier probe
      bestEnergy = energy;
      best = candidate;
    }
  }
  return (bestEnergy > 0.001 && frames - best >= window) ? best : startFrame;
}

// The preconditions of an estimate: false when it is 0 without reading.
bool CanEstimate(const PcmSpan& audio, int64_t startFrame, int64_t endFrame) {
  const int64_t frames = audio.Frames();
  return !audio.bytes.empty() && audio.sampleRate >= 1 && startFrame >= 0 && startFrame < frames &&
         startFrame < endFrame && Analysable(audio);
}

int64_t WindowFrames(const PcmSpan& audio) { return std::min<int64_t>(audio.sampleRate / 20, 8192); }

// The start of the loudest block of kProbeFrames frames starting in
// [first, last] (blocks evenly spaced when there are more than
// kMaxSearchBlocks of them; cut at the end of the audio), the mean of the
// channels as analysed.
int64_t LoudestBlock(const PcmSpan& a, int64_t first, int64_t last, int64_t maxBlocks = kMaxSearchBlocks) {
  const int64_t blocks = (last - first) / kProbeFrames + 1;
  const int64_t step = blocks > maxBlocks ? (last - first) / (maxBlocks - 1) : kProbeFrames;
  std::array<float, kProbeFrames> values{};
  int64_t best = first;
  double bestLevel = -1.0;
  for (int64_t block = first; block <= last; block += step) {
    const int64_t count = std::min<int64_t>(kProbeFrames, a.Frames() - block);
    MonoStretch(a, block, count, values.data());
    double level = 0.0;
    for (int64_t i = 0; i < count; ++i) level += static_cast<double>(values[i]) * values[i];
    if (level > bestLevel) {
      bestLevel = level;
      best = block;
    }
  }
  return best;
}

float WindowRms(const std::vector<float>& x) {
  float energy = 0.0f;
  for (float v : x) energy += v * v;
  return std::sqrt(energy / static_cast<float>(x.size()));
}

// The loudness gate of a note read in |audio|: kMinRms for a sample whose
// loudest block reaches kReferenceRms, else lowered by as much as the
// sample lies under it.
float NoteGate(const PcmSpan& audio) {
  const int64_t frames = audio.Frames();
  if (frames < kProbeFrames) return kMinRms;
  std::array<float, kProbeFrames> values{};
  MonoStretch(audio, LoudestBlock(audio, 0, frames - kProbeFrames, kLevelBlocks), kProbeFrames, values.data());
  const float level = WindowRms(std::vector<float>(values.begin(), values.end()));
  return std::clamp(kMinRms * level / kReferenceRms, kLowestGate, kMinRms);
}

// The frames the estimate analyses, read into x: the window from the chosen
// start, cut at the end of the audio. Needs CanEstimate.
//
// The nine probes sample a long range sparsely: a short note (a high piano
// note dies away within a few tenths of a second) can lie between them, and
// the window they choose then hears only its tail, under the loudness gate.
// Such a range is searched block by block for its loudest stretch, the
// note's attack, and analysed from just past it (from the attack itself when
// the note is under the gate there already); a window the probes found loud
// enough stays where it is.
AnalysisSpan ReadWindow(const PcmSpan& audio, int64_t startFrame, int64_t endFrame, std::vector<float>& x,
                        float gate = kMinRms) {
  const int64_t frames = audio.Frames();
  const int64_t window = WindowFrames(audio);
  AnalysisSpan span{LoudestStart(audio, startFrame, endFrame, window, frames), 0};
  span.frames = std::min(window, frames - span.start);
  x.resize(static_cast<size_t>(span.frames));
  MonoStretch(audio, span.start, span.frames, x.data());
  // The last start from which a whole window lies in the range and the data.
  const int64_t last = std::min(endFrame, frames) - window;
  if (!Probed(endFrame - startFrame, window) || last <= startFrame || WindowRms(x) >= gate) return span;
  const int64_t loudest = LoudestBlock(audio, startFrame, last);
  span = {std::min(last, loudest + static_cast<int64_t>(audio.sampleRate) / kAttackDivisor), window};
  x.resize(static_cast<size_t>(window));
  MonoStretch(audio, span.start, window, x.data());
  if (WindowRms(x) < gate && span.start != loudest) {
    span.start = loudest;
    MonoStretch(audio, span.start, window, x.data());
  }
  return span;
}

// The bottom of the dip that first falls under the threshold at |first|: the
// lowest of the run of lags under the threshold (before tauMax). A low
// string's dip can have a shoulder, a small rise on its way down; the period
// is past it, at the dip's real bottom.
//
// A dip still falling at the longest lag has its bottom beyond the range: its
// period is longer than any the range holds (a note under the floor of about
// 40 Hz), and the last lag would name a note it is not. It gives -1.
int64_t BottomOfDip(const std::vector<double>& cmnd, int64_t first, int64_t tauMax) {
  int64_t bottom = first;
  int64_t tau = first + 1;
  for (; tau < tauMax && cmnd[tau] < kThreshold; ++tau)
    if (cmnd[tau] < cmnd[bottom]) bottom = tau;
  if (tau == tauMax && bottom == tauMax - 1 && cmnd[tauMax] < cmnd[bottom]) return -1;
  return bottom;
}

// Whether the overall minimum at |lag| is a dip that can be a period: lower
// than the lags on either side, and not the latest of a row of about equally
// deep dips. One shorter dip nearly as deep can be the octave above (a strong
// second harmonic dips at half the period); two or more are the multiples of
// a shorter period that never dipped clearly itself (the noise of an
// onset), and the minimum is only one of its multiples.
bool IsRealDip(const std::vector<double>& cmnd, int64_t lag, int64_t tauMin, int64_t tauMax) {
  if (lag < 1 || lag + 1 > tauMax || !(cmnd[lag] < cmnd[lag - 1] && cmnd[lag] <= cmnd[lag + 1])) return false;
  const double level = kEqualDip * cmnd[lag];
  int64_t runStart = lag;  // the dip at |lag| is the run of low lags around it
  while (runStart - 1 >= tauMin && cmnd[runStart - 1] <= level) --runStart;
  int shorter = 0;
  bool inside = false;
  for (int64_t tau = tauMin; tau < runStart; ++tau) {
    const bool low = cmnd[tau] <= level;
    if (low && !inside) ++shorter;
    inside = low;
  }
  return shorter < kRowOfDips;
}

// The lowest frequency whose period the lags reach.
constexpr int64_t kLowestHz = 40;

// The cumulative mean normalised difference of x[0 .. n) into work.cmnd,
// and the lags it is read over; false when the window is too short for any.
struct LagRange {
  int64_t tauMin = 0, tauMax = 0;
};
bool Normalise(const float* x, int64_t n, int64_t rate, YinWorkspace& work, LagRange& lags) {
  lags = {rate / 3000, std::min(n / 2, rate / kLowestHz)};
  if (2 * (rate / 3000) > n || lags.tauMax <= lags.tauMin) return false;
  const std::vector<double>& d = work.difference.Compute(x, n, lags.tauMax);
  std::vector<double>& cmnd = work.cmnd;
  cmnd.resize(d.size());
  double running = 0.0;
  cmnd[0] = 1.0;
  for (int64_t tau = 1; tau <= lags.tauMax; ++tau) {
    running += d[tau];
    cmnd[tau] = running == 0.0 ? 1.0 : static_cast<double>(tau) * d[tau] / running;
  }
  return true;
}

// The first dip of work.cmnd below the threshold, followed down to its
// bottom; -1 when none, kBeyondRange when that dip still falls at the
// longest lag.
constexpr int64_t kBeyondRange = -2;
int64_t ClearDip(const std::vector<double>& cmnd, const LagRange& lags) {
  for (int64_t tau = lags.tauMin; tau < lags.tauMax; ++tau) {
    if (cmnd[tau] < kThreshold) {
      const int64_t bottom = BottomOfDip(cmnd, tau, lags.tauMax);
      return bottom < 0 ? kBeyondRange : bottom;
    }
  }
  return -1;
}

// The bottom of the first dip of work.cmnd that reaches under twice the
// threshold; -1 when none does. In a window this short a period shows as a
// dip well under the threshold; a shallow dip before it is the mark of a
// sound whose period the window does not hold.
int64_t FirstDip(const std::vector<double>& cmnd, const LagRange& lags) {
  for (int64_t tau = lags.tauMin; tau < lags.tauMax; ++tau) {
    if (cmnd[tau] >= 2.0 * kThreshold) continue;
    while (tau + 1 < lags.tauMax && cmnd[tau + 1] < cmnd[tau]) ++tau;
    return tau + 1 == lags.tauMax && cmnd[lags.tauMax] < cmnd[tau] ? -1 : tau;  // a bottom beyond is none
  }
  return -1;
}

// The period in work.cmnd from lag |chosen|: one octave lower when the dip at
// twice the lag is much deeper, refined between lags by a parabola.
double RefinedLag(const std::vector<double>& cmnd, const LagRange& lags, int64_t chosen) {
  // A much deeper dip at twice the period means the period was an octave
  // short; the period is that dip's own bottom.
  if (chosen > 0 && 2 * chosen <= lags.tauMax && cmnd[2 * chosen] < kOctaveRatio * cmnd[chosen]) {
    chosen *= 2;
    while (chosen + 1 < lags.tauMax && cmnd[chosen + 1] < cmnd[chosen]) ++chosen;
    while (chosen - 1 > lags.tauMin && cmnd[chosen - 1] < cmnd[chosen]) --chosen;
    if (chosen + 1 == lags.tauMax && cmnd[lags.tauMax] < cmnd[chosen]) return 0.0;  // its bottom lies beyond
  }
  double lag = static_cast<double>(chosen);
  if (chosen >= lags.tauMin && chosen < lags.tauMax && chosen > 0) {
    const double a = cmnd[chosen - 1], b = cmnd[chosen], c = cmnd[chosen + 1];
    const double den = a - 2.0 * b + c;
    if (std::fabs(den) > 1e-6) lag = static_cast<double>(chosen) + 0.5 * (a - c) / den;
  }
  return lag;
}

// The clear reading of a note that is clear only just after its strike (a
// high harp note: its first tens of milliseconds repeat the period, after
// them the body of the instrument rings on at other frequencies): windows
// of 20 ms from 20, 30 and 40 ms after the loudest block of the analysed
// window, whose lags reach down to 100 Hz at any rate. The first of them
// whose first dip goes under the threshold gives the period; 0 when none
// does, or when that window repeats nearly as well at half the period.
constexpr int64_t kClearWindowDivisor = 50;  // a fiftieth of a second: 20 ms
constexpr std::array<int64_t, 3> kClearDelaysMs = {20, 30, 40};
// Frames past the analysed window the clear reading may read.
int64_t ClearReach(int64_t rate) { return rate * (kClearDelaysMs.back() + 20) / 1000; }

double ClearReading(const PcmSpan& audio, AnalysisSpan span, YinWorkspace& work) {
  const int64_t rate = audio.sampleRate;
  const int64_t frames = audio.Frames();
  const int64_t length = rate / kClearWindowDivisor;
  const int64_t lastBlock = std::min(span.start + span.frames, frames) - kProbeFrames;
  if (length < 1 || lastBlock < span.start) return 0.0;
  const int64_t attack = LoudestBlock(audio, span.start, lastBlock);
  std::vector<float> x(static_cast<size_t>(length));
  for (const int64_t delay : kClearDelaysMs) {
    const int64_t start = attack + rate * delay / 1000;
    if (start + length > frames) continue;
    MonoStretch(audio, start, length, x.data());
    LagRange lags;
    if (WindowRms(x) < work.gate || !Normalise(x.data(), length, rate, work, lags)) continue;
    const int64_t dip = FirstDip(work.cmnd, lags);
    if (dip < 0 || work.cmnd[dip] >= kThreshold) continue;
    // A window that nearly repeats at half the lag holds two notes an octave
    // apart, neither of them clearly.
    const int64_t half = dip / 2;
    if (half > lags.tauMin &&
        std::min({work.cmnd[half - 1], work.cmnd[half], work.cmnd[half + 1]}) < kOctaveAmbiguity)
      return 0.0;
    const double lag = RefinedLag(work.cmnd, lags, dip);
    return lag > 0.0 ? static_cast<double>(rate) / lag : 0.0;
  }
  return 0.0;
}

// Whether the lowest dip at |lag| lies more than an octave under a shorter
// dip nearly as deep (under twice its depth): a far sub-harmonic of a period
// the window does not hold clearly, not a note of its own.
bool FarBelowAShorterDip(const std::vector<double>& cmnd, int64_t lag, const LagRange& lags) {
  for (int64_t tau = std::max<int64_t>(lags.tauMin, 1); 3 * tau <= lag + 1; ++tau)
    if (cmnd[tau] <= cmnd[tau - 1] && cmnd[tau] <= cmnd[tau + 1] && cmnd[tau] < 2.0 * cmnd[lag]) return true;
  return false;
}

// What an estimate reads: a note (the pitch commands: a window without a
// clear period is read again just after the note's strike, and a far
// sub-harmonic is no answer), or one hop of the note segmentation (the
// window as it is; a hop reading past its window would hear the next note
// before it begins).
enum class Reading { kNote, kHop };

// The lag of the period in the window whose cmnd is in |cmnd|: the first
// dip below the threshold, followed down to its bottom; failing that, the
// overall minimum when it is low enough and a dip of its own (for a note,
// not a far sub-harmonic of a shorter dip). -1 when the window holds no
// period another reading might still find; kBeyondRange when its period lies
// beyond the longest lag.
int64_t ChooseLag(const std::vector<double>& cmnd, const LagRange& lags, Reading reading) {
  const int64_t clear = ClearDip(cmnd, lags);
  if (clear != -1) return clear;
  double smallest = 1000.0;
  int64_t smallestLag = -1;
  for (int64_t tau = lags.tauMin; tau < lags.tauMax; ++tau) {
    if (cmnd[tau] < smallest) {
      smallest = cmnd[tau];
      smallestLag = tau;
    }
  }
  const bool fallback =
      smallestLag >= 0 && smallest <= kFallbackThreshold && IsRealDip(cmnd, smallestLag, lags.tauMin, lags.tauMax);
  if (!fallback || (reading == Reading::kNote && FarBelowAShorterDip(cmnd, smallestLag, lags))) return -1;
  return smallestLag;
}

// The estimate from the window |span| (read into work.x).
double EstimateAt(const PcmSpan& audio, AnalysisSpan span, YinWorkspace& work, const WorkProgress& progress,
                  Reading reading, bool* unclear = nullptr) {
  const int64_t rate = audio.sampleRate;
  const std::vector<float>& x = work.x;
  const int64_t n = span.frames;
  if (2 * (rate / 3000) > n) return 0.0;
  if (WindowRms(x) < work.gate) return 0.0;
  if (!ReportProgress(progress, 1.0 / 3.0)) return 0.0;
  LagRange lags;
  if (!Normalise(x.data(), n, rate, work, lags)) return 0.0;
  if (!ReportProgress(progress, 2.0 / 3.0)) return 0.0;
  const int64_t chosen = ChooseLag(work.cmnd, lags, reading);
  if (chosen == kBeyondRange) return 0.0;
  if (chosen < 0) {
    if (reading == Reading::kHop || !ReportProgress(progress, 1.0)) return 0.0;
    return ClearReading(audio, span, work);
  }
  const double lag = RefinedLag(work.cmnd, lags, chosen);
  if (!ReportProgress(progress, 1.0)) return 0.0;
  if (unclear != nullptr) *unclear = work.cmnd[chosen] >= kThreshold;
  return lag > 0.0 ? static_cast<double>(rate) / lag : 0.0;
}

// ---- A note read over its steady part ----
//
// One window's reading depends on where it falls: at the strike a struck
// note is sharp and full of noise, late in its decay a kalimba or a choir
// note can repeat best an octave below. A note is therefore read over
// several windows of its steady part, from a little after its loudest block
// on, each window weighed by its level; the note is the one most of them
// agree on, and without such agreement there is no answer. A long spectrum
// of the same stretch then checks the answer: a struck bar (glockenspiel,
// xylophone) is not periodic at all, its period reading lands on an upper
// partial or between partials, and its spectrum shows its fundamental.

// The steady part starts 25 ms after the loudest block.
constexpr int64_t kSteadyDelayDivisor = 40;
constexpr int kVoteWindows = 10;  // windows of W frames, half a window apart
constexpr int kMinVoters = 3;
// The share of the level of the windows that read a pitch that must agree
// on the note (within half a semitone).
constexpr double kAgreement = 0.6;
// Spectral peaks: at least this fraction of the strongest (-25 dB).
constexpr double kPeakLevel = 0.056;
// A peak this close to the period's frequency (in semitones) is its
// fundamental; further below it is a lower component the period missed.
constexpr double kNearSemitones = 0.75;
// A partial this close (in semitones) to a multiple of another is its
// harmonic.
constexpr double kHarmonicSemitones = 0.1;
// A period reading off its fundamental's peak by more than this (cents) is
// replaced by the peak.
constexpr double kOffPeakCents = 30.0;
constexpr double kLowestPeakHz = 20.0;
// A partial at 1.5 times the reading this strong (-15 dB) marks a sound
// that repeats an octave lower.
constexpr double kBetweenLevel = 0.18;
// Only a partial this strong (-6 dB) moves a reading off it onto it.
constexpr double kStrongPartial = 0.5;
constexpr double kResolvedShare = 0.04;
// A spectrum whose resolution lies under this share of a frequency tells a
// partial there from one a semitone away.
constexpr double kSemitoneShare = 0.0595;
// A bar's fundamental this strong (-20 dB) against its overtones is read.
constexpr double kBarFundamental = 0.1;
constexpr double kBarOvertone = 0.8;
// The modes a bar rings loudest at lie within four octaves of its
// fundamental (the highest of them near 14.4 times it): a partial more than
// this many times under the one a bar is read at is no lower mode of the
// same bar but another component of the sound (a low component some 17.5
// times under a softly struck high marimba note, -13 dB), and says nothing
// of the note.
constexpr double kFarthestBarMode = 16.0;
// A fundamental weaker than this (-20 dB) from this frequency on, whose
// even harmonics hold this share of the harmonic level, is an octave higher.
constexpr double kWeakFundamental = 0.1;
constexpr double kWeakFundamentalFrom = 250.0;
constexpr double kEvenShare = 0.85;
// A partial at a whole fraction of the reading this strong (-10 dB) is the
// note.
constexpr double kStrongSubharmonic = 0.3;
// A reading without a partial of its own must explain this share of the
// spectrum's partials as its harmonics.
constexpr double kHarmonicShare = 0.5;
// Nearer than this share of a reading to another partial, a partial lies
// between two of the reading's harmonics (half the reading from each), not
// on them (a whole reading apart).
constexpr double kBetweenHarmonics = 0.75;

// Where the note in [startFrame, endFrame) lies: what sounded before it
// from |before| up to its loudest block at |attack|; its steady part, where
// windows start from |first| on and none reaches past |limit|.
struct NoteStretch {
  int64_t before = 0;
  int64_t attack = 0;
  int64_t first = 0;
  int64_t limit = 0;
};

int64_t SpectrumFrames(int64_t rate) { return std::bit_floor(static_cast<uint64_t>(std::max<int64_t>(rate / 5, 2))); }

// Needs CanEstimate.
NoteStretch LocateNote(const PcmSpan& audio, int64_t startFrame, int64_t endFrame) {
  const int64_t frames = audio.Frames();
  const int64_t rate = audio.sampleRate;
  const int64_t window = WindowFrames(audio);
  const int64_t end = std::min(endFrame, frames);
  const int64_t attack = LoudestBlock(audio, startFrame, std::max(startFrame, end - kProbeFrames));
  NoteStretch stretch;
  stretch.attack = attack;
  stretch.before = std::max<int64_t>(0, attack - SpectrumFrames(rate) / 2);
  stretch.first = attack + rate / kSteadyDelayDivisor;
  const int64_t reach = std::max((kVoteWindows + 1) * window / 2, SpectrumFrames(rate));
  // A region too short to hold a window of its steady part is read at one
  // window from its start, as before (what follows it may be another note).
  stretch.limit = std::min({frames, end, stretch.first + reach});
  return stretch;
}

struct Peak {
  double hz = 0.0;
  double level = 0.0;      // of the strongest peak
  double amplitude = 0.0;  // of a sine at full scale
};

// The whole spectrum of a stretch, each bin's magnitude a fraction of the
// strongest peak's: what lies under the peaks' kPeakLevel.
struct SpectrumLevels {
  std::vector<float> levels;
  double binHz = 0.0;  // the spacing of the bins
};

// The peaks of the spectrum of x[0 .. n) (Hann window, zero-padded to twice
// a power of two) at least kPeakLevel of the strongest, from kLowestPeakHz on,
// each the strongest within 3 % around it. |whole|, when given, receives the
// spectrum itself.
std::vector<Peak> SpectrumPeaks(const float* x, int64_t n, int64_t rate, SpectrumLevels* whole = nullptr) {
  const size_t size = 2 * std::bit_ceil(static_cast<size_t>(n));
  FftPlan plan(size);
  std::vector<float> in(size, 0.0f), re(plan.Bins()), im(plan.Bins());
  for (int64_t i = 0; i < n; ++i)
    in[static_cast<size_t>(i)] =
        x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
  plan.RealForward(in.data(), re.data(), im.data());
  std::vector<double> magnitude(plan.Bins());
  const double binHz = static_cast<double>(rate) / static_cast<double>(size);
  double strongest = 0.0;
  for (size_t k = 0; k < magnitude.size(); ++k) {
    magnitude[k] = std::hypot(re[k], im[k]);
    if (k * binHz >= kLowestPeakHz) strongest = std::max(strongest, magnitude[k]);
  }
  std::vector<Peak> peaks;
  if (!(strongest > 0.0)) return peaks;
  if (whole != nullptr) {
    whole->binHz = binHz;
    whole->levels.resize(magnitude.size());
    for (size_t k = 0; k < magnitude.size(); ++k) whole->levels[k] = static_cast<float>(magnitude[k] / strongest);
  }
  for (size_t k = 1; k + 1 < magnitude.size(); ++k) {
    if (k * binHz < kLowestPeakHz || magnitude[k] < kPeakLevel * strongest) continue;
    if (!(magnitude[k] > magnitude[k - 1] && magnitude[k] >= magnitude[k + 1])) continue;
    const double a = std::log(magnitude[k - 1] + 1e-12), b = std::log(magnitude[k]);
    const double c = std::log(magnitude[k + 1] + 1e-12);
    const double den = a - 2.0 * b + c;
    const double offset = std::fabs(den) > 1e-12 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    peaks.push_back({(static_cast<double>(k) + offset) * binHz, magnitude[k] / strongest,
                     magnitude[k] / (0.25 * static_cast<double>(n))});
  }
  std::vector<Peak> kept;
  for (const Peak& p : peaks) {
    const bool strongestAround = std::none_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
      return q.level > p.level && std::fabs(q.hz / p.hz - 1.0) < 0.03;
    });
    if (strongestAround) kept.push_back(p);
  }
  return kept;
}

double Semitones(double a, double b) { return 12.0 * std::log2(a / b); }

// Whether |a| and |b| round to the same equal-tempered note.
bool SameNote(double a, double b) {
  return std::lround(12.0 * std::log2(a / 440.0)) == std::lround(12.0 * std::log2(b / 440.0));
}

// The note's frequency checked against the spectrum of its steady part.
// When a strong partial lies at |hz| the period was read right, at most off
// that partial's frequency (then the partial's frequency is the answer).
// When none does, the sound does not repeat at |hz| (a struck bar, whose
// partials are no multiples of one another; its period reading lands
// between them): the lowest strong partial, when it lies below |hz|, is the
// fundamental.
// The summed level of all |peaks|.
double TotalLevel(const std::vector<Peak>& peaks) {
  double total = 0.0;
  for (const Peak& p : peaks) total += p.level;
  return total;
}

// The summed level of the peaks that lie on harmonics of |hz| (within 1.5 %,
// or within half the spectrum's |resolution|).
double Explained(const std::vector<Peak>& peaks, double hz, double resolution) {
  double sum = 0.0;
  for (const Peak& p : peaks) {
    const double n = std::round(p.hz / hz);
    if (n >= 1.0 && std::fabs(p.hz - n * hz) < std::max(0.015 * n * hz, 0.5 * resolution)) sum += p.level;
  }
  return sum;
}

// Whether a peak for which |on(peak, harmonic)| holds lies on an odd
// harmonic of |hz| from the third on: there the octave above has no
// harmonic, so such a peak says the sound repeats at |hz| itself.
template <typename On>
bool OnOddHarmonic(const std::vector<Peak>& peaks, double hz, On on) {
  return std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) {
    const double n = std::round(p.hz / hz);
    return n >= 3.0 && std::fmod(n, 2.0) == 1.0 && on(p, n * hz);
  });
}

const Peak* PeakNear(const std::vector<Peak>& peaks, double hz, double semitones) {
  const Peak* near = nullptr;
  for (const Peak& p : peaks)
    if (std::fabs(Semitones(p.hz, hz)) <= semitones && (near == nullptr || p.level > near->level)) near = &p;
  return near;
}

// Partials near the second, third and fourth harmonics of a reading |hz|
// that has no partial of its own, the third a strong one: the sound repeats
// at the reading with its fundamental missing (a chime's strike tone, a
// bagpipe chanter's note, heard where no partial lies). That third harmonic
// lies between the harmonics of the octave above, so that octave is not its
// note, and neither is a weaker partial below. Such a sound has another
// strong partial off the octave's harmonics (near five or seven times the
// reading, or a bell's near 1.2 times it, or its hum some 0.6 times it,
// which outlasts the other as the bell dies away; the octave below the
// reading is no such partial); an organ's mixture, the octave's
// harmonics with one partial a fifth above them, has none, and is no such
// sound; nor is one with a strong partial at one and a half times the
// reading (it repeats an octave lower still).
bool MissingFundamental(const std::vector<Peak>& peaks, double hz) {
  const Peak* third = PeakNear(peaks, 3.0 * hz, kNearSemitones);
  const Peak* sesqui = PeakNear(peaks, 1.5 * hz, 0.25);
  const bool offTheOctave = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) {
    const double harmonic = p.hz / (2.0 * hz);  // of the octave
    return &p != third && p.level >= kBetweenLevel && p.hz > 0.55 * hz && p.hz < 8.0 * hz &&
           std::fabs(harmonic - std::round(harmonic)) > 0.2;
  });
  return PeakNear(peaks, hz, kNearSemitones) == nullptr && third != nullptr && third->level >= kBetweenLevel &&
         (sesqui == nullptr || sesqui->level < kBetweenLevel) && offTheOctave &&
         PeakNear(peaks, 2.0 * hz, kNearSemitones) != nullptr && PeakNear(peaks, 4.0 * hz, kNearSemitones) != nullptr;
}

// Whether strong peaks lie on both sides of |hz| within |within| semitones
// (two by default): the note's partial split in two by a beat or a
// tremolo, wider apart than PeakNear reaches. The reading between them is
// the note, which has a partial of its own after all.
bool SplitAround(const std::vector<Peak>& peaks, double hz, double within = 2.0) {
  bool below = false, above = false;
  for (const Peak& p : peaks) {
    const double off = Semitones(p.hz, hz);
    if (p.level < kStrongPartial || std::fabs(off) > within) continue;
    below = below || off < 0.0;
    above = above || off > 0.0;
  }
  return below && above;
}

// Whether strong partials (-6 dB) lie on both sides of twice the reading
// |hz|, each within kNearSemitones of it: the octave of the reading is a
// cluster of partials around it, not one partial. A chorus of voices tuned
// a few tenths of a semitone apart (a choir, a string section) sounds each
// harmonic once per voice, and the windows read the middle of the voices;
// a strong partial near the reading is then one voice's fundamental, no
// more the note than the voice on the reading's other side, and the
// reading between them is the ensemble's pitch. One partial a little off
// the octave (a plucked string's) is no such cluster.
bool OctaveSplitAround(const std::vector<Peak>& peaks, double hz) {
  return SplitAround(peaks, 2.0 * hz, kNearSemitones);
}

// Whether a reading |hz| lies beside the strongest partial near it: a
// strong partial (-6 dB) within two kNearSemitones of the reading but
// further than kNearSemitones from it, naming another note, where the
// reading has no strong partial of its own. A single short window of a
// struck bar can hear an upper mode, dying away faster than the
// fundamental, as strong as the fundamental: its period then settles where
// the two line up (a G4 bar's mode 5.7 times its note is nearly the sixth
// harmonic of F#4), while the spectrum of what follows shows the
// fundamental alone. Such a reading lies off every strong partial the
// sound has and names no note.
bool BesideAStrongerPartial(const std::vector<Peak>& peaks, double hz) {
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  const Peak* beside = PeakNear(peaks, hz, 2.0 * kNearSemitones);
  return beside != nullptr && beside != own && beside->level >= kStrongPartial &&
         (own == nullptr || own->level < kStrongPartial) &&
         !SameNote(hz, beside->hz);
}

// Whether a reading |hz| at the sound's strongest partial (none stronger)
// is the second harmonic of |half|, a partial at half of it: |half| at least
// kBarFundamental (-20 dB), a partial exactly on one of its odd harmonics,
// and its harmonics kEvenShare of the level of the partials from it up (in
// a dense spectrum some partial lies near an odd harmonic by chance).
// A partial on an odd harmonic of the half lies half-way between two
// harmonics of the reading, so a partial of the reading's own series lies
// half the reading from it. One whose nearest partials lie a whole reading
// or more away belongs to the reading's own row: a stiff string's partials
// climb ever sharper of its harmonics, and far up one of them lands exactly
// on an odd harmonic of the half by chance; a tone of odd harmonics spaced
// twice the reading apart puts one there too. Neither says the sound
// repeats at the half (a faint component an octave under such a tone).
bool RepeatsAtHalf(const std::vector<Peak>& peaks, double hz, const Peak& half, double resolution) {
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (half.level < kBarFundamental || own == nullptr || own->level < 1.0) return false;
  double total = 0.0;
  for (const Peak& p : peaks)
    if (Semitones(p.hz, half.hz) > -kNearSemitones) total += p.level;
  const auto betweenTheReadingsHarmonics = [&](const Peak& odd) {
    return std::any_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
      return &q != &odd && std::fabs(q.hz - odd.hz) < kBetweenHarmonics * hz;
    });
  };
  return Explained(peaks, half.hz, resolution) >= kEvenShare * total &&
         OnOddHarmonic(peaks, half.hz, [&](const Peak& p, double h) {
           return std::fabs(Semitones(p.hz, h)) <= kHarmonicSemitones && betweenTheReadingsHarmonics(p);
         });
}

// Whether the partials are a harmonic series of |hz| that has lost its
// lowest harmonics: a strong partial (at least kBetweenLevel) exactly on its
// third harmonic, partials exactly on its fifth and its seventh together at
// least kBarFundamental (-20 dB, as loud as a partial must be to make a
// sound repeat), and its harmonics kEvenShare of the level of the partials
// from it up. Partials on harmonics that share no divisor repeat together at
// |hz| and at no shorter period, and no harmonic of its octave lies on an
// odd one: the sound's period is |hz| however weak its fundamental has
// grown (a trombone, or a piano note late in its decay). An organ's ranks,
// on its octave's harmonics and a fifth above them, and a lead of fifths
// put no partial on the fifth or the seventh harmonic of their common
// period. A series that has lost only its lowest harmonics keeps the ones
// between: a partial near its fourth, or, where a pulse a quarter of its
// period wide leaves out every fourth harmonic (a synthesizer's pluck),
// strong partials (kBetweenLevel) exactly on its fifth and its sixth. A
// rubbed or struck bowl's modes (a glass harmonica's at 1, 2.318 and 4.245
// times its note) land near the third and the seventh harmonics of a third
// of its note with none on the fourth, fifth or sixth: no period of the
// sound, however well two of its modes line up over it.
bool LacksItsLowestHarmonics(const std::vector<Peak>& peaks, double hz, double resolution) {
  const auto exactly = [&](double n) {
    const Peak* p = PeakNear(peaks, n * hz, kHarmonicSemitones);
    return p != nullptr ? p->level : 0.0;
  };
  if (exactly(3.0) < kBetweenLevel || exactly(5.0) + exactly(7.0) < kBarFundamental) return false;
  if (PeakNear(peaks, 4.0 * hz, kNearSemitones) == nullptr &&
      (exactly(5.0) < kBetweenLevel || exactly(6.0) < kBetweenLevel))
    return false;
  double total = 0.0;
  for (const Peak& p : peaks)
    if (Semitones(p.hz, hz) > -kNearSemitones) total += p.level;
  return Explained(peaks, hz, resolution) >= kEvenShare * total;
}

// Whether a partial lies at |hz| (a peak of |whole| within kFaintSemitones
// of it), however faint, down to kFaintPartial, and standing kFaintMargin
// above the spectrum around it (the median of the bins from two thirds to
// four thirds of |hz|): a partial, not a ripple of the noise floor. A
// quarter of a semitone: a vibrato blurs the peak of a faint partial.
constexpr double kFaintPartial = 0.00316;  // -50 dB
constexpr double kFaintMargin = 10.0;      // 20 dB
constexpr double kFaintSemitones = 0.25;
bool FaintPartialAt(const SpectrumLevels& whole, double hz) {
  const std::vector<float>& levels = whole.levels;
  if (!(whole.binHz > 0.0) || levels.size() < 3) return false;
  const double reach = hz * (std::exp2(kFaintSemitones / 12.0) - 1.0);
  const auto first = static_cast<size_t>(std::max(1.0, std::ceil((hz - reach) / whole.binHz)));
  const auto last = std::min(levels.size() - 2, static_cast<size_t>(std::floor((hz + reach) / whole.binHz)));
  const auto lo = static_cast<size_t>(std::max(1.0, 0.67 * hz / whole.binHz));
  const auto hi = std::min(levels.size(), static_cast<size_t>(1.33 * hz / whole.binHz));
  if (last < first || hi <= lo) return false;
  std::vector<float> around(levels.begin() + static_cast<std::ptrdiff_t>(lo),
                            levels.begin() + static_cast<std::ptrdiff_t>(hi));
  const auto middle = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
  std::nth_element(around.begin(), middle, around.end());
  const double floor = std::max(kFaintPartial, kFaintMargin * static_cast<double>(*middle));
  for (size_t k = first; k <= last; ++k)
    if (levels[k] >= floor && levels[k] > levels[k - 1] && levels[k] >= levels[k + 1]) return true;
  return false;
}

// The strongest level of |whole| within a quarter of a semitone of |hz|,
// or within one bin where that is wider (a low reading's quarter of a
// semitone can fall between two bins).
double LevelNear(const SpectrumLevels& whole, double hz) {
  const std::vector<float>& levels = whole.levels;
  if (!(whole.binHz > 0.0) || levels.empty()) return 0.0;
  const double reach = std::max(hz * (std::exp2(kFaintSemitones / 12.0) - 1.0), whole.binHz);
  const auto first = static_cast<size_t>(std::max(0.0, std::ceil((hz - reach) / whole.binHz)));
  const auto last = std::min(levels.size() - 1, static_cast<size_t>(std::floor((hz + reach) / whole.binHz)));
  double level = 0.0;
  for (size_t k = first; k <= last; ++k) level = std::max(level, static_cast<double>(levels[k]));
  return level;
}

// Whether a low reading |hz| is the common period of an organ's ranks
// rather than a note: nothing sounds at the reading, down to -50 dB (a horn,
// a bassoon or an organ pipe whose fundamental lies 20 to 45 dB under its
// octave still has it), its octave |octaveUp| and a rank exactly on its
// third harmonic, a fifth over that octave, are both strong enough to make
// the sound repeat (-15 dB or more), and neither the reading nor half its
// octave's partial has the fifth or seventh harmonics of a series that lost
// its lowest ones. Such a sound repeats at the reading and at its octave
// alike, and what it plays is the octave as much as the reading: the note
// stays open, as it does for such ranks read higher up.
bool RanksOverAMissingNote(const std::vector<Peak>& peaks, const SpectrumLevels* whole, double hz, const Peak& octaveUp,
                           double resolution) {
  if (whole == nullptr || octaveUp.level < kBetweenLevel || LevelNear(*whole, hz) >= kFaintPartial) return false;
  const Peak* third = PeakNear(peaks, 3.0 * hz, kHarmonicSemitones);
  if (third == nullptr || third->level < kBetweenLevel) return false;
  return !LacksItsLowestHarmonics(peaks, hz, resolution) &&
         !LacksItsLowestHarmonics(peaks, 0.5 * octaveUp.hz, resolution);
}

// Whether the sound's strongest partial lies a little under |hz|, further
// than a partial of the reading's own and within a semitone and a half: the
// windows read that partial sharp (an electric piano's tine, whose strike
// pulls the period short), and it is the note's fundamental, not a
// component under the octave of a reading an octave under the note.
bool SharpOfTheStrongestPartial(const std::vector<Peak>& peaks, double hz) {
  const auto strongest =
      std::max_element(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.level < b.level; });
  if (strongest == peaks.end()) return false;
  const double under = Semitones(hz, strongest->hz);
  return under > kNearSemitones && under <= 2.0 * kNearSemitones;
}

// Whether a reading |hz| from kWeakFundamentalFrom up has a harmonic series
// of its own under the partials of its octave, the only ones that reach
// kPeakLevel (kEvenShare of their level): partials on it and on its third
// and fifth harmonics, however faint. No period at the octave has a
// harmonic there: the sound repeats at |hz| (a bowed string at the top of a
// swell, its fundamental and odd harmonics some 25-45 dB under its second),
// and the octave would name another note. A body that rings under a note
// (a harp's) has partials of its own between the octave's harmonics. Lower
// down, a difference between cycles too weak to show as a partial makes
// such a faint series under a note too (a tuba's, a distorted guitar's).
bool HasASeriesOfItsOwn(const std::vector<Peak>& peaks, const SpectrumLevels* whole, double hz, double resolution) {
  if (whole == nullptr || hz < kWeakFundamentalFrom || !(hz > 2.0 * resolution)) return false;
  if (Explained(peaks, 2.0 * hz, resolution) < kEvenShare * TotalLevel(peaks)) return false;
  return FaintPartialAt(*whole, hz) && FaintPartialAt(*whole, 3.0 * hz) && FaintPartialAt(*whole, 5.0 * hz);
}

// Whether |own|, the partial at a reading |hz|, is a faint one (under
// kBetweenLevel) that stands alone: no partial lies near any odd harmonic of
// the reading from the third up, so every harmonic the spectrum holds is one
// of the octave's. A fundamental has a series of its own (a clarinet's odd
// harmonics, a string's third); a lone faint partial under a note (a body
// or a second string ringing a little off the octave below) names no note,
// however long the windows repeat over it.
bool AloneUnderItsOctave(const std::vector<Peak>& peaks, double hz, const Peak& own) {
  return own.level < kBetweenLevel && !OnOddHarmonic(peaks, hz, [](const Peak& p, double h) {
    return std::fabs(Semitones(p.hz, h)) <= kNearSemitones;
  });
}

// A tuned bar has its first overtone tuned to a harmonic of its lowest
// mode: a vibraphone's and a marimba's two octaves up, a xylophone's a
// twelfth up. A strong named partial (-6 dB) with a strong partial exactly
// on one of its harmonics from the third up, and nothing from the lowest
// note the periods reach under it as strong as kBarFundamental (-20 dB), is
// such a lowest mode: an upper mode has no mode on a whole multiple of
// itself, and its bar's fundamental lies under it at -20 dB or more (a
// marimba's 16-20 dB under its top mode). A fainter partial under it is
// another component of the sound (a vibraphone note 23 dB over one some
// 2.3 times lower).
bool AtATunedBarsLowestMode(const std::vector<Peak>& peaks, const Peak& own) {
  if (own.level < kStrongPartial) return false;
  for (const Peak& p : peaks)
    if (p.hz >= kLowestHz && Semitones(p.hz, own.hz) < -kNearSemitones && p.level >= kBarFundamental) return false;
  return std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) {
    const double n = std::round(p.hz / own.hz);
    return n >= 3.0 && p.level >= kStrongPartial && std::fabs(Semitones(p.hz, n * own.hz)) <= kHarmonicSemitones;
  });
}

// Whether a reading |hz| with no partial of its own lies an octave under
// |octaveUp|, a tuned bar's lowest mode (AtATunedBarsLowestMode), with
// nothing exactly on its own third, fifth or seventh harmonic: the bar's modes that
// are no harmonics of its note lie where they will, and one landing on a
// far odd harmonic of the octave below (a vibraphone's mode 8.55 times its
// note, on the 17th) makes the sound repeat there about as well. An organ
// whose ranks repeat at that octave has them on its low harmonics.
bool UnderATunedBarsLowestMode(const std::vector<Peak>& peaks, double hz, const Peak& octaveUp) {
  if (!AtATunedBarsLowestMode(peaks, octaveUp)) return false;
  return !OnOddHarmonic(peaks, hz, [&](const Peak& p, double h) {
    return h < 8.0 * hz && std::fabs(Semitones(p.hz, h)) <= kHarmonicSemitones;
  });
}

double CheckedBySpectrum(const std::vector<Peak>& peaks, const std::vector<Peak>& earlier, double hz,
                         double resolution, const SpectrumLevels* whole = nullptr) {
  if (peaks.empty()) return hz;
  const bool missingFundamental = MissingFundamental(peaks, hz);
  // Only the even harmonics and hardly a fundamental, high up where an
  // instrument's fundamental is seldom weak: the note is an octave higher,
  // read low where something else (the body of a harp) rings at half its
  // frequency. (Low notes often have a weak fundamental.) Not where a
  // strong partial lies near an odd harmonic of the reading, where its
  // octave has none: a chime repeats at its strike tone, which has no
  // partial, and its strongest partial lies near three times that tone.
  // Nor where the reading has a faint series of its own
  // (HasASeriesOfItsOwn): the even harmonics are not all it holds, and a
  // note with no strong partial of its own is left open below. A partial
  // at the reading under kBetweenLevel with nothing on the reading's odd
  // harmonics is hardly a fundamental either (AloneUnderItsOctave).
  const Peak* atHz = PeakNear(peaks, hz, kNearSemitones);
  bool harmonicSeries = false;
  bool movedDown = false;
  // A low reading with no partial of its own whose octave's partial lies
  // exactly at three times a partial lower still is a lag of two thirds of
  // that partial's period: over it the partial's third, sixth and ninth
  // harmonics line up (the reading's even ones), and its other harmonics
  // fall between the reading's (a low piano note whose period is longer
  // than any read). The sound repeats at that partial, the note where it is
  // strong enough to move a reading onto (as one at a third of the reading
  // would be); a weaker one leaves the note unsure.
  const Peak* octaveOfReading =
      atHz == nullptr && hz < kWeakFundamentalFrom ? PeakNear(peaks, 2.0 * hz, kNearSemitones) : nullptr;
  const Peak* spanned = octaveOfReading != nullptr && octaveOfReading->hz / 3.0 > 2.0 * resolution
                            ? PeakNear(peaks, octaveOfReading->hz / 3.0, kHarmonicSemitones)
                            : nullptr;
  if (spanned != nullptr) {
    if (spanned->level < kStrongSubharmonic) return 0.0;
    hz = spanned->hz;
    harmonicSeries = movedDown = true;
  } else if (!missingFundamental && hz >= kWeakFundamentalFrom &&
             (atHz == nullptr || atHz->level < kWeakFundamental || AloneUnderItsOctave(peaks, hz, *atHz)) &&
             PeakNear(peaks, 2.0 * hz, 0.25) != nullptr &&
             Explained(peaks, 2.0 * hz, resolution) >= kEvenShare * Explained(peaks, hz, resolution) &&
             !OnOddHarmonic(peaks, hz, [](const Peak& p, double h) {
               return p.level >= kStrongPartial && std::fabs(Semitones(p.hz, h)) <= kNearSemitones;
             }) &&
             !HasASeriesOfItsOwn(peaks, whole, hz, resolution))
    hz *= 2.0;
  // Lower down, a reading with no partial of its own whose octave has one,
  // and with nothing on any of its odd harmonics from the third up: what the
  // spectrum holds are the harmonics of its octave, and the sound repeats
  // there. The windows of a bass note read its octave below while the
  // pluck still holds a component a little off that octave; a low note that
  // lacks its fundamental still has its odd harmonics. The note is that
  // octave's partial (a reading at the strike can be a little sharp), and
  // being a harmonic series, it is no overtone of a struck bar.
  else if (const Peak* octaveUp = PeakNear(peaks, 2.0 * hz, kNearSemitones);
           hz < kWeakFundamentalFrom && atHz == nullptr && octaveUp != nullptr && !SplitAround(peaks, hz) &&
           2.0 * resolution < hz && !OnOddHarmonic(peaks, hz, [hz](const Peak& p, double h) {
             // Within a quarter of the reading: a low reading can be a few
             // tenths of a semitone off its note, its upper harmonics further.
             return std::fabs(p.hz - h) < 0.25 * hz;
           })) {
    if (SharpOfTheStrongestPartial(peaks, hz)) return 0.0;
    hz = octaveUp->hz;
    harmonicSeries = true;
  }
  // Wherever else, a reading with no partial of its own nor at any odd
  // multiple of it, but one at its octave: every partial is a harmonic of
  // the octave, and the period read twice as long as the sound's comes of
  // a difference between its cycles too weak to show as a partial (a tuba
  // whose every other cycle differs a little). The note is the octave. (A
  // low note without its fundamental still has its third harmonic.) Not
  // where a high reading has a faint series of its own, as above.
  else if (atHz == nullptr && PeakNear(peaks, 2.0 * hz, 0.25) != nullptr &&
           !OnOddHarmonic(peaks, hz, [](const Peak& p, double h) {
             return std::fabs(Semitones(p.hz, h)) <= kNearSemitones;
           }) &&
           !HasASeriesOfItsOwn(peaks, whole, hz, resolution))
    hz *= 2.0;
  // A strong partial at a half, a third or a quarter of the reading (where
  // the spectrum tells it from its neighbours): the period was read at a
  // harmonic, the note is that partial.
  for (const double k : {4.0, 3.0, 2.0}) {
    if (movedDown || hz / k < 2.0 * resolution) continue;
    const Peak* below = PeakNear(peaks, hz / k, 0.25);
    if (below != nullptr && below->level >= kStrongSubharmonic) {
      hz = below->hz;
      movedDown = true;
      break;
    }
  }
  // A weaker partial at half the reading, with one exactly on an odd
  // harmonic of that half, the reading at the strongest partial and the
  // half's harmonics all but every partial: the sound repeats at the half,
  // whose odd harmonics no period at the reading has. A note whose second
  // harmonic outlasts its fundamental (a plucked string held on by its
  // loop) repeats so nearly at that harmonic that the period is read
  // there, an octave high. (A half under the lowest note the periods reach
  // is no answer: an organ's lowest rank repeats there too.)
  if (const Peak* half = !movedDown && 0.5 * hz > std::max(2.0 * resolution, static_cast<double>(kLowestHz))
                             ? PeakNear(peaks, 0.5 * hz, 0.25)
                             : nullptr;
      half != nullptr && RepeatsAtHalf(peaks, hz, *half, resolution))
    hz = half->hz;
  // Unless a strong partial under it was the note, the missing fundamental
  // is the note.
  if (missingFundamental && PeakNear(peaks, hz, kNearSemitones) == nullptr) return hz;
  // A reading at the strongest partial, and a strong partial where a struck
  // bar's fundamental lies below its first overtone (2.5 to 2.9 times lower,
  // no harmonic ratio) or below its second (5.2 to 5.6 times lower: a bar
  // struck softly can ring at that one almost alone): the reading is that
  // overtone, the partial the note. What sounded before the strike does not
  // count.
  // A bar's overtones are no harmonics of one another; a reading whose
  // partial has a strong partial at its exact octave is a string's or a
  // pipe's fundamental (a bass note whose attack holds a component some 2.6
  // times lower), not a bar's overtone. A partial under the lowest note the
  // periods reach is no bar's fundamental either (a low plucked string's
  // body, a component 2.6 times under its note): no note is named there.
  const Peak* overtone = PeakNear(peaks, hz, kNearSemitones);
  const Peak* octave = overtone != nullptr ? PeakNear(peaks, 2.0 * overtone->hz, kHarmonicSemitones) : nullptr;
  // A partial exactly at twice the reading itself, however weak, is the
  // same: a bar's first overtone has none (its next lies a third of a
  // semitone below that), and the partial near the reading can lie off the
  // period (a plucked note whose partial a beat splits).
  const bool harmonic = harmonicSeries || (octave != nullptr && octave->level >= kBetweenLevel) ||
                        (overtone != nullptr && PeakNear(peaks, 2.0 * hz, kHarmonicSemitones) != nullptr);
  for (const Peak& p : peaks) {
    if (overtone == nullptr || overtone->level < kBarOvertone || harmonic) break;
    const double ratio = hz / p.hz;
    const Peak* was = PeakNear(earlier, p.hz, 0.25);
    const bool ownPartial = was == nullptr || was->amplitude < 0.5 * p.amplitude;
    const bool barRatio = (ratio >= 2.5 && ratio <= 2.9) || (ratio >= 5.2 && ratio <= 5.6);
    if (p.level >= kBarFundamental && barRatio && ownPartial && p.hz >= kLowestHz) {
      hz = p.hz;
      break;
    }
  }
  // Where the spectrum tells partials a semitone apart from one another, the
  // reading is moved onto its partial, or checked when it has none. (Below
  // some 180 Hz a fifth of a second cannot; there the partial is left alone.)
  const bool resolved = resolution < kResolvedShare * hz;
  const Peak* near = PeakNear(peaks, hz, kNearSemitones);
  if (near != nullptr) {
    // A partial split in two by a beat (two strings a little out of tune
    // with each other, or a tremolo) shows as two strong peaks on either
    // side of the note; the period reading between them is the note, and
    // neither peak is its partial.
    const bool splitPartial = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
      return q.level >= kStrongPartial && (q.hz - hz) * (near->hz - hz) < 0.0 &&
             std::fabs(Semitones(q.hz, hz)) <= 2.0 * kNearSemitones;
    });
    // A partial at the octave that lies nearer twice the reading than twice
    // the partial near it confirms the reading: the harmonics repeat at its
    // period, and the peak off it is the body of the instrument ringing (a
    // pizzicato string). A celesta's or a bar's partials are no harmonics,
    // and its reading a little off its partial moves onto it.
    const Peak* second = PeakNear(peaks, 2.0 * hz, kNearSemitones);
    const bool octaveAgrees =
        second != nullptr && std::fabs(second->hz - 2.0 * hz) < std::fabs(second->hz - 2.0 * near->hz);
    // Nor is a reading between the voices of a chorus (OctaveSplitAround)
    // moved onto one voice's partial.
    if (resolution < kSemitoneShare * hz && near->level >= kStrongPartial &&
        std::fabs(100.0 * Semitones(near->hz, hz)) > kOffPeakCents && !splitPartial && !octaveAgrees &&
        !OctaveSplitAround(peaks, hz))
      hz = near->hz;
  } else {
    // No partial at the reading: the lowest strong partial when it lies
    // below (a struck bar, where the spectrum tells partials a semitone
    // apart), else nothing when the partials are no harmonics of the reading
    // either.
    // A partial that already sounded as loud before the note's strike is
    // the previous note ringing on.
    const Peak* lowest = nullptr;
    for (const Peak& p : peaks) {
      const Peak* was = PeakNear(earlier, p.hz, 0.25);
      if ((was == nullptr || was->amplitude < 0.5 * p.amplitude) && (lowest == nullptr || p.hz < lowest->hz))
        lowest = &p;
    }
    if (resolved && lowest != nullptr && Semitones(lowest->hz, hz) < -kNearSemitones) {
      hz = lowest->hz;
    } else {
      // Without a partial at its octave either, the reading is no period
      // of the sound at all, only a lag over which partials of other
      // frequencies happen to line up: a third of a glockenspiel's
      // fundamental, a lag between the harmonics of a piano note whose
      // period is longer than any read, a far sub-harmonic of a harp note.
      // (A low note without its fundamental still has its octave; higher
      // up, where an instrument's fundamental is seldom missing, a reading
      // without a partial of its own is a lag over which a bar's partials
      // line up better than over its period, an octave under its note.)
      // Such a low reading must have its harmonics explain most of the
      // partials from the reading up (those below it are no harmonics of
      // any period it could be: the thump of a pluck, a component of its
      // attack), unless a partial split by a beat lies either side of it.
      // That needs a spectrum that tells one harmonic from the next, not a
      // semitone from the next: the lowest piano notes have partials some
      // 27 Hz apart, and a reading between their second and their third
      // repeats nowhere in them, however near its octave lies to one of
      // them. The harmonics are counted from the reading and from half its
      // octave's partial, whichever explains more: a reading without a
      // clear dip can be a few per cent off, more than its upper harmonics
      // may be, and a voice's partials can lie off the octave.
      const Peak* octaveUp = PeakNear(peaks, 2.0 * hz, kNearSemitones);
      // Where the sound's lowest partial, a strong one, lies exactly on the
      // third or a higher harmonic of such a reading, the reading is a
      // common period of a struck bar's partials, not its note: a high
      // glockenspiel's overtone some 2.66 times its fundamental lies
      // within a tenth of a semitone of 8/3 of it, and both repeat over
      // three periods of the fundamental, a third of the note. The bar's
      // note is that lowest partial. A harmonic series of the reading that
      // has lost its fundamental and its octave repeats at the reading all
      // the same, and names it.
      if (octaveUp == nullptr) {
        const double n = lowest != nullptr ? std::round(lowest->hz / hz) : 0.0;
        if (hz >= kWeakFundamentalFrom && n >= 3.0 && lowest->level >= kStrongPartial &&
            std::fabs(Semitones(lowest->hz, n * hz)) <= kHarmonicSemitones)
          return lowest->hz;
        if (!LacksItsLowestHarmonics(peaks, hz, resolution)) return 0.0;
      } else if (hz >= kWeakFundamentalFrom) {
        // Unless a strong partial lies exactly on an odd harmonic of the
        // reading, where no harmonic of the octave lies, while the partial
        // near the octave lies a quarter of a semitone or more off twice the
        // reading: that partial is no harmonic of the period, and the sound
        // repeats at the reading and at no shorter one (an agogo whose
        // partials near 8 and 9 times the reading are exact harmonics of it,
        // its strongest a third of a semitone over the octave). A bar read
        // an octave under its note has its fundamental at that octave, within
        // a tenth of a semitone or so (the reading settles where its strong
        // partials line up best, and an overtone can land near an odd
        // harmonic); an organ whose octave partial lies exactly there, with a
        // rank on an odd harmonic, repeats at both, and its note stays open;
        // a harmonic series of the reading with partials on its fifth or
        // seventh harmonic is no such organ. That series is looked for at
        // half its octave's partial too, where it names the same note: a
        // reading without its fundamental's partial can lie a few tenths of
        // a semitone off the series (a stiff tone's upper partials, climbing
        // sharp, or a vibrato pull the windows' reading off the spectrum's),
        // further than its exact harmonics may be.
        const bool exactOddHarmonic = OnOddHarmonic(peaks, hz, [](const Peak& p, double h) {
          return p.level >= kBetweenLevel && std::fabs(Semitones(p.hz, h)) <= kHarmonicSemitones;
        });
        const double series = 0.5 * octaveUp->hz;
        const bool seriesOfTheOctavesHalf = SameNote(hz, series) && LacksItsLowestHarmonics(peaks, series, resolution);
        if ((!exactOddHarmonic || std::fabs(Semitones(octaveUp->hz, 2.0 * hz)) <= 0.25) &&
            !LacksItsLowestHarmonics(peaks, hz, resolution) && !seriesOfTheOctavesHalf)
          return UnderATunedBarsLowestMode(peaks, hz, *octaveUp) ? octaveUp->hz : 0.0;
      } else if (2.0 * resolution < hz && !SplitAround(peaks, hz)) {
        if (RanksOverAMissingNote(peaks, whole, hz, *octaveUp, resolution)) return 0.0;
        double total = 0.0;
        for (const Peak& p : peaks)
          if (Semitones(p.hz, hz) > -kNearSemitones) total += p.level;
        if (std::max(Explained(peaks, hz, resolution), Explained(peaks, 0.5 * octaveUp->hz, resolution)) <
            kHarmonicShare * total)
          return 0.0;
        // Such a reading names a note only where half its octave's partial
        // names the same one: a reading without a clear dip can be a few
        // per cent off, sharp over a low piano note whose upper partials
        // stretch ever further above its harmonics, and where the two
        // name different notes nothing tells which one the sound holds.
        if (!SameNote(hz, 0.5 * octaveUp->hz)) return 0.0;
      }
    }
  }
  // A strong partial half-way between two harmonics: the sound repeats an
  // octave lower than read, where the period reading could not reach it.
  // The reading's own partial, where it has one, is checked alike.
  for (const double at : {hz, near != nullptr ? near->hz : hz}) {
    const Peak* between = 0.5 * at > 2.0 * resolution ? PeakNear(peaks, 1.5 * at, 0.25) : nullptr;
    if (between != nullptr && between->level >= kBetweenLevel) return 0.0;
  }
  return hz;
}

// Whether the sound rises at |attack|, the loudest block of a region: the
// block before it is quieter. A region that starts after its note's strike,
// inside its decay, has its loudest block at its start, and the sound before
// it is the same note, louder still: no note ringing on from before.
bool StruckAt(const PcmSpan& audio, int64_t attack) {
  if (attack < kProbeFrames || attack + kProbeFrames > audio.Frames()) return true;
  std::array<float, kProbeFrames> before{}, at{};
  MonoStretch(audio, attack - kProbeFrames, kProbeFrames, before.data());
  MonoStretch(audio, attack, kProbeFrames, at.data());
  double levelBefore = 0.0, levelAt = 0.0;
  for (int i = 0; i < kProbeFrames; ++i) {
    levelBefore += static_cast<double>(before[i]) * before[i];
    levelAt += static_cast<double>(at[i]) * at[i];
  }
  return levelBefore < levelAt;
}

// The spectrum of a note's steady part, as long as the stretch allows (none
// when it is shorter than a window), and of what sounded before its strike.
struct SteadySpectrum {
  bool present = false;
  std::vector<Peak> peaks, earlier;
  double resolution = 0.0;  // half the width of a partial's peak (a Hann window's main lobe)
  SpectrumLevels whole;     // the spectrum the peaks come from
};

SteadySpectrum SpectrumOf(const PcmSpan& audio, NoteStretch stretch) {
  const int64_t rate = audio.sampleRate;
  const int64_t window = WindowFrames(audio);
  const int64_t frames = audio.Frames();
  const int64_t length = std::min(SpectrumFrames(rate), std::min(stretch.limit, frames) - stretch.first);
  SteadySpectrum spectrum;
  if (length < window) return spectrum;
  spectrum.present = true;
  std::vector<float> x(static_cast<size_t>(length));
  MonoStretch(audio, stretch.first, length, x.data());
  spectrum.resolution = 2.0 * static_cast<double>(rate) / static_cast<double>(length);
  // What sounded before the strike, when enough of it lies before.
  const int64_t beforeLength = stretch.attack - stretch.before;
  if (beforeLength >= window && StruckAt(audio, stretch.attack)) {
    std::vector<float> y(static_cast<size_t>(beforeLength));
    MonoStretch(audio, stretch.before, beforeLength, y.data());
    spectrum.earlier = SpectrumPeaks(y.data(), beforeLength, rate);
  }
  spectrum.peaks = SpectrumPeaks(x.data(), length, rate, &spectrum.whole);
  return spectrum;
}

// |hz| read in a note, checked against the spectrum of its steady part
// (unchecked without one). |split|: the windows split between |hz| and the
// octave below it; a partial at that octave or at its third harmonic (a low
// note may lack its fundamental; from kWeakFundamentalFrom up, where an
// instrument's fundamental is seldom missing, one of at least
// kBarFundamental (-20 dB): a sax's attack reads its octave below over
// partials 22 dB down, too weak to make it repeat there), or no spectrum to
// look for one in, leaves the note unsure (0), unless the sound repeats at
// that octave's partial (RepeatsAtHalf): a note whose fundamental dies away
// under its second harmonic is read at the note while the fundamental
// rings, an octave high after, and is that partial.
double SpectrumChecked(const SteadySpectrum& spectrum, double hz, bool split) {
  if (!spectrum.present) return split ? 0.0 : hz;
  const std::vector<Peak>& peaks = spectrum.peaks;
  // A partial there is one within a quarter of a semitone, as the half's own
  // partial is looked for below: a pluck's strike holds components of the
  // body under a low note, and one most of a semitone off that octave is
  // none of its partials.
  const auto heard = [&](double at) {
    const Peak* p = PeakNear(peaks, at, 0.25);
    return p != nullptr && (hz < kWeakFundamentalFrom || p->level >= kBarFundamental);
  };
  if (split && (heard(0.5 * hz) || heard(1.5 * hz))) {
    const Peak* half = PeakNear(peaks, 0.5 * hz, 0.25);
    if (half == nullptr || half->hz < kLowestHz || !RepeatsAtHalf(peaks, hz, *half, spectrum.resolution)) return 0.0;
    return half->hz;
  }
  return CheckedBySpectrum(peaks, spectrum.earlier, hz, spectrum.resolution, &spectrum.whole);
}

// What the vote of the windows found.
struct NoteVote {
  bool stopped = false;   // the progress asked to stop
  bool anyPitch = false;  // some window read a pitch
  double hz = 0.0;        // the agreed frequency; 0 without agreement
  size_t voters = 0;      // the windows that read a pitch
};

// One window's reading: its note, its frequency, its level (its weight in
// the vote), and whether its dip went under the threshold.
struct WindowReading {
  double note = 0.0, hz = 0.0, weight = 0.0;
  bool clear = false;
  int64_t start = 0;  // the window's first frame
};

// The note most of the weight of |readings| agrees on (within half a
// semitone), the weight that agrees, and whether that note was found only
// with the octave below it.
struct Agreement {
  bool agreed = false;
  double note = 0.0, support = 0.0;
  bool split = false;
};

// The weight of the readings within half a semitone of |note|.
double SupportOf(const std::vector<WindowReading>& readings, double note) {
  double support = 0.0;
  for (const WindowReading& r : readings)
    if (std::fabs(r.note - note) < 0.5) support += r.weight;
  return support;
}

Agreement Agree(const std::vector<WindowReading>& readings) {
  if (readings.empty()) return {};
  double pitchedWeight = 0.0;
  for (const WindowReading& r : readings) pitchedWeight += r.weight;
  const auto supportOf = [&](double note) { return SupportOf(readings, note); };
  // The reading with the most weight around it.
  Agreement agreement{false, 0.0, -1.0, false};
  for (const WindowReading& r : readings) {
    const double support = supportOf(r.note);
    if (support > agreement.support) {
      agreement.support = support;
      agreement.note = r.note;
    }
  }
  agreement.agreed = agreement.support >= kAgreement * pitchedWeight;
  // Without agreement, windows that split between a note and the octave
  // below it (a bass note whose attack holds partials near half and four
  // fifths of the note repeats now at the note, now an octave below) agree
  // on the upper note when the lower one has no partial of its own: the
  // sound does not repeat there. With such a partial the note is unsure.
  if (!agreement.agreed) {
    const double note = agreement.note;
    const double other = supportOf(note + 12.0) >= supportOf(note - 12.0) ? note + 12.0 : note - 12.0;
    if (agreement.support + supportOf(other) < kAgreement * pitchedWeight) return agreement;
    agreement = {true, std::max(note, other), supportOf(std::max(note, other)), true};
  }
  return agreement;
}

// The weighted median frequency of the readings that agree on |agreement|.
double AgreedHz(std::vector<WindowReading> readings, const Agreement& agreement) {
  std::erase_if(readings, [&](const WindowReading& r) { return std::fabs(r.note - agreement.note) >= 0.5; });
  std::sort(readings.begin(), readings.end(), [](const WindowReading& a, const WindowReading& b) { return a.hz < b.hz; });
  double below = 0.0;
  for (const WindowReading& r : readings) {
    below += r.weight;
    if (below >= 0.5 * agreement.support) return r.hz;
  }
  return 0.0;
}

// Whether |hz|, a note named from the spectrum of its steady part, lies
// off its own partial, a strong one (-6 dB) that names another note, with
// nothing that confirms the period over the partial: no partial at the
// octave nearer twice the reading than twice the partial, no beat that
// splits the partial either side of the reading. The period then is one
// over which inharmonic partials line up best, between them (a marimba's
// modes near 1, 3.99 and 10.65 times its note pull it half a semitone
// under the fundamental; an agogo's partials pull it a semitone sharp);
// where the spectrum is too coarse to move the reading onto the partial
// (under some 180 Hz), or another rule kept it off, the note is left open.
// Where the windows that read the note (|agreeing|, their frequencies) lie
// on both sides of the partial, they heard its pitch in turn: a vibrato
// swings the period over the partial, and the spectrum of a part of the
// note catches its peak off the swing's middle. Partials that line up off
// the period hold every window on one side of it. The reading is then the
// note where the middle of the windows' swing names it too. Between the
// voices of a chorus, whose partials cluster on both sides of the octave
// (OctaveSplitAround), the reading is the ensemble's pitch, not off it.
bool OffItsPartial(const SteadySpectrum& spectrum, double hz, const std::vector<double>& agreeing = {}) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr || own->level < kStrongPartial) return false;
  if (SameNote(hz, own->hz)) return false;
  if (!agreeing.empty()) {
    const auto [low, high] = std::minmax_element(agreeing.begin(), agreeing.end());
    const double middle = 0.5 * (*low + *high);
    if (*low <= own->hz && *high >= own->hz && SameNote(hz, middle)) return false;
  }
  const Peak* second = PeakNear(peaks, 2.0 * hz, kNearSemitones);
  if (second != nullptr && std::fabs(second->hz - 2.0 * hz) < std::fabs(second->hz - 2.0 * own->hz)) return false;
  if (OctaveSplitAround(peaks, hz)) return false;
  return std::none_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
    return q.level >= kStrongPartial && (q.hz - hz) * (own->hz - hz) < 0.0 &&
           std::fabs(Semitones(q.hz, hz)) <= 2.0 * kNearSemitones;
  });
}

// Whether |hz|, a note named from the spectrum of its steady part, is an
// upper mode of a struck bar or a bell. A marimba's bar rings at modes near
// 1, 4 and 10.6 times its note, the top one often the loudest: the windows
// read that mode, or the bar rules that look 2.5 to 2.9 times lower from it
// land on the mode near four times the note (within a few cents of a
// harmonic, under -10 dB, which the subharmonic rule leaves alone). A
// mode has no partial at its octave, and a string's or a pipe's note has no
// partial of its own well under it (starting with the note, not ringing on
// from before) that is either
// - at least half as strong as the named one (-6 dB), where the named note
//   or a strong partial is no harmonic of it; or
// - alone under the note (no other partial there half as strong: not one
//   of the many components of a noisy strike), the named note lying
//   between two of its harmonics (a quarter of their spacing or more off
//   both), as a marimba's top mode lies over its weak fundamental, or a
//   bell's strongest partial some 2.7 times over its.
// Such a partial says the sound is a bar or a bell and the note named one
// of its upper modes. Its lowest mode is likely the note, but the spectrum
// cannot prove it: the note is left open. (A partial more than
// kFarthestBarMode times under the note is no such mode.)
bool AboveABarsLowestMode(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr || PeakNear(peaks, 2.0 * hz, kNearSemitones) != nullptr) return false;
  // A tuned bar's lowest mode is no upper mode, whatever lies faint under it.
  if (AtATunedBarsLowestMode(peaks, *own)) return false;
  const auto offHarmonic = [](double f, double of) {
    const double n = std::round(f / of);
    return n < 1.0 || std::fabs(Semitones(f, n * of)) > kHarmonicSemitones;
  };
  const auto under = [&](const Peak& p) { return Semitones(p.hz, hz) < -kNearSemitones; };
  for (const Peak& low : peaks) {
    if (low.hz < kLowestHz || !under(low) || hz > kFarthestBarMode * low.hz) continue;
    const Peak* was = PeakNear(spectrum.earlier, low.hz, 0.25);
    if (was != nullptr && was->amplitude >= 0.5 * low.amplitude) continue;
    if (low.level >= 0.5 * own->level &&
        (offHarmonic(hz, low.hz) || std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) {
           return p.level >= kStrongPartial && p.hz > low.hz && offHarmonic(p.hz, low.hz);
         })))
      return true;
    const double ratio = hz / low.hz;
    const bool alone = std::none_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
      return &q != &low && under(q) && q.level > 0.5 * low.level;
    });
    if (alone && ratio >= 2.0 && std::fabs(ratio - std::round(ratio)) > 0.25) return true;
  }
  return false;
}

// Whether the spectrum holds a partial that a period of |hz| can come from:
// one at |hz|, at its octave (a low note may lack its fundamental; higher
// up an instrument's fundamental is seldom missing), or below it (a struck
// bar read between its partials). A window of a struck bar whose partials
// happen to line up over a long lag reads a period far below every partial
// of the sound, which is no note of it.
bool HeardInSpectrum(const SteadySpectrum& spectrum, double hz) {
  const std::vector<Peak>& peaks = spectrum.peaks;
  return !spectrum.present || PeakNear(peaks, hz, kNearSemitones) != nullptr ||
         (hz < kWeakFundamentalFrom && PeakNear(peaks, 2.0 * hz, kNearSemitones) != nullptr) ||
         std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) { return Semitones(p.hz, hz) < -kNearSemitones; });
}

// A note sung or bowed with vibrato swings around its pitch, up to a
// semitone or so either way, and its windows read the swing: those that
// agree within half a semitone are one side of it, and where the swing is
// wide their median lies near the next note (a sung C#3 read at 143 Hz,
// half a semitone over its 139 Hz). When the readings of the swing (those
// within kSwingReach of the agreed note, which leaves out other octaves)
// span more than a semitone and turn back twice (up, down and up again,
// or the other way, each turn coming back half a semitone or more from the
// furthest reading before it: a glide that only falls, as a glass's pitch
// settling after its strike, or a low note's jitter, is no swing), and
// their weighted mean names another note than |hz|, the note's pitch lies
// between the two: it is left open.
//
// A narrower vibrato (up to half a semitone either way) on a note tuned a
// little off its key spans less than a semitone, and the windows of a
// vote see little more than one cycle of it, so they turn back only once;
// the median of one side still lies over the boundary (a tone 27 cents
// under an F6, swinging 0.47 semitones, named E6 at 1344 Hz). Where such
// readings span more than kNarrowSwingSpan but no more than a semitone
// (wider with a single turn is one window's jump, as a low string's attack
// gives, not a swing), each window's period was read clearly (a tone
// whose partials are stretched, as a piano string's, reads unclear periods
// that drift sharp of its fundamental: their drift says nothing of the
// note), and both their weighted mean and the middle of their extremes
// name another note than |hz|, the note is left open too.
constexpr double kSwingReach = 2.0;
constexpr double kSwingSpan = 1.0;
constexpr double kNarrowSwingSpan = 0.6;
constexpr double kSwingStep = 0.5;  // smaller moves are jitter, no turn of the swing
double SwingChecked(const std::vector<WindowReading>& readings, const Agreement& agreement, double hz) {
  if (!(hz > 0.0)) return hz;
  const double named = 12.0 * std::log2(hz / 440.0) + 69.0;
  if (std::fabs(named - agreement.note) >= 0.5) return hz;  // the spectrum moved it: no swing's side
  double weight = 0.0, sum = 0.0, low = named, high = named;
  int turns = 0, direction = 0;
  bool allClear = true, first = true;
  // The furthest readings down and up since the swing last turned. A turn
  // is a move back from there by kSwingStep or more, however small the
  // steps it takes: windows half a window apart follow a swing in steps
  // under kSwingStep each, and a swing seen over less than a cycle turns
  // only where it comes back from its lowest or highest reading.
  double lowest = 0.0, highest = 0.0;
  for (const WindowReading& r : readings) {
    if (std::fabs(r.note - agreement.note) > kSwingReach) continue;
    allClear = allClear && r.clear;
    weight += r.weight;
    sum += r.weight * r.note;
    low = std::min(low, r.note);
    high = std::max(high, r.note);
    if (first) {
      lowest = highest = r.note;
      first = false;
      continue;
    }
    lowest = std::min(lowest, r.note);
    highest = std::max(highest, r.note);
    if (direction <= 0 && r.note - lowest >= kSwingStep) {
      turns += direction != 0 ? 1 : 0;
      direction = 1;
      highest = r.note;
    } else if (direction >= 0 && highest - r.note >= kSwingStep) {
      turns += direction != 0 ? 1 : 0;
      direction = -1;
      lowest = r.note;
    }
  }
  if (!(weight > 0.0)) return hz;
  const bool meanElsewhere = std::lround(sum / weight) != std::lround(named);
  if (allClear && high - low > kNarrowSwingSpan && high - low <= kSwingSpan && turns >= 1 && meanElsewhere &&
      std::lround(0.5 * (low + high)) != std::lround(named))
    return 0.0;
  if (high - low <= kSwingSpan || turns < 2) return hz;
  return meanElsewhere ? 0.0 : hz;
}

// The summed level of the partials from |hz| up (from a little under it).
double LevelFrom(const std::vector<Peak>& peaks, double hz) {
  double total = 0.0;
  for (const Peak& p : peaks)
    if (Semitones(p.hz, hz) > -kNearSemitones) total += p.level;
  return total;
}

// Whether |hz|, at a strong partial of its own (-6 dB), is the fundamental
// of an odd harmonic series: partials exactly (within kHarmonicSemitones)
// on its third and its fifth harmonics, each at least kBarFundamental
// (-20 dB). The sound repeats at |hz| (a clarinet, an electric piano's
// tine). A bar's or a bell's modes are no such series: a xylophone's
// second mode lies near three times its first, but its third near six
// times, not five, and no mode of a bar has partials on two odd multiples
// of itself. A partial under such a reading that is no fraction of it (an
// electric piano's tone of fixed pitch, whatever the key) is another
// component of the sound, not a bar's fundamental under its overtone.
bool OddHarmonicSeries(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const Peak* own = PeakNear(spectrum.peaks, hz, kNearSemitones);
  if (own == nullptr || own->level < kStrongPartial) return false;
  for (const double n : {3.0, 5.0}) {
    const Peak* p = PeakNear(spectrum.peaks, n * own->hz, kHarmonicSemitones);
    if (p == nullptr || p->level < kBarFundamental) return false;
  }
  return true;
}

// Whether |hz|, at a strong partial of its own (-6 dB), carries a row of
// its harmonics: every partial over it lies exactly (within
// kHarmonicSemitones) on one of its harmonics, and kHarmonicRow or more
// harmonics hold one. Partials on a row of whole multiples repeat
// together at the reading: the sound is a string's or a pipe's note (a
// guitar plucked where its even harmonics are weak, a partial of its body
// ringing alone under the note). A bar's or a bell's modes are no
// harmonics of one another, so that an upper mode has none of its own
// over it, and the partial under it says nothing of the note.
constexpr int kHarmonicRow = 3;
bool OnARowOfItsHarmonics(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const Peak* own = PeakNear(spectrum.peaks, hz, kNearSemitones);
  if (own == nullptr || own->level < kStrongPartial) return false;
  std::vector<double> harmonics;
  for (const Peak& p : spectrum.peaks) {
    if (Semitones(p.hz, own->hz) <= kNearSemitones) continue;
    const double n = std::round(p.hz / own->hz);
    if (n < 2.0 || std::fabs(Semitones(p.hz, n * own->hz)) > kHarmonicSemitones) return false;
    harmonics.push_back(n);
  }
  std::sort(harmonics.begin(), harmonics.end());
  return std::unique(harmonics.begin(), harmonics.end()) - harmonics.begin() >= kHarmonicRow;
}

// |checked|, the note the spectrum placed a reading |hz| at, unless it
// moved the fundamental of an odd harmonic series down onto a partial of
// which |hz| is no whole multiple (a bar's fundamental under its overtone,
// 2.5 to 2.9 times lower): then |hz| itself.
double KeptOnItsOddHarmonicSeries(const SteadySpectrum& spectrum, double hz, double checked) {
  if (!(checked > 0.0) || checked >= hz || !OddHarmonicSeries(spectrum, hz)) return checked;
  const double ratio = hz / checked;
  return std::fabs(ratio - std::round(ratio)) > 0.2 ? hz : checked;
}

// The partial of the note an octave above a reading |hz| that has no
// partial of its own, when that octave's partial lies exactly at twice the
// reading (so the reading is exact, and so would its harmonics be), no
// partial lies on an odd harmonic of the reading (within the reach of
// Explained) and the octave's harmonics are kEvenShare of the level of the
// partials from the reading up; nullptr otherwise. The sound repeats at
// that octave: what made the windows read twice its period is a component
// on no harmonic of either (an electric piano's tone of fixed pitch, some
// 5.2 times the reading, lines up a little better over two periods of the
// note than over one). A note that has lost its fundamental has its
// partials on the odd harmonics as well.
const Peak* OctaveOfAnInharmonicLag(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return nullptr;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const double resolution = spectrum.resolution;
  const Peak* octave = PeakNear(peaks, 2.0 * hz, kHarmonicSemitones);
  if (octave == nullptr || PeakNear(peaks, hz, kNearSemitones) != nullptr || hz < 2.0 * resolution) return nullptr;
  const bool onOdd = OnOddHarmonic(peaks, hz, [&](const Peak& p, double h) {
    return std::fabs(p.hz - h) < std::max(0.015 * h, 0.5 * resolution);
  });
  if (onOdd || Explained(peaks, octave->hz, resolution) < kEvenShare * LevelFrom(peaks, hz)) return nullptr;
  return octave;
}

constexpr double kStretchedShare = 0.01;   // the highest partial checked, 1 % sharp
constexpr double kStretchReach = 0.04;     // a partial within 4 % of its harmonic
constexpr double kStretchSlack = 0.001;    // a step may fall back a tenth of a percent
constexpr int kStretchedPartials = 3;
// Whether the partials over |base| from its second harmonic to its eighth
// each lie further sharp of their harmonic than the one before, the last
// found at least kStretchedShare sharp: a stiff string's series.
bool ClimbsSharpOver(const std::vector<Peak>& peaks, double base) {
  int found = 0;
  double last = 0.0;
  for (int k = 2; k <= 8; ++k) {
    const double harmonic = k * base;
    const Peak* near = nullptr;
    for (const Peak& p : peaks)
      if (std::fabs(p.hz / harmonic - 1.0) < kStretchReach &&
          (near == nullptr || std::fabs(p.hz - harmonic) < std::fabs(near->hz - harmonic)))
        near = &p;
    if (near == nullptr) continue;
    const double sharp = near->hz / harmonic - 1.0;
    if (sharp < last - kStretchSlack) return false;
    last = std::max(last, sharp);
    ++found;
  }
  return found >= kStretchedPartials && last >= kStretchedShare;
}

// Whether a reading |hz| that has no partial of its own sits an octave under
// a stretched series: a partial at its octave, none near its third harmonic
// (so every partial belongs to the octave's series), and the octave's next
// partials each further sharp of that octave's harmonics than the one before,
// the last found at least kStretchedShare sharp. A stiff string's partials
// climb away from its harmonics (a piano's low strings); a period twice the
// note's then lines up with them a little better than the note's own, and
// the reading lands an octave low. (A reading at the note has a partial of
// its own; one at a note that lost its fundamental has its third harmonic.)
// The period cannot tell which octave such a series names, so the note is
// left unsure.
bool UnderAStretchedSeries(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* octave = PeakNear(peaks, 2.0 * hz, kNearSemitones);
  if (octave == nullptr || PeakNear(peaks, hz, kNearSemitones) != nullptr ||
      PeakNear(peaks, 3.0 * hz, kNearSemitones) != nullptr || octave->hz < 4.0 * spectrum.resolution)
    return false;
  return ClimbsSharpOver(peaks, octave->hz);
}

// Whether |hz| reads sharp of its own partial, which names another note,
// where the partials from twice that partial up climb ever further sharp of
// its harmonics (ClimbsSharpOver): the reading is a period over which a
// stiff string's sharp upper partials line up, not its note. Asked only of
// periods no window holds clearly: such a string's windows read unclear
// periods that drift sharp of its fundamental.
bool SharpOfAStretchedSeries(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr || own->hz >= hz || own->hz < 2.0 * spectrum.resolution ||
      std::lround(Semitones(own->hz, 440.0)) == std::lround(Semitones(hz, 440.0)))
    return false;
  return ClimbsSharpOver(peaks, own->hz);
}

// Whether a reading |hz| that has no partial of its own names its note by
// the spacing of its partials: four of them on consecutive harmonics of it
// (each within kSpacingShare of the reading, or half the spectrum's
// resolution), and every strong one (kBetweenLevel, -15 dB) on a harmonic.
// Partials spaced at the reading repeat together at its period and at no
// shorter one, however faint the lowest harmonics have grown (a sitar's
// buzzing string, whose partials ring strongest 20 and more harmonics up,
// the fundamental 25 dB under them): the sound's fundamental is the
// reading. A struck bar's modes are no such row, an octave under the note
// puts partials on even harmonics only, and an organ's ranks, on the
// harmonics of its octave and of a fifth above it, put none on a harmonic
// that two or three do not divide, which four consecutive ones always hold
// (one such partial at least kBarFundamental, -20 dB: an organ's ranks can
// add a faint one).
constexpr double kSpacingShare = 0.05;
constexpr int kSpacedRow = 4;
bool SpacedAtItsPeriod(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0) || PeakNear(spectrum.peaks, hz, kNearSemitones) != nullptr) return false;
  const double reach = std::max(kSpacingShare * hz, 0.5 * spectrum.resolution);
  if (reach >= 0.25 * hz) return false;
  // The level of the partial on each harmonic that has one.
  std::vector<std::pair<int64_t, double>> harmonics;
  for (const Peak& p : spectrum.peaks) {
    const double n = std::round(p.hz / hz);
    const bool on = n >= 1.0 && std::fabs(p.hz - n * hz) <= reach;
    if (!on && p.level >= kBetweenLevel) return false;
    if (on) harmonics.emplace_back(static_cast<int64_t>(n), p.level);
  }
  std::sort(harmonics.begin(), harmonics.end());
  int row = 0;
  bool coprime = false;  // a partial of kBarFundamental on a harmonic neither two nor three divides
  for (size_t k = 0; k < harmonics.size(); ++k) {
    const auto [n, level] = harmonics[k];
    if (k > 0 && n == harmonics[k - 1].first) continue;
    if (k == 0 || n != harmonics[k - 1].first + 1) row = 0, coprime = false;
    ++row;
    coprime = coprime || (n % 2 != 0 && n % 3 != 0 && level >= kBarFundamental);
    if (row >= kSpacedRow && coprime) return true;
  }
  return false;
}

// ---- A struck bar named at its lowest mode ----
//
// A struck bar's modes are no harmonics of one another, and the one its
// windows agree on need not be its note. A bar can ring loudest at a mode
// 7.4 times its fundamental, with a weaker one 2.08 times over that, near
// enough an octave to pass for one (a G3 named F#6); another at modes 3.9
// or 14.4 times its fundamental, its windows reading half of the one and
// the note moved up onto it (an F#4 named E8). Between its modes a bar's
// period can also settle off every partial: a D5 read at 563 Hz, 72 cents
// under its 587 Hz fundamental, where its modes near 3.9 and 14.4 times
// that fundamental line up best. The note of a bar is its lowest mode.

// How far (in semitones) a partial may lie from a harmonic of another and
// still be that harmonic: a string's partials run sharp of their harmonics
// and a beat moves a peak, some 0.25 semitones at most; a bar's modes lie
// further off (a mode 3.9 times the fundamental lies 0.44 semitones under
// its fourth harmonic).
constexpr double kNearHarmonicSemitones = kOffPeakCents / 100.0;

// Whether |p| started with the note: it did not sound half as loud before
// the strike, or what sounded before held |own| at least half as loud too
// (the region starts inside the same sound's decay, where all its partials
// ring on from before).
bool StartsWithTheNote(const SteadySpectrum& spectrum, const Peak& p, const Peak& own) {
  const Peak* was = PeakNear(spectrum.earlier, p.hz, 0.25);
  if (was == nullptr || was->amplitude < 0.5 * p.amplitude) return true;
  const Peak* ownWas = PeakNear(spectrum.earlier, own.hz, 0.25);
  return ownWas != nullptr && ownWas->amplitude >= 0.5 * own.amplitude;
}

// The lowest partial (from kLowestHz) under |own| by more than
// kNearSemitones that started with the note; none when there is none.
const Peak* LowestPartialUnder(const SteadySpectrum& spectrum, const Peak& own) {
  const Peak* lowest = nullptr;
  for (const Peak& p : spectrum.peaks)
    if (p.hz >= kLowestHz && Semitones(p.hz, own.hz) < -kNearSemitones && StartsWithTheNote(spectrum, p, own) &&
        (lowest == nullptr || p.hz < lowest->hz))
      lowest = &p;
  return lowest;
}

// Whether |f| lies within kNearHarmonicSemitones of a harmonic of |of|
// (from the |from|th on).
bool OnAHarmonic(double f, double of, double from) {
  const double n = std::round(f / of);
  return n >= from && std::fabs(Semitones(f, n * of)) <= kNearHarmonicSemitones;
}

// |hz|, named at a strong partial (-6 dB), checked for a bar's upper mode:
// a partial that started with the note lies more than an octave under it
// (within an octave lie a string's body and the beats and side bands of
// its partial), the named partial is a harmonic of no partial under it,
// and no partial over it lies on a harmonic of it or of the reading. A
// string's, a pipe's or a voice's note read at its strongest partial has
// its harmonics over it, or is itself a harmonic of a partial under it (a
// fundamental read an octave or more high); an electric piano's fixed
// tone under its note has the note's own harmonics over the note. A bar
// is named at its lowest partial, where that is at least kBarFundamental
// (-20 dB, as strong as a sound's lowest partial must be to be heard as
// its note); a weaker one cannot be told from the noise of the strike,
// and the note is left open. A partial more than kFarthestBarMode times
// under the named one is no lower mode of the same bar.
double AtABarsUpperMode(const SteadySpectrum& spectrum, double hz) {
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr || own->level < kStrongPartial) return hz;
  const Peak* lowest = LowestPartialUnder(spectrum, *own);
  if (lowest == nullptr || own->hz < 2.0 * lowest->hz || own->hz > kFarthestBarMode * lowest->hz) return hz;
  for (const Peak& p : peaks) {
    if (p.hz >= kLowestHz && Semitones(p.hz, own->hz) < -kNearSemitones && OnAHarmonic(own->hz, p.hz, 1.0))
      return hz;
    if (p.hz >= 1.5 * own->hz && (OnAHarmonic(p.hz, own->hz, 2.0) || OnAHarmonic(p.hz, hz, 2.0))) return hz;
  }
  return lowest->level >= kBarFundamental ? lowest->hz : 0.0;
}

// |hz| checked for a reading off the sound's lowest partial: the partial
// near it (within kNearSemitones), at least kBarFundamental (-20 dB), with
// no partial under it that started with the note, lies more than
// kOffPeakCents off the reading and names another note, where the
// spectrum tells partials a semitone apart there. Unless a partial at the
// octave lies nearer twice the reading than twice that partial, or a
// strong partial on the reading's other side splits it (a beat, where the
// reading between the two is the note), nothing says the sound repeats at
// the reading: it is a period over which a bar's upper modes line up, or
// the mean of a swing, and the lowest partial is the note. Over a partial
// whose harmonics climb ever further sharp (a stiff string's, with a weak
// fundamental), the period lands between the fundamental and its stretched
// upper partials, sharp of the partial by however much they pull it, and
// any reading sharp of it that names another note is off it. A reading
// between the voices of a chorus (OctaveSplitAround) stays where it is:
// its lowest partial is one voice's.
double OffTheLowestPartial(const SteadySpectrum& spectrum, double hz) {
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr || own->level < kBarFundamental) return hz;
  const bool stretched = hz > own->hz && ClimbsSharpOver(peaks, own->hz);
  if ((std::fabs(100.0 * Semitones(own->hz, hz)) <= kOffPeakCents && !stretched) ||
      SameNote(hz, own->hz) ||
      !(spectrum.resolution < kSemitoneShare * own->hz) || LowestPartialUnder(spectrum, *own) != nullptr)
    return hz;
  const Peak* second = PeakNear(peaks, 2.0 * hz, kNearSemitones);
  if (second != nullptr && std::fabs(second->hz - 2.0 * hz) < std::fabs(second->hz - 2.0 * own->hz)) return hz;
  const bool split = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
    return q.level >= kStrongPartial && (q.hz - hz) * (own->hz - hz) < 0.0 &&
           std::fabs(Semitones(q.hz, hz)) <= 2.0 * kNearSemitones;
  });
  return split || OctaveSplitAround(peaks, hz) ? hz : own->hz;
}

// |hz|, a note named from the spectrum of its steady part, moved onto a
// struck bar's lowest mode where it lies at an upper mode or off the
// lowest one (0 where that mode is too weak to name).
double OnTheBarsLowestMode(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return hz;
  return OffTheLowestPartial(spectrum, AtABarsUpperMode(spectrum, hz));
}

// Whether the partials under |hz|'s own, which left a strong note with no
// partial of a bar's lowest mode strong enough to name (OnTheBarsLowestMode
// gave 0), are only the noise of its strike: each of them (every partial
// more than kNearSemitones under it, from kLowestHz, that started with the
// note) under kBarFundamental, and each dying away against the note's
// partial by kThumpFall or more from the first half of the steady part to
// the second. A struck bar's lowest mode outlasts its upper modes (the
// higher a mode, the faster it dies away), so against the mode named it
// holds its level or grows. A hammer's or a pick's thump under a string's
// note (components of a high piano note 15 and 6 times under it, some
// 22 dB down) dies away within a tenth of a second while the string rings
// on: the note named is the string's.
constexpr double kThumpFall = 0.5;  // 6 dB
bool UnderItOnlyItsStrikesThump(const PcmSpan& audio, NoteStretch stretch, const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const Peak* own = PeakNear(spectrum.peaks, hz, kNearSemitones);
  if (own == nullptr || own->level < kStrongPartial) return false;
  std::vector<double> under;
  for (const Peak& p : spectrum.peaks) {
    if (p.hz < kLowestHz || Semitones(p.hz, own->hz) >= -kNearSemitones || !StartsWithTheNote(spectrum, p, *own))
      continue;
    if (p.level >= kBarFundamental) return false;
    under.push_back(p.hz);
  }
  const int64_t half = (std::min(stretch.limit, audio.Frames()) - stretch.first) / 2;
  if (under.empty() || half < WindowFrames(audio)) return false;
  std::vector<float> x(static_cast<size_t>(half));
  SpectrumLevels early, late;
  MonoStretch(audio, stretch.first, half, x.data());
  SpectrumPeaks(x.data(), half, audio.sampleRate, &early);
  MonoStretch(audio, stretch.first + half, half, x.data());
  SpectrumPeaks(x.data(), half, audio.sampleRate, &late);
  const double ownEarly = LevelNear(early, own->hz), ownLate = LevelNear(late, own->hz);
  if (!(ownEarly > 0.0) || !(ownLate > 0.0)) return false;
  return std::all_of(under.begin(), under.end(), [&](double f) {
    return LevelNear(late, f) / ownLate < kThumpFall * LevelNear(early, f) / ownEarly;
  });
}

// The fundamental of a struck bar whose windows agree on a period a little
// longer than it: a reading |hz| with no partial of its own, nothing at its
// octave and nothing under it, the sound's lowest partial (from kLowestHz)
// its strongest too, more than kNearSemitones and at most kUnderTheBar
// semitones over the reading, where the spectrum tells partials a semitone
// apart, and a partial of at least kBetweenLevel (-15 dB) over that lowest
// one lying off its harmonics. A celesta's or a glockenspiel's modes (near
// 2.7 and 5.2 times its fundamental) are no harmonics of it, and over a lag
// somewhat longer than its period they line up about as well as over the
// period itself (a celesta D#4 at 312 Hz read at 292 Hz, its modes near 2.9,
// 5.6 and 9 times the reading). The reading is no note of the sound, whose
// fundamental, the strongest and lowest of its partials, is the note.
// nullptr where any of this fails.
constexpr double kUnderTheBar = 2.0;
const Peak* ABarsFundamentalOverTheReading(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return nullptr;
  const std::vector<Peak>& peaks = spectrum.peaks;
  if (PeakNear(peaks, hz, kNearSemitones) != nullptr || PeakNear(peaks, 2.0 * hz, kNearSemitones) != nullptr)
    return nullptr;
  const Peak* lowest = nullptr;
  for (const Peak& p : peaks)
    if (p.hz >= kLowestHz && (lowest == nullptr || p.hz < lowest->hz)) lowest = &p;
  if (lowest == nullptr || lowest->level < 1.0 || !(spectrum.resolution < kSemitoneShare * lowest->hz)) return nullptr;
  const double above = Semitones(lowest->hz, hz);
  if (above <= kNearSemitones || above > kUnderTheBar) return nullptr;
  const bool inharmonic = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) {
    return p.level >= kBetweenLevel && p.hz > 1.5 * lowest->hz && !OnAHarmonic(p.hz, lowest->hz, 2.0);
  });
  return inharmonic ? lowest : nullptr;
}

// Whether the partials next to a reading |hz| are spaced at a whole
// fraction of it: the nearest partial under the reading (more than
// kNearSemitones under it) and the nearest over it, each at least
// kBarFundamental (-20 dB, as loud as a partial must be to make a sound
// repeat; a saxophone's faint components an octave under its note and a
// fifth over it make no row of it), both lie exactly
// (within kHarmonicSemitones and a quarter of the spectrum's resolution,
// closer than the peaks of a noise fall by chance) on multiples of hz / k,
// for some k from 2 to kMostSpacings: the one under on one of the one or
// two multiples just under the reading (and started with the note, or the
// region starts inside the same sound), the one over on one of the one or
// two just over it, which are no harmonics of the reading. A period of the
// reading repeats only its own harmonics; partials between them on either
// side of it repeat together with it only over k of its periods, and the
// sound's period is at least that long. A resonance or a formant over a
// harmonic series lifts one of its upper harmonics far over its
// neighbours (a sung vowel, a horn, a filter's peak), and the period of
// that harmonic is what the windows read: the note lies under the
// reading, at hz / k or at a fundamental the spectrum may not hold, and is
// left open. A partial under the reading alone (a sub-octave, a body
// resonance) or over it alone (a string's partials stretched sharp) makes
// no such row; nor do the body or the beats of a plucked string, which lie
// closer to the note than any such row.
constexpr int kMostSpacings = 8;
bool InsideARowOfCloserPartials(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  const double reading = own != nullptr ? own->hz : hz;
  const Peak* under = nullptr;
  const Peak* over = nullptr;
  for (const Peak& p : peaks) {
    if (Semitones(p.hz, reading) < -kNearSemitones && (under == nullptr || p.hz > under->hz)) under = &p;
    if (Semitones(p.hz, reading) > kNearSemitones && (over == nullptr || p.hz < over->hz)) over = &p;
  }
  if (under == nullptr || over == nullptr || under->level < kBarFundamental || over->level < kBarFundamental)
    return false;
  if (own != nullptr ? !StartsWithTheNote(spectrum, *under, *own) : [&] {
        const Peak* was = PeakNear(spectrum.earlier, under->hz, 0.25);
        return was != nullptr && was->amplitude >= 0.5 * under->amplitude;
      }())
    return false;
  const auto on = [&](const Peak& p, double at) {
    return std::fabs(Semitones(p.hz, at)) <= kHarmonicSemitones && std::fabs(p.hz - at) <= 0.25 * spectrum.resolution;
  };
  for (int k = 2; k <= kMostSpacings; ++k) {
    const double spacing = reading / k;
    if (spacing < std::max(static_cast<double>(kLowestHz), 2.0 * spectrum.resolution)) break;
    const bool rowUnder = on(*under, (k - 1) * spacing) || (k > 2 && on(*under, (k - 2) * spacing));
    const bool rowOver = on(*over, (k + 1) * spacing) || (k > 2 && on(*over, (k + 2) * spacing));
    if (rowUnder && rowOver) return true;
  }
  return false;
}

// Whether the partial |hz| is read at is no partial of its own, only the
// skirt of a far stronger one beside it: a peak 20 dB or more under a
// partial that lies within twice the spectrum's resolution of it (inside
// the main lobe and first side lobes of the window; a partial dying away
// within the window spreads further than a steady one). No two partials of
// one harmonic series lie that close above the lowest note read, and a
// reading on such a peak that names another note than the strong partial
// (windows of a struck bar whose modes line up over a lag a semitone off
// its strongest partial) names none: the note is left open.
constexpr double kSkirtMargin = 10.0;  // 20 dB
bool OnAStrongerPartialsSkirt(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr) return false;
  return std::any_of(peaks.begin(), peaks.end(), [&](const Peak& q) {
    return q.level >= kSkirtMargin * own->level && std::fabs(q.hz - own->hz) <= 2.0 * spectrum.resolution &&
           !SameNote(hz, q.hz);
  });
}

// Whether a strong partial (kWeakFundamental of the strongest, -20 dB, or
// more) lies two octaves under the reading |hz|, within
// kNearHarmonicSemitones of a quarter of it, and its own third harmonic
// sounds too (a peak, or a faint partial: FaintPartialAt). That third
// harmonic lies three quarters of the way up to the reading, on no harmonic
// of it, so the pair is no body ringing under the note: the whole sound
// repeats at the low partial's period, and the reading is its fourth
// harmonic made loudest (a synthesizer pad whose filter lifts the fourth
// harmonic 10-15 dB over the fundamental, with no second harmonic at all),
// which the windows repeat over best. The reading then names a note two
// octaves over the one the waveform repeats at, and which of the two a
// listener names is not for the period to say: the note is left open.
constexpr double kSubharmonicDivisor = 4.0;
bool OverASubharmonicSeries(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const double sub = hz / kSubharmonicDivisor;
  if (sub < 2.0 * spectrum.resolution) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const auto on = [](const Peak& p, double f) { return std::fabs(Semitones(p.hz, f)) <= kNearHarmonicSemitones; };
  const bool strongSub =
      std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) { return p.level >= kWeakFundamental && on(p, sub); });
  if (!strongSub) return false;
  const bool third = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) { return on(p, 3.0 * sub); });
  return third || FaintPartialAt(spectrum.whole, 3.0 * sub);
}

// The note at the centre of a wide vibrato that the windows |readings| (in
// their order) read from side to side; 0 where they read none. A voice
// swinging most of a semitone either way has no half-semitone that holds
// most of its windows, or those that agree lie on one side of the swing
// (off the spectrum's partial, which lies at the centre), and the note is
// left open; what the ear hears is the centre of the swing. The top and
// the bottom of the swing are the readings where it turns (a reading at
// either end may lie anywhere on its way up or down). Where every reading
// lies within kSwingReach of their weighted mean, the highest turn lies
// more than kSwingSpan and at most kSwingReach over the lowest, and a
// quarter of their weight or more lies within half a semitone of the
// middle of the two (a swing passes its centre; a trill between two notes
// dwells on them), that middle is the centre. It names a note only where
// it lies within kCentreReach of it and the weighted mean names the same
// note: a voice whose swing centres further off sings between two notes.
// (The windows see some one and a half cycles of the swing; they place its
// centre to a few hundredths of a semitone.) The spectrum must place the
// centre on the same note (a swing around an octave's partial names
// nothing).
constexpr double kCentreReach = 0.2;
constexpr double kSwingMiddle = 0.25;
double VibratoCentre(const SteadySpectrum& spectrum, const std::vector<WindowReading>& readings) {
  double weight = 0.0, sum = 0.0;
  for (const WindowReading& r : readings) {
    weight += r.weight;
    sum += r.weight * r.note;
  }
  if (readings.size() < static_cast<size_t>(kMinVoters) || !(weight > 0.0)) return 0.0;
  const double mean = sum / weight;
  double top = mean, bottom = mean;
  for (size_t i = 0; i < readings.size(); ++i) {
    const double at = readings[i].note;
    if (std::fabs(at - mean) > kSwingReach) return 0.0;
    if (i == 0 || i + 1 == readings.size()) continue;
    const double before = readings[i - 1].note, after = readings[i + 1].note;
    if (at >= before && at >= after) top = std::max(top, at);
    if (at <= before && at <= after) bottom = std::min(bottom, at);
  }
  if (top - bottom <= kSwingSpan || top - bottom > kSwingReach) return 0.0;
  const double middle = 0.5 * (top + bottom);
  const long note = std::lround(middle);
  if (std::fabs(middle - static_cast<double>(note)) > kCentreReach || std::lround(mean) != note) return 0.0;
  double near = 0.0;
  for (const WindowReading& r : readings)
    if (std::fabs(r.note - middle) < 0.5) near += r.weight;
  if (near < kSwingMiddle * weight) return 0.0;
  const double hz = 440.0 * std::pow(2.0, (middle - 69.0) / 12.0);
  const double checked = SpectrumChecked(spectrum, hz, false);
  if (!(checked > 0.0)) return 0.0;
  // A spectrum taken over a cycle or two of so wide a swing shows its
  // partial where the voice dwells longest, at one of the turns (an E5
  // swinging 0.85 semitones either way shows it at 634 Hz, 0.67 under the
  // centre), not at the centre that it passes quickly. A partial within the
  // swing's reach confirms the centre's octave as well as one on its note.
  const double placed = 12.0 * std::log2(checked / 440.0) + 69.0;
  return std::lround(placed) == note || (placed >= bottom && placed <= top) ? hz : 0.0;
}

// Where a note that glides up into its pitch has settled: the index of the
// first of |readings| (in their order) from which on every window reads
// the same pitch, or 0 where the windows show no such glide. A synthesizer
// bass whose pitch starts most of a semitone flat and rises to its note
// over the first 100-150 ms is loudest while it glides: weighed by level,
// its flat first windows outvote the pitch it holds, and the spectrum of
// the stretch, taken mostly over the glide, shows its strongest partial
// flat too, so that the note was named a semitone low, or a reading of the
// held pitch was refused for lying off that partial. The windows show such
// a glide where
// - the last kMinVoters or more of them read a period clearly and lie
//   within kSettledSpan of each other (the pitch held);
// - every window before those lies under the lowest of them (the one just
//   before may overshoot it as the glide arrives), none more than
//   kSwingReach away (a glide, not another octave's reading);
// - those windows are louder, on average, than the held ones (the attack),
//   and their weighted mean lies kGlideDepth or more under the held pitch.
// A vibrato turns back under and over its centre, and its windows hold no
// steady stretch at its end under which all before lie. A pitch that falls
// into place, as a struck string's, sharp at its strike, is left to the
// vote.
constexpr double kSettledSpan = 0.2;
constexpr double kGlideDepth = 0.3;
size_t SettledAfterAGlideUp(const std::vector<WindowReading>& readings) {
  size_t settled = readings.size();
  double low = 0.0, high = 0.0;
  while (settled > 0) {
    const WindowReading& r = readings[settled - 1];
    const double newLow = settled == readings.size() ? r.note : std::min(low, r.note);
    const double newHigh = settled == readings.size() ? r.note : std::max(high, r.note);
    if (newHigh - newLow > kSettledSpan || !r.clear) break;
    low = newLow;
    high = newHigh;
    --settled;
  }
  if (settled == 0 || readings.size() - settled < static_cast<size_t>(kMinVoters)) return 0;
  std::vector<double> held;
  double heldWeight = 0.0;
  for (size_t i = settled; i < readings.size(); ++i) {
    held.push_back(readings[i].note);
    heldWeight += readings[i].weight;
  }
  const double heldLevel = heldWeight / static_cast<double>(held.size());
  std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2), held.end());
  const double pitch = held[held.size() / 2];
  double weight = 0.0, sum = 0.0;
  for (size_t i = 0; i < settled; ++i) {
    const WindowReading& r = readings[i];
    if (r.note < pitch - kSwingReach || (i + 1 < settled && r.note >= low) || r.note > pitch + kSwingReach) return 0;
    weight += r.weight;
    sum += r.weight * r.note;
  }
  if (!(weight > heldLevel * static_cast<double>(settled)) || sum / weight > pitch - kGlideDepth) return 0;
  return settled;
}

// Whether a reading |hz| lies far over a stronger harmonic series it is no
// part of: a partial more than kFarOverASeries times (three octaves) under
// the reading's own partial and at least twice as strong, while the
// reading's harmonics explain under kHarmonicShare of the spectrum's
// partials. What the windows repeat over there is a tone beside the note
// (a synthesizer's filter whistling at a fixed frequency some 8-10 dB under
// the note's fundamental, whatever note is played), or a high harmonic the
// filter lifts, and either names no note: the note lies far under it. A
// note's own fundamental has no partial that far under it twice as strong
// as itself. (So far up, the reading lies within a tenth of a semitone of
// some harmonic of the low partial by chance.)
constexpr double kFarOverASeries = 8.0;
bool FarOverAStrongerSeries(const SteadySpectrum& spectrum, double hz) {
  if (!spectrum.present || !(hz > 0.0)) return false;
  const std::vector<Peak>& peaks = spectrum.peaks;
  const Peak* own = PeakNear(peaks, hz, kNearSemitones);
  if (own == nullptr) return false;
  if (Explained(peaks, own->hz, spectrum.resolution) >= kHarmonicShare * TotalLevel(peaks)) return false;
  return std::any_of(peaks.begin(), peaks.end(), [&](const Peak& low) {
    return low.hz >= kLowestHz && own->hz > kFarOverASeries * low.hz && own->level <= kStrongPartial * low.level;
  });
}

// Without agreement, windows split between a note and its twelfth (three
// times it, within half a semitone) that together hold kAgreement of the
// weight agree on the note where it has a partial of its own as loud as
// kBarFundamental (-20 dB, as loud as a partial must be to make a sound
// repeat) and one at its octave, the start of a harmonic series: those
// that read the twelfth heard the note's third harmonic alone for a while
// (an oscillator synced to the note sweeps its strongest partial over it;
// an electric piano's tine rings at its third at the strike), while no
// window reads the note where the sound repeats only at its twelfth.
// |agreement| otherwise.
constexpr double kTwelfthSemitones = 19.02;
Agreement UnderItsTwelfth(const std::vector<WindowReading>& readings, const SteadySpectrum& spectrum,
                          const Agreement& agreement) {
  if (agreement.agreed || readings.empty() || !spectrum.present) return agreement;
  double total = 0.0;
  for (const WindowReading& r : readings) total += r.weight;
  const auto supportOf = [&](double note) { return SupportOf(readings, note); };
  for (const double note : {agreement.note, agreement.note - kTwelfthSemitones}) {
    const double low = supportOf(note), high = supportOf(note + kTwelfthSemitones);
    if (!(low > 0.0) || !(high > 0.0) || low + high < kAgreement * total) continue;
    const double hz = 440.0 * std::exp2((note - 69.0) / 12.0);
    const Peak* own = PeakNear(spectrum.peaks, hz, kNearSemitones);
    const Peak* octave = PeakNear(spectrum.peaks, 2.0 * hz, kNearSemitones);
    if (own != nullptr && own->level >= kBarFundamental && octave != nullptr) return {true, note, low, false};
  }
  return agreement;
}

// The note read over the steady part |stretch| of |audio|.
// Whether the spectrum shows that a reading |hz| names no note of its own:
// it lies under a stretched series or inside a row of closer partials, over
// a series two octaves under it or far over a stronger one it is no part
// of, or (where no window read it clearly, |unclear|) sharp of a stretched
// series.
bool NamesNoNoteOfItsOwn(const SteadySpectrum& spectrum, double hz, bool unclear) {
  return UnderAStretchedSeries(spectrum, hz) || InsideARowOfCloserPartials(spectrum, hz) ||
         (unclear && SharpOfAStretchedSeries(spectrum, hz)) || OverASubharmonicSeries(spectrum, hz) ||
         FarOverAStrongerSeries(spectrum, hz);
}

NoteVote VoteOverWindows(const PcmSpan& audio, NoteStretch stretch, YinWorkspace& work,
                         const WorkProgress& progress) {
  const int64_t rate = audio.sampleRate;
  const int64_t window = WindowFrames(audio);
  const int64_t frames = audio.Frames();
  std::vector<WindowReading> readings;
  // A steady part too short for kMinVoters windows is no vote: the single
  // window reads it.
  if (std::min(frames, stretch.limit) - stretch.first < window + (kMinVoters - 1) * (window / 2)) return {};
  for (int i = 0; i < kVoteWindows; ++i) {
    const int64_t start = stretch.first + i * window / 2;
    if (start + window > std::min(frames, stretch.limit)) break;
    if (!ReportProgress(progress, static_cast<double>(i + 1) / kVoteWindows)) return {.stopped = true};
    work.x.resize(static_cast<size_t>(window));
    MonoStretch(audio, start, window, work.x.data());
    const float rms = WindowRms(work.x);
    if (rms < work.gate) continue;
    LagRange lags;
    if (!Normalise(work.x.data(), window, rate, work, lags)) continue;
    const int64_t chosen = ChooseLag(work.cmnd, lags, Reading::kNote);
    const double lag = chosen < 0 ? 0.0 : RefinedLag(work.cmnd, lags, chosen);
    if (!(lag > 0.0)) continue;
    const double hz = static_cast<double>(rate) / lag;
    readings.push_back({12.0 * std::log2(hz / 440.0) + 69.0, hz, rms, work.cmnd[chosen] < kThreshold, start});
  }
  NoteVote vote{false, !readings.empty(), 0.0, readings.size()};
  if (readings.empty()) return vote;
  // A note that glides up into its pitch is read where it has settled, its
  // spectrum too: the glide's loud first windows would outvote it.
  if (const size_t settled = SettledAfterAGlideUp(readings); settled > 0) {
    stretch.first = readings[settled].start;
    readings.erase(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(settled));
  }
  const SteadySpectrum spectrum = SpectrumOf(audio, stretch);
  // Without agreement, only the readings that can be trusted vote again:
  // those whose dip is clear and that the spectrum can explain. The windows
  // at a struck bar's strike may read periods far below every partial it
  // has, over which its partials line up by chance; the attack of a low
  // string beats against partials below the note, and its windows read
  // unclear periods that wander over several notes.
  Agreement agreement = Agree(readings);
  // The centre of a swing is read over every window, before any is left out.
  const bool agreedByAll = agreement.agreed;
  const double centre = agreedByAll ? 0.0 : VibratoCentre(spectrum, readings);
  if (!agreedByAll) {
    std::erase_if(readings, [&](const WindowReading& r) { return !r.clear || !HeardInSpectrum(spectrum, r.hz); });
    agreement = Agree(readings);
  }
  if (agreement.agreed) {
    // Windows split between two octaves, none of whose dips went under the
    // threshold, hear no period clearly at either: two tones a fourth
    // apart (a lead of fifths) repeat together only far below both.
    const bool anyClear = std::any_of(readings.begin(), readings.end(), [](const WindowReading& r) { return r.clear; });
    if (agreement.split && !anyClear) return vote;
    const double agreedHz = AgreedHz(readings, agreement);
    vote.hz = KeptOnItsOddHarmonicSeries(spectrum, agreedHz, SpectrumChecked(spectrum, agreedHz, agreement.split));
    if (const Peak* bar = !(vote.hz > 0.0) && !agreement.split ? ABarsFundamentalOverTheReading(spectrum, agreedHz)
                                                               : nullptr)
      vote.hz = bar->hz;
    if (const Peak* octave = OctaveOfAnInharmonicLag(spectrum, vote.hz)) vote.hz = octave->hz;
    const double named = vote.hz;
    vote.hz = OnTheBarsLowestMode(spectrum, vote.hz);
    if (!(vote.hz > 0.0) && UnderItOnlyItsStrikesThump(audio, stretch, spectrum, named)) vote.hz = named;
    std::vector<double> agreeing;
    for (const WindowReading& r : readings)
      if (std::fabs(r.note - agreement.note) < 0.5) agreeing.push_back(r.hz);
    if ((AboveABarsLowestMode(spectrum, vote.hz) && !OddHarmonicSeries(spectrum, vote.hz) &&
         !OnARowOfItsHarmonics(spectrum, vote.hz)) ||
        OffItsPartial(spectrum, vote.hz, agreeing))
      vote.hz = 0.0;
    // A note the spectrum left open whose every agreeing window repeats
    // clearly and whose partials are spaced at the reading is that reading.
    const bool allClear = std::all_of(readings.begin(), readings.end(), [&](const WindowReading& r) {
      return r.clear || std::fabs(r.note - agreement.note) >= 0.5;
    });
    if (!(vote.hz > 0.0) && !agreement.split && allClear && SpacedAtItsPeriod(spectrum, agreedHz)) vote.hz = agreedHz;
    vote.hz = SwingChecked(readings, agreement, vote.hz);
    // Windows that agree on one side of a wide swing name no note of their
    // own; its centre may.
    if (!(vote.hz > 0.0) && !agreement.split) vote.hz = agreedByAll ? VibratoCentre(spectrum, readings) : centre;
    const bool noneClear = std::none_of(readings.begin(), readings.end(), [&](const WindowReading& r) {
      return r.clear && std::fabs(r.note - agreement.note) < 0.5;
    });
    if (NamesNoNoteOfItsOwn(spectrum, vote.hz, noneClear) || OnAStrongerPartialsSkirt(spectrum, vote.hz))
      vote.hz = 0.0;
    return vote;
  }
  // Still without agreement, each of those readings votes for the note the
  // spectrum places it at: a struck bar's windows read now
  // between its partials, now near its fundamental, and the spectrum puts
  // each on the fundamental. The spectrum has checked every such note, so
  // the agreed one is the answer; a split between octaves stays unsure.
  if (!spectrum.present) return vote;
  std::vector<WindowReading> placed;
  for (const WindowReading& r : readings) {
    const double hz = CheckedBySpectrum(spectrum.peaks, spectrum.earlier, r.hz, spectrum.resolution, &spectrum.whole);
    if (hz > 0.0) placed.push_back({12.0 * std::log2(hz / 440.0) + 69.0, hz, r.weight, r.clear});
  }
  agreement = UnderItsTwelfth(placed, spectrum, Agree(placed));
  if (agreement.agreed && !agreement.split) vote.hz = SwingChecked(placed, agreement, AgreedHz(placed, agreement));
  if (OffItsPartial(spectrum, vote.hz) || NamesNoNoteOfItsOwn(spectrum, vote.hz, false) ||
      OnAStrongerPartialsSkirt(spectrum, vote.hz))
    vote.hz = 0.0;
  // The spectrum places a wide swing's windows on the partial it shows at
  // one of the turns; the windows' own readings pass through the centre.
  if (!(vote.hz > 0.0) && !agreement.split) vote.hz = centre;
  if (centre > 0.0 && vote.hz > 0.0 && !SameNote(vote.hz, centre)) vote.hz = centre;
  return vote;
}

// The frames from a window's start within which a short range is read
// again at later windows: the steady delay and the three windows of a vote.
int64_t ShortRangeFrames(const PcmSpan& audio) {
  const int64_t window = WindowFrames(audio);
  return audio.sampleRate / kSteadyDelayDivisor + window + (kMinVoters - 1) * (window / 2);
}

// Whether a range too short for a vote, whose single window |span| reads
// |hz| (checked against |spectrum|, the range's own), names that note
// surely. Such a window lies on the note's strike, where a plucked or
// struck string still builds up its period: its first tens of milliseconds
// can repeat as well an octave below (a bass, a harp, a kalimba note read at
// its sub-octave) or a little sharp. A reading with no partial of its own
// there is such a sub-octave (the spectrum of so short a range cannot show
// a missing fundamental apart from a weak one), and where a later window
// that reads a pitch places it on another note, the range cannot tell
// which note it holds: it names none rather than a wrong one.
bool AgreesAcrossShortRange(const PcmSpan& audio, AnalysisSpan span, int64_t rangeEnd, double hz,
                            const SteadySpectrum& spectrum, YinWorkspace& work) {
  if (spectrum.present && PeakNear(spectrum.peaks, hz, kNearSemitones) == nullptr) return false;
  const int64_t rate = audio.sampleRate;
  const int64_t window = span.frames;
  const int64_t last = std::min(rangeEnd, audio.Frames()) - window;
  if (window < 1 || last <= span.start) return true;
  const double note = 12.0 * std::log2(hz / 440.0);
  std::vector<float> x(static_cast<size_t>(window));
  for (const int64_t start : {(span.start + last) / 2, last}) {
    MonoStretch(audio, start, window, x.data());
    LagRange lags;
    if (WindowRms(x) < work.gate || !Normalise(x.data(), window, rate, work, lags)) continue;
    const int64_t chosen = ChooseLag(work.cmnd, lags, Reading::kNote);
    const double lag = chosen < 0 ? 0.0 : RefinedLag(work.cmnd, lags, chosen);
    const double placed = lag > 0.0 ? SpectrumChecked(spectrum, static_cast<double>(rate) / lag, false) : 0.0;
    if (placed > 0.0 && std::fabs(12.0 * std::log2(placed / 440.0) - note) > 0.5) return false;
  }
  return true;
}

// The note of the steady part |stretch|; when no window of it reads a pitch
// at all (a note too short, or clear only just after its strike), the
// single window |span| (read into work.x) as an estimate has always read it.
// So it does when fewer than kMinVoters windows read a pitch and they name
// no note: one or two windows are no vote (a clarinet that swells up to
// its release, loudest there, leaves one window of its end to read; a high
// harp note has one window that reads a period, far under the note).
// |windowAudio| holds that window (the same audio, or a copy of the window),
// and the range ends at its frame |rangeEnd|; the range is |rangeFrames|
// long. Only a range too short for a vote has its single window on the
// note's strike: a longer one whose window lies near its end (a note that
// swells up to the region's end, loudest there) is no such range.
double EstimateNote(const PcmSpan& audio, NoteStretch stretch, const PcmSpan& windowAudio, int64_t rangeEnd,
                    int64_t rangeFrames, YinWorkspace& work, const WorkProgress& progress,
                    const std::function<AnalysisSpan(std::vector<float>&)>& readWindow) {
  const NoteVote vote = VoteOverWindows(audio, stretch, work, SubProgress(progress, 0.0, 0.5));
  if (vote.stopped) return 0.0;
  if (vote.anyPitch && (vote.hz > 0.0 || vote.voters >= kMinVoters))
    return ReportProgress(progress, 1.0) ? vote.hz : 0.0;
  const AnalysisSpan span = readWindow(work.x);
  bool unclear = false;
  const double hz = EstimateAt(windowAudio, span, work, SubProgress(progress, 0.5, 1.0), Reading::kNote, &unclear);
  // The period is checked against the spectrum from the window on: a high
  // harp note whose body rings at half its frequency repeats best an octave
  // low. A period the window does not hold clearly (its lowest dip above
  // the threshold) is checked whatever follows; a clear one only on the
  // range's own audio (after a short range may come another note), which
  // reaches that far when the range starts inside a note's decay, too late
  // for a vote, where that octave's dip is a clear one.
  if (!(hz > 0.0)) return hz;
  const int64_t spectrumEnd = span.start + SpectrumFrames(windowAudio.sampleRate);
  const NoteStretch own{span.start, span.start, span.start, unclear ? spectrumEnd : std::min(spectrumEnd, rangeEnd)};
  const SteadySpectrum spectrum = SpectrumOf(windowAudio, own);
  double checked = SpectrumChecked(spectrum, hz, false);
  if (NamesNoNoteOfItsOwn(spectrum, checked, unclear)) checked = 0.0;
  // A single window whose reading lies beside a stronger partial than its
  // own heard modes line up, not the note's period (BesideAStrongerPartial).
  if (checked > 0.0 && spectrum.present && BesideAStrongerPartial(spectrum.peaks, checked)) checked = 0.0;
  if (!(checked > 0.0) || rangeFrames >= ShortRangeFrames(windowAudio)) return checked;
  return AgreesAcrossShortRange(windowAudio, span, rangeEnd, checked, spectrum, work) ? checked : 0.0;
}

double EstimateWith(const PcmSpan& audio, int64_t startFrame, int64_t endFrame, YinWorkspace& work,
                    Reading reading, const WorkProgress& progress = {}) {
  if (!CanEstimate(audio, startFrame, endFrame)) return 0.0;
  const AnalysisSpan span = ReadWindow(audio, startFrame, endFrame, work.x);
  return EstimateAt(audio, span, work, progress, reading);
}

}  // namespace

namespace {

size_t TransformSize(size_t n) {
  size_t best = std::bit_ceil(std::max<size_t>(n, 16));
  for (size_t threes = 1; threes <= best; threes *= 3)
    for (size_t size = 16 * threes; size < best; size *= 2)
      if (size >= n) best = size;
  return best;
}

}  // namespace

const std::vector<double>& YinDifference::Compute(const float* x, int64_t n, int64_t tauMax) {
  d_.assign(static_cast<size_t>(std::max<int64_t>(tauMax + 1, 0)), 0.0);
  if (n < 2 || tauMax < 1 || tauMax >= n) return d_;
  const int64_t terms = n - tauMax;

  // r(tau) = sum over j < terms of x[j] x[j + tau] is the circular
  // correlation of the terms with the whole window; a transform of at least
  // n points keeps j + tau (at most n - 1) from wrapping around. The size is
  // the smallest 2^a 3^b (a >= 4) from n up, which FFTW transforms about as
  // fast per point as a power of two: 2304 for the 2205-frame window at
  // 44100 Hz instead of 4096.
  const size_t m = TransformSize(static_cast<size_t>(n));
  if (plan_.Size() != m) plan_ = FftPlan(m);
  const size_t bins = plan_.Bins();
  padded_.resize(m);
  spectrumRe_.resize(bins);
  spectrumIm_.resize(bins);
  prefixRe_.resize(bins);
  prefixIm_.resize(bins);
  correlation_.resize(m);

  std::copy(x, x + n, padded_.begin());
  std::fill(padded_.begin() + n, padded_.end(), 0.0f);
  plan_.RealForward(padded_.data(), spectrumRe_.data(), spectrumIm_.data());
  std::fill(padded_.begin() + terms, padded_.begin() + n, 0.0f);
  plan_.RealForward(padded_.data(), prefixRe_.data(), prefixIm_.data());
  // conj(B) A: the correlation of the terms (b) with the window (a).
  for (size_t k = 0; k < bins; ++k) {
    const float ar = spectrumRe_[k], ai = spectrumIm_[k], br = prefixRe_[k], bi = prefixIm_[k];
    spectrumRe_[k] = br * ar + bi * ai;
    spectrumIm_[k] = br * ai - bi * ar;
  }
  plan_.RealInverse(spectrumRe_.data(), spectrumIm_.data(), correlation_.data());

  // energy_[i] = sum of x[j]^2 for j < i, squares in single precision as in
  // the direct sum.
  energy_.resize(static_cast<size_t>(n) + 1);
  energy_[0] = 0.0;
  for (int64_t j = 0; j < n; ++j) energy_[j + 1] = energy_[j] + static_cast<double>(x[j] * x[j]);
  const double e0 = energy_[terms];
  for (int64_t tau = 1; tau <= tauMax; ++tau) {
    const double value = e0 + (energy_[tau + terms] - energy_[tau]) - 2.0 * static_cast<double>(correlation_[tau]);
    d_[tau] = std::max(value, 0.0);  // a sum of squares; rounding must not make it negative
  }
  return d_;
}

double EstimatePitchYin(const PcmSpan& audio, int64_t startFrame, int64_t endFrame, const WorkProgress& progress) {
  if (!CanEstimate(audio, startFrame, endFrame)) return 0.0;
  YinWorkspace work;
  work.gate = NoteGate(audio);
  const int64_t rangeEnd = std::min(endFrame, audio.Frames());
  return EstimateNote(audio, LocateNote(audio, startFrame, endFrame), audio, rangeEnd, rangeEnd - startFrame, work,
                      progress,
                      [&](std::vector<float>& x) { return ReadWindow(audio, startFrame, endFrame, x, work.gate); });
}

PitchEstimateInput PitchEstimateInput::Copy(const PcmSpan& audio, int64_t startFrame, int64_t endFrame) {
  PitchEstimateInput input;
  input.format_ = audio;
  input.format_.bytes = {};
  if (!CanEstimate(audio, startFrame, endFrame)) return input;
  const auto copyOf = [&](int64_t first, int64_t count) {
    const auto from = audio.bytes.begin() + static_cast<std::ptrdiff_t>(first * audio.blockAlign);
    const auto bytes = static_cast<std::ptrdiff_t>(std::max<int64_t>(count, 0) * audio.blockAlign);
    return std::vector<uint8_t>(from, from + bytes);
  };
  // The steady part the windows vote over.
  const NoteStretch stretch = LocateNote(audio, startFrame, endFrame);
  const int64_t steadyEnd = std::min(stretch.limit, audio.Frames());
  if (stretch.before < steadyEnd) input.steady_ = copyOf(stretch.before, steadyEnd - stretch.before);
  input.stretch_ = {stretch.attack - stretch.before, stretch.first - stretch.before, stretch.limit - stretch.before};
  // The single window read when none of them hears a pitch, and the
  // stretch after it that a note clear only after its strike is read from.
  std::vector<float> x;
  input.gate_ = NoteGate(audio);
  const auto [start, n] = ReadWindow(audio, startFrame, endFrame, x, input.gate_);
  const int64_t copied =
      std::min(std::max({n + ClearReach(audio.sampleRate), SpectrumFrames(audio.sampleRate),
                         std::min(std::min(endFrame, audio.Frames()) - start, ShortRangeFrames(audio))}),
               audio.Frames() - start);
  input.window_ = copyOf(start, copied);
  input.windowFrames_ = n;
  input.rangeEnd_ = std::min(endFrame, audio.Frames()) - start;
  input.rangeFrames_ = std::min(endFrame, audio.Frames()) - startFrame;
  return input;
}

double PitchEstimateInput::Estimate(const WorkProgress& progress) const {
  if (window_.empty()) return 0.0;
  // The copies, estimated as the whole audio is: the same samples.
  PcmSpan steady = format_;
  steady.bytes = steady_;
  PcmSpan copy = format_;
  copy.bytes = window_;
  YinWorkspace work;
  work.gate = gate_;
  const NoteStretch stretch{0, stretch_[0], stretch_[1], stretch_[2]};
  return EstimateNote(steady, stretch, copy, rangeEnd_, rangeFrames_, work, progress, [&](std::vector<float>& x) {
    x.resize(static_cast<size_t>(windowFrames_));
    MonoStretch(copy, 0, windowFrames_, x.data());
    return AnalysisSpan{0, windowFrames_};
  });
}

namespace {

// Whether a quarter or more of the pitched hops [first, last) read |note| in
// another octave (the hops of a segment: those that start in it).
bool OctaveInDoubt(const std::vector<int32_t>& notes, int32_t note, int64_t first, int64_t last) {
  int pitched = 0, otherOctave = 0;
  for (int64_t h = first; h < last; ++h) {
    const int32_t heard = notes[static_cast<size_t>(h)];
    if (heard < 0) continue;
    ++pitched;
    otherOctave += heard != note && (heard - note) % 12 == 0;
  }
  return otherOctave > 0 && 4 * otherOctave >= pitched;
}

// A note plucked and sliding up into its pitch (a sitar's, a slide
// guitar's, a scooped voice's) reads the note under it while it rises, then
// its own note: where the pitch is heard only as long as a short note lasts,
// each part is shorter than a segment must be, and the note is lost. Hops
// that come out of a gap in the pitch (two unpitched hops, and the hop the
// note sets in at) and rise into a note held from there on for longer than
// a segment's shortest length read that note: at least three hops in a row
// (a single one off or unpitched among them passed over), each within 0.85
// semitone under the note, none more than 0.05 semitone over the next,
// rising by a quarter of a semitone or more in all. An in-tune note a
// semitone under reads at most some cents sharp of its own note, and a note
// moved to legato starts out of the note before, not out of a gap: both keep
// their readings.
void ReadSlidesIntoTheirNote(const std::vector<double>& pitches, uint32_t rate, std::vector<int32_t>& notes) {
  const auto hopsIn = [&](double seconds) {
    return static_cast<size_t>(seconds * rate / static_cast<double>(kSegmentHop));
  };
  const size_t held = hopsIn(0.06) + 1, reach = hopsIn(0.2);
  const auto under = [&](double pitch, int32_t note) { return pitch > note - 0.85 && pitch < note; };
  std::vector<int32_t> read = notes;
  for (size_t s = 1; s + held <= notes.size(); ++s) {
    const int32_t note = notes[s];
    if (note < 0 || notes[s - 1] == note) continue;
    bool steady = true;
    for (size_t k = s; k < s + held && steady; ++k) steady = notes[k] == note;
    if (!steady) continue;
    size_t first = s;  // the earliest hop of the slide found so far
    double lowest = pitches[s];
    for (size_t k = s; k-- > 0 && s - k <= reach;) {
      if (under(pitches[k], note) && pitches[k] <= lowest + 0.05) {
        first = k;
        lowest = pitches[k];
      } else if (k + 1 < first) {
        break;  // two hops in a row that are not part of it
      }
    }
    if (s - first < 3 || lowest > pitches[s] - 0.25) continue;
    // The hop the note sets in at reads its first window half empty, and
    // may stand off the slide: passed over too.
    if (first >= 3 && pitches[first - 1] > 0.0) --first;
    if (first < 2 || pitches[first - 1] > 0.0 || pitches[first - 2] > 0.0) continue;
    for (size_t k = first; k < s; ++k)
      if (under(pitches[k], note)) read[k] = note;
  }
  notes = std::move(read);
}

// A voice or a bowed string with a wide vibrato swings some way above and
// below its note several times a second; where the swing crosses the middle
// between two notes, the hops read the note and its neighbour by turns,
// every stretch shorter than a note must be, and the note is lost (a whole
// sung phrase gave no region). Such a swing is read at its centre. The turns
// of the pitch are found with a hysteresis of a fifth of a semitone, so that
// a reading's jitter makes none; a swing runs from one turn to the next, 40
// to 250 ms later (a vibrato of 2 to 12 Hz) and 0.2 to 2 semitones away, and
// its centre is the middle of its two turns. Four swings or more in a row
// (two whole cycles) whose centres stay within 0.35 semitone of their mean
// hold one note, the one nearest that mean: every hop from their first turn
// to their last reads it, where those hops read just that note and one
// neighbour by turns, none of them held as long as a note must be (0.2 s). A
// note held that long is kept as read, and with it the place where it
// changes. Swings that read three notes, or whose centre lies within a cent
// of the middle between their two (either note could be meant), are left
// as read. A note played next, a semitone or more away, moves the centre
// and starts a run of its own; a swing across the change stays as it was
// read, as do the hops before a run's first turn and after its last.
void ReadVibratoAtItsCentre(const std::vector<double>& pitches, uint32_t rate, std::vector<int32_t>& notes) {
  constexpr double kHysteresis = 0.2, kWidest = 2.0, kHeld = 0.35;
  const double hop = static_cast<double>(kSegmentHop) / rate;
  const auto apart = [&](size_t a, size_t b) { return static_cast<double>(b - a) * hop; };
  std::vector<size_t> turns;  // hop indices, maxima and minima by turns, within one pitched stretch
  const auto readRun = [&]() {
    // Chains of turns each a vibrato's half cycle from the one before.
    size_t k = 0;
    while (k + 1 < turns.size()) {
      size_t end = k + 1;
      const auto swing = [&](size_t j) {
        const double d = std::abs(pitches[turns[j]] - pitches[turns[j - 1]]);
        const double t = apart(turns[j - 1], turns[j]);
        return d >= kHysteresis && d <= kWidest && t >= 0.04 && t <= 0.25;
      };
      if (!swing(end)) {
        ++k;
        continue;
      }
      while (end + 1 < turns.size() && swing(end + 1)) ++end;
      // Swings turns[j]..turns[j + 1] for j in [k, end); grouped by centre.
      size_t g = k;
      while (g < end) {
        double sum = 0.0;
        size_t h = g;
        while (h < end) {
          const double centre = (pitches[turns[h]] + pitches[turns[h + 1]]) / 2.0;
          if (h > g && std::abs(centre - sum / static_cast<double>(h - g)) > kHeld) break;
          sum += centre;
          ++h;
        }
        const double mean = sum / static_cast<double>(h - g);
        const auto note = static_cast<int32_t>(std::floor(mean + 0.5));
        size_t longest = 0, run = 0;
        int32_t lowest = notes[turns[g]], highest = lowest;
        for (size_t x = turns[g]; x <= turns[h]; ++x) {
          run = x > turns[g] && notes[x] == notes[x - 1] ? run + 1 : 1;
          longest = std::max(longest, run);
          lowest = std::min(lowest, notes[x]);
          highest = std::max(highest, notes[x]);
        }
        // A centre on the very middle between the two notes read (within
        // a cent) names neither of them: the readings stay.
        if (h - g >= 4 && static_cast<double>(longest) * hop < 0.2 && lowest >= 0 && highest - lowest == 1 &&
            std::abs(mean - std::floor(mean) - 0.5) >= 0.01) {
          for (size_t x = turns[g]; x <= turns[h]; ++x) notes[x] = note;
        }
        g = h;
      }
      k = end;
    }
    turns.clear();
  };
  size_t h = 0;
  while (h < pitches.size()) {
    if (pitches[h] <= 0.0) {
      ++h;
      continue;
    }
    // One stretch of pitched hops.
    int direction = 0;  // +1 climbing to a maximum, -1 falling to a minimum
    size_t low = h, high = h, candidate = h;
    for (; h < pitches.size() && pitches[h] > 0.0; ++h) {
      const double p = pitches[h];
      if (direction == 0) {
        if (p < pitches[low]) low = h;
        if (p > pitches[high]) high = h;
        if (p - pitches[low] >= kHysteresis) {
          direction = 1;
          candidate = h;
        } else if (pitches[high] - p >= kHysteresis) {
          direction = -1;
          candidate = h;
        }
      } else if ((direction > 0) == (p >= pitches[candidate])) {
        candidate = h;
      } else if (std::abs(p - pitches[candidate]) >= kHysteresis) {
        turns.push_back(candidate);
        direction = -direction;
        candidate = h;
      }
    }
    readRun();
  }
}

// Hops analysed between two progress reports: a sixty-fourth of the audio, so
// that short audio too reports as it goes, but at most some 20 to 30 ms of
// work on one core (a hop costs about 20 us at 44100 Hz; its window, and its
// cost, grow with the rate: about 60 us at 96000 Hz). A range is cut into
// chunks for the cores, so ranges much shorter would spend their time
// starting threads.
size_t HopsPerReport(size_t hops, uint32_t rate) {
  const size_t most = std::max<size_t>(64, size_t{1024} * 44100 / std::max<uint32_t>(rate, 1));
  return std::clamp<size_t>(hops / 64, 64, most);
}

}  // namespace

std::vector<NoteSegment> DetectNoteSegments(const PcmSpan& audio, unsigned threads, const WorkProgress& progress) {
  const int64_t frames = audio.Frames();
  if (frames <= 0 || audio.sampleRate < 1) return {};
  const auto minLength = static_cast<int64_t>(audio.sampleRate * 0.06);
  const int64_t range = std::max<int64_t>(1, SegmentRange(audio.sampleRate));

  // Every hop's note (-1 = no pitch) first; the hops are independent, and
  // analysed range by range with a report after each.
  const auto hops = static_cast<size_t>((frames + kSegmentHop - 1) / kSegmentHop);
  std::vector<int32_t> notes(hops);
  std::vector<double> pitches(hops);  // in semitones (MIDI note numbers); 0: no pitch
  const size_t perReport = HopsPerReport(hops, audio.sampleRate);
  for (size_t first = 0; first < hops; first += perReport) {
    const size_t last = std::min(hops, first + perReport);
    ParallelFor(
        last - first, 16,
        [&](size_t begin, size_t end) {
          YinWorkspace work;  // sized by the first hop, reused by the others
          for (size_t h = first + begin; h < first + end; ++h) {
            const int64_t p = static_cast<int64_t>(h) * kSegmentHop;
            const double hz = EstimateWith(audio, p, std::min(frames, p + range), work, Reading::kHop);
            pitches[h] = hz > 0.0 ? 12.0 * std::log2(hz / 440.0) + 69.0 : 0.0;
            notes[h] = hz > 0.0 ? static_cast<int32_t>(std::floor(pitches[h] + 0.5)) : -1;
          }
        },
        threads);
    if (!ReportProgress(progress, static_cast<double>(last) / static_cast<double>(hops))) return {};
  }

  ReadSlidesIntoTheirNote(pitches, audio.sampleRate, notes);
  ReadVibratoAtItsCentre(pitches, audio.sampleRate, notes);

  // A change is confirmed by the second hop in a row that agrees on it.
  std::vector<NoteSegment> segments;
  const auto closeSegment = [&](int32_t note, int64_t start, int64_t end) {
    if (note == -1 || end - start <= minLength) return;
    const int64_t firstHop = start / kSegmentHop, endHop = (end + kSegmentHop - 1) / kSegmentHop;
    segments.push_back({note, start, end, OctaveInDoubt(notes, note, firstHop, endHop)});
  };
  int32_t current = -1;  // note of the open segment; -1 = none (a gap)
  int64_t currentStart = 0;
  int32_t candidate = -1;
  int agreeing = 0;
  for (size_t h = 0; h < hops; ++h) {
    const int64_t p = static_cast<int64_t>(h) * kSegmentHop;
    const int32_t note = notes[h];
    if (note == current) {
      agreeing = 0;
      candidate = -1;
    } else if (note != candidate) {
      candidate = note;
      agreeing = 1;
    } else if (++agreeing >= 2) {
      closeSegment(current, currentStart, p);
      current = note;
      currentStart = p;
      agreeing = 0;
      candidate = -1;
    }
  }
  closeSegment(current, currentStart, frames);
  return segments;
}

std::string FormatPitchReport(double hz) {
  if (!(hz > 0.0) || !std::isfinite(hz)) return "Pitch not detected.";
  const auto midi = static_cast<int>(std::round(12.0 * std::log2(hz / 440.0) + 69.0));
  const double cents = midi > 0 ? 1200.0 * std::log2(hz / (440.0 * std::pow(2.0, (midi - 69) / 12.0))) : 0.0;
  return Format("Estimated Pitch:\n\nFrequency: %.2f Hz\nNote: %s (MIDI: %d)\nDeviation: %.1f cents\n", hz,
                MidiNoteName(midi).c_str(), midi, cents);
}

}  // namespace zandrel
