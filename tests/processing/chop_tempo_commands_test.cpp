// The chop and tempo commands through the registry with a headless context:
// dialogs and questions scripted, the document's regions, settings, tempo,
// audio and log checked.
#include "processing/chop_tempo_commands.h"

#include <gmock/gmock.h>

#include <random>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "support/generated_audio.h"
#include "support/rendered_audio.h"
#include "support/snapshot_source.h"
#include "processing/tempo.h"
#include "processing/adjust_bpm_form.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A tone of six harmonics, each as loud as 1/k (a sawtooth's first six), at
// |phase| radians of its fundamental.
double SixHarmonics(double phase) {
  double v = 0.0;
  for (int k = 1; k <= 6; ++k) v += std::sin(k * phase) / k;
  return v;
}

class ScriptedChopDialogs final : public ProcessingDialogs {
 public:
  bool RunAutoChop(AutoChopValues& values) override {
    ++autoChopRuns;
    seen = values;
    if (!acceptChop) return false;
    if (threshold) values.threshold = *threshold;
    return true;
  }
  bool RunAdjustToBpm(AdjustToBpmValues& values) override {
    adjustSeen = values;
    if (!adjust) return false;
    return adjust(values);
  }

  bool acceptChop = true;
  std::optional<float> threshold;
  int autoChopRuns = 0;
  AutoChopValues seen;
  AdjustToBpmValues adjustSeen;
  // Fills the values as the dialog's OK does; empty: Cancel.
  std::function<bool(AdjustToBpmValues&)> adjust;
};

// A voice of three harmonics singing |notes| legato, each |length| s from
// |first|, fading in and out over 50 ms; |key(t, note)| is its pitch in
// semitones at time t while it sings |note|. The phase is summed frame by
// frame, so the pitch may move freely.
std::vector<int16_t> SungPhrase(const std::vector<int>& notes, double first, double length,
                                const std::function<double(double, int)>& key) {
  const double end = first + length * static_cast<double>(notes.size());
  double turns = 0.0;
  return RenderMono(std::lround((end + 0.2) * 44100), 44100, [&](double t) {
    const auto i = static_cast<size_t>(std::clamp((t - first) / length, 0.0, notes.size() - 1.0));
    turns += 440.0 * std::pow(2.0, (key(t, notes[i]) - 69.0) / 12.0) / 44100.0;  // one call per frame, in order
    const double p = 2 * std::numbers::pi * turns;
    const double level = std::clamp((t - first) / 0.05, 0.0, 1.0) * std::clamp((end - t) / 0.05, 0.0, 1.0);
    return 0.3 * level * (std::sin(p) + 0.5 * std::sin(2 * p) + 0.3 * std::sin(3 * p));
  });
}

// Notes struck 0.45 s apart from 0.3 s at 44.1 kHz, each ringing on under
// the next: a note sounds |levels[i] * tone(hz, d)| d seconds after its
// strike, rising over 3 ms.
constexpr double kStruckFirst = 0.3, kStruckApart = 0.45;
std::vector<int16_t> StruckNotes(const std::vector<int>& notes, const std::vector<double>& levels,
                                 const std::function<double(double, double)>& tone, uint32_t rate = 44100) {
  const auto frames = static_cast<int64_t>((kStruckFirst + kStruckApart * notes.size() + 1.0) * rate);
  return RenderMono(frames, rate, [&](double t) {
    double v = 0.0;
    for (size_t i = 0; i < notes.size(); ++i) {
      const double d = t - kStruckFirst - kStruckApart * static_cast<double>(i);
      if (d >= 0.0) v += levels[i] * tone(NoteHz(notes[i]), d) * std::min(1.0, d / 0.003);
    }
    return 0.28 * v;
  });
}

// Tones of six harmonics over a faint hiss (|hiss|: its peak) at 44.1 kHz,
// |notes| |apart| seconds from |first|, the file running on |tail| seconds
// after the last note's step: note i sounds at |level(i, since)| of its full
// level, |since| seconds after its note-on.
std::vector<int16_t> NotesOverHiss(const std::vector<int>& notes, double first, double apart, double tail, double hiss,
                                   const std::function<double(size_t, double)>& level) {
  std::mt19937 noise(1);
  const double length = apart * static_cast<double>(notes.size());
  return RenderMono(static_cast<int64_t>((first + length + tail) * 44100), 44100, [&](double t) {
    double v = hiss * (noise() / 4294967295.0 * 2.0 - 1.0);
    for (size_t i = 0; i < notes.size(); ++i) {
      const double since = t - first - apart * static_cast<double>(i);
      if (since < 0.0) break;
      v += 0.4 * level(i, since) * SixHarmonics(2 * std::numbers::pi * NoteHz(notes[i]) * since);
    }
    return 0.8 * v;
  });
}

class ChopTempoCommandsTest : public DocumentTest {
 protected:
  void Open(const std::vector<int16_t>& samples, uint32_t rate = 44100) {
    OpenFile(Write("in.wav", MakePcm16Wav(samples, 1, rate)));
  }
  // The file, opened as the document (again and again in one test: the
  // commands are declared once).
  void OpenFile(const std::filesystem::path& wav) {
    ASSERT_TRUE(Doc().LoadWav(wav));
    model = std::make_unique<ViewModel>(Doc());
    model->snapToZeroCrossing = false;
    if (registry.MenuBar().empty()) {
      DeclareMenuBar(registry);
      DeclareChopTempoCommands(registry, chopDialogs);
    }
    context = std::make_unique<BasicCommandContext>(&Doc(), model.get());
    frame.log.Clear();
  }
  bool Run(int id) { return registry.Run(id, *context); }
  std::vector<std::array<int, 3>> Keys() const {
    std::vector<std::array<int, 3>> k;
    for (const Region& r : doc_regions()) k.push_back({r.rootNote, r.loKey, r.hiKey});
    return k;
  }
  const std::vector<Region>& doc_regions() const { return const_cast<ChopTempoCommandsTest*>(this)->Doc().instrument.regions; }
  // After a chop by frequency of a rendered recording: one region per note
  // (a repeated note is part of the one before), each starting between 20 ms
  // before and 2 ms after the note's first note-on, with its root.
  void ExpectARegionOnEachNote(const char* file, const std::string& how = {}, double earliestMs = -20.0) {
    const std::vector<RenderedNote> played = RenderedNotes(file);
    const double rate = Doc().audio.format.nSamplesPerSec;
    const std::vector<Region>& regions = doc_regions();
    size_t r = 0;
    for (size_t i = 0; i < played.size(); ++i) {
      if (i > 0 && played[i].note == played[i - 1].note) continue;
      ASSERT_LT(r, regions.size()) << file << how;
      const double ms = (regions[r].startSample - played[i].onset * rate) / rate * 1000.0;
      EXPECT_GE(ms, earliestMs) << file << " note " << i << how;
      EXPECT_LE(ms, 2.0) << file << " note " << i << how;
      EXPECT_EQ(regions[r].rootNote, played[i].note) << file << " note " << i << how;
      ++r;
    }
    EXPECT_EQ(r, regions.size()) << file << how;
  }

  // How far (in ms) the region start nearest to |onset| (a frame) lies
  // from it: negative before it.
  double MsFromNearestStart(double onset, double rate) {
    const std::vector<Region>& regions = doc_regions();
    const Region* nearest = &regions[0];
    for (const Region& r : regions)
      if (std::fabs(r.startSample - onset) < std::fabs(nearest->startSample - onset)) nearest = &r;
    return (nearest->startSample - onset) / rate * 1000.0;
  }

  // The regions of a generated phrase: one per note of |notes| (struck
  // |apart| seconds apart from |first|), in order, with its root, each
  // starting 20 ms before to 2 ms after its note-on.
  void ExpectEachNoteOnTime(const std::string& what, const std::vector<int>& notes, double first, double apart,
                            uint32_t rate) {
    std::vector<int> roots;
    for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
    EXPECT_EQ(roots, notes) << what;
    for (size_t i = 0; i < std::min(notes.size(), doc_regions().size()); ++i) {
      const double ms = (doc_regions()[i].startSample / static_cast<double>(rate) - (first + apart * i)) * 1000.0;
      EXPECT_TRUE(ms >= -20.0 && ms <= 2.0) << what << ": note " << i << " starts " << ms << " ms from its note-on";
    }
  }

  ScriptedChopDialogs chopDialogs;
  std::unique_ptr<ViewModel> model;
  CommandRegistry registry;
  std::unique_ptr<BasicCommandContext> context;
};

TEST_F(ChopTempoCommandsTest, RegionMenuHoldsTheCommands) {
  Open(std::vector<int16_t>(1000));
  EXPECT_TRUE(registry.Problems().empty());
  for (int id : {cmd::kAutoChopPercussive, cmd::kAutoChopMelodic, cmd::kAutoChopByFrequency, cmd::kFindBpmFromLength,
                 cmd::kFindBpmFromTransients, cmd::kFindBeats, cmd::kAdjustLoopToBpm})
    EXPECT_TRUE(registry.HasBody(id)) << id;
  std::vector<std::string> texts;
  for (const MenuEntry& menu : registry.MenuBar())
    if (menu.text == "&Region")
      for (const MenuEntry& e : menu.entries)
        if (e.kind == MenuEntry::Kind::kCommand) texts.push_back(e.text);
  EXPECT_THAT(texts, Contains("Find BPM from length"));
  EXPECT_THAT(texts, Contains("Find BPM from Transients"));
  EXPECT_THAT(texts, Contains("Auto Chop (Melodic by Frequency)"));
}

TEST_F(ChopTempoCommandsTest, PercussiveChopOfTwelveHits) {
  Open(RenderMono(6 * 44100, 44100, DrumHits(HitTimes(12, 0.5))));
  Doc().instrument.regions = {Region{0, 1000}};
  ASSERT_TRUE(Run(cmd::kAutoChopPercussive));
  // The dialog got the defaults and the help text.
  EXPECT_FLOAT_EQ(chopDialogs.seen.threshold, 1.9f);
  EXPECT_EQ(chopDialogs.seen.minSpacingMs, 200);
  EXPECT_EQ(chopDialogs.seen.helpText, AutoChopHelpText(false));
  EXPECT_THAT(chopDialogs.seen.helpText, HasSubstr("# One-shot Auto Chop\n"));
  EXPECT_THAT(chopDialogs.seen.helpText, HasSubstr("\n```Be aware that EP supports only 8 regions max.```"));
  ASSERT_EQ(doc_regions().size(), 12u);
  const std::vector<std::array<int, 3>> want = {
      {60, 0, 61},  {62, 61, 63}, {64, 63, 65}, {65, 65, 66},  {67, 66, 68},  {69, 68, 70},
      {71, 70, 72}, {72, 72, 73}, {60, 0, 127}, {60, 0, 127}, {60, 0, 127}, {60, 0, 127}};
  EXPECT_EQ(Keys(), want);
  EXPECT_EQ(doc_regions()[0].startSample, 0);
  const InstrumentParams& p = Doc().instrument.params;
  EXPECT_EQ(p.release, 255);
  EXPECT_EQ(p.playMode, "oneshot");
  EXPECT_TRUE(Doc().instrument.hasInstrument);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(model->selectedRegion, -1);
  EXPECT_EQ(model->loopIn, -1);
  EXPECT_THAT(frame.Lines(), Contains("Auto-Chop: Created 12 regions."));
  EXPECT_TRUE(host.Shown().empty());  // no limit warning for the percussive chop
  // Undo brings back the old region.
  Doc().Undo();
  ASSERT_EQ(doc_regions().size(), 1u);
  EXPECT_EQ(doc_regions()[0].endSample, 1000);
}

// Each simple chop's dialog names the play mode it sets ("It will set the
// instrument as **...**"); the instrument gets exactly that one.
TEST_F(ChopTempoCommandsTest, TheChopSetsThePlayModeItsDialogNames) {
  struct Case {
    const char* name;
    int command;
    bool melodic;
    int32_t release;
  };
  Open(RenderMono(3 * 44100, 44100, DrumHits(HitTimes(4, 0.5))));
  for (const Case& c : {Case{"percussive", cmd::kAutoChopPercussive, false, 255},
                        Case{"melodic", cmd::kAutoChopMelodic, true, 0}}) {
    SCOPED_TRACE(c.name);
    Doc().instrument.params.playMode = "legato";
    ASSERT_TRUE(Run(c.command));
    const std::string& help = chopDialogs.seen.helpText;
    const size_t from = help.find("as **");
    ASSERT_NE(from, std::string::npos) << help;
    const std::string named = help.substr(from + 5, help.find("**", from + 5) - from - 5);
    EXPECT_EQ(named, c.melodic ? "key" : "oneshot");
    EXPECT_EQ(Doc().instrument.params.playMode, named);
    EXPECT_EQ(Doc().instrument.params.release, c.release);
    EXPECT_EQ(Doc().instrument.params.sampleMode, "multi");
  }
}

