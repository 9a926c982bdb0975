/*
 * Tests the loop maker from end to end: how pattern notes are mapped onto a kit's root keys, how
 * pattern files and MIDI files are loaded or refused, and how RenderPatternLoop turns a kit, an
 * instrument and a list of events into a loop that is written out byte for byte. The helpers at
 * the top build events, kits and a renderer input, and read single frames back as floats. Each
 * render test builds its kit, renders, and checks sample values at frames worked out from the
 * tempo and the tick times. Ticks run 960 to a beat, and at 44100 Hz and 120 BPM a beat is 22050
 * frames.
 */
#include "tools/loop_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "document/instrument_chunks.h"
#include "dsp/sample_access.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/wav_builder.h"
#include "tools/kit_fixture.h"
#include "tools/midi_builder.h"

namespace zandrel {
namespace {

// A note event of type 2 at |time| ticks with 240 in its third field. Type 2 is the kind the
// pattern loader keeps as a note, while type 1 is dropped (see StatusTable).
PatternEvent Hit(int note, int64_t time, double velocity = 1.0) { return {2, time, 240, note, velocity, 0, 0, 0}; }

// Lays out one 100-frame region per root, back to back and in the order given. So {36, 38, 42}
// gives regions 0, 1 and 2 at frames 0, 100 and 200, and the regionMap checks below rely on that
// index order.
InstrumentData KitWithRoots(std::initializer_list<int> roots) {
  std::vector<Region> regions;
  int64_t start = 0;
  for (int root : roots) {
    regions.push_back(test::MakeRegion(start, start + 100, root));
    start += 100;
  }
  return test::MakeInstrument(regions);
}

// Converts a single frame of one channel through ChannelToFloat, using the file's own bit width
// and block align, so one function serves every sample width the tests write.
float ReadFrame(const CWavLoader& wav, int64_t frame, int channel = 0) {
  std::vector<float> out;
  ChannelToFloat(wav.data, out, frame, 1, channel, wav.format.wBitsPerSample, wav.format.nBlockAlign);
  return out[0];
}

// ----------------------------------------------------------- note map --

TEST(NoteMap, NearestRootBelowWinsATie) {
  // Ties go to the lower root: 37 is one step from both 36 and 38 and maps to 36, and 40 is two
  // from both 38 and 42 and maps to 38. Notes below the lowest root (30) or above the highest (50)
  // take the nearest end.
  const InstrumentData kit = KitWithRoots({36, 38, 42});
  const NoteMapTables t = BuildNoteMap(&kit, "C2", {});
  const std::pair<int, int> cases[] = {{36, 36}, {37, 36}, {39, 38}, {40, 38}, {41, 42}, {30, 36}, {50, 42}};
  for (const auto& [note, root] : cases) EXPECT_EQ(t.noteMap[note], root) << note;
  // regionMap holds the index of the region whose root won, so 41 maps to region 2 (root 42).
  EXPECT_EQ(t.regionMap[41], 2);
  EXPECT_EQ(t.regionMap[37], 0);
  EXPECT_EQ(t.rootList[0], 36);
  EXPECT_EQ(t.rootList[2], 42);
  EXPECT_EQ(t.RootCount(), 3);
}

TEST(NoteMap, KitStartNoteShiftsThePattern) {
  // "C3" is 48, twelve above the default start of 36, so pattern note n looks up kit note n + 12.
  // That sends 36 to 48, and 115 to 127, whose nearest root is 59.
  InstrumentData kit = KitWithRoots({48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59});
  NoteMapTables t = BuildNoteMap(&kit, "C3", {});
  EXPECT_EQ(t.noteMap[36], 48);
  EXPECT_EQ(t.noteMap[37], 49);
  EXPECT_EQ(t.noteMap[115], 59);
  EXPECT_EQ(t.noteMap[116], -1);  // 116 + 12 lies beyond the keyboard
  EXPECT_EQ(BuildNoteMap(&kit, "48", {}).noteMap[36], 48);
  // Neither a name nor a number reads as 0: pattern note 36 plays kit note 0's nearest root.
  t = BuildNoteMap(&kit, "drums", {});
  EXPECT_EQ(t.noteMap[36], 48);
  EXPECT_EQ(t.noteMap[0], -1);
  // Out of range, oversized included, counts as 36.
  for (const char* text : {"200", "-3", "99999999999999999999", "128"}) EXPECT_EQ(KitStartNote(text), 36) << text;
}

TEST(NoteMap, CustomMappingTable) {
  const std::pair<const char*, CustomMapping> cases[] = {
      {"C2>D4, D2>F#4", {{36, 62}, {38, 66}}},
      {"36>40", {{36, 40}}},
      {"C2>D2, C2>E2", {{36, 40}}},           // the later pair wins
      {"C-1>C4, C4>0, 60>128", {}},           // 0 and 128 cannot be mapped
      {" , C2, >D2, C2>, x>y", {}},           // pieces without both sides; words read as 0
      {"99999999999999>40, 40>-99999999999999999999", {}},  // oversized numbers are out of range
      {"", {}},
  };
  // Names read with C2 as 36 (so D4 is 62, F#4 is 66 and C-1 is 0). A pair is dropped when either
  // side is 0, 128 or beyond, is missing, or does not parse.
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseCustomMapping(text), expected) << text;
}

TEST(NoteMap, CustomMappingIgnoresTheKitStartShift) {
  const InstrumentData kit = KitWithRoots({36, 38, 40, 48});
  // The custom pair sends pattern 36 straight to kit note 40, region 2, with no C3 shift. Unmapped
  // 37 still takes the shift: 37 + 12 = 49, and its nearest root is 48.
  const NoteMapTables t = BuildNoteMap(&kit, "C3", ParseCustomMapping("C2>E2"));
  EXPECT_EQ(t.noteMap[36], 40);
  EXPECT_EQ(t.regionMap[36], 2);
  EXPECT_EQ(t.noteMap[37], 48);
}

TEST(NoteMap, RootsOutsideTheKeyboardTakeNoPart) {
  InstrumentData kit = KitWithRoots({200, 38, -1, 1000000});
  const NoteMapTables t = BuildNoteMap(&kit, "C2", {});
  // With 200, -1 and 1000000 off the keyboard, 38 is the only usable root, so every note from 0 to
  // 127 maps to it.
  for (int n = 0; n < 128; ++n) EXPECT_EQ(t.noteMap[n], n + 0 < 128 ? 38 : -1) << n;
  EXPECT_EQ(t.regionMap[36], 1);
  EXPECT_EQ(t.rootList[0], 200);  // the root list shows what the regions hold
  // A null instrument, or one whose only root is off the keyboard (300), maps nothing.
  EXPECT_EQ(BuildNoteMap(nullptr, "C2", {}).noteMap[36], -1);
  InstrumentData none = KitWithRoots({300});
  EXPECT_EQ(BuildNoteMap(&none, "C2", {}).noteMap[36], -1);
}

TEST(NoteMap, AutoMapPairsByRank) {
  const InstrumentData kit = KitWithRoots({38, 36, 37, 36});
  const std::vector<PatternEvent> events = {Hit(46, 0), Hit(36, 0), Hit(38, 10), Hit(42, 20), Hit(36, 30)};
  // The pattern's distinct notes in order are 36, 38, 42 and 46, and the kit's distinct roots are
  // 36, 37 and 38. Pairing by rank gives 36 to 36, 38 to 37 and 42 to 38; 46 has no fourth root.
  // The text holds only the two pairs that move a note.
  const AutoMapResult r = AutoMapNotes(events, &kit);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.text, "D2>C#2, F#2>D2");

