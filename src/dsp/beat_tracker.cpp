#include "dsp/beat_tracker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/parallel.h"
#include "dsp/sample_access.h"

namespace zandrel {
namespace {

using Complex = std::complex<float>;

constexpr float kTwoPi = 6.2831855f;
constexpr uint32_t kTwiddleCacheSize = kBeatWindowSize;

// How the time of a detection divides among its stages on one core (ten
// minutes of 24-bit stereo at 44100 Hz: about 40 % mono conversion, most of
// it spent touching the new pages of the mono signal, 50 % onsets, 7 %
// tracking, the grid next to nothing), so that the progress moves evenly:
// DetectBeats gives the mono conversion [0, kMonoShare), TrackBeats
// [kMonoShare, kGridStart) and the grid fit the rest; inside TrackBeats the
// onsets take the first kOnsetShare of its part.
constexpr double kMonoShare = 0.4;
constexpr double kGridStart = 0.99;
constexpr double kOnsetShare = 0.88;
// Ranges between reports. An onset hop costs about 10 us on one core, a
// tracked hop a few, a grid candidate a few per thousand beats.
constexpr size_t kMostOnsetHopsPerReport = 2048;
constexpr uint64_t kTrackedHopsPerReport = 1024;
constexpr uint64_t kGridCandidatesPerReport = 64;
// The octave check of a grid: the tempo is halved when one of every other
// beat's accents falls under this share of the other's, and doubled when
// the points halfway between the beats are accented at least this share of
// the beats themselves; never below or above these tempi.
constexpr double kWeakBeatShare = 0.4;
constexpr double kHalfBeatShare = 0.8;
constexpr double kSlowestOctaveBpm = 60.0;
constexpr double kFastestOctaveBpm = 200.0;
// The phase check of a grid: it moves to another phase only when the drum
// accents there are kStrongerPhaseShare times as strong as those near its
// own beats (within an eighth of a period), and that phase lies more than
// kFarPhaseShare of a period away (a grid a sixteenth off is moved). A
// phase with a beat on the backbeat counts kBackbeatBonus stronger: the
// backbeat is the place, in a span of two beats, where the onsets between
// kSnareBandLowHz and kSnareBandHighHz (the snare's body and crack, the
// clap; the kick's body lies below them, most of the hats' sizzle above)
// are strongest on average over the signal. A groove's kicks may fall anywhere
// in the bar, but its snare hits its beats, two and four, more surely and
// more regularly than any other drum hits a place; the first hit of a loop,
// which a loop starting on its first beat puts on a beat, lies anywhere in
// the beat in a loop cut between beats (and a cut a half or a quarter beat
// late often starts on a hat or a kick of the off-beats, with nothing
// before it to tell the cut). Hats on the off-beats, as loud as a house
// groove's, still outweighed the snare in the onsets above kSnareBandLowHz
// and drew the grid to themselves. A place is the backbeat only when it is
// accented at least kBackbeatContrast times as much as the same place a
// beat later (a snare on two and four, not on one and three): hats on every
// off-beat or on every beat, with no snare, set none, and the kick, which
// the accents weigh as much as the spectral flux, keeps a four-on-the-floor
// groove's grid on its beats. (Weighing the kick less, so that a break's
// kicks between the beats would not outweigh its backbeat, took such
// grooves off their kicks.)
constexpr double kStrongerPhaseShare = 1.05;
constexpr double kFarPhaseShare = 0.1875;
constexpr double kBackbeatBonus = 0.5;
constexpr double kSnareBandLowHz = 200.0;
constexpr double kSnareBandHighHz = 3000.0;
constexpr double kBackbeatContrast = 1.5;
constexpr float kKickInSnareShare = 0.5f;
constexpr float kKickHitShare = 0.5f;
constexpr size_t kFewestKickHits = 4;
constexpr size_t kAheadFirstHop = 2;
constexpr size_t kAheadLastHop = 3;
// A hit's rises in the snare band can spread over tens of milliseconds (a
// hand clap's bursts, a flam, a snare's rattle after its crack), and the
// strongest of them can be the last, 30 to 80 ms after the hit starts,
// where the beat, placed on the hit's start, no longer counted as on the
// backbeat. The backbeat's hit starts at the earliest place, at most
// kHitSpreadSeconds and kHitSpreadShare of a period before the strongest
// (well short of a sixteenth, so that a ghost note before the backbeat is
// never taken for its start), accented at least kHitStartShare as much.
constexpr double kHitSpreadSeconds = 0.1;
constexpr double kHitSpreadShare = 0.2;
constexpr double kHitStartShare = 0.5;
// A snare on two and four has the kick of one and three a beat after it:
// the drum accents there (the kick and the onsets: DrumAccents) come to at
// least kAfterBackbeatShare of the backbeat's own. Hits on the "and" after
// the one and the three (a break whose "kick" is a high drum or a timbale
// with nothing below kKickBandHz, so that its spill stays in the snare band)
// can outweigh the snare there, but they follow the beat's hit half a beat
// before them, at least kBeforeBackbeatShare as strong, and only the hats
// play a beat after them. Hats on every eighth, as loud on the off-beats as
// on the beats, come to a fifth of such a kick's accent or a little more
// (the flux of a closed hat against a kick's flux and level rise together),
// while the kick that follows a snare on two and four comes to nearly half
// of the snare's accent and more: the share lies between the two. Such a
// place is the off-beat, not the backbeat,
// and the grid at its own tempo takes none: its phase follows the drums
// alone. (A half-time groove's snare on three shares its place with the
// kick on one and has nothing a beat later either, but nothing half a beat
// before it; the grid at twice the tempo, whose beats are half a beat
// apart, is not checked.)
constexpr double kAfterBackbeatShare = 0.3;
constexpr double kBeforeBackbeatShare = 0.5;
// How far, as a share of its period, the grid at twice a slow grid's tempo
// must want to move for the slow grid to count as lying off the beats: half
// a period is the off-beat of a straight groove, a third the swung eighth
// of a shuffle, on which a grid at half a shuffle's tempo can settle as well
// (the last triplet of every other beat, a third of a beat early); a
// sixteenth, a quarter, is not taken.
constexpr double kOffBeatShare = 0.3;
// A move shorter than this share of the doubled grid's period is a third
// (a shuffle's swung eighth) rather than a half. The grid at a slow
// shuffle's own tempo stays where the points a fast shuffle's beats would
// take carry less than kSlowShuffleShare of the accents of its beats and
// its swung eighths.
constexpr double kHalfMoveShare = 0.42;
constexpr double kSlowShuffleShare = 0.3;
// A shuffle swings long-short: its swung eighth lies two thirds into the
// beat, so the next beat follows it a third of a beat later, and the third
// of the beat after a beat is empty. A grid slow enough to double (a faster
// one can run at twice a shuffle's tempo, where a third of its period is a
// sixth of a beat and every other point an empty straight eighth) whose
// points a third of its period later carry at least kSwungAheadShare times
// the accents of the points halfway and two thirds on (a hit a triplet
// later, no straight eighth and nothing in the empty third), and at least
// kSwungBeatShare of its own points' accents (the beats there, with the
// kick and snare, weigh as much as the swung eighths), lies on the swung
// eighths; it moves a third of its period later, onto the onsets there. A
// straight groove has its hits at the halfway points, and a grid on a
// shuffle's beats its swung eighths two thirds on.
constexpr double kSwungAheadShare = 3.0;
constexpr double kSwungBeatShare = 0.5;
// A grid too fast to double whose points between the beats rise in level at
// least this many times as much as its beats is moved onto them.
constexpr double kOffBeatLevelShare = 1.5;
constexpr double kKickBandHz = 150.0;
// Such a grid is moved as well when a kick falls halfway between every two
// of its beats (the kick band rises there at least kEveryKickShare of its
// mean rise between them) and its beats rise in that band less than
// kNoKickShare as much in all.
constexpr double kEveryKickShare = 0.5;
constexpr double kNoKickShare = 0.2;
// The tempo check of a grid: a period 2/3 as long is taken when the drum
// accents recur at it at least this share as strongly as at the grid's own;
// one 3/2 as long when they recur at least this many times as strongly.
constexpr double kTwoThirdsPeriodShare = 0.6;
constexpr double kThreeHalvesPeriodShare = 2.0;
// The bar check of a grid's tempo: a groove repeats itself every bar, and
// its drum accents recur a bar of four beats later more strongly than at a
// lag that is no whole number of beats. A grid at 4/3, 4/5 or 2/3 of the
// tempo (the tracker, on a short loop, can settle on a lag between a
// groove's hits) counts bars of 5 1/3, 3 1/5 or 2 2/3 true beats, which
// repeat little. A period in such a ratio to the grid's is taken when the
// accents recur a bar of it later at least kBarRecurrenceShare times as
// strongly as a bar of the grid's own later (or two bars, when the grid
// runs at twice the tempo and its bar is half of one). A period 3/4, 5/4
// or 3/2 of the grid's makes a bar of 3, 5 or 6 of its beats, which a
// groove whose beats sound alike (four on the floor) repeats as well as
// its bar: those are taken only when they recur kWholeBeatsBarShare times
// as strongly. The bar must fit twice in the signal (a loop of two bars
// is exactly that long, give or take the cut).
// A bar is read at a single lag near the length of a short loop, where few
// hops overlap and a lag between the hits can recur by chance; the beats,
// read at one, two and four of them (Recurrence), span the whole loop. A
// true tempo faster than the grid's has its beats recur about as strongly
// as the grid's own, or more: a period shorter than the grid's whose beats
// recur less than kFasterBeatsShare as strongly is a lag between the hits,
// whatever its bar shows, and is not taken.
constexpr double kBarRecurrenceShare = 1.15;
constexpr double kWholeBeatsBarShare = 2.5;
constexpr double kBarFitSlack = 1.05;
constexpr double kBeatsPerBar = 4.0;
constexpr double kFasterBeatsShare = 0.5;
// The period check of a grid: the tracker's period can be up to about 2 %
// off, and its beats jump between the beats and the hits beside them, which
// the grid fit follows; over a loop of 16 s such a grid strays from its
// beats by a sixteenth and more. Periods within kPeriodSearchShare of the
// grid's are tried against the drum accents of at most kMostCheckedBeats
// beats either side of the middle of the signal, and the grid is replaced
// when, in that stretch, it lies more than kGridStraySeconds from the grid
// that fits the hits best (one that holds to the hits as closely is kept as
// it is).
constexpr double kPeriodSearchShare = 0.03;
constexpr double kMostCheckedBeats = 64.0;
constexpr double kGridStraySeconds = 0.02;
// How near either end of the signal a grid time counts as lying on it.
constexpr double kEdgeSlackSeconds = 0.015;
// How long, in hops, the onset value of a hit goes on rising after its
// start, on average over clicks and drums.
constexpr double kOnsetRiseHops = 0.25;
// Where a grid's hits start when they swell. The onsets (the spectral flux,
// on linear magnitudes) peak where a hit's amplitude rises most, and a
// synthesizer's hit that climbs from -40 dB to its peak over 30 to 80 ms
// rises most near its top, 30 to 50 ms after it starts, where the grid then
// lies: a slice cut there loses the attack. On a level in decibels such a
// hit rises most where it starts (or where a hat struck with it clicks,
// whose decay can hide the start of the hit's climb). The level is the
// peak of every kStartFrameSamples, held with a release of
// kStartReleaseSeconds (a kick's cycles of 20 ms must not pass for dips);
// a hit starts at the steepest step of its level, at least kStartStepDb,
// within kHitSpreadSeconds and kHitSpreadShare of a period before its
// loudest frame within half a hop of the grid's beat, from which the level
// climbs to that frame without falling more than kStartDipDb below what it
// reached: a hat struck with the hit dies away by less before the hit's
// climb overtakes it, while a hit a sixteenth before it (a grid at half the
// tempo reaches that far) dies away by 20 dB and more. Only when the
// median over at least kFewestStarts beats (and a quarter of them) lies
// more than kSwellLeadSeconds before the grid, and at least half of them
// lie within kStartAgreementSeconds of it, does the grid move there: a
// drum's attack lies within a few milliseconds of where the onsets put it,
// and the grid keeps its place; a grid lagging its hits lags them all
// alike, while starts scattered over the span before the beats (steps of a
// loud groove's level between its hits) show no lag.
constexpr uint32_t kStartFrameSamples = kBeatHopSize / 8;
constexpr double kStartReleaseSeconds = 0.03;
constexpr double kStartStepDb = 3.0;
constexpr double kStartDipDb = 12.0;
constexpr double kSwellLeadSeconds = 0.02;
constexpr double kStartAgreementSeconds = 0.006;
constexpr size_t kFewestStarts = 4;

// Twiddles of every level of a recursive FFT of size N: level M (2 <= M <= N)
// holds M / 2 values w = (cos t, sin t), t = k * (-2 pi) / M in single
// precision, starting at offset M / 2 - 1.
std::vector<Complex> MakeTwiddles(size_t n) {
  std::vector<Complex> table(n > 1 ? n - 1 : 0);
  for (size_t m = 2; m <= n; m <<= 1) {
    for (size_t k = 0; k < m / 2; ++k) {
      const float theta = static_cast<float>(k) * -kTwoPi / static_cast<float>(m);
      table[m / 2 - 1 + k] = Complex(std::cos(theta), std::sin(theta));
    }
  }
  return table;
}

// Decimation in time, out of place: the even-indexed values of |in| (taken
// with |stride|) are transformed into out[0, n/2), the odd ones into
// out[n/2, n), then joined by the butterflies X[k] = E[k] + w O[k],
// X[k + n/2] = E[k] - w O[k].
void RecursiveFFTInto(const Complex* in, size_t stride, Complex* out, size_t n, const Complex* twiddles) {
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  const size_t half = n / 2;
  RecursiveFFTInto(in, 2 * stride, out, half, twiddles);
  RecursiveFFTInto(in + stride, 2 * stride, out + half, half, twiddles);
  const Complex* w = twiddles + half - 1;
  for (size_t k = 0; k < half; ++k) {
    const Complex e = out[k], o = out[k + half];
    const Complex t(w[k].real() * o.real() - w[k].imag() * o.imag(), w[k].real() * o.imag() + w[k].imag() * o.real());
    out[k] = Complex(e.real() + t.real(), e.imag() + t.imag());
    out[k + half] = Complex(e.real() - t.real(), e.imag() - t.imag());
  }
}

// Position of the maximum at m refined by the parabola through its
// neighbours; m itself at either end or when the parabola is flat.
float RefinedPeak(const FloatVec& v, uint32_t m) {
  if (m == 0 || m + 1 >= v.size()) return static_cast<float>(m);
  const float a = v[m - 1], b = v[m], c = v[m + 1];
  const float den = a - 2.0f * b + c;
  if (den == 0.0f) return static_cast<float>(m);
  return static_cast<float>(m) + 0.5f * (a - c) / den;
}

// The comb filter over the autocorrelation: for each lag i in 1..lagLen-2,
// the sum over a = 1..A and b = 1..2a-1 of acf[i a + b - a], each divided by
// 2a - 1 when |normalise|; entries 0 and lagLen - 1 stay 0. The 2a - 1 values
// of the a-th multiple are centred on the lag i a: read from i a onward
// instead, they centre on (i + (a - 1) / a) a, and the comb's peak, hence the
// tempo period, comes out more than half a hop short.
void CombFilter(const FloatVec& acf, uint32_t numerator, bool normalise, FloatVec& comb) {
  std::fill(comb.begin(), comb.end(), 0.0f);
  const size_t lagLen = comb.size();
  for (size_t i = 1; i + 1 < lagLen; ++i) {
    for (uint32_t a = 1; a <= numerator; ++a) {
      for (uint32_t b = 1; b < 2 * a; ++b) {
        const size_t index = i * a + b - a;  // i a - (a - 1) .. i a + (a - 1); i >= 1 keeps it >= 0
        if (index >= acf.size()) continue;
        comb[i] += normalise ? acf[index] / static_cast<float>(2 * a - 1) : acf[index];
      }
    }
  }
}

uint32_t ChooseTimeSignature(const BeatTracker& bt) {
  if (!(bt.gp >= 2.0f)) return 4;
  const auto g = static_cast<int64_t>(bt.gp);
  float three = 0.0f, four = 0.0f;
  for (int64_t k = -2; k <= 1; ++k) {
    if (3 * g + k < static_cast<int64_t>(bt.acf.size())) three += bt.acf[3 * g + k];
    if (4 * g + k < static_cast<int64_t>(bt.acf.size())) four += bt.acf[4 * g + k];
  }
  return three > four ? 3 : 4;
}

// The spectral-flux onset value of one hop: the vocoder and flux stages.
// |band|, when given, receives the part of it from bins [|firstBandBin|,
// |endBandBin|).
float HopOnset(PhaseVocoder& vocoder, FloatVec& fluxMemory, SpectrumFrame& spectrum, const float* hop,
               float* band = nullptr, size_t firstBandBin = 0, size_t endBandBin = 0) {
  PhaseVocoderStep(vocoder, hop, spectrum);
  if (!band) return SpectralFlux(fluxMemory, spectrum);
  // As SpectralFlux, summed in the same order, in one pass with the part.
  float onset = 0.0f, inBand = 0.0f;
  const size_t bins = std::min<size_t>({spectrum.magnitudes.size(), fluxMemory.size(), kFluxBins});
  const size_t first = std::min(firstBandBin, bins), end = std::clamp(endBandBin, first, bins);
  for (size_t j = 0; j < bins; ++j) {
    const float rise = spectrum.magnitudes[j] - fluxMemory[j];
    if (rise > 0.0f) {
      onset += rise;
      if (j >= first && j < end) inBand += rise;
    }
    fluxMemory[j] = spectrum.magnitudes[j];
  }
  *band = inBand;
  return onset;
}

// The mean square of the samples of hops h - 2 .. h + 2 of |signal|, hops
// before its start left out and samples past its end counted as silence.
float MeanSquareAround(std::span<const float> signal, size_t h) {
  const size_t first = (h >= 2 ? h - 2 : 0) * kBeatHopSize;
  const size_t last = (h + 3) * kBeatHopSize;
  float sum = 0.0f;
  for (size_t i = first; i < std::min(last, signal.size()); ++i) sum += signal[i] * signal[i];
  return sum / static_cast<float>(last - first);
}

// Everything of a tracker step after the onset value: detection function,
// beat tracking and the beat report of hop |h| of |signal|. A beat is only
// reported where the signal is not silent; the level is judged over the hop
// and two hops either side, because a predicted beat often lands a hop or
// two before the hit it belongs to, in the quiet just before it.
float AdvanceTempoTracker(TempoTracker& tt, std::span<const float> signal, size_t h, float onset) {
  if (tt.step < 2) return 0.0f;  // no room for a single beat
  tt.onset[0] = onset;
  if (tt.blockPosition + 1 == static_cast<int32_t>(tt.step)) {
    BeatTrackerStep(tt.beats, tt.window, tt.beatOutput);
    std::copy(tt.window.begin() + tt.step, tt.window.end(), tt.window.begin());
    std::fill(tt.window.end() - tt.step, tt.window.end(), 0.0f);
    tt.blockPosition = -1;
  }
  tt.blockPosition += 1;
  const float thresholded = PeakPickerStep(tt.picker, onset, &tt.peakOutput[0]);
  tt.window[tt.winlen - tt.step + static_cast<uint32_t>(tt.blockPosition)] = thresholded;

  float result = 0.0f;
  const auto count = std::min<size_t>(static_cast<size_t>(std::max(tt.beatOutput[0], 0.0f)), tt.beatOutput.size());
  for (size_t i = 1; i < count; ++i) {
    if (std::floor(tt.beatOutput[i]) != static_cast<float>(tt.blockPosition)) continue;
    float meanSquare = MeanSquareAround(signal, h);
    if (!(meanSquare > 0.0f)) meanSquare = 1e-20f;
    if (10.0f * std::log10(meanSquare) < tt.silence) continue;  // no beats in silent hops
    result = tt.beatOutput[i] - std::floor(tt.beatOutput[i]);
    tt.lastBeat = tt.framesDone + static_cast<uint64_t>(std::round(static_cast<float>(tt.hopSize) * result));
  }
  tt.framesDone += tt.hopSize;
  return result;
}

}  // namespace

// --- FloatVec helpers ---

uint32_t FloatVecMaxIndex(const FloatVec& v) {
  if (v.size() < 2) return 0;
  uint32_t best = 0;
  for (uint32_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

void FloatVecWeight(FloatVec& a, const FloatVec& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) a[i] *= b[i];
}

void FloatVecShift(FloatVec& v) {
  const size_t half = v.size() / 2;
  for (size_t i = 0; i < half; ++i) std::swap(v[i], v[i + half]);
}

// --- FFT and phase vocoder ---

void RecursiveFFT(std::vector<Complex>& values) {
  const size_t n = values.size();
  if (n < 2 || !std::has_single_bit(n)) return;
  static const std::vector<Complex> kCachedTwiddles = MakeTwiddles(kTwiddleCacheSize);
  std::vector<Complex> ownTwiddles;
  const Complex* twiddles = kCachedTwiddles.data();
  if (n > kTwiddleCacheSize) {
    ownTwiddles = MakeTwiddles(n);
    twiddles = ownTwiddles.data();
  }
  std::vector<Complex> out(n);
  RecursiveFFTInto(values.data(), 1, out.data(), n, twiddles);
  values.swap(out);
}

PhaseVocoder NewPhaseVocoder() {
  PhaseVocoder pv;
  for (uint32_t i = 0; i < kBeatWindowSize; ++i) {
    const double angle = 2.0 * std::numbers::pi * i / kBeatWindowSize;
    pv.hann[i] = 0.5f * (1.0f - std::cos(static_cast<float>(angle)));
  }
  return pv;
}

void PhaseVocoderStep(PhaseVocoder& pv, const float* hop, SpectrumFrame& spectrum) {
  std::copy(pv.overlap.begin(), pv.overlap.end(), pv.window.begin());
  std::copy(hop, hop + kBeatHopSize, pv.window.begin() + kBeatHopSize);
  std::copy(hop, hop + kBeatHopSize, pv.overlap.begin());

  // Windowed, with the halves swapped: zero phase at the window's centre.
  constexpr uint32_t kHalf = kBeatWindowSize / 2;
  for (uint32_t i = 0; i < kBeatWindowSize; ++i) pv.windowed[(i + kHalf) % kBeatWindowSize] = pv.window[i] * pv.hann[i];
  // Only the magnitudes of the lower half are used: a real-input transform,
  // and no phases.
  float* const re = pv.bins.data();
  float* const im = re + FftPlan::SplitOffset(kFluxBins);
  pv.plan.RealForward(pv.windowed.data(), re, im);
  spectrum.magnitudes.resize(kFluxBins);
  for (uint32_t k = 0; k < kFluxBins; ++k) spectrum.magnitudes[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

float SpectralFlux(FloatVec& memory, const SpectrumFrame& spectrum) {
  float onset = 0.0f;
  const size_t bins = std::min<size_t>({spectrum.magnitudes.size(), memory.size(), kFluxBins});
  for (size_t j = 0; j < bins; ++j) {
    if (spectrum.magnitudes[j] > memory[j]) onset += spectrum.magnitudes[j] - memory[j];
    memory[j] = spectrum.magnitudes[j];
  }
  return onset;
}

// --- Peak picker ---

void FilterFiltBiquad(const PeakPicker& p, FloatVec& values, FloatVec& scratch) {
  scratch.resize(values.size());
  auto run = [&p](auto first, auto last, auto out) {
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    for (; first != last; ++first, ++out) {
      const float x = *first;
      const float y = p.b0 * x + p.b1 * x1 + p.b2 * x2 - p.a1 * y1 - p.a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      *out = y;
    }
  };
  run(values.begin(), values.end(), scratch.begin());      // forwards
  run(scratch.rbegin(), scratch.rend(), values.rbegin());  // and backwards: no phase shift
}

float PeakPickerStep(PeakPicker& p, float onset, float* peak) {
  std::copy(p.kept.begin() + 1, p.kept.end(), p.kept.begin());
  p.kept.back() = onset;
  p.filtered = p.kept;
  FilterFiltBiquad(p, p.filtered, p.scratch);

  float sum = 0.0f;
  for (float v : p.filtered) sum += v;
  const float mean = sum / static_cast<float>(p.filtered.size());
  FloatVec& sorted = p.sorted;
  sorted = p.filtered;  // same size: no allocation
  std::nth_element(sorted.begin(), sorted.begin() + 3, sorted.end());
  const float median = sorted[3];

  std::copy(p.lastThree.begin() + 1, p.lastThree.end(), p.lastThree.begin());
  p.lastThree[2] = p.filtered[p.framesAfter] - median - mean * p.threshold;
  p.thresholded[0] = p.lastThree[2];

  if (peak) {
    const float first = p.lastThree[0], middle = p.lastThree[1], last = p.lastThree[2];
    *peak = 0.0f;
    if (middle > 0.0f && middle > first && middle > last) {
      const float den = first - 2.0f * middle + last;
      *peak = den == 0.0f ? 1.0f : 1.0f + 0.5f * (first - last) / den;
    }
  }
  return p.thresholded[0];
}

// --- Beat tracker ---

BeatTracker NewBeatTracker(uint32_t winlen, uint32_t hopSize, uint32_t sampleRate) {
  BeatTracker bt;
  const uint32_t lagLen = winlen / 4;
  bt.hopSize = hopSize;
  bt.sampleRate = sampleRate;
  bt.winlen = winlen;
  bt.step = lagLen;
  const auto rayleigh = static_cast<float>(sampleRate * 60.0 / 120.0 / std::max<uint32_t>(hopSize, 1));
  bt.rayleighParam = rayleigh;
  bt.rayleighLag = static_cast<uint32_t>(rayleigh);
  bt.rayleighWeights.assign(lagLen, 0.0f);
  bt.dfWeights.assign(winlen, 0.0f);
  bt.periodWeights.assign(lagLen, 0.0f);
  bt.phaseWeights.assign(2 * lagLen, 0.0f);
  bt.reversed.assign(winlen, 0.0f);
  bt.acf.assign(winlen, 0.0f);
  bt.comb.assign(lagLen, 0.0f);
  bt.phaseOut.assign(winlen, 0.0f);

  // Recent detection-function values count more: weights rise by a factor of
  // two per Rayleigh lag toward the end of the window.
  const float rate = std::log(2.0f) / rayleigh;
  const float norm = std::exp(rate * static_cast<float>(winlen + 2));
  for (uint32_t i = 0; i < winlen; ++i) bt.dfWeights[i] = std::exp(rate * static_cast<float>(i + 1)) / norm;
  if (winlen > 3) {
    for (uint32_t k = 0; k < lagLen; ++k) {
      const auto lag = static_cast<float>(k + 1);
      bt.rayleighWeights[k] = (lag / (rayleigh * rayleigh)) * std::exp(-(lag * lag) / (2.0f * rayleigh * rayleigh));
    }
  }
  return bt;
}

void BeatTrackerCheckState(BeatTracker& bt) {
  const float tolerance = bt.periodTolerance;
  if (bt.gp != 0.0f) {
    CombFilter(bt.acf, bt.timeSignature, false, bt.comb);
    FloatVecWeight(bt.comb, bt.periodWeights);
    bt.gp = RefinedPeak(bt.comb, FloatVecMaxIndex(bt.comb));
  }

  if (bt.counter == 0) {
    if (std::fabs(bt.gp - bt.rp) > 2.0f * tolerance) {
      bt.stepChange = 1;  // a step change of the period: look again in two steps
      bt.counter = 2;
    } else {
      bt.stepChange = 0;
    }
  } else if (bt.counter == 1 && bt.stepChange == 1) {
    if (std::fabs(2.0f * bt.rp - bt.rp1 - bt.rp2) < tolerance) {
      // The period has been consistent: follow it with the context model.
      if (bt.gp == 0.0f) bt.gp = bt.rp;
      bt.timeSignature = ChooseTimeSignature(bt);
      for (uint32_t j = 0; j < bt.periodWeights.size(); ++j) {
        const float d = static_cast<float>(j + 1) - bt.gp;
        bt.periodWeights[j] = std::exp(-0.5f * d * d / (tolerance * tolerance));
      }
    } else {
      bt.counter = 0;
    }
  } else if (bt.counter > 0) {
    bt.counter -= 1;
  }

  bt.rp2 = bt.rp1;
  bt.rp1 = bt.rp;

  if (bt.timeSignature == 0) {
    bt.bp = bt.rp;
    std::fill(bt.phaseWeights.begin(), bt.phaseWeights.end(), 1.0f);
  } else {
    bt.bp = bt.gp;
    if (static_cast<float>(bt.step) > bt.lastBeat) {
      for (uint32_t j = 0; j < bt.phaseWeights.size(); ++j) {
        const float d = 1.0f + static_cast<float>(j) - static_cast<float>(bt.step) + bt.lastBeat;
        bt.phaseWeights[j] = std::exp(-0.5f * d * d / (bt.bp / 8.0f));
      }
    } else {
      std::fill(bt.phaseWeights.begin(), bt.phaseWeights.end(), 1.0f);
    }
  }
}

void BeatTrackerStep(BeatTracker& bt, const FloatVec& window, FloatVec& output) {
  std::fill(output.begin(), output.end(), 0.0f);
  const uint32_t winlen = bt.winlen;
  const uint32_t lagLen = bt.step;
  if (lagLen < 2 || window.size() < winlen || bt.dfWeights.size() < winlen) return;

  for (uint32_t i = 0; i < winlen; ++i) bt.reversed[winlen - 1 - i] = window[i] * bt.dfWeights[i];

  for (uint32_t k = 0; k < winlen; ++k) {
    float sum = 0.0f;
    for (uint32_t i = k; i < winlen; ++i) sum += window[i] * window[i - k];
    bt.acf[k] = sum / static_cast<float>(winlen - k);
  }

  CombFilter(bt.acf, bt.timeSignature ? bt.timeSignature : 4, true, bt.comb);
  FloatVecWeight(bt.comb, bt.rayleighWeights);
  const uint32_t m = FloatVecMaxIndex(bt.comb);
  bt.rp = (m > 0 && m < lagLen - 1) ? RefinedPeak(bt.comb, m) : static_cast<float>(bt.rayleighLag);

  BeatTrackerCheckState(bt);
  const float bp = bt.bp;
  if (!(bp > 0.0f) || !std::isfinite(bp)) return;  // no period, no beats

  // Phase: the comb of the weighted, reversed window at the beat period.
  std::fill(bt.phaseOut.begin(), bt.phaseOut.end(), 0.0f);
  const float kmax = std::floor(static_cast<float>(winlen) / bp);
  for (uint32_t i = 0; static_cast<float>(i) < bp && i < winlen; ++i) {
    for (uint32_t k = 0; static_cast<float>(k) < kmax; ++k) {
      const float offset = std::round(static_cast<float>(k) * bp);
      if (static_cast<float>(i) + offset >= static_cast<float>(winlen)) break;  // the later terms lie past it too
      bt.phaseOut[i] += bt.reversed[i + static_cast<uint32_t>(offset)];
    }
  }
  FloatVecWeight(bt.phaseOut, bt.phaseWeights);

  const uint32_t pm = FloatVecMaxIndex(bt.phaseOut);
  float phase = pm < winlen - 1 ? RefinedPeak(bt.phaseOut, pm) : static_cast<float>(lagLen) - bt.lastBeat;
  phase += 1.0f;

  float beat = bp - phase;
  if (static_cast<float>(lagLen) - bt.lastBeat - phase < -0.4f * bp) beat += bp;
  while (beat + bp < 0.0f) beat += bp;

  // output[0] = count n, output[1..n-1] = beat positions. A short period
  // could predict more beats than the output holds; those are left out.
  size_t n = 1;
  if (beat >= 0.0f && n < output.size()) output[n++] = beat;
  while (beat + bp <= static_cast<float>(lagLen)) {
    beat += bp;
    if (n < output.size()) output[n++] = beat;
  }
  bt.lastBeat = beat;
  if (!output.empty()) output[0] = static_cast<float>(n);
}

// --- Tempo tracker ---

std::unique_ptr<TempoTracker> NewTempoTracker(uint32_t sampleRate) {
  auto tt = std::make_unique<TempoTracker>();
  const auto hops = static_cast<uint32_t>(sampleRate * 5.8 / kBeatHopSize);  // about 5.8 s of hops
  tt->winlen = hops < 2 ? 1 : std::bit_ceil(hops);
  tt->step = tt->winlen / 4;
  tt->sampleRate = sampleRate;
  tt->vocoder = NewPhaseVocoder();
  tt->picker.threshold = tt->threshold;
  tt->beats = NewBeatTracker(tt->winlen, kBeatHopSize, sampleRate);
  tt->window.assign(tt->winlen, 0.0f);
  tt->beatOutput.assign(tt->step, 0.0f);
  return tt;
}

float TempoTrackerStep(TempoTracker& tt, std::span<const float> signal, size_t h) {
  const float* hop = signal.data() + h * kBeatHopSize;
  return AdvanceTempoTracker(tt, signal, h, HopOnset(tt.vocoder, tt.fluxMemory, tt.spectrum, hop));
}

void ReleaseTempoTracker(BeatDetector& detector) { detector.tracker.reset(); }

// --- Whole signals ---

FloatVec PcmToMonoFloat(std::span<const uint8_t> pcm, int channels, int bitsPerSample, const WorkProgress& progress) {
  const int bytes = bitsPerSample / 8;
  if (channels < 1 || bytes < 1) return {};
  const size_t frames = pcm.size() / static_cast<size_t>(bytes) / static_cast<size_t>(channels);
  // Filled as it goes rather than zeroed first: the pages of a long file's
  // hundred megabytes are then touched between reports, not all before the
  // first one.
  FloatVec mono;
  mono.reserve(frames);
  const uint8_t* p = pcm.data();
  ProgressTicker ticker(progress, frames, kMonoFramesPerReport);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0.0;
    for (int ch = 0; ch < channels; ++ch, p += bytes) {
      switch (bitsPerSample) {
        case 8:
          sum += RawSampleAt(p, 8) / 128.0;
          break;
        case 16:
          sum += RawSampleAt(p, 16) / 32768.0;
          break;
        case 24:
          sum += RawSampleAt(p, 24) / 8388608.0;
          break;
        case 32:
          if (const float v = FloatSampleAt(p); std::isfinite(v)) sum += v;  // a NaN would poison every later hop
          break;
        default:
          break;
      }
    }
    const auto mean = static_cast<float>(sum / channels);
    mono.push_back(std::isfinite(mean) ? mean : 0.0f);
    if (!ticker.Step()) return {};
  }
  return mono;
}

namespace {

// TrackBeats, handing the onset value of every hop to |onsetsOut| as well,
// and to |snareOut| its part between kSnareBandLowHz and kSnareBandHighHz.
std::vector<double> TrackBeatsAndOnsets(const FloatVec& mono, uint32_t sampleRate, BeatDetector& detector,
                                        unsigned threads, const WorkProgress& progress,
                                        std::vector<float>* onsetsOut, std::vector<float>* snareOut = nullptr) {
  ReleaseTempoTracker(detector);
  // The detection window grows with the rate, its autocorrelation with the
  // square of that: a corrupt header's rate must not cost gigabytes and hours.
  if (sampleRate == 0 || sampleRate > kMaxBeatSampleRate) return {};
  detector.tracker = NewTempoTracker(sampleRate);
  TempoTracker& tt = *detector.tracker;
  if (tt.step < 2) return {};

  // Two seconds of silence let the tracker predict the beats near the end.
  // Hops inside the audio are read where they are; the others are formed in
  // a small array (the audio's end, then silence), never a padded copy of
  // the whole signal.
  const size_t hops = (mono.size() + 2 * static_cast<size_t>(sampleRate)) / kBeatHopSize;
  auto hopAt = [&mono](size_t h, std::array<float, kBeatHopSize>& formed) -> const float* {
    const size_t first = h * kBeatHopSize;
    if (first + kBeatHopSize <= mono.size()) return mono.data() + first;
    formed.fill(0.0f);
    if (first < mono.size()) std::copy(mono.begin() + static_cast<std::ptrdiff_t>(first), mono.end(), formed.begin());
    return formed.data();
  };

  // The onset of a hop depends on that hop and the two before it only, so the
  // hops are analysed in parallel chunks, each primed with those two hops,
  // range by range with a report after each.
  std::vector<float> onsets(hops);
  std::vector<float> snare(snareOut ? hops : 0);
  const auto firstSnareBin = static_cast<size_t>(std::ceil(kSnareBandLowHz * kBeatWindowSize / sampleRate));
  const auto endSnareBin = static_cast<size_t>(std::ceil(kSnareBandHighHz * kBeatWindowSize / sampleRate));
  const WorkProgress onsetProgress = SubProgress(progress, 0.0, kOnsetShare);
  const size_t perReport = std::clamp<size_t>(hops / 64, 64, kMostOnsetHopsPerReport);
  for (size_t first = 0; first < hops; first += perReport) {
    const size_t last = std::min(hops, first + perReport);
    ParallelFor(
        last - first, 64,
        [&](size_t begin, size_t end) {
          begin += first;
          end += first;
          PhaseVocoder vocoder = NewPhaseVocoder();
          FloatVec memory(kFluxBins, 0.0f);
          SpectrumFrame spectrum;
          std::array<float, kBeatHopSize> formed;
          for (size_t h = begin >= 2 ? begin - 2 : 0; h < end; ++h) {
            float inBand = 0.0f;
            const float onset = HopOnset(vocoder, memory, spectrum, hopAt(h, formed), snareOut ? &inBand : nullptr,
                                         firstSnareBin, endSnareBin);
            if (h >= begin) {
              onsets[h] = onset;
              if (snareOut) snare[h] = inBand;
            }
          }
        },
        threads);
    if (!ReportProgress(onsetProgress, static_cast<double>(last) / static_cast<double>(hops))) return {};
  }

  std::vector<double> times;
  const double duration = static_cast<double>(mono.size()) / sampleRate;
  const WorkProgress trackProgress = SubProgress(progress, kOnsetShare, 1.0);
  ProgressTicker ticker(trackProgress, hops, kTrackedHopsPerReport);
  for (size_t h = 0; h < hops; ++h) {
    const bool beat = AdvanceTempoTracker(tt, mono, h, onsets[h]) != 0.0f;
    if (beat) {
      const double t = static_cast<double>(tt.lastBeat) / sampleRate;
      if (t <= duration) times.push_back(t);
    }
    if (!ticker.Step()) return {};
  }
  if (onsetsOut) *onsetsOut = std::move(onsets);
  if (snareOut) *snareOut = std::move(snare);
  return times;
}

// A regular grid of |period| through |phase| over the signal. A beat within
// kEdgeSlackSeconds of either end is a beat at that end: at the start it is
// the first frame's (a loop's first hit, the grid's phase a few
// milliseconds off), and at the end it is the next time round's first beat,
// not a beat of this signal. Only that first time moves to 0: a phase
// further before 0 wraps round by a period rather than being clamped, which
// would shift every marker.
std::vector<double> RegularGrid(double phase, double period, double durationSeconds) {
  std::vector<double> grid;
  if (!(period > 0.0) || !std::isfinite(phase)) return grid;
  const double first = phase - std::floor((phase + kEdgeSlackSeconds) / period) * period;
  for (double k = 0.0;; k += 1.0) {
    const double t = first + k * period;
    if (t >= durationSeconds - kEdgeSlackSeconds) break;
    grid.push_back(t < kEdgeSlackSeconds ? 0.0 : t);
  }
  return grid;
}

}  // namespace

std::vector<double> TrackBeats(const FloatVec& mono, uint32_t sampleRate, BeatDetector& detector, unsigned threads,
                               const WorkProgress& progress) {
  return TrackBeatsAndOnsets(mono, sampleRate, detector, threads, progress, nullptr);
}

std::vector<double> FitBeatGrid(const std::vector<double>& times, double durationSeconds,
                                const WorkProgress& progress) {
  if (times.size() < 2) return times;

  // The first four seconds often hold a count-in or a tracker still settling.
  std::vector<double> beats;
  for (double t : times)
    if (t >= 4.0) beats.push_back(t);
  if (beats.size() < 4) beats = times;

  std::vector<double> intervals;
  for (size_t i = 1; i < beats.size(); ++i) {
    const double d = beats[i] - beats[i - 1];
    if (d > 0.2 && d < 2.0) intervals.push_back(d);
  }
  if (intervals.empty()) return times;
  std::sort(intervals.begin(), intervals.end());
  double period = intervals[intervals.size() / 2];
  if (60.0 / period > 185.0) {
    period *= 2.0;
  } else if (60.0 / period < 70.0) {
    period /= 2.0;
  }

  auto deviation = [&period](double b, double anchor) {
    return b - (std::round((b - anchor) / period) * period + anchor);
  };
  // The anchor whose grid holds the most beats within a quarter period; of
  // those, the one with the smallest sum of squared deviations. (Scoring the
  // sum over the square of the count alone let a stray off-beat with no
  // neighbours on its grid win with a score of 0, and set the whole grid half
  // a beat off.)
  double anchor = beats[0];
  size_t bestNear = 0;
  double bestSum = std::numeric_limits<double>::infinity();
  ProgressTicker ticker(progress, beats.size(), kGridCandidatesPerReport);
  for (double candidate : beats) {
    if (!ticker.Step()) return {};
    double sum = 0.0;
    size_t near = 0;
    for (double b : beats) {
      const double d = std::fabs(deviation(b, candidate));
      if (d < 0.25 * period) {
        ++near;
        sum += d * d;
      }
    }
    if (near > bestNear || (near == bestNear && sum < bestSum)) {
      bestNear = near;
      bestSum = sum;
      anchor = candidate;
    }
  }

  // Period and phase fitted by least squares to the beats near the anchor's
  // grid, each at its grid index: the median interval alone is as coarse as
  // the tracker's period, and over a minute a period 1 % short drifts the
  // grid by more than a beat. The fit starts with the beats within eight
  // periods of the anchor and widens the span twofold with each pass, so
  // that a beat whose drift from the first grid has grown past a period is
  // never counted at the wrong index.
  const double last = std::max(anchor - beats.front(), beats.back() - anchor);
  for (double span = 8.0 * period;; span *= 2.0) {
    double n = 0.0, sumK = 0.0, sumB = 0.0, sumKK = 0.0, sumKB = 0.0;
    for (double b : beats) {
      if (std::fabs(b - anchor) > span || std::fabs(deviation(b, anchor)) >= 0.2 * period) continue;
      const double k = std::round((b - anchor) / period);
      n += 1.0;
      sumK += k;
      sumB += b - anchor;
      sumKK += k * k;
      sumKB += k * (b - anchor);
    }
    const double spread = n * sumKK - sumK * sumK;
    if (n >= 2.0 && spread > 0.0) {
      const double fitted = (n * sumKB - sumK * sumB) / spread;
      if (fitted > 0.0) {
        anchor += (sumB - fitted * sumK) / n;
        period = fitted;
      }
    } else if (n >= 1.0) {
      anchor += (sumB - period * sumK) / n;  // one beat: it is the grid's phase
    }
    if (span >= last) break;
  }

  return RegularGrid(anchor, period, durationSeconds);
}

namespace {
std::vector<double> GridOnTheStarts(const std::vector<double>& grid, const FloatVec& mono, uint32_t sampleRate,
                                    double durationSeconds);
}  // namespace

std::vector<double> DetectBeats(BeatDetector& detector, std::span<const uint8_t> pcm, int channels, uint32_t sampleRate,
                                int bitsPerSample, unsigned threads, const WorkProgress& progress) {
  detector.sampleRate = sampleRate;
  if (sampleRate == 0) return {};
  // A stopped stage returns nothing, and the stages after it then find
  // nothing to do.
  const FloatVec mono = PcmToMonoFloat(pcm, channels, bitsPerSample, SubProgress(progress, 0.0, kMonoShare));
  if (mono.empty()) return {};
  const double duration = static_cast<double>(mono.size()) / sampleRate;
  std::vector<float> onsets, snareOnsets;
  const std::vector<double> tracked = TrackBeatsAndOnsets(
      mono, sampleRate, detector, threads, SubProgress(progress, kMonoShare, kGridStart), &onsets, &snareOnsets);
  // The tracker finds a beat where the peak picker's values peak, and the
  // picker's value of a hop is the filtered onset at index framesAfter of
  // its kept values, whose newest is the last: the onset of the hop before.
  // The onset of a drum, moreover, keeps rising while its body fills the
  // window. Every beat thus comes after its hit (11 ms for a click, up to
  // 19 ms for a kick at 44100 Hz), and is moved back by that hop and a
  // quarter of one, which puts the markers within a few milliseconds of the
  // start of clicks and drums alike.
  double delay = 0.0;
  if (detector.tracker) {
    const PeakPicker& picker = detector.tracker->picker;
    const double hops = static_cast<double>(picker.kept.size() - 1 - picker.framesAfter) + kOnsetRiseHops;
    delay = hops * kBeatHopSize / sampleRate;
  }
  std::vector<double> kept;
  for (double t : tracked)
    if (t >= 0.0 && t <= duration) kept.push_back(std::max(0.0, t - delay));
  const std::vector<double> grid = FitBeatGrid(kept, duration, SubProgress(progress, kGridStart, 1.0));
  return GridOnTheStarts(ChooseGridOctave(grid, mono, sampleRate, duration, onsets, snareOnsets), mono, sampleRate,
                         duration);
}

namespace {

// The period of a regular grid of at least three times, from its second
// time on: its first may have been moved to the start of the signal.
double GridPeriod(const std::vector<double>& grid) {
  return (grid.back() - grid[1]) / static_cast<double>(grid.size() - 2);
}

// The accent of the drums in each hop, weighted toward the kick and snare a
// drummer plays on the beat: the onset value of the hop (|onsets|, the
// spectral flux, where the snare's crack and the hats stand out) plus the
// rise of the RMS level below kKickBandHz over the previous hop's (the kick,
// which the flux hardly sees), each scaled by its largest value so that
// neither outweighs the other. Hats, which fill the off-beats of many
// grooves, thus weigh far less than the kick and snare.
std::vector<float> DrumAccents(const FloatVec& mono, uint32_t sampleRate, std::span<const float> onsets,
                               std::vector<float>* kicksOut = nullptr) {
  const size_t hops = mono.size() / kBeatHopSize;
  std::vector<float> accents(hops, 0.0f);
  // Two one-pole low-pass sections: 12 dB per octave.
  const double a = std::exp(-2.0 * std::numbers::pi * kKickBandHz / sampleRate);
  double y1 = 0.0, y2 = 0.0, before = 0.0, kickMost = 0.0;
  for (size_t h = 0; h < hops; ++h) {
    double sum = 0.0;
    for (size_t i = h * kBeatHopSize; i < (h + 1) * kBeatHopSize; ++i) {
      y1 = (1.0 - a) * mono[i] + a * y1;
      y2 = (1.0 - a) * y1 + a * y2;
      sum += y2 * y2;
    }
    const double level = std::sqrt(sum / kBeatHopSize);
    accents[h] = static_cast<float>(std::max(0.0, level - before));
    kickMost = std::max(kickMost, static_cast<double>(accents[h]));
    before = level;
  }
  if (kicksOut) kicksOut->assign(hops, 0.0f);
  const size_t flux = std::min(hops, onsets.size());
  const float onsetMost =
      flux == 0 ? 0.0f : *std::max_element(onsets.begin(), onsets.begin() + static_cast<std::ptrdiff_t>(flux));
  for (size_t h = 0; h < hops; ++h) {
    const double kick = kickMost > 0.0 ? accents[h] / kickMost : 0.0;
    if (kicksOut) (*kicksOut)[h] = static_cast<float>(kick);
    const double onset = h < flux && onsetMost > 0.0f ? onsets[h] / onsetMost : 0.0;
    accents[h] = static_cast<float>(kick + onset);
  }
  return accents;
}

// The autocorrelation of the drum accents (about their |mean|) at a lag of
// |lag| hops, read between hops; 0 for a lag past their end.
double AccentCorrelation(std::span<const float> accents, double mean, double lag) {
  const size_t n = accents.size();
  auto at = [&](size_t l) {
    if (l >= n) return 0.0;
    double sum = 0.0;
    for (size_t h = l; h < n; ++h) sum += (accents[h] - mean) * (accents[h - l] - mean);
    return sum / static_cast<double>(n - l);
  };
  const double f = lag - std::floor(lag);
  const auto l = static_cast<size_t>(std::floor(lag));
  return (1.0 - f) * at(l) + f * at(l + 1);
}

double MeanOf(std::span<const float> values) {
  double mean = 0.0;
  for (float v : values) mean += v;
  return values.empty() ? 0.0 : mean / static_cast<double>(values.size());
}

// How strongly the drum accents recur at a lag of |lag| hops: the mean of
// their autocorrelation (about their mean) at one, two and four times the
// lag, as at a beat, half a bar and a bar of four beats; fractional lags
// read between hops.
double Recurrence(std::span<const float> accents, double lag) {
  if (accents.size() < 4 || !(lag > 0.0)) return 0.0;
  const double mean = MeanOf(accents);
  double total = 0.0;
  for (double multiple : {1.0, 2.0, 4.0}) total += AccentCorrelation(accents, mean, lag * multiple);
  return total / 3.0;
}

// The period, among the grid's own and those 2/3 and 3/2 of it, whose beats
// the drums' accents explain. The tracker's search for a period favours
// lags near 120 BPM, and a groove whose kicks fall a dotted quarter apart
// (a funk at 155 BPM, a half-time shuffle at 90) can pull it to a tempo 2/3
// or 3/2 of the true one, where the accents recur only once a bar in three.
// A period 2/3 as long whose accents recur nearly as strongly as at the
// grid's own is taken (at the true tempo, 2/3 of it falls between the hits
// and shows little); a period 3/2 as long only when its accents recur far
// more strongly than at the grid's own and than at twice the grid's period
// (a grid running at twice the tempo shows 3/2 of its period, a dotted
// beat, quite strongly too).
double PeriodThatExplainsTheHits(std::span<const float> accents, double period, uint32_t sampleRate) {
  const double lag = period * sampleRate / kBeatHopSize;
  const double own = Recurrence(accents, lag);
  if (!(own > 0.0)) return period;
  if (60.0 / (period * 2.0 / 3.0) <= kFastestOctaveBpm &&
      Recurrence(accents, lag * 2.0 / 3.0) >= kTwoThirdsPeriodShare * own)
    return period * 2.0 / 3.0;
  const double slower = Recurrence(accents, lag * 1.5);
  if (60.0 / (period * 1.5) >= kSlowestOctaveBpm && slower >= kThreeHalvesPeriodShare * own &&
      slower > Recurrence(accents, lag * 2.0))
    return period * 1.5;
  return period;
}

// The period, among the grid's and those in the ratios to it a tracker
// settles on between a groove's hits, whose bar the drum accents repeat
// clearly more strongly than the grid's own bar (see kBarRecurrenceShare),
// a shorter one only when its beats recur nearly as strongly as the grid's
// (see kFasterBeatsShare); the grid's own period when none does.
double PeriodOfTheBar(std::span<const float> accents, double period, uint32_t sampleRate) {
  if (accents.size() < 4) return period;
  const double lag = period * sampleRate / kBeatHopSize;
  const double mean = MeanOf(accents);
  const auto fits = [&](double bar) { return 2.0 * bar <= kBarFitSlack * static_cast<double>(accents.size()); };
  double own = AccentCorrelation(accents, mean, kBeatsPerBar * lag);
  if (fits(2.0 * kBeatsPerBar * lag)) own = std::max(own, AccentCorrelation(accents, mean, 2.0 * kBeatsPerBar * lag));
  own = std::max(own, 0.0);
  struct Candidate {
    double ratio, share;
  };
  const double ownBeats = Recurrence(accents, lag);
  double best = 0.0, bestPeriod = period;
  for (const Candidate& c : {Candidate{2.0 / 3.0, kBarRecurrenceShare}, Candidate{4.0 / 5.0, kBarRecurrenceShare},
                             Candidate{4.0 / 3.0, kBarRecurrenceShare}, Candidate{3.0 / 4.0, kWholeBeatsBarShare},
                             Candidate{5.0 / 4.0, kWholeBeatsBarShare}, Candidate{3.0 / 2.0, kWholeBeatsBarShare}}) {
    const double bpm = 60.0 / (period * c.ratio);
    const double bar = kBeatsPerBar * lag * c.ratio;
    if (bpm < kSlowestOctaveBpm || bpm > kFastestOctaveBpm || !fits(bar)) continue;
    if (c.ratio < 1.0 && Recurrence(accents, lag * c.ratio) < kFasterBeatsShare * ownBeats) continue;
    const double recurrence = AccentCorrelation(accents, mean, bar);
    if (recurrence > c.share * own && recurrence > best) {
      best = recurrence;
      bestPeriod = period * c.ratio;
    }
  }
  return bestPeriod;
}

// The drum accent at time |t| (hop h covering the time h * |hop|): the
// larger of the values of the hop it falls in and the next (a hit late in a
// hop rises most in the next one); 0 outside them.
double AccentNear(std::span<const float> accents, double hop, double t) {
  const auto h = static_cast<int64_t>(std::floor(t / hop));
  const auto hops = static_cast<int64_t>(accents.size());
  double most = 0.0;
  for (int64_t k = h; k <= h + 1; ++k)
    if (k >= 0 && k < hops) most = std::max(most, static_cast<double>(accents[static_cast<size_t>(k)]));
  return most;
}

// The median distance from the beats of |grid|, each moved by |shift|, to
// the hits near them: the peak of the onsets within two hops, refined by
// the parabola through its neighbours; 0 when no beat has one.
//
// With |toStart|, to where those hits start instead. A hit that swells over
// tens of milliseconds (a soft mallet, a kick whose body builds up, a hat
// or a clap whose strongest burst comes late) rises in the onsets over
// several hops, and their peak lies that far after the hit's start, where a
// listener hears the beat. The start is the earliest hop of the unbroken
// rise to the peak (each hop no stronger than the next) accented at least
// kHitStartShare as much as the peak, at most kHitSpreadSeconds and
// kHitSpreadShare of a period before it, as for the backbeat's hit; a hit
// whose onsets rise to their peak from under half of it within one hop (a
// click, most drums) keeps its peak.
double OffsetToTheOnsets(const std::vector<double>& grid, double shift, std::span<const float> onsets, double hop,
                         bool toStart = false) {
  const auto onsetHops = static_cast<int64_t>(onsets.size());
  const double period = toStart && grid.size() >= 3 ? GridPeriod(grid) : 0.0;
  const auto reach =
      static_cast<int64_t>(std::min(kHitSpreadSeconds, kHitSpreadShare * (period > 0.0 ? period : 0.0)) / hop);
  std::vector<double> offsets;
  for (double t : grid) {
    const double at = t + shift;
    const auto centre = static_cast<int64_t>(std::floor(at / hop));
    int64_t peak = -1;
    for (int64_t k = std::max<int64_t>(1, centre - 2); k <= centre + 2 && k + 1 < onsetHops; ++k)
      if (peak < 0 || onsets[static_cast<size_t>(k)] > onsets[static_cast<size_t>(peak)]) peak = k;
    if (peak < 0 || !(onsets[static_cast<size_t>(peak)] > 0.0f)) continue;
    const double a = onsets[static_cast<size_t>(peak - 1)], b = onsets[static_cast<size_t>(peak)],
                 c = onsets[static_cast<size_t>(peak + 1)];
    const double den = a - 2.0 * b + c;
    double refined = static_cast<double>(peak) + (den < 0.0 ? 0.5 * (a - c) / den : 0.0);
    if (toStart) {
      int64_t start = peak;
      while (start - 1 >= std::max<int64_t>(0, peak - reach)) {
        const float before = onsets[static_cast<size_t>(start - 1)];
        if (before < kHitStartShare * b || before > onsets[static_cast<size_t>(start)]) break;
        --start;
      }
      if (start < peak) refined = static_cast<double>(start);
    }
    offsets.push_back(refined * hop - at);
  }
  if (offsets.empty()) return 0.0;
  std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2), offsets.end());
  return offsets[offsets.size() / 2];
}

// The grid whose period and phase the hits keep over the signal, or |grid|
// itself when it keeps to them as closely (see kPeriodSearchShare). The
// beats of at most kMostCheckedBeats either side of the grid time nearest
// the middle of the signal are tried at each period within
// kPeriodSearchShare of the grid's, in steps that move the outermost beat by
// a quarter hop, and at every phase: the drum accents (read
// between hops) they fall on sum to the most at the period the groove
// keeps, since every hit of a groove recurs at its period and no period
// nearby lines up as many of them. At that period the phase within an
// eighth of a period of the grid's own with the most accent is taken, and
// the grid found is placed where its hits start (OffsetToTheOnsets). Whether
// the grid strays is judged against the onsets' peaks, the place the
// tracker's beats come from: a hit's rise to its peak moves every beat
// alike and is no drift of the period.
std::vector<double> GridOnTheHits(const std::vector<double>& grid, std::span<const float> accents,
                                  std::span<const float> onsets, uint32_t sampleRate, double durationSeconds) {
  const double period = GridPeriod(grid);
  const double hop = static_cast<double>(kBeatHopSize) / sampleRate;
  const auto hops = static_cast<int64_t>(accents.size());
  auto accentAt = [&](double t) {
    const double x = t / hop;
    const auto h = static_cast<int64_t>(std::floor(x));
    if (h < 0 || h + 1 >= hops) return 0.0;
    const double f = x - static_cast<double>(h);
    return (1.0 - f) * accents[static_cast<size_t>(h)] + f * accents[static_cast<size_t>(h + 1)];
  };
  const double middle = grid[1] + std::round((durationSeconds / 2.0 - grid[1]) / period) * period;
  const double before = std::min(kMostCheckedBeats, std::floor(middle / period));
  const double after = std::min(kMostCheckedBeats, std::floor((durationSeconds - middle) / period));
  if (before < 0.0 || before + after < 3.0) return grid;
  const double reach = std::max(before, after);
  auto sumAt = [&](double p, double shift) {
    double sum = 0.0;
    for (double j = -before; j <= after; j += 1.0) sum += accentAt(middle + shift + j * p);
    return sum;
  };
  // The period, at whatever phase lines up the most accent (the grid may lie
  // a sixteenth or more off the hits in the middle of the signal): first in
  // steps that move the outermost beat by a hop, at phases a hop apart,
  // then about the best of those in quarter hops.
  auto bestPeriodIn = [&](double from, double to, double periodStep, double shiftStep) {
    double best = -1.0, bestPeriod = period;
    for (double p = from; p <= to; p += periodStep) {
      for (double shift = -0.5 * period; shift < 0.5 * period; shift += shiftStep) {
        if (const double sum = sumAt(p, shift); sum > best) {
          best = sum;
          bestPeriod = p;
        }
      }
    }
    return bestPeriod;
  };
  const double coarseStep = hop / reach;
  const double coarse = bestPeriodIn(period * (1.0 - kPeriodSearchShare), period * (1.0 + kPeriodSearchShare),
                                     coarseStep, hop);
  const double bestPeriod = bestPeriodIn(coarse - coarseStep, coarse + coarseStep, coarseStep / 4.0, hop / 4.0);
  // The phase at that period: the best within an eighth of a period of the
  // grid's own (the phase's checks after this choose among the others).
  double best = -1.0, bestShift = 0.0;
  for (double shift = -period / 8.0; shift <= period / 8.0; shift += hop / 4.0) {
    if (const double sum = sumAt(bestPeriod, shift); sum > best) {
      best = sum;
      bestShift = shift;
    }
  }
  const std::vector<double> found = RegularGrid(middle + bestShift, bestPeriod, durationSeconds);
  if (found.size() < 4) return grid;
  const std::vector<double> placed =
      RegularGrid(found[1] + OffsetToTheOnsets(found, 0.0, onsets, hop), bestPeriod, durationSeconds);
  if (placed.size() < 4) return grid;
  // How far the grid strays from the one found, in the stretch tried.
  double stray = 0.0;
  for (double t : grid) {
    if (t < middle - before * period - hop || t > middle + after * period + hop) continue;
    const double k = std::round((t - placed[1]) / bestPeriod);
    stray = std::max(stray, std::fabs(t - (placed[1] + k * bestPeriod)));
  }
  if (!(stray > kGridStraySeconds)) return grid;
  const std::vector<double> started =
      RegularGrid(found[1] + OffsetToTheOnsets(found, 0.0, onsets, hop, true), bestPeriod, durationSeconds);
  return started.size() >= 4 ? started : placed;
}

// The snare band's onsets (|snare|) with the kicks taken out: each scaled by
// its largest value, less kKickInSnareShare of the rise below kKickBandHz
// in the same hop (|kicks|, scaled by its own largest). The beater of a
// bright kick spills into the snare band as strongly as a snare hits it,
// and the backbeat search took a groove's kicks between the beats (a
// break's "and"s) for its backbeat; a clap hardly rises below kKickBandHz,
// but a snare with a heavy body does, and taking the whole rise out left
// such a snare nothing.
//
// A kick whose tone carries its harmonics far above its fundamental (an FM
// chip's kick) rises in the snare band as much as its body rises below
// kKickBandHz, more than a snare whose noise lies mostly above the band,
// and half of its rise left its kicks between the beats the backbeat. Such
// a kick's spill is measured on the loop's own kicks: at each of its hits
// (a hop where the rise below kKickBandHz peaks at kKickHitShare of its
// largest or more) the ratio of the snare band's onset, in that hop or the
// one before (the flux can rise a hop before the level does), to the kick's
// rise. When the median ratio over at least kFewestKickHits hits exceeds
// kKickInSnareShare, that share of the rise is taken out instead, over the
// hop and the next (a kick's level can rise over two hops). Kicks that
// spill less keep the fixed share as they were.
//
// A kick whose pitch falls (a sine swept from a kilohertz or more down to
// its fundamental, as many electronic and FM kicks are) crosses the snare
// band first and rises below kKickBandHz only once it has fallen there, 20
// to 35 ms later: its spill lies kAheadFirstHop to kAheadLastHop hops (of
// 11.6 ms at 44100 Hz) before its rise, where neither share above takes
// anything out, and a shuffle's kicks before the beats drew the backbeat
// to themselves. The same hits measure it: the ratio of the snare band's
// largest onset in those hops before the hit to the kick's rise. When its
// median exceeds kKickInSnareShare and the median at the hit itself (the
// kick spills before its body more than with it), that share of the
// largest rise kAheadFirstHop to kAheadLastHop hops later is taken out as
// well. A snare with a heavy body rises below kKickBandHz in its own hop
// or the next, not hops after its crack, and keeps its onset.
std::vector<float> SnareWithoutKicks(std::span<const float> snare, std::span<const float> kicks) {
  std::vector<float> out(snare.begin(), snare.end());
  float most = 0.0f;
  for (float v : out) most = std::max(most, v);
  if (!(most > 0.0f)) return out;
  auto kickAt = [&](size_t h) { return h < kicks.size() ? kicks[h] : 0.0f; };
  std::vector<float> ratios, aheadRatios;
  for (size_t h = 1; h + 1 < std::min(out.size(), kicks.size()); ++h) {
    if (kicks[h] < kKickHitShare || kicks[h] < kicks[h - 1] || kicks[h] < kicks[h + 1]) continue;
    ratios.push_back(std::max(out[h - 1], out[h]) / most / kicks[h]);
    if (h < kAheadLastHop) continue;
    float ahead = 0.0f;
    for (size_t d = kAheadFirstHop; d <= kAheadLastHop; ++d) ahead = std::max(ahead, out[h - d]);
    aheadRatios.push_back(ahead / most / kicks[h]);
  }
  auto median = [](std::vector<float>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  };
  const float spill = ratios.size() >= kFewestKickHits ? median(ratios) : 0.0f;
  float aheadSpill = aheadRatios.size() >= kFewestKickHits ? median(aheadRatios) : 0.0f;
  if (!(aheadSpill > kKickInSnareShare && aheadSpill > spill)) aheadSpill = 0.0f;
  auto beforeRise = [&](size_t h) {
    float rise = 0.0f;
    for (size_t d = kAheadFirstHop; d <= kAheadLastHop; ++d) rise = std::max(rise, kickAt(h + d));
    return aheadSpill * rise;
  };
  if (spill > kKickInSnareShare) {
    for (size_t h = 0; h < out.size(); ++h)
      out[h] = std::max(0.0f, out[h] / most - spill * std::max(kickAt(h), kickAt(h + 1)) - beforeRise(h));
    return out;
  }
  for (size_t h = 0; h < out.size(); ++h)
    out[h] = std::max(0.0f, out[h] / most - kKickInSnareShare * kickAt(h) - beforeRise(h));
  return out;
}

// Where the backbeat falls: the time, in the first two periods of |grid|
// (in quarter hops), whose accents (|snare|, the onsets between
// kSnareBandLowHz and kSnareBandHighHz, less the kicks' spill: see
// SnareWithoutKicks) at it and every two periods before and after it are
// strongest on average, and the start of its hit; none when there are
// none, or when that place is accented less than kBackbeatContrast times
// as much as the place a period after it. Each place is read from its
// earliest time in the signal, before the grid's first beat too: a loop of
// two bars holds four snares, and one left out (the first snare of a loop
// cut three quarters of a beat late lies before a grid on its off-beats)
// let the snare-band spill of the kicks outweigh the backbeat. With the
// drum accents (|drums|), a place that lies on the off-beat after a beat's
// hit is none either (see kAfterBackbeatShare).
struct Backbeat {
  double start = -1.0;      // where its hit rises first; < 0: no backbeat
  double strongest = -1.0;  // where its hit rises most
};

Backbeat BackbeatTime(const std::vector<double>& grid, std::span<const float> snare, uint32_t sampleRate,
                      std::span<const float> drums) {
  const double span = 2.0 * GridPeriod(grid);
  const double hop = static_cast<double>(kBeatHopSize) / sampleRate;
  const double end = static_cast<double>(snare.size()) * hop;
  auto meanFrom = [&](double at) {
    double sum = 0.0, n = 0.0;
    for (double t = at - std::floor(at / span) * span; t < end; t += span, n += 1.0) sum += AccentNear(snare, hop, t);
    return n > 0.0 ? sum / n : 0.0;
  };
  double best = 0.0, bestAt = -1.0;
  for (double at = grid[0]; at < grid[0] + span; at += hop / 4.0) {
    if (const double mean = meanFrom(at); mean > best) {
      best = mean;
      bestAt = at;
    }
  }
  if (bestAt < 0.0 || !(best >= kBackbeatContrast * meanFrom(bestAt + span / 2.0))) return {};
  // Where the hit starts (see kHitStartShare). A place reads its own hop and
  // the next (AccentNear), so the earliest place that takes in a rise lies a
  // hop before the hop it rises in: the start is that hop. Moved before the
  // signal's start, it is the same place a span later.
  const double reach = std::min(kHitSpreadSeconds, kHitSpreadShare * span / 2.0);
  double start = bestAt;
  for (double at = bestAt - hop / 4.0; at >= bestAt - reach; at -= hop / 4.0)
    if (meanFrom(at) >= kHitStartShare * best) start = at;
  start += hop;
  if (!drums.empty()) {
    // The drum accents of a place over the signal, read at the hit's start
    // or at its strongest rise, whichever is larger.
    auto drumsAt = [&](double offset) {
      double most = 0.0;
      for (double at : {start + offset, bestAt + offset}) {
        double sum = 0.0, n = 0.0;
        for (double t = at - std::floor(at / span) * span; t < end; t += span, n += 1.0)
          sum += AccentNear(drums, hop, t);
        if (n > 0.0) most = std::max(most, sum / n);
      }
      return most;
    };
    const double own = drumsAt(0.0);
    if (drumsAt(span / 2.0) < kAfterBackbeatShare * own && drumsAt(-span / 4.0) >= kBeforeBackbeatShare * own)
      return {};
  }
  return {start < 0.0 ? start + span : start, bestAt};
}

// Whether a kick falls halfway between every two beats of |grid| and hardly
// any on its beats: the rise below kKickBandHz (|kicks|) at each point
// between is at least kEveryKickShare of their mean, and the beats' rise
// sums to less than kNoKickShare of theirs. A four-on-the-floor groove cut
// a quarter beat late starts on an off-beat hat, which can draw the tracker
// to its hats; the hats carry nothing of the kick band, and no groove leaves
// every one of its beats without a kick while it puts one on every off-beat
// (a break's kicks between the beats fall on some of them only).
bool KicksOnlyBetween(const std::vector<double>& grid, std::span<const float> kicks, uint32_t sampleRate) {
  const double period = GridPeriod(grid);
  const double hop = static_cast<double>(kBeatHopSize) / sampleRate;
  const double end = static_cast<double>(kicks.size()) * hop;
  double on = 0.0, between = 0.0, n = 0.0, weakest = std::numeric_limits<double>::infinity();
  for (double t : grid) {
    if (t + 0.5 * period + hop >= end) break;  // past the last hop: nothing to read
    on += AccentNear(kicks, hop, t);
    const double b = AccentNear(kicks, hop, t + 0.5 * period);
    between += b;
    n += 1.0;
    weakest = std::min(weakest, b);
  }
  const double mean = n > 0.0 ? between / n : 0.0;
  return mean > 0.0 && weakest >= kEveryKickShare * mean && on < kNoKickShare * between;
}

// How far to move a grid to the phase whose beats carry the strongest kick
// and snare accents: 0 unless that phase lies more than kFarPhaseShare of a
// period from the grid's own and its accents are clearly stronger than
// those near the grid's beats (with |anyPhase|, the strongest phase
// wherever it lies). The tracker can lock onto the off-beats of a groove
// whose hats or syncopated kicks fill them, and the grid fit keeps whatever
// phase the tracker gave; the hats' onsets, as strong as the drums' in the
// spectral flux, must not choose the phase alone, and neither must a
// break's kicks on the off-beats. The phases with a beat on the backbeat
// (|backbeat|: see BackbeatTime) count stronger, which settles a
// groove whose off-beats carry as many hits as its beats. The accents of a
// phase are the mean over all its times in the signal, before the grid's
// first beat as well: the grid's own times moved by the shift lose the
// first beat of some phases and run past the end for others, and on a loop
// of two bars that one beat in eight decided the phase (a break cut three
// quarters of a beat late kept its grid on the kicks of its off-beats). The
// new phase is placed on the onsets themselves (OffsetToTheOnsets).
double StrongestPhaseShift(const std::vector<double>& grid, std::span<const float> accents,
                           std::span<const float> onsets, uint32_t sampleRate, bool anyPhase,
                           const Backbeat& backbeat) {
  const double period = GridPeriod(grid);
  const double hop = static_cast<double>(kBeatHopSize) / sampleRate;  // seconds
  const double end = static_cast<double>(accents.size()) * hop;
  auto strength = [&](double shift) {
    const double at = grid[1] + shift;
    double sum = 0.0, n = 0.0;
    for (double t = at - std::floor(at / period) * period; t < end; t += period, n += 1.0)
      sum += AccentNear(accents, hop, t);
    if (n > 0.0) sum /= n;
    if (backbeat.start >= 0.0) {
      // A grid beat within a hop of the backbeat's start or of its
      // strongest rise: the drums' accents of a clap peak where its snare
      // band does, and the beat can lie on either.
      bool on = false;
      for (double at : {backbeat.start, backbeat.strongest}) {
        const double k = std::round((at - grid[1] - shift) / period);
        const double d = at - (grid[1] + shift + k * period);
        on = on || (d > -hop && d < hop);
      }
      if (on) sum *= 1.0 + kBackbeatBonus;
    }
    return sum;
  };
  // Shifts in quarter hops over one period.
  const double stepSeconds = hop / 4.0;
  double best = -1.0, bestShift = 0.0, here = 0.0;
  for (double shift = 0.0; shift < period; shift += stepSeconds) {
    const double s = strength(shift);
    if (s > best) {
      best = s;
      bestShift = shift;
    }
    if (std::min(shift, period - shift) <= 0.125 * period) here = std::max(here, s);
  }
  if (!anyPhase &&
      (std::min(bestShift, period - bestShift) <= kFarPhaseShare * period || !(best > kStrongerPhaseShare * here)))
    return 0.0;

  return bestShift + OffsetToTheOnsets(grid, bestShift, onsets, hop);
}

// |grid| moved to where its hits start when they swell (see
// kSwellLeadSeconds), else |grid| itself.
std::vector<double> GridOnTheStarts(const std::vector<double>& grid, const FloatVec& mono, uint32_t sampleRate,
                                    double durationSeconds) {
  if (grid.size() < 4 || sampleRate == 0) return grid;
  const double period = GridPeriod(grid);
  const size_t frames = mono.size() / kStartFrameSamples;
  if (!(period > 0.0) || frames < 2) return grid;
  // The held peak level of each frame, in dB.
  std::vector<double> level(frames);
  const double release = std::exp(-static_cast<double>(kStartFrameSamples) / (kStartReleaseSeconds * sampleRate));
  double held = 0.0;
  for (size_t f = 0; f < frames; ++f) {
    double peak = 0.0;
    for (size_t i = f * kStartFrameSamples; i < (f + 1) * kStartFrameSamples; ++i)
      peak = std::max(peak, static_cast<double>(std::fabs(mono[i])));
    held = std::max(peak, held * release);
    level[f] = 20.0 * std::log10(held + 1e-9);
  }
  const double frame = static_cast<double>(kStartFrameSamples) / sampleRate;
  const auto half = static_cast<int64_t>(0.5 * kBeatHopSize / kStartFrameSamples);
  const auto reach = static_cast<int64_t>(std::min(kHitSpreadSeconds, kHitSpreadShare * period) / frame);
  const auto last = static_cast<int64_t>(frames) - 1;
  std::vector<double> leads;
  for (double t : grid) {
    const auto centre = static_cast<int64_t>(std::floor(t / frame));
    const int64_t from = std::max<int64_t>(1, centre - half), to = std::min(last, centre + half);
    if (from > to) continue;
    int64_t top = from;
    for (int64_t f = from; f <= to; ++f)
      if (level[static_cast<size_t>(f)] > level[static_cast<size_t>(top)]) top = f;
    // Back from the top while the climb to it never dips far, keeping its
    // steepest step.
    // The deepest dip from f on is the larger of the one from f + 1 on and
    // the fall from f to the lowest frame after it.
    double steepest = 0.0, lowest = level[static_cast<size_t>(top)], dip = 0.0;
    int64_t start = -1;
    for (int64_t f = top; f >= std::max<int64_t>(1, top - reach); --f) {
      lowest = std::min(lowest, level[static_cast<size_t>(f)]);
      dip = std::max(dip, level[static_cast<size_t>(f)] - lowest);
      if (dip > kStartDipDb) break;
      const double step = level[static_cast<size_t>(f)] - level[static_cast<size_t>(f - 1)];
      if (step > steepest) {
        steepest = step;
        start = f;
      }
    }
    if (start >= 0 && steepest >= kStartStepDb) leads.push_back(static_cast<double>(start) * frame - t);
  }
  if (leads.size() < std::max(kFewestStarts, grid.size() / 4)) return grid;
  std::nth_element(leads.begin(), leads.begin() + static_cast<std::ptrdiff_t>(leads.size() / 2), leads.end());
  const double lead = leads[leads.size() / 2];
  if (!(lead < -kSwellLeadSeconds)) return grid;
  const auto agreeing = std::count_if(leads.begin(), leads.end(),
                                      [lead](double l) { return std::fabs(l - lead) <= kStartAgreementSeconds; });
  if (2 * static_cast<size_t>(agreeing) < leads.size()) return grid;
  const std::vector<double> moved = RegularGrid(grid[1] + lead, period, durationSeconds);
  return moved.size() >= 4 ? moved : grid;
}

}  // namespace

std::vector<double> ChooseGridOctave(const std::vector<double>& grid, const FloatVec& mono, uint32_t sampleRate,
                                     double durationSeconds, std::span<const float> onsets,
                                     std::span<const float> snareOnsets) {
  if (grid.size() < 4 || sampleRate == 0) return grid;
  if (!(GridPeriod(grid) > 0.0)) return grid;
  std::vector<float> kicks;
  const std::vector<float> drums = DrumAccents(mono, sampleRate, onsets, &kicks);
  // The RMS level of each hop.
  const size_t hops = mono.size() / kBeatHopSize;
  std::vector<float> levels(hops, 0.0f);
  for (size_t h = 0; h < hops; ++h) {
    float sum = 0.0f;
    for (size_t i = h * kBeatHopSize; i < (h + 1) * kBeatHopSize; ++i) sum += mono[i] * mono[i];
    levels[h] = std::sqrt(sum / static_cast<float>(kBeatHopSize));
  }
  const std::vector<float> snare = SnareWithoutKicks(snareOnsets.empty() ? onsets : snareOnsets, kicks);
  // With the onsets, the phase follows the drums; without them, it stays.
  // A grid at twice the tempo (|ownTempo| false) has its backbeat's place
  // half a beat from the next, where the check of a place on the off-beat
  // does not hold.
  auto phaseShift = [&](const std::vector<double>& beats, bool anyPhase, bool ownTempo = true) {
    if (onsets.empty() || beats.size() < 4) return 0.0;
    const Backbeat backbeat =
        BackbeatTime(beats, snare, sampleRate, ownTempo ? std::span<const float>(drums) : std::span<const float>());
    return StrongestPhaseShift(beats, drums, onsets, sampleRate, anyPhase, backbeat);
  };

  auto regular = [durationSeconds](double first, double step) { return RegularGrid(first, step, durationSeconds); };
  // At a tempo 2/3 or 3/2 of the grid's, when the drums show it, with the
  // phase of the strongest drums.
  // First the period and phase the hits keep, which the tempo's and the
  // phase's checks below take as they stand.
  std::vector<double> base = onsets.empty() ? grid : GridOnTheHits(grid, drums, onsets, sampleRate, durationSeconds);
  double period = GridPeriod(base);
  double explained = PeriodThatExplainsTheHits(drums, period, sampleRate);
  if (explained == period) explained = PeriodOfTheBar(drums, period, sampleRate);
  if (explained != period) {
    period = explained;
    base = regular(base[1], period);
    if (base.size() < 4) return grid;
    base = regular(base[1] + phaseShift(base, true), period);
    if (base.size() < 4) return grid;
  }

  // The accent of a hop: how much its RMS level rose over the previous hop's.
  std::vector<float> rise(hops, 0.0f);
  for (size_t h = 0; h < hops; ++h) rise[h] = std::max(0.0f, levels[h] - (h > 0 ? levels[h - 1] : 0.0f));
  // The accent at a time: the largest rise within two hops of it.
  auto accent = [&](double t) {
    const auto at = static_cast<int64_t>(t * sampleRate / kBeatHopSize);
    float most = 0.0f;
    for (int64_t h = at - 2; h <= at + 2; ++h)
      if (h >= 0 && h < static_cast<int64_t>(hops)) most = std::max(most, rise[static_cast<size_t>(h)]);
    return static_cast<double>(most);
  };
  struct Accents {
    double even = 0.0, odd = 0.0, between = 0.0, on = 0.0;
  };
  // The mean accents of the even and the odd beats, of the points halfway
  // between the beats, and of all the beats.
  auto accentsOf = [&](const std::vector<double>& beats) {
    Accents a;
    const double step = GridPeriod(beats);
    for (size_t k = 0; k < beats.size(); ++k) {
      (k % 2 ? a.odd : a.even) += accent(beats[k]);
      a.between += accent(beats[k] + 0.5 * step);
    }
    const double half = static_cast<double>(beats.size()) / 2.0;
    a.even /= std::ceil(half);
    a.odd /= std::floor(half);
    a.between /= static_cast<double>(beats.size());
    a.on = (a.even + a.odd) / 2.0;
    return a;
  };

  const double bpm = 60.0 / period;
  const Accents offered = accentsOf(base);
  if (bpm * 2.0 <= kFastestOctaveBpm && offered.on > 0.0 && offered.between > kHalfBeatShare * offered.on) {
    // The points between the beats are accented as much as the beats: the
    // beat is half as long. (A grid on the off-beats of every other beat
    // takes in more off-beats: its phase is chosen as below.)
    const std::vector<double> doubled = regular(base[1], 0.5 * period);
    const double shift = phaseShift(doubled, false, false);
    return shift == 0.0 ? doubled : regular(doubled[1] + shift, 0.5 * period);
  }
  // At the tempo kept, the phase with the strongest drum accents.
  const double shift = phaseShift(base, false);
  const std::vector<double> placed = shift == 0.0 ? base : regular(base[1] + shift, period);
  if (placed.size() < 4) return base;
  const Accents a = shift == 0.0 ? offered : accentsOf(placed);
  // Too fast to run at twice its tempo, a grid whose points between the
  // beats rise in level far more than its beats lies on the off-beats: hats
  // there as loud as the kicks take as much of the onsets, but the kicks
  // carry the level. So does one with a kick between every two beats and
  // none on them (hats as loud as the kicks, which can outweigh them in the
  // level's rise as well). It moves by half a period, onto the onsets there.
  if (bpm * 2.0 > kFastestOctaveBpm && !onsets.empty() &&
      ((a.on > 0.0 && a.between >= kOffBeatLevelShare * a.on) || KicksOnlyBetween(placed, kicks, sampleRate))) {
    const double hop = static_cast<double>(kBeatHopSize) / sampleRate;
    const double moved = 0.5 * period + OffsetToTheOnsets(placed, 0.5 * period, onsets, hop);
    if (const std::vector<double> between = regular(placed[1] + moved, period); between.size() >= 4) return between;
  }
  // Every other beat carries the accents: the beat is twice as long. When
  // the grid runs at twice the tempo, its weak beats are the off-beats and
  // the points between them lie on sixteenths, weaker still; points between
  // accented more than the weak beats show a sparse groove at its own tempo
  // (a half-time feel, beats left to the hats), and the grid is kept.
  if (bpm / 2.0 >= kSlowestOctaveBpm && std::min(a.even, a.odd) < kWeakBeatShare * std::max(a.even, a.odd) &&
      a.between <= std::min(a.even, a.odd)) {
    return regular(a.even >= a.odd ? placed[2] : placed[1], 2.0 * period);
  }
  // A grid that may run at half the tempo takes its phase from the grid at
  // twice its tempo as well: a fast break's kicks on the "and" of one and
  // of three fall exactly every other beat, and at half the tempo nothing
  // tells them from beats, while at the tempo its snares on two and four
  // and its kick on one outweigh them. When that grid, beats and points
  // between them together, lies about half its period off the drums (on
  // the off-beats) or a third of it (on a shuffle's swung eighths), the
  // grid moves there, onto whichever of the two sets of beats carries more
  // drum accent.
  if (bpm * 2.0 <= kFastestOctaveBpm) {
    const std::vector<double> doubled = regular(placed[1], 0.5 * period);
    const double half = phaseShift(doubled, false, false);
    const double moveShare = std::fabs(std::remainder(half, 0.5 * period)) / (0.5 * period);
    if (moveShare >= kOffBeatShare) {
      const double hop = static_cast<double>(kBeatHopSize) / sampleRate;
      // A move of about a third is the geometry of a slow shuffle at its
      // own tempo as well: its hats and kicks fall on the beat and on the
      // swung eighth two thirds into it, where the doubled grid, whose
      // points between the beats fall on empty straight eighths, fits best
      // a third off. A fast shuffle read at half its tempo with the grid on
      // its swung eighths has its beats a sixth and two thirds of the grid's
      // period in, and a swung eighth halfway. The grid keeps its place
      // when those points carry little against its own and the point two
      // thirds in (the triplets of a shuffle at this tempo), and the point
      // two thirds in outweighs the one a third in (a grid on the swung
      // eighths of a slow shuffle has its beats a third in, and moves).
      if (moveShare < kHalfMoveShare) {
        auto accentAt = [&](double share) {
          double total = 0.0;
          for (double t : placed) total += AccentNear(drums, hop, t + share * period);
          return total;
        };
        const double swung = accentAt(2.0 / 3.0);
        const double triplets = accentAt(0.0) + swung;
        const double fastBeats = accentAt(1.0 / 6.0) + accentAt(0.5);
        if (triplets > 0.0 && fastBeats < kSlowShuffleShare * triplets && swung > accentAt(1.0 / 3.0)) return placed;
      }
      const std::vector<double> one = regular(doubled[1] + half, period);
      const std::vector<double> other = regular(doubled[1] + half + 0.5 * period, period);
      if (one.size() < 4 || other.size() < 4) return placed;
      auto meanAccent = [&](const std::vector<double>& beats) {
        double total = 0.0;
        for (double t : beats) total += AccentNear(drums, hop, t);
        return total / static_cast<double>(beats.size());
      };
      return meanAccent(one) >= meanAccent(other) ? one : other;
    }
  }
  // A slow grid on a shuffle's swung eighths (see kSwungAheadShare): the
  // strongest phase can be the swung eighths, where a shuffle's kicks fall
  // before its beats, and the grid at twice the tempo sees no move there.
  if (bpm * 2.0 <= kFastestOctaveBpm && !onsets.empty()) {
    const double hop = static_cast<double>(kBeatHopSize) / sampleRate;
    auto accentAt = [&](double share) {
      double total = 0.0;
      for (double t : placed) total += AccentNear(drums, hop, t + share * period);
      return total;
    };
    const double ahead = accentAt(1.0 / 3.0);
    if (ahead > 0.0 && ahead >= kSwungAheadShare * accentAt(0.5) &&
        ahead >= kSwungAheadShare * accentAt(2.0 / 3.0) && ahead >= kSwungBeatShare * accentAt(0.0)) {
      const double moved = period / 3.0 + OffsetToTheOnsets(placed, period / 3.0, onsets, hop);
      if (const std::vector<double> beats = regular(placed[1] + moved, period); beats.size() >= 4) return beats;
    }
  }
  return placed;
}

}  // namespace zandrel
