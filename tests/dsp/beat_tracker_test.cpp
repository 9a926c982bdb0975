#include "dsp/beat_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "document/wav_loader.h"
#include "dsp/sample_access.h"
#include "support/rendered_audio.h"

namespace zandrel {
namespace {

// Mono 16-bit PCM: a click (a 10 ms burst of decaying noise) every 60 / bpm
// seconds, the first at |first| seconds, over digital silence or a noise
// floor of |floor| (full scale 1).
std::vector<uint8_t> ClickTrack(double bpm, double seconds, uint32_t rate = 44100, double floor = 0.0,
                                double first = 0.1) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<uint8_t> pcm(frames * 2, 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (size_t i = 0; i < frames && floor > 0; ++i) {
    const auto s = static_cast<int16_t>(floor * noise(rng) * 32767);
    pcm[2 * i] = static_cast<uint8_t>(s);
    pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
  }
  const double period = 60.0 / bpm;
  const auto clickLength = static_cast<size_t>(0.01 * rate);
  for (double t = first; t < seconds; t += period) {
    const auto start = static_cast<size_t>(t * rate);
    for (size_t i = 0; i < clickLength && start + i < frames; ++i) {
      const double v = 0.8 * noise(rng) * std::exp(-5.0 * static_cast<double>(i) / clickLength);
      const auto s = static_cast<int16_t>(v * 32767);
      pcm[2 * (start + i)] = static_cast<uint8_t>(s);
      pcm[2 * (start + i) + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
  }
  return pcm;
}

TEST(BeatTrackerTest, ClickTrackAt120BpmGivesAHalfSecondGrid) {
  for (uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    BeatDetector detector;
    const auto beats = DetectBeats(detector, ClickTrack(120, 14, rate), 1, rate, 16);
    ASSERT_GE(beats.size(), 20u);
    const double period = (beats.back() - beats.front()) / static_cast<double>(beats.size() - 1);
    EXPECT_NEAR(period, 0.5, 0.005);
    EXPECT_GE(beats.front(), 0.0);
    EXPECT_LT(beats.front(), 0.45);
    EXPECT_LE(beats.back(), 14.0);
    EXPECT_NEAR(60.0 / period, 120.0, 1.0);
    EXPECT_NE(detector.tracker, nullptr);  // the run's tracker stays with the detector
    ReleaseTempoTracker(detector);
    EXPECT_EQ(detector.tracker, nullptr);
  }
}

TEST(BeatTrackerTest, ClickTrackFromTheFirstFrameHasAMarkerThereAndNoneAtTheEnd) {
  // Clicks from frame 0 in loops of a whole number of beats: the grid, a few
  // milliseconds early like any grid on clicks, must put its first marker
  // on frame 0 (not a beat later) and none on the end, where the next time
  // round's first click would fall.
  struct Case {
    double bpm, seconds;
  };
  for (const Case& c : {Case{120, 8.0}, Case{128, 7.5}, Case{100, 9.6}}) {
    SCOPED_TRACE(c.bpm);
    BeatDetector detector;
    const auto beats = DetectBeats(detector, ClickTrack(c.bpm, c.seconds, 44100, 0.0, 0.0), 1, 44100, 16);
    ASSERT_GE(beats.size(), 10u);
    const double period = 60.0 / c.bpm;
    EXPECT_EQ(static_cast<int64_t>(beats.front() * 44100), 0);
    EXPECT_EQ(beats.size(), static_cast<size_t>(std::lround(c.seconds / period)));
    for (double t : beats) EXPECT_LT(std::fabs(t - std::round(t / period) * period), 0.012) << t;
    EXPECT_LT(beats.back(), c.seconds - 0.5 * period);
  }
}

// Drum loops built from the one-shots in drum_hits/ (kick, snare or clap
// and closed hat, three sets from two kits of hydrogen-drumkits;
// make_drum_hits.py makes them), or for the kit "timgm" from the kick, hand
// clap and closed hat of another sound font, rendered by
// scripts/render_test_audio.py: each hit scaled to its level with a
// random velocity of 90..100 %, placed up to 3 ms either side of its step
// as a drummer plays, the mix normalised to a peak of 0.7.
enum Drum { kKick, kSnare, kHat };
struct Hit {
  Drum drum;
  int step;
  float level;
};
struct Groove {
  int stepsPerBeat;  // 4: sixteenths; 3: eighth-note triplets
  std::vector<Hit> hits;  // one bar of four beats
};

std::vector<float> ReadHit(const std::string& name) {
  std::ifstream file(std::string(ZANDREL_DRUM_HITS_DIR) + "/" + name + ".s16", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8))) /
             32767.0f;
  return out;
}

// A rendered one-shot, brought to a peak of 1 as make_drum_hits.py brings
// the others.
std::vector<float> ReadRenderedHit(const std::string& file) {
  CWavLoader wav;
  EXPECT_TRUE(wav.Load(test::RenderedAudioPath(file))) << file;
  const PcmSpan span = PcmSpan::Of(wav);
  if (span.bitsPerSample != 16 || span.channels != 1) {
    ADD_FAILURE() << file << ": not mono 16-bit";
    return {};
  }
  std::vector<float> out(static_cast<size_t>(span.Frames()));
  float peak = 0.0f;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(static_cast<int16_t>(span.bytes[2 * i] | (span.bytes[2 * i + 1] << 8))) / 32767.0f;
    peak = std::max(peak, std::fabs(out[i]));
  }
  if (peak > 0.0f)
    for (float& v : out) v /= peak;
  return out;
}

// 0.3 s of a generated drum, peak 1: |sample(t, white, high)| at each
// frame, given white noise and its first difference (mostly high).
template <typename Sample>
std::vector<float> GeneratedHit(Drum drum, Sample sample) {
  const double rate = 44100.0;
  std::vector<float> x(static_cast<size_t>(0.3 * rate), 0.0f);
  std::mt19937 rng(drum == kSnare ? 5u : 7u);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double previous = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double white = noise(rng);
    x[i] = static_cast<float>(sample(static_cast<double>(i) / rate, white, white - previous));
    previous = white;
  }
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  for (float& v : x) v /= peak;
  return x;
}

