/*
 * Checks the import of Akai MPC programs (.xpm) into the kit document and the export of the
 * document as a keygroup program with one WAV per region. Every test writes programs and WAV files
 * into the fixture's temporary folder `dir`, then reads back the document's regions, audio bytes,
 * parameters, log lines, message boxes and observer events. AkaiImportTest builds small program
 * texts and runs ImportAkaiKit through Import, which counts and answers the save question.
 * AkaiExportTest fills the document directly, exports it, and reads the result both with
 * CAKAIParse and with ReadAsTheMpc, a tinyxml2 reader that follows the MPC's own numbering. The
 * tests write Region values in field order: start, end, loop start, loop end, low key, high key,
 * root, with -1 loop fields meaning no loop.
 */
#include "kits/akai_kit.h"

#include <gmock/gmock.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <utility>

#include "document/instrument_chunks.h"
#include "kits/akai_program.h"
#include "kit_fixture.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
using Ev = RecordingObserver::Event;

// |root| is the layer's RootNote: one above the MIDI note it stands for.
std::string Instrument(int number, const std::string& sample, const std::string& keys, int root = 61,
                       const std::string& layerExtra = "") {
  // |keys| is spliced in before <Layers>, so passing "" leaves out LowNote and HighNote entirely.
  // |layerExtra| lands inside the one Layer, after RootNote. The default root of 61 stands for
  // MIDI note 60.
  return Format("<Instrument number=\"%d\">%s<Layers><Layer><Active>True</Active><SampleName>%s</SampleName>"
                "<RootNote>%d</RootNote>%s</Layer></Layers></Instrument>",
                number, keys.c_str(), sample.c_str(), root, layerExtra.c_str());
}

// The values are cast to long long so they match %lld on every platform. The tests use this to put
// the int32 extremes into a program as text.
std::string Keys(int64_t low, int64_t high) {
  return Format("<LowNote>%lld</LowNote><HighNote>%lld</HighNote>", static_cast<long long>(low),
                static_cast<long long>(high));
}

// Wraps the import in a fixture that records how often the import asks whether to save the open
// document, and lets a test choose that question's answer.
class AkaiImportTest : public KitTest {
 protected:
  // Writes <MPCVObject><Program type=...> with the given instruments, and with no Version block.
  // |extra| is appended inside Program after </Instruments>, which is where a PadNoteMap goes.
  // |at| moves the file away from the default dir/kit/Kit.xpm.
  fs::path Program(const std::string& instruments, const std::string& type = "Keygroup",
                   const std::string& extra = "", const fs::path& at = {}) {
    const fs::path path = at.empty() ? dir / "kit" / "Kit.xpm" : at;
    // Creates the parent folder so that a program can be placed in a folder that does not exist
    // yet.
    fs::create_directories(path.parent_path());
    const std::string text = "<?xml version=\"1.0\"?><MPCVObject><Program type=\"" + type +
                             "\"><Instruments>" + instruments + "</Instruments>" + extra + "</Program></MPCVObject>";
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
    return path;
  }
  bool Import(const fs::path& xpm) {
    // The callback is the save question: it counts each time it is asked and returns saveAnswer.
    // The failure cases show it is asked only after the program has parsed and yielded regions.
    return ImportAkaiKit(KitDoc(), xpm, [this] {
      ++saveQuestions;
      return saveAnswer;
    });
  }
  // Tests reset this counter themselves when they run several imports.
  int saveQuestions = 0;
  // Set to false to cancel at the save question.
  bool saveAnswer = true;
};

// RootNotes 73, 37 and 61 become MIDI roots 72, 36 and 60. Regions are sorted by root: low (20
// frames) at 0..20, mid (10 frames) at 20..30, high (30 frames) at 30..60. Mid's loop of 2..8 is
// moved by its start to 22..28.
TEST_F(AkaiImportTest, KeygroupJoinsSamplesInRootOrderAndLogsTheKit) {
  WriteWav(dir / "kit" / "high.wav", Ramp(1000, 30));
  WriteWav(dir / "kit" / "low.wav", Ramp(2000, 20));
  WriteWav(dir / "kit" / "mid.wav", Ramp(3000, 10));
  const fs::path xpm = Program(Instrument(1, "high", Keys(67, 127), 73) + Instrument(2, "low", Keys(0, 54), 37) +
                               Instrument(3, "mid", Keys(55, 66), 61, "<Loop>True</Loop><LoopStart>2</LoopStart>"
                                                                      "<LoopEnd>8</LoopEnd>"));
  ASSERT_TRUE(Import(xpm));
  const CQuorvelDoc& doc = KitDoc();
  // The expected order is by root, not by instrument number. Only mid, the layer that had Loop
  // set, keeps a loop.
  EXPECT_EQ(doc.instrument.regions,
            (std::vector<Region>{Region{0, 20, -1, -1, 0, 54, 36}, Region{20, 30, 22, 28, 55, 66, 60},
                                 Region{30, 60, -1, -1, 67, 127, 72}}));
  EXPECT_EQ(doc.audio.data, Cat({PcmBytes(Ramp(2000, 20)), PcmBytes(Ramp(3000, 10)), PcmBytes(Ramp(1000, 30))}));
  // Mono 16-bit PCM at 44100 Hz: block align 2 and 88200 bytes per second.
  EXPECT_EQ(doc.audio.format, (PcmFormat{1, 1, 44100, 88200, 2, 16}));
  EXPECT_TRUE(doc.instrument.hasInstrument);
  EXPECT_EQ(doc.instrument.params.playMode, "legato");
  EXPECT_EQ(doc.instrument.params.release, 0);
  EXPECT_EQ(doc.instrument.params.sampleMode, "multi");
  // The title is the program's file stem. The document has no path, so a save must ask where to
  // write.
  EXPECT_EQ(doc.GetTitle(), "Kit");
  EXPECT_TRUE(doc.GetPathName().empty());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(doc.CanUndo());
  // The open document is asked about exactly once per successful import.
  EXPECT_EQ(saveQuestions, 1);
  // The open document is stopped before it is replaced.
  EXPECT_EQ(observer.Significant(), (std::vector<Ev>{Ev::kStop, Ev::kReplaced}));
  // 60 frames of 2 bytes give 120 bytes, and 60/44100 s is logged as 0.001 seconds. The mapping
  // names notes with 60 as C4, so 36 is C2 and 72 is C5.
  EXPECT_THAT(history.log.lines,
              ElementsAre("--- Akai Kit Import: Kit.xpm ---", "Imported Kit (Instrument mode)", "Audio Format: 1 (PCM)",
                          "Channels: 1 (Mono)", "Sample Rate: 44100 Hz", "Bits Per Sample: 16-bit",
                          "Block Align: 2 bytes", "Average Bytes/Sec: 88200", "Audio Data Size: 120 bytes",
                          "Duration: 0.001 seconds", "", "Import Successful: 3 files combined into 3 regions",
                          "MIDI Mapping: C2 (36) to C5 (72)"));
  // A successful import of three regions shows no message box.
  EXPECT_THAT(host.Texts(), IsEmpty());
}

// One layer as MPC software writes it: the older Loop fields left at 0 and
// the loop, when there is one, in the slice fields.
struct MpcLayer {
  // Sample name without extension, as written into <SampleName>.
  std::string sample;
  int rootNote = 0;  // as the file has it: the MIDI note + 1
  // Each layer's VelStart follows the previous layer's VelEnd (see MpcInstrument).
  int velEnd = 127;
  // SliceEnd, the loop's end frame when SliceLoop is on.
  int sliceEnd = 0;
  // 1 turns the slice loop on.
  int sliceLoop = 0;
  int sliceLoopStart = 0;
};

