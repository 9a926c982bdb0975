/*
 * Exercises the folder, SmplTrek-kit, AKAI-program and Maschine-group imports from start to
 * finish. Each test writes WAV files, kits or program files into the fixture's temporary folder,
 * runs an import or a registered command on the fixture document, and then checks the joined
 * audio, the regions, the log lines and the message boxes. The Region literals read as start
 * frame, end frame, loop start, loop end, low key, high key and root key, with -1 meaning no loop.
 * A failed import is checked against the document that OpenExisting built, and ExpectUnchanged
 * confirms it is still that document.
 */
#include "kits/folder_import.h"

#include "kits/akai_kit.h"
#include "kits/kit_commands.h"

#include <gmock/gmock.h>

#include "kit_fixture.h"
#include "platform/temp_folder.h"
#include "support/named_pipe.h"
#include "support/scripted_tasks.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Every import reads the folder dir/Drums and titles the document "Drums". Roots lists each
// region's root key in region order, and for a drum kit that shows the key each file landed on.
class FolderImportTest : public KitTest {
 protected:
  fs::path Folder() { return dir / "Drums"; }
  // Passing detectNotes as false forces drum-kit placement, even for file names that carry a note.
  bool Import(bool detectNotes = true) { return ImportWavFolder(KitDoc(), Folder(), detectNotes, "Drums"); }
  std::vector<int32_t> Roots() {
    std::vector<int32_t> roots;
    for (const Region& r : KitDoc().instrument.regions) roots.push_back(r.rootNote);
    return roots;
  }
};

// The names sort with case folded, giving hat, kick, Snare. So hat's 5 frames take 0–5 on key 36,
// kick's 3 frames take 5–8 on key 37, and Snare's 4 frames take 8–12 on key 38. The text file and
// the folder named folder.wav are passed over, which keeps the count at 3.
TEST_F(FolderImportTest, WithoutNotesTheFilesLieOnKeysFromC2InNameOrder) {
  WriteWav(Folder() / "kick.wav", Ramp(100, 3));
  WriteWav(Folder() / "Snare.WAV", Ramp(200, 4));
  WriteWav(Folder() / "hat.wav", Ramp(300, 5));
  WriteFileBytes(Folder() / "notes.txt", Text("not audio"));
  fs::create_directories(Folder() / "folder.wav");
  ASSERT_TRUE(Import());
  const CQuorvelDoc& doc = KitDoc();
  EXPECT_EQ(doc.instrument.regions,
            (std::vector<Region>{Region{0, 5, -1, -1, 36, 36, 36}, Region{5, 8, -1, -1, 37, 37, 37},
                                 Region{8, 12, -1, -1, 38, 38, 38}}));
  // The audio joins in the same order: 5 + 3 + 4 = 12 frames. At 2 bytes a frame that is the 24
  // bytes the log reports, and 12 / 44100 rounds to 0.000 seconds.
  EXPECT_EQ(doc.audio.data, Cat({PcmBytes(Ramp(300, 5)), PcmBytes(Ramp(100, 3)), PcmBytes(Ramp(200, 4))}));
  EXPECT_EQ(doc.instrument.params.playMode, "key");
  EXPECT_EQ(doc.instrument.params.release, 0);
  EXPECT_EQ(doc.GetTitle(), "Drums");
  // The import leaves a fresh document: it has no path, is not modified and has nothing to undo.
  EXPECT_TRUE(doc.GetPathName().empty());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(doc.CanUndo());
  // The log starts with the import header, so any earlier lines are cleared. The MIDI line runs
  // from the first root to the last.
  EXPECT_THAT(history.log.lines,
              ElementsAre("--- Folder Import: Drums ---", "Imported 3 WAV files (Drum Kit mode)", "Audio Format: 1 (PCM)",
                          "Channels: 1 (Mono)", "Sample Rate: 44100 Hz", "Bits Per Sample: 16-bit",
                          "Audio Data Size: 24 bytes", "Duration: 0.000 seconds", "MIDI Mapping: C2 (36) to D2 (38)"));
}

