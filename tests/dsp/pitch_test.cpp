#include "dsp/pitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>

#include "document/wav_loader.h"
#include "support/rendered_audio.h"

namespace zandrel {
namespace {

// Generated PCM with its format; Span() views it.
struct Audio {
  std::vector<uint8_t> bytes;
  uint16_t tag = 1, channels = 1, bits = 16;
  uint32_t rate = 44100;

  PcmSpan Span() const {
    PcmSpan s;
    s.bytes = bytes;
    s.formatTag = tag;
    s.channels = channels;
    s.sampleRate = rate;
    s.bitsPerSample = bits;
    s.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    return s;
  }
};

// |frames| frames whose every channel holds signal(t) (t in seconds), encoded
// at the given width (tag 3 = 32-bit float).
Audio Render(int64_t frames, const std::function<double(double)>& signal, uint16_t bits = 16, uint16_t channels = 1,
             uint16_t tag = 1, uint32_t rate = 44100) {
  Audio a;
  a.tag = tag;
  a.channels = channels;
  a.bits = bits;
  a.rate = rate;
  const int bytes = bits / 8;
  a.bytes.resize(static_cast<size_t>(frames) * channels * bytes);
  for (int64_t i = 0; i < frames; ++i) {
    const double v = signal(static_cast<double>(i) / rate);
    for (int ch = 0; ch < channels; ++ch) {
      uint8_t* p = a.bytes.data() + (i * channels + ch) * bytes;
      if (bits == 8) {
        p[0] = static_cast<uint8_t>(std::lround(v * 127 + 128));
      } else if (bits == 32 && tag == 3) {
        const auto f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
      } else {
        const auto x = static_cast<int32_t>(std::llround(v * static_cast<double>((int64_t{1} << (bits - 1)) - 1)));
        for (int b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(x >> (8 * b));
      }
    }
  }
  return a;
}

std::function<double(double)> Sine(double hz, double amplitude = 0.5) {
  return [=](double t) { return amplitude * std::sin(2 * std::numbers::pi * hz * t); };
}

// The difference function summed directly: differences and squares in
// single precision, sums in double.
std::vector<double> DirectDifference(const std::vector<float>& x, int64_t tauMax) {
  const int64_t terms = static_cast<int64_t>(x.size()) - tauMax;
  std::vector<double> d(static_cast<size_t>(tauMax + 1), 0.0);
  for (int64_t tau = 0; tau <= tauMax; ++tau) {
    for (int64_t j = 0; j < terms; ++j) {
      const float diff = x[j] - x[j + tau];
      d[tau] += static_cast<double>(diff * diff);
    }
  }
  return d;
}

TEST(YinDifferenceTest, EqualsTheDirectSumOnRandomSignals) {
  // Window and lag range at 44100 and 48000 Hz, and a small odd case; noise,
  // and a periodic signal whose dips at the period come close to zero.
  struct Case {
    int64_t n, tauMax;
    bool periodic;
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  YinDifference yin;  // one object for all sizes, as a worker keeps it
  for (const Case& c : {Case{2205, 1102, false}, Case{2205, 1102, true}, Case{2400, 1200, true}, Case{37, 11, false}}) {
    SCOPED_TRACE(testing::Message() << c.n << " / " << c.tauMax << (c.periodic ? " periodic" : " noise"));
    std::vector<float> x(static_cast<size_t>(c.n));
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = c.periodic ? 0.6f * static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100.25)) +
                              0.01f * u(rng)
                        : u(rng);
    const std::vector<double> want = DirectDifference(x, c.tauMax);
    const std::vector<double>& got = yin.Compute(x.data(), c.n, c.tauMax);
    ASSERT_EQ(got.size(), want.size());
    const double largest = *std::max_element(want.begin(), want.end());
    for (size_t tau = 0; tau < want.size(); ++tau) {
      EXPECT_NEAR(got[tau], want[tau], 1e-4 * largest) << "tau " << tau;
      EXPECT_GE(got[tau], 0.0) << "tau " << tau;
    }
  }
}

TEST(PitchTest, FindsA440WithinAFractionOfAHertzAndReportsIt) {
  const Audio a = Render(44100, Sine(440.0));
  const double hz = EstimatePitchYin(a.Span(), 0, 44100);
  EXPECT_NEAR(hz, 440.0, 0.05);

  const std::string report = FormatPitchReport(hz);
  EXPECT_NE(report.find("Note: A4 (MIDI: 69)\n"), std::string::npos) << report;
  const auto at = report.find("Deviation: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(std::fabs(std::stod(report.substr(at + 11))), 0.1);
}

TEST(PitchTest, ReportTextIsExact) {
  EXPECT_EQ(FormatPitchReport(261.63),
            "Estimated Pitch:\n\nFrequency: 261.63 Hz\nNote: C4 (MIDI: 60)\nDeviation: 0.0 cents\n");
  EXPECT_EQ(FormatPitchReport(452.0),
            "Estimated Pitch:\n\nFrequency: 452.00 Hz\nNote: A4 (MIDI: 69)\nDeviation: 46.6 cents\n");
  EXPECT_EQ(FormatPitchReport(0.0), "Pitch not detected.");
  EXPECT_EQ(FormatPitchReport(-5.0), "Pitch not detected.");
}

TEST(PitchTest, AnalysesEverySupportedFormat) {
  struct Case {
    const char* what;
    uint16_t bits, channels, tag;
    uint32_t rate;
    bool analysed;
  };
  const Case cases[] = {
      {"8-bit", 8, 1, 1, 44100, true},
      {"16-bit stereo", 16, 2, 1, 44100, true},
      {"24-bit", 24, 1, 1, 48000, true},
      {"32-bit float", 32, 1, 3, 44100, true},
      {"32-bit integer", 32, 1, 1, 44100, false},
      {"16-bit at 8000 Hz", 16, 1, 1, 8000, true},
  };
  for (const Case& c : cases) {
    const Audio a = Render(c.rate / 2, Sine(330.0), c.bits, c.channels, c.tag, c.rate);
    const double hz = EstimatePitchYin(a.Span(), 0, c.rate / 2);
    if (c.analysed) {
      EXPECT_NEAR(hz, 330.0, 0.5) << c.what;
    } else {
      EXPECT_EQ(hz, 0.0) << c.what;
    }
  }
}

TEST(PitchTest, GivesZeroWithoutAUsableWindow) {
  const Audio tone = Render(20000, Sine(440.0));
  // A tone under the floor of the gate, about -74 dBFS: what a noise floor
  // reaches, not a recording.
  const Audio quiet = Render(20000, Sine(440.0, 0.0002));
  const Audio silence = Render(20000, [](double) { return 0.0; });
  struct Case {
    const char* what;
    const Audio* audio;
    int64_t start, end;
  };
  const Case cases[] = {
      {"silence", &silence, 0, 20000},
      {"below the loudness gate", &quiet, 0, 20000},
      {"start at the end of the data", &tone, 20000, 30000},
      {"end not after start", &tone, 500, 500},
      {"negative start", &tone, -10, 1000},
      {"fewer than 30 frames left", &tone, 19975, 20000},
  };
  for (const Case& c : cases) EXPECT_EQ(EstimatePitchYin(c.audio->Span(), c.start, c.end), 0.0) << c.what;

  Audio noRate = tone;
  noRate.rate = 0;
  EXPECT_EQ(EstimatePitchYin(noRate.Span(), 0, 20000), 0.0);
}

TEST(PitchTest, LongRangeIsAnalysedAtItsLoudestProbe) {
  // One second of near-silence (below the gate), then one second of 220 Hz.
  const Audio a = Render(88200, [](double t) {
    return t < 1.0 ? 0.001 * std::sin(2 * std::numbers::pi * 50 * t) : 0.5 * std::sin(2 * std::numbers::pi * 220 * t);
  });
  EXPECT_NEAR(EstimatePitchYin(a.Span(), 0, 88200), 220.0, 0.1);
  EXPECT_EQ(EstimatePitchYin(a.Span(), 0, 3000), 0.0);  // a short range is analysed where it starts

  // A range may reach past the data. When its loudest probe then lies within
  // a window of the end of the file, the probes found nothing to analyse:
  // the sound is looked for between them.
  const Audio late =
      Render(30000, [](double t) { return t < 0.6 ? 0.0 : 0.5 * std::sin(2 * std::numbers::pi * 220 * t); });
  EXPECT_NEAR(EstimatePitchYin(late.Span(), 0, 40000), 220.0, 0.1);
  EXPECT_NEAR(EstimatePitchYin(late.Span(), 0, 30000), 220.0, 0.1);
}

double NoteHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }
double CentsFrom(double hz, double note) { return 1200.0 * std::log2(hz / NoteHz(note)); }

// A piano-like note after a lead-in of |lead| seconds: partials at the given
// multiples of the note's frequency with the given amplitudes, all decaying
// with the time constant |decay| (seconds), scaled to |level|.
struct Partial {
  double ratio, amplitude;
};
std::function<double(double)> Struck(double note, std::vector<Partial> partials, double lead, double decay,
                                     double level) {
  return [=](double t) {
    if (t < lead) return 0.0;
    double v = 0.0;
    for (size_t k = 0; k < partials.size(); ++k)
      v += partials[k].amplitude * std::sin(2 * std::numbers::pi * partials[k].ratio * NoteHz(note) * (t - lead) +
                                            static_cast<double>(k * k));
    return level * std::exp(-(t - lead) / decay) * v;
  };
}

TEST(PitchTest, ALowPianoToneIsReadAtTheBottomOfItsDipNotOnItsShoulder) {
  // The partials of a sampled low piano note: a strong fundamental, weak low
  // harmonics and a stretched upper group. The upper group lines up a little
  // before the period and puts a shoulder on the way down into its dip: a
  // reading taken there is a semitone sharp.
  const std::vector<Partial> partials = {
      {0.995, 1.0},    {1.990, 0.132},  {2.993, 0.103},  {3.997, 0.122},  {5.001, 0.085},  {5.995, 0.023},
      {6.999, 0.059},  {8.003, 0.022},  {9.015, 0.038},  {10.018, 0.037}, {14.076, 0.025}, {15.088, 0.062},
      {18.177, 0.040}, {19.206, 0.055}, {21.291, 0.047}, {22.329, 0.057}, {23.385, 0.044}, {25.496, 0.019},
      {26.560, 0.024}, {27.633, 0.034}, {29.796, 0.019}, {30.869, 0.062}, {31.967, 0.025}};
  for (const double note : {36.0, 39.0, 40.0, 42.0, 45.0}) {
    const Audio a = Render(44100, Struck(note, partials, 0.1, 1.0, 0.4));
    const double hz = EstimatePitchYin(a.Span(), 0, 44100);
    EXPECT_LT(std::fabs(CentsFrom(hz, note)), 30.0) << "note " << note << ": " << hz << " Hz";
  }
}

// A sine of |hz| in white noise (xorshift from |seed|) at a power ratio of
// |snr|, at a level of 0.3.
std::function<double(double)> NoisyTone(double hz, double snr, uint32_t seed) {
  auto state = std::make_shared<uint32_t>(seed * 2654435761u);
  return [=](double t) {
    uint32_t& x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double noise = (x / 4294967296.0 - 0.5) * std::sqrt(12.0);
    const double tone = std::sqrt(2.0 * snr) * std::sin(2 * std::numbers::pi * hz * t);
    return 0.3 * (tone + noise) / std::sqrt(1.0 + snr);
  };
}

TEST(PitchTest, AnAnswerWithoutAClearDipIsARealDipOrNone) {
  // A high tone in strong noise dips about equally at every multiple of its
  // period, and never under the threshold. The lowest of that row is a
  // multiple, and taken as the period it answers some low note that is not
  // there; only the first dip of the row may answer.
  struct Case {
    double hz;
    uint32_t seed;
  };
  const Case cases[] = {{1050.0, 1}, {1050.0, 2}, {1050.0, 3}, {1318.5, 1}, {1318.5, 2},
                        {1318.5, 3}, {882.0, 1},  {882.0, 2},  {882.0, 3}};
  int found = 0;
  for (const Case& c : cases) {
    const Audio a = Render(44100, NoisyTone(c.hz, 1.6, c.seed));
    const double hz = EstimatePitchYin(a.Span(), 0, 2000);
    if (hz == 0.0) continue;
    const double cents = 1200.0 * std::log2(hz / c.hz);
    // The tone itself, or its octave below (the octave check's own risk).
    EXPECT_TRUE(std::fabs(cents) < 50.0 || std::fabs(cents + 1200.0) < 50.0)
        << c.hz << " Hz, seed " << c.seed << ": " << hz << " Hz";
    found += std::fabs(cents) < 50.0;
  }
  EXPECT_GE(found, 1);  // where the period's own dip is the lowest, it is still found
}

TEST(PitchTest, AShortNoteBetweenTheProbesIsFound) {
  // Three seconds holding one struck high note after a tenth of a second of
  // silence; it dies away under the loudness gate long before the second of
  // the nine probes (at 0.37 s).
  const std::vector<Partial> partials = {{1, 1.0}, {2, 0.5}, {3, 0.3}, {4, 0.2}};
  for (const double note : {76.0, 79.0, 84.0, 88.0, 91.0, 96.0}) {
    const Audio a = Render(132300, Struck(note, partials, 0.1, 0.05, 0.3));
    const PcmSpan span = a.Span();
    const double hz = EstimatePitchYin(span, 0, 132300);
    EXPECT_LT(std::fabs(CentsFrom(hz, note)), 10.0) << "note " << note << ": " << hz << " Hz";
    EXPECT_EQ(PitchEstimateInput::Copy(span, 0, 132300).Estimate(), hz) << "note " << note;
  }
  // A range that starts after the note has died away finds nothing.
  const Audio a = Render(132300, Struck(84.0, partials, 0.1, 0.05, 0.3));
  EXPECT_EQ(EstimatePitchYin(a.Span(), 44100, 132300), 0.0);
}

TEST(PitchTest, RecordedHighHarpNotesAreNamedRightOrNotAtAll) {
  // Sampled harp notes die away under the loudness gate within about a
  // tenth of a second, and over most of that the body of the harp rings
  // louder than the string. G5 repeats its period clearly just after the
  // strike; the higher notes hardly anywhere, and a guess at them is a far
  // sub-harmonic, a note three octaves off, or the octave below where the
  // body rings. Each note is estimated over its own stretch, as Find Root
  // Note estimates a region, from its note-on or 10 ms before it.
  CWavLoader wav;
  ASSERT_TRUE(wav.Load(test::RenderedAudioPath("harp_high_notes.wav")));
  const PcmSpan span = PcmSpan::Of(wav);
  const std::vector<test::RenderedNote> notes = test::RenderedNotes("harp_high_notes.wav");
  ASSERT_EQ(notes.size(), 6u);
  for (const double lead : {0.0, 0.01}) {
    for (size_t i = 0; i < notes.size(); ++i) {
      const auto start = static_cast<int64_t>((notes[i].onset - lead) * span.sampleRate);
      const int64_t end =
          i + 1 < notes.size() ? static_cast<int64_t>(notes[i + 1].onset * span.sampleRate) : span.Frames();
      const double hz = EstimatePitchYin(span, start, end);
      if (notes[i].note == 79) {
        EXPECT_LT(std::fabs(CentsFrom(hz, 79)), 50.0) << "lead " << lead << ": " << hz << " Hz";
      } else if (hz > 0.0) {
        EXPECT_LT(std::fabs(CentsFrom(hz, notes[i].note)), 50.0)
            << "note " << notes[i].note << " lead " << lead << ": " << hz << " Hz";
      }
      EXPECT_EQ(PitchEstimateInput::Copy(span, start, end).Estimate(), hz) << "note " << notes[i].note;
    }
  }
}

// The regions a chop of a recording gives: each note from its note-on (or
// |lead| seconds before it) up to the next note-on.
struct NoteRegion {
  int note;
  int64_t start, end;
};
std::vector<NoteRegion> NoteRegions(const std::string& file, const PcmSpan& span, double lead) {
  const std::vector<test::RenderedNote> notes = test::RenderedNotes(file);
  std::vector<NoteRegion> regions;
  for (size_t i = 0; i < notes.size(); ++i) {
    const auto start = static_cast<int64_t>((notes[i].onset - lead) * span.sampleRate);
    const int64_t end =
        i + 1 < notes.size() ? static_cast<int64_t>(notes[i + 1].onset * span.sampleRate) : span.Frames();
    regions.push_back({notes[i].note, start, end});
  }
  return regions;
}

// The note Find Root Note sets for |hz|.
int TruncatedNote(double hz) { return static_cast<int>(std::floor(12.0 * std::log2(hz / 440.0) + 69.0 + 0.5)); }

TEST(PitchTest, StruckNotesAreNamedRightWhereverTheirRegionStarts) {
  // Read at the strike, these notes are sharp or an octave off (a kalimba
  // D#5 as D5, a music box F#6 as F5, a xylophone F5 as E5); their steady
  // part is clear. Each region starts at the note-on, or 10 ms before it.
  for (const char* file : {"kalimba_notes.wav", "music_box_notes.wav", "xylophone_notes.wav"}) {
    CWavLoader wav;
    ASSERT_TRUE(wav.Load(test::RenderedAudioPath(file))) << file;
    const PcmSpan span = PcmSpan::Of(wav);
    for (const double lead : {0.0, 0.01}) {
      const std::vector<NoteRegion> regions = NoteRegions(file, span, lead);
      ASSERT_EQ(regions.size(), 3u) << file;
      for (const NoteRegion& r : regions) {
        const double hz = EstimatePitchYin(span, r.start, r.end);
        EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, r.note) << file << " lead " << lead << ": " << hz << " Hz";
        EXPECT_EQ(PitchEstimateInput::Copy(span, r.start, r.end).Estimate(), hz) << file << " note " << r.note;
      }
    }
  }
}

// A struck bar: partials at the given multiples of |hz| that are no
// harmonics of it, the upper ones far louder than the fundamental, dying
// away from |lead| seconds on.
std::function<double(double)> StruckBar(double hz, std::vector<Partial> partials, double lead) {
  return [=](double t) {
    if (t < lead) return 0.0;
    double v = 0.0;
    for (const Partial& p : partials)
      v += p.amplitude * std::exp(-(t - lead) * p.ratio / 1.5) *
           std::sin(2 * std::numbers::pi * p.ratio * hz * (t - lead));
    return 0.3 * v;
  };
}

TEST(PitchTest, GlockenspielNotesAreReadAtTheirFundamentalOrNotAtAll) {
  // Recorded: the strongest partials lie at about 2.7 and 5.3 times the
  // fundamental, which is present 20 dB down; each note rings on into the
  // next one's region.
  CWavLoader wav;
  ASSERT_TRUE(wav.Load(test::RenderedAudioPath("glockenspiel_notes.wav")));
  const PcmSpan span = PcmSpan::Of(wav);
  for (const double lead : {0.0, 0.01}) {
    for (const NoteRegion& r : NoteRegions("glockenspiel_notes.wav", span, lead)) {
      const double hz = EstimatePitchYin(span, r.start, r.end);
      if (hz > 0) {
        EXPECT_EQ(TruncatedNote(hz), r.note) << "lead " << lead << ": " << hz << " Hz";
      }
    }
  }
  // Made: a free bar's partials (1, 2.76, 5.40, 8.93) with the second and
  // third far louder than the fundamental.
  for (const double note : {72.0, 79.0, 84.0}) {
    const Audio a = Render(66150, StruckBar(NoteHz(note), {{1.0, 0.1}, {2.76, 1.0}, {5.40, 0.7}, {8.93, 0.2}}, 0.1));
    const double hz = EstimatePitchYin(a.Span(), 0, 66150);
    if (hz > 0) {
      EXPECT_EQ(TruncatedNote(hz), note) << hz << " Hz";
    }
    const double fromStrike = EstimatePitchYin(a.Span(), 4410, 66150);
    if (fromStrike > 0) {
      EXPECT_EQ(TruncatedNote(fromStrike), note) << fromStrike << " Hz";
    }
  }
}

TEST(PitchTest, AHighBarReadAnOctaveUnderItsLowestPartialIsNotNamedThere) {
  // A high bar's partials at 1, 2.70, 3.51 and 4.53 times its note, the
  // upper two strong, line up better over twice its period than over one:
  // its windows read an octave under the bar, where it has no partial (a
  // C#7 read as C#6). High up an instrument's fundamental is seldom
  // missing; a reading without a partial of its own is no note, whatever
  // partial lies at its octave.
  for (const double note : {95.0, 97.0, 99.0}) {
    const Audio a = Render(39690, StruckBar(NoteHz(note), {{1.0, 1.0}, {2.70, 0.2}, {3.51, 0.6}, {4.53, 1.0}}, 0.1));
    for (const int64_t start : {0, 4410, 8820, 11025}) {
      const double hz = EstimatePitchYin(a.Span(), start, 39690);
      if (hz > 0) {
        EXPECT_EQ(TruncatedNote(hz), note) << "note " << note << " from " << start << ": " << hz << " Hz";
      }
    }
  }
}

TEST(PitchTest, AHighBarReadAtAThirdOfItsFundamentalIsNamedAtIt) {
  // A high glockenspiel bar whose strongest overtone, at 2.656 times its
  // fundamental, lies within a tenth of a semitone of 8/3 of it (others at
  // 4.6 and 5.0 times it): they line up over three periods of the
  // fundamental, and its windows agree on a third of the note, where it has
  // no partial nor any at the octave (a C#7 read at 736 Hz, an E7 at
  // 876 Hz; neither was detected). The bar's lowest partial lies exactly on
  // the third harmonic of that reading; it is the note, named wherever the
  // region starts.
  for (const double note : {97.0, 100.0}) {
    const Audio a =
        Render(39690, StruckBar(NoteHz(note), {{1.0, 0.6}, {2.656, 1.0}, {4.605, 0.3}, {5.012, 0.3}}, 0.1));
    for (const int64_t start : {0, 3969, 4410}) {
      const double hz = EstimatePitchYin(a.Span(), start, 39690);
      EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note) << "note " << note << " from " << start << ": " << hz << " Hz";
    }
  }
}

