// Auto-chop's analysis on generated audio: onsets of a drum loop, the first
// region, short audio, the key mapping and the octave repairs of a melody.
#include "processing/auto_chop.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <tuple>

#include "dsp/snapping.h"
#include "support/generated_audio.h"
#include "support/wav_builder.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;

struct AutoChopMono16 {
  std::vector<uint8_t> bytes;
  uint32_t rate = 44100;
  AutoChopMono16(const std::vector<int16_t>& samples, uint32_t r = 44100) : bytes(Pcm16(samples)), rate(r) {}
  PcmSpan Span() const {
    PcmSpan s;
    s.bytes = bytes;
    s.channels = 1;
    s.sampleRate = rate;
    s.blockAlign = 2;
    s.bitsPerSample = 16;
    return s;
  }
};

TEST(AutoChopTest, BlockLengthIsFiveMillisecondsAndNeverZero) {
  EXPECT_EQ(ChopBlockLength(44100), 220);
  EXPECT_EQ(ChopBlockLength(48000), 240);
  EXPECT_EQ(ChopBlockLength(199), 1);
  EXPECT_EQ(ChopBlockLength(0), 1);
}

TEST(AutoChopTest, BlockLevelIsTheRmsOfTheFrameMeans) {
  // A square wave of 0.5: every frame's value is 0.5, so is every block.
  std::vector<int16_t> s(1000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i % 2) ? 16384 : -16384;
  const AutoChopMono16 a(s);
  const std::vector<float> levels = BlockLevels(a.Span(), 0, 1000, 220);
  ASSERT_EQ(levels.size(), 5u);  // the last block holds 120 frames
  for (float l : levels) EXPECT_NEAR(l, 0.5f, 1e-6f);
}

TEST(AutoChopTest, DrumLoopIsChoppedOnTheQuietBlockBeforeEachHit) {
  const std::vector<double> hits = HitTimes(12, 0.5, 0.0);
  const AutoChopMono16 a(RenderMono(6 * 44100, 44100, DrumHits(hits)));
  const std::vector<int64_t> onsets = TransientOnsets(a.Span(), 1.9f, 200);
  // The hit at 0 lies inside the first 30 blocks, where no onset test runs.
  ASSERT_EQ(onsets.size(), 11u);
  for (size_t i = 0; i < onsets.size(); ++i) {
    const auto hit = static_cast<int64_t>(hits[i + 1] * 44100);
    EXPECT_LE(onsets[i], hit) << i;
    EXPECT_GT(onsets[i], hit - 2 * 220) << i;
    EXPECT_EQ(onsets[i] % 220, 0) << i;
  }
  const std::vector<Region> regions = RegionsFromOnsets(onsets, 6 * 44100, 44100);
  ASSERT_EQ(regions.size(), 12u);
  EXPECT_EQ(regions[0].startSample, 0);
  for (size_t i = 0; i + 1 < regions.size(); ++i) EXPECT_EQ(regions[i].endSample, regions[i + 1].startSample);
  EXPECT_EQ(regions.back().endSample, 6 * 44100);
}

TEST(AutoChopTest, SnappedOnsetsSitOnRisingZeroCrossings) {
  const AutoChopMono16 a(RenderMono(3 * 44100, 44100, DrumHits(HitTimes(5, 0.5, 0.25))));
  const PcmSpan span = a.Span();
  const std::vector<int64_t> plain = TransientOnsets(span, 1.9f, 200);
  const std::vector<int64_t> snapped =
      TransientOnsets(span, 1.9f, 200, [&](int64_t f) { return FindRisingZeroCrossing(span, f); });
  ASSERT_EQ(snapped.size(), plain.size());
  ASSERT_FALSE(snapped.empty());
  const auto* x = reinterpret_cast<const int16_t*>(a.bytes.data());
  for (int64_t f : snapped) {
    EXPECT_LE(x[f - 1], 0);
    EXPECT_GT(x[f], 0);
  }
}