  const InstrumentData noRoots = KitWithRoots({-1, 200});
  const InstrumentData empty = test::MakeInstrument({});
  EXPECT_EQ(AutoMapNotes({}, &kit).warning, "Please load a pattern file first.");
  EXPECT_EQ(AutoMapNotes(events, &empty).warning, "No instrument regions available.");
  EXPECT_EQ(AutoMapNotes(events, nullptr).warning, "No instrument regions available.");
  // A note number of 300 is not counted as a note event.
  EXPECT_EQ(AutoMapNotes({Hit(300, 0)}, &kit).warning, "No note events found in pattern.");
  EXPECT_EQ(AutoMapNotes(events, &noRoots).warning, "No valid root keys found in instrument regions.");
}

// ------------------------------------------------------ pattern loads --

TEST(PatternLoad, BarsFromTheLatestStart) {
  // A bar is 3840 ticks (four beats of 960), counted from the latest start. Tick 3839 still lies
  // in bar 1, and 3840 begins bar 2.
  EXPECT_EQ(BarsOfPattern({Hit(36, 3839)}), 1);
  EXPECT_EQ(BarsOfPattern({Hit(36, 3840), Hit(36, 0)}), 2);
  EXPECT_EQ(BarsOfPattern({Hit(36, -50000)}), 1);  // never below one bar
  EXPECT_EQ(BarsOfPattern({Hit(36, 256 * 3840 - 1)}), 256);
  // Bar 257 begins at 256 * 3840, so the count becomes -1, and it does the same for INT64_MAX
  // without overflowing.
  EXPECT_EQ(BarsOfPattern({Hit(36, 256 * 3840)}), -1);
  EXPECT_EQ(BarsOfPattern({Hit(36, INT64_MAX)}), -1);
}