// An AKAI keygroup export placed in the folder is read back by the folder import. Zones that are
// not midpoints, the loop points and the audio all come back exactly.
TEST_F(FolderImportTest, TheAkaiExportReadsBackWithItsRootsZonesAndLoops) {
  CQuorvelDoc& doc = KitDoc();
  doc.audio.format = PcmFormat{1, 1, 44100, 88200, 2, 16};
  doc.audio.data = PcmBytes(Ramp(0, 300));
  doc.instrument.hasInstrument = true;
  // Zones that are not the halfway splits between the roots, and two loops.
  const std::vector<Region> regions = {Region{0, 100, 20, 80, 0, 50, 48}, Region{100, 180, 110, 170, 51, 70, 60},
                                       Region{180, 300, -1, -1, 71, 127, 72}};
  doc.instrument.regions = regions;
  doc.SetTitle("Song.wav");
  fs::create_directories(Folder());
  ASSERT_TRUE(ExportAkaiKeygroup(doc, Folder() / "Song.xpm"));
  // This copy is taken before the import replaces the document's audio.
  const Bytes audio = doc.audio.data;

  ASSERT_TRUE(Import());
  EXPECT_EQ(KitDoc().instrument.regions, regions);
  EXPECT_EQ(KitDoc().audio.data, audio);
  EXPECT_THAT(history.log.lines, Contains("MIDI Mapping: C3 (48) to C5 (72)"));
}

// Note names order the files by pitch, C2 (36), C3 (48), C4 (60), whatever their order on disk.
// Each boundary is the midpoint of neighbouring roots: (36+48)/2 = 42 and (48+60)/2 = 54. Both
// neighbouring regions share that boundary key, and the outer zones reach 0 and 127.
TEST_F(FolderImportTest, NotesInTheNamesMakeAnInstrumentWithSharedBoundaryKeys) {
  WriteWav(Folder() / "Bass C4.wav", Ramp(0, 2));
  WriteWav(Folder() / "Bass C2.wav", Ramp(0, 2));
  WriteWav(Folder() / "Bass C3.wav", Ramp(0, 2));
  ASSERT_TRUE(Import());
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 2, -1, -1, 0, 42, 36}, Region{2, 4, -1, -1, 42, 54, 48},
                                 Region{4, 6, -1, -1, 54, 127, 60}}));
  EXPECT_THAT(history.log.lines, Contains("Imported 3 WAV files (Instrument mode)"));
}

// D3 is 50 and G3 is 55, so the split falls at (50+55)/2 = 52 after integer division. The two
// unnoted files follow in name order, boom then zap. Each takes 36 plus its place in the whole
// list, giving keys 38 and 39, with a single-key zone.
TEST_F(FolderImportTest, NotedFilesComeFirstThenTheOthersByPosition) {
  WriteWav(Folder() / "zap.wav", Ramp(1, 1));
  WriteWav(Folder() / "Lead G3.wav", Ramp(2, 1));
  WriteWav(Folder() / "boom.wav", Ramp(3, 1));
  WriteWav(Folder() / "Lead D3.wav", Ramp(4, 1));
  ASSERT_TRUE(Import());
  EXPECT_EQ(KitDoc().audio.data, PcmBytes({4, 2, 3, 1}));
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 1, -1, -1, 0, 52, 50}, Region{1, 2, -1, -1, 52, 127, 55},
                                 Region{2, 3, -1, -1, 38, 38, 38}, Region{3, 4, -1, -1, 39, 39, 39}}));

  // Without note detection the same folder is a drum kit in name order.
  ASSERT_TRUE(Import(false));
  // In plain name order (boom, Lead D3, Lead G3, zap) the ramps read 3, 4, 2, 1 and the keys run
  // from 36 to 39.
  EXPECT_EQ(KitDoc().audio.data, PcmBytes({3, 4, 2, 1}));
  EXPECT_EQ(Roots(), (std::vector<int32_t>{36, 37, 38, 39}));
}

// Only kick.wav is imported. The pipe is skipped by its file type, so it gets no region and is
// never opened for reading.
TEST_F(FolderImportTest, ANamedPipeCalledWavIsPassedOver) {
  WriteWav(Folder() / "kick.wav", Ramp(100, 3));
  NamedPipe pipe(Folder() / "pipe.wav");
  ASSERT_TRUE(pipe.Created());
  ASSERT_TRUE(Import());
  EXPECT_FALSE(pipe.Rescued());  // the import never waited on the pipe
  EXPECT_EQ(KitDoc().instrument.regions, (std::vector<Region>{Region{0, 3, -1, -1, 36, 36, 36}}));
  EXPECT_EQ(KitDoc().audio.data, PcmBytes(Ramp(100, 3)));
}