TEST(AutoChopTest, TheFirstRegionAlwaysStartsAtZero) {
  struct Case {
    std::vector<int64_t> onsets;
    std::vector<int64_t> starts;
  };
  const Case cases[] = {
      {{}, {0}},                          // no onsets: one region over the file
      {{882, 22050}, {0, 22050}},         // within 20 ms: moves to 0
      {{883, 22050}, {0, 883, 22050}},    // later: a region before it
      {{10000, 10040}, {0, 10040}},       // a region of 40 frames is not made
  };
  for (const Case& c : cases) {
    std::vector<int64_t> starts;
    for (const Region& r : RegionsFromOnsets(c.onsets, 44100, 44100)) starts.push_back(r.startSample);
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(AutoChopTest, AudioUnderSixtyOneBlocksHasNoOnsets) {
  const AutoChopMono16 a(RenderMono(60 * 220, 44100, DrumHits({0.1, 0.2})));
  EXPECT_TRUE(TransientOnsets(a.Span(), 1.9f, 50).empty());
  const std::vector<Region> regions = RegionsFromOnsets({}, 60 * 220, 44100);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].endSample, 60 * 220);
}

TEST(AutoChopTest, MajorScaleMappingOfTheFirstEight) {
  std::vector<Region> regions(12);
  MapMajorScale(regions, 8);
  std::vector<std::array<int, 3>> got;
  for (const Region& r : regions) got.push_back({r.rootNote, r.loKey, r.hiKey});
  const std::vector<std::array<int, 3>> want = {
      {60, 0, 61},  {62, 61, 63}, {64, 63, 65}, {65, 65, 66},  {67, 66, 68},  {69, 68, 70},
      {71, 70, 72}, {72, 72, 73}, {60, 0, 127}, {60, 0, 127}, {60, 0, 127}, {60, 0, 127}};
  EXPECT_EQ(got, want);
  // All twelve: the twelfth runs up to 127.
  MapMajorScale(regions, 12);
  EXPECT_EQ(regions[11].rootNote, 79);
  EXPECT_EQ(regions[11].loKey, 78);
  EXPECT_EQ(regions[11].hiKey, 127);
  EXPECT_EQ(MajorScaleNote(1000), 127);
}

// Segments of |length| frames with the given notes; a note written as
// -(note) is one whose octave the detector was unsure of.
std::vector<NoteSegment> Segments(std::vector<int> notes, int64_t length = 22050) {
  std::vector<NoteSegment> s;
  for (size_t i = 0; i < notes.size(); ++i)
    s.push_back({std::abs(notes[i]), static_cast<int64_t>(i) * length, static_cast<int64_t>(i + 1) * length,
                 notes[i] < 0});
  return s;
}