TEST(PitchTest, ATunedBarOrABellIsNamedAtItsFundamentalOrNotAtAll) {
  // A marimba's bar is tuned to modes near 1, 3.99 and 10.65 times its
  // note, and the top one can ring loudest: its windows read that mode (an
  // E3 was named at 1766 Hz; a C4 and a C5 whose fundamental lies 16 and
  // 20 dB under it, C7 and F8), or the bar rules looking 2.5 to 2.9 times
  // under it land on the mode near four times the note (a D4 named D6, a
  // D5 named D7). A bell whose strongest partial lies 2.69 times over its
  // weak fundamental was named there (a C6 named F7). Where the modes
  // near 4 and 10.65 times an F#3 die faster than its fundamental, its
  // windows read the period over which they line up best, half a semitone
  // under the fundamental (F3 at 179.5 Hz, off the 185 Hz partial). The
  // note is named at its fundamental or not at all, wherever the region
  // starts.
  //
  // Where the bar's lowest mode is at least 20 dB under its loudest and
  // that mode is no harmonic of anything in the sound, the note must be
  // named: a bar ringing loudest 7.38 times over its fundamental, with a
  // weaker mode 2.08 times over that (a G3 named F#6 at 1450 Hz, a C#4
  // named C7; without that weaker mode, not named at all); one whose modes
  // lie 2.01, 3.9 and 14.37 times over its fundamental, the last loudest
  // (an F#4 named E8 at 5320 Hz); one ringing loudest at 3.9 times its
  // fundamental (an A#5 named A#7 at 3640 Hz); and one whose windows read
  // the period over which its modes near 3.9 and 14.37 times a D5 line up
  // best, off every partial (C#5 at 563 Hz, 72 cents under the 587 Hz
  // fundamental). The last row's fundamental lies 23 dB under its loudest
  // mode: it was named at that mode, and may be named at its fundamental
  // or not at all.
  //
  // A stiff string's partials climb ever further sharp of its harmonics:
  // an odd series whose n-th partial lies at n times the note times
  // sqrt(1 + 0.00065 n^2) was named G#3 for its G#4, an octave low, where
  // only the octave's partials lie.
  //
  // A resonance over a harmonic series (a sung vowel, a horn, a filter's
  // peak) can lift one harmonic far over its neighbours, and the windows
  // read that harmonic's period: a G3 without its fundamental whose third
  // harmonic stands 16 dB over the second and 18 dB over the fourth was
  // named D5; an A#4 whose seventh harmonic stands 18 to 23 dB over its
  // fundamental and its other odd harmonics, F#7; a D5 whose fifth harmonic
  // stands 16 to 19 dB over the others, D6. The partials next to the named one
  // lie between its harmonics: they are named at their note or not at all.
  // A pad whose filter lifts its fourth harmonic 10 to 15 dB over its
  // fundamental, with no second harmonic and a faint third (28 to 36 dB
  // under the fourth), a voice or two a few cents over it there: its windows
  // read the fourth harmonic, and an A4 was named A6 (a C#3 C#5, an F4 F6).
  // The sound repeats at its fundamental: it is named there or not at all.
  //
  // An A5 tuned 27 cents sharp, its partials stretched as a stiff string's
  // (each n-th at n times its fundamental times sqrt(1 + 0.000574 n^2)) and
  // its fundamental 18 dB under its strongest partial: its windows read no
  // clear dip, pulled sharp by the stretched partials to 906 Hz (A#5), 29
  // cents over its 894 Hz fundamental. It must be named A5.
  //
  // A stiff string held 35 or 40 cents over its note (a D4, an A3), its
  // partials at n sqrt(1 + 0.0008 n^2) times its fundamental, that
  // fundamental 14 dB under the strongest: its windows read unclear
  // periods over which the sharp upper partials line up, over the
  // boundary to the next note (D#4 at 303.4 Hz, A#3 at 228 Hz).
  //
  // A high string note struck with a hammer (a piano's B6 or D7) holds,
  // under its one strong partial, components of the strike some 13 to 16
  // and 5 to 6 times lower, 22 dB down, that die away within a tenth of a
  // second: they lay where a bar's weak fundamental lies under its loudest
  // mode, and the note was not detected. It must be named. A bar's
  // fundamental, as weak (23 dB under its loudest mode, 2.76 or 10.65
  // times over it), outlasts that mode: it is named at its fundamental or
  // not at all.
  //
  // A celesta's bar, its fundamental its strongest partial, with modes near
  // 2.7, 5.21 and 8.36 times it: its windows agree on a period over which
  // those modes line up nearly as well, some 1.3 semitones under the
  // fundamental, where the sound has no partial (a D#4 read at 290 Hz, an
  // A#4 at 433 Hz), and it was not detected. It must be named at its
  // fundamental.
  //
  // A chorus of three voices held 55 cents under, 10 cents over and 65
  // cents over a D4, each a harmonic series of its own: every harmonic is a
  // cluster of three partials, and the windows read the middle of the
  // voices, the key. The lowest voice's fundamental stands 5 dB over the
  // highest one's, and the reading was moved onto it (C#4 at 284 Hz). It
  // must be named D4.
  //
  // A high bar, E6, over a low component 17.55 times under it (-13 dB): no
  // mode of the bar lies that far under the one it rings at, and the note
  // was named D2 at 75 Hz. It must be named E6.
  struct Mode {
    double ratio, amplitude;
    double decay = 0.3;  // seconds to fall to 1/e
    double phase = 0.0;
  };
  const auto stiff = [](double cents, double b) {
    const double levels[] = {0.05,  0.2225, 0.23,   0.25,  0.11,   0.0675, 0.08,   0.1025,
                             0.055, 0.085,  0.05,   0.0475, 0.0925, 0.0925, 0.055, 0.07};
    std::vector<Mode> modes;
    for (size_t i = 0; i < std::size(levels); ++i) {
      const double n = static_cast<double>(i + 1);
      modes.push_back({n * std::exp2(cents / 1200.0) * std::sqrt(1.0 + b * n * n), levels[i], 3.0, std::fmod(n * n, 6.28)});
    }
    return modes;
  };
  // Voices |cents| off the note, the v-th with the harmonic amplitudes
  // levels[v].
  const auto chorus = [](std::vector<double> cents, std::vector<std::vector<double>> levels) {
    std::vector<Mode> modes;
    for (size_t v = 0; v < cents.size(); ++v)
      for (size_t h = 0; h < levels[v].size(); ++h) {
        const double n = static_cast<double>(h + 1);
        modes.push_back({n * std::exp2(cents[v] / 1200.0), levels[v][h], 3.0, std::fmod(1.3 * v + n * n, 6.28)});
      }
    return modes;
  };
  struct Case {
    double note;
    std::vector<Mode> modes;
    bool named = false;  // must be named, from every start
  };
  const Case cases[] = {{62.0, {{1.0, 0.3}, {3.99, 0.3}, {10.65, 1.0}}},
                        {74.0, {{1.0, 0.3}, {3.99, 0.3}, {10.65, 1.0}}},
                        {52.0, {{1.0, 0.6}, {3.99, 0.1}, {10.65, 1.0}}},
                        {60.0, {{1.0, 0.15}, {10.65, 1.0}}},
                        {72.0, {{1.0, 0.1}, {10.65, 1.0}}},
                        {84.0, {{1.0, 0.06}, {2.69, 1.0}, {5.09, 0.13}, {5.88, 0.09}}},
                        {54.0, {{1.0, 1.0}, {3.99, 0.6, 0.2}, {10.65, 1.4, 0.11}}},
                        {54.0, {{1.0, 1.0}, {3.99, 0.6, 0.2}, {10.65, 1.5, 0.12}}},
                        {55.0, {{1.0, 0.15}, {7.38, 1.0}, {15.38, 0.1}}, true},
                        {61.0, {{1.0, 0.45}, {7.38, 1.0}, {15.38, 0.1}}, true},
                        {55.0, {{1.0, 0.15}, {7.38, 1.0}}, true},
                        {66.0, {{1.0, 0.11}, {2.01, 0.09}, {3.9, 0.2}, {14.37, 1.0}}, true},
                        {82.0, {{1.0, 0.13}, {3.9, 1.0}}, true},
                        // A vibraphone's bar is tuned to modes at 1, 4 and 10 times its
                        // note, its fundamental loudest. An F5 over a faint component
                        // (-23 dB) 2.33 times under it, lying between that component's
                        // harmonics as a bar's upper mode lies over its fundamental, was
                        // not detected from any start. A G#5 alike, without that
                        // component, with a mode 8.5 times its note, on the 17th harmonic
                        // of the octave below: its windows read that octave, and it was
                        // not detected either. Both must be named.
                        {77.0, {{1.0, 1.0, 1.5}, {4.0, 0.9, 0.6}, {10.0, 0.4, 0.3}, {0.429, 0.07, 1.5}}, true},
                        {80.0, {{1.0, 1.0, 3.0}, {4.0, 0.93, 3.0}, {8.5, 0.6, 3.0}, {10.0, 0.39, 3.0}}, true},
                        {74.0, {{1.0, 0.25}, {2.01, 0.32}, {3.9, 0.8}, {14.37, 1.0}}, true},
                        {82.0, {{1.0, 0.07}, {3.9, 1.0}}},
                        {68.0, {{1.0003, 0.567, 3.0, 6.15}, {3.0087, 0.288, 3.0, 2.05}, {5.0404, 0.185, 3.0, 1.61},
                                {7.1103, 0.162, 3.0, 1.11}, {9.2333, 0.122, 3.0, 3.36}, {11.4234, 0.17, 3.0, 2.67},
                                {13.6938, 0.183, 3.0, 5.5}, {16.057, 0.224, 3.0, 4.71}, {18.5246, 0.121, 3.0, 3.79},
                                {21.107, 0.085, 3.0, 3.52}, {23.8141, 0.101, 3.0, 1.19}, {26.6545, 0.152, 3.0, 4.21}}},
                        {55.0, {{2.0, 0.15, 3.0}, {3.0, 1.0, 3.0}, {4.0, 0.12, 3.0}}},
                        {70.0, {{1.0, 0.11, 3.0}, {3.0, 0.08, 3.0}, {5.0, 0.12, 3.0}, {7.0, 1.0, 3.0}, {9.0, 0.12, 3.0},
                                {11.0, 0.07, 3.0}}},
                        {74.0, {{1.0, 0.16, 3.0}, {2.0, 0.11, 3.0}, {3.0, 0.14, 3.0}, {4.0, 0.165, 3.0},
                                {5.0, 1.0, 3.0}, {6.0, 0.12, 3.0}}},
                        {81.0,
                         {{1.016, 0.043, 3.0, 1.0}, {2.0338, 0.289, 3.0, 4.0}, {3.055, 0.35, 3.0, 9.0},
                          {4.0815, 0.204, 3.0, 16.0}, {5.1149, 0.207, 3.0, 25.0}, {6.157, 0.161, 3.0, 36.0},
                          {7.2093, 0.101, 3.0, 49.0}, {8.2737, 0.178, 3.0, 64.0}, {9.3516, 0.194, 3.0, 81.0},
                          {10.4446, 0.064, 3.0, 100.0}},
                         true},
                        {62.0, stiff(35.0, 0.0008)},
                        {57.0, stiff(40.0, 0.0008)},
                        {95.0, {{1.0, 1.0, 1.0}, {0.0641, 0.22, 0.1, 1.0}, {0.1634, 0.22, 0.1, 2.0}}, true},
                        {98.0, {{1.0, 1.0, 1.0}, {0.0741, 0.24, 0.1, 1.0}, {0.1852, 0.24, 0.1, 2.0}}, true},
                        {74.0, {{1.0, 0.06, 1.5}, {10.65, 1.0, 0.5}}},
                        {74.0, {{1.0, 0.06, 1.5}, {2.76, 1.0, 0.5}}},
                        {63.0, {{1.0, 1.0, 1.0}, {2.7, 0.63, 0.4}, {5.21, 0.15, 0.3}, {8.36, 0.33, 0.2}}, true},
                        {70.0, {{1.0, 1.0, 0.8}, {2.7, 0.8, 0.3}, {8.36, 0.4, 0.2}}, true},
                        {62.0,
                         chorus({-55.0, 10.0, 65.0},
                                {{0.7, 1.0, 0.4, 0.5}, {0.15, 0.3, 0.4, 0.5}, {0.4, 0.8, 0.4, 0.5}}),
                         true},
                        {88.0, {{1.0 / 17.55, 0.23}, {1.0, 1.0}}, true},
                        {69.0,
                         {{1.0, 0.2, 3.0}, {3.0, 0.04, 3.0, 1.0}, {4.0, 1.0, 3.0, 2.0},
                          {4.0 * std::exp2(6.0 / 1200.0), 0.32, 3.0, 4.0}, {4.0 * std::exp2(12.0 / 1200.0), 0.3, 3.0, 5.0}}},
                        {49.0,
                         {{1.0, 0.24, 3.0}, {3.0, 0.015, 3.0, 1.0}, {4.0, 1.0, 3.0, 2.0}, {5.0, 0.045, 3.0, 3.0},
                          {11.0, 0.15, 3.0, 4.0}}},
                        {65.0,
                         {{1.0, 0.18, 3.0}, {3.0, 0.015, 3.0, 1.0}, {4.0, 1.0, 3.0, 2.0},
                          {4.0 * std::exp2(8.0 / 1200.0), 0.3, 3.0, 4.0}}},
                        // An electric piano's A2, its fundamental loudest, its
                        // second harmonic split either side of the octave, and
                        // the tine's strike near 15.06 and 17.07 times the note
                        // dying fast: the windows read a period a semitone short
                        // (117.6 Hz), over which the strike lines up, with no
                        // partial of its own, and it was moved onto the octave's
                        // upper partial and named A#3 at 226.6 Hz.
                        {45.0,
                         {{1.0, 1.0, 1.0}, {1.965, 0.15, 1.0, 1.0}, {2.055, 0.14, 1.0, 2.0}, {4.02, 0.13, 1.0, 3.0},
                          {15.06, 0.5, 0.3, 4.0}, {17.07, 0.45, 0.3, 5.0}}}};
  for (const Case& c : cases) {
    const double f0 = NoteHz(c.note);
    const Audio a = Render(52920, [&](double t) {
      if (t < 0.1) return 0.0;
      double v = 0.0;
      for (const Mode& m : c.modes)
        v += m.amplitude * std::exp(-(t - 0.1) / m.decay) *
             std::sin(2 * std::numbers::pi * m.ratio * f0 * (t - 0.1) + m.phase);
      return 0.3 * v;
    });
    for (const int64_t start : {0, 3969, 4410}) {
      const double hz = EstimatePitchYin(a.Span(), start, 52920);
      if (hz > 0 || c.named) {
        EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, c.note)
            << "note " << c.note << " from " << start << ": " << hz << " Hz";
      }
    }
  }
}

