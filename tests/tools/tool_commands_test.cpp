// The "&Tools" menu's commands over scripted tool dialogs, without a window:
// what each gives its dialog, what comes back into the document as one undo
// step, and that a dialog left with Cancel (or never opened) changes nothing.
#include "tools/tool_commands.h"

#include <gmock/gmock.h>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "tools/sampling/loop_take_intake.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers each tool's dialog from a field and remembers what it was given.
class ScriptedTools final : public ToolDialogs {
 public:
  // Records which audio and instrument the player was handed, by address, and returns the scripted
  // envelope; an empty optional stands for a dialog left without moving a slider.
  std::optional<PlayerEnvelope> RunMiniSamplerPlayer(const CWavLoader& audio,
                                                     const InstrumentData& instrument) override {
    ++asked;
    shownAudio = &audio;
    shownInstrument = &instrument;
    return envelope;
  }
  // Plays each root in `auditioned` through the command's audition callback, in order, so a test
  // can see those notes reach the context's `PlayRegionByRootNote`.
  void RunLoopMaker(const CWavLoader& audio, const InstrumentData& instrument,
                    std::function<void(int rootNote)> audition) override {
    ++asked;
    shownAudio = &audio;
    shownInstrument = &instrument;
    for (int root : auditioned) audition(root);
  }
  std::optional<MultisampleResult> RunMultisampleRobot() override {
    ++asked;
    return robot;
  }
  // Keeps the log pointer it was given so the test can compare it with the document's log.
  std::optional<LoopSamplerTake> RunCircularLoopSampler(LogSink* log) override {
    ++asked;
    shownLog = log;
    return take;
  }

  // Counts calls to all four tools together; tests that run several cases reset it before each
  // one.
  int asked = 0;
  const CWavLoader* shownAudio = nullptr;
  const InstrumentData* shownInstrument = nullptr;
  LogSink* shownLog = nullptr;
  std::optional<PlayerEnvelope> envelope;
  std::vector<int> auditioned;  // the loop maker's pads the "user" plays
  std::optional<MultisampleResult> robot;
  std::optional<LoopSamplerTake> take;
};

class TimelineView final : public CommandView {
 public:
  void ShowTimelineInBeats() override { ++beats; }
  int beats = 0;
};

// The editor's side of the question before the document is replaced, and
// its pads.
class ToolContext final : public BasicCommandContext {
 public:
  using BasicCommandContext::BasicCommandContext;
  // Counts each question and returns `saveAnswer`; false stands for the user cancelling, after
  // which no tool dialog may open.
  bool SaveModified() override {
    ++saveQuestions;
    return saveAnswer;
  }
  void PlayRegionByRootNote(int rootNote) override { played.push_back(rootNote); }

  bool saveAnswer = true;
  int saveQuestions = 0;
  std::vector<int> played;
};

// Registers the menu bar and then the tool commands bound to `tools`, so each `Run` reaches the
// scripted dialogs.
class ToolCommandBodiesTest : public DocumentTest {
 protected:
  ToolCommandBodiesTest() {
    DeclareMenuBar(registry);
    DeclareToolCommands(registry, tools);
  }
  // A ramp of 1000 frames with two regions, unmodified and without history.
  void OpenKit() {
    OpenRamp(1000);
    Doc().instrument.hasInstrument = true;
    // Two regions split at frame 500 and at keys 59/60, with roots 36 and 38, which are the pads
    // the loop maker test auditions.
    Doc().instrument.regions = {Region{0, 500, -1, -1, 0, 59, 36}, Region{500, 1000, -1, -1, 60, 127, 38}};
    Doc().instrument.params.attack = 3;
    Doc().instrument.params.release = 4;
    // History and the modified flag are cleared so that `ExpectUnchanged` can demand no undo entry
    // and an unmodified document.
    Doc().undoHistory.Clear();
    Doc().SetModifiedFlag(false);
    frame.log.Clear();
  }
  bool Run(int id) { return registry.Run(id, context); }
  // The document as Undo must bring it back.
  std::pair<std::vector<uint8_t>, InstrumentData> State() { return {Doc().audio.data, Doc().instrument}; }
  void ExpectUnchanged(const std::pair<std::vector<uint8_t>, InstrumentData>& before) {
    EXPECT_EQ(Doc().audio.data, before.first);
    EXPECT_EQ(Doc().instrument, before.second);
    EXPECT_FALSE(Doc().CanUndo());
    EXPECT_FALSE(Doc().IsModified());
  }