TEST(PatternLoad, StatusTable) {
  auto bytes = [](const std::string& s) { return test::Text(s); };
  struct Case {
    std::string text;
    PatternLoadStatus status;
    const char* warning;
    size_t events;
    int bars;
  };
  // In the first case the type-1 event is dropped and the one note at tick 4000 lies past 3840, so
  // the pattern has two bars. 1e12 ticks is far past 256 bars.
  const Case cases[] = {
      {R"({"events":[{"type":2,"time":4000,"1":36},{"type":1,"time":0}]})", PatternLoadStatus::kLoaded, "", 1, 2},
      {"nothing here", PatternLoadStatus::kNoEvents, "Failed to parse pattern file or file is empty.", 0, 0},
      {R"({"events":[{"type":1}]})", PatternLoadStatus::kNoNotes, "No note events found in pattern file.", 0, 0},
      {R"({"events":[{"type":2,"time":1e12}]})", PatternLoadStatus::kTooLong, "The pattern is longer than 256 bars.",
       0, 0},
  };
  for (const Case& c : cases) {
    const PatternLoad load = LoadPatternBytes(bytes(c.text), false);
    EXPECT_EQ(load.status, c.status) << c.text;
    EXPECT_EQ(load.warning, c.warning) << c.text;
    EXPECT_EQ(load.events.size(), c.events) << c.text;
    EXPECT_EQ(load.bars, c.bars) << c.text;
  }
  // The second argument selects the MIDI reader, which has its own empty-file warning.
  EXPECT_EQ(LoadPatternBytes({}, true).warning, "Failed to parse MIDI file or file is empty.");
}

TEST(PatternLoad, EveryNoteWithinTheBarLimitOrARefusalThatSaysWhy) {
  using test::EvenNotes;
  using test::Join;
  using test::MidiHeader;
  using test::Track;
  struct Case {
    const char* what;
    test::MidiBytes file;
    PatternLoadStatus status;
    size_t notes;
    int bars;
    std::string warning;
  };
  const Case cases[] = {
      // 100000 notes over 196 bars, 70000 in one track and 30000 in another.
      {"two tracks", Join({MidiHeader(1, 2, 960), Track(EvenNotes(70000, 7, 36)), Track(EvenNotes(30000, 25, 38))}),
       PatternLoadStatus::kLoaded, 100000, 196, ""},
      // 100000 notes over 300 bars: more than the loop maker renders.
      {"300 bars", Join({MidiHeader(0, 1, 960), Track(EvenNotes(100000, 11, 36))}), PatternLoadStatus::kTooLong, 0,
       0, "The pattern is longer than 256 bars."},
      {"too many notes", Join({MidiHeader(0, 1, 960), Track(EvenNotes(kMaxPatternEvents + 1, 1, 36))}),
       PatternLoadStatus::kTooLarge, 0, 0,
       "The MIDI file holds more than 1048576 notes, more than the loop maker reads."},
  };
  // Every refusal comes with no events and zero bars, so a caller cannot render part of a refused
  // file.
  for (const Case& c : cases) {
    const PatternLoad load = LoadPatternBytes(c.file, true);
    EXPECT_EQ(load.status, c.status) << c.what;
    EXPECT_EQ(load.events.size(), c.notes) << c.what;
    EXPECT_EQ(load.bars, c.bars) << c.what;
    EXPECT_EQ(load.warning, c.warning) << c.what;
  }
}