TEST(PitchTest, ANoteSungWithAWideVibratoIsNotNamedAtOneSideOfItsSwing) {
  // A C#3 sung with a vibrato of 0.8 semitones either way, six times a
  // second: the windows that agree within half a semitone are the top or
  // the bottom of the swing, and their median lay over the boundary to the
  // next note (named D3 at 143-144 Hz, or C3 at 134.5 Hz). A narrower
  // vibrato, 0.47 semitones either way, on a tone tuned 27 cents under an
  // F6 (1375 Hz) or 26 cents over a D5 (597 Hz): the windows of a vote see
  // about one cycle of it, and the side they agree on named E6 at 1347 Hz
  // and D#5 at 606 Hz. The note is named at the swing's centre or not at
  // all, wherever the region starts. A wide swing centred on its note is
  // named there: that C#3, and an A#2 or a G#2 sung 0.8 semitones either
  // way some five and a half times a second, whose windows agree on no
  // half-semitone, or on one side of the swing, were "not detected" from
  // most starts. A narrow swing, 0.4 semitones either way, on a tone tuned
  // a quarter of a semitone off its key (A6 on either side, A5, A3): the
  // spectrum of its steady part holds the partial at one side of the
  // swing, over the boundary to the next note, while its windows read on
  // both sides of that partial and their median and their swing's middle
  // name the key; it was "not detected" and is named. A swing of 0.85
  // semitones either way five times a second (E5, E4, F#3): the spectrum of
  // a cycle or so of it holds the partial where the swing dwells, at a
  // turn, and the windows placed there named D#5 at 634 Hz, or the centre
  // was refused for lying off that partial and the note was "not detected".
  // A slower swing, 0.8 semitones either way four and a half times a second
  // (D3, G#4): its windows follow it in steps under half a semitone, and a
  // turn that came back half a semitone from the furthest reading, but less
  // from the last one that had moved that far, went uncounted; the side of
  // the swing was named (D#3 at 151 Hz, G4 at 402 Hz).
  struct Case {
    double centre;  // the swing's centre, a key number
    double depth;   // semitones either way
    double rate;    // cycles a second
    std::vector<double> phases;
    bool named = false;  // must be named wherever the region starts
  };
  const Case cases[] = {{49.0, 0.8, 6.0, {0.0, 1.5, 3.0, 4.5}, true},
                        {88.73, 0.47, 6.5, {4.5}},
                        {74.26, 0.47, 6.5, {1.5}},
                        {46.0, 0.8, 5.5, {0.0, 1.5, 3.0, 4.5}, true},
                        {44.0, 0.8, 5.5, {0.0, 1.5, 3.0, 4.5}, true},
                        {93.23, 0.38, 5.0, {4.5}, true},
                        {92.75, 0.4, 5.0, {0.0}, true},
                        {81.25, 0.4, 5.5, {0.0}, true},
                        {57.3, 0.4, 4.5, {1.5, 3.0}, true},
                        {76.0, 0.85, 5.0, {0.0, 1.5, 3.0}, true},
                        {64.0, 0.85, 5.0, {0.0, 1.5, 3.0}, true},
                        {54.0, 0.85, 5.0, {0.0, 1.5}, true},
                        {50.0, 0.8, 4.5, {3.0}, true},
                        {68.0, 0.8, 4.5, {6.0}, true}};
  for (const Case& c : cases) {
    const double f0 = NoteHz(c.centre);
    for (const double phase : c.phases) {
      double cycle = 0.0, last = 0.0;
      const Audio a = Render(70560, [&](double t) {
        if (t < 0.1) return 0.0;
        const double swing = c.depth / 12.0 * std::sin(2 * std::numbers::pi * c.rate * (t - 0.1) + phase);
        const double hz = f0 * std::pow(2.0, swing);
        cycle += hz * (t - last);  // Render calls once per frame, in order
        last = t;
        const double p = 2 * std::numbers::pi * cycle;
        const double level = std::min(1.0, (t - 0.1) / 0.03) * std::exp(-(t - 0.1) / 2.0);
        return 0.3 * level * (std::sin(p) + 0.5 * std::sin(2 * p) + 0.3 * std::sin(3 * p));
      });
      for (const int64_t start : {0, 4410, 17640}) {
        const double hz = EstimatePitchYin(a.Span(), start, 70560);
        if (hz > 0 || c.named) {
          EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, std::lround(c.centre))
              << "centre " << c.centre << " phase " << phase << " from " << start << ": " << hz << " Hz";
        }
      }
    }
  }
}

