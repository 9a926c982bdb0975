/*
 * Tests the command registry: the menu bar, context menus, shortcuts and toolbar it builds from
 * declared commands, when a command's body may run, and the inconsistencies it reports. One
 * fixture fills a single registry with the menu-bar skeleton and the document and edit commands,
 * and checks what those declarations produce. The other tests build small registries by hand, so
 * the rules for ids, sort order, separators between hundreds, text overrides and reported problems
 * can be traced number by number.
 */
#include "commands/commands.h"

#include <gmock/gmock.h>

#include <stdexcept>

#include "commands/editor_commands.h"
#include "support/menu_texts.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The command layer's own declarations: the menu bar's skeleton, the
// document's and the region edits' commands (the features add theirs in
// their own tests; the editor's command list test checks the whole).
class CommandLayerTest : public ::testing::Test {
 protected:
  // Every fixture test starts from these three declarations in one registry, and no context is
  // bound.
  CommandLayerTest() {
    DeclareMenuBar(registry);
    DeclareDocumentCommands(registry);
    DeclareEditCommands(registry);
  }
  CommandRegistry registry;
};

TEST_F(CommandLayerTest, TheRegionBarMenuHoldsTheRegionEdits) {
  // An unknown context-menu name throws std::out_of_range rather than yielding an empty list.
  EXPECT_THAT(Texts(registry.ContextMenu("Region Bar")), ElementsAre("Remove Region", "Remove and Delete Wave"));
  EXPECT_THROW(registry.ContextMenu("Nope"), std::out_of_range);
  // The entries carry the commands' ids, whatever their text at the place.
  EXPECT_EQ(registry.ContextMenu("Region Bar")[0].id, cmd::kRemoveSelectedRegion);
  EXPECT_EQ(registry.ContextMenu("Region Bar")[1].id, cmd::kDeleteWavData);
}

// Problems covers shared keys, shared orders, undeclared menus, orphan submenus and missing
// bodies; the support helper checks the context-menu entries separately.
TEST_F(CommandLayerTest, EveryEntryHasABody) {
  EXPECT_THAT(registry.Problems(), IsEmpty());
  EXPECT_THAT(ContextEntriesWithoutBody(registry), IsEmpty());
}

TEST_F(CommandLayerTest, TheMenuBarSkeletonAndTheLayersEntries) {
  const std::vector<MenuEntry> bar = registry.MenuBar();
  std::vector<std::string> names;
  for (const MenuEntry& m : bar) names.push_back(m.text);
  EXPECT_THAT(names, ElementsAre("&File", "&Edit", "&Play", "&Audio", "&Selection", "&Region",
                                 "ReT&ime/ReSample", "&Notes", "&Tools", "&View", "&Help"));
  // The File menu holds the Export submenu and the recent-file list here.
  EXPECT_THAT(Texts(bar[0].entries), ElementsAre("[Export]", "-", "[Recent Files]"));
  // The third File entry is the recent-file list, marked by its kind rather than by a command.
  EXPECT_EQ(bar[0].entries[2].kind, MenuEntry::Kind::kRecentFiles);
  EXPECT_THAT(Texts(bar[0].entries[0].entries),
              ElementsAre("Export Wav Without EP restrictions...", "Export Overview...", "Export Instrument Data..."));
  EXPECT_THAT(Texts(bar[1].entries),
              ElementsAre("&Undo", "Redo", "-", "Split At Cursor", "Remove Selected Region", "Delete Wav Data"));
  EXPECT_EQ(registry.ShortcutOf(cmd::kDeleteWavData), "Ctrl+Del");
  EXPECT_EQ(registry.ShortcutOf(cmd::kEditUndo), "Ctrl+Z");
  // A command declared without a key yields an empty shortcut string.
  EXPECT_EQ(registry.ShortcutOf(cmd::kSplitAtCursor), "");
  EXPECT_EQ(registry.DefaultToolbar(), (std::vector<int>{cmd::kEditUndo, cmd::kEditRedo}));
  // PlainText drops the '&' mnemonic marker, so "&Undo" reads "Undo".
  EXPECT_EQ(registry.PlainText(cmd::kEditUndo), "Undo");
}

// Command 1 is refused while its enabled predicate is false, and id 3 was never declared. A Run
// without a context fails until Bind supplies one, so only the two later runs count: runs == 2.
TEST(CommandRegistryTest, BodiesRunOnlyWhenDeclaredAndEnabled) {
  CommandRegistry registry;
  BasicCommandContext context(nullptr);
  int runs = 0;
  bool enabled = false;
  registry.Add({.id = 1, .text = "One", .enabled = [&](const CommandContext&) { return enabled; },
                .run = [&](CommandContext&) { ++runs; }});
  registry.Add({.id = 2, .text = "Two", .checked = [](const CommandContext&) { return true; },
                .run = [&](CommandContext&) { ++runs; }});
  EXPECT_FALSE(registry.Run(1, context));
  EXPECT_FALSE(registry.Run(3, context));
  EXPECT_FALSE(registry.Run(2));  // no context bound
  enabled = true;
  EXPECT_TRUE(registry.Run(1, context));
  registry.Bind(&context);
  EXPECT_TRUE(registry.Run(2));
  EXPECT_EQ(runs, 2);
  // Checkable depends on whether a checked predicate was given: command 1 has none, and command 2
  // has one that returns true.
  EXPECT_FALSE(registry.Checkable(1));
  EXPECT_TRUE(registry.Checkable(2));
  EXPECT_TRUE(registry.Checked(2));

  // Ids must be unique and non-zero, and menu names unique; otherwise Add or AddMenu throws
  // std::invalid_argument.
  EXPECT_THROW(registry.Add({.id = 1, .text = "Again"}), std::invalid_argument);
  EXPECT_THROW(registry.Add({.id = 0, .text = "None"}), std::invalid_argument);
  registry.AddMenu({"&File", 100});
  EXPECT_THROW(registry.AddMenu({"&File", 200}), std::invalid_argument);
}

