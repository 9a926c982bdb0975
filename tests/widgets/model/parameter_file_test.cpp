/*
 * Tests for the dialog model and its parameter-file support: how keys get ids, the knob-area
 * height rule, silent reset to defaults, parsing key=value text, merging values into existing file
 * text, saving and loading through the model, line splitting, and refusing to read a named pipe.
 * Most tests build the same three-knob dialog with SynthDialog and call Initialise to make its
 * knobs. They then drive one method and check the outcome through GetParamValue or the exact text
 * produced.
 */
#include "widgets/model/parameter_file.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "widgets/model/text_lines.h"
#include "widgets/model/universal_dlg_model.h"

namespace zandrel {
namespace {

// A dialog's model with its knobs made, as the dialog does at initialisation.
void Initialise(UniversalDlgModel& dlg) {
  dlg.FillPanel();
  // Knobs are keyed by the ids listed in panel.order, so FindKnob(1000) in later tests reaches the
  // first knob added.
  for (int id : dlg.panel.order) dlg.panel.knobs[id] = dlg.panel.CreateKnob(dlg.panel.params.at(id), 0xF0F0F0);
}

UniversalDlgModel SynthDialog() {
  UniversalDlgModel dlg;
  dlg.configName = "micro_tone";
  // Ids are handed out in call order: mix gets 1000, the section 1001, coarse 1002 and attack
  // 1003.
  dlg.AddKnob("mix", "Mix", "%.0f%%", 0.0f, 1.0f, 0.5f, 0xFF9632);
  dlg.AddSection("Tuning");
  dlg.AddKnob("coarse", "Coarse", "%.0f st", -12.0f, 12.0f, 0.0f, 0xFF9632);
  dlg.AddKnob("attack", "Attack", "%.0f ms", 0.0f, 1000.0f, 10.0f, 0xFF9632);
  return dlg;
}

TEST(UniversalDlgModelTest, KeysTakeIdsFrom1000AndReadBack) {
  UniversalDlgModel dlg = SynthDialog();
  EXPECT_EQ(dlg.keys.at("mix"), 1000);
  EXPECT_EQ(dlg.keys.at("coarse"), 1002);  // the section took 1001
  EXPECT_EQ(dlg.params[1].kind, kKnobSection);
  // Adding a known key returns its old id and does not grow params. The later reading of 1.0 shows
  // the new default replaced the old 0.5.
  EXPECT_EQ(dlg.AddKnob("mix", "Mix", "%.0f%%", 0.0f, 2.0f, 1.0f, 0xFF9632), 1000);  // known key, same id
  EXPECT_EQ(dlg.params.size(), 4u);
  Initialise(dlg);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("mix"), 1.0f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("attack"), 10.0f);
  // Unknown keys read as 0, and so does a key that differs only in case.
  EXPECT_EQ(dlg.GetParamValue("never"), 0.0f);
  EXPECT_EQ(dlg.GetParamValue("Mix"), 0.0f);
}

TEST(UniversalDlgModelTest, HeightRuleOfTheKnobArea) {
  UniversalDlgModel dlg;
  dlg.AddKnob("a", "A", "%.2f", 0, 1, 0, 0);
  dlg.AddKnob("b", "B", "%.2f", 0, 1, 0, 0);
  dlg.AddSection("Below the knobs");
  // At width 210 both knobs fit in one row, giving 200. At 209 they take separate rows, giving
  // 330, so the extra row adds 130.
  EXPECT_EQ(dlg.MeasureHeight(210), 200);  // the knobs share a row
  EXPECT_EQ(dlg.MeasureHeight(209), 330);
}

TEST(UniversalDlgModelTest, DefaultsComeBackWithoutCallbacks) {
  UniversalDlgModel dlg = SynthDialog();
  Initialise(dlg);
  int calls = 0;
  for (auto& [id, knob] : dlg.panel.knobs) {
    // Every notification bumps the counter, so a final count of 0 proves the reset is silent.
    knob->valueCallback = [&](float) { ++calls; };
    knob->scrollNotification = [&](int) { ++calls; };
  }
  dlg.panel.FindKnob(1000)->value = 0.9f;
  dlg.panel.FindKnob(1003)->value = 0.0f;
  // Only knobs whose value differs from their default are listed, in id order. Coarse is already
  // at its default of 0, so 1002 is absent.
  EXPECT_THAT(dlg.ResetToDefaults(), testing::ElementsAre(1000, 1003));
  EXPECT_EQ(calls, 0);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("mix"), 0.5f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("attack"), 10.0f);
  // A second reset finds every knob at its default and returns nothing.
  EXPECT_TRUE(dlg.ResetToDefaults().empty());
}