TEST(PitchTest, NotesOfAnotherSoundFontAreNamedRightOrNotAtAllWhereverTheirRegionStarts) {
  // Another sound font's notes, each region from 10 ms before the note-on,
  // from it or from 0.3 s after it, up to the next note-on. The acoustic
  // bass's attack holds partials near half and four fifths of its note, and
  // its windows read now the note, now the octave below, which has no
  // partial of its own: the note is named. The partials of the celesta and
  // of the glockenspiel line up over lags that are none of their notes' (a
  // celesta C#4 read as C4, glockenspiel notes late in their decay read at a
  // third of their fundamental or lower): they are named right or not at all.
  // A celesta D4 at 32000 Hz, whose windows after the strike agree on C#4
  // where the short spectrum holds only the skirt of its strong fundamental
  // beside it (it was named C#4), is the same.
  struct Case {
    const char* file;
    bool named;  // every region must name its note
  };
  for (const Case& c : {Case{"timgm_bass_notes.wav", true}, Case{"timgm_celesta_notes.wav", false},
                        Case{"timgm_glockenspiel_notes.wav", false}, Case{"timgm_celesta_d4_32k.wav", false}}) {
    CWavLoader wav;
    ASSERT_TRUE(wav.Load(test::RenderedAudioPath(c.file))) << c.file;
    const PcmSpan span = PcmSpan::Of(wav);
    for (const double lead : {0.01, 0.0, -0.3}) {
      const std::vector<NoteRegion> regions = NoteRegions(c.file, span, lead);
      ASSERT_GE(regions.size(), 3u) << c.file;
      for (const NoteRegion& r : regions) {
        const double hz = EstimatePitchYin(span, r.start, r.end);
        if (c.named || hz > 0) {
          EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, r.note) << c.file << " lead " << lead << ": " << hz << " Hz";
        }
        EXPECT_EQ(PitchEstimateInput::Copy(span, r.start, r.end).Estimate(), hz) << c.file << " note " << r.note;
      }
    }
  }
}

// The 16-bit recording |wav| |db| decibels quieter.
std::vector<uint8_t> Quieter(const CWavLoader& wav, double db) {
  const PcmSpan span = PcmSpan::Of(wav);
  std::vector<uint8_t> bytes(span.bytes.begin(), span.bytes.end());
  const double gain = std::pow(10.0, db / 20.0);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto v = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
    const auto q = static_cast<int16_t>(std::lround(v * gain));
    bytes[i] = static_cast<uint8_t>(q & 0xff);
    bytes[i + 1] = static_cast<uint8_t>((q >> 8) & 0xff);
  }
  return bytes;
}

TEST(PitchTest, AQuietRecordingIsNamedAsTheSameRecordingAtFullLevel) {
  // A sample recorded 30 to 40 dB down is the same music: every region
  // from a note's strike named right at full level names the same note, and
  // no region, from the strike or from inside the decay, is named as a note
  // the full-level recording is not. Only the strike of a quiet note rose over a fixed loudness
  // gate; the strike of a bass or a kalimba repeats an octave or more low,
  // and its decay, which names the note, was left unread.
  struct Case {
    const char* file;
    double db;
  };
  for (const Case& c : {Case{"timgm_bass_notes.wav", -30.0}, Case{"timgm_bass_detached.wav", -35.0},
                        Case{"kalimba_notes.wav", -30.0}, Case{"acoustic_bass_line.wav", -40.0},
                        Case{"pizzicato_phrase.wav", -35.0}, Case{"clarinet_phrase.wav", -40.0}}) {
    CWavLoader wav;
    ASSERT_TRUE(wav.Load(test::RenderedAudioPath(c.file))) << c.file;
    const PcmSpan loud = PcmSpan::Of(wav);
    const std::vector<uint8_t> bytes = Quieter(wav, c.db);
    PcmSpan quiet = loud;
    quiet.bytes = bytes;
    for (const double lead : {0.01, -0.3}) {
      for (const NoteRegion& r : NoteRegions(c.file, loud, lead)) {
        const double full = EstimatePitchYin(loud, r.start, r.end);
        const double hz = EstimatePitchYin(quiet, r.start, r.end);
        const int named = hz > 0 ? TruncatedNote(hz) : -1;
        const int fullNamed = full > 0 ? TruncatedNote(full) : -1;
        if (fullNamed == r.note && lead > 0) {
          EXPECT_EQ(named, r.note) << c.file << " at " << c.db << " dB, lead " << lead << ": " << hz << " Hz";
        } else if (hz > 0) {
          EXPECT_TRUE(named == r.note || named == fullNamed)
              << c.file << " at " << c.db << " dB, lead " << lead << ": " << hz << " Hz";
        }
        EXPECT_EQ(PitchEstimateInput::Copy(quiet, r.start, r.end).Estimate(), hz) << c.file << " note " << r.note;
      }
    }
    // The whole recording as one region names one of its notes or none.
    const double whole = EstimatePitchYin(quiet, 0, quiet.Frames());
    if (whole > 0) {
      const std::vector<test::RenderedNote> notes = test::RenderedNotes(c.file);
      EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                              [&](const test::RenderedNote& n) { return n.note == TruncatedNote(whole); }))
          << c.file << " whole: " << whole << " Hz";
    }
  }
}

TEST(PitchTest, ALowNoteWithoutItsFundamentalIsNotNamedAnOctaveHigh) {
  // Harmonics 2 to 8 of a low note, the odd ones dying away within a tenth
  // of a second: the windows read the note while they ring, its octave
  // after. The note itself has no partial, but its third harmonic does; the
  // octave above is no answer.
  for (const double note : {38.0, 40.0, 42.0}) {
    const double f = NoteHz(note);
    const Audio a = Render(44100, [f](double t) {
      if (t < 0.1) return 0.0;
      double v = 0.0;
      for (int k = 2; k <= 8; ++k)
        v += std::exp(-(t - 0.1) / (k % 2 == 1 ? 0.05 : 1.0)) / k * std::sin(2 * std::numbers::pi * k * f * t + k * k);
      return 0.3 * v;
    });
    for (const int64_t start : {0, 4410}) {
      const double hz = EstimatePitchYin(a.Span(), start, 44100);
      if (hz > 0) {
        EXPECT_EQ(TruncatedNote(hz), note) << "note " << note << " from " << start << ": " << hz << " Hz";
      }
    }
  }
}

TEST(PitchTest, ANoteWhoseEveryOtherCycleDiffersIsNotNamedAnOctaveLow) {
  // Four harmonics of a low note, and the odd multiples of half its
  // frequency each too weak to show in its spectrum (-29 dB): together they
  // make every other cycle differ, and the period repeats best over two
  // cycles. No partial lies at that period nor at any odd multiple of it;
  // the note is its octave (G2, A#2, D3 were named an octave low).
  for (const double note : {43.0, 46.0, 50.0}) {
    const double f = NoteHz(note);
    const Audio a = Render(44100, [f](double t) {
      if (t < 0.05) return 0.0;
      const double levels[] = {1.0, 0.2, 0.28, 0.11};
      double v = 0.0;
      for (int k = 0; k < 4; ++k) v += levels[k] * std::sin(2 * std::numbers::pi * (k + 1) * f * t + k);
      for (int k = 0; k < 8; ++k) v += 0.035 * std::sin(std::numbers::pi * (2 * k + 1) * f * t + 3 * k);
      return 0.3 * v;
    });
    const double hz = EstimatePitchYin(a.Span(), 0, 44100);
    EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note) << "note " << note << ": " << hz << " Hz";
  }
}

TEST(PitchTest, AHighNoteWhoseOddHarmonicsLieFarUnderItsOctaveIsNotNamedAnOctaveHigh) {
  // A note that swells and then holds, whose octave is its strongest
  // partial and its fourth harmonic the only other one above -25 dB, its
  // fundamental and its odd harmonics some 25-45 dB under them, as a bowed
  // string's at the top of a swell. Every window reads the note's own
  // period; the spectrum's strong partials are all the octave's, and the
  // note was named an octave high. Its faint odd harmonics are no harmonics
  // of that octave: the note is named, or not detected, wherever its region
  // starts.
  struct Row {
    double note;
    double fundamental, odd;  // levels against the octave's
  };
  for (const Row& r : {Row{62.0, 0.032, 0.007}, Row{64.0, 0.05, 0.007}, Row{69.0, 0.04, 0.01}, Row{72.0, 0.03, 0.01}}) {
    const double f = NoteHz(r.note);
    const Audio a = Render(66150, [&](double t) {
      if (t < 0.05) return 0.0;
      const double level = t < 0.6 ? 0.3 + 0.7 * (t - 0.05) / 0.55 : std::exp(-(t - 0.6) / 3.0);
      double v = 0.0;
      for (const Partial& p : std::initializer_list<Partial>{{1.0, r.fundamental}, {2.0, 1.0}, {3.0, r.odd}, {4.0, 0.18},
                                                             {5.0, r.odd}, {6.0, 0.006}, {7.0, r.odd}})
        v += p.amplitude * std::sin(2 * std::numbers::pi * p.ratio * f * t + p.ratio);
      return 0.4 * level * v;
    });
    for (const double from : {0.0, 0.1, 0.7}) {
      const double hz = EstimatePitchYin(a.Span(), static_cast<int64_t>(from * 44100), 66150);
      EXPECT_TRUE(hz == 0.0 || TruncatedNote(hz) == r.note)
          << "note " << r.note << " from " << from << ": " << hz << " Hz (" << (hz > 0 ? TruncatedNote(hz) : -1) << ")";
    }
  }
}

TEST(PitchTest, AnOrganMixtureIsNotNamedAnOctaveLow) {
  // An organ note with a mixture stop: the note's harmonics and a partial
  // a fifth above the note. The waveform repeats an octave below the key,
  // where no partial lies, as a chime's does at its strike tone; but apart
  // from that fifth every partial is a harmonic of the note. The second
  // mixture, a rock organ's, has its fifth the strongest and a weak partial
  // (-25 dB) at two and a half times the note, too weak to make the sound
  // repeat there as a harmonic series of the octave below. It is named at
  // its note or not at all, never an octave low. The third, a church
  // organ's, has its fundamental the strongest and the fifth 6 dB under it.
  // From B4 down each mixture repeats under 250 Hz, where a low note may have
  // lost its fundamental; with nothing at all sounding there, each was named
  // an octave low.
  struct Partial {
    double ratio, level;
  };
  const std::vector<Partial> mixtures[] = {
      {{1.0, 0.4}, {1.5, 0.32}, {2.0, 1.0}, {3.0, 0.16}, {4.0, 0.23}, {5.0, 0.05}, {6.0, 0.16}, {8.0, 0.13}},
      {{1.0, 0.56}, {1.5, 1.0}, {2.0, 0.64}, {2.5, 0.059}, {3.0, 0.5}, {4.0, 0.125}, {5.0, 0.117}, {6.0, 0.137},
       {8.0, 0.061}},
      {{1.0, 1.0}, {1.5, 0.5}, {2.0, 0.9}, {3.0, 0.25}, {4.0, 0.6}, {5.0, 0.18}, {6.0, 0.3}, {8.0, 0.2}}};
  for (const std::vector<Partial>& partials : mixtures) {
    for (const double note : {66.0, 68.0, 70.0, 71.0, 72.0, 74.0, 79.0, 82.0}) {
      const double f = NoteHz(note);
      const Audio a = Render(44100, [&](double t) {
        if (t < 0.05) return 0.0;
        double v = 0.0;
        for (const Partial& p : partials) v += p.level * std::sin(2 * std::numbers::pi * p.ratio * f * t + p.ratio);
        return 0.15 * v;
      });
      const double hz = EstimatePitchYin(a.Span(), 0, 44100);
      if (hz > 0) {
        EXPECT_EQ(TruncatedNote(hz), note) << "mixture " << &partials - mixtures << ", note " << note << ": " << hz
                                           << " Hz";
      }
    }
  }
}