// A kit generated like an FM chip's: a kick whose tone carries its
// harmonics up to a kilohertz and beyond, rising between 200 Hz and 3 kHz
// far more than the snare, whose noise lies mostly above 3 kHz.
std::vector<float> FmHit(Drum drum) {
  return GeneratedHit(drum, [drum](double t, double, double high) {
    if (drum == kKick) {
      double v = 0.0;
      for (int k = 1; k <= 16; ++k) v += std::sin(2.0 * std::numbers::pi * 55.0 * k * t) / k;
      return v * std::exp(-t / 0.05);
    }
    return drum == kSnare ? (high + 0.5 * std::sin(2.0 * std::numbers::pi * 330.0 * t)) * std::exp(-t / 0.04)
                          : high * std::exp(-t / 0.01);
  });
}

// A kit generated with a kick whose pitch falls from 1250 Hz to 50 Hz, most
// of the way in its first 30 ms (an electronic or FM kick's sweep), so that
// it sounds between 200 Hz and 3 kHz before its body rises below 150 Hz,
// and a snare with a heavy body at 180 Hz under its noise.
std::vector<float> FallingKickHit(Drum drum) {
  double phase = 0.0;
  return GeneratedHit(drum, [drum, phase](double t, double white, double high) mutable {
    if (drum == kKick) {
      phase += 2.0 * std::numbers::pi * (50.0 + 1200.0 * std::exp(-t / 0.015)) / 44100.0;
      return std::sin(phase) * std::min(1.0, t / 0.002) * std::exp(-t / 0.2);
    }
    if (drum == kSnare)
      return 3.0 * std::sin(2.0 * std::numbers::pi * 180.0 * t) * std::exp(-t / 0.08) + white * std::exp(-t / 0.1);
    return high * std::exp(-t / 0.01);
  });
}

// A kit generated with hits that swell over their first 40 ms (a kick whose
// body builds up, a soft-mallet snare, hats opening slowly), whose onsets
// peak well after the hits start.
std::vector<float> SwellingHit(Drum drum) {
  return GeneratedHit(drum, [drum](double t, double white, double high) {
    const double swell = std::min(1.0, t / 0.04);
    if (drum == kKick) {
      double v = 0.0;
      for (int k = 1; k <= 4; ++k) v += std::sin(2.0 * std::numbers::pi * 60.0 * k * t) / (k * k);
      return v * swell * std::exp(-t / 0.15);
    }
    if (drum == kSnare)
      return (white + 0.5 * std::sin(2.0 * std::numbers::pi * 200.0 * t)) * swell * std::exp(-t / 0.1);
    return high * swell * std::exp(-t / 0.05);
  });
}

// A kit generated like a synthesizer's slow hits: a kick and a snare whose
// level climbs as the cube of the time to its top 40 ms in (-40 dB at 9 ms,
// -20 dB at 19 ms), and a hat that clicks, whose onsets peak near the top
// of the rise, 30 ms and more after the hits start.
std::vector<float> SlowRiseHit(Drum drum) {
  return GeneratedHit(drum, [drum](double t, double white, double high) {
    const double rise = std::pow(std::min(1.0, t / 0.04), 3.0);
    if (drum == kKick) {
      double v = 0.0;
      for (int k = 1; k <= 4; ++k) v += std::sin(2.0 * std::numbers::pi * 55.0 * k * t) / k;
      return v * rise * std::exp(-std::max(0.0, t - 0.04) / 0.1);
    }
    if (drum == kSnare)
      return (white + std::sin(2.0 * std::numbers::pi * 220.0 * t)) * rise * std::exp(-std::max(0.0, t - 0.04) / 0.08);
    return high * std::exp(-t / 0.01);
  });
}

std::vector<float> KitHit(const std::string& kit, Drum drum) {
  if (kit == "fm") return FmHit(drum);
  if (kit == "swelling") return SwellingHit(drum);
  if (kit == "slow") return SlowRiseHit(drum);
  if (kit == "falling") return FallingKickHit(drum);
  if (kit == "latin") {
    return ReadRenderedHit(drum == kKick    ? "fluid_drum_timbale.wav"
                           : drum == kSnare ? "fluid_drum_woodblock.wav"
                                            : "fluid_drum_maracas.wav");
  }
  if (kit == "timgm") {
    return ReadRenderedHit(drum == kKick    ? "timgm_drum_kick.wav"
                           : drum == kSnare ? "timgm_drum_clap.wav"
                                            : "timgm_drum_hat.wav");
  }
  return ReadHit(kit + (drum == kKick ? "_kick" : drum == kSnare ? "_snare" : "_hat"));
}

// |cutBeats|: the loop starts that many beats after the first beat of the
// groove (a loop cut between beats); the hits before its start ring into it.
std::vector<uint8_t> DrumLoop(const std::string& kit, const Groove& groove, double bpm, double seconds,
                              double firstBeat, unsigned seed, double cutBeats = 0.0) {
  const std::vector<float> sounds[] = {KitHit(kit, kKick), KitHit(kit, kSnare), KitHit(kit, kHat)};
  for (const auto& sound : sounds) EXPECT_GT(sound.size(), 1000u) << kit;
  std::vector<float> mix(static_cast<size_t>(seconds * 44100), 0.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.003, 0.003), velocity(0.9, 1.0);
  const double beat = 60.0 / bpm;
  const double start = firstBeat - cutBeats * beat;
  for (int bar = 0; start + bar * 4 * beat < seconds; ++bar) {
    for (const Hit& hit : groove.hits) {
      const double step = bar * 4 + static_cast<double>(hit.step) / groove.stepsPerBeat;
      const double t = start + step * beat + jitter(rng);
      const auto at = std::lround((cutBeats > 0.0 ? t : std::max(0.0, t)) * 44100);
      const float gain = hit.level * static_cast<float>(velocity(rng));
      const std::vector<float>& sound = sounds[hit.drum];
      for (size_t i = static_cast<size_t>(std::max(0L, -at)); i < sound.size(); ++i) {
        const auto to = static_cast<size_t>(at + static_cast<long>(i));
        if (to >= mix.size()) break;
        mix[to] += gain * sound[i];
      }
    }
  }
  float peak = 0.0f;
  for (float v : mix) peak = std::max(peak, std::fabs(v));
  std::vector<uint8_t> pcm(mix.size() * 2);
  for (size_t i = 0; i < mix.size(); ++i) {
    const auto v = static_cast<int16_t>(std::lround(0.7f * mix[i] / peak * 32767.0f));
    pcm[2 * i] = static_cast<uint8_t>(v);
    pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  }
  return pcm;
}