// Two failures are checked here. An empty folder returns false with its own message. A folder
// holding only unusable files returns false with the summary. Both leave the OpenExisting document
// alone.
TEST_F(FolderImportTest, NothingToImportLeavesTheDocumentAlone) {
  OpenExisting();
  fs::create_directories(Folder());
  EXPECT_FALSE(Import());
  // This file has the RIFF and WAVE tags, but no data chunk follows them.
  WriteFileBytes(Folder() / "broken.wav", Text("RIFF....WAVEjunk"));
  // A well-formed WAV with 4 channels, which the conversion to mono refuses.
  WriteFileBytes(Folder() / "quad.wav", WavBuilder().Fmt(1, 4, 44100, 16).Data(Pcm16(Ramp(0, 8))).Build());
  EXPECT_FALSE(Import());
  ExpectUnchanged();
  EXPECT_THAT(host.Texts(), Contains("No WAV files found in the selected folder."));
  EXPECT_EQ(host.Texts().back(),
            "No valid WAV files could be loaded from the folder.\n\n2 files were left out of the import:\n\nbroken.wav: "
            "the file holds no audio (it has no \"data\" chunk).\nquad.wav: it cannot be converted to mono 16-bit PCM "
            "(it has 4 channels).");
  // The log gives the full path of the skipped file, while the box gives only its name.
  EXPECT_THAT(history.log.lines,
              Contains("Warning: " + (Folder() / "quad.wav").string() +
                       " cannot be converted to mono 16-bit PCM (it has 4 channels). Skipping this file."));
}

// Five files the import cannot use: one box names each and says why (the
// RF64 file among them as what it is), and the good file is imported.
TEST_F(FolderImportTest, UnusableFilesAreNamedInOneSummary) {
  // Only "a good.wav" is usable. The others are plain text, an RF64 header, a pipe, an empty file,
  // and a WAV that has a fmt chunk but no data chunk.
  WriteWav(Folder() / "a good.wav", Ramp(0, 4));
  WriteFileBytes(Folder() / "b text.wav", Text("this is a text file"));
  WriteFileBytes(Folder() / "c big.wav", Cat({Text("RF64"), LE32(0xFFFFFFFF), Text("WAVEds64"), LE32(28), Bytes(28, 0)}));
  NamedPipe pipe(Folder() / "d pipe.wav");
  ASSERT_TRUE(pipe.Created());
  WriteFileBytes(Folder() / "e empty.wav", {});
  WriteFileBytes(Folder() / "f nodata.wav", WavBuilder().Fmt(1, 1, 44100, 16).Build());
  ASSERT_TRUE(Import());
  EXPECT_EQ(KitDoc().audio.data, PcmBytes(Ramp(0, 4)));
  // The import still succeeds, so there is exactly one box and it is a warning. The pipe is named
  // first, and the remaining files follow in name order.
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text,
            "5 files were left out of the import:\n"
            "\nd pipe.wav: it is not a regular file."
            "\nb text.wav: it is not a valid RIFF file."
            "\nc big.wav: it is an RF64 file (the form of WAV for more than 4 GB of audio), which cannot be read."
            "\ne empty.wav: it is not a valid RIFF file."
            "\nf nodata.wav: the file holds no audio (it has no \"data\" chunk).");
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Warning);
  EXPECT_FALSE(pipe.Rescued());

  // Past twenty files the summary counts the rest.
  for (int i = 0; i < 30; ++i) WriteFileBytes(Folder() / Format("junk %02d.wav", i), Text("no"));
  ASSERT_TRUE(Import());
  ASSERT_EQ(host.Shown().size(), 2u);
  const std::string& summary = host.Shown()[1].text;
  EXPECT_EQ(summary.substr(0, summary.find('\n')), "35 files were left out of the import:");
  // One newline ends the heading line, each of the 20 listed files starts with one, and one more
  // starts the "...and 15 more." line, since 35 − 20 = 15.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1 + 20 + 1);
  EXPECT_TRUE(summary.ends_with("\n...and 15 more.")) << summary;
}