TEST(AutoChopTest, OctaveRepairs) {
  struct Case {
    std::vector<int> in;   // detected notes, negative where the octave is in doubt
    std::vector<int> out;  // notes after the repairs and the merge
    int corrections;
  };
  const Case cases[] = {
      {{60, 64, 67}, {60, 64, 67}, 0},
      {{60, -48}, {60}, 1},          // an octave under: the same note, merged
      {{60, -57}, {60, 69}, 1},      // lower: an octave up
      {{64, -55, 67}, {64, 67}, 1},  // a dip an octave under the next note
      // A clear reading is kept: a leap down, a falling note, a falling scale.
      {{60, 48}, {60, 48}, 0},
      {{60, 57}, {60, 57}, 0},
      {{64, 55, 67}, {64, 55, 67}, 0},
      {{84, 83, 81, 79, 77, 76, 74, 72}, {84, 83, 81, 79, 77, 76, 74, 72}, 0},
      // A repair is judged against what was detected for the neighbours, not
      // against their repaired notes, so it does not carry on: 60 -> 72, and
      // 62 is above the 60 detected before it.
      {{72, -60, 62}, {72, 62}, 1},
      {{72, -60, -62}, {72, 62}, 1},
      // An ascending session whose F#2 came out as G2 on its attack and F#2
      // after it: every later note stays where it was played.
      {{36, 43, 42, 48, 54, 60, 66}, {36, 43, 42, 48, 54, 60, 66}, 0},
      {{36, 43, -42, 48, 54, 60, 66}, {36, 43, 54, 48, 54, 60, 66}, 1},
  };
  for (const Case& c : cases) {
    const MelodySegments m = PrepareMelodySegments(Segments(c.in), 44100);
    std::vector<int> notes;
    for (const NoteSegment& s : m.segments) notes.push_back(s.note);
    EXPECT_EQ(notes, c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(m.corrections, c.corrections) << ::testing::PrintToString(c.in);
  }
}

TEST(AutoChopTest, ReadingsByTurnsJoinIntoTheNoteReadLongest) {
  // Segments (note, seconds) one after the other at 44.1 kHz, a note
  // written as -(note) where the detector doubted its octave; a low note's
  // hops flip between it and an octave or more under or over it, and a
  // voice's wide vibrato swings across the middle to the semitone beside
  // its note, each reading too short to stand alone. The joined note is the
  // one read the longest, and it is raised by the octave repair only when
  // it was also read higher or doubted where it was read.
  struct Case {
    std::vector<std::pair<int, double>> in;
    std::vector<int> out;
  };
  const Case cases[] = {
      // An organ stepping down from 66 to 64, also read two and three
      // octaves under: it stays 64 where it falls under the note before.
      {{{66, 0.3}, {28, 0.09}, {64, 0.27}, {40, 0.1}, {42, 0.3}}, {66, 64, 42}},
      // A bass note read an octave up on and off: the note read longest.
      {{{36, 0.12}, {48, 0.08}, {36, 0.1}, {48, 0.06}}, {36}},
      {{{50, 0.3}, {48, 0.15}, {36, 0.1}}, {50, 48}},
      // Under the note before and also read an octave higher: the octave
      // that was heard.
      {{{50, 0.3}, {36, 0.15}, {48, 0.1}}, {50, 48}},
      // A note plucked a fifth over a ringing one, read at their common
      // period an octave under the note before, surely and for a note's
      // length before the readings wander: a note of its own. Led in by a
      // reading too short to be a note, it is the note before's octave.
      {{{53, 0.3}, {41, 0.29}, {53, 0.07}, {41, 0.17}}, {53, 41}},
      {{{53, 0.3}, {41, 0.15}, {53, 0.07}, {41, 0.17}}, {53}},
      // A bass line stepping down a semitone, the step first read doubtfully
      // an octave under: the doubt bears the note out.
      {{{48, 0.3}, {-35, 0.09}, {47, 0.3}}, {48, 47}},
      {{{48, 0.3}, {35, 0.09}, {-47, 0.3}}, {48, 59}},
      // A voice sung a little flat of A3, read as G#3 on each downswing:
      // A3, for the whole of its swings (each note was lost).
      {{{57, 0.09}, {56, 0.07}, {57, 0.09}, {56, 0.07}, {57, 0.14}, {56, 0.07}}, {57}},
      {{{62, 0.6}, {56, 0.09}, {57, 0.12}, {56, 0.07}, {57, 0.14}, {62, 0.5}}, {62, 57, 62}},
      // A voice a little sharp of B3, read as C4 on each upswing: B3.
      {{{60, 0.07}, {59, 0.1}, {60, 0.07}, {59, 0.12}, {60, 0.06}, {59, 0.1}}, {59}},
      // Swings that settle on one of the two notes start it.
      {{{70, 0.07}, {69, 0.1}, {70, 0.08}, {69, 0.1}, {70, 0.9}}, {70}},
      // A single swing there and back (a murmur before the first note), and
      // readings of three notes, are no note.
      {{{38, 0.09}, {39, 0.07}, {38, 0.12}, {54, 0.3}}, {54}},
      {{{60, 0.09}, {61, 0.09}, {62, 0.09}, {61, 0.09}, {67, 0.3}}, {67}},
      // A held synth note read as its third harmonic (a twelfth up) for a
      // moment: the note, where it is read longer than the twelfth.
      {{{62, 0.15}, {81, 0.09}}, {62}},
      {{{60, 0.3}, {43, 0.12}, {62, 0.09}, {43, 0.18}}, {60, 43}},
      {{{56, 0.15}, {75, 0.08}, {56, 0.19}, {59, 0.5}}, {56, 59}},
      // ...not where the twelfth is read longer, nor where the two are read
      // by turns (a low string read at three of its periods).
      {{{77, 0.12}, {58, 0.09}, {60, 0.5}}, {60}},
      {{{38, 0.19}, {57, 0.07}, {38, 0.08}, {57, 0.16}, {64, 0.5}}, {64}},
      // A note plucked a fifth over a ringing one, read by turns at their
      // common period: that is the ringing note's octave, no note.
      {{{48, 0.3}, {36, 0.08}, {55, 0.19}, {36, 0.15}, {60, 0.45}}, {48, 60}},
  };
  for (const Case& c : cases) {
    std::vector<NoteSegment> segments;
    int64_t at = 0;
    for (const auto& [note, seconds] : c.in) {
      const auto length = static_cast<int64_t>(seconds * 44100);
      segments.push_back({std::abs(note), at, at + length, note < 0});
      at += length;
    }
    std::vector<int> notes;
    for (const NoteSegment& s : PrepareMelodySegments(segments, 44100).segments) notes.push_back(s.note);
    EXPECT_EQ(notes, c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(AutoChopTest, ShortSegmentsAreDroppedAndMergedRunsSpanTheirParts) {
  std::vector<NoteSegment> s = {{60, 0, 10000}, {62, 10000, 18000}, {60, 20000, 30000}};
  // 0.2 s at 44100 Hz is 8820 frames: the 8000-frame segment goes.
  const MelodySegments m = PrepareMelodySegments(s, 44100);
  ASSERT_EQ(m.segments.size(), 1u);
  EXPECT_EQ(m.segments[0], (NoteSegment{60, 0, 30000}));
  EXPECT_TRUE(PrepareMelodySegments({{60, 0, 8819}}, 44100).segments.empty());
}

TEST(AutoChopTest, AShortNoteHeardAloneIsKept) {
  // A struck bar read at its pitch for a tenth of a second, with no pitch
  // read around it, is a note; a short reading against the notes around it,
  // a doubtful octave, octaves by turns or a low note's brief reading is not. Segments (note, start
  // s, end s, octave in doubt) at 44.1 kHz; the notes kept.
  struct Case {
    std::vector<std::tuple<int, double, double, bool>> in;
    std::vector<int> out;
  };
  const Case cases[] = {
      // The last bar of the phrase fades like the others.
      {{{79, 0.40, 0.52, false}, {81, 0.75, 0.86, false}, {83, 1.12, 1.23, false}}, {79, 81, 83}},
      // ...but not a last reading right against the note before, nor an
      // unsure one.
      {{{79, 0.40, 0.70, false}, {81, 0.73, 0.86, false}}, {79}},
      {{{79, 0.40, 0.70, false}, {81, 0.85, 0.96, true}}, {79}},
      {{{79, 0.40, 0.70, false}, {81, 0.85, 0.96, false}}, {79, 81}},
      // Right against the next note: a passing reading.
      {{{79, 0.40, 0.52, false}, {81, 0.55, 0.90, false}}, {81}},
      {{{79, 0.40, 0.52, false}, {81, 0.61, 0.90, false}}, {79, 81}},
      // The next note starts less than 0.2 s after it.
      {{{79, 0.40, 0.48, false}, {81, 0.59, 0.90, false}}, {81}},
      {{{79, 0.40, 0.52, true}, {81, 0.75, 0.96, false}}, {81}},
      // A low note read as itself and its octave by turns, joined.
      {{{52, 0.40, 0.47, false}, {40, 0.47, 0.52, false}, {57, 0.75, 0.96, false}}, {57}},
      // E2 (82 Hz) is kept, D#2 (78 Hz) is not.
      {{{40, 0.40, 0.52, false}, {45, 0.75, 0.96, false}}, {40, 45}},
      {{{39, 0.40, 0.52, false}, {45, 0.75, 0.96, false}}, {45}},
      // A low note read steadily for most of a note's length (a detached
      // bass note let go early) is kept; read for 0.16 s it is not.
      {{{39, 0.40, 0.59, false}, {45, 0.75, 0.96, false}}, {39, 45}},
      {{{28, 0.40, 0.59, false}, {31, 0.80, 0.99, false}, {29, 1.20, 1.39, false}}, {28, 31, 29}},
      {{{39, 0.40, 0.56, false}, {45, 0.75, 0.96, false}}, {45}},
      {{{39, 0.40, 0.59, true}, {45, 0.75, 0.96, false}}, {45}},
  };
  for (const Case& c : cases) {
    std::vector<NoteSegment> segments;
    for (const auto& [note, start, end, doubt] : c.in)
      segments.push_back({note, static_cast<int64_t>(start * 44100), static_cast<int64_t>(end * 44100), doubt});
    const MelodySegments m = PrepareMelodySegments(segments, 44100);
    std::vector<int> notes;
    for (const NoteSegment& s : m.segments) notes.push_back(s.note);
    EXPECT_EQ(notes, c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(AutoChopTest, RegionsFromSegmentsFlagDescendingRoots) {
  bool descending = true;
  std::vector<Region> r = RegionsFromSegments(Segments({60, 64, 67}), 70000, &descending);
  EXPECT_FALSE(descending);
  ASSERT_EQ(r.size(), 3u);
  KeyRangesFromRoots(r, r.size());
  std::vector<std::array<int, 3>> got;
  for (const Region& x : r) got.push_back({x.rootNote, x.loKey, x.hiKey});
  EXPECT_EQ(got, (std::vector<std::array<int, 3>>{{60, 0, 61}, {64, 61, 65}, {67, 65, 127}}));
  EXPECT_EQ(r[2].endSample, 70000);
  RegionsFromSegments(Segments({64, 60}), 70000, &descending);
  EXPECT_TRUE(descending);
}

// A held note a little flat of the pitch it was recognised as (its own
// period at the top of the search, and its multiples past what the search
// first read), followed legato by the next note: the change is found where
// the next note comes in, and the note before reads as steady. The earliest
// windows compared lie wholly in the audio.
TEST(AutoChopTest, ALegatoChangeAfterAFlatNoteIsFoundWhereTheNextNoteComesIn) {
  constexpr uint32_t kRate = 44100;
  constexpr double kChange = 1.0;
  for (const int64_t named : {200, 100, 50}) {
    SCOPED_TRACE(named);
    // 5% flat of the named period, then five semitones up from the named note.
    const double before = kRate / (1.05 * static_cast<double>(named));
    const double after = kRate / static_cast<double>(named) * std::pow(2.0, 5.0 / 12.0);
    const AutoChopMono16 a(RenderMono(2 * kRate, kRate, [&](double t) {
      const double phase = t < kChange ? before * t : before * kChange + after * (t - kChange);
      return 0.5 * std::sin(2.0 * std::numbers::pi * phase);
    }));
    const auto change = static_cast<int64_t>(kChange * kRate);
    double unsteadiness = 1.0;
    const int64_t found = NoteChangeBefore(a.Span(), change + kRate * 60 / 1000, change - kRate * 400 / 1000, named,
                                           &unsteadiness);
    EXPECT_GE(found, change - kRate * 5 / 1000) << found - change;
    EXPECT_LE(found, change + kRate * 2 / 1000);
    EXPECT_LT(unsteadiness, 0.01);  // a single voice, under a hundredth
  }
}

}  // namespace
}  // namespace zandrel