// Writes every field MPC software puts in a layer, with SampleStart, SampleEnd and the Loop fields
// at zero. Velocity ranges follow each other: layers {100} then {127} get 0..100 and 101..127.
std::string MpcInstrument(int number, int lowNote, int highNote, const std::vector<MpcLayer>& layers) {
  std::string text = Format("<Instrument number=\"%d\"><LowNote>%d</LowNote><HighNote>%d</HighNote><Layers>", number,
                            lowNote, highNote);
  int velStart = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    const MpcLayer& l = layers[i];
    text += Format("<Layer number=\"%zu\"><Active>True</Active><VelStart>%d</VelStart><VelEnd>%d</VelEnd>"
                   "<SampleStart>0</SampleStart><SampleEnd>0</SampleEnd><Loop>False</Loop><LoopStart>0</LoopStart>"
                   "<LoopEnd>0</LoopEnd><RootNote>%d</RootNote><KeyTrack>True</KeyTrack>"
                   "<SampleName>%s</SampleName><SampleFile></SampleFile><SliceStart>0</SliceStart>"
                   "<SliceEnd>%d</SliceEnd><SliceLoopStart>%d</SliceLoopStart><SliceLoop>%d</SliceLoop></Layer>",
                   i + 1, velStart, l.velEnd, l.rootNote, l.sample.c_str(), l.sliceEnd, l.sliceLoopStart,
                   l.sliceLoop);
    // The next layer starts one above this layer's end.
    velStart = l.velEnd + 1;
  }
  return text + "</Layers></Instrument>";
}

// Adds the Version block of real MPC files with the given File_Version. The application fields are
// fixed text that the import is expected to ignore.
std::string MpcProgram(const std::string& fileVersion, const std::string& type, const std::string& instruments,
                       const std::string& padNoteMap = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MPCVObject><Version><File_Version>" + fileVersion +
         "</File_Version><Application>MPC-V</Application><Application_Version>3.7.1.34</Application_Version>"
         "<Platform>OSX</Platform></Version><Program type=\"" + type + "\"><ProgramName>x</ProgramName>"
         "<Instruments>" + instruments + "</Instruments>" + padNoteMap + "</Program></MPCVObject>";
}

// Pads are numbered from 1 in the order of |notes|, so notes[0] is pad 1.
std::string PadNoteMap(const std::vector<int>& notes) {
  std::string text = "<PadNoteMap>";
  for (size_t i = 0; i < notes.size(); ++i)
    text += Format("<PadNote number=\"%zu\"><Note>%d</Note></PadNote>", i + 1, notes[i]);
  return text + "</PadNoteMap>";
}

// Programs with the numbers MPC software writes: key ranges and pad notes
// are MIDI notes, a layer's RootNote is its MIDI note + 1, and a loop lies in
// SliceLoop, SliceLoopStart and SliceEnd.
TEST_F(AkaiImportTest, ProgramsAsTheMpcWritesThemPlayOnTheKeysTheyName) {
  // A long sample, so that the slice loop's end at the last frame is a large real value and not a
  // small test number.
  constexpr int kBowlFrames = 1061228;
  WriteWav(dir / "kit" / "Kalimba-C3 L1.wav", Ramp(100, 10));
  WriteWav(dir / "kit" / "Kalimba-C3 L2.wav", Ramp(200, 10));
  WriteWav(dir / "kit" / "Kalimba-C4 L1.wav", Ramp(300, 10));
  WriteWav(dir / "kit" / "Kalimba-C5 L1.wav", Ramp(400, 10));
  WriteWav(dir / "kit" / "Singing Bowl-C#3.wav", Ramp(0, kBowlFrames));
  WriteWav(dir / "kit" / "Kick.wav", Ramp(500, 10));
  WriteWav(dir / "kit" / "Snare.wav", Ramp(600, 10));
  struct Case {
    std::string name;
    std::string program;
    std::vector<Region> regions;
  };
  // Kalimba: instrument 1 has two velocity layers, and only the first (0..100) becomes a region;
  // RootNotes 61, 73 and 85 give roots 60, 72 and 84. Bowl: RootNote 62 gives root 61, and
  // SliceLoop 1 with SliceLoopStart 531161 and SliceEnd kBowlFrames gives that loop. Drum: pads
  // play their PadNoteMap notes, so kick (pad 1) is key 37 and snare (pad 2) is key 36; their
  // RootNote of 0 does not matter.
  const Case cases[] = {
      {"kalimba keygroups",
       MpcProgram("2.1", "Keygroup",
                  MpcInstrument(1, 0, 60, {{"Kalimba-C3 L1", 61, 100}, {"Kalimba-C3 L2", 61}}) +
                      MpcInstrument(2, 61, 72, {{"Kalimba-C4 L1", 73}}) +
                      MpcInstrument(3, 73, 127, {{"Kalimba-C5 L1", 85}})),
       {Region{0, 10, -1, -1, 0, 60, 60}, Region{10, 20, -1, -1, 61, 72, 72}, Region{20, 30, -1, -1, 73, 127, 84}}},
      {"singing bowl with a slice loop",
       MpcProgram("2.1", "Keygroup",
                  MpcInstrument(1, 0, 127, {{"Singing Bowl-C#3", 62, 127, kBowlFrames, 1, 531161}})),
       {Region{0, kBowlFrames, 531161, kBowlFrames, 0, 127, 61}}},
      {"drum kit",
       MpcProgram("1.7", "Drum", MpcInstrument(1, 0, 127, {{"Kick", 0}}) + MpcInstrument(2, 0, 127, {{"Snare", 0}}),
                  PadNoteMap({37, 36, 42, 82})),
       {Region{0, 10, -1, -1, 36, 36, 36}, Region{10, 20, -1, -1, 37, 37, 37}}},
  };
  // Each case writes over the same Program.xpm, and each import replaces the document. After the
  // loop the document is the drum kit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path xpm = dir / "kit" / "Program.xpm";
    WriteFileBytes(xpm, Bytes(c.program.begin(), c.program.end()));
    ASSERT_TRUE(Import(xpm));
    EXPECT_EQ(KitDoc().instrument.regions, c.regions);
  }
  // The kalimba's middle-velocity layer is the first one; the drum kit's
  // snare (pad 2) sorts before its kick (pad 1).
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(600, 10)), PcmBytes(Ramp(500, 10))}));
  // A drum kit gets "key" play mode and release 255, while the keygroup kit above got "legato" and
  // release 0.
  EXPECT_EQ(KitDoc().instrument.params.playMode, "key");
  EXPECT_EQ(KitDoc().instrument.params.release, 255);
  EXPECT_THAT(history.log.lines, Contains("Imported Program (Drum Kit mode)"));
}

// Both pads play a.wav, and each gets its own 10-frame copy. Pad 1 has no PadNote and falls back
// to 60; pad 2 maps to 50. Sorted by note, pad 2 comes first.
TEST_F(AkaiImportTest, ADrumPadWithoutANoteInTheMapPlaysOnMiddleC) {
  WriteWav(dir / "kit" / "a.wav", Ramp(0, 10));
  ASSERT_TRUE(Import(Program(Instrument(1, "a", "") + Instrument(2, "a", ""), "Drum",
                             "<PadNoteMap><PadNote number=\"2\"><Note>50</Note></PadNote></PadNoteMap>")));
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 10, -1, -1, 50, 50, 50}, Region{10, 20, -1, -1, 60, 60, 60}}));
}

// The int32 extremes test that LowNote, HighNote and RootNote are clamped into 0..127 without
// signed overflow. Keys INT_MIN..INT_MAX become 0..127. The reversed INT_MAX..INT_MIN becomes
// 127..0 and is not swapped. A RootNote of INT_MAX gives a root of 127.
TEST_F(AkaiImportTest, KeyArithmeticOnFileValuesClampsInsteadOfOverflowing) {
  WriteWav(dir / "kit" / "a.wav", Ramp(0, 10));
  WriteWav(dir / "kit" / "b.wav", Ramp(0, 10));
  // The RootNote is written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  ASSERT_TRUE(Import(Program(Instrument(1, "a", Keys(-2147483648LL, 2147483647LL), -2147483647 - 1) +
                             Instrument(2, "b", Keys(2147483647LL, -2147483648LL), 2147483647))));
  // A RootNote below 1 names no note and reads as 60.
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 10, -1, -1, 0, 127, 60}, Region{10, 20, -1, -1, 127, 0, 127}}));

  // A pad note of INT_MIN becomes key 0 for the low key, high key and root alike.
  ASSERT_TRUE(Import(Program(Instrument(1, "a", ""), "Drum",
                             "<PadNoteMap><PadNote number=\"1\"><Note>-2147483648</Note></PadNote></PadNoteMap>")));
  EXPECT_EQ(KitDoc().instrument.regions, (std::vector<Region>{Region{0, 10, -1, -1, 0, 0, 0}}));
}