TEST(ParameterFileTest, ReadsKeysTrimmedAndCaseSensitive) {
  UniversalDlgModel dlg = SynthDialog();
  Initialise(dlg);
  dlg.ApplyParameterText("; Config for micro_tone\ncoarse = 3\n");
  EXPECT_FLOAT_EQ(dlg.GetParamValue("coarse"), 3.0f);
  // A key differing in case, an empty key, a line without '=' and a ';' comment line are each
  // skipped.
  dlg.ApplyParameterText("Coarse=7\n=5\nmix\n;mix=0.1\n");
  EXPECT_FLOAT_EQ(dlg.GetParamValue("coarse"), 3.0f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("mix"), 0.5f);
  // Out of range is clamped; no number reads as 0 (the bottom here).
  dlg.ApplyParameterText("coarse=40\nattack=-3\nmix=loud");
  EXPECT_FLOAT_EQ(dlg.GetParamValue("coarse"), 12.0f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("attack"), 0.0f);
  // "loud" reads as 0, which is the bottom of mix's 0 to 1 range.
  EXPECT_FLOAT_EQ(dlg.GetParamValue("mix"), 0.0f);
}

TEST(ParameterFileTest, RefusedValuesAndOddLinesKeepTheKnobs) {
  UniversalDlgModel dlg = SynthDialog();
  Initialise(dlg);
  // NaN, -inf, and 1e309 (beyond the double range) are refused, so each knob keeps its value.
  // Coarse is 0 here only because that is its default.
  dlg.ApplyParameterText("mix=nan\r\ncoarse=-inf\r\nattack=1e309\r\n");
  EXPECT_FLOAT_EQ(dlg.GetParamValue("mix"), 0.5f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("coarse"), 0.0f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("attack"), 10.0f);
  const std::string longKey(200000, 'k');
  // A 200000-character key is skipped without stopping the lines after it.
  dlg.ApplyParameterText(longKey + "=1\r\nmix=0.25\r\ncoarse=-6");  // CRLF, no final newline
  EXPECT_FLOAT_EQ(dlg.GetParamValue("mix"), 0.25f);
  EXPECT_FLOAT_EQ(dlg.GetParamValue("coarse"), -6.0f);
}

TEST(ParameterFileTest, NewFileHasTheHeaderAndKeysInOrdinalOrder) {
  UniversalDlgModel dlg = SynthDialog();
  dlg.AddKnob("Zeta", "Z", "%.2f", 0, 1, 0.125f, 0);
  Initialise(dlg);
  // With no existing text, the output is the header followed by keys in byte order. 'Z' (0x5A)
  // sorts before 'a' (0x61), and values are written as six-decimal %f.
  EXPECT_EQ(MergeParameterFile("", dlg.configName, dlg.CurrentValues()),
            "; Config for micro_tone\n"
            "Zeta=0.125000\n"  // upper case sorts first
            "attack=10.000000\n"
            "coarse=0.000000\n"
            "mix=0.500000\n");
}

