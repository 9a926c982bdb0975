/*
 * Tests for importing group (.mxgrp) and sound (.mxsnd) files. ReadMaschineSamplePaths scans the
 * raw bytes for ASCII or UTF-16LE runs that name WAV files and cuts them to start at "Samples".
 * GroupVelocityLayers then folds velocity layers so that list 0 keeps one sample per group.
 * ImportMaschineFile finds each named sample under the library, joins the WAVs into one document
 * with one region per sample, and reports what it left out. The fixture lays the library out under
 * its temporary dir; the files it writes go to Groups/Sub, so "beside the group" means that
 * folder.
 */
#include "kits/maschine_import.h"

#include <gmock/gmock.h>

#include "kit_fixture.h"
#include "support/named_pipe.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A group or sound file as far as the import reads it: binary noise with the
// sample paths in it, each ended by a byte outside printable ASCII.
Bytes MaschineFile(const std::vector<std::string>& paths) {
  // Header noise; its only printable run is two characters long and names no WAV file, so it adds
  // no path.
  Bytes bytes = {0x00, 0x12, 0xFF, 'N', 'I', 0x01};
  for (const std::string& p : paths) {
    // Each path has three zero bytes and a one-byte length before it, so only the low 8 bits of
    // the size are stored.
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(p.size())});
    bytes.insert(bytes.end(), p.begin(), p.end());
    // The 0x00 ends the printable run right after ".wav"; 0x9A is trailing noise that is never
    // printable.
    bytes.insert(bytes.end(), {0x00, 0x9A});
  }
  return bytes;
}

// The same, with the paths stored as UTF-16LE text (each preceded by its
// length in characters), as newer files keep them.
Bytes MaschineFileUtf16(const std::vector<std::u16string>& paths) {
  // Same layout as MaschineFile except for the last header byte.
  Bytes bytes = {0x00, 0x12, 0xFF, 'N', 'I', 0x02};
  for (const std::u16string& p : paths) {
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(p.size())});
    // Each UTF-16 code unit is written low byte first, e.g. 'S' (0x0053) gives 0x53 0x00 and
    // U+30D2 gives 0xD2 0x30.
    for (const char16_t c : p) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    // Two zero bytes end the text on a code-unit boundary before the noise byte. A record is 6 + 4
    // + 2n + 3 bytes for a path of n units.
    bytes.insert(bytes.end(), {0x00, 0x00, 0x9A});
  }
  return bytes;
}

// Runs both steps in the order the import uses, reading first and grouping second, and returns
// only list 0.
std::vector<std::string> List0(const Bytes& bytes) {
  MaschineSampleLists lists;
  ReadMaschineSamplePaths(lists, bytes);
  GroupVelocityLayers(lists);
  return lists.lists[0];
}

TEST(MaschinePaths, CollectsPrintableRunsThatNameWavFiles) {
  Bytes bytes = MaschineFile({"C:/Users/me/Native Instruments/Samples/Drums/Kick.wav",  // cut at "Samples"
                              "D:/elsewhere/Snare One.wav",                            // a drive and no "Samples"
                              "My Hits/Clap 1.wav",                                    // kept whole
                              "short.wav",                                             // 10 characters or fewer
                              ".wav is not a path",                                    // ".wav" at index 0 only
                              "Hits/Upper.WAV"});                                      // exact case only
  const std::string open = "Samples/Open at end.wav";  // a run still open at the end
  bytes.insert(bytes.end(), open.begin(), open.end());
  MaschineSampleLists lists;
  ReadMaschineSamplePaths(lists, bytes);
  // Only list 0 holds paths. The two rejected drive and case variants, the short name, the
  // ".wav"-first text and the run left open at the end are all absent.
  EXPECT_THAT(lists.lists[0], ElementsAre("Samples/Drums/Kick.wav", "My Hits/Clap 1.wav"));
  // The other lists hold one empty string per kept path, so their indices line up with list 0.
  EXPECT_THAT(lists.lists[1], ElementsAre("", ""));
  EXPECT_THAT(lists.lists[3], ElementsAre("", ""));
}