// a.wav has 40 frames, and every case maps it over keys 0..127 with root 60. A start past the end,
// or a negative start, gives the whole sample. An end past the sample is cut at 40, and so is a
// loop end (10..90 becomes 10..40). An empty loop (20..20 or 30..30) gives no loop, and Loop False
// gives no loop. SliceLoop 1 takes its loop from SliceLoopStart..SliceEnd, even when Loop is on.
// SliceLoop 0 falls back to the Loop fields.
TEST_F(AkaiImportTest, FrameRangesAndLoopsOfTheLayer) {
  WriteWav(dir / "kit" / "a.wav", Ramp(0, 40));
  struct Case {
    std::string layer;
    Region expected;
  };
  const Case cases[] = {
      {"<SampleStart>100</SampleStart><SampleEnd>50</SampleEnd>", {0, 40, -1, -1, 0, 127, 60}},
      {"<SampleStart>-5</SampleStart><SampleEnd>10</SampleEnd>", {0, 40, -1, -1, 0, 127, 60}},
      {"<SampleStart>5</SampleStart><SampleEnd>500</SampleEnd>", {5, 40, -1, -1, 0, 127, 60}},
      {"<Loop>True</Loop><LoopStart>20</LoopStart><LoopEnd>20</LoopEnd>", {0, 40, -1, -1, 0, 127, 60}},
      {"<Loop>True</Loop><LoopStart>10</LoopStart><LoopEnd>90</LoopEnd>", {0, 40, 10, 40, 0, 127, 60}},
      {"<Loop>False</Loop><LoopStart>10</LoopStart><LoopEnd>20</LoopEnd>", {0, 40, -1, -1, 0, 127, 60}},
      // The slice loop of current programs, and over the Loop fields when both are on.
      {"<SliceLoop>1</SliceLoop><SliceLoopStart>12</SliceLoopStart><SliceEnd>30</SliceEnd>",
       {0, 40, 12, 30, 0, 127, 60}},
      {"<Loop>True</Loop><LoopStart>2</LoopStart><LoopEnd>4</LoopEnd><SliceLoop>1</SliceLoop>"
       "<SliceLoopStart>12</SliceLoopStart><SliceEnd>30</SliceEnd>",
       {0, 40, 12, 30, 0, 127, 60}},
      {"<Loop>True</Loop><LoopStart>2</LoopStart><LoopEnd>4</LoopEnd><SliceLoop>0</SliceLoop>"
       "<SliceLoopStart>12</SliceLoopStart><SliceEnd>30</SliceEnd>",
       {0, 40, 2, 4, 0, 127, 60}},
      {"<SliceLoop>1</SliceLoop><SliceLoopStart>30</SliceLoopStart><SliceEnd>30</SliceEnd>",
       {0, 40, -1, -1, 0, 127, 60}},
  };
  // Each import replaces the document. The layer text tags every failure so the failing case can
  // be told apart.
  for (const Case& c : cases) {
    ASSERT_TRUE(Import(Program(Instrument(1, "a", Keys(0, 127), 61, c.layer)))) << c.layer;
    EXPECT_EQ(KitDoc().instrument.regions, std::vector<Region>{c.expected}) << c.layer;
  }
}

// Samples are looked up beside the program, in a Samples folder matched without regard to case, in
// the folder above the kit, and by the bare file name when the named folder is missing. ".wav" is
// appended to "sound.aif", but not added again to "Upper.WAV". Roots 14..19 rise with the
// instrument number, so the audio follows the order of the instruments.
TEST_F(AkaiImportTest, FindsSamplesBesideInSamplesAboveAndByFileNameIgnoringCase) {
  WriteWav(dir / "kit" / "beside.wav", Ramp(100, 2));
  WriteWav(dir / "kit" / "SAMPLES" / "Inner.WAV", Ramp(200, 2));
  WriteWav(dir / "above.wav", Ramp(300, 2));
  WriteWav(dir / "kit" / "Hit.wav", Ramp(400, 2));
  WriteWav(dir / "kit" / "sound.aif.wav", Ramp(500, 2));
  WriteWav(dir / "kit" / "Upper.WAV", Ramp(600, 2));
  ASSERT_TRUE(Import(Program(Instrument(1, "beside", "", 14) + Instrument(2, "samples/inner", "", 15) +
                             Instrument(3, "ABOVE", "", 16) + Instrument(4, "One Shots/hit", "", 17) +
                             Instrument(5, "sound.aif", "", 18) + Instrument(6, "Upper.WAV", "", 19))));
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(100, 2)), PcmBytes(Ramp(200, 2)), PcmBytes(Ramp(300, 2)),
                                      PcmBytes(Ramp(400, 2)), PcmBytes(Ramp(500, 2)), PcmBytes(Ramp(600, 2))}));
}

// dir/secret.wav exists. None of "../secret", the absolute path or the backslash form reaches it,
// and the plain name "ok" still loads.
TEST_F(AkaiImportTest, NamesThatLeaveTheKitAreNeverLoaded) {
  WriteWav(dir / "secret.wav", Ramp(7000, 4));
  WriteWav(dir / "kit" / "ok.wav", Ramp(1, 4));
  const std::string absolute = (dir / "secret").string();
  ASSERT_TRUE(Import(Program(Instrument(1, "../secret", "", 20) + Instrument(2, absolute, "", 21) +
                             Instrument(3, "..\\..\\secret", "", 22) + Instrument(4, "ok", "", 23))));
  EXPECT_EQ(KitDoc().audio.data, PcmBytes(Ramp(1, 4)));
  // The only candidate left is the file name beside the program, which is
  // not there.
  EXPECT_THAT(history.log.lines, Contains("Failed to load file: " + (dir / "kit" / "secret.wav").string()));
}

// The kit is dir/lib/kit, and dir/lib is the folder above it. A file link and a folder link
// pointing to dir/elsewhere are skipped. A relative link to a file inside the kit is followed. The
// folder above is bounded by itself, so its own link out is skipped and its message names dir/lib.
TEST_F(AkaiImportTest, LinksThatLeadOutOfTheKitAreNeverFollowed) {
  // Outside the kit and outside the folder above it.
  WriteWav(dir / "elsewhere" / "secret.wav", Ramp(7000, 4));
  WriteWav(dir / "elsewhere" / "Samples" / "inner.wav", Ramp(8000, 4));
  WriteWav(dir / "lib" / "kit" / "Samples" / "real.wav", Ramp(1, 4));
  WriteWav(dir / "lib" / "above.wav", Ramp(2, 4));
  const fs::path kit = dir / "lib" / "kit";
  fs::create_symlink(dir / "elsewhere" / "secret.wav", kit / "secret.wav");
  fs::create_directories(kit / "more");
  fs::create_directory_symlink(dir / "elsewhere" / "Samples", kit / "more" / "Samples");
  fs::create_symlink("Samples/real.wav", kit / "alias.wav");       // stays inside: followed
  // The folder above is a candidate of its own, as far as it reaches.
  fs::create_symlink(dir / "elsewhere" / "secret.wav", dir / "lib" / "up.wav");
  const fs::path xpm = Program(Instrument(1, "secret", "", 20) + Instrument(2, "more/Samples/inner", "", 21) +
                                   Instrument(3, "alias", "", 22) + Instrument(4, "above", "", 23) +
                                   Instrument(5, "up", "", 24),
                               "Keygroup", "", kit / "Kit.xpm");
  ASSERT_TRUE(Import(xpm));
  // Roots 20..24 set the order. Of the five, only alias (Ramp 1) and above (Ramp 2) load.
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(1, 4)), PcmBytes(Ramp(2, 4))}));
  EXPECT_THAT(history.log.lines,
              Contains("Skipping " + (kit / "secret.wav").string() + ": a link leads it outside " +
                       kit.string() + "."));
  EXPECT_THAT(history.log.lines, Contains("Skipping " + (kit / "more" / "Samples" / "inner.wav").string() +
                                            ": a link leads it outside " + kit.string() + "."));
  EXPECT_THAT(history.log.lines, Contains("Skipping " + (dir / "lib" / "up.wav").string() +
                                            ": a link leads it outside " + (dir / "lib").string() +
                                            "."));

  // A kit of such links only leaves the open document as it was.
  OpenExisting();
  // Every sample is a link outside the kit, so no region loads and the import returns false.
  EXPECT_FALSE(Import(Program(Instrument(1, "secret", "", 20), "Keygroup", "", kit / "Kit.xpm")));
  ExpectUnchanged();
}