TEST(PatternLoad, AFileRefusedForItsSizeSaysSo) {
  test::TempDir dir;
  // 4.67 MB: a pattern whose events are followed by spaces.
  std::string text = R"({"events":[{"type":2,"time":0,"1":36,"2":1.0}]})";
  // 4896850 bytes / 1048576 is 4.67, the figure the warnings show. The limit is 4 such units, and
  // both readers refuse the file by its size before parsing it.
  text.resize(4896850, ' ');
  test::WriteFileBytes(dir / "big.mpcpattern", test::Text(text));
  test::WriteFileBytes(dir / "big.mid", test::MidiBytes(4896850, 0));
  struct Case {
    const char* name;
    const char* warning;
  };
  const Case cases[] = {
      {"big.mpcpattern", "The pattern file is 4.67 MB; the loop maker reads files of up to 4 MB."},
      {"big.mid", "The MIDI file is 4.67 MB; the loop maker reads files of up to 4 MB."},
  };
  for (const Case& c : cases) {
    const PatternLoad load = LoadPatternFile(dir / c.name);
    EXPECT_EQ(load.status, PatternLoadStatus::kTooLarge) << c.name;
    EXPECT_EQ(load.warning, c.warning) << c.name;
  }
}

TEST(PatternLoad, ANamedPipeGivesNothingWithoutWaitingForAWriter) {
  // Chosen as a pattern or a MIDI file, a pipe is no file to read: the
  // loader refuses it at once (the pipe's watchdog frees a reader that
  // waits, after 3 s, and the test fails).
  test::TempDir dir;
  for (const char* name : {"pipe.mid", "pipe.mpcpattern"}) {
    test::NamedPipe pipe(dir / name, 3000);
    ASSERT_TRUE(pipe.Created());
    const PatternLoad load = LoadPatternFile(pipe.Path());
    EXPECT_EQ(load.status, PatternLoadStatus::kNoEvents) << name;
    EXPECT_TRUE(load.events.empty()) << name;
    EXPECT_FALSE(pipe.Rescued()) << name;
    // Reading the pipe directly must also return at once with nothing. Rescued is checked again
    // afterwards, so the watchdog did not have to free it either.
    EXPECT_TRUE(ReadFileBytes(pipe.Path()).empty()) << name;
    EXPECT_FALSE(pipe.Rescued()) << name;
  }
}

TEST(PatternLoad, ReaderByEnding) {
  // The ending is matched without regard to case, and a bare "midi" counts while a bare "mid" does
  // not.
  for (const char* name : {"a.mid", "A.MIDI", "x.Mid", "midi"}) EXPECT_TRUE(IsMidiPatternPath(name)) << name;
  for (const char* name : {"a.mpcpattern", "a.mi", "a.txt", "mid"}) EXPECT_FALSE(IsMidiPatternPath(name)) << name;

  test::TempDir dir;
  const test::MidiBytes midi = test::Join(
      {test::MidiHeader(0, 1, 960), test::Track(test::Join({test::NoteOn(0, 36, 100), test::NoteOff(10, 36)}))});
  test::WriteFileBytes(dir / "beat.MIDI", midi);
  EXPECT_EQ(LoadPatternFile(dir / "beat.MIDI").status, PatternLoadStatus::kLoaded);
  // The reader is chosen by the file's ending, not its content, so MIDI bytes in a .mpcpattern
  // file parse as no events.
  test::WriteFileBytes(dir / "beat.mpcpattern", midi);  // MIDI bytes read as a pattern text
  EXPECT_EQ(LoadPatternFile(dir / "beat.mpcpattern").status, PatternLoadStatus::kNoEvents);
}

TEST(PatternLoad, OutputPathEndsInWav) {
  EXPECT_EQ(WithWavExtension("loop"), "loop.wav");
  EXPECT_EQ(WithWavExtension("loop.WAV"), "loop.WAV");
  EXPECT_EQ(WithWavExtension("loop.mp3"), "loop.mp3.wav");
  // A dot in a directory name is not read as the file's extension.
  EXPECT_EQ(WithWavExtension("/tmp/a.b/loop"), "/tmp/a.b/loop.wav");
}