TEST(PitchTest, ANoteWhosePeriodLiesBeyondTheLagRangeIsNotDetected) {
  // Periods up to 1/40 s are read. A low note of rich harmonics whose dip is
  // still falling at the longest lag is no note of the lag range: D#1
  // (38.9 Hz) and D1 are not detected, not named E1. E1 and F1, within the
  // range, are named.
  const auto rich = [](double hz) {
    return [hz](double t) {
      double v = 0.0;
      for (int k = 1; k <= 8; ++k) v += std::sin(2 * std::numbers::pi * k * hz * t + k * k) / k;
      return 0.25 * v;
    };
  };
  for (const int rate : {44100, 48000}) {
    for (const double note : {26.0, 27.0}) {
      const Audio a = Render(rate, rich(NoteHz(note)), 16, 1, 1, rate);
      EXPECT_EQ(EstimatePitchYin(a.Span(), 0, rate), 0.0) << "note " << note << " at " << rate;
    }
    for (const double note : {28.0, 29.0}) {
      const Audio a = Render(rate, rich(NoteHz(note)), 16, 1, 1, rate);
      const double hz = EstimatePitchYin(a.Span(), 0, rate);
      EXPECT_LT(std::fabs(CentsFrom(hz, note)), 20.0) << "note " << note << " at " << rate << ": " << hz << " Hz";
    }
  }
  // A sampled piano A#0 (29.1 Hz): its partials lie 29 Hz apart from 58 Hz
  // up, and the lags that come nearest to repeating (about 53 Hz) are none
  // of its harmonics. It is not detected; G1 (49 Hz) is named.
  CWavLoader wav;
  ASSERT_TRUE(wav.Load(test::RenderedAudioPath("timgm_low_piano.wav")));
  const PcmSpan span = PcmSpan::Of(wav);
  for (const double lead : {0.0, 0.01}) {
    const std::vector<NoteRegion> regions = NoteRegions("timgm_low_piano.wav", span, lead);
    ASSERT_EQ(regions.size(), 2u);
    const double low = EstimatePitchYin(span, regions[0].start, regions[0].end);
    EXPECT_EQ(low, 0.0) << "lead " << lead << ": " << low << " Hz";
    const double high = EstimatePitchYin(span, regions[1].start, regions[1].end);
    EXPECT_EQ(high > 0 ? TruncatedNote(high) : -1, 31) << "lead " << lead << ": " << high << " Hz";
  }
  // Sampled piano G0 and A0, alone: their partials lie 24 to 28 Hz apart,
  // and a window over the strike reads a period between the second and the
  // third partial (G0 at 44.7 Hz, A0 at 50.4 Hz), where nothing repeats.
  // Wherever the region starts or ends, neither is named.
  struct Region {
    const char* file;
    double from, to;  // seconds from the note-on; the end of the file when to is 0
  };
  for (const Region& r : {Region{"timgm_piano_g0.wav", -0.01, 0.0}, Region{"timgm_piano_g0.wav", -0.01, 0.3},
                          Region{"timgm_piano_g0.wav", 0.0, 0.0}, Region{"timgm_piano_a0.wav", 0.005, 0.3},
                          Region{"timgm_piano_a0.wav", 0.005, 0.0}, Region{"timgm_piano_a0.wav", 0.0, 0.6}}) {
    CWavLoader note;
    ASSERT_TRUE(note.Load(test::RenderedAudioPath(r.file))) << r.file;
    const PcmSpan audio = PcmSpan::Of(note);
    const double onset = test::RenderedNotes(r.file).at(0).onset;
    const auto start = static_cast<int64_t>((onset + r.from) * audio.sampleRate);
    const int64_t end = r.to > 0.0 ? static_cast<int64_t>((onset + r.to) * audio.sampleRate) : audio.Frames();
    const double hz = EstimatePitchYin(audio, start, end);
    EXPECT_EQ(hz, 0.0) << r.file << " from " << r.from << " to " << r.to << ": " << hz << " Hz";
    EXPECT_EQ(PitchEstimateInput::Copy(audio, start, end).Estimate(), hz) << r.file << " from " << r.from;
  }
}

TEST(PitchTest, ALowPianoNoteReadSharpIsNotNamedAtTheNoteAbove) {
  // A piano E1 without its fundamental, its partials stretched ever further
  // above its harmonics (each n-th at n times the note times
  // sqrt(1 + 0.0005 n^2)), its strongest the fourth, sixth, twelfth and
  // thirteenth: its windows read no clear dip, 0.5 semitones sharp (as F1),
  // while its second partial lies within a semitone's tenth of the octave
  // of E1. It is named E1 or not at all, from its strike or from inside
  // its decay.
  const std::pair<int, double> partials[] = {{2, 0.11},  {3, 0.13},  {4, 0.9},   {5, 0.28},  {6, 0.87},
                                             {7, 0.1},   {8, 0.11},  {9, 0.17},  {10, 0.3},  {11, 0.1},
                                             {12, 0.8},  {13, 1.0},  {14, 0.52}, {16, 0.2},  {17, 0.35},
                                             {18, 0.07}, {19, 0.33}, {20, 0.3},  {21, 0.18}};
  const double f = NoteHz(28.0);
  const Audio a = Render(44100, [&](double t) {
    if (t < 0.05) return 0.0;
    double v = 0.0;
    for (const auto& [n, level] : partials)
      v += level * std::sin(2 * std::numbers::pi * n * f * std::sqrt(1.0 + 0.0005 * n * n) * (t - 0.05) + n * n);
    return 0.08 * std::exp(-(t - 0.05) / 2.0) * v;
  });
  for (const int64_t start : {0, 15435}) {
    const double hz = EstimatePitchYin(a.Span(), start, 44100);
    if (hz > 0) {
      EXPECT_EQ(TruncatedNote(hz), 28) << "from " << start << ": " << hz << " Hz";
    }
  }
}

TEST(PitchTest, ALowNoteReadAtTwoThirdsOfItsPeriodIsNotNamedThere) {
  // Piano-like notes under the lowest note the periods reach (A0 to D1),
  // the partials of one read from inside its decay: no second harmonic, the
  // third the strongest. Their windows read 1.5 times the note, where the
  // third, sixth and ninth harmonics line up and the others fall between,
  // or the octave of that; A0 was named E2, D1 A1. With a weak fundamental
  // (-16 dB) nothing tells the note; with one at -10 dB the note is that
  // fundamental. Wherever the region starts, no other note is named, and
  // from inside a note whose fundamental is that strong, the note is.
  struct Row {
    double note, fundamental;
  };
  for (const Row& row : {Row{21.0, 0.15}, Row{22.0, 0.15}, Row{23.0, 0.33}, Row{24.0, 0.33}, Row{25.0, 0.33},
                         Row{26.0, 0.33}}) {
    const std::vector<Partial> partials = {{1.0, row.fundamental}, {3.0, 1.0}, {4.0, 0.41},  {6.0, 0.54},
                                           {7.0, 0.36},            {8.0, 0.34}, {9.0, 0.2},  {10.0, 0.18},
                                           {11.0, 0.09},           {12.0, 0.1}};
    const Audio a = Render(44100, Struck(row.note, partials, 0.05, 1.5, 0.12));
    for (const double from : {0.0, 0.05, 0.1, 0.2, 0.35}) {
      const auto start = static_cast<int64_t>(from * 44100);
      const double hz = EstimatePitchYin(a.Span(), start, 44100);
      const bool inside = from == 0.1 || from == 0.2;
      if (hz > 0 || (row.fundamental > 0.3 && inside)) {
        EXPECT_EQ(TruncatedNote(hz), row.note) << "note " << row.note << " from " << from << ": " << hz << " Hz";
      }
    }
  }
}

TEST(PitchTest, ANoteWhoseRegionStartsBeforeOrAfterItsStrikeIsNamedRightOrNotAtAll) {
  // Single notes, each region from a little before the note-on or from
  // inside the note's decay to the end of the file. An acoustic bass G3's
  // attack holds a component some 2.6 times below the note, where a struck
  // bar's fundamental would lie (read as D2); a pizzicato G#4 beats, its
  // partial split into two strong peaks either side of the note (read as
  // A4); a glockenspiel F5 read from inside its decay, where what sounded
  // before the region is the same note, louder (read at its overtone, A#6);
  // high harp notes read from inside their decay, too short for a vote, that
  // repeat clearly an octave low where the body rings (D5 and F5); a lead
  // of fifths B2 whose windows, none of them repeating clearly, split
  // between F#2 and F#1 (named F#2); a tenor sax F4 whose first windows
  // read F3 over its attack, where it has only partials too weak (-22 dB)
  // to repeat there, near F3 and a fifth above it (not detected).
  struct Case {
    const char* file;
    double from;  // seconds from the note-on
    bool named;   // the note must be named, not only never another one
  };
  for (const Case& c : {Case{"bass_g3.wav", -0.01, true}, Case{"bass_g3.wav", -0.02, true},
                        Case{"bass_g3.wav", 0.0, true}, Case{"pizzicato_ab4.wav", 0.15, true},
                        Case{"pizzicato_ab4.wav", 0.0, true}, Case{"glockenspiel_f5.wav", 0.05, false},
                        Case{"glockenspiel_f5.wav", 0.0, false}, Case{"harp_d6.wav", 0.05, false},
                        Case{"harp_f6.wav", 0.05, false}, Case{"harp_f6.wav", 0.0, true},
                        Case{"timgm_lead_fifths_b2.wav", -0.01, false}, Case{"tenor_sax_f4.wav", -0.01, true},
                        Case{"tenor_sax_f4.wav", 0.0, true}}) {
    CWavLoader wav;
    ASSERT_TRUE(wav.Load(test::RenderedAudioPath(c.file))) << c.file;
    const PcmSpan span = PcmSpan::Of(wav);
    const std::vector<test::RenderedNote> notes = test::RenderedNotes(c.file);
    ASSERT_EQ(notes.size(), 1u) << c.file;
    const auto start = static_cast<int64_t>((notes[0].onset + c.from) * span.sampleRate);
    const double hz = EstimatePitchYin(span, start, span.Frames());
    if (c.named || hz > 0) {
      EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, notes[0].note) << c.file << " from " << c.from << ": " << hz << " Hz";
    }
    EXPECT_EQ(PitchEstimateInput::Copy(span, start, span.Frames()).Estimate(), hz) << c.file << " from " << c.from;
  }
}

// A region of a single-note recording: from |from| seconds after its
// note-on to its end.
struct RegionFrom {
  const char* file;
  double from;
};

// The note read in the region, checked to be named the recording's note,
// and the copied input to give the same.
void ExpectNamedFrom(const RegionFrom& region) {
  const auto& [file, from] = region;
  CWavLoader wav;
  ASSERT_TRUE(wav.Load(test::RenderedAudioPath(file))) << file;
  const PcmSpan span = PcmSpan::Of(wav);
  const std::vector<test::RenderedNote> notes = test::RenderedNotes(file);
  ASSERT_EQ(notes.size(), 1u) << file;
  const auto start = std::max<int64_t>(0, static_cast<int64_t>((notes[0].onset + from) * span.sampleRate));
  const double hz = EstimatePitchYin(span, start, span.Frames());
  EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, notes[0].note) << file << " from " << from << ": " << hz << " Hz";
  EXPECT_EQ(PitchEstimateInput::Copy(span, start, span.Frames()).Estimate(), hz) << file << " from " << from;
}

TEST(PitchTest, AStruckBarWhoseFirstWindowsReadFarUnderItsPartialsIsNamed) {
  // Glockenspiel notes: the windows just after the strike read periods far
  // under every partial of the bar (an A5 at 42 and 59 Hz, a G6 at a third
  // of its note and at 834 Hz, under its lowest partial at 1577 Hz), over
  // which its partials line up by chance; the later windows read the note.
  // Those readings have no partial to come from, and the note is named
  // wherever the region starts up to its strike (the whole file is -0.1).
  const RegionFrom regions[] = {{"glockenspiel_a5.wav", -0.1}, {"glockenspiel_a5.wav", 0.0},
                                {"glockenspiel_c6.wav", -0.02}, {"glockenspiel_c6.wav", 0.0},
                                {"timgm_glockenspiel_g6.wav", -0.1}, {"timgm_glockenspiel_g6.wav", -0.01}};
  for (const RegionFrom& r : regions) ExpectNamedFrom(r);
}

TEST(PitchTest, AStruckBarWhoseWindowsReadBetweenItsPartialsIsNamedAtItsFundamental) {
  // Glockenspiel notes whose windows never agree on a period: a D#6's read
  // a semitone above its fundamental or between its partials (at 1327 and
  // 1583 Hz, its lowest partial at 1248 Hz); another sound font's C#6's
  // between its partials, a semitone off its fundamental or far under
  // every partial. Each reading, moved where the bar's spectrum puts it,
  // lands on the fundamental, and the note is named wherever the region
  // starts up to its strike. The decay of another sound font's celesta
  // G#3, whose partials are no harmonics either, reads 0.6 semitones sharp
  // (as A3), off its strongest partial; from inside its decay it is
  // named at its fundamental.
  const RegionFrom regions[] = {{"glockenspiel_eb6.wav", -0.1}, {"glockenspiel_eb6.wav", -0.01},
                                {"glockenspiel_eb6.wav", 0.0}, {"timgm_glockenspiel_db6.wav", -0.1},
                                {"timgm_glockenspiel_db6.wav", -0.02}, {"timgm_glockenspiel_db6.wav", 0.0},
                                {"timgm_celesta_ab3.wav", 0.3}, {"timgm_celesta_ab3.wav", 0.5}};
  for (const RegionFrom& r : regions) ExpectNamedFrom(r);
}