// The first file loaded, at 48000 Hz, sets the kit's rate, and the 44100 Hz file is skipped. The
// stereo frames {100,300} come back as mono 200, so stereo is mixed down. The 4-channel file and
// the ADPCM (format tag 2) file are skipped with warnings.
TEST_F(AkaiImportTest, SkipsSamplesOfAnotherRateOrThatCannotBecomeMono16) {
  WriteWav(dir / "kit" / "first48k.wav", Ramp(10, 4), 48000);
  WriteWav(dir / "kit" / "other44k.wav", Ramp(20, 4), 44100);
  WriteWav(dir / "kit" / "stereo.wav", {100, 300, 100, 300}, 48000, 2);
  WriteFileBytes(dir / "kit" / "quad.wav", WavBuilder().Fmt(1, 4, 48000, 16).Data(Pcm16(Ramp(0, 8))).Build());
  WriteFileBytes(dir / "kit" / "adpcm.wav", WavBuilder().Fmt(2, 1, 48000, 4, 256).Data(Bytes(256, 0)).Build());
  ASSERT_TRUE(Import(Program(Instrument(1, "first48k", "", 20) + Instrument(2, "other44k", "", 21) +
                             Instrument(3, "stereo", "", 22) + Instrument(4, "quad", "", 23) +
                             Instrument(5, "adpcm", "", 24))));
  EXPECT_EQ(KitDoc().audio.format.nSamplesPerSec, 48000u);
  // Only first48k (4 frames) and the mixed stereo file (2 frames) remain.
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(10, 4)), PcmBytes({200, 200})}));
  const fs::path k = dir / "kit";
  // The mismatch text is logged line by line.
  EXPECT_THAT(history.log.lines, Contains("Sample Rate Mismatch:"));
  EXPECT_THAT(history.log.lines, Contains("File: " + (k / "other44k.wav").string()));
  EXPECT_THAT(history.log.lines, Contains("Expected: 48000 Hz"));
  EXPECT_THAT(history.log.lines, Contains("Found: 44100 Hz"));
  EXPECT_THAT(history.log.lines, Contains("Skipping this file."));
  EXPECT_THAT(history.log.lines,
              Contains("Warning: " + (k / "quad.wav").string() +
                       " cannot be converted to mono 16-bit PCM (it has 4 channels). Skipping this file."));
  EXPECT_THAT(history.log.lines,
              Contains(HasSubstr("Warning: " + (k / "adpcm.wav").string() + " cannot be converted to mono 16-bit PCM (")));
  EXPECT_THAT(history.log.lines, Contains("Import Successful: 2 files combined into 2 regions"));
}

// The data chunk holds 5 bytes: two 16-bit mono frames and one stray byte. Only the 4 bytes of
// whole frames are appended, so even.wav starts at frame 2, byte 4.
TEST_F(AkaiImportTest, AppendsWholeFramesOnlySoAStrayByteShiftsNothing) {
  // 2 frames and a stray byte, then a normal file: the second sample must
  // start on a frame.
  fs::create_directories(dir / "kit");
  WriteFileBytes(dir / "kit" / "odd.wav",
                 WavBuilder().Fmt(1, 1, 44100, 16).RawChunk("data", 5, Cat({Pcm16({11, 12}), Bytes{0x7F}})).Build());
  WriteWav(dir / "kit" / "even.wav", Ramp(500, 3));
  ASSERT_TRUE(Import(Program(Instrument(1, "odd", "", 20) + Instrument(2, "even", "", 21))));
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes({11, 12}), PcmBytes(Ramp(500, 3))}));
  EXPECT_EQ(KitDoc().instrument.regions[1].startSample, 2);
}

// Each case must show exactly one message box with the given text and icon, return false, and
// leave the opened document unchanged. The save question is asked only in the last case, where
// parsing succeeded and regions were found but no WAV loaded.
TEST_F(AkaiImportTest, FailuresLeaveTheDocumentAsItWas) {
  OpenExisting();
  struct Case {
    std::string program;  // empty: no such file
    std::string message;
    MessageIcon icon;
    int saveQuestions;
  };
  WriteWav(dir / "kit" / "good.wav", Ramp(0, 4));
  const Case cases[] = {
      {"", "Could not open the selected file for reading.", MessageIcon::Error, 0},
      {"<MPCVObject></MPCVObject>", "Parsing Failed:\nInvalid Format: Missing <Program> tag.", MessageIcon::Error, 0},
      {"<MPCVObject><Program><Instruments><Instrument number=\"1\"/></Instruments></Program></MPCVObject>",
       "No sample regions found in the Akai kit file.", MessageIcon::Warning, 0},
      {"<MPCVObject><Program><Instruments>" + Instrument(1, "missing", "") + "</Instruments></Program></MPCVObject>",
       "No valid WAV files could be loaded from the Akai kit.\n\n1 file was left out of the import:\n\nmissing.wav: "
       "it was not found.",
       MessageIcon::Error, 1},
  };
  for (const Case& c : cases) {
    const fs::path xpm = dir / "kit" / "case.xpm";
    // Removing first makes the empty-program case a real missing file. The other cases write the
    // file again.
    fs::remove(xpm);
    if (!c.program.empty()) WriteFileBytes(xpm, Bytes(c.program.begin(), c.program.end()));
    // Reset so that each case's count stands alone.
    saveQuestions = 0;
    const size_t shown = host.Shown().size();
    EXPECT_FALSE(Import(xpm)) << c.message;
    ASSERT_EQ(host.Shown().size(), shown + 1) << c.message;  // one box says it all
    EXPECT_EQ(host.Shown().back().text, c.message);
    EXPECT_EQ(host.Shown().back().icon, c.icon);
    EXPECT_EQ(saveQuestions, c.saveQuestions) << c.message;
    ExpectUnchanged();
  }
  // Cancelling the save question stops before anything is loaded.
  saveAnswer = false;
  EXPECT_FALSE(Import(Program(Instrument(1, "good", ""))));
  ExpectUnchanged();
}

// Nine instruments with rising roots give nine regions. The import keeps all of them and shows one
// warning box with no icon.
TEST_F(AkaiImportTest, MoreRegionsThanTheDeviceKeepsWarnsAndKeepsThemAll) {
  std::string instruments;
  for (int i = 0; i < 9; ++i) {
    WriteWav(dir / "kit" / Format("s%d.wav", i), Ramp(i * 10, 10));
    instruments += Instrument(i + 1, Format("s%d", i), "", 20 + i);
  }
  ASSERT_TRUE(Import(Program(instruments)));
  EXPECT_EQ(KitDoc().instrument.regions.size(), 9u);
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text,
            "WARNING:\nThis kit has 9 regions, which exceeds the EP limit of 8 regions.\nWhen saving, only the first 8 "
            "regions will be kept.\n\nTo avoid issues, remove the extra regions you don't need and make sure the "
            "total number of regions stays under the limit.");
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::None);
}