// ------------------------------------------------------------- render --

struct Kit {
  // The instrument's regions are frame ranges into this audio.
  CWavLoader audio;
  InstrumentData instrument;
};

// A mono kit at 44100 Hz: region 0 (root 36) a single full-scale impulse
// followed by silence, region 1 (root 38) a ramp of 30000 frames.
Kit DrumKit() {
  // Frames 0 to 99 hold the impulse and silence, and frames 100 to 30099 hold the ramp 1 to 30000,
  // so region 1 is exactly the ramp.
  std::vector<int16_t> samples(100, 0);
  samples[0] = 16384;  // 0.5
  for (int i = 0; i < 30000; ++i) samples.push_back(static_cast<int16_t>(1 + i));
  Kit kit{test::MakeKitAudio(samples), test::MakeInstrument({test::MakeRegion(0, 100, 36),
                                                             test::MakeRegion(100, 30100, 38)})};
  return kit;
}

// The input holds pointers to the kit and the events, so both must live until RenderPatternLoop
// returns.
LoopRenderResult Render(const Kit& kit, const std::vector<PatternEvent>& events, int bars, double tempo) {
  LoopRenderInput in;
  in.kit = &kit.audio;
  in.instrument = &kit.instrument;
  in.events = &events;
  in.bars = bars;
  in.tempo = tempo;
  return RenderPatternLoop(in);
}

TEST(LoopRender, LengthIsBarsTimesBeatsAtTheTempo) {
  const Kit kit = DrumKit();
  const std::vector<PatternEvent> events = {Hit(36, 0)};
  struct Case {
    int bars;
    double tempo;
    int64_t frames;
  };
  // The length is bars * 4 beats * 60 / tempo * 44100. 2 bars at 90 BPM is 8 * 29400 = 235200. 3
  // bars at 133.3 BPM is 238199.55, which becomes 238199, so the length is truncated and not
  // rounded.
  for (const Case& c : {Case{1, 120, 88200}, Case{2, 90, 235200}, Case{1, 100, 105840}, Case{3, 133.3, 238199}}) {
    const LoopRenderResult r = Render(kit, events, c.bars, c.tempo);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.frames, c.frames) << c.bars << " bars at " << c.tempo;
    EXPECT_EQ(r.wav.FrameCount(), c.frames);
  }
}

TEST(LoopRender, HitsSoundAtTheirFrames) {
  const Kit kit = DrumKit();
  // 120 BPM: a beat is 22050 frames; a sixteenth 5512.5, truncated.
  const LoopRenderResult r = Render(kit, {Hit(36, 0), Hit(36, 960, 0.5), Hit(36, 240)}, 1, 120);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(ReadFrame(r.wav, 0), 0.5f, 1e-4);
  EXPECT_NEAR(ReadFrame(r.wav, 22050), 0.25f, 1e-4);
  EXPECT_NEAR(ReadFrame(r.wav, 5512), 0.5f, 1e-4);
  int nonZero = 0;
  for (int64_t f = 0; f < r.frames; ++f) nonZero += ReadFrame(r.wav, f) != 0.0f;
  // Each hit of region 0 has only one nonzero sample, so exactly three frames sound.
  EXPECT_EQ(nonZero, 3);
}

TEST(LoopRender, TailWrapsToTheLoopStartAndTheSeamIsContinuous) {
  const Kit kit = DrumKit();
  // 1 bar at 120 BPM = 88200 frames; the 30000-frame ramp (1, 2, 3, ...)
  // starts about 10000 frames before the end.
  PatternEvent e = Hit(38, 0);
  e.time = 3400;  // 3400 / 960 beats of 22050 frames: frame 78093
  const LoopRenderResult r = Render(kit, {e}, 1, 120);
  ASSERT_TRUE(r.ok);
  // From 3400 / 960 * 22050 = 78093.75, so 78093; before = 88200 - 78093 = 10107 frames of the
  // ramp fit before the end.
  const int64_t start = 78093;
  const int64_t before = r.frames - start;  // frames that fit before the end
  const double lsb = 1.5 / 32768;           // one step of the 16-bit output
  EXPECT_EQ(ReadFrame(r.wav, start - 1), 0.0f);
  // Ramp offset i holds value i + 1, so offset 99 holds 100.
  EXPECT_NEAR(ReadFrame(r.wav, start + 99), 100 / 32768.0, lsb);
  EXPECT_NEAR(ReadFrame(r.wav, r.frames - 1), before / 32768.0, lsb);
  EXPECT_NEAR(ReadFrame(r.wav, 0), (before + 1) / 32768.0, lsb);  // the seam goes on rising
  EXPECT_NEAR(ReadFrame(r.wav, 0) - ReadFrame(r.wav, r.frames - 1), 1 / 32768.0, lsb);
  // The ramp's value 30000 sits at offset 29999, which wraps to frame 29999 - before. The frame
  // after it is silent.
  EXPECT_NEAR(ReadFrame(r.wav, 30000 - before - 1), 30000 / 32768.0, lsb);  // the region's last frame
  EXPECT_EQ(ReadFrame(r.wav, 30000 - before), 0.0f);
}