// hit0 to hit8 sort before "other rate", so hit0 fixes the rate at 44100 Hz and the 48000 Hz file
// is skipped. The 9 good files exceed the fixture frame's limit of 8 regions.
TEST_F(FolderImportTest, NineFilesWarnWithTheFolderWording) {
  for (int i = 0; i < 9; ++i) WriteWav(Folder() / Format("hit%d.wav", i), Ramp(i, 2));
  WriteWav(Folder() / "other rate.wav", Ramp(0, 2), 48000);
  ASSERT_TRUE(Import());
  EXPECT_EQ(KitDoc().instrument.regions.size(), 9u);
  EXPECT_THAT(history.log.lines,
              Contains("Found: 48000 Hz"));  // "hit0" fixed 44100 Hz; the rate line is followed by its skip note
  EXPECT_THAT(history.log.lines, Contains("Skipping this file."));
  // Two boxes appear in this order: first the left-out summary, then the region-limit warning. The
  // import keeps all 9 regions and only warns about them.
  ASSERT_EQ(host.Shown().size(), 2u);
  EXPECT_EQ(host.Shown()[0].text,
            "1 file was left out of the import:\n\nother rate.wav: its sample rate is 48000 Hz, not the 44100 Hz of the "
            "first sample.");
  EXPECT_EQ(host.Shown()[1].text,
            "WARNING:\nThis import has 9 regions, which exceeds the EP limit of 8 regions.\nWhen saving, only the first "
            "8 regions will be kept.\n\nTo avoid issues, remove the extra regions you don't need.");
}

// When the callback returns false, the command stops before asking for a folder. A dialog answered
// with no folder leaves the document without audio. A folder given with a trailing separator still
// titles the document after its last real part, and the setting keeps the path exactly as chosen.
TEST_F(FolderImportTest, CommandRemembersTheFolderAndTitlesAfterIt) {
  WriteWav(Folder() / "a.wav", Ramp(0, 2));
  OnImportWavsFromFolder(KitDoc(), [] { return false; });  // cancelled: no dialog
  dialogs.Answer(std::nullopt);
  OnImportWavsFromFolder(KitDoc(), [] { return true; });
  EXPECT_FALSE(KitDoc().HasAudio());
  dialogs.Answer(Folder() / "");
  OnImportWavsFromFolder(KitDoc(), [] { return true; });
  EXPECT_EQ(KitDoc().GetTitle(), "Drums");
  EXPECT_EQ(settings.GetString("Settings", "FolderImportLastDir", ""), (Folder() / "").string());
}

// ------------------------------------------------------------ SmplTrek --

// A kit: a header naming the samples, then their RIFF/WAVE files back to back.
Bytes SmplTrekKit(const std::vector<std::string>& names, const std::vector<Bytes>& wavs) {
  // Each name is ended by a zero byte. The WAV files are appended whole, so their own RIFF sizes
  // mark where each block ends.
  Bytes kit = {'S', 'T', 'K', 0x00, 0x01, 0x00};
  for (const std::string& n : names) {
    kit.insert(kit.end(), n.begin(), n.end());
    kit.insert(kit.end(), {0x00, 0x00, 0x10});
  }
  kit.insert(kit.end(), 7, 0xEE);
  for (const Bytes& w : wavs) kit.insert(kit.end(), w.begin(), w.end());
  return kit;
}

// Only runs ending in ".wav" (any case) that come before the first "RIFF" are taken, cut to the
// part after the last slash or backslash. "x" and "wav" lack the extension, and "after.wav" lies
// past the RIFF tag.
TEST(SmplTrekNames, TakesFinishedWavRunsBeforeTheFirstRiff) {
  const Bytes kit = Cat({Text("x"), Bytes{0}, Text("C:\\Kits\\Kick.wav"), Bytes{0}, Text("pad/Snare.WAV"), Bytes{1},
                         Text(".wav"), Bytes{0}, Text("wav"), Bytes{0}, Text("open.wavRIFF"), Bytes{0},
                         Text("after.wav"), Bytes{0}});
  EXPECT_THAT(ReadSmplTrekSampleNames(kit), ElementsAre("Kick.wav", "Snare.WAV", ".wav"));
}