TEST_F(ChopTempoCommandsTest, ChopWhileSnappingCutsOnRisingZeroCrossings) {
  // Hits a quarter of a 200 Hz period late: the quiet block before a hit
  // rarely starts on a crossing of its own.
  Open(RenderMono(3 * 44100, 44100, DrumHits(HitTimes(5, 0.5, 0.25 + 0.00125))));
  model->snapToZeroCrossing = true;
  ASSERT_TRUE(Run(cmd::kAutoChopPercussive));
  ASSERT_GE(doc_regions().size(), 4u);
  const auto* x = reinterpret_cast<const int16_t*>(Doc().audio.data.data());
  for (size_t i = 1; i < doc_regions().size(); ++i) {
    const int64_t start = doc_regions()[i].startSample;
    EXPECT_LE(x[start - 1], 0) << i;
    EXPECT_GT(x[start], 0) << i;
  }
}

TEST_F(ChopTempoCommandsTest, MelodicChopMapsAllAndWarnsAboutTheLimit) {
  Open(RenderMono(6 * 44100, 44100, DrumHits(HitTimes(12, 0.5))));
  ASSERT_TRUE(Run(cmd::kAutoChopMelodic));
  EXPECT_EQ(chopDialogs.seen.helpText, AutoChopHelpText(true));
  ASSERT_EQ(doc_regions().size(), 12u);
  EXPECT_EQ(Keys()[8], (std::array<int, 3>{74, 73, 75}));
  EXPECT_EQ(Keys()[11], (std::array<int, 3>{79, 78, 127}));
  EXPECT_EQ(Doc().instrument.params.release, 0);
  EXPECT_THAT(frame.Lines(), Contains("WARNING: Created 12 regions. Maximum of 8 regions supported by EP."));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_THAT(host.Texts()[0], HasSubstr("Auto-Chop Melodic created more regions than the maximum supported.\n\n"
                                         "Created: 12 regions\nMaximum supported by EP: 8 regions\n\n"));
}

TEST_F(ChopTempoCommandsTest, DialogSettingsWrittenOnOkOnly) {
  Open(RenderMono(44100, 44100, DrumHits({0.5})));
  chopDialogs.acceptChop = false;
  ASSERT_TRUE(Run(cmd::kAutoChopPercussive));
  EXPECT_FALSE(settings.Read("AutoChopSettings", "Sensitivity").has_value());
  EXPECT_FALSE(Doc().CanUndo());
  chopDialogs.acceptChop = true;
  chopDialogs.threshold = 2.5f;
  ASSERT_TRUE(Run(cmd::kAutoChopPercussive));
  EXPECT_EQ(settings.GetInt("AutoChopSettings", "Sensitivity", 0), 25);
  EXPECT_EQ(settings.GetInt("AutoChopSettings", "MinSpacingMs", 0), 200);
  EXPECT_FALSE(settings.Read("AutoChopSettings2", "Sensitivity").has_value());
  // The next run starts from what was written.
  ASSERT_TRUE(Run(cmd::kAutoChopPercussive));
  EXPECT_FLOAT_EQ(chopDialogs.seen.threshold, 2.5f);
}

TEST_F(ChopTempoCommandsTest, ChopWithoutAudioSaysSo) {
  Open({});
  ASSERT_TRUE(Run(cmd::kAutoChopPercussive));
  EXPECT_EQ(chopDialogs.autoChopRuns, 0);
  ASSERT_EQ(host.Texts().size(), 1u);
  EXPECT_EQ(host.Texts()[0], "No audio data loaded.");
}

TEST_F(ChopTempoCommandsTest, ByFrequencyOnAMelody) {
  Open(RenderMono(3 * 44100 / 2, 44100, Melody({60, 64, 67}, 0.5)));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  EXPECT_EQ(Keys(), (std::vector<std::array<int, 3>>{{60, 0, 61}, {64, 61, 65}, {67, 65, 127}}));
  EXPECT_EQ(doc_regions().back().endSample, 3 * 44100 / 2);
  EXPECT_THAT(frame.Lines(), Contains("Auto-Chop by Frequency: Created 3 regions from detected pitches."));
  EXPECT_TRUE(host.Shown().empty());
}

TEST_F(ChopTempoCommandsTest, ByFrequencyKeepsAClearlyFallingNoteAndSaysItFalls) {
  // A clear reading of a falling note is the note played, not an octave error.
  Open(RenderMono(44100, 44100, Melody({60, 57}, 0.5)));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  EXPECT_EQ(Keys(), (std::vector<std::array<int, 3>>{{60, 0, 61}, {57, 57, 127}}));
  EXPECT_THAT(frame.Lines(), Not(Contains(HasSubstr("octave error"))));
  EXPECT_THAT(frame.Lines(),
              Contains("NOTE: Some detected notes have lower pitch than previous notes. Processing continued."));
}

TEST_F(ChopTempoCommandsTest, ByFrequencyKeepsEveryNoteOfAFallingScale) {
  // No note is lifted, so no lifted note can lift the ones after it.
  const std::vector<int> scale = {84, 83, 81, 79, 77, 76, 74, 72};
  Open(RenderMono(8 * 13230, 44100, Melody(scale, 0.3)));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  std::vector<int> roots;
  for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
  EXPECT_EQ(roots, scale);
}