TEST(LoopRender, NegativeTimesSoundBeforeTheLoopEnd) {
  const Kit kit = DrumKit();
  const LoopRenderResult r = Render(kit, {Hit(36, -960)}, 1, 120);
  ASSERT_TRUE(r.ok);
  // Tick -960 wraps to one beat before the end, frame 88200 - 22050.
  EXPECT_NEAR(ReadFrame(r.wav, r.frames - 22050), 0.5f, 1e-4);
  // Far times land where they fall in the loop's cycle.
  const LoopRenderResult far = Render(kit, {Hit(36, 3840 * 1000 + 960), Hit(36, INT64_MIN)}, 1, 120);
  ASSERT_TRUE(far.ok);
  EXPECT_NEAR(ReadFrame(far.wav, 22050), 0.5f, 1e-4);
}

TEST(LoopRender, ClippingLoopsScaleToNinetyFivePercent) {
  Kit kit = DrumKit();
  reinterpret_cast<int16_t*>(kit.audio.data.data())[0] = 31130;  // 0.95
  // 31130 / 32768 is 0.95, so two hits at once peak at 1.9. The gain is 0.95 / 1.9 = 0.5, which
  // brings frame 0 back to 0.95.
  const LoopRenderResult loud = Render(kit, {Hit(36, 0), Hit(36, 0)}, 1, 120);  // peaks at 1.9
  ASSERT_TRUE(loud.ok);
  EXPECT_FLOAT_EQ(loud.gain, 0.95f / (2 * 31130 / 32768.0f));
  EXPECT_NEAR(ReadFrame(loud.wav, 0), 0.95f, 1e-4);
  // Velocity 0.5 peaks at 0.475, below the limit, so the gain stays at 1.
  const LoopRenderResult quiet = Render(kit, {Hit(36, 0, 0.5)}, 1, 120);
  EXPECT_EQ(quiet.gain, 1.0f);  // quieter loops are not raised
}

TEST(LoopRender, RegionsAtTheEdgesOfTheKit) {
  Kit kit = DrumKit();
  // The audio has 30100 frames, so only frames 30050 to 30099 of this region exist: 50 frames, the
  // last holding ramp value 30000.
  kit.instrument.regions.push_back(test::MakeRegion(30050, 90000, 40));   // runs past the audio
  kit.instrument.regions.push_back(test::MakeRegion(40000, 50000, 41));   // wholly beyond it
  kit.instrument.regions.push_back(test::MakeRegion(-1000, 1, 42));       // starts before frame 0
  LoopRenderResult r = Render(kit, {Hit(40, 0)}, 1, 120);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(ReadFrame(r.wav, 49), 30000 / 32768.0, 1.5 / 32768);  // the kit's last frame
  EXPECT_EQ(ReadFrame(r.wav, 50), 0.0f);  // the audio ended
  r = Render(kit, {Hit(41, 0)}, 1, 120);
  for (int64_t f = 0; f < 100; ++f) EXPECT_EQ(ReadFrame(r.wav, f), 0.0f);
  // A region starting before frame 0 is silent: its first frame is not in
  // the kit, and the kit's frame 0 must not sound anywhere in the loop.
  r = Render(kit, {Hit(42, 0), Hit(42, 960)}, 1, 120);
  ASSERT_TRUE(r.ok);
  float peak = 0.0f;
  for (int64_t f = 0; f < r.frames; ++f) peak = std::max(peak, std::fabs(ReadFrame(r.wav, f)));
  EXPECT_EQ(peak, 0.0f);
}