// OpenCounter counts how often the shared file is opened. The count for one keygroup is measured
// first, so the test does not assume that a single load opens the file once.
TEST_F(AkaiImportTest, EachSampleFileIsLoadedOnceHoweverManyKeygroupsPlayIt) {
  const fs::path shared = WriteWav(dir / "kit" / "shared.wav", Ramp(100, 10));
  WriteWav(dir / "kit" / "other.wav", Ramp(200, 5));
  int openedForOne = 0;  // how often importing one keygroup opens its file
  {
    OpenCounter opens(shared);
    ASSERT_TRUE(opens.Ok());
    ASSERT_TRUE(Import(Program(Instrument(1, "shared", Keys(0, 127)))));
    openedForOne = opens.Count();
  }
  ASSERT_GE(openedForOne, 1);

  // "shared", "SHARED" and "shared.wav" name one file. All four keygroups together must open it no
  // more often than one keygroup did.
  OpenCounter opens(shared);
  ASSERT_TRUE(Import(Program(Instrument(1, "shared", Keys(0, 40), 30) + Instrument(2, "other", Keys(41, 50), 50) +
                             Instrument(3, "SHARED", Keys(51, 90), 70) +
                             Instrument(4, "shared.wav", Keys(91, 127), 100))));
  EXPECT_EQ(opens.Count(), openedForOne);
  // Each keygroup still has frames of its own in the document.
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 10, -1, -1, 0, 40, 29}, Region{10, 15, -1, -1, 41, 50, 49},
                                 Region{15, 25, -1, -1, 51, 90, 69}, Region{25, 35, -1, -1, 91, 127, 99}}));
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(100, 10)), PcmBytes(Ramp(200, 5)), PcmBytes(Ramp(100, 10)),
                                      PcmBytes(Ramp(100, 10))}));
  EXPECT_THAT(history.log.lines, Contains("Import Successful: 2 files combined into 4 regions"));
}

// More than 256 keygroups, or more than 256 pads, are refused with one warning. The sample is
// never opened and the save question is never asked.
TEST_F(AkaiImportTest, AProgramOfMoreKeygroupsThanTheImportTakesIsRefusedBeforeAnySampleLoads) {
  const fs::path sample = WriteWav(dir / "kit" / "one.wav", Ramp(0, 4));
  // Builds |count| instruments that all play one.wav over the whole keyboard.
  const auto program = [&](int count, const std::string& type) {
    std::string instruments;
    for (int i = 1; i <= count; ++i) instruments += Instrument(i, "one", Keys(0, 127));
    return Program(instruments, type);
  };
  struct Case {
    int keygroups;
    std::string type;
    std::string message;
  };
  const Case cases[] = {
      {2000, "Keygroup", "This Akai program has 2000 keygroups with samples; the import takes at most 256."},
      {257, "Drum", "This Akai program has 257 pads with samples; the import takes at most 256."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keygroups);
    OpenExisting();
    const fs::path xpm = program(c.keygroups, c.type);
    const size_t shown = host.Shown().size();
    saveQuestions = 0;
    OpenCounter opens(sample);
    ASSERT_TRUE(opens.Ok());
    EXPECT_FALSE(Import(xpm));
    EXPECT_EQ(opens.Count(), 0);
    EXPECT_EQ(saveQuestions, 0);
    ASSERT_EQ(host.Shown().size(), shown + 1);
    EXPECT_EQ(host.Shown().back().text, c.message);
    EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
    ExpectUnchanged();
  }
  // At the bound the program imports, its one file loaded once.
  ASSERT_TRUE(Import(program(256, "Keygroup")));
  EXPECT_EQ(KitDoc().instrument.regions.size(), 256u);
  EXPECT_THAT(history.log.lines, Contains("Import Successful: 1 files combined into 256 regions"));
}

// A cancelled file dialog (nullopt) loads nothing. A chosen program loads, and its folder is
// stored under Settings/AkaiKitLastDir.
TEST_F(AkaiImportTest, CommandAsksForTheFileAndRemembersItsFolder) {
  WriteWav(dir / "kit" / "a.wav", Ramp(0, 4));
  const fs::path xpm = Program(Instrument(1, "a", ""));
  dialogs.Answer(std::nullopt);
  OnImportAkaiKit(KitDoc(), [] { return true; });
  EXPECT_FALSE(KitDoc().HasAudio());
  dialogs.Answer(xpm);
  OnImportAkaiKit(KitDoc(), [] { return true; });
  EXPECT_TRUE(KitDoc().HasAudio());
  EXPECT_EQ(settings.GetString("Settings", "AkaiKitLastDir", ""), (dir / "kit").string());
}

// -------------------------------------------------------------- export --

class AkaiExportTest : public AkaiImportTest {
 protected:
  // A document of |frames| frames counting up from 0 with the given regions.
  void Document(int frames, std::vector<Region> regions) {
    // Mono 16-bit 44100 Hz, with |frames| frames counting up from 0, so a frame's value equals its
    // index.
    CQuorvelDoc& doc = KitDoc();
    doc.audio.format = PcmFormat{1, 1, 44100, 88200, 2, 16};
    doc.audio.data = PcmBytes(Ramp(0, frames));
    doc.instrument.hasInstrument = true;
    doc.instrument.regions = std::move(regions);
    // The title ends in .wav; the program name and the pad files are derived from it.
    doc.SetTitle("Song.wav");
    // Clearing the events lets a test check that the export itself sends none.
    observer.events.clear();
  }
  AkaiProgram Written(const fs::path& xpm) {
    const Bytes bytes = ReadFileBytes(xpm);
    AkaiProgram program;
    std::string error;
    // A program that does not parse fails the test through EXPECT, and the partly filled program
    // is still returned.
    EXPECT_TRUE(CAKAIParse().LoadProgram(std::string(bytes.begin(), bytes.end()), program, error)) << error;
    return program;
  }
  Bytes WavData(const fs::path& path) {
    CWavLoader wav;
    // A file that does not load fails the test, naming the path.
    EXPECT_TRUE(wav.Load(path)) << path;
    return wav.data;
  }
  fs::path Out() {
    // Creates dir/out so that the export has a folder to write into.
    fs::create_directories(dir / "out");
    return dir / "out" / "Song.xpm";
  }
};