  CommandRegistry registry;
  ScriptedTools tools;
  TimelineView view;
  ViewSelection selection;
  ToolContext context{&Doc(), &selection, &view};
};

TEST_F(ToolCommandBodiesTest, TheFourToolsShowInTheToolsMenuWithBodies) {
  EXPECT_THAT(registry.Problems(), IsEmpty());
  for (const MenuEntry& menu : registry.MenuBar()) {
    if (menu.text != "&Tools") continue;
    std::vector<std::string> texts;
    for (const MenuEntry& e : menu.entries) texts.push_back(e.text);
    EXPECT_THAT(texts, ElementsAre("Loop Maker (MIDI/MPC to wav)", "Mini Sampler Player...",
                                   "MultiSample Robot (Midi+Audio)...", "Circular Loop Sampler..."));
  }
}

TEST_F(ToolCommandBodiesTest, ALoopSamplerTakeBecomesTheAudioAndTheTimelineCountsBeats) {
  OpenKit();
  context.playing = true;
  const auto before = State();
  // A whole 2-bar take at 120 BPM: 4 seconds.
  tools.take = LoopSamplerTake{std::vector<int16_t>(176400, 5), "120", "2"};
  ASSERT_TRUE(Run(cmd::kCircularLoopSampler));
  // The save question is asked once, and playback is stopped before the document is replaced.
  EXPECT_EQ(context.saveQuestions, 1);
  EXPECT_FALSE(context.playing);
  EXPECT_EQ(tools.shownLog, Doc().GetLog());
  EXPECT_EQ(Doc().FrameCount(), 176400);
  EXPECT_FLOAT_EQ(Doc().instrument.params.bpm, 120.0f);
  EXPECT_EQ(Doc().instrument.params.bars, 2);
  EXPECT_EQ(view.beats, 1);
  EXPECT_THAT(frame.Lines(), ElementsAre("Loop recorded successfully: 4.00 seconds, 44100 Hz, 16-bit, Mono",
                                         "Tempo set to 120.0 BPM, display switched to beats"));
  // The new audio and the instrument's tempo and bars form a single undo entry, so one `Undo`
  // restores both.
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, before.first);
  EXPECT_EQ(Doc().instrument, before.second);
}

TEST_F(ToolCommandBodiesTest, ALoopSamplerThatBringsNoTakeChangesNothing) {
  struct Case {
    const char* name;
    bool saveAnswer;
    std::optional<LoopSamplerTake> take;
    int asked;
    std::vector<std::string> messages;
  };
  // Each case stops at a different point: a refused save question never opens the dialog, Cancel
  // opens it and says nothing, and OK with an empty sample vector shows `kNoTakeText`.
  const Case cases[] = {
      {"the save question cancelled", false, LoopSamplerTake{std::vector<int16_t>(100, 5), "120", "2"}, 0, {}},
      {"the dialog cancelled", true, std::nullopt, 1, {}},
      {"OK without a take", true, LoopSamplerTake{{}, "120", "2"}, 1, {kNoTakeText}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenKit();
    // Only the messages added during this case are compared, because earlier cases leave their
    // texts in the host.
    const size_t shown = host.Texts().size();
    tools.asked = 0;
    const auto before = State();
    context.saveAnswer = c.saveAnswer;
    tools.take = c.take;
    ASSERT_TRUE(Run(cmd::kCircularLoopSampler));
    EXPECT_EQ(tools.asked, c.asked);
    const std::vector<std::string> texts = host.Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(shown), texts.end()), c.messages);
    EXPECT_EQ(view.beats, 0);
    EXPECT_THAT(frame.Lines(), IsEmpty());
    ExpectUnchanged(before);
  }
}