TEST(LoopRender, RefusalsTable) {
  const Kit kit = DrumKit();
  const std::vector<PatternEvent> events = {Hit(36, 0)};
  const std::vector<PatternEvent> none;
  CWavLoader silent;
  silent.format = kit.audio.format;
  // The length check is 4 * bars * 60 / tempo * rate frames. 1e9 BPM gives about 0.01 of a frame,
  // and 256 bars at 1 BPM gives 1024 minutes.
  const char* tempoMessage = "The tempo must give a loop between one frame and 10 minutes long.";
  struct Case {
    const CWavLoader* audio;
    const InstrumentData* instrument;
    const std::vector<PatternEvent>* events;
    int bars;
    double tempo;
    const char* message;
    MessageIcon icon;
  };
  const InstrumentData noRegions = test::MakeInstrument({});
  // A missing source, audio or regions is an error; a missing pattern, a bar count of zero or
  // below, or an unusable tempo is a warning.
  const Case cases[] = {
      {nullptr, &kit.instrument, &events, 1, 120, "Audio source not set.", MessageIcon::Error},
      {&silent, &kit.instrument, &events, 1, 120, "No audio data or regions available.", MessageIcon::Error},
      {&kit.audio, &noRegions, &events, 1, 120, "No audio data or regions available.", MessageIcon::Error},
      {&kit.audio, &kit.instrument, &none, 1, 120, "Please load a pattern file first.", MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, 0, 120, "Please load a pattern file first.", MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, -3, 120, "Please load a pattern file first.", MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, 1, 0, tempoMessage, MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, 1, -5, tempoMessage, MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, 1, std::nan(""), tempoMessage, MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, 1, INFINITY, tempoMessage, MessageIcon::Warning},
      {&kit.audio, &kit.instrument, &events, 1, 1e9, tempoMessage, MessageIcon::Warning},    // under a frame
      {&kit.audio, &kit.instrument, &events, 256, 1.0, tempoMessage, MessageIcon::Warning},  // over 10 minutes
  };
  for (const Case& c : cases) {
    LoopRenderInput in;
    in.kit = c.audio;
    in.instrument = c.instrument;
    in.events = c.events;
    in.bars = c.bars;
    in.tempo = c.tempo;
    const LoopRenderResult r = RenderPatternLoop(in);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.message, c.message) << c.bars << " " << c.tempo;
    EXPECT_EQ(r.icon, c.icon) << c.message;
  }
}

TEST(LoopRender, OtherWidthsWriteThroughSampleAccess) {
  for (const uint16_t bits : {8, 24, 32}) {
    CWavLoader audio;
    // Format fields are tag 1 (PCM), 1 channel, 1000 Hz, byte rate, block align and bit width. A
    // 1-bar loop at 60 BPM and 1000 Hz is 4 beats of 1000 frames.
    audio.format = {1, 1, 1000, static_cast<uint32_t>(1000 * bits / 8), static_cast<uint16_t>(bits / 8), bits};
    audio.data.assign(10 * bits / 8, 0);
    std::vector<float> full = {1.0f, -1.0f, 0.5f};
    // Frames 0, 1 and 2 of the kit hold 1.0, -1.0 and 0.5, and region [0, 3) plays all three.
    FloatToChannel(full, audio.data, 0, 0, bits, bits / 8);
    // Full scale and half scale hit in one tick of a 1-bar loop at 60 BPM (4000 frames).
    Kit kit{std::move(audio), test::MakeInstrument({test::MakeRegion(0, 3, 36)})};
    const LoopRenderResult r = Render(kit, {Hit(36, 0, 1.0)}, 1, 60);
    ASSERT_TRUE(r.ok) << bits;
    EXPECT_EQ(r.frames, 4000);
    const std::span<const uint8_t> pcm = r.wav.data;
    if (bits == 8) {
      EXPECT_EQ(pcm[0], 254);  // 127/128 read, trunc(0.992 * 127 + 128) written
      EXPECT_EQ(pcm[1], 1);
      // Eight-bit samples are unsigned, so the silent frame 3 reads 128 and -1.0 reads 1.
      EXPECT_EQ(pcm[3], 128);
    } else if (bits == 32) {
      int32_t first;
      std::memcpy(&first, pcm.data(), 4);
      EXPECT_EQ(first, 2147483647);  // full scale fits the integer
    } else {
      // 24-bit full scale is 8388607, and half scale is about 4194303.
      EXPECT_NEAR(ReadSampleValue(pcm, 0, 0, 1, 24), 8388607, 1);
      EXPECT_NEAR(ReadSampleValue(pcm, 2, 0, 1, 24), 4194303, 1);
    }
  }
}

