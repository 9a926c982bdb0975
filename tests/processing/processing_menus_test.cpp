// The clipboard and length edits, the levels and dynamics, the loop tools
// and the rate conversions in the menus over the command layer's own: the
// File, Edit, Audio, Selection and Region menus and the Region Bar context
// menu hold their entries in order, each with a body. (The pitch and the
// chop-and-tempo commands check their places in their own tests.)
#include <gmock/gmock.h>

#include "commands/editor_commands.h"
#include "processing/audio_edit_commands.h"
#include "processing/level_commands.h"
#include "processing/loop_commands.h"
#include "processing/processing_commands.h"
#include "processing/rate_commands.h"
#include "support/menu_texts.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProcessingMenusTest : public ::testing::Test {
 protected:
  ProcessingMenusTest() {
    DeclareMenuBar(registry);
    DeclareDocumentCommands(registry);
    DeclareEditCommands(registry);
    DeclareAudioEditCommands(registry, dialogs);
    DeclareProcessingCommands(registry);
    DeclareRateCommands(registry);
    DeclareLoopCommands(registry);
  }
  ProcessingDialogs dialogs;
  CommandRegistry registry;
};

// The view adds its own entries to the other three menus (the editor's
// command list test checks all four in full).
TEST_F(ProcessingMenusTest, TheRegionBarMenuHoldsItsItemsInOrder) {
  EXPECT_THAT(Texts(registry.ContextMenu("Region Bar")),
              ElementsAre("Remove Region", "Remove and Delete Wave", "-", "Normalize", "-", "&Copy\tCtrl+C",
                          "&Paste\tCtrl+V"));
  // The entry carries its command's id, whatever its text at the place.
  EXPECT_EQ(registry.ContextMenu("Region Bar")[3].id, cmd::kNormalize);
}

TEST_F(ProcessingMenusTest, EveryEntryHasABody) {
  EXPECT_THAT(registry.Problems(), IsEmpty());
  EXPECT_THAT(ContextEntriesWithoutBody(registry), IsEmpty());
}

TEST_F(ProcessingMenusTest, TheMenusHoldTheEntriesInOrder) {
  const std::vector<MenuEntry> bar = registry.MenuBar();
  // The File menu holds Append, the Export submenu and the recent-file list here.
  EXPECT_THAT(Texts(bar[0].entries), ElementsAre("Append Wav...", "-", "[Export]", "-", "[Recent Files]"));
  EXPECT_EQ(bar[0].entries[4].kind, MenuEntry::Kind::kRecentFiles);
  EXPECT_THAT(Texts(bar[0].entries[2].entries),
              ElementsAre("Export Wav Without EP restrictions...", "Export Overview...", "Export Instrument Data...",
                          "Export Selection..."));
  EXPECT_THAT(Texts(bar[1].entries), ElementsAre("&Undo", "Redo", "-", "Cu&t", "&Copy", "&Paste", "Paste in Place", "-",
                                                 "Split At Cursor", "Remove Selected Region", "Delete Wav Data"));
  EXPECT_THAT(Texts(bar[4].entries),
              ElementsAre("Delete everyting outside", "-", "Hanning Crossfade", "Equal-Power Crossfade", "Align Phase",
                          "-", "Find Looping Points (Slow)", "Find Looping Points (Pyramid)",
                          "Find Looping Points NCC", "-", "Align Looping Points (+/-200ms)",
                          "Set IN/OUT to Zero Crossing"));
  EXPECT_THAT(Texts(bar[5].entries),
              ElementsAre("Add Silence...", "Remove All Silences", "-", "Remove All Regions"));
  EXPECT_THAT(Texts(bar[3].entries),
              ElementsAre("Fade Out ", "Fade In", "Fade In EXP", "Fade Out EXP", "-", "Fade Out to Reverb",
                          "Fade Out to Delay", "-", "Silence", "Normalize to 92%", "-", "Adaptive Noise Gate",
                          "Adaptive Compressor", "-", "Spectral Isolation (Percussive)",
                          "Spectral Cleanup (Melodic)"));
}

}  // namespace
}  // namespace zandrel