TEST(MaschinePaths, GroupsVelocityLayersAndKeepsTheSoftestInListZero) {
  // Tom follows the Kick pattern: V70 starts the group, and V30, at or below 32, takes its place
  // in list 0.
  const std::vector<std::string> list0 = List0(MaschineFile({
      "Samples/Drums/Kick/Kick V48.wav", "Samples/Drums/Kick/Kick V24.wav", "Samples/Drums/Kick/Kick V99.wav",
      "Samples/Drums/Snare/Snare.wav", "Samples/Drums/Tom/Tom V70.wav", "Samples/Drums/Tom/Tom V30.wav",
      "Samples/Drums/Snare/Snare AR50sAutumn V24.wav", "Samples/Drums/Hat/Hat V999999999999999999999.wav",
  }));
  // Kick: V48 starts the group; V24 (up to 32) goes to list 0 of the group,
  // replacing V48 there; after sorting the softest layer comes first. The
  // misnamed side stick of the factory library is read under its real name.
  // A velocity number above 127 still keeps its only layer in list 0.
  EXPECT_THAT(list0, ElementsAre("Samples/Drums/Kick/Kick V24.wav", "Samples/Drums/Snare/Snare.wav",
                                 "Samples/Drums/Tom/Tom V30.wav",
                                 "Samples/Drums/Snare/SideStick AR50sAutumn V24.wav",
                                 "Samples/Drums/Hat/Hat V999999999999999999999.wav"));

  // Without any group nothing moves.
  EXPECT_THAT(List0(MaschineFile({"Samples/b V10.wav", "Samples/a V20.wav"})),
              ElementsAre("Samples/b V10.wav", "Samples/a V20.wav"));
}

TEST(MaschinePaths, ReadsPathsStoredAsUtf16InFileOrder) {
  // The first path starts at an even offset, the third at an odd one; an
  // ASCII path between them keeps its place.
  const Bytes bytes = Cat({MaschineFileUtf16({u"C:/Users/me/Samples/Drums/Kick Caf\u00e9.wav"}),
                           MaschineFile({"Samples/Ascii/Between.wav"}), Bytes{0x01},
                           MaschineFileUtf16({u"Samples/One Shots/\u30d2\u30c3\u30c8.wav"})});
  // Offsets: the first record is 6 + 4 + 2·39 + 3 = 91 bytes and the ASCII record 6 + 4 + 25 + 2 =
  // 37, so 128 in all. The extra 0x01 makes 129, which puts the third path at 139, an odd offset.
  MaschineSampleLists lists;
  ReadMaschineSamplePaths(lists, bytes);
  // The UTF-16 text comes back as UTF-8 (é becomes C3 A9), and the drive and user prefix is cut at
  // "Samples" as for ASCII paths.
  EXPECT_THAT(lists.lists[0], ElementsAre("Samples/Drums/Kick Caf\xC3\xA9.wav", "Samples/Ascii/Between.wav",
                                          "Samples/One Shots/\xE3\x83\x92\xE3\x83\x83\xE3\x83\x88.wav"));
  EXPECT_THAT(lists.lists[1], ElementsAre("", "", ""));
}

class MaschineImportTest : public KitTest {
 protected:
  // A library: <dir>/Library/Samples/..., the groups in <dir>/Library/Groups/<sub>.
  fs::path Library() { return dir / "Library"; }
  // Groups go two folders below the library, to Groups/Sub, which is where the beside-the-group
  // lookup searches.
  fs::path WriteKit(const std::string& name, const std::vector<std::string>& paths) {
    const fs::path path = Library() / "Groups" / "Sub" / name;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, MaschineFile(paths));
    return path;
  }
};