// Hats on every step of |stepsPerBeat| per beat (|skip|: none on the steps
// whose place in the beat is that), louder on the beat.
std::vector<Hit> Hats(int stepsPerBeat, int every, float onBeat, float between, int skip = -1) {
  std::vector<Hit> hats;
  for (int s = 0; s < 4 * stepsPerBeat; s += every)
    if (s % stepsPerBeat != skip) hats.push_back({kHat, s, s % stepsPerBeat == 0 ? onBeat : between});
  return hats;
}

Groove WithHats(Groove g, const std::vector<Hit>& hats) {
  g.hits.insert(g.hits.end(), hats.begin(), hats.end());
  return g;
}

// The markers run at the tempo, or twice or half of it, and their median
// distance to the beats (of twice the tempo, when the grid runs at that; the
// beats lie at |firstBeat| plus whole beats) is at most 20 ms.
void ExpectMarkersOnTheBeats(const std::vector<double>& beats, double trueBpm, double firstBeat, const char* what,
                             size_t fewest = 8) {
  ASSERT_GE(beats.size(), fewest) << what;
  std::vector<double> bpms;
  for (size_t i = 1; i < beats.size(); ++i) bpms.push_back(60.0 / (beats[i] - beats[i - 1]));
  std::sort(bpms.begin(), bpms.end());
  const double bpm = bpms[bpms.size() / 2];
  double octave = 0.0;
  for (double f : {1.0, 2.0, 0.5})
    if (std::fabs(bpm - f * trueBpm) <= f) octave = f;
  const double period = 60.0 / (trueBpm * std::max(octave, 1.0));
  std::vector<double> distances;
  for (double t : beats) distances.push_back(std::fabs(t - firstBeat - std::round((t - firstBeat) / period) * period));
  std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2),
                   distances.end());
  const double median = distances[distances.size() / 2];
  EXPECT_NE(octave, 0.0) << what << ": " << bpm << " BPM";
  EXPECT_LE(median, 0.020) << what << ": median distance to a beat";
}

// Funk: kicks on 1, the "a" of 1, the "and" of 2 and of 3, ghost snares,
// sixteenth hats. At 155 and 168 BPM its kicks a dotted beat apart pulled
// the tracker to 2/3 of the tempo.
const Groove funk = WithHats({4,
                              {{kKick, 0, 1.0f},
                               {kKick, 3, 0.6f},
                               {kKick, 6, 0.75f},
                               {kKick, 10, 0.85f},
                               {kSnare, 4, 0.9f},
                               {kSnare, 12, 0.9f},
                               {kSnare, 7, 0.2f},
                               {kSnare, 9, 0.2f}}},
                             Hats(4, 1, 0.3f, 0.15f));
// Breaks with syncopated kicks and snares: the grid locked onto the
// off-beats of the first and onto the sixteenths after the beats of the
// second (its kick and snares on the "a"s).
const Groove syncopatedBreak = WithHats(
    {4,
     {{kKick, 0, 1.0f}, {kKick, 6, 0.8f}, {kKick, 10, 0.85f}, {kSnare, 4, 0.9f}, {kSnare, 9, 0.5f},
      {kSnare, 12, 0.9f}, {kSnare, 14, 0.4f}}},
    Hats(4, 2, 0.25f, 0.25f));
const Groove amenBreak = WithHats({4,
                                   {{kKick, 0, 1.0f},
                                    {kKick, 2, 0.7f},
                                    {kKick, 10, 0.8f},
                                    {kKick, 11, 0.6f},
                                    {kSnare, 4, 0.8f},
                                    {kSnare, 12, 0.8f},
                                    {kSnare, 7, 0.4f},
                                    {kSnare, 9, 0.4f},
                                    {kSnare, 15, 0.4f}}},
                                  Hats(4, 2, 0.12f, 0.12f));
// A break with kicks on 1 and on the "and"s of 1 and of 3, ghost snares
// and hats on every eighth as loud on the off-beats as on the beats.
const Groove eighthHatsBreak = WithHats({4,
                                         {{kKick, 0, 1.0f},
                                          {kKick, 2, 0.75f},
                                          {kKick, 10, 0.85f},
                                          {kSnare, 4, 0.9f},
                                          {kSnare, 12, 0.9f},
                                          {kSnare, 7, 0.3f},
                                          {kSnare, 9, 0.4f}}},
                                        Hats(4, 2, 0.25f, 0.25f));
// A half-time shuffle in triplets: snare on 3 with ghost notes, kicks on 1
// and the last triplets of 2 and 4, shuffled hats. At 90 BPM the tracker
// took 3/2 of the tempo.
const Groove halfTimeShuffle = WithHats({3,
                                         {{kKick, 0, 1.0f},
                                          {kKick, 5, 0.7f},
                                          {kKick, 11, 0.6f},
                                          {kSnare, 6, 0.95f},
                                          {kSnare, 2, 0.2f},
                                          {kSnare, 4, 0.2f},
                                          {kSnare, 8, 0.2f},
                                          {kSnare, 10, 0.2f}}},
                                        Hats(3, 1, 0.3f, 0.2f, 1));

// A loop of |groove| on |kit| at |bpm|, |seconds| long (or |beats| beats,
// when given), cut |cutBeats| of a beat late.
struct LoopCase {
  const char* what;
  const char* kit;
  const Groove& groove;
  double bpm, cutBeats;
  unsigned seed;
  double seconds;
  double beats = 0.0;
};