TEST(LoopRender, WritesTheLoopFileByteForByte) {
  // A pattern at 120 BPM, 1 bar, on a mono 16-bit kit at 44100 Hz.
  const Kit kit = DrumKit();
  const LoopRenderResult r = Render(kit, {Hit(36, 0)}, 1, 120);
  ASSERT_TRUE(r.ok);
  test::TempDir dir;
  CWavLoader wav = r.wav.Clone();
  ASSERT_TRUE(wav.Save(dir / "loop.wav", 0));
  const test::Bytes bytes = test::ReadFileBytes(dir / "loop.wav");

  const std::string json =
      R"({"sound.playmode":"loop","sound.rootnote":60,"sound.pitch":0,"sound.pan":0,"sound.amplitude":100,)"
      R"("envelope.attack":0,"envelope.release":0,"time.mode":"bpm","sample.mode":"single"})";
  ASSERT_EQ(json.size(), 179u);
  // 88200 frames of 2 bytes.
  test::Bytes pcm(176400, 0);
  pcm[0] = 0xFF;
  pcm[1] = 0x3F;  // 0.5 at the first frame: trunc(0.5 * 32767)
  // The smpl chunk: unity note 60 and one forward loop over all 88200
  // frames (its last frame inclusive), as the editor saves a whole loop.
  test::Bytes smpl = test::SmplBody(60, 22675);
  smpl[28] = 1;
  smpl = test::Cat({smpl, test::LE32(0), test::LE32(0), test::LE32(0), test::LE32(88199), test::LE32(0), test::LE32(0)});
  // Chunks are compared byte for byte, so their order here (fmt, LIST, smpl, acid, data) is part
  // of what is tested. The acid flags are 2: the root note set, not a one-shot.
  const test::Bytes expected = test::WavBuilder()
                                   .Fmt(1, 1, 44100, 16)
                                   .Chunk("LIST", test::ListInfo({{"TNGE", test::TngeBody(json)}}))
                                   .Chunk("smpl", smpl)
                                   .Chunk("acid", test::AcidBody(60, 4, 120.0f, 0x02))
                                   .Data(pcm)
                                   .Build();
  // The list chunk as the device reads it: 192 bytes holding a 180-byte TNGE.
  ASSERT_GE(bytes.size(), 48u);
  // The RIFF header is 12 bytes and the fmt chunk 8 + 16, so LIST starts at byte 36. Its body is
  // INFO (4) + the TNGE header (8) + 179 bytes of JSON and a 0 byte: 192.
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "LIST");
  EXPECT_EQ(bytes[40] | (bytes[41] << 8), 192);
  EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 52), "TNGE");
  EXPECT_EQ(bytes[52] | (bytes[53] << 8), 180);
  EXPECT_EQ(bytes, expected);

  // And the document's own readers agree.
  CWavLoader back;
  ASSERT_TRUE(back.Load(dir / "loop.wav"));
  InstrumentData read;
  // Reading the file back through the document's own chunk readers checks that the TNGE fields and
  // the acid beats and tempo mean what they were written to mean.
  ParseInstrumentChunk(back.chunks, back.FrameCount(), read, nullptr);
  ReadAcidChunk(back.chunks, read, nullptr);
  EXPECT_TRUE(read.hasInstrument);
  EXPECT_EQ(read.params.playMode, "loop");
  EXPECT_EQ(read.params.timeMode, "bpm");
  EXPECT_EQ(read.params.sampleMode, "single");
  EXPECT_EQ(read.params.beats, 4);
  EXPECT_EQ(read.params.bpm, 120.0f);
  EXPECT_EQ(back.data.size(), 176400u);
}

}  // namespace
}  // namespace zandrel