// Files lists a folder's entry names in sorted order, to show what extraction wrote.
// ScratchFolders lists the entries of the process temp folder whose names start with "stk-". A kit
// import must remove those whether it succeeds or fails.
class SmplTrekTest : public FolderImportTest {
 protected:
  std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> ScratchFolders() {
    std::vector<std::string> names;
    const fs::path& temp = ProcessTempFolder();
    // A temp folder that was never made, or has already been removed, counts as having no scratch
    // folders.
    if (temp.empty() || !fs::exists(temp)) return names;
    for (const auto& e : fs::directory_iterator(temp))
      if (e.path().filename().string().rfind("stk-", 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }
};

// There are three blocks but only two names. The first two blocks take the names without their
// folders, so "Kits/kick.wav" becomes kick.wav. The third block is called Unknown_03 after its
// 1-based place.
TEST_F(SmplTrekTest, ExtractsEveryCompleteBlockUnderTheKitsNames) {
  const Bytes a = MakePcm16Wav(Ramp(10, 3));
  const Bytes b = MakePcm16Wav(Ramp(20, 4));
  const Bytes c = MakePcm16Wav(Ramp(30, 5));
  const fs::path out = dir / "out";
  const auto written = ExtractSmplTrekBlocks(SmplTrekKit({"Kits/kick.wav", "snare.wav"}, {a, b, c}), out);
  EXPECT_EQ(written, (std::vector<fs::path>{out / "kick.wav", out / "snare.wav", out / "Unknown_03.wav"}));
  EXPECT_EQ(ReadFileBytes(out / "kick.wav"), a);
  EXPECT_EQ(ReadFileBytes(out / "Unknown_03.wav"), c);

  // A name listed twice is written twice: one file fewer than blocks.
  const fs::path twice = dir / "twice";
  // Both paths are returned, but the second write replaces the first, so the single file holds
  // block b.
  EXPECT_EQ(ExtractSmplTrekBlocks(SmplTrekKit({"same.wav", "same.wav"}, {a, b}), twice).size(), 2u);
  EXPECT_EQ(Files(twice), (std::vector<std::string>{"same.wav"}));
  EXPECT_EQ(ReadFileBytes(twice / "same.wav"), b);
}

// Each case starts from an empty output folder, so the file count reflects that kit alone.
TEST_F(SmplTrekTest, HostileSizesEndTheScanAndWriteNothingOutsideTheBlocks) {
  struct Case {
    const char* what;
    Bytes kit;
    size_t files;
  };
  const Bytes wav = MakePcm16Wav(Ramp(0, 2));
  // A size near 2^32 must not wrap when added to the offset. A size too small for a header must
  // not loop or underflow. A block past the end must not be read. In the last case the truncated
  // block is dropped, yet the scan goes on and finds the good WAV inside it.
  const Case cases[] = {
      {"wrapping size", Cat({Text("RIFF"), LE32(0xFFFFFFF8u), Text("WAVE"), Bytes(20, 0)}), 0},
      {"size below a header", Cat({Text("RIFF"), LE32(2), Text("WAVE"), Bytes(20, 0)}), 0},
      {"block past the end", Cat({Text("RIFF"), LE32(100), Text("WAVE"), Bytes(8, 0)}), 0},
      {"five bytes", Bytes{'R', 'I', 'F', 'F', 0}, 0},
      {"empty", Bytes{}, 0},
      {"truncated block, then a good one", Cat({Text("RIFF"), LE32(1000), Text("WAVE"), wav}), 1},
  };
  for (const Case& c : cases) {
    const fs::path out = dir / "hostile";
    fs::remove_all(out);
    EXPECT_EQ(ExtractSmplTrekBlocks(c.kit, out).size(), c.files) << c.what;
  }
}

// The names sort "a kick" before "b snare", so ramp 10 lands on key 36 and ramp 20 on key 37,
// whatever the block order. The title and the log header take the kit's stem, and the scratch
// folder the blocks were written to is removed.
TEST_F(SmplTrekTest, ImportsTheKitAsADrumKitAndRemovesItsFiles) {
  const fs::path kit = dir / "My Kit.stk";
  WriteFileBytes(kit, SmplTrekKit({"b snare.wav", "a kick.wav"}, {MakePcm16Wav(Ramp(20, 2)), MakePcm16Wav(Ramp(10, 3))}));
  ASSERT_TRUE(ImportSmplTrekKit(KitDoc(), kit));
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(10, 3)), PcmBytes(Ramp(20, 2))}));
  EXPECT_EQ(Roots(), (std::vector<int32_t>{36, 37}));
  EXPECT_EQ(KitDoc().GetTitle(), "My Kit");
  EXPECT_EQ(history.log.lines.front(), "--- Folder Import: My Kit ---");
  EXPECT_THAT(ScratchFolders(), IsEmpty());
}

// Both failures keep the OpenExisting document, title included, and both remove the scratch
// folder.
TEST_F(SmplTrekTest, AWrongKitSaysSoAndKeepsTheTitle) {
  OpenExisting();
  const fs::path kit = dir / "Bad.stk";
  WriteFileBytes(kit, Text("no audio in here at all"));
  EXPECT_FALSE(ImportSmplTrekKit(KitDoc(), kit));
  EXPECT_EQ(host.Texts().back(), "Something wrong, or a wrong STK file.");
  // Blocks that are not usable WAV files: the folder import fails, and the
  // kit's name must not be put on the old document.
  WriteFileBytes(kit, SmplTrekKit({"x.wav"}, {Cat({Text("RIFF"), LE32(12), Text("WAVE"), Text("junkjunk")})}));
  EXPECT_FALSE(ImportSmplTrekKit(KitDoc(), kit));
  EXPECT_EQ(host.Texts().back(),
            "No valid WAV files could be loaded from the folder.\n\n1 file was left out of the import:\n\nx.wav: a "
            "chunk claims more bytes than the file holds (the \"junk\" chunk declares 1802401130 bytes, the file holds "
            "0 after its header), so the audio cannot be found.");
  ExpectUnchanged();
  EXPECT_THAT(ScratchFolders(), IsEmpty());
}

