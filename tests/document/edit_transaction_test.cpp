/*
 * Runs EditTransaction against a document built by DocumentTest, with a 1000-frame ramp loaded
 * before each test. Every edit goes Begin, then the change, then Commit. The tests check the undo
 * and redo stacks, the snapshot files in the undo folder, the modified flag and the observer's
 * events. A transaction that ends without Commit, or whose snapshot is refused by the user, must
 * leave all of these as they were. An edit made without undo is announced like any other but
 * records nothing.
 */
#include "document/edit_transaction.h"

#include <gmock/gmock.h>

#include <deque>
#include <functional>

#include "document_fixture.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Ev = RecordingObserver::Event;

// Each test starts from the ramp, so the first sample is 0 until an edit writes it.
class EditTransactionTest : public DocumentTest {
 protected:
  // OpenRamp itself writes to the frame's log and sends observer events, so both are cleared
  // afterwards; then the tests see only their own.
  void SetUp() override {
    OpenRamp(1000);
    frame.log.Clear();
    observer.events.clear();
  }
  // Reads the first 16-bit little-endian sample of the loaded audio; the ramp makes it 0 before
  // any edit.
  int16_t FirstSample() { return static_cast<int16_t>(ReadLE16(Doc().audio.data.data())); }
  // An audio edit as a command makes one: the checks first, then the
  // transaction around the change. False when nothing was changed.
  bool SetFirstSample(int16_t value) {
    // The refusal comes before Begin, so a refused call records nothing and sends nothing, as
    // ARefusalBeforeTheTransactionLeavesNoTrace checks.
    if (value < 0) return false;  // the command's own refusal
    // An empty optional means the user declined to go on after the snapshot could not be stored;
    // the audio is then left untouched.
    std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, "Set Sample");
    if (!edit) return false;
    // Comes after Begin, so a declined edit sends nothing. Edits through this helper show
    // Ev::kStop ahead of the commit's events.
    Doc().NotifyAudioAboutToChange();
    WriteLE16(Doc().audio.data.data(), static_cast<uint16_t>(value));
    // Begin took the snapshot before the write, so undoing this entry brings back the old first
    // sample.
    edit->Commit(DocumentChange::kAudio);
    return true;
  }
};

TEST_F(EditTransactionTest, ACommittedEditRecordsItsEntryMarksTheDocumentAndNotifiesOnce) {
  struct Case {
    int kind;
    DocumentChange change;
    SelectionMoved moved;
    std::vector<Ev> events;  // after the modified flag's kState
  };
  const Case cases[] = {
      {kUndoWithAudio, DocumentChange::kAudio, SelectionMoved::kNo, {Ev::kAudio}},
      {kUndoWithAudio, DocumentChange::kAudio, SelectionMoved::kYes, {Ev::kAudio, Ev::kSelection}},
      {kUndoRegionsOnly, DocumentChange::kInstrument, SelectionMoved::kNo, {Ev::kInstrument}},
      {kUndoRegionsOnly, DocumentChange::kInstrument, SelectionMoved::kYes, {Ev::kInstrument, Ev::kSelection}},
      {kUndoWithAudio, DocumentChange::kReplaced, SelectionMoved::kNo, {Ev::kReplaced}},
  };
  for (const Case& c : cases) {
    // Gives each case a number made from its change and whether the selection moved, so a failure
    // names its row.
    SCOPED_TRACE(static_cast<int>(c.change) * 2 + static_cast<int>(c.moved));
    // Every case starts unmodified, with an empty history and no events; otherwise the kState
    // would not be sent and the entry count would grow.
    Doc().SetModifiedFlag(false);
    Doc().undoHistory.Clear();
    observer.events.clear();

    std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), c.kind, "Case");
    ASSERT_TRUE(edit);
    // Nothing is recorded or told before the edit is done.
    EXPECT_FALSE(Doc().CanUndo());
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(observer.events.empty());

    edit->Commit(c.change, c.moved);
    EXPECT_TRUE(edit->Committed());
    ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
    EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Case");
    EXPECT_EQ(Doc().undoHistory.undoStack.back().kind, c.kind);
    // Only kUndoWithAudio entries carry an audio snapshot; a kUndoRegionsOnly entry has none.
    EXPECT_EQ(Doc().undoHistory.undoStack.back().HasSnapshot(), c.kind == kUndoWithAudio);
    EXPECT_TRUE(Doc().IsModified());
    std::vector<Ev> expected{Ev::kState};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_THAT(observer.events, ElementsAreArray(expected));
  }
}

