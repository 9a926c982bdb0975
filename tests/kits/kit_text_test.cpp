/*
 * Tests the text helpers of kit import: reading a MIDI note from a file name, clamping parsed
 * integers, ordering file names, and turning a kit's stored sample name into a path that stays
 * inside the kit folder.
 */
#include "kits/kit_text.h"

#include <gtest/gtest.h>

#include "kits/kit_import.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
namespace fs = std::filesystem;

// C3 is 48 here, so note = 12·(octave+1) + pitch class: F#2 = 36 + 6 = 42, Eb1 = 24 + 3 = 27, Ab0
// = 12 + 8 = 20. A plain number such as 072 is read as the note itself, while 808 is out of range.
TEST(KitText, NotesFromFileNames) {
  struct Case {
    const char* name;
    int note;
  };
  const Case cases[] = {
      {"Piano C3.wav", 48},
      {"Pad_072.wav", 72},
      {"Kick 808.wav", -1},
      {"Lead F#2.wav", 42},
      {"Bass Eb1.wav", 27},
      {"bass c2.WAV", 36},
      {"Hit 99999999999999999999 12.wav", 12},  // a huge run saturates and is skipped
      {"A9 B9 G9.wav", 127},                  // A9 and B9 are above 127
      {"Maschine 2 Library/Samples/Lead C4.wav", 60},
      {"Maschine 2 Library/Samples/Lead.wav", -1},  // folders name no note
      {"C", -1},
      {"", -1},
      // A note name counts only as a word of its own; the AKAI export's
      // "NoteNNN" reads as the number it writes.
      {"Pad01_Note060.wav", 60},
      {"PAD01_NOTE048.WAV", 48},
      {"Pad12_Note127.wav", 127},
      {"Pad03_Note005.wav", 5},
      {"PAD01.wav", 1},
      {"Kick-D1.wav", 26},
      {"PianoC3.wav", 48},
      {"BassEb1_soft.wav", 27},
      {"Deed1.wav", 1},
      {"Grand Ab0 v2.wav", 20},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNoteFromFileName(c.name), c.note) << c.name;
}

TEST(KitText, SaturatedIntegers) {
  int64_t v = 0;
  // Digits stop at the first non-digit, and the value clamps to the int32 range, giving
  // −2147483648.
  EXPECT_TRUE(ParseSaturatedInt("-99999999999x", v));
  EXPECT_EQ(v, -2147483648LL);
  // Leading blanks are accepted only when the third argument is true. A lone sign has no digits,
  // so it fails.
  EXPECT_TRUE(ParseSaturatedInt("  +42", v, true));
  EXPECT_EQ(v, 42);
  EXPECT_FALSE(ParseSaturatedInt("  42", v));
  EXPECT_FALSE(ParseSaturatedInt("-", v));
}

// Case is folded first, giving hat, kick, Snare. Names that are equal once folded fall back to
// comparing bytes, where 'A' comes before 'a'.
TEST(KitText, NameOrderFoldsCaseAndBreaksTiesByBytes) {
  EXPECT_TRUE(FileNameLess("hat.wav", "kick.wav"));
  EXPECT_TRUE(FileNameLess("kick.wav", "Snare.WAV"));
  EXPECT_TRUE(FileNameLess("A.wav", "a.wav"));
  EXPECT_FALSE(FileNameLess("a.wav", "A.wav"));
}

class ResolveTest : public ::testing::Test {
 protected:
  ResolveTest() {
    fs::create_directories(dir / "Kit" / "Samples" / "Drums");
    WriteFileBytes(dir / "Kit" / "Samples" / "Drums" / "Kick.wav", MakePcm16Wav({1}));
    WriteFileBytes(dir / "outside.wav", MakePcm16Wav({1}));
  }
  fs::path Base() const { return dir / "Kit"; }
  TempDir dir;
};

// Backslashes, doubled slashes and "." parts are dropped. Each part is then matched exactly if
// possible, and otherwise ignoring case.
TEST_F(ResolveTest, MatchesEachPartExactlyElseIgnoringCase) {
  const fs::path kick = Base() / "Samples" / "Drums" / "Kick.wav";
  for (const char* name : {"Samples/Drums/Kick.wav", "samples\\DRUMS\\kick.WAV", "./Samples//Drums/./Kick.wav"}) {
    const auto path = ResolveKitPath(Base(), name);
    ASSERT_TRUE(path) << name;
    EXPECT_EQ(*path, kick) << name;
  }
  // A part that matches nothing stays as written.
  EXPECT_EQ(ResolveKitPath(Base(), "Samples/Missing.wav"), Base() / "Samples" / "Missing.wav");
}

// Parent steps, absolute paths, drive paths, and names that reduce to the kit folder itself all
// give no path.
TEST_F(ResolveTest, RefusesNamesThatCouldLeaveTheKit) {
  for (const char* name : {"../outside.wav", "Samples/../../outside.wav", "..\\outside.wav", "/etc/passwd",
                           "\\share\\x.wav", "C:\\x.wav", "c:x.wav", "", "./", "Samples/.."}) {
    EXPECT_FALSE(ResolveKitPath(Base(), name)) << name;
  }
}

// Refused names arrive as nullopt and are skipped. When no candidate exists, the last path tried
// is returned, and when there is no path at all the result is empty.
TEST_F(ResolveTest, FirstExistingCandidateSkipsRefusedOnes) {
  const auto missing = ResolveKitPath(Base(), "nothing.wav");
  const auto kick = ResolveKitPath(Base(), "samples/drums/kick.wav");
  EXPECT_EQ(FirstExistingCandidate({std::nullopt, missing, kick}), kick);
  EXPECT_EQ(FirstExistingCandidate({missing, std::nullopt}), missing);  // the last one tried
  EXPECT_FALSE(FirstExistingCandidate({std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace zandrel