TEST_F(AkaiExportTest, WritesAPadFilePerRegionAndAKeygroupProgram) {
  Document(300, {Region{0, 100, 10, 500, 0, 59, 60}, Region{100, 300, -1, -1, 60, 127, 72}});
  KitDoc().instrument.params.pan = 64;
  KitDoc().instrument.params.release = 255;
  KitDoc().instrument.params.pitch = -3;
  ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));

  // Region 1 covers frames 0..100 and region 2 covers 100..300, so the pad files hold Ramp(0,100)
  // and Ramp(100,200).
  EXPECT_EQ(WavData(dir / "out" / "Pad01_Note060.wav"), PcmBytes(Ramp(0, 100)));
  EXPECT_EQ(WavData(dir / "out" / "Pad02_Note072.wav"), PcmBytes(Ramp(100, 200)));
  const AkaiProgram p = Written(Out());
  EXPECT_EQ(p.type, "Keygroup");
  EXPECT_EQ(p.applicationVersion, "3.0.0");
  EXPECT_FLOAT_EQ(p.programVolume, 0.7f);
  EXPECT_EQ(p.keygroupNumKeygroups, 2);
  ASSERT_EQ(p.instruments.size(), 2u);
  const AkaiInstrument& in = p.instruments[0];
  EXPECT_EQ(in.number, 1);
  EXPECT_FLOAT_EQ(in.volume, 0.7f);
  EXPECT_FLOAT_EQ(in.pan, 0.751969f);
  EXPECT_FLOAT_EQ(in.volumeRelease, 1.0f);
  EXPECT_EQ(in.polyphony, 16);
  EXPECT_FALSE(in.oneShot);
  EXPECT_EQ(in.lowNote, 0);
  EXPECT_EQ(in.highNote, 59);
  const AkaiLayer& layer = in.layers[0];
  EXPECT_EQ(layer.rootNote, 61);
  EXPECT_EQ(layer.sampleName, "Pad01_Note060");
  EXPECT_EQ(layer.sampleFile, "Pad01_Note060.wav");
  EXPECT_EQ(layer.sampleEnd, 100);
  // The document's pitch of -3 is written as coarse tune.
  EXPECT_EQ(layer.tuneCoarse, -3);
  EXPECT_TRUE(layer.loop);  // a loop reaching past the region ends with it
  EXPECT_EQ(layer.loopStart, 10);
  EXPECT_EQ(layer.loopEnd, 100);
  EXPECT_EQ(layer.sliceLoop, 1);
  EXPECT_EQ(layer.sliceLoopStart, 10);
  EXPECT_EQ(layer.sliceEnd, 100);
  EXPECT_EQ(p.instruments[1].layers[0].rootNote, 73);
  // A region with no loop gets SliceLoop 0 but still has SliceEnd set to its length, 200.
  EXPECT_EQ(p.instruments[1].layers[0].sliceLoop, 0);
  EXPECT_EQ(p.instruments[1].layers[0].sliceEnd, 200);

  const std::string out = (dir / "out" / "Song.xpm").string();
  // One line per region, then the summary, in this order.
  EXPECT_THAT(history.log.lines,
              ElementsAre("Exported region 1: Pad01_Note060.wav (Note 60)", "Exported region 2: Pad02_Note072.wav (Note 72)",
                          "--- Akai Kit Export Complete ---", "File: " + out, "Regions: 2"));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text, "Successfully exported Akai kit:\n\n" + out + "\n\nExported 2 regions as WAV files.");
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Information);
  // The export changes nothing in the document.
  EXPECT_FALSE(KitDoc().IsModified());
  // The export sends no observer event and leaves the modified flag off.
  EXPECT_TRUE(observer.events.empty());
}

// A program as a reader that follows the MPC's own numbers sees it, read
// with nothing of this editor: each instrument's keys as MIDI notes, its
// first layer's RootNote - 1 as the root, and the loop once from the slice
// fields of current programs and once from the Loop fields of older ones.
struct MpcZone {
  // The fields hold the raw values read from the file, with no range checks.
  int low = 0;
  int high = 0;
  int root = 0;
  std::string sample;
  // (SliceLoopStart, SliceEnd) when SliceLoop is 1.
  std::optional<std::pair<int, int>> sliceLoop;
  // (LoopStart, LoopEnd) when Loop is "True".
  std::optional<std::pair<int, int>> loop;
  bool operator==(const MpcZone&) const = default;
};

// Printed by gtest when a zone comparison or a streamed zone fails.
std::ostream& operator<<(std::ostream& out, const MpcZone& z) {
  const auto loop = [&](const std::optional<std::pair<int, int>>& l) {
    if (l) out << l->first << ".." << l->second;
    else out << "none";
  };
  out << z.sample << " keys " << z.low << "-" << z.high << " root " << z.root << " slice loop ";
  loop(z.sliceLoop);
  out << " loop ";
  loop(z.loop);
  return out;
}

// Returns -1 when the child or its text is missing. atoi gives 0 for text that is not a number.
int IntOf(const tinyxml2::XMLElement* parent, const char* name) {
  const tinyxml2::XMLElement* e = parent->FirstChildElement(name);
  return e && e->GetText() ? std::atoi(e->GetText()) : -1;
}

// Takes only the first layer of each instrument. The root is RootNote - 1. The two loop sources
// are read separately, so a test can require both of them.
std::vector<MpcZone> ReadAsTheMpc(const std::string& text) {
  tinyxml2::XMLDocument xml;
  EXPECT_EQ(xml.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);
  std::vector<MpcZone> zones;
  const tinyxml2::XMLElement* program = xml.FirstChildElement("MPCVObject")->FirstChildElement("Program");
  for (const tinyxml2::XMLElement* in = program->FirstChildElement("Instruments")->FirstChildElement("Instrument"); in;
       in = in->NextSiblingElement("Instrument")) {
    const tinyxml2::XMLElement* layer = in->FirstChildElement("Layers")->FirstChildElement("Layer");
    MpcZone z;
    z.low = IntOf(in, "LowNote");
    z.high = IntOf(in, "HighNote");
    z.root = IntOf(layer, "RootNote") - 1;
    z.sample = layer->FirstChildElement("SampleName")->GetText();
    if (IntOf(layer, "SliceLoop") == 1) z.sliceLoop = {IntOf(layer, "SliceLoopStart"), IntOf(layer, "SliceEnd")};
    if (std::string(layer->FirstChildElement("Loop")->GetText()) == "True")
      z.loop = {IntOf(layer, "LoopStart"), IntOf(layer, "LoopEnd")};
    zones.push_back(z);
  }
  return zones;
}

// Every note the program holds that lies outside MIDI's 0..127: the key
// ranges, every layer's RootNote, the pad note map and the pads text.
std::vector<std::string> NotesOutsideMidi(const std::string& text) {
  std::vector<std::string> outside;
  tinyxml2::XMLDocument xml;
  xml.Parse(text.c_str(), text.size());
  std::vector<const tinyxml2::XMLElement*> pending = {xml.RootElement()};
  while (!pending.empty()) {
    const tinyxml2::XMLElement* e = pending.back();
    pending.pop_back();
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) pending.push_back(c);
    const std::string name = e->Name();
    if (name != "LowNote" && name != "HighNote" && name != "RootNote" && name != "Note") continue;
    const int note = e->GetText() ? std::atoi(e->GetText()) : -1;
    if (note < 0 || note > 127) outside.push_back(name + " " + std::to_string(note));
  }
  // The program also holds a "pads" text with "value" keys. Only the keys from the first "pads" up
  // to the first '}' after it are read, each as the number after its colon.
  const std::string pads = text.substr(text.find("\"pads\""));
  for (size_t at = pads.find("\"value"); at != std::string::npos && at < pads.find('}'); at = pads.find("\"value", at + 1)) {
    const int note = std::atoi(pads.c_str() + pads.find(':', at) + 1);
    if (note < 0 || note > 127) outside.push_back("pad " + std::to_string(note));
  }
  return outside;
}

TEST_F(AkaiExportTest, AReaderThatFollowsTheMpcsNumbersGetsBackTheKeysRootsAndLoops) {
  Document(300, {Region{0, 100, 20, 80, 0, 54, 48}, Region{100, 200, 130, 190, 55, 66, 60},
                 Region{200, 300, 210, 300, 67, 127, 72}});
  ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  const Bytes bytes = ReadFileBytes(Out());
  const std::string text(bytes.begin(), bytes.end());
  using Loop = std::optional<std::pair<int, int>>;
  EXPECT_THAT(ReadAsTheMpc(text), ElementsAre(MpcZone{0, 54, 48, "Pad01_Note048", Loop({20, 80}), Loop({20, 80})},
                                              MpcZone{55, 66, 60, "Pad02_Note060", Loop({30, 90}), Loop({30, 90})},
                                              MpcZone{67, 127, 72, "Pad03_Note072", Loop({10, 100}),
                                                      Loop({10, 100})}));
  EXPECT_THAT(NotesOutsideMidi(text), IsEmpty());

  // The edges of the key range, and a root of 127, which has no RootNote
  // inside 0..127 and so is written as the nearest one there.
  Document(300, {Region{0, 300, -1, -1, 0, 127, 127}});
  ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  const Bytes edge = ReadFileBytes(Out());
  const std::string edgeText(edge.begin(), edge.end());
  EXPECT_THAT(ReadAsTheMpc(edgeText), ElementsAre(MpcZone{0, 127, 126, "Pad01_Note127", {}, {}}));
  EXPECT_THAT(NotesOutsideMidi(edgeText), IsEmpty());
}