TEST(PitchTest, ASoftBarRingingAtItsSecondOvertoneIsNamedAtItsFundamental) {
  // A glockenspiel E5 struck softly rings almost only at its second
  // overtone, 5.3 times its fundamental, which is present 16 dB down; its
  // windows agree on that overtone (read an octave under it at 22050 Hz)
  // and it was named A7. The note is named wherever the region starts up to
  // its strike.
  const RegionFrom regions[] = {{"glockenspiel_e5_soft.wav", -0.1}, {"glockenspiel_e5_soft.wav", -0.01},
                                {"glockenspiel_e5_soft.wav", 0.0}};
  for (const RegionFrom& r : regions) ExpectNamedFrom(r);
}

TEST(PitchTest, ANoteWithoutAPartialOfItsOwnIsNamedWhereItsHarmonicsRepeat) {
  // The windows repeat clearly at the note, but the sound has no partial
  // there. Tubular bells C#4 and E5: strong partials near twice, three and
  // four times the note (within half a semitone), weaker ones at 0.6 and
  // 1.2 times it; the third of them lies between the harmonics of the
  // octave above, which is no answer (they were named C#5 and E6). A
  // bagpipe E4: its harmonics from the second on, the second weak (it was
  // not detected). An agogo C5: its strongest partial a third of a semitone
  // over C6, others at 4.55, 8 and 9 times the note, the last two exact
  // harmonics of it (it was not detected). A dulcimer C#4 from 0.15 s after
  // its strike, its fundamental faded: its harmonics from the second on, the
  // second a fifth of a semitone flat, the third and the seventh exact (it
  // was not detected). The note is named wherever the region starts.
  const RegionFrom regions[] = {{"tubular_bells_db4.wav", -0.1}, {"tubular_bells_db4.wav", -0.01},
                                {"tubular_bells_db4.wav", 0.0},  {"tubular_bells_db4.wav", 0.3},
                                {"tubular_bells_e5.wav", -0.1},  {"tubular_bells_e5.wav", 0.0},
                                {"tubular_bells_e5.wav", 0.05},  {"bagpipe_e4.wav", -0.1},
                                {"bagpipe_e4.wav", 0.0},         {"bagpipe_e4.wav", 0.3},
                                {"timgm_agogo_c5.wav", -0.1},    {"timgm_agogo_c5.wav", -0.01},
                                {"timgm_agogo_c5.wav", 0.0},     {"dulcimer_db4.wav", 0.0},
                                {"dulcimer_db4.wav", 0.15}};
  for (const RegionFrom& r : regions) ExpectNamedFrom(r);
}

TEST(PitchTest, AHarmonicSeriesThatHasLostItsLowestHarmonicsIsNamedAtItsPeriod) {
  // Tones that repeat clearly at their note while their lowest harmonics
  // have faded under the spectrum's floor (-25 dB): a trombone-like C4, F#4
  // and C5 of harmonics 2 to 6, the fifth -19 dB; a piano-like D2, G#2 and
  // D3 read from inside their decay, of harmonics 3 to 12. Partials on the
  // third and the fifth harmonic repeat together only at the note, where an
  // organ's ranks put none on the fifth: the note is named wherever the
  // region starts (it was not detected).
  // A glass harmonica's C#4, G4 and B4, a rubbed bowl whose modes lie at 1,
  // 2.318, 4.245, 6.63 and 9.38 times its note, read at a third of it: its
  // lowest two modes land near the third and the seventh harmonics of that
  // reading, with nothing on the fourth, fifth or sixth between them. It is
  // no harmonic series, and is named at its note or not at all (it was
  // named a twelfth below, F#2 and C3).
  // A stiff tone of harmonics 2 to 30, A4, C5 and E5, its partials climbing
  // sharp of them (B = 7.4e-5), its third -5 dB and its fifth and seventh
  // -16 dB under its second: its windows read the note a tenth of a
  // semitone or more sharp of half its second partial, too far for its
  // third to lie exactly on the reading's third harmonic, and A4 and C5
  // were not detected (E5 was named).
  // A synthesizer's pluck, a pulse a quarter of its period wide, A4, C#5 and
  // F5: harmonics 2 to 13 without every fourth (no fourth, eighth or
  // twelfth), its seventh the strongest. Its third, fifth and sixth lie
  // exactly on the reading's harmonics, where a bowl's modes leave none:
  // it was not detected.
  struct Row {
    std::vector<Partial> partials;
    std::vector<double> notes;
    bool named;  // the note must be named, not only never another one
  };
  std::vector<Partial> stiff;
  const double lowest[] = {1.0, 0.57, 0.19, 0.15, 0.18, 0.15, 0.13, 0.2};  // harmonics 2 to 9
  for (int k = 2; k <= 30; ++k)
    stiff.push_back({k * std::sqrt(1.0 + 7.38e-5 * k * k), k <= 9 ? lowest[k - 2] : 0.15 * std::sqrt(9.0 / k)});
  const Row rows[] = {
      {{{2.0, 1.0}, {3.0, 0.49}, {4.0, 0.27}, {5.0, 0.113}, {6.0, 0.08}}, {60.0, 66.0, 72.0}, true},
      {stiff, {69.0, 72.0, 76.0}, true},
      {{{3.0, 1.0}, {4.0, 0.54}, {5.0, 0.19}, {6.0, 0.57}, {7.0, 0.36}, {8.0, 0.32}, {9.0, 0.18}, {10.0, 0.17},
        {11.0, 0.08}, {12.0, 0.08}},
       {38.0, 44.0, 50.0},
       true},
      {{{1.0, 1.0}, {2.318, 0.51}, {4.245, 0.26}, {6.63, 0.14}, {9.38, 0.14}}, {61.0, 67.0, 71.0}, false},
      {{{2.0, 0.56}, {3.0, 0.56}, {5.0, 0.53}, {6.0, 0.35}, {7.0, 1.0}, {9.0, 0.67}, {10.0, 0.47}, {11.0, 0.06},
        {13.0, 0.11}},
       {69.0, 73.0, 77.0},
       true}};
  for (const Row& row : rows) {
    for (const double note : row.notes) {
      const Audio a = Render(44100, Struck(note, row.partials, 0.05, 1.5, 0.1));
      for (const double from : {0.0, 0.05, 0.1, 0.2, 0.35}) {
        const double hz = EstimatePitchYin(a.Span(), static_cast<int64_t>(from * 44100), 44100);
        if (row.named || hz > 0) {
          EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note)
              << "note " << note << " from " << from << ": " << hz << " Hz";
        }
      }
    }
  }
}

TEST(PitchTest, AnOddHarmonicSeriesWithAToneOfFixedPitchIsNamedAtItsNote) {
  // An electric piano's tine: the odd harmonics of its note, the first
  // three nearly equal, and a tone of its own at 510 Hz whatever the key,
  // 11 dB down and dying faster. Under G3 and F4 that tone lies 0.7 and 0.45
  // semitones from the fifth and the third harmonic of the octave below, and
  // the windows read that octave, which has no partial (named G2 and F3).
  // Over D#6, F6 and A6 the tone lies 2.4 to 3.5 times under the note, where
  // a struck bar's fundamental lies under its first overtone: the note was
  // named at the tone (C5) or not at all. Exact partials on the third and
  // the fifth harmonics make it a harmonic series, no bar. The note is named
  // wherever the region starts.
  const double levels[] = {1.0, 0.95, 0.95, 0.36, 0.36, 0.09, 0.09};
  for (const double note : {55.0, 65.0, 87.0, 89.0, 93.0}) {
    const double f0 = NoteHz(note);
    const Audio a = Render(66150, [&](double t) {
      if (t < 0.1) return 0.0;
      const double s = t - 0.1;
      double v = 0.0;
      for (int k = 0; k < 7; ++k) {
        const double hz = (2 * k + 1) * f0;
        if (hz < 20000.0) v += levels[k] * std::sin(2 * std::numbers::pi * hz * s + k);
      }
      v += 0.28 * std::exp(-s / 0.6) * std::sin(2 * std::numbers::pi * 510.0 * s);
      return 0.12 * std::min(1.0, s / 0.005) * std::exp(-s / 1.5) * v;
    });
    for (const double from : {0.0, 0.09, 0.1, 0.4}) {
      const double hz = EstimatePitchYin(a.Span(), static_cast<int64_t>(from * 44100), 66150);
      EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note) << "note " << note << " from " << from << ": " << hz << " Hz";
    }
  }
}

TEST(PitchTest, ANoteWhoseStrikeRingsAtItsThirdHarmonicIsNamedAtItsNote) {
  // An electric piano's tine: harmonics 1 to 8, the third the strongest,
  // and at the strike a tone on that third two or two and a half times
  // louder still, dying away within a tenth of a second. The windows over
  // the strike read the third harmonic, a twelfth up, the later ones the
  // note, and neither side held enough of the weight: the note was not
  // detected. A window reads the note only where the sound repeats there,
  // and its own partial and its octave's are in the spectrum: the note is
  // named, and never at its twelfth.
  struct Case {
    double note, strike, from;
  };
  const double levels[] = {0.2, 0.4, 1.0, 0.2, 0.12, 0.08, 0.1, 0.08};
  for (const Case& c : {Case{69.0, 2.0, 0.0}, Case{69.0, 2.0, 0.05}, Case{64.0, 2.0, 0.0}, Case{73.0, 2.0, 0.0},
                        Case{57.0, 2.5, 0.1}, Case{64.0, 2.5, 0.1}}) {
    const double f0 = NoteHz(c.note);
    const Audio a = Render(44100, [&](double t) {
      if (t < 0.05) return 0.0;
      const double s = t - 0.05;
      double v = 0.0;
      for (int k = 0; k < 8; ++k)
        v += levels[k] * std::exp(-s / 1.5) * std::sin(2 * std::numbers::pi * (k + 1) * f0 * s + k * k);
      v += c.strike * std::exp(-s / 0.1) * std::sin(2 * std::numbers::pi * 3 * f0 * s + 4.0);
      return 0.1 * v;
    });
    const double hz = EstimatePitchYin(a.Span(), static_cast<int64_t>(c.from * 44100), 44100);
    EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, c.note)
        << "note " << c.note << " strike " << c.strike << " from " << c.from << ": " << hz << " Hz";
  }
}

TEST(PitchTest, ABuzzingStringWhosePartialsRingHighestIsNamedByTheirSpacing) {
  // A sitar-like string: its harmonics grow from -34 dB at the bottom to
  // their loudest near 9 kHz, and ring on. Its windows repeat at the note,
  // but the spectrum holds neither its fundamental nor more than a trace of
  // its octave (-25 dB) beside rows of harmonics, odd ones among them: the
  // note was not detected. Its partials, spaced at the note, repeat
  // together at the note and at no shorter period: it is named wherever the
  // region starts.
  for (const double note : {62.0, 65.0, 70.0}) {
    const double f0 = NoteHz(note);
    std::vector<double> amplitudes;
    double sum = 0.0;
    for (int n = 1; n * f0 < 21000.0; ++n) {
      const double rise = 0.02 * std::exp(std::min(n * f0, 9000.0) / f0 / 6.0);
      amplitudes.push_back(std::min(1.0, rise * std::exp(-std::max(0.0, n * f0 - 9000.0) / 2000.0)));
      sum += amplitudes.back();
    }
    const Audio a = Render(66150, [&](double t) {
      if (t < 0.1) return 0.0;
      const double s = t - 0.1;
      double v = 0.0;
      for (size_t k = 0; k < amplitudes.size(); ++k) {
        const double n = static_cast<double>(k + 1);
        v += amplitudes[k] * std::sin(2 * std::numbers::pi * n * f0 * s + n * n);
      }
      return 0.4 / sum * std::min(1.0, s / 0.003) * std::exp(-s / 0.8) * v;
    });
    for (const double from : {0.0, 0.1, 0.4}) {
      const double hz = EstimatePitchYin(a.Span(), static_cast<int64_t>(from * 44100), 66150);
      EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note) << "note " << note << " from " << from << ": " << hz << " Hz";
    }
  }
}

TEST(PitchTest, AChimeReadFromInsideItsDecayIsNotNamedAnOctaveHigh) {
  // A tubular bell: no partial at its note, its strongest at 2.95 times it,
  // others at 2.0, 4.05, 0.62 (its hum) and 5.29 times it, and one at 1.22
  // times it that dies away within a few tenths of a second. From inside
  // its decay the windows still read the note, with no partial of its own;
  // most of the partials are harmonics of its octave, but the strongest of
  // all lies near its third harmonic, where its octave has none, and the
  // note was named an octave high (C7, E7). It is named at its note or not
  // at all, from its strike or from inside its decay; with its hum 14 dB
  // down, a partial off the octave's harmonics as the one at 1.22 times it
  // was, it is named at its note wherever its region starts.
  struct Partial3 {
    double ratio, level, decay;
  };
  struct Row {
    double hum;
    std::vector<int64_t> starts;
    bool named;  // the note must be named, not only never another one
  };
  for (const Row& r : {Row{0.09, {0, 17640}, false}, Row{0.2, {0, 13230, 17640}, true}}) {
    const Partial3 partials[] = {{0.62, r.hum, 1.0}, {1.22, 0.6, 0.2},  {2.0, 0.59, 1.0},
                                 {2.95, 1.0, 1.0},   {4.05, 0.75, 1.0}, {5.29, 0.13, 1.0}};
    for (const double note : {84.0, 88.0}) {
      const double f = NoteHz(note);
      const Audio a = Render(44100, [&](double t) {
        if (t < 0.1) return 0.0;
        double v = 0.0;
        for (const Partial3& p : partials)
          v += p.level * std::exp(-(t - 0.1) / p.decay) *
               std::sin(2 * std::numbers::pi * p.ratio * f * (t - 0.1) + p.ratio * p.ratio);
        return 0.15 * v;
      });
      for (const int64_t start : r.starts) {
        const double hz = EstimatePitchYin(a.Span(), start, 44100);
        if (r.named || hz > 0) {
          EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note)
              << "hum " << r.hum << " note " << note << " from " << start << ": " << hz << " Hz";
        }
      }
    }
  }
}