TEST_F(MaschineImportTest, GroupBecomesADrumKitOnWhiteKeysFromC2) {
  WriteWav(Library() / "Samples" / "Drums" / "Kick" / "Kick V24.wav", Ramp(100, 10));
  WriteWav(Library() / "Samples" / "Drums" / "Kick" / "Kick V48.wav", Ramp(200, 10));
  WriteWav(Library() / "Samples" / "Drums" / "Snare" / "Snare.wav", Ramp(300, 20));
  // Kick V48 is a louder layer of Kick V24, so grouping drops it and only two samples are loaded.
  const fs::path group = WriteKit("Kit.mxgrp", {"Samples/Drums/Kick/Kick V24.wav", "Samples/Drums/Kick/Kick V48.wav",
                                                "Samples/Drums/Snare/Snare.wav"});
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), group));
  const CQuorvelDoc& doc = KitDoc();
  // Keys start on C2 (36) and step over white keys, so the snare gets D2 (38). The frames run 0–10
  // and 10–30, matching the 10- and 20-frame ramps.
  EXPECT_EQ(doc.instrument.regions,
            (std::vector<Region>{Region{0, 10, -1, -1, 0, 37, 36}, Region{10, 30, -1, -1, 37, 127, 38}}));
  EXPECT_EQ(doc.audio.data, Cat({PcmBytes(Ramp(100, 10)), PcmBytes(Ramp(300, 20))}));
  EXPECT_EQ(doc.instrument.params.playMode, "key");
  EXPECT_EQ(doc.instrument.params.release, 255);
  EXPECT_EQ(doc.GetTitle(), "Kit");
  EXPECT_FALSE(doc.IsModified());
  EXPECT_FALSE(doc.CanUndo());
  // The numbers follow from the 30 mono 16-bit frames. 30 × 2 = 60 bytes of data, 44100 × 2 =
  // 88200 bytes per second, and 30 / 44100 ≈ 0.00068 s shown as 0.001.
  EXPECT_THAT(history.log.lines,
              ElementsAre("--- Maschine Group Import: Kit.mxgrp ---", "Imported Kit (Drum Kit mode)",
                          "Audio Format: 1 (PCM)", "Channels: 1 (Mono)", "Sample Rate: 44100 Hz",
                          "Bits Per Sample: 16-bit", "Block Align: 2 bytes", "Average Bytes/Sec: 88200",
                          "Audio Data Size: 60 bytes", "Duration: 0.001 seconds", "",
                          "Import Successful: 2 files combined into 2 regions", "MIDI Mapping: C2 (36) to D2 (38)"));
}

// The file lists C5, C3, C4 in that order, but the regions come out ordered by note.
TEST_F(MaschineImportTest, SoundZonesFollowTheNotesInTheFileNames) {
  for (const char* name : {"Lead C5.wav", "Lead C3.wav", "Lead C4.wav"})
    WriteWav(Library() / "Samples" / "Maschine 2 Library" / name, Ramp(0, 10));
  const fs::path sound = WriteKit("Lead.mxsnd", {"Samples/Maschine 2 Library/Lead C5.wav",
                                                 "Samples/Maschine 2 Library/Lead C3.wav",
                                                 "Samples/Maschine 2 Library/Lead C4.wav"});
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), sound));
  // Each zone ends halfway to the next root. 48 + (60 − 48) / 2 = 54, so the C4 zone starts at 55,
  // and 60 + 6 = 66 puts the C5 zone at 67.
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 10, -1, -1, 0, 54, 48}, Region{10, 20, -1, -1, 55, 66, 60},
                                 Region{20, 30, -1, -1, 67, 127, 72}}));
  // A sound file gets release 0, while a group gets 255 as in the drum kit test.
  EXPECT_EQ(KitDoc().instrument.params.release, 0);
  EXPECT_THAT(history.log.lines, Contains("Imported Lead (Instrument mode)"));
}

TEST_F(MaschineImportTest, ZonesReachTheirRootAfterASampleWithoutNoteOrWithTheSameNote) {
  WriteWav(Library() / "Samples" / "Pad.wav", Ramp(0, 10));
  WriteWav(Library() / "Samples" / "Bass C2.wav", Ramp(0, 10));
  WriteWav(Library() / "Samples" / "Bass C2 b.wav", Ramp(0, 10));
  const fs::path sound = WriteKit("Mix.mxsnd", {"Samples/Bass C2.wav", "Samples/Pad.wav", "Samples/Bass C2 b.wav"});
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), sound));
  // Pad has no note (60 by position); the first Bass would start at
  // 60 + (36 - 60) / 2 + 1 = 49, above its root, and the second at 37.
  for (const Region& r : KitDoc().instrument.regions) {
    EXPECT_LE(r.loKey, r.rootNote);
    EXPECT_GE(r.hiKey, r.rootNote);
  }
  // Both zones whose computed start lies above their root of 36 are pulled down to start at the
  // root itself.
  EXPECT_EQ(KitDoc().instrument.regions[1].loKey, 36);
  EXPECT_EQ(KitDoc().instrument.regions[2].loKey, 36);
}

