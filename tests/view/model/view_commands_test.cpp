// The view's commands and how the view's model follows the region edits,
// through the registry with a headless context.
#include "view/model/view_commands.h"

#include <gmock/gmock.h>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;

class ViewCommandsTest : public DocumentTest, public DocumentObserver {
 protected:
  void SetUp() override {
    // Opens a 20000-frame ramp document, so frames run from 0 to 19999 and select-all ends at
    // 19999.
    OpenRamp(20000);
    model = std::make_unique<ViewModel>(Doc());
    model->clientWidth = 500;
    model->clientHeight = 300;
    model->ResetForDocument();
    // Beside the command layer's own: Undo and the region edits.
    DeclareMenuBar(registry);
    DeclareDocumentCommands(registry);
    DeclareEditCommands(registry);
    DeclareViewCommands(registry, *model);
    // The context is declared after the model, so it is destroyed first and never outlives the
    // model it points to.
    context = std::make_unique<BasicCommandContext>(&Doc(), model.get());
    // The view follows the document as the widget does.
    Doc().AddObserver(this);
    // Clears what setup wrote to the frame's log, so each test's frame.Lines() check sees only
    // that test's own messages.
    frame.log.Clear();
  }
  void TearDown() override { Doc().RemoveObserver(this); }
  // Hands each change to the model's Follow, which is how later tests see the peak cache rebuilt
  // and the spectrum invalidated after edits.
  void OnDocumentChanged(DocumentChange change) override { model->Follow(change); }
  // Counts selection notifications so tests can check that each selection command announces itself
  // exactly once.
  void OnSelectionChanged() override { ++selectionNotes; }

  std::unique_ptr<ViewModel> model;
  CommandRegistry registry;
  std::unique_ptr<BasicCommandContext> context;
  int selectionNotes = 0;
};

TEST_F(ViewCommandsTest, SelectionCommandsChangeTheModelAndAnnounceIt) {
  // The declarations together raise no problems in the registry.
  EXPECT_THAT(registry.Problems(), ::testing::IsEmpty());
  ASSERT_TRUE(registry.Run(cmd::kSelectAll, *context));
  EXPECT_EQ(model->loopIn, 0);
  EXPECT_EQ(model->loopOut, 19999);
  // Selecting everything also turns the loop on, which shows as the Loop check mark.
  EXPECT_TRUE(registry.Checked(cmd::kLoop, *context));
  EXPECT_EQ(selectionNotes, 1);

  ASSERT_TRUE(registry.Run(cmd::kLoop, *context));
  EXPECT_FALSE(registry.Checked(cmd::kLoop, *context));
  ASSERT_TRUE(registry.Run(cmd::kDeselect, *context));
  EXPECT_EQ(model->loopIn, -1);
  EXPECT_EQ(model->loopOut, -1);
  // Three notes: one each for select-all, the loop toggle and the deselect.
  EXPECT_EQ(selectionNotes, 3);

  // With the snap off, the cursor positions become the loop points unchanged.
  model->snapToZeroCrossing = false;
  model->SetCursorPosition(700);
  // The out point is set before the in point, and both are kept, giving 300 to 700.
  ASSERT_TRUE(registry.Run(cmd::kSetLoopOut, *context));
  model->SetCursorPosition(300);
  ASSERT_TRUE(registry.Run(cmd::kSetLoopIn, *context));
  EXPECT_EQ(model->loopIn, 300);
  EXPECT_EQ(model->loopOut, 700);
  // Only select-all and the loop toggle write to the log; deselect and the loop-point commands add
  // no line.
  EXPECT_THAT(frame.Lines(), ElementsAre("Selected entire waveform.", "Loop playback disabled."));
}