TEST(PitchTest, ALowStringWhoseAttackReadsUnclearPeriodsIsNamedByItsClearWindows) {
  // Acoustic bass A1 and A#1 of another sound font: over the pluck the
  // windows read unclear periods (dips above the threshold) that wander
  // over G1, A1 and F1, and only after it does the note repeat clearly.
  // The clear windows agree, and the note is named.
  const RegionFrom regions[] = {{"timgm_bass_a1.wav", -0.02}, {"timgm_bass_a1.wav", 0.0},
                                {"timgm_bass_bb1.wav", -0.01}, {"timgm_bass_bb1.wav", 0.0},
                                {"timgm_bass_bb1.wav", 0.05}};
  for (const RegionFrom& r : regions) ExpectNamedFrom(r);
}

TEST(PitchTest, ABassNoteWhoseWindowsReadTheOctaveBelowIsNamedByItsHarmonics) {
  // Another sound font's acoustic bass: while the pluck still holds a
  // component a little above the octave below the note, most windows read
  // that octave clearly (an F2 as F1, an E2 as E1, a C3 as C2). The octave
  // below has no partial of its own, and nothing lies on its third, fifth
  // or seventh harmonic: every partial is a harmonic of the note, which is
  // named wherever the region starts and however short it is.
  struct Case {
    const char* file;
    size_t note;      // which note of the recording the region is of
    double from, to;  // seconds from its note-on; up to the next note-on (or the end) when to is 0
  };
  for (const Case& c : {Case{"timgm_bass_f2.wav", 0, -0.1, 0.0}, Case{"timgm_bass_f2.wav", 0, -0.01, 0.3},
                        Case{"timgm_bass_f2.wav", 0, 0.0, 0.3}, Case{"timgm_bass_f2.wav", 0, 0.05, 0.3},
                        Case{"timgm_bass_scale_detached.wav", 1, 0.0, 0.0},
                        Case{"timgm_bass_notes.wav", 2, 0.0, 0.2}}) {
    CWavLoader wav;
    ASSERT_TRUE(wav.Load(test::RenderedAudioPath(c.file))) << c.file;
    const PcmSpan span = PcmSpan::Of(wav);
    const std::vector<test::RenderedNote> notes = test::RenderedNotes(c.file);
    ASSERT_LT(c.note, notes.size()) << c.file;
    const double onset = notes[c.note].onset;
    const auto start = static_cast<int64_t>((onset + c.from) * span.sampleRate);
    const int64_t end = c.to > 0.0                      ? static_cast<int64_t>((onset + c.to) * span.sampleRate)
                        : c.note + 1 < notes.size() ? static_cast<int64_t>(notes[c.note + 1].onset * span.sampleRate)
                                                    : span.Frames();
    const double hz = EstimatePitchYin(span, start, end);
    EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, notes[c.note].note)
        << c.file << " note " << c.note << " from " << c.from << " to " << c.to << ": " << hz << " Hz";
    EXPECT_EQ(PitchEstimateInput::Copy(span, start, end).Estimate(), hz) << c.file << " note " << c.note;
  }
}

TEST(PitchTest, ARegionCutShortAtItsNoteOnNamesItsNoteOrNone) {
  // Regions a tenth of a second long from a note-on, too short for a vote:
  // their windows lie on the strike, where an acoustic bass or a pizzicato
  // note repeats as well an octave or more below (a bass G2 read as G1, a
  // pizzicato G3 as C2), and a marimba or celesta note over the previous one
  // can read at another note. Such a region names its note or none, never
  // another.
  struct Case {
    const char* file;
    size_t note;  // which note of the recording the region starts at
  };
  for (const Case& c : {Case{"acoustic_bass_line.wav", 4}, Case{"acoustic_bass_line.wav", 5},
                        Case{"acoustic_bass_line.wav", 6}, Case{"acoustic_bass_line.wav", 7},
                        Case{"pizzicato_fifths.wav", 1}, Case{"pizzicato_arpeggio.wav", 1},
                        Case{"pizzicato_arpeggio.wav", 2}, Case{"timgm_marimba_phrase.wav", 4},
                        Case{"timgm_marimba_phrase.wav", 5}, Case{"celesta_octave_leaps.wav", 1}}) {
    CWavLoader wav;
    ASSERT_TRUE(wav.Load(test::RenderedAudioPath(c.file))) << c.file;
    const PcmSpan span = PcmSpan::Of(wav);
    const std::vector<test::RenderedNote> notes = test::RenderedNotes(c.file);
    ASSERT_LT(c.note, notes.size()) << c.file;
    const auto start = static_cast<int64_t>(notes[c.note].onset * span.sampleRate);
    const int64_t end = start + span.sampleRate / 10;
    const double hz = EstimatePitchYin(span, start, end);
    if (hz > 0) {
      EXPECT_EQ(TruncatedNote(hz), notes[c.note].note) << c.file << " at " << notes[c.note].onset << ": " << hz << " Hz";
    }
    EXPECT_EQ(PitchEstimateInput::Copy(span, start, end).Estimate(), hz) << c.file << " at " << notes[c.note].onset;
  }
}

TEST(PitchTest, ShortRegionsInABarsDecayNameItsNoteOrNone) {
  // A struck G4 bar: its fundamental 15 cents sharp with a weak companion
  // 40 cents under the note (-16 dB), and a mode 5.7 times the note, up to
  // twice as strong at the strike, dying away faster. A region a tenth of a
  // second long inside the decay is read at one window, which can hear that
  // mode as strong as the fundamental: its period settles where the two
  // line up, near a sixth of the mode, and was named F#4 at 374-377 Hz,
  // almost a semitone under the bar's only strong partial. Each such region
  // names G4 or none; the whole note names G4.
  struct Case {
    double mode;   // the upper mode's amplitude at the strike
    double decay;  // seconds for the fundamental to fall to 1/e
  };
  const double g4 = NoteHz(67.0);
  for (const Case& c : {Case{1.5, 0.08}, Case{2.0, 0.08}, Case{2.0, 0.1}}) {
    const Audio a = Render(52920, [&](double t) {
      if (t < 0.1) return 0.0;
      const double u = t - 0.1;
      const double fundamental = std::exp(-u / c.decay) * (std::sin(2 * std::numbers::pi * 1.009 * g4 * u) +
                                                           0.15 * std::sin(2 * std::numbers::pi * 0.977 * g4 * u + 1));
      return 0.25 * (fundamental + c.mode * std::exp(-u / 0.05) * std::sin(2 * std::numbers::pi * 5.7 * g4 * u + 4));
    });
    const double whole = EstimatePitchYin(a.Span(), 0, 52920);
    EXPECT_EQ(whole > 0 ? TruncatedNote(whole) : -1, 67) << "mode " << c.mode << " whole note: " << whole << " Hz";
    for (int64_t start = 0; start <= 19404; start += 882) {
      const double hz = EstimatePitchYin(a.Span(), start, start + 4410);
      EXPECT_EQ(PitchEstimateInput::Copy(a.Span(), start, start + 4410).Estimate(), hz) << "from " << start;
      if (hz > 0) {
        EXPECT_EQ(TruncatedNote(hz), 67) << "mode " << c.mode << " decay " << c.decay << " from " << start << ": " << hz
                                         << " Hz";
      }
    }
  }
}

TEST(PitchTest, ANoteOfWhichOnlyOneOrTwoWindowsReadAPitchIsNamed) {
  // A clarinet D5 swells up to its release, where it is loudest: from 0.3 s
  // after its note-on only one window after that moment reads a pitch, in
  // its release, between its partials. Of a high harp D#6's windows only one
  // reads a period, far under the note. One or two windows are no vote; the
  // window chosen over the whole region names the note.
  const RegionFrom regions[] = {{"clarinet_d5.wav", 0.3}, {"harp_eb6.wav", -0.01}, {"harp_eb6.wav", -0.02}};
  for (const RegionFrom& r : regions) ExpectNamedFrom(r);
}