// The document is already modified after the first edit, so the second one sends no kState.
TEST_F(EditTransactionTest, AnEditOnAModifiedDocumentSendsOnlyItsChange) {
  ASSERT_TRUE(SetFirstSample(7));
  observer.events.clear();
  ASSERT_TRUE(SetFirstSample(9));
  EXPECT_THAT(observer.events, ElementsAre(Ev::kStop, Ev::kAudio));
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), 2u);
  // The entries restore the audio as it was before each edit.
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 7);
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 0);
}

TEST_F(EditTransactionTest, ARefusalBeforeTheTransactionLeavesNoTrace) {
  ASSERT_TRUE(SetFirstSample(3));
  // Leaves one redo entry and a clean flag, so any trace of the refused edit would show in the
  // checks below.
  Doc().Undo();  // one redo entry, the document modified by the undo
  Doc().SetModifiedFlag(false);
  observer.events.clear();

  EXPECT_FALSE(SetFirstSample(-1));
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_TRUE(Doc().CanRedo());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ(FirstSample(), 0);
}

TEST_F(EditTransactionTest, ASnapshotThatCannotBeWrittenAsksAndADeclineLeavesNoTrace) {
  ASSERT_TRUE(SetFirstSample(3));
  Doc().Undo();
  Doc().SetModifiedFlag(false);
  observer.events.clear();
  const std::filesystem::path folder = Doc().undoHistory.snapshotFolder;
  // A path under /dev/null cannot be created, so writing the snapshot fails.
  Doc().undoHistory.snapshotFolder = "/dev/null/cannot-exist";

  // The scripted answer is used by the question the failed snapshot brings up.
  host.Answer(MessageAnswer::No);
  EXPECT_FALSE(SetFirstSample(5));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_THAT(host.Shown().back().text,
              ::testing::StartsWith("The undo step for \"Set Sample\" could not be stored: "));
  EXPECT_EQ(host.Shown().back().buttons, MessageButtons::YesNo);
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_TRUE(Doc().CanRedo());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ(FirstSample(), 0);

  // Going on without undo: the edit runs and is announced, but records nothing.
  host.Answer(MessageAnswer::Yes);
  EXPECT_TRUE(SetFirstSample(5));
  EXPECT_EQ(host.Shown().size(), 2u);
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(observer.events, ElementsAre(Ev::kStop, Ev::kState, Ev::kAudio));
  EXPECT_EQ(FirstSample(), 5);
  EXPECT_EQ(host.PendingAnswers(), 0u);
  // Puts the document's own snapshot folder back for the rest of the test.
  Doc().undoHistory.snapshotFolder = folder;
}