TEST(ParameterFileTest, SaveKeepsOtherToolsKeysInTheirOrder) {
  const std::string existing =
      "; Config for micro_tone\r\n"
      "other=1.5\r\n"
      "mix = 0.9\r\n"
      "; a note someone wrote\r\n"
      "mix=0.8\r\n"
      "tail=2";
  // Keys unknown to the dialog and comments stay in place. The first mix line takes the new value
  // and the later duplicate is dropped. New keys go at the end, and the output uses LF with a
  // final newline.
  const std::string merged = MergeParameterFile(existing, "micro_tone", {{"attack", 20.0}, {"mix", 0.25}});
  EXPECT_EQ(merged,
            "; Config for micro_tone\n"
            "other=1.5\n"
            "mix=0.250000\n"
            "; a note someone wrote\n"
            "tail=2\n"
            "attack=20.000000\n");
}

TEST(ParameterFileTest, SaveAndLoadFilesThroughTheModel) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "micro_tone.ini";
  {
    UniversalDlgModel other;
    other.configName = "micro_tone";
    other.AddKnob("drive", "Drive", "%.2f", 0, 10, 2.5f, 0);
    Initialise(other);
    // This first save leaves only drive in the file. The second save merges into that text, so
    // drive stays on the first key line.
    ASSERT_TRUE(other.SaveConfigFile(file));
  }
  UniversalDlgModel dlg = SynthDialog();
  Initialise(dlg);
  // On mix's 0 to 1 range, a normalised 0.75 is also the value 0.75.
  dlg.panel.FindKnob(1000)->SetNormalizedValue(0.75f);
  ASSERT_TRUE(dlg.SaveConfigFile(file));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(file, &text));
  EXPECT_EQ(text,
            "; Config for micro_tone\n"
            "drive=2.500000\n"
            "attack=10.000000\n"
            "coarse=0.000000\n"
            "mix=0.750000\n");
  UniversalDlgModel again = SynthDialog();
  Initialise(again);
  again.LoadConfigFile(file);
  EXPECT_FLOAT_EQ(again.GetParamValue("mix"), 0.75f);
  again.LoadConfigFile(dir / "missing.ini");  // nothing happens
  EXPECT_FLOAT_EQ(again.GetParamValue("mix"), 0.75f);
  EXPECT_FALSE(dlg.SaveConfigFile(dir / "no-folder" / "x.ini"));
  // No temporary file stays behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  // Only the ini file remains, so saving leaves no extra file beside it.
  EXPECT_EQ(files, 1);
}

TEST(TextLinesTest, SplitsLfCrlfAndAMissingFinalNewline) {
  // The blank line is kept as an empty entry, and a trailing newline adds no empty entry.
  EXPECT_THAT(SplitTextLines("a\r\nb\n\nc"), testing::ElementsAre("a", "b", "", "c"));
  EXPECT_THAT(SplitTextLines("a\n"), testing::ElementsAre("a"));
  EXPECT_TRUE(SplitTextLines("").empty());
  EXPECT_EQ(TrimBlanks(" \t x y \r\n"), "x y");
}

TEST(ParameterFileTest, APresetThatIsANamedPipeIsNotReadAndChangesNothing) {
  // A preset name the user chose may be a pipe: reading it would wait for a
  // writer (the pipe's watchdog frees such a reader after 3 s).
  test::TempDir dir;
  test::NamedPipe pipe(dir / "preset.txt", 3000);
  ASSERT_TRUE(pipe.Created());
  std::string text = "untouched";
  // A failed read returns false and leaves the output string as it was.
  EXPECT_FALSE(ReadWholeFile(pipe.Path(), &text));
  EXPECT_EQ(text, "untouched");
  UniversalDlgModel dlg = SynthDialog();
  Initialise(dlg);
  EXPECT_FALSE(dlg.panel.LoadTextFile(pipe.Path()));
  EXPECT_FLOAT_EQ(dlg.GetParamValue("coarse"), 0.0f);
  // Rescued being false shows the reader never blocked long enough for the watchdog to free it.
  EXPECT_FALSE(pipe.Rescued());
}

}  // namespace
}  // namespace zandrel