// Where the loop's beats lie: a beat less the cut after its start.
double FirstBeatOf(const LoopCase& c) { return (c.cutBeats > 0.0 ? 1.0 - c.cutBeats : 0.0) * 60.0 / c.bpm; }

// Renders |c|, checks that its markers lie on its beats (at least |fewest|
// of them) and gives them.
std::vector<double> ExpectLoopOnTheBeats(const LoopCase& c, size_t fewest = 8) {
  const double seconds = c.beats > 0.0 ? c.beats * 60.0 / c.bpm : c.seconds;
  BeatDetector detector;
  const auto beats =
      DetectBeats(detector, DrumLoop(c.kit, c.groove, c.bpm, seconds, 0.0, c.seed, c.cutBeats), 1, 44100, 16);
  ExpectMarkersOnTheBeats(beats, c.bpm, FirstBeatOf(c), c.what, fewest);
  return beats;
}

TEST(BeatTrackerTest, DrumLoopsGetTheirTempoWithMarkersOnTheBeats) {
  struct Case {
    const char* what;
    const char* kit;
    const Groove& groove;
    double bpm, firstBeat;
    unsigned seed;
  };
  const Case cases[] = {
      {"syncopated break 126", "electro", syncopatedBreak, 126, 0.0, 512},
      {"break 98", "vari", amenBreak, 98, 0.12, 7},
      {"break 126", "vari", amenBreak, 126, 0.31, 7},
      {"half-time shuffle 145", "electro", halfTimeShuffle, 145, 0.0, 552},
      {"half-time shuffle 90", "vari", halfTimeShuffle, 90, 0.12, 12},
      {"funk 100", "vari", funk, 100, 0.0, 11},
      {"funk 155", "electro", funk, 155, 0.12, 586},
      {"funk 168", "electro", funk, 168, 0.31, 11},
  };

  for (const Case& c : cases) {
    BeatDetector detector;
    const auto beats = DetectBeats(detector, DrumLoop(c.kit, c.groove, c.bpm, 16.0, c.firstBeat, c.seed), 1, 44100, 16);
    ExpectMarkersOnTheBeats(beats, c.bpm, c.firstBeat, c.what);
  }
}

// Loops cut between beats, as sampled loops often are, and syncopated
// breaks whose kicks fall between the beats: their kicks before and after
// the beats outweighed the backbeat, and the first hit of a loop cut
// between beats drew the grid to itself, also when the cut fell on a hit
// between the beats (a kick on the "and", a ghost note before the beat),
// which leaves nothing before it to tell the cut from a loop's first beat.
// A fast shuffle read at half its tempo had its markers on the swung eighth
// before every other beat, a third of a beat early.
// Two bars cut three quarters of a beat late start on the backbeat: the
// grid stayed on the kicks between the beats, the loop's first snare, which
// lies before the first of those, left out of the phase's weighing.
// A kick whose beater is as bright as the clap drew the backbeat onto the
// kicks between the beats. A hand clap whose last burst, 30 ms after the
// first, is its strongest put the backbeat that far after the beats, which
// then lost its weight to the kicks and hats between them.
// A slow shuffle's grid moved onto its swung eighths, two thirds into each
// beat, as a fast shuffle's read at half its tempo is moved onto its beats.
// A kick whose harmonics rise between 200 Hz and 3 kHz far more than the
// snare does (an FM kit's) still drew the backbeat onto the kicks between
// the beats once half of its rise there was taken out. A kick whose pitch
// falls from a kilohertz sounds in that band before its body rises below
// 150 Hz, where nothing of it was taken out, and a shuffle's kicks before
// the beats put the grid on its swung eighths. A slow shuffle whose
// strongest phase is its swung eighths, with the next beat a triplet later,
// kept its grid there, a third of a beat early.
// A break played on a high timbale, a wood block and maracas, the timbale
// as its kick: the timbale's hits on the "and"s of one and of three,
// nothing of them below 150 Hz, outweighed the wood block between 200 Hz
// and 3 kHz and passed for the backbeat, and a grid on the beats moved half
// a beat onto them.
// A break's kicks on the "and"s of one and of three, bright between 200 Hz
// and 3 kHz, passed for the backbeat as well where its hats on every
// eighth, a beat after those kicks, came to a fifth of their accent or a
// little more, and the grid went half a beat off.
TEST(BeatTrackerTest, SyncopatedBreaksAndLoopsCutBetweenBeatsGetMarkersOnTheBeats) {
  const LoopCase cases[] = {
      {"syncopated break 118", "electro", syncopatedBreak, 118, 0.0, 8, 10.0},
      {"break 118 cut a quarter beat late", "electro", amenBreak, 118, 0.25, 9, 10.0},
      {"syncopated break 160 cut a quarter beat late", "electro", syncopatedBreak, 160, 0.25, 8, 10.0},
      {"half-time shuffle 112 cut a quarter beat late", "electro", halfTimeShuffle, 112, 0.25, 10, 10.0},
      {"syncopated break 152 cut half a beat late, on a kick", "electro", syncopatedBreak, 152, 0.5, 1, 8.0},
      {"syncopated break 110 cut half a beat late, on a kick", "electro", syncopatedBreak, 110, 0.5, 1, 8.0},
      {"half-time shuffle 110 cut half a beat late, on a ghost note", "electro", halfTimeShuffle, 110, 0.5, 2, 8.0},
      {"syncopated break 104 cut three quarters of a beat late", "electro", syncopatedBreak, 104, 0.75, 2, 8.0},
      {"half-time shuffle 170 cut three quarters of a beat late, read at 85", "electro", halfTimeShuffle, 170, 0.75, 1,
       16.0},
      {"two bars of syncopated break 138 cut three quarters of a beat late", "electro", syncopatedBreak, 138, 0.75, 1, 0.0,
       8},
      {"two bars of funk 149 cut three quarters of a beat late", "electro", funk, 149, 0.75, 1, 0.0, 8},
      {"two bars of break 132 cut three quarters of a beat late", "electro", amenBreak, 132, 0.75, 1, 0.0, 8},
      {"break 94 cut a quarter beat late, kicks bright in the snare band", "electro", amenBreak, 94, 0.25, 1, 8.0},
      {"break 136 cut half a beat late, kicks bright in the snare band", "electro", amenBreak, 136, 0.5, 1, 8.0},
      {"half-time shuffle 86 cut a quarter beat late, kicks bright in the snare band", "electro", halfTimeShuffle, 86, 0.25,
       1, 8.0},
      {"syncopated break 152 cut half a beat late, a clap strongest at its last burst", "timgm", syncopatedBreak, 152,
       0.5, 1, 8.0},
      {"funk 113 cut half a beat late, a clap strongest at its last burst", "timgm", funk, 113, 0.5, 1, 8.0},
      {"break 146 cut three quarters of a beat late, a clap strongest at its last burst", "timgm", amenBreak, 146, 0.75,
       2, 8.0},
      {"half-time shuffle 94 cut a quarter beat late, not on its swung eighths", "timgm", halfTimeShuffle, 94, 0.25, 1,
       8.0},
      {"half-time shuffle 83 cut three quarters of a beat late, not on its swung eighths", "timgm", halfTimeShuffle, 83,
       0.75, 1, 8.0},
      {"break 92 cut a quarter beat late, a kick brighter than the snare from 200 Hz to 3 kHz", "fm", amenBreak, 92,
       0.25, 1, 8.0},
      {"break 128 cut half a beat late, a kick brighter than the snare from 200 Hz to 3 kHz", "fm", amenBreak, 128, 0.5,
       1, 8.0},
      {"half-time shuffle 83, a kick falling from a kilohertz", "falling", halfTimeShuffle, 83, 0.0, 1, 8.0},
      {"half-time shuffle 89 cut half a beat late, a kick falling from a kilohertz", "falling", halfTimeShuffle, 89, 0.5,
       1, 8.0},
      {"half-time shuffle 95 cut three quarters of a beat late, a kick falling from a kilohertz", "falling",
       halfTimeShuffle, 95, 0.75, 1, 8.0},
      {"half-time shuffle 84 cut three quarters of a beat late, strongest on its swung eighths", "timgm",
       halfTimeShuffle, 84, 0.75, 2, 8.0},
      {"two bars of half-time shuffle 84, strongest on its swung eighths", "electro", halfTimeShuffle, 84, 0.0, 1, 0.0,
       8},
      {"break 116 on a high timbale, wood block and maracas", "latin", amenBreak, 116, 0.0, 1, 8.0},
      {"break 124 on a high timbale, wood block and maracas, cut a quarter beat late", "latin", amenBreak, 124, 0.25, 1,
       8.0},
      {"break 131 on a high timbale, wood block and maracas, cut half a beat late", "latin", amenBreak, 131, 0.5, 1,
       8.0},
      {"break 116 on a high timbale, wood block and maracas, cut three quarters of a beat late", "latin", amenBreak,
       116, 0.75, 1, 8.0},
      {"break 114 with eighth hats cut three quarters of a beat late, a kick brighter than the snare from 200 Hz to "
       "3 kHz",
       "fm", eighthHatsBreak, 114, 0.75, 1, 8.0},
      {"break 140 with eighth hats cut half a beat late, a kick falling from a kilohertz", "falling", eighthHatsBreak,
       140, 0.5, 1, 8.0},
  };
  for (const LoopCase& c : cases) ExpectLoopOnTheBeats(c);
}