TEST_F(ToolCommandBodiesTest, ARobotResultBecomesOneUndoableChange) {
  OpenKit();
  const auto before = State();
  tools.robot = std::nullopt;  // "Done" was not pressed
  ASSERT_TRUE(Run(cmd::kMultisampleRobot));
  EXPECT_EQ(tools.asked, 1);
  ExpectUnchanged(before);

  MultisampleResult result;
  result.audio = std::vector<int16_t>(300, 7);
  // Three 100-frame regions at 0, 100 and 200, with roots 60, 63 and 66; this is why region 1 must
  // have root 63.
  for (int i = 0; i < 3; ++i) {
    Region r;
    r.startSample = 100 * i;
    r.endSample = r.startSample + 100;
    r.rootNote = 60 + 3 * i;
    result.regions.push_back(r);
  }
  tools.robot = result;
  ASSERT_TRUE(Run(cmd::kMultisampleRobot));
  // Two questions, one per run, including the cancelled run; the save question is asked before the
  // robot's dialog opens.
  EXPECT_EQ(context.saveQuestions, 2);
  EXPECT_EQ(Doc().FrameCount(), 300);
  ASSERT_EQ(Doc().instrument.regions.size(), 3u);
  EXPECT_EQ(Doc().instrument.regions[1].rootNote, 63);
  EXPECT_TRUE(Doc().IsModified());
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "MultiSample Robot");
  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, before.first);
  EXPECT_EQ(Doc().instrument, before.second);
}

TEST_F(ToolCommandBodiesTest, TheMiniSamplerPlayerCommitsAMovedEnvelopeOnly) {
  OpenKit();
  const auto before = State();
  // `tools.envelope` is still empty here, so the player returns nothing and the document must stay
  // as it was.
  ASSERT_TRUE(Run(cmd::kMiniSamplerPlayer));  // left without moving a slider
  EXPECT_EQ(tools.asked, 1);
  EXPECT_EQ(tools.shownAudio, &Doc().audio);
  EXPECT_EQ(tools.shownInstrument, &Doc().instrument);
  ExpectUnchanged(before);

  // Attack 40 and release 90 replace the kit's 3 and 4 as one entry named "Envelope".
  tools.envelope = PlayerEnvelope{40, 90};
  ASSERT_TRUE(Run(cmd::kMiniSamplerPlayer));
  EXPECT_EQ(Doc().instrument.params.attack, 40);
  EXPECT_EQ(Doc().instrument.params.release, 90);
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Envelope");
  Doc().Undo();
  EXPECT_EQ(Doc().instrument, before.second);
}

TEST_F(ToolCommandBodiesTest, ThePlayerAndTheLoopMakerNeedAKit) {
  OpenKit();
  // With no regions, both commands refuse before opening a dialog; their messages appear in the
  // order the commands were run.
  Doc().instrument.regions.clear();
  const auto before = State();
  tools.envelope = PlayerEnvelope{40, 90};
  ASSERT_TRUE(Run(cmd::kMiniSamplerPlayer));
  ASSERT_TRUE(Run(cmd::kLoopMaker));
  EXPECT_EQ(tools.asked, 0);
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"No instrument regions found. Please create regions first.",
                                                    "Please load a drum kit first."}));
  ExpectUnchanged(before);
}

TEST_F(ToolCommandBodiesTest, TheLoopMakerPlaysItsPadsAndLeavesTheDocumentAlone) {
  OpenKit();
  const auto before = State();
  // The pads are given in descending order to show they are played in the order the user pressed
  // them, not sorted.
  tools.auditioned = {38, 36};
  ASSERT_TRUE(Run(cmd::kLoopMaker));
  EXPECT_EQ(tools.shownAudio, &Doc().audio);
  EXPECT_EQ(tools.shownInstrument, &Doc().instrument);
  EXPECT_THAT(context.played, ElementsAre(38, 36));
  // Auditioning plays regions but records no edit, so the document keeps no undo entry and its
  // modified flag stays clear.
  ExpectUnchanged(before);
}

}  // namespace
}  // namespace zandrel