// Region 1 starts at -10 and is cut to 0..100. Region 2 lies wholly past the 300 frames, so no
// file is written for it. Region 3 becomes Pad02, which shows that pad numbers count written
// files. Region 1's loop of 150..200 lies outside 0..100, and region 3's loop of 0..50 lies before
// 200, so neither loop is kept.
TEST_F(AkaiExportTest, RegionsOutsideTheAudioAndLoopsOutsideTheirRegion) {
  Document(300, {Region{-10, 100, 150, 200, 0, 127, 60}, Region{500, 600, -1, -1, 0, 127, 61},
                 Region{200, 300, 0, 50, 0, 127, 62}});
  ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  EXPECT_EQ(WavData(dir / "out" / "Pad01_Note060.wav"), PcmBytes(Ramp(0, 100)));
  EXPECT_FALSE(fs::exists(dir / "out" / "Pad02_Note061.wav"));
  EXPECT_EQ(WavData(dir / "out" / "Pad02_Note062.wav"), PcmBytes(Ramp(200, 100)));
  const AkaiProgram p = Written(Out());
  EXPECT_EQ(p.keygroupNumKeygroups, 3);
  ASSERT_EQ(p.instruments.size(), 2u);
  for (const AkaiInstrument& in : p.instruments) {
    // Both loops lie outside their region: none is written.
    EXPECT_FALSE(in.layers[0].loop);
    EXPECT_EQ(in.layers[0].loopStart, 0);
    EXPECT_EQ(in.layers[0].loopEnd, 0);
    EXPECT_EQ(in.layers[0].sliceLoop, 0);
  }
}

// Both pad files already exist. One Yes/No question gives their count and the folder. "No" writes
// neither the pad files nor the program.
TEST_F(AkaiExportTest, AsksOnceBeforeReplacingPadFilesAndNoWritesNothing) {
  Document(300, {Region{0, 100, -1, -1, 0, 127, 60}, Region{100, 200, -1, -1, 0, 127, 61}});
  fs::create_directories(dir / "out");
  WriteFileBytes(dir / "out" / "Pad01_Note060.wav", Text("mine"));
  WriteFileBytes(dir / "out" / "Pad02_Note061.wav", Text("mine too"));
  host.Answer(MessageAnswer::No);
  EXPECT_FALSE(ExportAkaiKeygroup(KitDoc(), Out()));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text, "2 of the sample files this export writes already exist in " +
                                      (dir / "out").string() + ".\nReplace them?");
  EXPECT_EQ(host.Shown()[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(ReadFileBytes(dir / "out" / "Pad01_Note060.wav"), Text("mine"));
  EXPECT_FALSE(fs::exists(Out()));

  // "Yes" replaces the existing files with the region audio.
  host.Answer(MessageAnswer::Yes);
  EXPECT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  EXPECT_EQ(WavData(dir / "out" / "Pad01_Note060.wav"), PcmBytes(Ramp(0, 100)));
  EXPECT_EQ(WavData(dir / "out" / "Pad02_Note061.wav"), PcmBytes(Ramp(100, 100)));
}

// A folder named Pad01_Note060.wav makes the first save fail, so the next region takes pad number
// 1. Pad01_Note062.wav was not among the names the question covered, so it is kept and its save is
// logged as failed. The third region is written as Pad01_Note064.wav. Only that one region ends up
// in the program.
TEST_F(AkaiExportTest, AFailedFileShiftsTheNamesButNeverReplacesAFileNobodyAskedAbout) {
  Document(300, {Region{0, 100, -1, -1, 0, 127, 60}, Region{100, 200, -1, -1, 0, 127, 62},
                 Region{200, 300, -1, -1, 0, 127, 64}});
  fs::create_directories(dir / "out" / "Pad01_Note060.wav");  // cannot be written over
  WriteFileBytes(dir / "out" / "Pad01_Note062.wav", Text("keep me"));
  host.Answer(MessageAnswer::Yes);
  EXPECT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  EXPECT_EQ(ReadFileBytes(dir / "out" / "Pad01_Note062.wav"), Text("keep me"));
  EXPECT_EQ(WavData(dir / "out" / "Pad01_Note064.wav"), PcmBytes(Ramp(200, 100)));
  EXPECT_THAT(history.log.lines, Contains("Failed to save: " + (dir / "out" / "Pad01_Note060.wav").string()));
  EXPECT_THAT(history.log.lines, Contains("Failed to save: " + (dir / "out" / "Pad01_Note062.wav").string()));
  ASSERT_EQ(Written(Out()).instruments.size(), 1u);
}

// Without an instrument, and with no regions, the export stops with the same message. With regions
// but no frames it reports that there is no audio. Each of these shows one box.
TEST_F(AkaiExportTest, CommandChecksTheDocumentAndTheProgramFile) {
  OnExportAkaiKeygroup(KitDoc());
  Document(10, {});
  OnExportAkaiKeygroup(KitDoc());
  Document(0, {Region{0, 10, -1, -1, 0, 127, 60}});
  OnExportAkaiKeygroup(KitDoc());
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"No instrument data or regions to export.",
                                                    "No instrument data or regions to export.",
                                                    "No audio data to export."}));
  Document(10, {Region{0, 10, -1, -1, 0, 127, 60}});
  // Song.xpm is made a folder, so the program file cannot be created. The chosen folder is still
  // stored as AkaiKitLastDir.
  fs::create_directories(dir / "out" / "Song.xpm");  // a folder where the program goes
  dialogs.Answer(dir / "out" / "Song.xpm");
  OnExportAkaiKeygroup(KitDoc());
  EXPECT_EQ(host.Shown().back().text, "Could not create the output .xpm file.");
  EXPECT_EQ(dialogs.saveRequests.back().defaultExtension, "xpm");
  EXPECT_EQ(settings.GetString("Settings", "AkaiKitLastDir", ""), (dir / "out").string());
}

// True when |text| is UTF-8 throughout and holds only characters XML 1.0
// allows (tinyxml2 itself lets both kinds of fault through).
bool OnlyXmlCharacters(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp = b;
    size_t length = 1;
    if (b >= 0x80) {
      length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
      if (length == 0 || i + length > text.size()) return false;
      cp = b & (0x7Fu >> length);
      for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<uint8_t>(text[i + k]);
        if ((c & 0xC0u) != 0x80u) return false;
        cp = (cp << 6) | (c & 0x3Fu);
      }
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!allowed) return false;
    i += length;
  }
  return true;
}

// Each case gives the ProgramName the file must hold after ".wav" is dropped from the title. Each
// invalid byte, or a cut-off sequence, becomes one U+FFFD: FF FE gives two, E2 82 gives two, and
// the surrogate ED A0 80 and U+FFFF give three each. C0 AF gives two. Controls 01, 1F and 0B are
// replaced, while 7F, which XML 1.0 allows, is kept. Markup characters come back as written, and
// valid multi-byte text is kept.
TEST_F(AkaiExportTest, TheProgramIsWellFormedXmlForAnyTitle) {
  struct Case {
    std::string title;
    std::string programName;  // as the file then holds it
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"Bad\xFF\xFEName.wav", "Bad" + r + r + "Name"},
      {"Ctl\x01\x1F\x0B\x7F.wav", "Ctl" + r + r + r + "\x7F"},
      {"<&>\"'.wav", "<&>\"'"},
      {"\xC3\x9C" "ber \xE2\x98\x83 \xF0\x9F\x8E\xB9.wav", "\xC3\x9C" "ber \xE2\x98\x83 \xF0\x9F\x8E\xB9"},
      {"Over\xC0\xAFlong.wav", "Over" + r + r + "long"},
      {"Half\xED\xA0\x80.wav", "Half" + r + r + r},
      {"Not\xEF\xBF\xBF.wav", "Not" + r + r + r},
      {"Cut\xE2\x82.wav", "Cut" + r + r},
  };
  Document(100, {Region{0, 100, -1, -1, 0, 127, 60}});
  for (const Case& c : cases) {
    KitDoc().SetTitle(c.title);
    // Each case starts with no output folder, so no pad file from the previous case is already
    // there.
    fs::remove_all(dir / "out");
    ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out())) << c.programName;
    const Bytes bytes = ReadFileBytes(Out());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(OnlyXmlCharacters(text)) << c.programName;
    // Runs xmllint from the shell, so the test needs it on PATH. The quoting assumes the path
    // holds no single quote.
    EXPECT_EQ(std::system(("xmllint --noout '" + Out().string() + "' 2>/dev/null").c_str()), 0) << c.programName;
    tinyxml2::XMLDocument xml;
    ASSERT_EQ(xml.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << c.programName;
    const tinyxml2::XMLElement* name =
        xml.FirstChildElement("MPCVObject")->FirstChildElement("Program")->FirstChildElement("ProgramName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->GetText() ? name->GetText() : ""), c.programName);
  }
}