// Short loops, of two bars or of 8 s: on so few beats the tracker can
// settle on a lag between a groove's hits, and the grid ran at 2/3, 3/4,
// 4/5, 4/3 or 3/2 of the tempo, where the groove's bar never repeats; or
// it ran at the tempo and moved to 3/2 of it, where a lag between the hits
// happened to recur a bar later while its beats hardly recurred at all.
TEST(BeatTrackerTest, ShortLoopsGetTheirTempo) {
  const LoopCase cases[] = {
      {"funk 126, read at 84", "electro", funk, 126, 0.0, 1, 0.0, 8},
      {"funk 133 cut half a beat late, read at 89", "electro", funk, 133, 0.5, 2, 0.0, 8},
      {"funk 147 cut a quarter beat late, read at 110", "electro", funk, 147, 0.25, 1, 0.0, 8},
      {"break 126 cut a quarter beat late, read at 168", "vari", amenBreak, 126, 0.25, 1, 0.0, 8},
      {"break 140 cut a quarter beat late, read at 112", "vari", amenBreak, 140, 0.25, 1, 0.0, 8},
      {"break 133 cut three quarters of a beat late, read at 89", "electro", amenBreak, 133, 0.75, 1, 0.0, 8},
      {"half-time shuffle 126 cut a quarter beat late, read at 190", "vari", halfTimeShuffle, 126, 0.25, 1, 0.0, 8},
      {"8 s of funk 105 cut half a beat late, read at 84", "electro", funk, 105, 0.5, 1, 8.0},
      {"8 s of break 105 cut a quarter beat late, read at 140", "electro", amenBreak, 105, 0.25, 2, 8.0},
      {"8 s of half-time shuffle 105, read at 79", "vari", halfTimeShuffle, 105, 0.0, 1, 8.0},
      {"8 s of half-time shuffle 98 cut three quarters of a beat late, read at 147", "vari", halfTimeShuffle, 98, 0.75, 1,
       8.0},
      {"half-time shuffle 83 cut half a beat late, read at 125", "electro", halfTimeShuffle, 83, 0.5, 2, 0.0, 8},
  };
  for (const LoopCase& c : cases) ExpectLoopOnTheBeats(c, 4);
}