TEST(PitchTest, ANoteOverAWeakSteadyComponentIsNamedAtItsOwnPeriod) {
  // What a sampled note holds on to as it dies away (its loop) can carry
  // partials the note itself has little of. A G5 decaying over a steady
  // component 2.8 times lower, its octave weak (-23 dB) but exactly twice
  // its reading: from inside its decay that component stands 20 dB under
  // the note where a bar's fundamental would lie under its overtone, and it
  // was named C#4 there; a bar's overtone has no partial at its exact
  // octave. A held G#5 whose strongest partial is its octave, 1661 Hz, its
  // fundamental (-17 dB) and its fifth harmonic (-17 dB) beside it, under a
  // noise that keeps its period from repeating much better over two cycles
  // than over one: a fifth harmonic is no harmonic of the octave above, and
  // it was named G#6 (an A#5 alike, its fifth harmonic -23 dB, A#6). An F5
  // alike whose fundamental dies away to -18 dB within a few tenths of a
  // second: its windows split between F5 and F6, and it was not detected or
  // named F6 from inside its decay. A held stiff string, D#4, its partials
  // climbing ever sharper of its harmonics, over a steady component an
  // octave under it (-14 dB under its fundamental, -22 dB under the whole
  // sound): far up, its 31st partial lands exactly on the 63rd harmonic of
  // that component, and it was named D#3. A tone of odd harmonics, F5,
  // stiffer, over the same (-16 dB): its thirteenth partial lands on the
  // 27th harmonic of the component, and it was named F4. A plucked D#5
  // without a second harmonic over a component a little under its octave
  // below (-16 dB), which has no third or fifth harmonic: its windows
  // repeat over two of the note's cycles, and it was named D#4. The
  // partials of the tone's own row lie a whole period of the note apart
  // from one another, not half of it. A plucked G#4 whose second and
  // fourth harmonics are missing and its third weak (-22 dB), its fifth,
  // sixth and seventh exactly on their harmonics, over one component of its
  // body 4.55 times under it (-11 dB), alone there: the component lies
  // under the note where a bar's fundamental lies under an upper mode, and
  // the note was not detected. An upper mode of a bar has no partials on
  // its own harmonics. Each is named at its note wherever its region starts.
  struct Row {
    std::function<double(double)> signal;
    std::vector<double> from;  // region starts, seconds
    int note;
    bool orNone = false;  // the note may be left open instead
  };
  const double g5 = NoteHz(79.0), f5 = NoteHz(77.0);
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> noise(44100);
  for (double& v : noise) v = 0.018 * gauss(random);
  const std::function<double(double)> held = Struck(92.0, {{0.5, 0.14}, {1.0, 1.0}, {2.0, 0.065}, {2.5, 0.14}},
                                                    0.05, 100.0, 0.3);
  const std::function<double(double)> heldWeakFifth =
      Struck(94.0, {{0.5, 0.14}, {1.0, 1.0}, {2.0, 0.065}, {2.5, 0.07}}, 0.05, 100.0, 0.3);
  // A held tone of the given partials, the k-th at k * sqrt(1 + B k^2) times
  // |hz| with amplitude k^-tilt, over a sine at half |hz| of amplitude |sub|
  // (the fundamental's is 1).
  const auto stiffOverSub = [](double hz, std::vector<int> ks, double stiffness, double tilt, double sub) {
    return [=](double t) {
      if (t < 0.05) return 0.0;
      const double u = t - 0.05;
      double v = sub * std::sin(std::numbers::pi * hz * u + 2.0);
      for (const int k : ks)
        v += std::pow(k, -tilt) * std::sin(2 * std::numbers::pi * hz * k * std::sqrt(1.0 + stiffness * k * k) * u + k * k);
      return 0.06 * std::min(1.0, u / 0.01) * v;
    };
  };
  // A synthesizer bass, harmonics 1 to 12 falling as 1/k, whose pitch
  // starts a semitone flat, loud, and glides up to its note at 0.12-0.15 s
  // as its level falls to a sustain 20 dB down.
  const auto glidingBass = [](double note) {
    return [note](double t) {
      if (t < 0.05) return 0.0;
      const double u = t - 0.05, f = NoteHz(note), held = 0.12, glide = 0.03, flat = std::exp2(-1.0 / 12.0);
      // The phase integrates a frequency rising evenly in semitones.
      const double rise = 12.0 * glide / std::numbers::ln2;
      const double cycles = u < held ? f * flat * u
                            : u < held + glide
                                ? f * flat * (held + rise * (std::exp2((u - held) / (12.0 * glide)) - 1.0))
                                : f * flat * (held + rise * (std::exp2(1.0 / 12.0) - 1.0)) + f * (u - held - glide);
      double v = 0.0;
      for (int k = 1; k <= 12; ++k) v += std::sin(2 * std::numbers::pi * k * cycles + k) / k;
      const double level = u < held ? std::min(1.0, u / 0.005) : 0.1 + 0.9 * std::exp(-(u - held) / 0.02);
      return 0.3 * level * v;
    };
  };
  std::vector<int> everyHarmonic(32), oddHarmonics(7);
  for (int k = 0; k < 32; ++k) everyHarmonic[static_cast<size_t>(k)] = k + 1;
  for (int k = 0; k < 7; ++k) oddHarmonics[static_cast<size_t>(k)] = 2 * k + 1;
  const Row rows[] = {
      {stiffOverSub(NoteHz(63.0), everyHarmonic, 3.26e-5, 0.3, 0.2), {0.0, 0.3}, 63},
      // A plucked D#2 whose octave is weak (-16 dB) and a little flat, over a
      // component of its body 2.64 times lower (29.5 Hz, -13 dB), under the
      // lowest note the periods reach: where a bar's fundamental would lie
      // under its overtone, and it was named at that component, F#0.
      {Struck(39.0, {{1.0, 1.0}, {1.99, 0.16}, {0.379, 0.22}}, 0.1, 1.0, 0.3), {0.0, 0.1}, 39},
      // A plucked F#2 whose strike holds components of its body under it,
      // one 0.7 semitones under its octave below, dying away within a tenth
      // of a second: the first windows read that octave, and a partial that
      // far off it was taken for it, so that the note was not detected.
      {[](double t) {
         if (t < 0.1) return 0.0;
         const double u = t - 0.1, f = NoteHz(42.0), w = 2 * std::numbers::pi * f * u;
         double v = std::exp(-u) * std::sin(w) + 0.2 * std::exp(-u / 0.5) * std::sin(2.0 * w) +
                    0.1 * std::exp(-u / 0.2) * std::sin(1.47 * w);
         for (const Partial& p : std::initializer_list<Partial>{{0.467, 1.5}, {0.31, 0.6}, {0.71, 0.8}, {0.87, 0.8}})
           v += p.amplitude * std::exp(-u / 0.08) * std::sin(p.ratio * w);
         return 0.3 * v;
       },
       {0.0, 0.09, 0.1},
       42},
      {Struck(75.0, {{1.0, 1.0}, {3.0, 0.27}, {4.0, 0.08}, {5.0, 0.15}, {6.0, 0.1}, {0.499, 0.15}}, 0.05, 1.0, 0.3),
       {0.0, 0.05, 0.35},
       75},
      {stiffOverSub(NoteHz(77.0), oddHarmonics, 5.24e-4, 1.0, 0.15), {0.0, 0.3}, 77},
      {[g5](double t) {
         if (t < 0.05) return 0.0;
         const double note = std::sin(2 * std::numbers::pi * g5 * t) + 0.07 * std::sin(4 * std::numbers::pi * g5 * t + 1);
         return 0.3 * std::exp(-(t - 0.05) / 0.2) * note + 0.007 * std::sin(2 * std::numbers::pi * g5 / 2.8 * t + 4);
       },
       {0.0, 0.2, 0.35},
       79},
      {[&](double t) { return t < 0.05 ? 0.0 : held(t) + noise[std::min<size_t>(44099, static_cast<size_t>(t * 44100))]; },
       {0.0, 0.1},
       80},
      {[&](double t) {
         return t < 0.05 ? 0.0 : heldWeakFifth(t) + noise[std::min<size_t>(44099, static_cast<size_t>(t * 44100))];
       },
       {0.0, 0.1},
       82},
      {[&](double t) {
         if (t < 0.05) return 0.0;
         const double u = t - 0.05, fundamental = 0.12 + 0.5 * std::exp(-u / 0.1);
         double v = fundamental * std::sin(2 * std::numbers::pi * f5 * u);
         for (const Partial& p : std::initializer_list<Partial>{{2.0, 1.0}, {4.0, 0.065}, {5.0, 0.14}})
           v += p.amplitude * std::sin(2 * std::numbers::pi * p.ratio * f5 * u + p.ratio - 1.0);
         return 0.3 * v + 2.5 * noise[std::min<size_t>(44099, static_cast<size_t>(t * 44100))];
       },
       {0.0, 0.1, 0.3},
       77},
      {Struck(68.0, {{1.0, 1.0}, {3.0, 0.08}, {5.0, 0.13}, {6.0, 0.115}, {7.0, 0.17}, {0.22, 0.29}}, 0.05, 1.0, 0.3),
       {0.0, 0.04, 0.3},
       68},
      // The loud flat windows of a bass gliding up into A1 outvoted the
      // held note, and the spectrum, taken mostly over the glide, put its
      // partial flat too: it was named G#1. A C2 alike was not detected,
      // its held reading refused for lying off that flat partial.
      {glidingBass(33.0), {0.0, 0.04}, 33},
      {glidingBass(36.0), {0.0, 0.04}, 36},
      // A synthesizer's A2, its fundamental by far its loudest partial (its
      // octave -26 dB), under a filter whistling in a narrow band of noise
      // about 6085 Hz, whatever note is played, that grows in over 0.4 s to
      // some 9.5 dB under the fundamental: the windows repeat over two
      // cycles of the whistle, and it was named F#8 (6090-6115 Hz). A
      // whistle 27 times over the note names no note; the note is named
      // or left open.
      {[](double t) {
         if (t < 0.05) return 0.0;
         const double u = t - 0.05, f = NoteHz(45.0);
         double v = 0.0;
         for (int k = 1; k <= 3; ++k) v += std::pow(k, -4.3) * std::sin(2 * std::numbers::pi * k * f * u + k * k);
         for (int j = 0; j < 30; ++j)
           v += 0.16 * std::min(1.0, u / 0.4) *
                std::sin(2 * std::numbers::pi * (5935.0 + 10.0 * j + 0.37 * ((j * j) % 7)) * u + 0.7 * j * j);
         return 0.15 * std::min(1.0, u / 0.01) * v;
       },
       {0.0, 0.3},
       45,
       true}};
  for (const Row& r : rows) {
    const Audio a = Render(44100, r.signal);
    for (const double from : r.from) {
      const auto start = static_cast<int64_t>(from * 44100);
      const double hz = EstimatePitchYin(a.Span(), start, 44100);
      if (r.orNone && hz == 0.0) continue;
      EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, r.note) << "note " << r.note << " from " << from << ": " << hz << " Hz";
    }
  }
}

TEST(PitchTest, ASwellingNoteWhoseRegionEndsAtItsLoudestIsNamed) {
  // A horn-like note without its fundamental, harmonics 2 to 8, swelling
  // over the 0.6 s of its region: loudest at the region's end, it leaves no
  // steady part for a vote, and the window chosen over the region lies in
  // its last twentieth of a second. That range is no short one whose window
  // sits on a strike and may repeat an octave low; it was not detected
  // (F#2, A2, D3). It is named, and so is its copy.
  for (const double note : {42.0, 45.0, 50.0}) {
    const double f = NoteHz(note);
    const Audio a = Render(44100, [f](double t) {
      if (t < 0.1) return 0.0;
      double v = 0.0;
      for (int k = 2; k <= 8; ++k) v += std::sin(2 * std::numbers::pi * k * f * t + k * k) / std::sqrt(k);
      return 0.08 * std::min(1.0, (t - 0.1) / 0.6) * v;
    });
    const double hz = EstimatePitchYin(a.Span(), 4410, 30870);
    EXPECT_EQ(hz > 0 ? TruncatedNote(hz) : -1, note) << "note " << note << ": " << hz << " Hz";
    EXPECT_EQ(PitchEstimateInput::Copy(a.Span(), 4410, 30870).Estimate(), hz) << "note " << note;
  }
}

TEST(PitchTest, AShortRegionIsAnalysedWithTheAudioAfterIt) {
  const Audio a = Render(44100, Sine(523.25));
  EXPECT_NEAR(EstimatePitchYin(a.Span(), 1000, 1100), 523.25, 0.1);
}

TEST(PitchTest, AnEstimateOfTheCopiedWindowEqualsTheEstimateOfTheWholeAudio) {
  // A glide whose level swells and falls: each range's probes pick another
  // window, and any other window would give another frequency.
  const auto glide = [](double t) {
    const double level = 0.05 + 0.6 * std::fabs(std::sin(1.3 * t));
    return level * std::sin(2 * std::numbers::pi * (150.0 * t + 60.0 * t * t));
  };
  const Audio mono = Render(88200, glide);
  const Audio stereo24 = Render(88200, glide, 24, 2);
  const Audio floats = Render(88200, glide, 32, 1, 3);
  const Audio late =
      Render(30000, [](double t) { return t < 0.6 ? 0.0 : 0.5 * std::sin(2 * std::numbers::pi * 220 * t); });
  struct Case {
    const char* what;
    const Audio* audio;
    int64_t start, end;
  };
  const Case cases[] = {
      {"whole file", &mono, 0, 88200},
      {"a long range in the middle", &mono, 20000, 70000},
      {"24-bit stereo", &stereo24, 5000, 80000},
      {"float", &floats, 30000, 88200},
      {"a range shorter than a window, read past its end", &mono, 1000, 1100},
      {"a range reaching past the data", &mono, 60000, 120000},
      {"the last frames", &mono, 87000, 88200},
      {"the loudest probe too near the end", &late, 0, 40000},
      {"fewer than 30 frames left", &mono, 88175, 88200},
      {"start at the end", &mono, 88200, 90000},
      {"end not after start", &mono, 500, 500},
  };
  std::vector<double> found;
  for (const Case& c : cases) {
    const PcmSpan span = c.audio->Span();
    const PitchEstimateInput input = PitchEstimateInput::Copy(span, c.start, c.end);
    const double hz = EstimatePitchYin(span, c.start, c.end);
    EXPECT_EQ(input.Estimate(), hz) << c.what;
    if (hz > 0) found.push_back(hz);
  }
  // The ranges did land on different stretches of the glide.
  std::sort(found.begin(), found.end());
  EXPECT_GE(std::unique(found.begin(), found.end()) - found.begin(), 5);
  // The copy does not see later changes of the audio.
  Audio changing = mono;
  const PitchEstimateInput input = PitchEstimateInput::Copy(changing.Span(), 0, 88200);
  const double before = input.Estimate();
  std::fill(changing.bytes.begin(), changing.bytes.end(), 0);
  EXPECT_GT(before, 0.0);
  EXPECT_EQ(input.Estimate(), before);
}

TEST(PitchTest, AnEstimateReportsItsStepsAndStopsWhenAsked) {
  const Audio a = Render(44100, Sine(440.0));
  std::vector<double> reports;
  const double hz = EstimatePitchYin(a.Span(), 0, 44100, [&](double f) {
    reports.push_back(f);
    return true;
  });
  EXPECT_NEAR(hz, 440.0, 0.5);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 1.0);
  // Stopped at each report in turn: no result, and no report after the stop.
  for (size_t stopAt = 0; stopAt < reports.size(); ++stopAt) {
    size_t calls = 0;
    EXPECT_EQ(EstimatePitchYin(a.Span(), 0, 44100, [&](double) { return calls++ < stopAt; }), 0.0) << stopAt;
    EXPECT_EQ(calls, stopAt + 1);
  }
}

TEST(NoteSegmentsTest, OneSteadyNoteIsOneSegmentFromTheConfirmingHop) {
  const Audio a = Render(3 * 44100, Sine(261.63));
  EXPECT_EQ(DetectNoteSegments(a.Span()), (std::vector<NoteSegment>{{60, 512, 3 * 44100}}));
  EXPECT_TRUE(DetectNoteSegments(Render(44100, [](double) { return 0.0; }).Span()).empty());
  EXPECT_TRUE(DetectNoteSegments(Audio{}.Span()).empty());
}

TEST(NoteSegmentsTest, TwoNotesGiveTwoAdjacentSegments) {
  // C4 for a second, then E4 for a second.
  const Audio a = Render(
      2 * 44100, [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * (t < 1.0 ? 261.63 : 329.63) * t); });
  const auto segments = DetectNoteSegments(a.Span());
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].note, 60);
  EXPECT_EQ(segments[0].start, 512);
  EXPECT_EQ(segments[1].note, 64);
  EXPECT_EQ(segments[0].end, segments[1].start);
  EXPECT_NEAR(static_cast<double>(segments[1].start), 44100.0, 4 * 512.0);  // a hop or two after the change
  EXPECT_EQ(segments[1].end, 2 * 44100);
  EXPECT_EQ(segments[1].start % 512, 0);

  EXPECT_EQ(DetectNoteSegments(a.Span(), 1), segments);  // the same on one thread
}

TEST(NoteSegmentsTest, NotesNoLongerThanSixtyMillisecondsAreDropped) {
  // C4, a 0.05 s burst of G5, C4 again: the burst is heard but never kept.
  const Audio a = Render(44100, [](double t) {
    const double hz = (t >= 0.5 && t < 0.55) ? 783.99 : 261.63;
    return 0.5 * std::sin(2 * std::numbers::pi * hz * t);
  });
  for (const NoteSegment& s : DetectNoteSegments(a.Span())) EXPECT_EQ(s.note, 60);
}

}  // namespace
}  // namespace zandrel