// Sixty samples are more than the white keys from C2 up to 127 can hold.
TEST_F(MaschineImportTest, LargeGroupsKeepTheirKeysBelow128) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    const std::string name = Format("Samples/Hits/Hit number %02d.wav", i);
    WriteWav(Library() / name, Ramp(i, 2));
    paths.push_back(name);
  }
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), WriteKit("Big.mxgrp", paths)));
  const auto& regions = KitDoc().instrument.regions;
  ASSERT_EQ(regions.size(), 60u);
  for (const Region& r : regions) {
    EXPECT_LE(r.hiKey, 127);
    EXPECT_LE(r.rootNote, 127);
  }
  // White key 53 counted from C2 is 7 octaves (49 keys, 36 + 84 = 120) plus 4 more white keys (G,
  // +7), giving 127. Later regions cannot go higher.
  EXPECT_EQ(regions[53].rootNote, 127);
  EXPECT_EQ(regions[53].hiKey, 127);
  // A single warning box is shown for the oversized kit, and it does not stop the import.
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_THAT(host.Shown()[0].text, ::testing::StartsWith("WARNING:\nThis kit has 60 regions"));
}

// Hit.wav is not under Library/Samples/One Shots, so only its file name is tried beside the group,
// where it exists.
TEST_F(MaschineImportTest, FindsSamplesBesideTheGroupAndRefusesNamesOutsideTheLibrary) {
  WriteWav(Library() / "Groups" / "Sub" / "Hit.wav", Ramp(5, 4));
  WriteWav(dir / "outside.wav", Ramp(900, 4));
  // The "../.." path is never resolved against the library. Its file name is looked up beside the
  // group, where nothing exists, so outside.wav stays unread.
  const fs::path group = WriteKit("G.mxgrp", {"Samples/One Shots/Hit.wav", "Samples/../../outside.wav"});
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), group));
  EXPECT_EQ(KitDoc().audio.data, PcmBytes(Ramp(5, 4)));
  EXPECT_THAT(history.log.lines,
              Contains((Library() / "Groups" / "Sub" / "outside.wav").string()));  // tried beside the group only
}

// The first sample sets the rate. A later sample at another rate is left out with a log line and a
// closing box, not a per-file skip message.
TEST_F(MaschineImportTest, RateMismatchAndNothingLoadable) {
  WriteWav(Library() / "Samples" / "a long name.wav", Ramp(0, 4), 44100);
  WriteWav(Library() / "Samples" / "b long name.wav", Ramp(0, 4), 22050);
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), WriteKit("R.mxgrp", {"Samples/a long name.wav", "Samples/b long name.wav"})));
  EXPECT_EQ(KitDoc().instrument.regions.size(), 1u);
  EXPECT_THAT(history.log.lines, Contains("Found: 22050 Hz"));
  EXPECT_THAT(history.log.lines, ::testing::Not(Contains("Skipping this file.")));

  // From here on every import fails, and ExpectUnchanged checks that the previously opened
  // document survived all three.
  OpenExisting();
  EXPECT_FALSE(ImportMaschineFile(KitDoc(), WriteKit("None.mxgrp", {"Samples/not there.wav"})));
  EXPECT_FALSE(ImportMaschineFile(KitDoc(), WriteKit("Empty.mxgrp", {})));
  EXPECT_FALSE(ImportMaschineFile(KitDoc(), Library() / "missing.mxgrp"));
  ExpectUnchanged();
  EXPECT_THAT(history.log.lines, Contains("Failed to load file:"));
  // Boxes in order: the rate summary from the first import, then no loadable sample, no WAV path
  // in an empty group, and a file that cannot be opened.
  EXPECT_THAT(host.Texts(),
              ElementsAre("1 file was left out of the import:\n\nb long name.wav: its sample rate is 22050 Hz, not the "
                          "44100 Hz of the first sample.",
                          "No sample of None.mxgrp could be loaded.\n\n1 file was left out of the import:\n\nnot "
                          "there.wav: it was not found.",
                          "No sample path could be read from Empty.mxgrp: it names no WAV file.",
                          "Could not open the selected file for reading."));
}