// A fast break read at half its tempo: its kicks on the "and" of one and of
// three fall exactly every other beat, and the grid at half the tempo sat
// on them, half a beat off every beat, uncut and cut between beats alike.
TEST(BeatTrackerTest, FastBreakReadAtHalfItsTempoKeepsItsMarkersOnTheBeats) {
  const LoopCase cases[] = {
      {"break 154", "electro", amenBreak, 154, 0.0, 1, 0.0, 32},
      {"break 164", "electro", amenBreak, 164, 0.0, 2, 0.0, 32},
      {"break 164 cut a quarter beat late", "electro", amenBreak, 164, 0.25, 2, 0.0, 32},
      {"break 164 cut half a beat late", "electro", amenBreak, 164, 0.5, 2, 0.0, 32},
      {"break 164 cut three quarters of a beat late", "electro", amenBreak, 164, 0.75, 2, 0.0, 32},
      {"break 150 cut three quarters of a beat late", "electro", amenBreak, 150, 0.75, 3, 0.0, 32},
      {"break 170", "electro", amenBreak, 170, 0.0, 1, 0.0, 32},
  };
  for (const LoopCase& c : cases) ExpectLoopOnTheBeats(c);
}

// Over a loop of 16 s the tracker's period, a few tenths of a percent off,
// and its beats jumping between the beats and the hits beside them took the
// grid fitted to them off the beats by a sixteenth toward the ends: every
// marker, from the first to the last, stays on a beat. Hits that swell over
// 40 ms had the grid put on the peaks of their onsets, near 30 ms late, and
// so had hits whose level climbs from -40 dB over 30 ms, whose onsets rise
// for three hops and more.
TEST(BeatTrackerTest, GridOfALongLoopStaysOnItsBeatsToTheEnd) {
  const LoopCase cases[] = {
      {"break 160 cut a quarter beat late", "electro", amenBreak, 160, 0.25, 2, 16.0},
      {"funk 160 cut a quarter beat late", "vari", funk, 160, 0.25, 1, 16.0},
      {"funk 160 cut a quarter beat late, another take", "vari", funk, 160, 0.25, 2, 16.0},
      {"funk 112, hits swelling over 40 ms", "swelling", funk, 112, 0.0, 1, 16.0},
      {"half-time shuffle 120 cut a quarter beat late, hits swelling over 40 ms", "swelling", halfTimeShuffle, 120,
       0.25, 1, 16.0},
      {"break 146 with eighth hats cut half a beat late, hits swelling over 40 ms", "swelling", eighthHatsBreak, 146,
       0.5, 1, 16.0},
      {"funk 104, hits climbing over 40 ms under hats that click", "slow", funk, 104, 0.0, 1, 16.0},
      {"funk 122 cut a quarter beat late, hits climbing over 40 ms under hats that click", "slow", funk, 122, 0.25, 1,
       16.0},
  };
  for (const LoopCase& c : cases) {
    const auto beats = ExpectLoopOnTheBeats(c);
    // The markers run at the tempo or at half of it; each lies on a beat.
    const double firstBeat = FirstBeatOf(c), period = 60.0 / c.bpm;
    for (double t : beats) {
      if (t == 0.0) continue;  // a loop's start, put on 0 when near a beat
      EXPECT_LE(std::fabs(t - firstBeat - std::round((t - firstBeat) / period) * period), 0.025)
          << c.what << " at " << t;
    }
  }
}

// House grooves: a kick on every beat, open hats on every off-beat, with a
// clap on two and four or without one. The hats, brighter than the clap,
// drew the grid to the off-beats, and without the clap the hats outweighed
// kicks weighed less than the onsets. A loop cut a quarter beat late
// starts on a hat, and a kit whose hats are as loud as its kicks kept the
// grid on them.
TEST(BeatTrackerTest, FourOnTheFloorKeepsItsMarkersOnTheKicksUnderLoudOffBeatHats) {
  auto house = [](float hats, bool clap) {
    Groove g = {4, {{kKick, 0, 1.0f}, {kKick, 4, 1.0f}, {kKick, 8, 1.0f}, {kKick, 12, 1.0f}}};
    for (int step : {2, 6, 10, 14}) g.hits.push_back({kHat, step, hats});
    if (clap) g.hits.insert(g.hits.end(), {{kSnare, 4, 0.8f}, {kSnare, 12, 0.8f}});
    return g;
  };
  const Groove withClap = house(0.8f, true), withoutClap = house(0.5f, false), loudWithoutClap = house(0.8f, false);
  const LoopCase cases[] = {
      {"house 118", "electro", withClap, 118, 0.0, 1, 8.0},
      {"house 124 cut a quarter beat late", "electro", withClap, 124, 0.25, 2, 8.0},
      {"house 128 cut half a beat late", "electro", withClap, 128, 0.5, 1, 8.0},
      {"house 124 cut half a beat late", "vari", withClap, 124, 0.5, 2, 8.0},
      {"house without a clap 118", "electro", loudWithoutClap, 118, 0.0, 1, 8.0},
      {"house without a clap 118 cut a quarter beat late", "electro", withoutClap, 118, 0.25, 1, 8.0},
      {"house without a clap 126 cut half a beat late", "vari", withoutClap, 126, 0.5, 1, 8.0},
      {"house without a clap 118 cut a quarter beat late, loud hats", "electro", loudWithoutClap, 118, 0.25, 2, 8.0},
      {"house without a clap 126 cut half a beat late, loud hats", "vari", loudWithoutClap, 126, 0.5, 1, 8.0},
      {"house without a clap 119 cut three quarters of a beat late, loud hats", "electro", loudWithoutClap, 119, 0.75, 4,
       8.0},
      {"house without a clap 119 cut a quarter beat late, loud hats, a third kit", "power", loudWithoutClap, 119, 0.25, 1,
       8.0},
      {"house without a clap 128 cut a quarter beat late, loud hats, a third kit", "power", loudWithoutClap, 128, 0.25, 2,
       8.0},
  };
  for (const LoopCase& c : cases) ExpectLoopOnTheBeats(c);
}