TEST_F(SmplTrekTest, CommandRemembersTheKitsFolder) {
  const fs::path kit = dir / "kits" / "K.stk";
  fs::create_directories(kit.parent_path());
  WriteFileBytes(kit, SmplTrekKit({"a.wav"}, {MakePcm16Wav(Ramp(0, 2))}));
  dialogs.Answer(kit);
  OnImportSmplTrekKit(KitDoc(), [] { return true; });
  EXPECT_EQ(KitDoc().GetTitle(), "K");
  EXPECT_EQ(settings.GetString("Settings", "StkImportLastDir", ""), kit.parent_path().string());
}

// Records each box with its thread and how many log lines came before it.
class ThreadRecordingHost final : public MessageHost {
 public:
  // The host keeps a reference to the log, so the log must outlive it. linesBefore records the
  // length of history at the moment of each box, and later appends do not move that mark.
  explicit ThreadRecordingHost(const HistoryLog& log) : log_(log) {}
  struct Box {
    std::string text;
    std::thread::id thread;
    size_t linesBefore;
  };
  MessageAnswer Show(std::string_view text, MessageIcon, MessageButtons) override {
    // Show may be called from any thread, so shown is guarded by the mutex. The test reads shown
    // only after the command has returned.
    std::lock_guard lock(mutex);
    shown.push_back({std::string(text), std::this_thread::get_id(), log_.history.size()});
    return MessageAnswer::Ok;
  }
  std::mutex mutex;
  std::vector<Box> shown;

 private:
  const HistoryLog& log_;
};

// A host that asks the work to stop before it even starts.
class CancellingTasks final : public LongTaskHost {
 public:
  // Cancel is requested before the task runs, so the work sees a cancelled task from its very
  // start.
  void Prepare(LongTask& task) override { task.RequestCancel(); }
  // Wait polls in 10 ms steps until the task reports it is done, so the command returns only after
  // the worker has finished. waits counts how many times Wait is called.
  void Wait(LongTask& task, std::string_view) override {
    ++waits;
    while (!task.WaitFor(std::chrono::milliseconds(10))) {
    }
  }
  int waits = 0;
};