TEST_F(EditTransactionTest, AnEditEndingWithoutCommitLeavesBothStacksAsTheyWere) {
  // Three edits, the last one undone: two entries to undo, one to redo, each
  // with its snapshot file.
  ASSERT_TRUE(SetFirstSample(1));
  ASSERT_TRUE(SetFirstSample(2));
  ASSERT_TRUE(SetFirstSample(3));
  Doc().Undo();
  Doc().SetModifiedFlag(false);
  // Copies of both stacks, compared by value after each ending.
  const std::deque<UndoState> undoBefore = Doc().undoHistory.undoStack;
  const std::deque<UndoState> redoBefore = Doc().undoHistory.redoStack;
  ASSERT_EQ(undoBefore.size(), 2u);
  ASSERT_EQ(redoBefore.size(), 1u);
  const std::vector<std::filesystem::path> filesBefore = SnapshotFolderFiles();
  // Three files: the two undo entries and the redo entry each carry an audio snapshot.
  ASSERT_EQ(filesBefore.size(), 3u);
  observer.events.clear();

  // Ended by going out of scope, by another transaction assigned over it,
  // and after a move (the moved-to transaction holds the entry).
  const std::function<void(int)> endings[] = {
      [&](int kind) { ASSERT_TRUE(EditTransaction::Begin(Doc(), kind, "Dropped")); },
      [&](int kind) {
        std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kind, "Replaced");
        ASSERT_TRUE(edit);
        *edit = EditTransaction::WithoutUndo(Doc());
        EXPECT_EQ(SnapshotFolderFiles(), filesBefore);
      },
      [&](int kind) {
        std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kind, "Moved");
        ASSERT_TRUE(edit);
        // Resetting the moved-from optional keeps the entry, so an audio kind still has its one
        // extra file; `moved` ends the entry when the lambda returns.
        EditTransaction moved = std::move(*edit);
        edit.reset();
        EXPECT_EQ(SnapshotFolderFiles().size(), filesBefore.size() + (kind == kUndoWithAudio ? 1 : 0));
      },
  };
  // Both kinds times the three endings make six runs, each checked against the same starting
  // state.
  for (const int kind : {kUndoWithAudio, kUndoRegionsOnly}) {
    for (size_t i = 0; i < std::size(endings); ++i) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(i));
      endings[i](kind);
      EXPECT_EQ(Doc().undoHistory.undoStack, undoBefore);
      EXPECT_EQ(Doc().undoHistory.redoStack, redoBefore);
      // The dropped entry's own snapshot is gone; every other one is there.
      EXPECT_EQ(SnapshotFolderFiles(), filesBefore);
      EXPECT_FALSE(Doc().IsModified());
      EXPECT_TRUE(observer.events.empty());
    }
  }

  // The entries still restore what they did: the redo first, then each undo.
  EXPECT_EQ(FirstSample(), 2);
  Doc().Redo();
  EXPECT_EQ(FirstSample(), 3);
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 2);
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 1);
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 0);
  EXPECT_FALSE(Doc().CanUndo());
}

TEST_F(EditTransactionTest, ARollbackKeepsTheOldestEntryOfAFullHistory) {
  // Fills the undo stack to its limit with audio edits, each with its own snapshot file.
  for (size_t i = 1; i <= CUndoHistory::kMaxUndoEntries; ++i) ASSERT_TRUE(SetFirstSample(static_cast<int16_t>(i)));
  const std::filesystem::path oldest = Doc().undoHistory.undoStack.front().snapshotPath;
  // The uncommitted transaction ends at the end of this statement. Afterwards the stack is full
  // again, with the same oldest entry and its file still there.
  ASSERT_TRUE(EditTransaction::Begin(Doc(), kUndoWithAudio, "Dropped"));
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), CUndoHistory::kMaxUndoEntries);
  EXPECT_EQ(Doc().undoHistory.undoStack.front().snapshotPath, oldest);
  EXPECT_TRUE(std::filesystem::exists(oldest));
  // A committed edit then makes room as it always did.
  ASSERT_TRUE(SetFirstSample(99));
  EXPECT_FALSE(std::filesystem::exists(oldest));
}

TEST_F(EditTransactionTest, AnEditWithoutUndoKeepsTheHistoryAndIsAnnouncedLikeAnyOther) {
  ASSERT_TRUE(SetFirstSample(3));
  Doc().SetModifiedFlag(false);
  observer.events.clear();
  EditTransaction edit = EditTransaction::WithoutUndo(Doc());
  // Any change made under the transaction would do; this one is to the instrument.
  Doc().instrument.params.bpm = 90.0f;
  edit.Commit(DocumentChange::kInstrument);
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(observer.events, ElementsAre(Ev::kState, Ev::kInstrument));
}

}  // namespace
}  // namespace zandrel