TEST(BeatTrackerTest, SilenceHasNoBeats) {
  BeatDetector detector;
  EXPECT_TRUE(DetectBeats(detector, std::vector<uint8_t>(2 * 44100 * 8, 0), 1, 44100, 16).empty());
  // Clicks one 16-bit step high (-90 dBFS at their peak): every hop stays
  // below the -90 dB gate, so no beat is reported.
  std::vector<uint8_t> faint = ClickTrack(120, 8);
  for (size_t i = 0; i < faint.size(); i += 2) {
    const auto s = static_cast<int16_t>(faint[i] | (faint[i + 1] << 8));
    const int16_t step = s > 0 ? 1 : s < 0 ? -1 : 0;
    faint[i] = static_cast<uint8_t>(step);
    faint[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(step) >> 8);
  }
  EXPECT_TRUE(DetectBeats(detector, faint, 1, 44100, 16).empty());
  EXPECT_TRUE(DetectBeats(detector, {}, 1, 44100, 16).empty());
  EXPECT_TRUE(DetectBeats(detector, ClickTrack(120, 8), 1, 0, 16).empty());
  // Too low a rate for a detection window (4 hops, no room for a beat).
  EXPECT_TRUE(DetectBeats(detector, ClickTrack(120, 8, 400), 1, 400, 16).empty());
  // A corrupt header's rate is refused before a detection window is sized for it.
  EXPECT_TRUE(DetectBeats(detector, ClickTrack(120, 8), 1, 4000000000u, 16).empty());
  EXPECT_EQ(detector.tracker, nullptr);
}

TEST(BeatTrackerTest, ParallelRunEqualsTheHopByHopTracker) {
  const FloatVec mono = PcmToMonoFloat(ClickTrack(128, 14, 44100, 0.001), 1, 16);
  // The reference: one tracker fed hop by hop, as TrackBeats describes it.
  std::vector<double> expected;
  {
    auto tracker = NewTempoTracker(44100);
    FloatVec signal = mono;
    signal.resize(mono.size() + 2 * 44100, 0.0f);
    for (size_t o = 0; o + kBeatHopSize <= signal.size(); o += kBeatHopSize) {
      if (TempoTrackerStep(*tracker, signal, o / kBeatHopSize) == 0.0f) continue;
      const double t = static_cast<double>(tracker->lastBeat) / 44100;
      if (t <= static_cast<double>(mono.size()) / 44100) expected.push_back(t);
    }
  }
  ASSERT_GT(expected.size(), 15u);
  for (unsigned threads : {1u, 3u, 7u}) {
    BeatDetector detector;
    EXPECT_EQ(TrackBeats(mono, 44100, detector, threads), expected) << threads << " threads";
  }
}

TEST(BeatTrackerTest, GridFollowsTheMedianIntervalWithinTempoBounds) {
  struct Case {
    const char* what;
    double spacing, expectedPeriod;
  };
  for (const Case& c :
       {Case{"150 BPM kept", 0.4, 0.4}, Case{"200 BPM halved", 0.3, 0.6}, Case{"60 BPM doubled", 1.0, 0.5}}) {
    std::vector<double> beats;
    for (double t = 0.23; t < 12.0; t += c.spacing) beats.push_back(t);
    const auto grid = FitBeatGrid(beats, 12.0);
    ASSERT_GE(grid.size(), 2u) << c.what;
    EXPECT_NEAR(grid[1] - grid[0], c.expectedPeriod, 1e-9) << c.what;
    // The grid runs through the beats (at 200 BPM through every other one,
    // either half; at 60 BPM through them and the points between).
    const double on = std::min(c.spacing, c.expectedPeriod);
    const double offset = std::fmod(grid[0] - 0.23 + 100 * on, on);
    EXPECT_LT(std::min(offset, on - offset), 1e-6) << c.what;
    EXPECT_GE(grid.front(), 0.0) << c.what;
    EXPECT_LT(grid.front(), 0.9 * c.expectedPeriod) << c.what;
    EXPECT_LE(grid.back(), 12.0) << c.what;
    EXPECT_GT(grid.back() + c.expectedPeriod, 12.0) << c.what;
  }
}

TEST(BeatTrackerTest, GridIgnoresTheFirstFourSecondsOfLongAudio) {
  // A count-in 0.3 s apart, then the real beat 0.5 s apart.
  std::vector<double> beats;
  for (double t = 0.1; t < 3.9; t += 0.3) beats.push_back(t);
  for (double t = 4.25; t < 10.0; t += 0.5) beats.push_back(t);
  auto grid = FitBeatGrid(beats, 10.0);
  ASSERT_GE(grid.size(), 2u);
  EXPECT_NEAR(grid[1] - grid[0], 0.5, 1e-9);
  EXPECT_NEAR(grid[0], 0.25, 1e-9);

  // In audio of under four seconds every beat counts.
  grid = FitBeatGrid({0.5, 1.0, 1.5, 2.0, 2.5}, 3.0);
  ASSERT_GE(grid.size(), 2u);
  EXPECT_NEAR(grid[1] - grid[0], 0.5, 1e-9);
}

TEST(BeatTrackerTest, GridStaysOnTheBeatsPastAStrayAndBeforeZero) {
  struct Case {
    const char* what;
    double first;               // the beats: first + 0.5 k up to 12 s, +-5 ms
    std::vector<double> stray;  // and these off the beat
    double expectedFirst;
  };
  const Case cases[] = {
      // A lone off-beat has no neighbours on its own grid, so no deviation
      // at all from it; it must not anchor the grid half a beat off.
      {"stray off-beat", 0.1, {6.35}, 0.1},
      // The fitted phase lands just before 0: wrapped by a period, not
      // clamped to 0 (which shifts every grid time 20 ms early).
      {"phase before zero", 0.48, {}, 0.48},
  };
  for (const Case& c : cases) {
    std::vector<double> beats;
    for (int k = 0; c.first + 0.5 * k < 12.0; ++k) beats.push_back(c.first + 0.5 * k + (k % 3 - 1) * 0.005);
    beats.insert(beats.end(), c.stray.begin(), c.stray.end());
    std::sort(beats.begin(), beats.end());
    const auto grid = FitBeatGrid(beats, 12.0);
    ASSERT_GE(grid.size(), 20u) << c.what;
    EXPECT_NEAR(grid[0], c.expectedFirst, 0.005) << c.what;
    EXPECT_NEAR(grid[1] - grid[0], 0.5, 0.001) << c.what;
  }
}