TEST_F(ChopTempoCommandsTest, ByFrequencyKeepsTheLastOfAPhraseOfStruckBars) {
  // Bars struck 0.37 s apart from 0.3 s, each a sine dying away with a 20 ms
  // time constant: each reads at its pitch for only a tenth of a second or
  // so, the last one too (it got no region).
  const std::vector<int> bars = {79, 81, 84, 76};
  Open(RenderMono(2 * 44100, 44100, [&](double t) {
    double v = 0.0;
    for (size_t i = 0; i < bars.size(); ++i) {
      const double d = t - (0.3 + 0.37 * i);
      if (d >= 0.0) v += 0.6 * std::exp(-d / 0.02) * std::sin(2 * std::numbers::pi * NoteHz(bars[i]) * d);
    }
    return v;
  }));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  std::vector<int> roots;
  for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
  EXPECT_EQ(roots, bars);
  for (size_t i = 0; i < std::min(bars.size(), doc_regions().size()); ++i) {
    const double ms = (doc_regions()[i].startSample / 44100.0 - (0.3 + 0.37 * i)) * 1000.0;
    EXPECT_TRUE(ms >= -20.0 && ms <= 2.0) << "bar " << i << " starts " << ms << " ms from its strike";
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEachNoteReadAcrossTwoNotesItsRegion) {
  // Notes whose reading lies on two notes in turn, each for less than a
  // note must last, so that whole notes got no region. Each row: the
  // notes, when each begins, its pitch (in semitones from the note) at a
  // time after that, and how long it sounds (then silence till the next).
  struct Case {
    const char* what;
    std::vector<int> notes;
    double first, apart, length;
    std::function<double(double)> offset;
  };
  const Case cases[] = {
      // Plucked and sliding up into its pitch from 0.85 to 0.1 semitone
      // under it over 0.2 s, 0.27 s long: five of six notes were lost.
      {"sliding up", {56, 54, 61, 66, 67, 63}, 0.3, 0.4, 0.27,
       [](double d) { return -0.1 - 0.75 * std::max(0.0, 1.0 - d / 0.2); }},
  };
  for (const Case& c : cases) {
    double phase = 0.0;
    Open(RenderMono(static_cast<int64_t>((c.first + c.apart * c.notes.size() + 0.3) * 44100), 44100, [&](double t) {
      const double since = t - c.first;
      if (since < 0.0) return 0.0;
      const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(since / c.apart));
      const double d = since - c.apart * i;
      if (d >= c.length) return 0.0;
      phase += 2 * std::numbers::pi * 440.0 * std::pow(2.0, (c.notes[i] + c.offset(d) - 69) / 12.0) / 44100.0;
      double v = 0.0;
      for (int k = 1; k <= 5; ++k) v += std::sin(k * phase) / k;
      return 0.5 * std::exp(-d / 0.3) * v * std::min({1.0, d / 0.003, (c.length - d) / 0.01});
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    std::vector<int> roots;
    for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
    EXPECT_EQ(roots, c.notes) << c.what;
    for (size_t i = 0; i < std::min(c.notes.size(), doc_regions().size()); ++i) {
      const double ms = (doc_regions()[i].startSample / 44100.0 - (c.first + c.apart * i)) * 1000.0;
      EXPECT_TRUE(ms >= -20.0 && ms <= 2.0) << c.what << ": note " << i << " starts " << ms << " ms from its note-on";
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyWithOnlyShortNotesClearsTheRegionsUndoably) {
  // Notes of 0.15 s: all shorter than 0.2 s.
  Open(RenderMono(44100, 44100, Melody({60, 62, 64, 65, 67, 69}, 0.15)));
  Doc().instrument.hasInstrument = true;
  Doc().instrument.regions = {Region{0, 20000}, Region{20000, 44100}};
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  ASSERT_EQ(host.Texts().size(), 1u);
  EXPECT_EQ(host.Texts()[0], "No valid regions could be created from the detected notes.");
  EXPECT_TRUE(doc_regions().empty());
  Doc().Undo();
  EXPECT_EQ(doc_regions().size(), 2u);
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsEachRegionOnTheAttackOfItsNote) {
  // Recorded phrases: a struck vibraphone, a plucked guitar, a trumpet played
  // legato, a clarinet and a xylophone, whose notes are heard at a clear
  // pitch for only a tenth of a second or so each (it gave no region at
  // all). A region that starts after its note-on plays the note without its
  // strike, and the region before ends with it; one that starts more than
  // 20 ms early plays the end of the note before.
  const char* const phrases[] = {"vibraphone_phrase.wav", "nylon_guitar_phrase.wav", "trumpet_phrase.wav",
                                 "clarinet_phrase.wav", "xylophone_phrase.wav"};
  for (const bool snap : {false, true}) {
    int notes = 0, onTheAttack = 0, rootsRight = 0;
    for (const char* file : phrases) {
      OpenFile(RenderedAudioPath(file));
      model->snapToZeroCrossing = snap;
      ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
      const double rate = Doc().audio.format.nSamplesPerSec;
      const std::vector<RenderedNote> played = RenderedNotes(file);
      const std::vector<Region>& regions = doc_regions();
      ASSERT_FALSE(regions.empty()) << file;
      for (size_t i = 0; i < played.size(); ++i) {
        ++notes;
        const double onset = played[i].onset * rate;
        const double ms = MsFromNearestStart(onset, rate);
        onTheAttack += ms >= -20.0 && ms <= 2.0;
        // The root of the region that plays the middle of the note.
        const double end = i + 1 < played.size() ? played[i + 1].onset * rate : onset + 0.2 * rate;
        const Region* playing = nullptr;
        for (const Region& r : regions)
          if (r.startSample <= (onset + end) / 2) playing = &r;
        rootsRight += playing && playing->rootNote == played[i].note;
        EXPECT_TRUE(playing && playing->rootNote == played[i].note) << file << " note " << i;
      }
      if (snap) {
        // On a rising zero crossing, or in silence, which has none.
        const auto* x = reinterpret_cast<const int16_t*>(Doc().audio.data.data());
        for (const Region& r : regions) {
          const bool rising = x[r.startSample - 1] <= 0 && x[r.startSample] > 0;
          const bool silent = x[r.startSample - 1] == 0 && x[r.startSample] == 0;
          EXPECT_TRUE(rising || silent) << file << " " << r.startSample;
        }
      }
    }
    EXPECT_GE(10 * onTheAttack, 9 * notes) << onTheAttack << " of " << notes << (snap ? ", snapping" : "");
    EXPECT_EQ(rootsRight, notes) << (snap ? "snapping" : "");
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsLegatoAndSwellingNotesOnTheirNoteOn) {
  // A fingered bass line played legato (its E2-G2 change at exactly 1.000 s),
  // a choir whose voices beat, each note swelling in under the one before,
  // the same choir rising a semitone at a time (each next note close to the
  // one before in the spectrum, recognised some hundreds of milliseconds late),
  // a trumpet whose tone wavers before each next note, and voices whose
  // next note is loudest, its level jumping as a pluck's would, well after
  // it swelled in, and a synth voice rising a semitone at a time, each next
  // note's partials swelling in so slowly under the one before that they
  // stand clear of it only 10-20 ms after its note-on (its regions began
  // 3-12 ms late), and low picked-bass and synth-bass lines whose note
  // before is cut off at each note-on, the level dipping some 20 dB while
  // the next note swells in over its first periods (cut 30-45 ms late, at
  // its rise, as if the dip were a note let go), and a square-wave synth
  // played legato and detached (at 22.05 kHz), whose level creeps up a few
  // dB over the 15 ms before each abrupt attack, out of the note before's
  // release (the rise was read from the foot of that creep, and eight of
  // the notes were cut 21-30 ms before their note-on, into the note
  // before): each note is recognised by its pitch a hundred milliseconds
  // and more after it began, and its key must not play the end of the note
  // before it. Every note starts a region between 20 ms before and 2 ms
  // after its note-on, with the note's root.
  for (const char* file :
       {"bass_legato_line.wav", "choir_phrase.wav", "choir_semitones.wav", "trumpet_legato_tim.wav",
        "voice_oohs_phrase.wav", "synth_voice_semitones.wav", "picked_bass_legato_low.wav",
        "synth_bass_legato_low.wav", "square_synth_legato.wav", "square_synth_detached.wav"}) {
    OpenFile(RenderedAudioPath(file));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    ExpectARegionOnEachNote(file);
  }
  // Legato phrases of a steady tone: the first note swells in over |rise|
  // seconds from |first| on, each next note takes over from the one before
  // |apart| later, and a hiss |hissDb| under the tone runs through the
  // whole recording, its quiet lead-in too. Where |breathDb| is given, a
  // breath grows in under each note but the last over its last
  // |breathSpan| seconds, up to that level. The same check: each note's
  // region starts between 20 ms before and 2 ms after its note-on.
  struct Phrase {
    const char* what;
    std::vector<int> notes;
    double first, apart, rise, hissDb;
    double breathDb = -200.0, breathSpan = 0.0;
  };
  const Phrase phrases[] = {
      // The hiss rose out of the silence taken for the frames before the
      // file, steeper than the note's attack: the first region began at 0.
      {"bass line after a hissing lead-in", {45, 52, 50}, 0.25, 0.6, 0.12, -40.0},
      {"the same after a near-silent lead-in", {45, 52, 50}, 0.25, 0.6, 0.12, -90.0},
      // Swelling in, the note's first 30 ms peak under ten times the hiss's
      // loudest peak, but not its level: sound before and after the rise
      // are compared by the levels of their 5 ms blocks.
      {"a note swelling in over 0.15 s after a hiss", {62, 64, 67}, 0.25, 0.6, 0.15, -40.0},
      {"a note swelling in over 0.3 s after a fainter hiss", {62, 64, 67}, 0.25, 0.6, 0.3, -45.0},
      // Legato up an octave, or an octave and a fifth: the note before
      // repeats at its own period through the new note too, and there is
      // no rise; the cut stayed where the new note was recognised, 10-45 ms
      // into it.
      {"legato leaps onto harmonics of the note before", {57, 69, 64, 76, 71, 90}, 0.3, 0.45, 0.01, -90.0},
      // A recording that begins on its note keeps its first region at 0.
      {"a phrase from its first frame", {57, 60, 64, 62}, 0.0, 0.5, 0.002, -50.0},
      // Each note wavers more and more as it is held, a breath growing in
      // under it, and the next comes in at once: the wavering read as the
      // next note come in, and the cuts fell 94-103 ms early, into the
      // breathy end of the note before.
      {"notes growing breathy before the next comes in at once", {67, 70, 65, 69}, 0.3, 0.45, 0.02, -90.0, -20.0,
       0.15},
  };
  for (const Phrase& c : phrases) {
    constexpr uint32_t kRate = 44100;
    std::mt19937 hiss(1);
    double phase = 0.0;
    const double length = c.apart * static_cast<double>(c.notes.size());
    Open(RenderMono(static_cast<int64_t>((c.first + length + 0.3) * kRate), kRate, [&](double t) {
      // Near-normal: the sum of four uniform draws, its peaks well above its level.
      double draws = 0.0;
      for (int k = 0; k < 4; ++k) draws += hiss() / 4294967295.0 * 2.0 - 1.0;
      const double since = t - c.first;
      const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(std::max(0.0, since) / c.apart));
      // The breath's share: 0 up to |breathSpan| before the note's end, 1 at it.
      const double held = since - c.apart * static_cast<double>(i);
      const double breath = i + 1 < c.notes.size() && c.breathSpan > 0.0
                                ? std::clamp((held - (c.apart - c.breathSpan)) / c.breathSpan, 0.0, 1.0)
                                : 0.0;
      const double noise =
          0.4 * (std::pow(10.0, c.hissDb / 20.0) + breath * std::pow(10.0, c.breathDb / 20.0)) * draws;
      if (since < 0.0 || since >= length) return noise;
      phase += 2 * std::numbers::pi * NoteHz(c.notes[i]) / kRate;
      const double v = SixHarmonics(phase);
      return noise + 0.4 * v * std::min({1.0, since / c.rise, (length - since) / 0.01});
    }), kRate);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, c.first, c.apart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsANoteComingInLouderOverAWaveringNoteOnItsNoteOn) {
  // A tone of six harmonics played legato, every other note 8 dB louder
  // than the one before, its level wavering a little under 2 dB at 40 Hz
  // (a tremolo, beating voices), each trough of the waver 16 ms before a
  // note-on. The louder note climbs gently (no strike), and its rise was
  // read from the trough before it, where the level last stood as low: the
  // louder notes were cut 21-22 ms before their note-on, into the note
  // before. Each note has its region with its root, and each louder one
  // starts between 20 ms before and 2 ms after its note-on.
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.45, kWaverHz = 40.0, kDepth = 0.1;
  const std::vector<int> notes = {57, 60, 64, 62, 65};
  const std::vector<double> levels = {0.4, 1.0, 0.4, 1.0, 0.4};
  const double length = kApart * static_cast<double>(notes.size());
  // The waver's troughs, 16 ms before each note-on (a trough lies three
  // quarters of a cycle on from where its sine starts).
  const double waverFrom = kFirst - 0.016 - 0.75 / kWaverHz;
  double phase = 0.0;
  Open(RenderMono(static_cast<int64_t>((kFirst + length + 0.3) * kRate), kRate, [&](double t) {
    const double since = t - kFirst;
    if (since < 0.0 || since >= length) return 0.0;
    const size_t i = std::min(notes.size() - 1, static_cast<size_t>(since / kApart));
    phase += 2 * std::numbers::pi * NoteHz(notes[i]) / kRate;
    const double v = SixHarmonics(phase);
    const double waver = (1.0 + kDepth * std::sin(2 * std::numbers::pi * kWaverHz * (t - waverFrom))) / (1.0 + kDepth);
    return 0.4 * levels[i] * waver * v * std::min({1.0, since / 0.01, (length - since) / 0.01});
  }));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  std::vector<int> roots;
  for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
  EXPECT_EQ(roots, notes);
  for (size_t i = 1; i < notes.size(); i += 2) {
    const double ms = MsFromNearestStart((kFirst + kApart * static_cast<double>(i)) * kRate, kRate);
    EXPECT_TRUE(ms >= -20.0 && ms <= 2.0) << "note " << i << " starts " << ms << " ms from its note-on";
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsPadNotesComingInQuietlyUnderTheNoteBeforeOnTheirNoteOn) {
  // Pad phrases of a steady tone over a faint hiss (-60 dB): each next note
  // comes in at once, 40 dB under the note before, holds there for |hold|
  // seconds and then swells to full over 80 ms while the note before fades
  // out over the same 80 ms. The note before keeps its level and its period
  // until the swell: the level and the period comparison put the next note
  // where it swells (cut 33-52 ms after its note-on, its key playing the
  // note before), though its own partials came in sharply at its note-on.
  // Each note's region starts between 20 ms before and 2 ms after its
  // note-on, with its root.
  struct Case {
    std::vector<int> notes;
    double hold;
  };
  const Case cases[] = {{{60, 63, 58, 62}, 0.05}, {{69, 64, 72, 67}, 0.05}, {{62, 58, 65, 60}, 0.04}};
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.45, kSwell = 0.08, kEntry = 0.01;  // -40 dB
  constexpr double kHiss = 0.4 * 0.001;  // -60 dB
  for (const Case& c : cases) {
    std::mt19937 hiss(1);
    const double length = kApart * static_cast<double>(c.notes.size());
    Open(RenderMono(static_cast<int64_t>((kFirst + length + 0.3) * kRate), kRate, [&](double t) {
      double draws = 0.0;
      for (int k = 0; k < 4; ++k) draws += hiss() / 4294967295.0 * 2.0 - 1.0;
      double v = kHiss * draws;
      for (size_t i = 0; i < c.notes.size(); ++i) {
        const double since = t - kFirst - kApart * static_cast<double>(i);
        if (since < 0.0) break;
        // After its hold, the next note's share of the swell done.
        const double swell = std::clamp((since - c.hold) / kSwell, 0.0, 1.0);
        double level = i == 0 ? std::min(1.0, since / 0.01)
                              : std::min(1.0, since / 0.003) * (kEntry + (1.0 - kEntry) * swell * swell);
        if (i + 1 < c.notes.size())
          level *= std::clamp(1.0 - (since - kApart - c.hold) / kSwell, 0.0, 1.0);
        else
          level *= std::clamp((length - t + kFirst) / 0.01, 0.0, 1.0);
        const double phase = 2 * std::numbers::pi * NoteHz(c.notes[i]) * since;
        const double tone = SixHarmonics(phase);
        v += 0.4 * level * tone;
      }
      return 0.8 * v;
    }), kRate);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.notes[0];
    ExpectEachNoteOnTime("a pad phrase from note " + std::to_string(c.notes[0]), c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsPadNotesSwellingInUnderTheReleaseOfTheNoteBeforeOnTheirNoteOn) {
  // Pad phrases of a steady tone over a faint hiss (-70 dB): each note
  // swells in slowly from nothing (its amplitude growing as the 1.25th power
  // of the time since its note-on, full after 0.35 s), is held for |held|
  // of the 0.6 s step and then released, dying away by a factor e every
  // |release| seconds, under the next note. The next note's partials stand
  // clear of the note before's release only some tens of milliseconds into
  // it, and its period and level only then tell it from the note before
  // (cut 12-24 ms after its note-on, its key playing the release). Each
  // note's region starts between 20 ms before and 2 ms after its note-on,
  // with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double held, release;
  };
  const Case cases[] = {
      {"a legato pad phrase down a tone at a time", {62, 60, 58}, 1.0, 0.16},
      {"a detached pad phrase down a tone and a semitone", {67, 65, 64}, 0.6, 0.16},
  };
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.6, kSwell = 0.35;
  constexpr double kHiss = 0.4 * 0.000316;  // -70 dB
  for (const Case& c : cases) {
    Open(NotesOverHiss(c.notes, kFirst, kApart, 0.6, kHiss, [&](size_t, double since) {
      double level = std::pow(std::min(1.0, since / kSwell), 1.25);
      const double held = c.held * kApart;
      if (since > held) level *= std::exp(-(since - held) / c.release);
      return level;
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsLegatoNotesSwellingInAtOnceUnderTheNoteBeforeOnTheirNoteOn) {
  // Legato phrases of a steady tone over a faint hiss (-60 dB): each next
  // note comes in 60 dB under its full level and swells in at 750 dB a
  // second (full after 80 ms), while the note before holds on at full level
  // for 30 ms after that note-on and then fades out over 30 ms. The note
  // before keeps its period until the next note is loud, some 40 ms in, and
  // the level climbs no more than a swell does (cut 14-18 ms after the
  // note-on, its key playing the note before), though the next note's own
  // partials stood clear of the note before just after its note-on. Each
  // note's region starts between 20 ms before and 2 ms after its note-on,
  // with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
  };
  const Case cases[] = {
      {"a legato phrase down a major third, up a fifth and down a fifth", {64, 60, 67, 62}},
      {"a legato phrase up a minor third, down a fifth and up a major third", {57, 60, 55, 59}},
  };
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.45, kEntryDb = -60.0, kSwellDbPerSecond = 750.0, kHold = 0.03,
                   kFade = 0.03;
  constexpr double kHiss = 0.4 * 0.001;  // -60 dB
  for (const Case& c : cases) {
    Open(NotesOverHiss(c.notes, kFirst, kApart, 0.3, kHiss, [&](size_t i, double since) {
      double level = i == 0 ? std::min(1.0, since / 0.01)
                            : std::pow(10.0, std::min(0.0, kEntryDb + kSwellDbPerSecond * since) / 20.0);
      if (i + 1 < c.notes.size())
        level *= std::clamp(1.0 - (since - kApart - kHold) / kFade, 0.0, 1.0);
      else
        level *= std::clamp((kApart - since) / 0.01, 0.0, 1.0);  // the last note ends with its step
      return level;
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsWindNotesSwellingInFromFarUnderTheNoteBeforeOnTheirNoteOn) {
  // Wind phrases of a steady tone over a faint hiss (-80 dB): each note
  // comes in 50 dB under its full level and swells in at 100 dB a second
  // (full after 0.5 s), holds to 0.55 s and then dies away by a factor e
  // every 90 ms under the next note, played every 0.6 s. The next note
  // stands under the note before for a tenth of a second: its period and
  // the level tell it only then, and its own partials stand 6 dB over what
  // the note before holds of them only some way in, climbing slowly and
  // steadily from its note-on (cut 90-105 ms after its note-on, its key
  // playing the note before). A low synth voice whose attack climbs the
  // same way but at 1000 dB a second, from 60 dB under its full level, each
  // note held to the next note-on and then dying away by a factor e every
  // 0.15 s, hides the first 40 dB of the next note's attack under the note
  // before, and no partial of it stands apart from the note before's: the
  // period comparison tells it only some 25 ms in (cut 19-26 ms after its
  // note-on). Each note's region starts between 20 ms before and 2 ms
  // after its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double dbPerSecond = 100.0, full = 0.5, held = 0.55, decay = 0.09;
  };
  const Case cases[] = {
      {"a wind phrase down a tone and up a minor third", {68, 66, 69}},
      {"a wind phrase down a tone at a time", {62, 60, 58}},
      {"a synth phrase creeping in over the release of the note before", {53, 48, 45, 50}, 1000.0, 0.06, 0.6, 0.15},
  };
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.6;
  constexpr double kHiss = 0.4 * 0.0001;  // -80 dB
  for (const Case& c : cases) {
    Open(NotesOverHiss(c.notes, kFirst, kApart, 0.6, kHiss, [&](size_t, double since) {
      const double db = c.dbPerSecond * std::min(0.0, since - c.full);
      double level = std::pow(10.0, db / 20.0) * std::min(1.0, since / 0.003);
      if (since > c.held) level *= std::exp(-(since - c.held) / c.decay);
      return level;
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsANoteAfterTheReleaseOfVoicesBeatingOnItsAttack) {
  // Three voices beating (0.6% apart) sing a note, then the next a fourth
  // up. |glide| seconds before the next note-on the note before is let go:
  // its pitch slides down 6% over 30 ms as it dies away over |release|
  // seconds, breaking its period just before the next note swells in over
  // |attack| seconds (a clear rise some 15 ms after the break). The beating
  // read as the next note's partials arriving long before, and the cut
  // fell 130 ms early, into the note before. Let go at the very note-on
  // (no glide) and gone within 5 ms, while the next note, a tone down or a
  // minor third up, sounds in full within 2 ms: its partials leap out of the
  // beating at once, and the cut fell 22-25 ms early, into the note before.
  // Let go 50 ms before the next note-on at its own pitch (no slide) and
  // dying away over 100 ms, the beating voices lift the next note's own
  // partials a little over what they held of them, and they hover there
  // until the next note leaps out of them within 10 ms: the cut fell 130 ms
  // early, on that hover, into the note before.
  // The next note's region starts between 20 ms before and 2 ms after its
  // note-on, with its root.
  struct Case {
    std::vector<int> notes;
    double glide, attack, release;
    double slide = 0.06;
  };
  const Case cases[] = {{{67, 72}, 0.010, 0.015, 0.03},
                        {{67, 72}, 0.005, 0.02, 0.02},
                        {{67, 65}, 0.0, 0.002, 0.005},
                        {{67, 70}, 0.0, 0.002, 0.005},
                        {{67, 72}, 0.05, 0.01, 0.1, 0.0}};
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.6, kDetune = 0.006;
  for (const Case& c : cases) {
    const std::vector<int>& notes = c.notes;
    double phase[2][3] = {};
    Open(RenderMono(static_cast<int64_t>((kFirst + kApart * 2 + 0.4) * kRate), kRate, [&](double t) {
      double v = 0.0;
      for (size_t i = 0; i < notes.size(); ++i) {
        const double on = kFirst + kApart * static_cast<double>(i), next = on + kApart;
        const bool last = i + 1 == notes.size();
        const double letGo = next - c.glide;
        const double slide = last ? 0.0 : std::clamp((t - letGo) / 0.03, 0.0, 1.0);
        double level = t < on ? 0.0 : std::min(1.0, (t - on) / c.attack);
        level *= last ? std::clamp((next - t) / 0.01, 0.0, 1.0) : std::clamp(1.0 - (t - letGo) / c.release, 0.0, 1.0);
        for (int voice = 0; voice < 3; ++voice) {
          const double hz = NoteHz(notes[i]) * (1.0 + kDetune * (voice - 1)) * (1.0 - c.slide * slide);
          phase[i][voice] += 2 * std::numbers::pi * hz / kRate;
          for (int k = 1; k <= 6; ++k) v += 0.12 * level * std::sin(k * phase[i][voice]) / k;
        }
      }
      return v;
    }), kRate);
    const std::string what = "let go " + std::to_string(c.glide) + " s before the next note, " +
                             std::to_string(notes[1]) + ", sliding " + std::to_string(c.slide);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << what;
    ExpectEachNoteOnTime(what, notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsANoteSwellingSlowlyUnderBeatingVoicesOnItsNoteOn) {
  // Three voices beating (|detune| apart) over a breath |breathDb| under
  // them sing a note, then the next: the note before holds its level up to
  // the next note-on and fades out over |fade| seconds, while the next
  // swells in from nothing, its amplitude growing with the square of the
  // time since its note-on, full after |swell| seconds. Its own partials
  // stand clear of what the breath and the note before hold of them only
  // some milliseconds into it, and the cut fell 3-5 ms after its note-on.
  // Each note's region starts between 20 ms before and 2 ms after its
  // note-on, with its root.
  struct Case {
    std::vector<int> notes;
    double detune, fade, swell, breathDb;
  };
  const Case cases[] = {{{64, 66}, 0.02, 0.15, 0.2, -45.0}, {{65, 67}, 0.02, 0.1, 0.15, -45.0}};
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.6;
  for (const Case& c : cases) {
    std::mt19937 breath(1);
    const double length = kApart * static_cast<double>(c.notes.size());
    Open(RenderMono(static_cast<int64_t>((kFirst + length + 0.4) * kRate), kRate, [&](double t) {
      double draws = 0.0;
      for (int k = 0; k < 4; ++k) draws += breath() / 4294967295.0 * 2.0 - 1.0;
      double v = 0.4 * std::pow(10.0, c.breathDb / 20.0) * draws;
      for (size_t i = 0; i < c.notes.size(); ++i) {
        const double since = t - kFirst - kApart * static_cast<double>(i);
        if (since < 0.0) break;
        double level = i == 0 ? std::min(1.0, since / 0.01) : std::pow(std::min(1.0, since / c.swell), 2.0);
        if (i + 1 < c.notes.size())
          level *= std::clamp(1.0 - (since - kApart) / c.fade, 0.0, 1.0);
        else
          level *= std::clamp((kApart - since) / 0.01, 0.0, 1.0);
        for (int voice = 0; voice < 3; ++voice) {
          const double phase = 2 * std::numbers::pi * NoteHz(c.notes[i]) * (1.0 + c.detune * (voice - 1)) * since + voice;
          for (int k = 1; k <= 6; ++k) v += 0.12 * level * std::sin(k * phase) / k;
        }
      }
      return v;
    }), kRate);
    const std::string what = "a note swelling in under voices beating " + std::to_string(c.detune) + " apart";
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << what;
    ExpectEachNoteOnTime(what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsANoteAfterASlidingReleaseOfTheNoteBeforeOnItsNoteOn) {
  // A tone of six partials plays notes 0.6 s apart. Each note but the last
  // is let go |letGo| seconds before the next note-on: it dies away by a
  // factor e every 0.1 s, its upper partials faster, and its pitch slides
  // down by |slide| over 50 ms, which breaks its period well before the next
  // note while it still repeats itself, alone, up to that note. The next
  // note comes in over 5 ms, the level climbing 6-12 dB. The break was
  // taken for the next note come in under the note before, and the cut fell
  // 80-90 ms before its note-on, into the release. Each note's region starts
  // between 20 ms before and 2 ms after its note-on, with its root.
  // Let go only some 10 ms before the next note-on and dying away fast
  // (by a factor e every |decay| s), each note |louder| times the one
  // before (the last at full level), the note before's period breaks a few
  // milliseconds before the note-on and the level climbs some 10 dB after
  // it: the cut came the attack's lead on top of the break's, 28-29 ms
  // before the note-on, into the note before.
  // Let go 30-35 ms before the next note-on, sliding down 10% and dying
  // away slower (by a factor e every 0.2-0.3 s), the note before no longer
  // repeats itself alone up to the next note, whose own partials arrive
  // only some 20 ms after the break, just before the level climbs 12-16
  // dB: the break was taken for that note come in, and the cut fell 43-49
  // ms before its note-on, into the release.
  // Let go 50 ms before a note a semitone under it and dying away fast (by
  // a factor e every 50 ms) without sliding, the note before repeats itself
  // alone up to the next note-on, but its wave is smooth enough to match
  // itself well at the next note's period too: that was taken for the next
  // note come in, and the cuts fell 70-75 ms before their note-ons, into
  // the release.
  // Played by two oscillators |detune| apart either way, the note beats
  // with itself while held and repeats itself less well still as it slides
  // away, alone up to the next note: that too was taken for the next note
  // come in, and the cut fell 88 ms before its note-on, into the release.
  struct Case {
    std::vector<int> notes;
    double letGo, slide;
    double decay = 0.1, louder = 1.0, detune = 0.0;
  };
  const Case cases[] = {
      {{62, 67, 60}, 0.06, 0.05},
      {{62, 67, 60}, 0.07, 0.05},
      {{67, 62, 65}, 0.06, 0.05},
      {{62, 67, 60}, 0.012, 0.0, 0.01, 2.5},
      {{62, 67, 60}, 0.012, 0.0, 0.008, 2.5},
      {{60, 67, 60}, 0.035, 0.1, 0.2, 2.5},
      {{62, 67, 60}, 0.03, 0.1, 0.3, 4.0},
      {{62, 61, 62}, 0.05, 0.0, 0.05},
      {{62, 67, 60}, 0.07, 0.05, 0.1, 1.0, 0.015},
  };
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.6;
  for (const Case& c : cases) {
    std::vector<double> phase(c.notes.size(), 0.0);
    const double length = kApart * static_cast<double>(c.notes.size());
    Open(RenderMono(static_cast<int64_t>((kFirst + length + 0.3) * kRate), kRate, [&](double t) {
      double v = 0.0;
      for (size_t i = 0; i < c.notes.size(); ++i) {
        const double on = kFirst + kApart * static_cast<double>(i);
        const bool last = i + 1 == c.notes.size();
        // Time since the note was let go (0 before; the last is never let go).
        const double gone = last ? 0.0 : std::max(0.0, t - (on + kApart - c.letGo));
        phase[i] += 2 * std::numbers::pi * NoteHz(c.notes[i]) * (1.0 - c.slide * std::min(1.0, gone / 0.05)) / kRate;
        if (t < on) continue;
        double level = std::min(1.0, (t - on) / 0.005) * std::exp(-gone / c.decay) *
                       std::pow(c.louder, static_cast<double>(i + 1) - static_cast<double>(c.notes.size()));
        if (last) level *= std::clamp((on + kApart - t) / 0.01, 0.0, 1.0);
        for (int k = 1; k <= 6; ++k) {
          const double wave = c.detune > 0.0 ? 0.5 * (std::sin(k * phase[i] * (1.0 + c.detune)) +
                                                      std::sin(k * phase[i] * (1.0 - c.detune)))
                                             : std::sin(k * phase[i]);
          v += 0.32 * level * std::exp(-gone * (k - 1) * 20.0) * wave / k;
        }
      }
      return v;
    }), kRate);
    const std::string what = "let go " + std::to_string(c.letGo) + " s before note " + std::to_string(c.notes[1]);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << what;
    ExpectEachNoteOnTime(what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEachNoteSungWithAWideVibratoItsRegion) {
  // A voice sung legato with a vibrato of 0.6 semitone either way, 5.5 times
  // a second, a little flat (or sharp) of each note: the swing crosses the
  // middle to the note under (or over) it, and the pitch reads the note and
  // that neighbour by turns, each for less than a tenth of a second. No
  // note was read long enough to be kept: the phrase got no region at all.
  // Each note gets its own region, with its root, cut within a quarter of a
  // vibrato cycle (45 ms) before its note-on to 25 ms after it (the change
  // lies somewhere in a swing).
  struct Case {
    double offset;  // semitones from the note to the swing's centre
    std::vector<int> notes;
  };
  const Case cases[] = {{-0.3, {57, 62, 60, 65}}, {0.3, {69, 67, 72, 71}}};
  constexpr double kFirst = 0.1, kLength = 0.8;
  for (const Case& c : cases) {
    Open(SungPhrase(c.notes, kFirst, kLength, [&](double t, int note) {
      return note + c.offset + 0.6 * std::sin(2 * std::numbers::pi * 5.5 * (t - kFirst));
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    const std::vector<Region>& regions = doc_regions();
    ASSERT_EQ(regions.size(), c.notes.size()) << c.offset;
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_EQ(regions[i].rootNote, c.notes[i]) << c.offset << " note " << i;
      const double ms = (regions[i].startSample / 44100.0 - (kFirst + kLength * static_cast<double>(i))) * 1000.0;
      EXPECT_GE(ms, -45.0) << c.offset << " note " << i;
      EXPECT_LE(ms, 25.0) << c.offset << " note " << i;
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEachNoteWhoseVibratoSwingsAcrossTheMiddleItsRegion) {
  // A voice whose vibrato swings from a tenth of a semitone under each note
  // to nine tenths under it, dwelling at either end, its centre on the
  // middle between the note and the one under it: the pitch reads the two by
  // turns, each for less than a tenth of a second, and no note was read long
  // enough to be kept (the phrase got no region, or one). Each note gets its
  // own region, its root either of the two (the swing's centre lies between
  // them), cut within a quarter of a vibrato cycle before its note-on to
  // 25 ms after it.
  struct Case {
    std::vector<int> notes;
    double cycle;  // seconds
  };
  const Case cases[] = {{{57, 62, 60, 65}, 0.18}, {{69, 67, 72, 71}, 0.17}, {{64, 59, 62, 67}, 0.17}};
  constexpr double kFirst = 0.1, kLength = 0.8;
  for (const Case& c : cases) {
    Open(SungPhrase(c.notes, kFirst, kLength, [&](double t, int note) {
      const double swing = std::tanh(4.0 * std::sin(2 * std::numbers::pi * (t - kFirst) / c.cycle)) / std::tanh(4.0);
      return note - 0.5 + 0.4 * swing;
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    const std::vector<Region>& regions = doc_regions();
    const std::string what = ::testing::PrintToString(c.notes);
    ASSERT_EQ(regions.size(), c.notes.size()) << what;
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_TRUE(regions[i].rootNote == c.notes[i] || regions[i].rootNote == c.notes[i] - 1)
          << what << " note " << i << " root " << regions[i].rootNote;
      const double ms = (regions[i].startSample / 44100.0 - (kFirst + kLength * static_cast<double>(i))) * 1000.0;
      EXPECT_GE(ms, -1000.0 * c.cycle / 4) << what << " note " << i;
      EXPECT_LE(ms, 25.0) << what << " note " << i;
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEveryNoteOfAnAcousticBassLine) {
  // A plain acoustic bass scale, each note read now as itself and now as its
  // octave every tenth of a second or so: one region per note, with its root.
  OpenFile(RenderedAudioPath("acoustic_bass_line.wav"));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  std::vector<int> roots, notes;
  for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
  for (const RenderedNote& n : RenderedNotes("acoustic_bass_line.wav")) notes.push_back(n.note);
  EXPECT_EQ(roots, notes);
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsDetachedBassNotesOnTheirOwnPluck) {
  // Detached bass notes, each let go before the next is plucked: fingered
  // notes played three times each, where the period of the note before ends
  // with its release tens of milliseconds before the next pluck and its own
  // last pluck but one lies within the stretch searched for that pluck;
  // and another font's acoustic bass stepping up a semitone or a tone,
  // where the period comparison reads the new note as the one before for
  // tens of milliseconds after its pluck; and bass scales (fretless, and
  // another font's acoustic) let go some 50 ms before each next pluck, where
  // the note before stops repeating at its release without falling silent;
  // and that font's acoustic bass scale played a little unevenly, whose A2
  // fades, repeating only less and less loud, from 30 ms before the B2's
  // pluck (the B2 was cut 49 ms early, at that fade, in the note before).
  // One region per note (a repeated note is part of the one before), each
  // starting between 20 ms before and 2 ms after its first pluck, with its
  // root.
  for (const char* file : {"fingered_bass_repeated.wav", "timgm_bass_detached.wav", "fretless_bass_detached.wav",
                           "timgm_bass_scale_detached.wav", "timgm_bass_scale_let_go.wav"}) {
    for (const bool snap : {false, true}) {
      OpenFile(RenderedAudioPath(file));
      model->snapToZeroCrossing = snap;
      ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
      ExpectARegionOnEachNote(file, snap ? ", snapping" : "");
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsSungNotesOnTheirToneNotTheBreathBefore) {
  // Notes sung detached, 0.7 s apart from 0.3 s, each held 0.45 s after
  // silence: a breath (a hiss some 20 dB under the tone) comes in |breath|
  // seconds before each note-on and goes on under the note, and the tone
  // itself comes in at the note-on. The breath's rise out of silence was
  // taken for the attack, and the notes were cut 50-110 ms before their
  // note-on. Each note starts a region between 20 ms before and 2 ms after
  // its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double breath;
  };
  const Case cases[] = {
      {"a breath 40 ms before each note", {74, 69, 68, 71}, 0.04},
      {"a breath 70 ms before each note", {70, 74, 69, 66}, 0.07},
      {"a breath 100 ms before each note", {72, 67, 71, 68}, 0.1},
  };
  constexpr double kFirst = 0.3, kApart = 0.7, kHeld = 0.45;
  for (const Case& c : cases) {
    std::mt19937 hiss(3);
    double phase = 0.0;
    const double length = kFirst + kApart * static_cast<double>(c.notes.size()) + 0.3;
    Open(RenderMono(std::lround(length * 44100), 44100, [&](double t) {
      double draws = 0.0;
      for (int k = 0; k < 4; ++k) draws += hiss() / 4294967295.0 * 2.0 - 1.0;
      const double since = t - kFirst + c.breath;
      if (since < 0.0) return 0.0;
      const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(since / kApart));
      const double d = since - kApart * static_cast<double>(i) - c.breath;  // from the note-on
      if (d < -c.breath || d >= kHeld) return 0.0;
      const double breath = 0.02 * draws * std::min(1.0, (d + c.breath) / 0.005);
      if (d < 0.0) return breath;
      phase += 2 * std::numbers::pi * NoteHz(c.notes[i]) / 44100.0;
      return breath + 0.3 * SixHarmonics(phase) * std::min({1.0, d / 0.005, (kHeld - d) / 0.01});
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, kApart, 44100);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsANoteApproachingFromSilenceOnItsNoteOn) {
  // A synth voice whose attack approaches its level exponentially: from its
  // note-on, where it stands 60 dB under its full level, it climbs 1 dB a
  // millisecond up to full, and before it the sound creeps up out of
  // silence over |approach| seconds from 105 dB under. The next notes take
  // over legato, 0.5 s apart. The creep was read as the first note's rise
  // where it crossed -80 dBFS, and the first note was cut 24-34 ms before
  // its note-on. Each note starts a region between 20 ms before and 2 ms
  // after its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double approach, fullDb;
  };
  const Case cases[] = {
      {"a loud voice creeping in over 40 ms", {50, 53, 52}, 0.04, -6.0},
      {"a higher voice creeping in over 60 ms", {69, 68, 63}, 0.06, -3.0},
  };
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.5;
  for (const Case& c : cases) {
    const double length = kApart * static_cast<double>(c.notes.size());
    const double full = std::pow(10.0, c.fullDb / 20.0);
    double phase = 0.0;
    Open(RenderMono(static_cast<int64_t>((kFirst + length + 0.3) * kRate), kRate, [&](double t) {
      const double since = t - kFirst;
      if (since < -c.approach || since >= length) return 0.0;
      const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(std::max(0.0, since) / kApart));
      phase += 2 * std::numbers::pi * NoteHz(c.notes[i]) / kRate;
      // dB under full: 105 where the creep begins, 60 at the note-on, 0
      // from 60 ms after it.
      const double under = since < 0.0 ? 60.0 - 45.0 * since / c.approach : std::max(0.0, 60.0 - 1000.0 * since);
      const double level = std::pow(10.0, -under / 20.0) * std::min(1.0, (length - since) / 0.01);
      return full * level * SixHarmonics(phase) / 1.5;
    }), kRate);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsEachNoteOfAGatedVoiceOnItsFirstBurst) {
  // A gated synth voice: every 107 ms a burst of six harmonics 80 ms long,
  // dying away 15 ms a factor e, then silence; a note lasts |apart|
  // seconds, several bursts. The pitch read a note only some bursts in,
  // and it was cut on the burst before that, 100-300 ms after its note-on,
  // the key before playing its first bursts. Each note starts a region
  // between 20 ms before and 2 ms after its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double apart;
  };
  const Case cases[] = {
      {"a gated voice, six bursts a note", {58, 61, 59, 63}, 0.642},
  };
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kCycle = 0.107, kOn = 0.08;
  for (const Case& c : cases) {
    const double length = c.apart * static_cast<double>(c.notes.size());
    Open(RenderMono(static_cast<int64_t>((kFirst + length + 0.3) * kRate), kRate, [&](double t) {
      const double since = t - kFirst;
      if (since < 0.0 || since >= length) return 0.0;
      const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(since / c.apart));
      const double into = since - c.apart * static_cast<double>(i);
      const double d = into - kCycle * std::floor(into / kCycle);
      if (d >= kOn || c.apart - into < 0.01) return 0.0;
      const double level = std::exp(-d / 0.015) * std::min({1.0, d / 0.002, (kOn - d) / 0.003});
      return 0.5 * level * SixHarmonics(2 * std::numbers::pi * NoteHz(c.notes[i]) * d) / 1.5;
    }), kRate);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, c.apart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEachShortDetachedLowNoteItsRegion) {
  // A synth bass under 80 Hz (a sawtooth's first eight partials), its notes
  // 0.4 s apart from 0.3 s, each let go after |held| seconds: a note is read
  // at its pitch for a little less than the 0.2 s a note must last, with no
  // pitch around it, and the phrase got no region at all. Each note starts
  // a region between 20 ms before and 2 ms after its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double held;
  };
  const Case cases[] = {
      {"a detached bass line let go after 0.22 s", {31, 28, 29, 28, 29, 31}, 0.22},
      {"a detached bass line let go after 0.21 s", {33, 36, 34, 38}, 0.21},
  };
  constexpr double kFirst = 0.3, kApart = 0.4;
  for (const Case& c : cases) {
    for (const bool snap : {false, true}) {
      const double length = kFirst + kApart * static_cast<double>(c.notes.size()) + 0.3;
      Open(RenderMono(std::lround(length * 44100), 44100, [&](double t) {
        const double since = t - kFirst;
        if (since < 0.0) return 0.0;
        const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(since / kApart));
        const double d = since - kApart * static_cast<double>(i);
        if (d >= c.held) return 0.0;
        double v = 0.0;
        for (int k = 1; k <= 8; ++k) v += std::sin(2 * std::numbers::pi * NoteHz(c.notes[i]) * k * d) / k;
        return 0.15 * v * std::min({1.0, d / 0.003, (c.held - d) / 0.01});
      }));
      model->snapToZeroCrossing = snap;
      ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
      ExpectEachNoteOnTime(std::string(c.what) + (snap ? ", snapping" : ""), c.notes, kFirst, kApart, 44100);
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEachNoteReadAsItsTwelfthForAMomentItsRegion) {
  // A synth tone of six harmonics, each as loud as 1/k, its notes 0.42 s
  // apart from 0.3 s, each held 0.35 s; from 0.15 to 0.24 s into a note all
  // but its third and sixth harmonics fade out (over 10 ms) and back in, so
  // that for that moment it sounds the twelfth over the note. The note is
  // read on either side of it for less than a note must last, and the
  // phrase got no region at all. Each note starts a region between 20 ms
  // before and 2 ms after its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
  };
  const Case cases[] = {
      {"a detached phrase around D4", {62, 59, 60, 64, 65}},
      {"a detached phrase around A4", {69, 67, 72, 71}},
  };
  constexpr double kFirst = 0.3, kApart = 0.42, kHeld = 0.35;
  for (const Case& c : cases) {
    for (const bool snap : {false, true}) {
      const double length = kFirst + kApart * static_cast<double>(c.notes.size()) + 0.3;
      Open(RenderMono(std::lround(length * 44100), 44100, [&](double t) {
        const double since = t - kFirst;
        if (since < 0.0) return 0.0;
        const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(since / kApart));
        const double d = since - kApart * static_cast<double>(i);
        if (d >= kHeld) return 0.0;
        const double others = std::clamp(std::max(0.15 - d, d - 0.24) / 0.01, 0.0, 1.0);
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
          v += (k % 3 == 0 ? 1.0 : others) * std::sin(2 * std::numbers::pi * NoteHz(c.notes[i]) * k * d) / k;
        return 0.15 * v * std::min({1.0, d / 0.003, (kHeld - d) / 0.01});
      }));
      model->snapToZeroCrossing = snap;
      ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
      ExpectEachNoteOnTime(std::string(c.what) + (snap ? ", snapping" : ""), c.notes, kFirst, kApart, 44100);
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencySnappingKeepsLowNotesOnTheirAttack) {
  // Bass notes rise through zero only every few tens of milliseconds: with
  // the view snapping to rising zero crossings, each region still starts on
  // one and between 20 ms before and 2 ms after its note-on, not in the end
  // of the note before. A synth bass played legato is cut where each note
  // before stops repeating, already well before that break: a crossing found
  // much earlier still lies in the note before. The same synth bass leaping
  // a fourth down and back swells in over its first periods, its rise
  // showing after its note-on: a crossing well after the cut lies inside the
  // note. Fingered bass notes plucked detached swell in for longer still
  // before their rise shows: even the nearest crossing after the cut lies
  // inside the note.
  for (const char* file : {"acoustic_bass_line.wav", "bass_legato_line.wav", "synth_bass_legato.wav",
                           "synth_bass_fourth.wav", "fingered_bass_steps.wav"}) {
    OpenFile(RenderedAudioPath(file));
    model->snapToZeroCrossing = true;
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    const double rate = Doc().audio.format.nSamplesPerSec;
    const std::vector<RenderedNote> played = RenderedNotes(file);
    const std::vector<Region>& regions = doc_regions();
    ASSERT_EQ(regions.size(), played.size()) << file;
    const auto* x = reinterpret_cast<const int16_t*>(Doc().audio.data.data());
    for (size_t i = 0; i < played.size(); ++i) {
      const double ms = (regions[i].startSample - played[i].onset * rate) / rate * 1000.0;
      EXPECT_GE(ms, -20.0) << file << " note " << i;
      EXPECT_LE(ms, 2.0) << file << " note " << i;
      // On a rising zero crossing, or in silence, which has none.
      const int64_t s = regions[i].startSample;
      const bool rising = s > 0 && x[s - 1] <= 0 && x[s] > 0;
      const bool silent = s > 0 && x[s - 1] == 0 && x[s] == 0;
      EXPECT_TRUE(rising || silent) << file << " note " << i << " at " << s;
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencySnappingKeepsANoteRisingThroughAnOffsetOnItsNoteOn) {
  // A synth played legato whose voice cuts each note off 16 ms before the
  // next note-on, leaving an offset (a fiftieth of full scale, on one side
  // of zero and then the other) that dies away over some 6 ms, while the
  // next note swells in from 55 dB down at 0.75 dB a millisecond. The
  // sound holds one side of zero until the new note's swing outgrows the
  // offset: the first rising crossing after the cut lies 4-6 ms after the
  // note-on, and snapping to it cut every note but the first late, the key
  // before playing its start. With the view snapping, each note still
  // starts a region between 20 ms before and 2 ms after its note-on, with
  // its root.
  constexpr uint32_t kRate = 44100;
  constexpr double kFirst = 0.3, kApart = 0.4, kCutOff = 0.016;
  const std::vector<int> notes = {57, 52, 59, 54, 61};
  const double end = kFirst + kApart * static_cast<double>(notes.size());
  Open(RenderMono(static_cast<int64_t>((end + 0.3) * kRate), kRate, [&](double t) {
    double v = 0.0;
    for (size_t i = 0; i < notes.size(); ++i) {
      const double on = kFirst + kApart * static_cast<double>(i);
      const double off = i + 1 < notes.size() ? on + kApart - kCutOff : end;
      const double d = t - on;
      if (d >= 0.0 && t < off) {
        const double p = 2 * std::numbers::pi * NoteHz(notes[i]) * d;
        const double level = std::min(1.0, std::pow(10.0, (-55.0 + 0.75 * d * 1000.0) / 20.0));
        v += 0.4 * level * (std::sin(p) + 0.5 * std::sin(2 * p) + 0.3 * std::sin(3 * p));
      }
      if (i + 1 < notes.size() && t >= off) v += (i % 2 == 0 ? 0.02 : -0.02) * std::exp(-(t - off) / 0.006);
    }
    return v;
  }), kRate);
  model->snapToZeroCrossing = true;
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  ExpectEachNoteOnTime("notes rising through the offset of the note before cut off", notes, kFirst, kApart, kRate);
}

TEST_F(ChopTempoCommandsTest, ByFrequencySnappingKeepsANoteThatCutsOffTheNoteBeforeOnItsNoteOn) {
  // A synth played legato whose voice switches to each next note at once,
  // at full level again (each note decays by 9 dB over its length): the
  // note before stops repeating at the very frame the level rises, or a
  // few milliseconds before the rise shows, and the cut comes the change's
  // lead and the usual lead before both. Each note before (125-150 Hz)
  // rises through zero only once a period, |before| seconds ahead of the
  // next note-on and a period later: snapping took the nearer crossing, a
  // few milliseconds earlier still than the cut, and regions began
  // 20.5-21.5 ms before their note-on, in the note before. With the view
  // snapping, each note starts a region between 20 ms before and 2 ms
  // after its note-on, with its root.
  struct Case {
    const char* what;
    std::vector<int> notes;
    double before;
  };
  const Case cases[] = {
      {"notes crossing 20.5 ms before the next note-on", {48, 50, 47, 49, 45}, 0.0205},
      {"notes crossing 21 ms before the next note-on", {50, 47, 49, 48, 52}, 0.021},
      {"notes crossing 21.5 ms before the next note-on", {49, 47, 50, 48}, 0.0215},
  };
  for (const Case& c : cases) {
    constexpr uint32_t kRate = 44100;
    constexpr double kFirst = 0.3, kApart = 0.4;
    const double end = kFirst + kApart * static_cast<double>(c.notes.size());
    Open(RenderMono(static_cast<int64_t>((end + 0.3) * kRate), kRate, [&](double t) {
      const double since = t - kFirst;
      if (since < 0.0 || t >= end) return 0.0;
      const size_t i = std::min(c.notes.size() - 1, static_cast<size_t>(since / kApart));
      const double d = since - kApart * static_cast<double>(i);
      // A sawtooth of six harmonics, rising through zero only where its
      // phase wraps: a period before the next note-on, less |before|.
      const double next = kApart * static_cast<double>(i + 1);
      const double p = 2 * std::numbers::pi * NoteHz(c.notes[i]) * (since - next + c.before);
      const double v = SixHarmonics(p);
      return 0.3 * v * std::exp(-d / 0.38) * std::min(1.0, (end - t) / 0.01);
    }), kRate);
    model->snapToZeroCrossing = true;
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kFirst, kApart, kRate);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesNotesStruckOverRingingOnesTheirOwnRegions) {
  // Celesta notes ring on under the next, two struck an octave over the one
  // before, which shares their period; a pizzicato arpeggio whose F#3 is
  // heard at its own pitch only briefly before the next pluck; and
  // arpeggios up a fifth, a fourth and a third (two fonts), whose root and
  // fifth ringing together repeat an octave under the root just before the
  // octave is plucked, and where, played faster, that pluck breaks their
  // period a few milliseconds before its level rises; and celesta notes
  // stepping by a tone or a semitone, whose strikes do the same; and a low
  // arpeggio plucked hard, whose plucks from D#3 up shake the notes ringing
  // out of their period several milliseconds before their level rises (cut
  // that much earlier still, two of them started 24-29 ms before their
  // pluck, in the note before), and another font's plucked the same way
  // from F2, the notes ringing stopping repeating 25 ms before its F3 is
  // plucked (that note was cut 43 ms early, in the note before); and music
  // box notes, two struck an octave over the one before, whose ringing
  // notes beat so that they do not repeat themselves, and stop repeating
  // on the very frame the next strike's level rises (the third note was
  // cut 21 ms early, where a note whose voices beat looks for its own
  // partials); and music box notes whose third, struck a fifth under the
  // second while it rings, repeats with it only an octave under itself
  // (its region took that note); and a vibraphone note struck an octave
  // over one that stays loud, its level up by only a third (it got no
  // region); and vibraphone notes let go just before the next strike and
  // ringing on loud under it, the note before stopping repeating tens of
  // milliseconds before that strike (its G3 was cut 59 ms early, into the
  // note before); and harp notes stepping a tone or a semitone over the note
  // ringing before, each read at its own pitch for only a tenth of a second
  // before the reading slides back to that note (its middle four notes got
  // no region). Each note gets its own region, root and start.
  for (const char* file : {"celesta_octave_leaps.wav", "pizzicato_arpeggio.wav", "pizzicato_fifths.wav",
                           "timgm_pizzicato_fifths.wav", "timgm_pizzicato_arpeggio.wav", "celesta_steps.wav",
                           "timgm_pizzicato_arpeggio_low.wav", "pizzicato_arpeggio_f2.wav", "music_box_octaves.wav",
                           "music_box_fifth_under.wav", "vibraphone_octave_leap.wav", "vibraphone_over_ringing.wav",
                           "harp_steps.wav"}) {
    OpenFile(RenderedAudioPath(file));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    ExpectARegionOnEachNote(file);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyCutsANoteStruckUnderBeatingNotesAtItsStrike) {
  // Vibraphone notes leaping an octave up and a tenth down, each ringing on
  // under the next (at 44.1 and 22.05 kHz): the two high notes ringing
  // together beat, and the partials of the note struck under them already
  // show in the windows that look for them some 20 ms before its level
  // rises. Each note gets its region and root, starting on its strike: no
  // more than 15 ms before its note-on (the usual lead before the rise;
  // the low note's region began 18-21 ms before, in the notes before) and
  // no later than 2 ms after it.
  for (const char* file : {"vibraphone_leaps_over_beating.wav", "vibraphone_leaps_over_beating_22k.wav"}) {
    OpenFile(RenderedAudioPath(file));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    ExpectARegionOnEachNote(file, {}, -15.0);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyNamesNotesStruckSoftlyOverAStiffStringRingingOn) {
  // Plucked notes that ring on under the next, their partials a little
  // sharp of harmonic (a stiff string), the notes after the first plucked
  // softly. Over the ringing note the sound repeats only at the common
  // period of the two, an octave under the first; taking the ringing note
  // away leaves its stretched partials behind, so that the soft note brings
  // under ten times what is left (the second note was named at the common
  // period). Each row: the notes, 0.45 s apart from
  // 0.3 s, each note's level, the stretch (B in k * sqrt(1 + B k^2)) and
  // how fast the notes die away.
  struct Case {
    const char* what;
    std::vector<int> notes;
    std::vector<double> levels;
    double stretch, decay;
  };
  const Case cases[] = {
      // The fifth, 9 dB under the note it is struck over, read at the
      // common period (A2 for E4).
      {"a fifth and a fourth over a stiff string", {57, 64, 69}, {1.0, 0.35, 0.35}, 1e-4, 0.5},
      // What is left of the ringing string roughens the soft fifth's own
      // repeat as well (read A1 for E2, G2 for D3).
      {"a soft fifth over a low stiff string", {45, 52}, {1.0, 0.35}, 2e-4, 0.7},
      {"a soft fifth over a stiff string ringing long", {55, 62}, {1.0, 0.35}, 1e-4, 0.7},
  };
  for (const Case& c : cases) {
    Open(StruckNotes(c.notes, c.levels, [&](double hz, double d) {
      double note = 0.0;
      for (int k = 1; k <= 8; ++k) note += std::sin(2 * std::numbers::pi * hz * k * std::sqrt(1.0 + c.stretch * k * k) * d) / k;
      return note * std::exp(-d / c.decay);
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kStruckFirst, kStruckApart, 44100);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesAnOctaveStruckOverAHeldSynthNoteItsRegion) {
  // A synthesizer's plucked notes: each falls within a few tens of
  // milliseconds to half its level and holds it, ringing on under the next.
  // The second is struck an octave over the first: the two repeat at the
  // first's period, and the pitch reads on as the first note. The held note
  // does not die away before the strike, and the octave got no region.
  // With a second oscillator detuned a little, the held note beats and
  // swells into the strike, and it keeps a share of the power after it as
  // large as the octave's own mismatch with itself allows for (that octave
  // too got no region); the fifth struck after it, over both still held,
  // is read at the common period of all three, which only the held note
  // taken away shows as the fifth. Each row: the notes, 0.45 s apart from
  // 0.3 s, each note's level, and the detuned oscillator's level and
  // detuning (Hz).
  struct Case {
    const char* what;
    std::vector<int> notes;
    std::vector<double> levels;
    double detunedLevel = 0.0, detune = 0.0;
  };
  const Case cases[] = {
      {"A4 over A3 held", {57, 69}, {1.0, 1.4}},
      {"G4 over G3 held", {55, 67}, {1.0, 1.4}},
      {"A4 over A3 held, beating, then E4", {57, 69, 64}, {1.0, 0.75, 1.0}, 0.3, 1.6},
  };
  for (const Case& c : cases) {
    Open(StruckNotes(c.notes, c.levels, [&c](double hz, double d) {
      // Its even harmonics at half the weight of the odd ones.
      double note = 0.0;
      for (int k = 1; k <= 8; ++k)
        note += (std::sin(2 * std::numbers::pi * hz * k * d) +
                 c.detunedLevel * std::sin(2 * std::numbers::pi * (hz + c.detune) * k * d)) /
                (k % 2 ? k : 2 * k);
      return note * (0.5 + 0.5 * std::exp(-d / 0.05));
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, c.notes, kStruckFirst, kStruckApart, 44100);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyStartsAnOctaveStruckSoftlyOverARingingNoteOnItsNoteOn) {
  // Electric piano tines: an A2 dying away over half a second, and the A3
  // an octave over it struck softly while it still rings loud, its tine
  // swelling in over its first 30 ms and ringing on long. The level climbs
  // too little to show a rise, and the ringing note's period, which the
  // octave shares, breaks nowhere: the octave's region began where the
  // pitch first read it, some 30 ms after its note-on. Each row: the
  // octave's level (the A2's is 1).
  struct Case {
    const char* what;
    double level;
  };
  const Case cases[] = {{"A3 at 0.3 over A2", 0.3}, {"A3 at 0.35 over A2", 0.35}};
  for (const Case& c : cases) {
    const std::vector<int> notes = {45, 57};
    Open(StruckNotes(notes, {1.0, c.level}, [](double hz, double d) {
      double note = 0.0;
      for (int k = 1; k <= 8; ++k) note += std::sin(2 * std::numbers::pi * hz * k * d) / k;
      // The octave's tine swells in; the A2's dies away faster.
      return hz > 150.0 ? note * std::min(1.0, d / 0.03) * std::exp(-d / 1.5) : note * std::exp(-d / 0.5);
    }));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    ExpectEachNoteOnTime(c.what, notes, kStruckFirst, kStruckApart, 44100);
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyGivesEachNoteOfARingingArpeggioItsRegion) {
  // Electric piano tones (six harmonics falling off as k^-1.5, dying away
  // over 0.8 s) struck 0.45 s apart, each ringing on under the next. Up a
  // fifth, an octave, a tenth and a twelfth from the root, the notes ringing
  // together repeat only at a period they share, and the pitch reads on as
  // one note: the notes from the octave up got no region. At 22.05 kHz the
  // periods of C3 and of C2, the one its fifth rings on with it at, round
  // to frames a frame short of one being twice the other, and the fifth
  // kept the name C2. Tines (a
  // fundamental and a faint third harmonic) struck an octave over the one
  // ringing share its period (the octave got none either). Nor did the
  // electric piano's octave: the note ringing holds the octave's partials
  // as its own even harmonics, and they grow only a few times over at the
  // strike. Nor did an E4 struck softly over the C3 and G3 ringing louder:
  // the level hardly rises at its strike, though its partials, well over
  // theirs, lift the high part of the sound.
  // Electric piano and tine notes let go 20 ms before the next is struck,
  // a damper then silencing them over some 20 ms: the note before stops
  // repeating at its period where it is let go, and the cut fell 33-35 ms
  // before the next note-on, into the note before's release.
  // Electric piano notes ringing long (dying away over 1.5 s) keep the
  // chord loud under each next one: a pluck lifts neither the level nor the
  // level of the sound's slope far, and the notes from the fourth up got
  // no region. Up from G3, the chord ringing beats, its envelope lifting
  // again and again nearly as steeply as a strike: the third and fifth
  // notes were cut 70-200 ms before their note-on, into the note before.
  // Up G2, D3, B3, D4 ringing long, the B3 is heard coming in over the
  // chord, and the D4 struck over them all finds its partials ringing
  // there already (the D3's octave, the G2's harmonics), so that they grow
  // only some six times over at its strike: it got no region.
  // Plucked up F#2, C#3, F#3, A#3, C#4, the F#3 struck over the two
  // ringing finds its fundamental and lower partials on their harmonics
  // (the F#2's octave, the C#3's fourth partial ...), so that its partials
  // grow only some five times over at its strike: it got no region.
  // A string plucked softly an octave over the one ringing loud (its upper
  // partials dying away faster) lifts neither the level nor the note's
  // partials far, and the pitch reads on as the low note: the octave got no
  // region, though it brings power only to the low note's even harmonics.
  // An electric piano's octave struck softly over its note ringing on with
  // a slow tremolo, the level swelling into the strike (not dying away
  // before it, as a ringing note's does): the octave got no region.
  // The same note struck again, a held note with a deep tremolo (its
  // level rising 6 dB and more within 15 ms six times a second), and a
  // held note of two strings a little apart, each partial beating, are one
  // note each: one region. Each row: the notes, their tone, and the roots of
  // the regions, each starting 20 ms before to 2 ms after the note-on of
  // the first of its run of notes.
  // An electric piano tone dying away by a factor e every |decay| s.
  const auto ringing = [](double decay) {
    return [decay](double hz, double d) {
      double note = 0.0;
      for (int k = 1; k <= 6; ++k) note += std::sin(2 * std::numbers::pi * hz * k * d) / std::pow(k, 1.5);
      return note * std::exp(-d / decay);
    };
  };
  const auto piano = ringing(0.8);
  const auto ringingLong = ringing(1.5);
  const auto tine = [](double hz, double d) {
    const double p = 2 * std::numbers::pi * hz * d;
    return (std::sin(p) + 0.2 * std::sin(3 * p)) * std::exp(-d / 0.8);
  };
  // Let go 20 ms before the next strike, then dying away over 20 ms.
  const auto letGo = [](const std::function<double(double, double)>& tone) {
    return [tone](double hz, double d) {
      const double held = kStruckApart - 0.02;
      return tone(hz, d) * (d < held ? 1.0 : std::exp(-(d - held) / 0.02));
    };
  };
  const auto tremolo = [](double hz, double d) {
    double note = 0.0;
    for (int k = 1; k <= 5; ++k) note += std::sin(2 * std::numbers::pi * hz * k * d) / k;
    return note * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 6.0 * d));
  };
  // A plucked string: eight harmonics falling off as 1/k, the upper ones
  // dying away faster.
  const auto pluck = [](double hz, double d) {
    double note = 0.0;
    for (int k = 1; k <= 8; ++k) note += std::sin(2 * std::numbers::pi * hz * k * d) / k * std::exp(-d * k / 1.5);
    return note;
  };
  // Two strings a little apart (1.5 Hz), held: each partial beats, the k-th
  // k times as fast.
  const auto beating = [](double hz, double d) {
    double note = 0.0;
    for (int k = 1; k <= 6; ++k)
      note += (std::sin(2 * std::numbers::pi * hz * k * d) + std::sin(2 * std::numbers::pi * (hz + 1.5) * k * d)) / k;
    return 0.5 * note;
  };
  // An electric piano tone hardly dying away, with a slow tremolo (2 Hz,
  // 12% deep) swelling fastest 30 ms before the next note is struck.
  const auto swelling = [](double hz, double d) {
    double note = 0.0;
    for (int k = 1; k <= 6; ++k) note += std::sin(2 * std::numbers::pi * hz * k * d) / std::pow(k, 1.5);
    const double tremolo = 1.0 + 0.12 * std::sin(2 * std::numbers::pi * 2.0 * (d - (kStruckApart - 0.03)));
    return note * std::exp(-d / 5.0) * tremolo;
  };
  struct Case {
    const char* what;
    std::vector<int> notes;
    std::function<double(double, double)> tone;
    std::vector<int> roots;
    std::vector<double> levels = {};  // each note's level; all 1 where empty
    uint32_t rate = 44100;
  };
  const Case cases[] = {
      {"an arpeggio up from C3", {48, 55, 60, 64, 67}, piano, {48, 55, 60, 64, 67}},
      {"an arpeggio up from C3 at 22.05 kHz", {48, 55, 60, 64, 67}, piano, {48, 55, 60, 64, 67}, {}, 22050},
      {"an arpeggio up from G3", {55, 62, 67, 71, 74}, piano, {55, 62, 67, 71, 74}},
      {"an octave over C3 ringing", {48, 60}, tine, {48, 60}},
      {"an octave over G3 ringing", {55, 67}, tine, {55, 67}},
      {"an electric piano's octave over C3 ringing", {48, 60}, piano, {48, 60}},
      {"an electric piano's octave over G3 ringing", {55, 67}, piano, {55, 67}},
      {"A3 plucked softly over A2 ringing", {45, 57}, pluck, {45, 57}, {1.0, 0.35}},
      {"E4 struck softly over C3 and G3 ringing", {48, 55, 64}, piano, {48, 55, 64}, {1.0, 0.6, 0.5}},
      {"A#4 struck softly over A#3 swelling", {58, 70}, swelling, {58, 70}, {1.0, 0.6}},
      {"an arpeggio up from C3 let go before each strike", {48, 52, 55, 60, 64}, letGo(piano), {48, 52, 55, 60, 64}},
      {"an arpeggio up from G3 let go before each strike", {55, 62, 67, 71, 74}, letGo(piano), {55, 62, 67, 71, 74}},
      {"tines down from C4 let go before each strike", {60, 57, 53, 50}, letGo(tine), {60, 57, 53, 50}},
      {"an arpeggio up from D4 ringing long", {62, 69, 74, 78, 81}, ringingLong, {62, 69, 74, 78, 81}},
      {"an arpeggio up from G3 ringing long", {55, 62, 67, 71, 74}, ringingLong, {55, 62, 67, 71, 74}},
      {"a chord up from G2 ringing long", {43, 50, 59, 62}, ringingLong, {43, 50, 59, 62}},
      {"an arpeggio plucked up from F#2", {42, 49, 54, 58, 61}, pluck, {42, 49, 54, 58, 61}},
      {"A3 struck three times", {57, 57, 57}, piano, {57}},
      {"A3 held with a tremolo", {57}, tremolo, {57}},
      {"A3 held with beating partials", {57}, beating, {57}},
  };
  for (const Case& c : cases) {
    Open(StruckNotes(c.notes, c.levels.empty() ? std::vector<double>(c.notes.size(), 1.0) : c.levels, c.tone, c.rate),
         c.rate);
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency)) << c.what;
    std::vector<int> roots;
    for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
    EXPECT_EQ(roots, c.roots) << c.what;
    std::vector<double> onsets;
    for (size_t i = 0; i < c.notes.size(); ++i)
      if (i == 0 || c.notes[i] != c.notes[i - 1]) onsets.push_back(kStruckFirst + kStruckApart * static_cast<double>(i));
    for (size_t i = 0; i < std::min(onsets.size(), doc_regions().size()); ++i) {
      const double ms = (doc_regions()[i].startSample / static_cast<double>(c.rate) - onsets[i]) * 1000.0;
      EXPECT_TRUE(ms >= -20.0 && ms <= 2.0) << c.what << ": region " << i << " starts " << ms << " ms from its note-on";
    }
  }
}

TEST_F(ChopTempoCommandsTest, ByFrequencyCutsANoteReadOnlyAfterAStretchOfNoClearPitchWhereTheNoteBeforeWasLast) {
  // A synthesizer guitar's B4 struck an octave over its B3 held: its level
  // does not rise, the held note's period does not break (it beats with
  // itself), and the pitch reads both notes two octaves under them, with
  // no clear note for 128 ms between the two readings. The B4's region
  // began where it was read, 113 ms into it, and the key before played its
  // start. A region starts between 20 ms before and 2 ms after its onset.
  const char* const file = "trash_guitar_octave_over_held.wav";
  OpenFile(RenderedAudioPath(file));
  ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
  const double rate = Doc().audio.format.nSamplesPerSec;
  const std::vector<RenderedNote> played = RenderedNotes(file);
  ASSERT_EQ(played.size(), 2u);
  const double onset = played[1].onset * rate;
  ASSERT_FALSE(doc_regions().empty());
  const double ms = MsFromNearestStart(onset, rate);
  EXPECT_GE(ms, -20.0);
  EXPECT_LE(ms, 2.0);
}

TEST_F(ChopTempoCommandsTest, ByFrequencyMakesNoRegionOfAPartialOctavesUp) {
  // Marimba notes stepping by a semitone or two: each strike rings with a
  // strong partial two octaves over its note, which can read as a leap over
  // the note before where the next note is struck. A choir rising by a
  // semitone or a tone: where the level of a held note dips and comes back
  // as its voices beat, its octave stands out for a moment, as a note
  // struck an octave over a ringing one would. One region per note, in
  // order and with its root (none an octave or two up), each starting no
  // later than 2 ms after its note-on.
  for (const char* file : {"timgm_marimba_phrase.wav", "timgm_choir_steps.wav"}) {
    OpenFile(RenderedAudioPath(file));
    ASSERT_TRUE(Run(cmd::kAutoChopByFrequency));
    const std::vector<RenderedNote> played = RenderedNotes(file);
    const double rate = Doc().audio.format.nSamplesPerSec;
    std::vector<int> roots, notes;
    for (const Region& r : doc_regions()) roots.push_back(r.rootNote);
    for (const RenderedNote& n : played) notes.push_back(n.note);
    ASSERT_EQ(roots, notes) << file;
    for (size_t i = 0; i < played.size(); ++i)
      EXPECT_LE((doc_regions()[i].startSample - played[i].onset * rate) / rate * 1000.0, 2.0) << file << " note " << i;
  }
}

TEST_F(ChopTempoCommandsTest, SimpleChopsCutPluckedNotesBeforeTheirAttacks) {
  // A recorded pizzicato phrase: each pluck rises over tens of milliseconds,
  // and the quietest block before its loudest lies well into that rise.
  // Both transient chops cut at most a few milliseconds after the note-on
  // (where a sampled pluck is still quiet), never later.
  const std::vector<RenderedNote> played = RenderedNotes("pizzicato_phrase.wav");
  ASSERT_EQ(played.size(), 5u);
  for (const int id : {cmd::kAutoChopPercussive, cmd::kAutoChopMelodic}) {
    OpenFile(RenderedAudioPath("pizzicato_phrase.wav"));
    ASSERT_TRUE(Run(id));
    const double rate = Doc().audio.format.nSamplesPerSec;
    const std::vector<Region>& regions = doc_regions();
    ASSERT_EQ(regions.size(), played.size() + 1) << id;  // the first region is the lead-in from frame 0
    for (size_t i = 0; i < played.size(); ++i) {
      const double ms = (regions[i + 1].startSample - played[i].onset * rate) / rate * 1000.0;
      EXPECT_GE(ms, -20.0) << id << " note " << i;
      EXPECT_LE(ms, 5.0) << id << " note " << i;
    }
  }
}

TEST_F(ChopTempoCommandsTest, BpmFromLengthAsksAndWrites) {
  Open(std::vector<int16_t>(88200));
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Run(cmd::kFindBpmFromLength));
  ASSERT_EQ(host.Texts().size(), 1u);
  EXPECT_EQ(host.Texts()[0], "120.00 BPM (1 bar(s), 4 beats)\nEstimated from entire file\n\nUse this BPM?");
  EXPECT_FLOAT_EQ(Doc().instrument.params.bpm, 120.0f);
  EXPECT_EQ(Doc().instrument.params.beats, 4);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_FALSE(Doc().CanUndo());
}

TEST_F(ChopTempoCommandsTest, BpmFromLengthOfAShortPlaybackRegionNoChanges) {
  Open(std::vector<int16_t>(88200));
  model->loopIn = 1000;
  model->loopOut = 1000 + 13230;  // 0.3 s
  model->loopPlayback = true;
  host.Answer(MessageAnswer::No);
  ASSERT_TRUE(Run(cmd::kFindBpmFromLength));
  EXPECT_EQ(host.Texts()[0], "800.00 BPM (1 bar(s), 4 beats)\nEstimated from playback region\n\nUse this BPM?");
  EXPECT_FLOAT_EQ(Doc().instrument.params.bpm, 120.0f);
  EXPECT_FALSE(Doc().IsModified());
}

TEST_F(ChopTempoCommandsTest, BpmFromTransientsOfAClickTrack) {
  Open(RenderMono(8 * 44100, 44100, Clicks(HitTimes(16, 0.5))));
  Doc().instrument.params.bpm = 90.0f;
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Run(cmd::kFindBpmFromTransients));
  ASSERT_EQ(host.Texts().size(), 1u);
  EXPECT_EQ(host.Texts()[0],
            "BPM Detection (Volume Analysis):\n\nBase Average Volume Analysis detected peaks at ~120 BPM.\nRefined for "
            "entire file duration:\n\n>> 120.00 BPM\n>> 16 Beats\n\nSet this BPM to Global Data?");
  EXPECT_FLOAT_EQ(Doc().instrument.params.bpm, 120.0f);
  EXPECT_EQ(Doc().instrument.params.beats, 16);
}

TEST_F(ChopTempoCommandsTest, FindBeatsOnShortAudioWarnsAndStillRuns) {
  Open(RenderMono(2 * 44100, 44100, Clicks(HitTimes(4, 0.5))));
  host.Answer(MessageAnswer::No);
  ASSERT_TRUE(Run(cmd::kFindBeats));
  EXPECT_THAT(frame.Lines(), Contains("Processing audio: 2.00 seconds, 44100 Hz, 1 channels, 16 bits, 88200 samples, "
                                      "176400 bytes"));
  EXPECT_THAT(frame.Lines(), Contains("Warning: Audio is only 2.00 seconds long. Beat detection works best with at "
                                      "least 6 seconds of audio."));
  // Either outcome ends in a box and a log line.
  EXPECT_FALSE(host.Texts().empty());
  EXPECT_FALSE(Doc().IsModified());
}

TEST_F(ChopTempoCommandsTest, FindBeatsMarksBeatsOfAClickTrack) {
  Open(RenderMono(8 * 44100, 44100, Clicks(HitTimes(16, 0.5))));
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Run(cmd::kFindBeats));
  ASSERT_GE(model->beatMarkers.size(), 8u);
  EXPECT_NEAR(Doc().instrument.params.bpm, 120.0f, 2.0f);  // the tracker works in hops of 512
  EXPECT_THAT(frame.Lines().back(), HasSubstr("Beat Detection: "));
}

TEST_F(ChopTempoCommandsTest, AdjustLoopToBpmCutsAndEmptiesRegions) {
  Open(std::vector<int16_t>(90000, 100));
  InstrumentData& inst = Doc().instrument;
  inst.hasInstrument = true;
  inst.regions = {Region{0, 80000}, Region{80000, 89000, 85000, 89000}, Region{89000, 90000, 89100, 89900}};
  model->beatMarkers = {1, 2, 3};
  model->loopIn = 89500;
  model->loopOut = 89900;
  chopDialogs.adjust = [](AdjustToBpmValues& v) {
    AdjustToBpmForm form(v.currentLength, v.sampleRate, v.bpm);
    form.SetBeatsText("4");
    if (form.Accept()) return false;
    v.bpm = form.Bpm();
    v.targetLength = form.TargetLength();
    return true;
  };
  ASSERT_TRUE(Run(cmd::kAdjustLoopToBpm));
  EXPECT_EQ(chopDialogs.adjustSeen.currentLength, 90000);
  EXPECT_EQ(Doc().FrameCount(), 88200);
  EXPECT_EQ(inst.regions[1].endSample, 88200);
  // The loop that reached past the new end stays inside its region.
  EXPECT_EQ(inst.regions[1].loopStart, 85000);
  EXPECT_EQ(inst.regions[1].loopEnd, 88200);
  // The region past the end is emptied at the new end (not left beyond it,
  // where a click on its key would select frames the audio no longer has)
  // and its loop removed.
  EXPECT_EQ(inst.regions[2].startSample, 88200);
  EXPECT_EQ(inst.regions[2].endSample, 88200);
  EXPECT_FALSE(inst.regions[2].HasLoop());
  EXPECT_THAT(frame.Lines(), Contains("Region 2 loop removed (it lay beyond the new end of the audio)."));
  EXPECT_THAT(frame.Lines(), Contains("Removed 0.041 seconds (1800 samples) to fit BPM"));
  EXPECT_TRUE(model->beatMarkers.empty());
  EXPECT_EQ(model->loopIn, 0);
  EXPECT_EQ(model->loopOut, 0);
  Doc().Undo();
  EXPECT_EQ(Doc().FrameCount(), 90000);
  EXPECT_EQ(inst.regions[2].endSample, 90000);
}

TEST_F(ChopTempoCommandsTest, AdjustLoopToBpmPadsWithSilenceAndStoresTheTempo) {
  Open(std::vector<int16_t>(90000, 100));
  chopDialogs.adjust = [](AdjustToBpmValues& v) {
    v.bpm = 100.0;
    v.targetLength = BeatsLengthFrames(100.0, 4, v.sampleRate);
    return true;
  };
  // The audio before becomes the undo step's snapshot as it lies, not a
  // copy made on the window's thread.
  SnapshotSourceProbe probe(Doc().undoHistory);
  const uint8_t* const held = Doc().audio.data.data();
  const std::vector<uint8_t> audioBefore = Doc().audio.data;
  const InstrumentData instrumentBefore = Doc().instrument;
  ASSERT_TRUE(Run(cmd::kAdjustLoopToBpm));
  EXPECT_EQ(probe.Sources(), std::vector<const uint8_t*>{held});
  EXPECT_EQ(Doc().FrameCount(), 105840);
  EXPECT_FLOAT_EQ(Doc().instrument.params.bpm, 100.0f);
  EXPECT_THAT(frame.Lines(), Contains("Added 0.359 seconds (15840 samples) of silence to fit BPM"));
  const auto* x = reinterpret_cast<const int16_t*>(Doc().audio.data.data());
  EXPECT_EQ(x[89999], 100);
  EXPECT_EQ(x[105839], 0);

  const std::vector<uint8_t> audioAfter = Doc().audio.data;
  const InstrumentData instrumentAfter = Doc().instrument;
  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, audioBefore);
  EXPECT_EQ(Doc().instrument, instrumentBefore);
  Doc().Redo();
  EXPECT_EQ(Doc().audio.data, audioAfter);
  EXPECT_EQ(Doc().instrument, instrumentAfter);
}

TEST_F(ChopTempoCommandsTest, AdjustLoopToBpmRefusals) {
  Open(std::vector<int16_t>(1000));
  Doc().instrument.params.bpm = 0.0f;
  ASSERT_TRUE(Run(cmd::kAdjustLoopToBpm));
  EXPECT_EQ(host.Texts().back(), "BPM is not set in global parameters. Please set BPM first.");
  // A target no file can hold is refused before anything is allocated.
  Doc().instrument.params.bpm = 120.0f;
  chopDialogs.adjust = [](AdjustToBpmValues& v) {
    v.bpm = 120.0;
    v.targetLength = int64_t{1} << 40;
    return true;
  };
  ASSERT_TRUE(Run(cmd::kAdjustLoopToBpm));
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_FALSE(Doc().CanUndo());
}

TEST(AdjustToBpmFormTest, FieldsAndResult) {
  AdjustToBpmForm form(90000, 44100, 120.0);
  EXPECT_EQ(form.bpmText, "120.0");
  EXPECT_EQ(form.CurrentLengthText(), "90000 samples (2.041 sec)");
  EXPECT_EQ(form.CurrentBeatsText(), "4.08");
  EXPECT_EQ(form.beatsText, "4");
  EXPECT_EQ(form.barsText, "1");
  EXPECT_EQ(form.ResultText(), "Will cut 0.041 seconds (1800 samples)");
  form.bpmText = "100";
  EXPECT_EQ(form.ResultText(), "Will add 0.359 seconds (15840 samples)");
  ASSERT_FALSE(form.Accept().has_value());
  EXPECT_EQ(form.TargetLength(), 105840);
  EXPECT_EQ(form.Bpm(), 100.0);
  // A decimal comma, as a German user types it, is the same number.
  form.bpmText = "97,5";
  ASSERT_FALSE(form.Accept().has_value());
  EXPECT_EQ(form.Bpm(), 97.5);
}

TEST(AdjustToBpmFormTest, BarsAndBeatsFollowEachOther) {
  AdjustToBpmForm form(88200, 44100, 120.0);
  form.SetBeatsText("6");
  EXPECT_EQ(form.barsText, "1.50");
  form.SetMode(AdjustToBpmForm::Mode::kBars);
  EXPECT_EQ(form.beatsText, "6");  // 4 x 1.50
  form.SetBarsText("3");
  EXPECT_EQ(form.beatsText, "12");
  form.SetTimeSignature("3", "4");
  EXPECT_EQ(form.beatsText, "9");
  form.StepBars(-5);
  EXPECT_EQ(form.barsText, "1");
  EXPECT_EQ(form.beatsText, "3");
  form.SetMode(AdjustToBpmForm::Mode::kBeats);
  form.StepBeats(-10);
  EXPECT_EQ(form.beatsText, "1");
}

TEST(AdjustToBpmFormTest, OkRefusesWhatItCannotUse) {
  struct Case {
    const char* bpm;
    const char* beats;
    const char* warning;
  };
  const Case cases[] = {
      {"", "4", "Please enter a valid BPM value."},
      {"0.01", "4", "Please enter a BPM value from 20 to 999."},
      {"1000", "4", "Please enter a BPM value from 20 to 999."},
      {"120", "0", "Please enter a valid number of beats."},
  };
  for (const Case& c : cases) {
    AdjustToBpmForm form(1000, 44100, 120.0);
    form.bpmText = c.bpm;
    form.beatsText = c.beats;
    EXPECT_EQ(form.Accept().value_or(""), c.warning) << c.bpm;
  }
}

}  // namespace
}  // namespace zandrel