TEST_F(ViewCommandsTest, LeftAndRightLoopPointsNeedTheCursorAndSnapToRisingCrossings) {
  // Without a cursor both are greyed out and do nothing.
  model->SetCursorPosition(-1);
  // The frame is also cleared directly, so no cursor remains whatever SetCursorPosition does with
  // -1.
  model->cursorFrame = -1;
  EXPECT_FALSE(registry.Enabled(cmd::kSetLeftLoopPoint, *context));
  EXPECT_FALSE(registry.Enabled(cmd::kSetRightLoopPoint, *context));
  // Running a disabled command returns false and leaves the loop untouched.
  EXPECT_FALSE(registry.Run(cmd::kSetRightLoopPoint, *context));
  EXPECT_EQ(model->loopOut, -1);

  // The ramp rises through zero at frame 1 only (16-bit samples 0, 1, 2, ...
  // wrap at 32768 to -32768 and rise again at 65537): with the snap on a
  // cursor within 10 ms of frame 1 lands there.
  model->SetCursorPosition(300);
  ASSERT_TRUE(registry.Enabled(cmd::kSetRightLoopPoint, *context));
  ASSERT_TRUE(registry.Run(cmd::kSetRightLoopPoint, *context));
  // With no left point set, the left side becomes frame 0 while the right point snaps to frame 1,
  // and loop playback is switched on.
  EXPECT_EQ(model->loopIn, 0);
  EXPECT_EQ(model->loopOut, 1);
  EXPECT_TRUE(model->loopPlayback);

  model->snapToZeroCrossing = false;
  // Snap off again: the right point at 12000 and then the left at 4000 are taken exactly.
  model->SetCursorPosition(12000);
  ASSERT_TRUE(registry.Run(cmd::kSetRightLoopPoint, *context));
  model->SetCursorPosition(4000);
  ASSERT_TRUE(registry.Run(cmd::kSetLeftLoopPoint, *context));
  EXPECT_EQ(model->loopIn, 4000);
  EXPECT_EQ(model->loopOut, 12000);
}

TEST_F(ViewCommandsTest, CopyPositionPutsTheCursorFrameOnTheClipboard) {
  // A registry of its own, so the clipboard callback given here is the one the copy command uses;
  // the fixture's context still drives it.
  CommandRegistry own;
  std::vector<std::string> clipboard;
  DeclareViewCommands(own, *model, [&](const std::string& text) { clipboard.push_back(text); });
  model->cursorFrame = -1;
  // With no cursor the command fails and nothing reaches the clipboard.
  EXPECT_FALSE(own.Run(cmd::kCopyPositionAsText, *context));
  model->SetCursorPosition(12345);
  ASSERT_TRUE(own.Run(cmd::kCopyPositionAsText, *context));
  // The frame number goes out as plain decimal text.
  EXPECT_THAT(clipboard, ElementsAre("12345"));
}

TEST_F(ViewCommandsTest, SettingsTogglesKeepTheirValuesAndCheckMarks) {
  MemorySettings settings;
  // Lets the kept values be read back from the in-memory settings during this test.
  ScopedSettingsStore scope(&settings);
  int repaints = 0;
  model->hooks.repaint = [&] { ++repaints; };

  struct Case {
    int id;
    // Pointer to the model's flag for this case, read as (*model).*c.flag.
    bool ViewModel::*flag;
    const char* key;  // nullptr: not kept
  };
  const Case cases[] = {
      {cmd::kShowLoupe, &ViewModel::showLoupe, "ShowLoupeWhenDragging"},
      {cmd::kScrollWheelZoom, &ViewModel::scrollWheelZoom, "ScrollWheelZoom"},
      {cmd::kPlayAnimation, &ViewModel::playAnimation, "PlayAnimationOnEmptyScreen"},
      {cmd::kEditKeyBoundaries, &ViewModel::editKeyBoundaries, nullptr},
      {cmd::kFollowPlayhead, &ViewModel::followPlayhead, nullptr},
      {cmd::kSnapToZeroCrossing, &ViewModel::snapToZeroCrossing, nullptr},
      {cmd::kSpectrum, &ViewModel::showSpectrum, nullptr},
  };
  // Each toggle is run twice, so its flag ends where it began and later cases start from the same
  // state.
  for (const Case& c : cases) {
    const bool before = (*model).*c.flag;
    ASSERT_TRUE(registry.Run(c.id, *context)) << c.id;
    EXPECT_EQ((*model).*c.flag, !before) << c.id;
    EXPECT_EQ(registry.Checked(c.id, *context), !before) << c.id;
    if (c.key) {
      // A kept value is stored as 1 for on and 0 for off; the -1 default would mean nothing was
      // written.
      EXPECT_EQ(settings.GetInt("Settings", c.key, -1), before ? 0 : 1) << c.key;
    }
    ASSERT_TRUE(registry.Run(c.id, *context));
    EXPECT_EQ((*model).*c.flag, before) << c.id;
  }
  // The snap starts on and says what it became.
  EXPECT_THAT(frame.Lines(), ElementsAre("Snap to zero-crossing disabled.", "Snap to zero-crossing enabled."));
  // The toggles call the repaint hook at least once.
  EXPECT_GT(repaints, 0);

  // One timeline at a time.
  ASSERT_TRUE(registry.Run(cmd::kTimelineBeats, *context));
  EXPECT_EQ(model->timelineMode, TimelineMode::kBeats);
  EXPECT_TRUE(registry.Checked(cmd::kTimelineBeats, *context));
  // Checking one timeline mode unchecks the others.
  EXPECT_FALSE(registry.Checked(cmd::kTimelineTime, *context));
  ASSERT_TRUE(registry.Run(cmd::kTimelineFrames, *context));
  EXPECT_EQ(model->timelineMode, TimelineMode::kFrames);

  // The save's limit: off, then back to 20 seconds, without marking the
  // document modified.
  Doc().timeLimit = 20.0f;
  Doc().SetModifiedFlag(false);
  ASSERT_TRUE(registry.Run(cmd::kTrimToEpLimits, *context));
  EXPECT_EQ(Doc().timeLimit, -1.0f);
  // Turning the limit off stores 100000 and sets the time limit to -1.
  EXPECT_EQ(settings.GetInt("Settings", "MaxCutoffTime", 0), 100000);
  EXPECT_FALSE(registry.Checked(cmd::kTrimToEpLimits, *context));
  ASSERT_TRUE(registry.Run(cmd::kTrimToEpLimits, *context));
  EXPECT_EQ(Doc().timeLimit, 20.0f);
  // Turning it back on restores 20.0 seconds, stored as 2000, a factor of 100.
  EXPECT_EQ(settings.GetInt("Settings", "MaxCutoffTime", 0), 2000);
  // Neither run marks the document modified.
  EXPECT_FALSE(Doc().IsModified());
}