// The loading runs on a worker, where no box may be shown (the message host
// would refuse it): the WAV reader's refusal of a sample travels in the
// import's result and is shown, with the other files left out, in one box on
// the user-interface thread, right before the line that says the sample was
// left out.
TEST_F(FolderImportTest, TheCommandsLoadAsLongWorkAndSayWhatTheyLeftOutOnTheUserInterfaceThread) {
  // The same good and broken pair is set up for three commands: a folder with a noted sample, an
  // AKAI drum program naming both samples, and a Maschine group whose paths point into Samples.
  WriteWav(Folder() / "Bass C2.wav", Ramp(0, 2));
  WriteFileBytes(Folder() / "broken.wav", Text("not a wave file"));
  WriteWav(dir / "kit" / "good.wav", Ramp(0, 2));
  WriteFileBytes(dir / "kit" / "broken.wav", Text("not a wave file"));
  const std::string program =
      "<?xml version=\"1.0\"?><MPCVObject><Program type=\"Drum\"><Instruments>"
      "<Instrument number=\"1\"><Layers><Layer><Active>True</Active><SampleName>good</SampleName></Layer></Layers>"
      "</Instrument><Instrument number=\"2\"><Layers><Layer><Active>True</Active><SampleName>broken</SampleName>"
      "</Layer></Layers></Instrument></Instruments></Program></MPCVObject>";
  WriteFileBytes(dir / "kit" / "Kit.xpm", Bytes(program.begin(), program.end()));
  // A Maschine group: binary noise with the sample paths in it.
  Bytes group = {0x00, 0x12, 0xFF, 'N', 'I', 0x01};
  for (const std::string path : {"Samples/good.wav", "Samples/broken.wav"}) {
    // Each path is preceded by three zero bytes and its length, and followed by two filler bytes.
    group.insert(group.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(path.size())});
    group.insert(group.end(), path.begin(), path.end());
    group.insert(group.end(), {0x00, 0x9A});
  }
  fs::create_directories(dir / "kit" / "Samples");
  fs::copy_file(dir / "kit" / "good.wav", dir / "kit" / "Samples" / "good.wav");
  fs::copy_file(dir / "kit" / "broken.wav", dir / "kit" / "Samples" / "broken.wav");
  WriteFileBytes(dir / "kit" / "Kit.mxgrp", group);

  // In the Maschine case the failure spans two log lines. The std::search below needs those lines
  // adjacent and in this order.
  const struct {
    int command;
    fs::path chosen;
    std::vector<std::string> failedLines;  // the log's lines that say the broken sample was left out
    std::vector<Region> regions;
  } cases[] = {
      {cmd::kImportWavsFromFolder, Folder(), {"Failed to load file: " + (Folder() / "broken.wav").string()},
       {Region{0, 2, -1, -1, 0, 127, 36}}},
      {cmd::kImportAkaiKit, dir / "kit" / "Kit.xpm", {"Failed to load file: " + (dir / "kit" / "broken.wav").string()},
       {Region{0, 2, -1, -1, 60, 60, 60}}},
      {cmd::kImportMaschineGroup, dir / "kit" / "Kit.mxgrp",
       {"Failed to load file:", (dir / "kit" / "Samples" / "broken.wav").string()},
       {Region{0, 2, -1, -1, 0, 127, 36}}},
  };
  CommandRegistry registry;
  DeclareKitCommands(registry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.filename().string());
    // Each case gets a fresh recording host and a fresh scripted task runner, so the box count and
    // the waits belong to this command alone.
    ThreadRecordingHost boxes(history.log);
    ScopedMessageHost scope(&boxes);
    ScriptedTasks tasks;
    TaskContext context(&KitDoc());
    context.tasks = &tasks;
    dialogs.Answer(c.chosen);
    ASSERT_TRUE(registry.Run(c.command, context));
    // Exactly one wait means the loading ran as one long task.
    EXPECT_EQ(tasks.waits, 1);
    EXPECT_EQ(KitDoc().audio.data, PcmBytes(Ramp(0, 2)));  // the good sample alone
    EXPECT_EQ(KitDoc().instrument.regions, c.regions);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "1 file was left out of the import:\n\nbroken.wav: it is not a valid RIFF file.");
    // The box was shown on the test's own thread, the one that ran the command.
    EXPECT_EQ(boxes.shown[0].thread, std::this_thread::get_id());
    // The box comes before the lines that say why the file was left out,
    // and those lines stay in the log after the import.
    const std::vector<std::string>& seen = history.log.lines;
    // lines is what the log pane shows after the import, and the failure lines must still be
    // there.
    EXPECT_NE(std::search(seen.begin(), seen.end(), c.failedLines.begin(), c.failedLines.end()), seen.end());
    // Searching history from the log length recorded at the box onward finds the failure lines,
    // which shows they were appended after the box appeared.
    const auto later = history.log.history.begin() + static_cast<std::ptrdiff_t>(boxes.shown[0].linesBefore);
    EXPECT_NE(std::search(later, history.log.history.end(), c.failedLines.begin(), c.failedLines.end()),
              history.log.history.end());
  }
}

// Cancelling before the work starts must leave the document as OpenExisting set it, and the log
// must end with the command's cancel line.
TEST_F(FolderImportTest, CancelLeavesTheDocumentAsItWas) {
  WriteWav(Folder() / "Bass C2.wav", Ramp(0, 2));
  WriteWav(dir / "kit" / "a.wav", Ramp(0, 10));
  const std::string program =
      "<?xml version=\"1.0\"?><MPCVObject><Program type=\"Keygroup\"><Instruments><Instrument number=\"1\">"
      "<Layers><Layer><Active>True</Active><SampleName>a</SampleName></Layer></Layers></Instrument></Instruments>"
      "</Program></MPCVObject>";
  WriteFileBytes(dir / "kit" / "Kit.xpm", Bytes(program.begin(), program.end()));
  CancellingTasks tasks;
  TaskContext context(&KitDoc());
  context.tasks = &tasks;
  CommandRegistry registry;
  DeclareKitCommands(registry);
  struct Case {
    int command;
    fs::path chosen;
    const char* logLine;
  };
  const Case cases[] = {
      {cmd::kImportWavsFromFolder, Folder(), "Import Wavs From Folder cancelled."},
      {cmd::kImportAkaiKit, dir / "kit" / "Kit.xpm", "Import AKAI Keygroup/Kit cancelled."},
  };
  for (const Case& c : cases) {
    // The document and log are reset for each case, so the first case's log lines and events
    // cannot leak into the second.
    OpenExisting();
    dialogs.Answer(c.chosen);
    registry.Run(c.command, context);
    ExpectUnchanged();
    EXPECT_EQ(history.log.lines.back(), c.logLine);
  }
  // There is one wait per command, because each command ran its task even though it was cancelled.
  EXPECT_EQ(tasks.waits, 2);
}