// A file the import cannot use says why in one box and changes nothing.
TEST_F(MaschineImportTest, AnUnusableFileSaysWhy) {
  OpenExisting();
  fs::create_directories(Library());
  NamedPipe pipe(Library() / "pipe.mxgrp");
  ASSERT_TRUE(pipe.Created());
  WriteFileBytes(Library() / "notes.mxgrp", Text("Just some notes.\nNothing in here names a sample.\n"));
  WriteFileBytes(Library() / "empty.mxsnd", {});
  // Each case pairs the file with the single box it must raise and that box's icon: an error for a
  // non-regular file, a warning for a readable file without paths.
  const struct {
    fs::path file;
    std::string text;
    MessageIcon icon;
  } cases[] = {
      {pipe.Path(), "Cannot open pipe.mxgrp: it is not a regular file.", MessageIcon::Error},
      {Library() / "notes.mxgrp", "No sample path could be read from notes.mxgrp: it names no WAV file.",
       MessageIcon::Warning},
      {Library() / "empty.mxsnd", "No sample path could be read from empty.mxsnd: it names no WAV file.",
       MessageIcon::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // Counting boxes before each call proves that exactly one box is added per failed import.
    const size_t shown = host.Shown().size();
    EXPECT_FALSE(ImportMaschineFile(KitDoc(), c.file));
    ASSERT_EQ(host.Shown().size(), shown + 1);
    EXPECT_EQ(host.Shown().back().text, c.text);
    EXPECT_EQ(host.Shown().back().icon, c.icon);
    ExpectUnchanged();
  }
  EXPECT_FALSE(pipe.Rescued());
}

// A group whose paths are UTF-16LE text imports its samples.
TEST_F(MaschineImportTest, AGroupWithUtf16PathsImportsItsSamples) {
  WriteWav(Library() / "Samples" / "Drums" / "Kick Caf\xC3\xA9.wav", Ramp(100, 10));
  WriteWav(Library() / "Samples" / "Drums" / "Snare.wav", Ramp(300, 20));
  const fs::path group = Library() / "Groups" / "Wide.mxgrp";
  fs::create_directories(group.parent_path());
  // This group sits directly in Groups, not Groups/Sub, and its paths are UTF-16LE. The WAV name
  // on disk is the UTF-8 form of the same text.
  WriteFileBytes(group, MaschineFileUtf16({u"Samples/Drums/Kick Caf\u00e9.wav", u"Samples/Drums/Snare.wav"}));
  ASSERT_TRUE(ImportMaschineFile(KitDoc(), group));
  EXPECT_EQ(KitDoc().audio.data, Cat({PcmBytes(Ramp(100, 10)), PcmBytes(Ramp(300, 20))}));
  EXPECT_EQ(KitDoc().instrument.regions,
            (std::vector<Region>{Region{0, 10, -1, -1, 0, 37, 36}, Region{10, 30, -1, -1, 37, 127, 38}}));
  // No box means no sample was left out, so both UTF-16 names were found.
  EXPECT_THAT(host.Texts(), IsEmpty());
}

TEST_F(MaschineImportTest, CommandAsksToSaveBeforeTheDialog) {
  WriteWav(Library() / "Samples" / "a long name.wav", Ramp(0, 4));
  const fs::path group = WriteKit("G.mxgrp", {"Samples/a long name.wav"});
  // The save callback returns false, so the command must stop before opening the file dialog,
  // which has no answer scripted yet.
  OnImportMaschineGroup(KitDoc(), [] { return false; });  // no dialog is scripted
  dialogs.Answer(group);
  // With save accepted and the dialog answered, the import runs. The group's folder is stored as
  // the last directory for the next dialog.
  OnImportMaschineGroup(KitDoc(), [] { return true; });
  EXPECT_EQ(KitDoc().GetTitle(), "G");
  EXPECT_EQ(settings.GetString("Settings", "MaschineLastDir", ""), group.parent_path().string());
}

}  // namespace
}  // namespace zandrel