// Exports three regions and imports the program again. The regions and every audio byte come back,
// except that region 2's loop of 120..400 returns cut at its region's end, 180. The attack is not
// carried through (it returns as 0). The title becomes the program's stem.
TEST_F(AkaiExportTest, RoundTripGivesBackTheRegionsAndTheirAudio) {
  Document(300, {Region{0, 100, 20, 80, 0, 50, 48}, Region{100, 180, 120, 400, 51, 70, 60},
                 Region{180, 300, -1, -1, 71, 127, 72}});
  KitDoc().instrument.params.attack = 30;
  ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  // Copied before the import replaces the document.
  const Bytes audio = KitDoc().audio.data;
  ASSERT_TRUE(Import(Out()));
  // The loop past its region comes back cut at the region's end.
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 100, 20, 80, 0, 50, 48}, Region{100, 180, 120, 180, 51, 70, 60},
                                 Region{180, 300, -1, -1, 71, 127, 72}}));
  EXPECT_EQ(KitDoc().audio.data, audio);
  EXPECT_EQ(KitDoc().instrument.params.playMode, "legato");
  EXPECT_EQ(KitDoc().instrument.params.attack, 0);
  EXPECT_EQ(KitDoc().GetTitle(), "Song");
}

// The keys that sound more than one keygroup when the MPC plays |zones|.
std::vector<int> KeysInTwoKeygroups(const std::vector<MpcZone>& zones) {
  std::vector<int> twice;
  for (int key = 0; key < 128; ++key) {
    int holders = 0;
    for (const MpcZone& z : zones) holders += z.low <= key && key <= z.high;
    if (holders > 1) twice.push_back(key);
  }
  return twice;
}

std::string ExportedText(const fs::path& xpm) {
  const Bytes bytes = ReadFileBytes(xpm);
  return std::string(bytes.begin(), bytes.end());
}

// The regions share boundary keys, and the export must split them so that no key sounds two
// keygroups and each root stays in its own range. Pan-flute: shared keys 49, 56 and 63 go to the
// upper zone. Robot: each root is the shared key, so the upper zone keeps it and the lower ends
// one below. A root on the shared key 60 stays with the lower zone. Two whole-keyboard zones with
// roots 60 and 72 split at 65/66. Ranges that are already apart are unchanged.
TEST_F(AkaiExportTest, EachKeySoundsOneKeygroupOnTheMpc) {
  using KeyRange = std::pair<int, int>;
  const struct {
    const char* name;
    std::vector<Region> regions;  // keys as the save's repair leaves them
    std::vector<KeyRange> keygroups;
  } cases[] = {
      {"four chopped pan-flute notes",
       {Region{0, 75, -1, -1, 0, 49, 48}, Region{75, 150, -1, -1, 49, 56, 55}, Region{150, 225, -1, -1, 56, 63, 62},
        Region{225, 300, -1, -1, 63, 127, 67}},
       {{0, 48}, {49, 55}, {56, 62}, {63, 127}}},
      {"a robot instrument whose roots start their zones",
       {Region{0, 75, -1, -1, 0, 48, 36}, Region{75, 150, -1, -1, 48, 60, 48}, Region{150, 225, -1, -1, 60, 72, 60},
        Region{225, 300, -1, -1, 72, 127, 72}},
       {{0, 47}, {48, 59}, {60, 71}, {72, 127}}},
      {"a root on the key shared with the zone above",
       {Region{0, 150, -1, -1, 0, 60, 60}, Region{150, 300, -1, -1, 60, 127, 72}},
       {{0, 60}, {61, 127}}},
      {"zones over the whole keyboard, split between their roots",
       {Region{0, 150, -1, -1, 0, 127, 60}, Region{150, 300, -1, -1, 0, 127, 72}},
       {{0, 65}, {66, 127}}},
      {"zones already apart", {Region{0, 150, -1, -1, 0, 59, 48}, Region{150, 300, -1, -1, 60, 127, 72}},
       {{0, 59}, {60, 127}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    Document(300, c.regions);
    ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
    // Without the stderr redirect, xmllint's complaints appear in the test output.
    EXPECT_EQ(std::system(("xmllint --noout '" + Out().string() + "'").c_str()), 0);
    const std::vector<MpcZone> zones = ReadAsTheMpc(ExportedText(Out()));
    EXPECT_THAT(KeysInTwoKeygroups(zones), IsEmpty());
    std::vector<KeyRange> keygroups;
    for (const MpcZone& z : zones) {
      keygroups.emplace_back(z.low, z.high);
      // The root read back as RootNote - 1 must lie inside the written key range.
      EXPECT_TRUE(z.low <= z.root && z.root <= z.high) << z;  // each sample sounds on its own root
    }
    EXPECT_EQ(keygroups, c.keygroups);
    // The export leaves the document's zones as they were.
    EXPECT_EQ(KitDoc().instrument.regions, c.regions);
  }
}

// An MPC program with zones 0..63 and 64..127 is imported and saved as a WAV, where the instrument
// chunk makes the two zones meet on key 64. Exporting the imported document must still give the
// MPC's own 0..63 and 64..127, with roots 60 and 72 and no loops.
TEST_F(AkaiExportTest, AProgramFromTheMpcExportsBackWithItsZones) {
  WriteWav(dir / "kit" / "Low.wav", Ramp(100, 40));
  WriteWav(dir / "kit" / "High.wav", Ramp(300, 40));
  const std::string mpc = MpcProgram(
      "2.1", "Keygroup", MpcInstrument(1, 0, 63, {{"Low", 61}}) + MpcInstrument(2, 64, 127, {{"High", 73}}));
  const fs::path xpm = dir / "kit" / "Program.xpm";
  WriteFileBytes(xpm, Bytes(mpc.begin(), mpc.end()));
  ASSERT_TRUE(Import(xpm));

  // The device's own file keeps its zones meeting on a shared key.
  ASSERT_TRUE(KitDoc().OnSaveDocument(dir / "Program.wav"));
  CWavLoader saved;
  ASSERT_TRUE(saved.Load(dir / "Program.wav"));
  InstrumentData device;
  // Reads the instrument chunk of the saved file, with its frame count. The final argument is
  // nullptr.
  ParseInstrumentChunk(saved.chunks, saved.FrameCount(), device, nullptr);
  ASSERT_EQ(device.regions.size(), 2u);
  EXPECT_EQ(device.regions[0].hiKey, 64);
  EXPECT_EQ(device.regions[1].loKey, 64);

  // The export runs on the document as imported; the save above does not change the zones it
  // starts from.
  ASSERT_TRUE(ExportAkaiKeygroup(KitDoc(), Out()));
  EXPECT_EQ(std::system(("xmllint --noout '" + Out().string() + "'").c_str()), 0);
  using Loop = std::optional<std::pair<int, int>>;
  EXPECT_THAT(ReadAsTheMpc(ExportedText(Out())),
              ElementsAre(MpcZone{0, 63, 60, "Pad01_Note060", Loop(), Loop()},
                          MpcZone{64, 127, 72, "Pad02_Note072", Loop(), Loop()}));
}

}  // namespace
}  // namespace zandrel