TEST_F(ViewCommandsTest, ToolCommandsChooseOneToolAtATime) {
  int repaints = 0;
  model->hooks.repaint = [&] { ++repaints; };
  const int tools[] = {cmd::kNormalTool,     cmd::kNormalSpare,      cmd::kPaintTool, cmd::kSelectionTool,
                       cmd::kRearrangeTool, cmd::kTimeStretchTool, cmd::kRetimeTool};
  // The mark shows the tool in use, on every item of it.
  auto marked = [&] {
    std::vector<int> ids;
    for (int id : tools)
      if (registry.Checked(id, *context)) ids.push_back(id);
    return ids;
  };
  // At the start the Normal tool is in use, and both of its items show the mark.
  EXPECT_THAT(marked(), ElementsAre(cmd::kNormalTool, cmd::kNormalSpare));

  struct Case {
    int id;
    ToolMode mode;
  };
  const Case cases[] = {{cmd::kPaintTool, ToolMode::kPaint},
                        {cmd::kSelectionTool, ToolMode::kSelection},
                        {cmd::kRearrangeTool, ToolMode::kRearrange},
                        {cmd::kTimeStretchTool, ToolMode::kTimeStretch},
                        {cmd::kRetimeTool, ToolMode::kRetime}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Each case starts from the Normal tool.
    model->toolMode = ToolMode::kNormal;
    EXPECT_TRUE(registry.Enabled(c.id, *context));
    const int paints = repaints;
    ASSERT_TRUE(registry.Run(c.id, *context));
    EXPECT_EQ(model->toolMode, c.mode);
    EXPECT_THAT(marked(), ElementsAre(c.id));
    // Choosing a tool repaints at least once.
    EXPECT_GT(repaints, paints);
    // From another tool straight to this one.
    model->toolMode = c.mode == ToolMode::kPaint ? ToolMode::kRetime : ToolMode::kPaint;
    ASSERT_TRUE(registry.Run(c.id, *context));
    EXPECT_EQ(model->toolMode, c.mode);
    // Chosen again: back to Normal.
    ASSERT_TRUE(registry.Run(c.id, *context));
    EXPECT_EQ(model->toolMode, ToolMode::kNormal);
    // Both Normal items end any tool and stay on Normal.
    for (int normal : {cmd::kNormalTool, cmd::kNormalSpare}) {
      model->toolMode = c.mode;
      ASSERT_TRUE(registry.Run(normal, *context));
      EXPECT_EQ(model->toolMode, ToolMode::kNormal);
      ASSERT_TRUE(registry.Run(normal, *context));
      EXPECT_EQ(model->toolMode, ToolMode::kNormal);
    }
  }
  // Their texts, as the menus show them; "Normal " is only in no menu.
  EXPECT_EQ(registry.Find(cmd::kRearrangeTool)->text, "Rearange Tool ");
  EXPECT_EQ(registry.Find(cmd::kTimeStretchTool)->text, "Time Stretch Tool\n");
  EXPECT_EQ(registry.Find(cmd::kNormalSpare)->text, "Normal ");
  EXPECT_TRUE(registry.Find(cmd::kNormalSpare)->menus.empty());
  // PlainText drops the trailing newline that the raw text keeps.
  EXPECT_EQ(registry.PlainText(cmd::kTimeStretchTool), "Time Stretch Tool");
}