// The address space this process uses now, bytes.
uint64_t AddressSpaceInUse() {
  // The first field of statm is the program's total size in pages, which is then multiplied by the
  // page size.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(FolderImportTest, AKitLargerThanMemoryEndsWithOutOfMemoryAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves address space of its own";
#endif
  // One 4 MB sample named many times: the samples alone outgrow memory (the
  // program), or they fit and their joined copy does not (the folder).
  const std::vector<int16_t> big(2 << 20, 1000);
  WriteWav(dir / "kit" / "big.wav", big);
  std::string instruments;
  // 100 instruments name big, about 400 MiB of samples, which is above the limit. The folder's 36
  // copies come to 144 MiB, which fits, but joining them needs a second 144 MiB.
  for (int i = 1; i <= 100; ++i)
    instruments += Format("<Instrument number=\"%d\"><Layers><Layer><Active>True</Active><SampleName>big</SampleName>"
                          "</Layer></Layers></Instrument>",
                          i);
  const std::string program = "<?xml version=\"1.0\"?><MPCVObject><Program type=\"Keygroup\"><Instruments>" +
                              instruments + "</Instruments></Program></MPCVObject>";
  WriteFileBytes(dir / "kit" / "Kit.xpm", Bytes(program.begin(), program.end()));
  fs::create_directories(Folder());
  for (int i = 0; i < 36; ++i) fs::copy_file(dir / "kit" / "big.wav", Folder() / Format("hit%02d.wav", i));

  OpenExisting();
  const auto child = [&](bool folder) {
    // Room for the 36 samples of the folder (151 MB), not for them twice.
    const rlimit limit{AddressSpaceInUse() + (230u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    const bool imported =
        folder ? Import() : ImportAkaiKit(KitDoc(), dir / "kit" / "Kit.xpm", [] { return true; });
    const bool told = !host.Texts().empty() && host.Texts().back() == "Out of memory.";
    const CQuorvelDoc& doc = KitDoc();
    const bool unchanged = doc.FrameCount() == 1000 && doc.IsModified() && doc.CanUndo() &&
                           doc.instrument.regions == std::vector<Region>{Region{0, 500, -1, -1, 0, 127, 60}};
    // _Exit: the parent's temporary folder must outlive this copy of it.
    std::_Exit(imported ? 1 : !told ? 2 : !unchanged ? 4 : 0);
  };
  EXPECT_EXIT(child(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child(true), ::testing::ExitedWithCode(0), "");
}

// The program names hit00 to hit59, while the files are Hit00.WAV and so on, so every name needs a
// case-insensitive match. The folder must be listed once for all 60 names, not once per name. Each
// file is one frame long, so 60 frames shows that every name matched.
TEST_F(FolderImportTest, AKitOfManyNamesInAnotherCaseListsItsFolderOnce) {
  std::string instruments;
  for (int i = 0; i < 60; ++i) {
    WriteWav(Folder() / Format("Hit%02d.WAV", i), Ramp(i, 1));
    instruments += Format("<Instrument number=\"%d\"><Layers><Layer><Active>True</Active><SampleName>hit%02d"
                          "</SampleName></Layer></Layers></Instrument>",
                          i + 1, i);
  }
  const std::string program = "<?xml version=\"1.0\"?><MPCVObject><Program type=\"Drum\"><Instruments>" +
                              instruments + "</Instruments></Program></MPCVObject>";
  WriteFileBytes(Folder() / "Kit.xpm", Bytes(program.begin(), program.end()));
  // The watch starts after the files are written, so only the import's opens are counted.
  OpenCounter opens(Folder());
  ASSERT_TRUE(opens.Ok());
  ASSERT_TRUE(ImportAkaiKit(KitDoc(), Folder() / "Kit.xpm", {}));
  EXPECT_EQ(KitDoc().FrameCount(), 60);
  EXPECT_EQ(opens.Count(), 1);
}

}  // namespace
}  // namespace zandrel