// Within a menu, entries sort by order, and a "-" goes between orders in different hundreds. In
// &Tools, 100, 101 and the submenu at 150 share the 100s, so they sit together; 210 follows a
// separator.
TEST(CommandRegistryTest, MenusSortByOrderWithSeparatorsBetweenHundreds) {
  CommandRegistry registry;
  registry.AddMenu({"&Tools", 200});
  registry.AddMenu({"&File", 100});
  registry.AddMenu({"&Tools/More", 150});
  registry.AddMenu({"&Empty", 300});
  auto body = [](CommandContext&) {};
  registry.Add({.id = 10, .text = "Late", .menus = {{"&Tools", 210}}, .run = body});
  registry.Add({.id = 11, .text = "Early", .menus = {{"&Tools", 101}}, .run = body});
  registry.Add({.id = 12, .text = "First", .menus = {{"&Tools", 100}, {"&File", 100, "Elsewhere"}}, .run = body});
  registry.Add({.id = 13, .text = "Inner", .menus = {{"&Tools/More", 100}}, .toolbar = 300, .run = body});
  registry.Add({.id = 14, .text = "Tool", .toolbar = 100, .run = body});
  const std::vector<MenuEntry> bar = registry.MenuBar();
  // &Tools/More becomes a submenu of &Tools, not a top-level menu, and &Empty still appears with
  // no entries, so the bar holds three menus: File, Tools and Empty.
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0].text, "&File");
  // The third field of a menu place overrides the text there, so command 12 reads "Elsewhere"
  // under &File.
  EXPECT_THAT(Texts(bar[0].entries), ElementsAre("Elsewhere"));
  EXPECT_THAT(Texts(bar[1].entries), ElementsAre("First", "Early", "[More]", "-", "Late"));
  EXPECT_THAT(Texts(bar[1].entries[2].entries), ElementsAre("Inner"));
  EXPECT_THAT(bar[2].entries, IsEmpty());
  // The toolbar sorts by toolbar order and puts a 0 between different hundreds: command 14 at 100,
  // then 0, then command 13 at 300.
  EXPECT_EQ(registry.DefaultToolbar(), (std::vector<int>{14, 0, 13}));
}

TEST(CommandRegistryTest, ProblemsNameWhatIsInconsistent) {
  CommandRegistry registry;
  registry.AddMenu({"&File", 100});
  registry.AddMenu({"&Lost/Sub", 100});
  auto body = [](CommandContext&) {};
  registry.Add({.id = 1, .text = "A", .key = "Ctrl+A", .menus = {{"&File", 100}}, .run = body});
  registry.Add({.id = 2, .text = "B", .key = "Ctrl+A", .menus = {{"&File", 100}}, .run = body});
  registry.Add({.id = 3, .text = "C", .menus = {{"&Nowhere", 100}}, .contextMenus = {{"Nope", 1}}, .run = body});
  registry.Add({.id = 4, .text = "No body"});
  const std::vector<std::string> problems = registry.Problems();
  const auto mentions = [&](const std::string& text) {
    return std::count_if(problems.begin(), problems.end(),
                         [&](const std::string& p) { return p.find(text) != std::string::npos; });
  };
  // Each inconsistency is reported exactly once; command 4 has no key or menu, so it adds only the
  // missing-body problem, six in all.
  EXPECT_EQ(mentions("key Ctrl+A belongs to 1 and 2"), 1);
  EXPECT_EQ(mentions("commands 1 and 2 share order 100 in &File"), 1);
  EXPECT_EQ(mentions("undeclared menu &Nowhere"), 1);
  EXPECT_EQ(mentions("undeclared menu Nope"), 1);
  EXPECT_EQ(mentions("submenu &Lost/Sub has no parent"), 1);
  EXPECT_EQ(mentions("command 4 has no body"), 1);
  EXPECT_EQ(problems.size(), 6u) << ::testing::PrintToString(problems);
}

// A plain key has neither a Ctrl nor an Alt modifier, and an empty string is not plain.
TEST(CommandKeysTest, PlainKeysHaveNeitherCtrlNorAlt) {
  for (std::string_view plain : {"Space", "L", "I", "O"}) EXPECT_TRUE(IsPlainKey(plain)) << plain;
  for (std::string_view chord : {"Ctrl+S", "Ctrl+Del", "Alt+X", ""}) EXPECT_FALSE(IsPlainKey(chord)) << chord;
}

}  // namespace
}  // namespace zandrel