TEST_F(ViewCommandsTest, SpectrumToggleAndAudioChangesInvalidateTheCachedSpectrum) {
  const Command* spectrum = registry.Find(cmd::kSpectrum);
  ASSERT_NE(spectrum, nullptr);
  EXPECT_EQ(spectrum->text, "Spectrum");
  // Build returns true when it computes the spectrum and false when the cached one is still valid,
  // as the first two calls show.
  auto build = [&] { return model->spectrum.Build(Doc().audio, model->viewStart, model->framesPerPixel, 500); };
  ASSERT_TRUE(build());
  ASSERT_FALSE(build());
  // Toggling the spectrum on invalidates the cache, so the next build computes again.
  ASSERT_TRUE(registry.Run(cmd::kSpectrum, *context));
  EXPECT_TRUE(model->showSpectrum);
  EXPECT_TRUE(model->spectrum.IsInvalid());
  ASSERT_TRUE(build());
  // Whatever changed the audio, the next paint computes the spectrum again.
  Doc().UpdateAllViews(DocumentChange::kAudio);
  EXPECT_TRUE(model->spectrum.IsInvalid());
  ASSERT_TRUE(build());
  // Replacing the document also invalidates the cached spectrum.
  Doc().UpdateAllViews(DocumentChange::kReplaced);
  EXPECT_TRUE(model->spectrum.IsInvalid());
}

TEST_F(ViewCommandsTest, PlayStopShowsPlaybackAsItsCheckMark) {
  int starts = 0;
  int stops = 0;
  bool playing = false;
  model->hooks.isPlaying = [&] { return playing; };
  model->hooks.startPlayback = [&] { ++starts, playing = true; };
  model->hooks.stopPlayback = [&] { ++stops, playing = false; };
  // Play/stop asks the playing hook for its state: the first run starts playback and the second
  // stops it.
  context->playing = false;
  ASSERT_TRUE(registry.Run(cmd::kPlayStop, *context));
  ASSERT_TRUE(registry.Run(cmd::kPlayStop, *context));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
  context->playing = true;
  // After the stop the hook reports not playing, so the mark follows the context's playing flag.
  EXPECT_TRUE(registry.Checked(cmd::kPlayStop, *context));
}

TEST_F(ViewCommandsTest, DeleteWavDataRebuildsThePeaksOnceAfterItsQueuedEditRan) {
  model->beatMarkers = {100, 9000};
  model->loopIn = 5000;
  // The selection from 5000 to 8000 is the region that gets deleted.
  model->loopOut = 8000;
  const int64_t before = model->peakCache.Rebuilds();
  // The run succeeds but only posts the edit; nothing changes until RunPosted.
  ASSERT_TRUE(registry.Run(cmd::kDeleteWavData, *context));
  // Queued: the view is as it was.
  EXPECT_EQ(model->beatMarkers, (std::vector<int64_t>{100, 9000}));
  EXPECT_EQ(model->peakCache.Rebuilds(), before);
  context->RunPosted();
  // 20000 frames minus the 3000 selected leaves 17000.
  EXPECT_EQ(Doc().FrameCount(), 17000);
  EXPECT_EQ(model->peakCache.Rebuilds(), before + 1);
  // One peak entry per 256 frames, rounded up: (17000 + 255) / 256 gives 67.
  EXPECT_EQ(model->peakCache.size(), (17000 + 255) / 256);
  // The removal clears the beat markers and the selection.
  EXPECT_TRUE(model->beatMarkers.empty());
  EXPECT_EQ(model->loopIn, -1);

  // Refused: no rebuild, the markers stay.
  model->beatMarkers = {100};
  // The selection is now empty (loopIn is -1), so the posted edit is refused.
  ASSERT_TRUE(registry.Run(cmd::kDeleteWavData, *context));
  context->RunPosted();
  EXPECT_EQ(model->peakCache.Rebuilds(), before + 1);
  EXPECT_EQ(model->beatMarkers, (std::vector<int64_t>{100}));

  // The refusal left no entry; the removal's entry brings the removed audio
  // back, with one rebuild.
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  ASSERT_TRUE(registry.Run(cmd::kEditUndo, *context));
  EXPECT_EQ(Doc().FrameCount(), 20000);
  // Undo restores all 20000 frames, and Follow rebuilds the peaks exactly once more.
  EXPECT_EQ(model->peakCache.Rebuilds(), before + 2);
}

}  // namespace
}  // namespace zandrel