TEST(BeatTrackerTest, LeastSquaresGridFollowsBeatsOverTheirWholeLength) {
  // Beats 0.4967 s apart (120.8 BPM) with a jitter of +-8 ms: the median
  // interval is one of the jittered ones; the fitted grid keeps to the beats
  // from the first to the last.
  std::vector<double> beats;
  for (int k = 0; k < 100; ++k) beats.push_back(0.2 + 0.4967 * k + (k % 3 - 1) * 0.008);
  const auto grid = FitBeatGrid(beats, 50.0);
  ASSERT_GE(grid.size(), 100u);
  EXPECT_NEAR(grid[1] - grid[0], 0.4967, 0.0005);
  for (double b : beats) {
    double nearest = 1e9;
    for (double g : grid) nearest = std::min(nearest, std::fabs(g - b));
    EXPECT_LT(nearest, 0.012) << b;
  }
}

TEST(BeatTrackerTest, GridOctaveFollowsTheAccents) {
  struct Case {
    const char* what;
    double clickBpm;  // clicks on every beat at this tempo
    double gridBpm;   // the grid offered
    double expectedBpm;
  };
  const Case cases[] = {
      {"twice the tempo: every other grid beat silent", 70, 140, 70},
      {"half the tempo: clicks between the grid beats", 174, 87, 174},
      {"the tempo itself", 120, 120, 120},
  };
  for (const Case& c : cases) {
    const FloatVec mono = PcmToMonoFloat(ClickTrack(c.clickBpm, 12), 1, 16);
    std::vector<double> grid;
    for (double t = 0.1; t <= 12.0; t += 60.0 / c.gridBpm) grid.push_back(t);
    const auto out = ChooseGridOctave(grid, mono, 44100, 12.0);
    ASSERT_GE(out.size(), 4u) << c.what;
    EXPECT_NEAR(60.0 / (out[1] - out[0]), c.expectedBpm, 0.01) << c.what;
    // Every click has a grid time on it.
    for (double t = 0.1; t < 11.9; t += 60.0 / c.clickBpm) {
      double nearest = 1e9;
      for (double g : out) nearest = std::min(nearest, std::fabs(g - t));
      EXPECT_LT(nearest, 1e-6) << c.what << " " << t;
    }
  }
}

TEST(BeatTrackerTest, GridNeedsTwoBeatsAndAUsableInterval) {
  EXPECT_EQ(FitBeatGrid({}, 5.0), std::vector<double>{});
  EXPECT_EQ(FitBeatGrid({1.25}, 5.0), std::vector<double>{1.25});
  EXPECT_EQ(FitBeatGrid({1.0, 3.5, 6.0}, 8.0), (std::vector<double>{1.0, 3.5, 6.0}));  // intervals over 2 s
  EXPECT_EQ(FitBeatGrid({1.0, 1.1, 1.2}, 8.0), (std::vector<double>{1.0, 1.1, 1.2}));  // intervals under 0.2 s
}

TEST(BeatTrackerTest, TrackerNeverWritesMoreBeatsThanItsOutputHolds) {
  // A context period of one hop predicts a beat in every hop of the next
  // step: more than the step-sized output has room for.
  BeatTracker tracker = NewBeatTracker(512, kBeatHopSize, 44100);
  ASSERT_EQ(tracker.step, 128u);
  tracker.timeSignature = 4;
  tracker.gp = 1.0f;
  tracker.counter = 5;
  std::fill(tracker.periodWeights.begin(), tracker.periodWeights.end(), 0.0f);
  tracker.periodWeights[1] = 1.0f;
  FloatVec output(tracker.step, -1.0f);
  BeatTrackerStep(tracker, FloatVec(512, 1.0f), output);

  ASSERT_FLOAT_EQ(tracker.bp, 1.0f);
  EXPECT_EQ(output[0], 128.0f);  // the count fills the output, no more
  for (size_t i = 1; i < output.size(); ++i) EXPECT_EQ(output[i], static_cast<float>(i - 1)) << i;
  EXPECT_EQ(tracker.lastBeat, 128.0f);  // the tracker's own state goes on as predicted
}

TEST(BeatTrackerTest, PcmToMonoAveragesChannelsAtEveryWidth) {
  struct Case {
    int bits;
    std::vector<uint8_t> frame;  // two channels
    float expected;
  };
  const auto floatBytes = [](float a, float b) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &a, 4);
    std::memcpy(out.data() + 4, &b, 4);
    return out;
  };
  const Case cases[] = {
      {8, {0xC0, 0x80}, 0.25f},
      {16, {0x00, 0x40, 0x00, 0xC0}, 0.0f},
      {16, {0x00, 0x40, 0x00, 0x00}, 0.25f},
      {24, {0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, -0.5f},
      {32, floatBytes(0.5f, 0.25f), 0.375f},
      {32, floatBytes(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.25f},
      {32, floatBytes(std::numeric_limits<float>::infinity(), 0.0f), 0.0f},
      {12, {0x12, 0x34}, 0.0f},
  };
  for (const Case& c : cases) {
    const FloatVec mono = PcmToMonoFloat(c.frame, 2, c.bits);
    ASSERT_EQ(mono.size(), 1u) << c.bits;
    EXPECT_FLOAT_EQ(mono[0], c.expected) << c.bits;
  }
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  EXPECT_TRUE(PcmToMonoFloat(bytes, 0, 16).empty());
  EXPECT_TRUE(PcmToMonoFloat(bytes, 1, 4).empty());
}

TEST(BeatTrackerTest, RecursiveFFTUsesTheNegativeExponent) {
  // A unit impulse at index 1 transforms to e^(-2 pi i k / N).
  std::vector<std::complex<float>> x(16);
  x[1] = 1.0f;
  RecursiveFFT(x);
  for (size_t k = 0; k < x.size(); ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / 16.0;
    EXPECT_NEAR(x[k].real(), std::cos(angle), 1e-6) << k;
    EXPECT_NEAR(x[k].imag(), std::sin(angle), 1e-6) << k;
  }
  std::vector<std::complex<float>> odd(12, 1.0f);
  RecursiveFFT(odd);
  EXPECT_EQ(odd, std::vector<std::complex<float>>(12, 1.0f));
}

}  // namespace
}  // namespace zandrel
