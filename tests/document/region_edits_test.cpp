/*
 * Tests the region edits of an instrument document: splitting, deleting, removing a span of audio,
 * editing one region or the global parameters, replacing all regions with one, and formatting
 * beats. Each fixture test opens a mono ramp document with given regions, snapshots its instrument
 * data and audio, runs one edit against a freshly built view selection, and then checks the
 * regions, log lines, message boxes, observer events, the modified flag and the single undo entry
 * that Undo must reverse. Refusals are checked against an undone earlier edit, so a refused edit
 * shows whether it left the redo stack, history and document untouched.
 */
#include "document/region_edits.h"
#include "document/region_ops.h"

#include <gmock/gmock.h>

#include <cmath>
#include <ostream>
#include <regex>

#include "document_fixture.h"

namespace zandrel {

// Readable failures for region lists.
static void PrintTo(const Region& r, std::ostream* os) {
  *os << "[" << r.startSample << "," << r.endSample << ") loop " << r.loopStart << ".." << r.loopEnd << " keys "
      << r.loKey << "-" << r.hiKey << " root " << r.rootNote;
}

namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using RegionEditsEv = RecordingObserver::Event;

// start, end, loop start, loop end, low key, high key, root
Region R(int64_t s, int64_t e, int64_t ls = -1, int64_t le = -1, int32_t lo = 0, int32_t hi = 127,
         int32_t root = 60) {
  // Brace order follows Region's field order. With the defaults, R(s, e) has no loop (both loop
  // points -1, which these tests treat as HasLoop() false), covers keys 0..127 and has root 60.
  // That plain region is what most expected lists compare against.
  return Region{s, e, ls, le, lo, hi, root};
}

// Fixture for the edits. Each helper resets one piece of shared state (the document, the
// remembered snapshot, |view|), so a test can open a document several times in one loop and still
// check each pass on its own.
class RegionEditsTest : public DocumentTest {
 protected:
  // A mono 16-bit document of |frames| frames (samples 0, 1, 2, ...) with
  // these regions, a clean log and no history.
  void Open(int64_t frames, std::vector<Region> regions = {}) {
    // The ramp makes every frame's sample equal its index, so a removal test can read the first
    // sample to see which audio survived.
    OpenRamp(frames);
    // Instrument data is switched on only when regions are given. Open(frames) therefore yields a
    // document without instrument data, which lets tests check that an edit turns it on.
    if (!regions.empty()) {
      Doc().instrument.hasInstrument = true;
      Doc().instrument.regions = std::move(regions);
    }
    // Runs last, so the snapshot and the cleared log exclude whatever opening the document
    // produced.
    Remember();
  }
  // What Undo must bring back.
  void Remember() {
    // Copies, not references. Undo is later compared against these values after the edit has
    // changed the live ones.
    instrumentBefore_ = Doc().instrument;
    audioBefore_ = Doc().audio.data;
    // Clearing the log and observer events here means each expectation sees only what the
    // following edit produced.
    frame.log.Clear();
    observer.events.clear();
  }
  // Returns a live reference, so a test reads the regions as they are at the moment of each check.
  const std::vector<Region>& Regions() { return Doc().instrument.regions; }

  // Exactly one undo entry of this kind and label, and Undo restores the
  // state remembered before the edit.
  void ExpectUndoRestores(int32_t kind, const std::string& description) {
    // ASSERT rather than EXPECT: with no entry or several entries, the Undo below would test the
    // wrong step.
    ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
    EXPECT_EQ(Doc().undoHistory.undoStack.back().kind, kind);
    EXPECT_EQ(Doc().undoHistory.undoStack.back().description, description);
    // A single Undo has to restore both the instrument data and the raw audio bytes. This covers
    // the regions-only kind as well as the kind that carries audio.
    Doc().Undo();
    EXPECT_EQ(Doc().instrument, instrumentBefore_);
    EXPECT_EQ(Doc().audio.data, audioBefore_);
  }

  // Leaves one entry on the redo stack (an earlier edit, undone), so that a
  // refusal shows whether it kept the history; then remembers the state.
  void LeaveRedoEntry() {
    // A regions-only entry is recorded and then undone, leaving exactly one redo entry and an
    // empty undo stack.
    ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoRegionsOnly, "Earlier"));
    Doc().Undo();
    // Undo may leave the document marked modified. Clearing the flag lets
    // ExpectRefusedWithoutTrace require it still false after the refusal.
    Doc().SetModifiedFlag(false);
    Remember();
  }
  // An edit refused after it began: no entry, the redo entry still there,
  // and the document as remembered.
  void ExpectRefusedWithoutTrace() {
    // A refused edit must add no undo entry and must not clear the redo stack. It also must not
    // mark the document modified or touch the regions or audio.
    EXPECT_FALSE(Doc().CanUndo());
    ASSERT_EQ(Doc().undoHistory.redoStack.size(), 1u);
    // The entry left by LeaveRedoEntry is expected to carry the label "Redo" on the redo stack, so
    // this is the same single entry it left behind.
    EXPECT_EQ(Doc().undoHistory.redoStack.back().description, "Redo");
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_EQ(Doc().instrument, instrumentBefore_);
    EXPECT_EQ(Doc().audio.data, audioBefore_);
  }

  // The view's state an edit reads and changes: |view|, set afresh by each
  // helper. The selection helper also leaves a selected region, loop
  // playback and beat markers behind, so that a test sees whether the edit
  // cleared them.
  ViewSelection& Selected(int32_t index) {
    // Value-initialising |view| drops anything an earlier call or an earlier loop pass left in it.
    view = {};
    view.selectedRegion = index;
    return view;
  }
  ViewSelection& Cursor(int64_t frame, int32_t selected = -1) {
    view = {};
    view.cursorFrame = frame;
    view.selectedRegion = selected;
    return view;
  }
  ViewSelection& Selection(int64_t in, int64_t out) {
    view = {};
    view.loopIn = in;
    view.loopOut = out;
    // Loop playback, selected region 1 and beat markers 10 and 20 are set as bait. A successful
    // removal must clear them, and a refused one must leave them exactly as set here.
    view.loopPlayback = true;
    view.selectedRegion = 1;
    view.beatMarkers = {10, 20};
    return view;
  }
  // No region selected, no selection, no loop playback.
  void ExpectSelectionDropped() {
    // -1 means no selected region and no loop point, the same convention the helpers and refusal
    // cases use.
    EXPECT_EQ(view.selectedRegion, -1);
    EXPECT_EQ(view.loopIn, -1);
    EXPECT_EQ(view.loopOut, -1);
    EXPECT_FALSE(view.loopPlayback);
  }

  // Shared with the edits by reference: every helper returns this object, and the edits write
  // their selection changes back into it.
  ViewSelection view;

  // Set only by Remember. A test that changes the document after Open must call Remember again
  // before the edit, or Undo is compared against stale values.
  InstrumentData instrumentBefore_;
  std::vector<uint8_t> audioBefore_;
};

// ------------------------------------------------------------------ split --

TEST_F(RegionEditsTest, SplitAtTheRegionLimitIsRefusedWithoutAnUndoEntry) {
  std::vector<Region> eight;
  // Eight adjoining 100-frame regions, [0,100) through [700,800), which is the count the refusal
  // message calls the maximum.
  for (int i = 0; i < 8; ++i) eight.push_back(R(i * 100, i * 100 + 100));
  Open(1000, eight);
  // Cursor 150 lies inside the second region, so the only reason to refuse is the region count.
  const RegionEditResult r = SplitRegion(Doc(), Cursor(150));
  const std::string text = "Cannot split: Already have maximum of 8 regions supported by EP.";
  EXPECT_THAT(frame.Lines(), ElementsAre(text));
  // The same text goes both to the log and to one warning box.
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text, text);
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Warning);
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(Regions(), eight);
  EXPECT_FALSE(Doc().IsModified());
}

TEST_F(RegionEditsTest, SplitWithoutRegionsMakesTwoHalvesOfTheKeyboard) {
  // With no regions at all, the whole 5000-frame file is treated as the region to split at frame
  // 1000.
  Open(5000);
  const RegionEditResult r = SplitRegion(Doc(), Cursor(1000));
  // Lower half: keys 0..63 with root 60 over [0,1000). Upper half: keys 64..127 with root 72 over
  // [1000,5000).
  EXPECT_THAT(Regions(), ElementsAre(R(0, 1000, -1, -1, 0, 63, 60), R(1000, 5000, -1, -1, 64, 127, 72)));
  EXPECT_TRUE(Doc().instrument.hasInstrument);
  EXPECT_THAT(frame.Lines(), ElementsAre("Created two new regions from split."));
  EXPECT_TRUE(r.changed);
  ExpectSelectionDropped();
  EXPECT_TRUE(Doc().IsModified());
  // The views learn of the regions first, then of the cleared selection.
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument, RegionEditsEv::kSelection}));
  ExpectUndoRestores(kUndoRegionsOnly, "Split Region");
}

TEST_F(RegionEditsTest, SplitPartReachesTheNextRegionAndSharesTheKeys) {
  Open(1000, {R(0, 100, -1, -1, 10, 41, 20), R(200, 300, -1, -1, 41, 127, 80)});
  // The cursor at 150 lies in the gap after region 0, which selection index 0 still designates.
  // The split stretches region 0 to 150 and fills [150,200) with a new part that ends where region
  // 1 starts.
  const RegionEditResult r = SplitRegion(Doc(), Cursor(150, 0));
  // The cursor lay after the region's end: the split region still reaches it.
  // The part's root is the middle of the zone (25); the zones meet halfway
  // between the roots 20 and 25.
  EXPECT_THAT(Regions(), ElementsAre(R(0, 150, -1, -1, 10, 23, 20), R(150, 200, -1, -1, 23, 41, 25),
                                     R(200, 300, -1, -1, 41, 127, 80)));
  EXPECT_THAT(frame.Lines(), ElementsAre("Region split at sample 150. Created 3 regions total."));
  EXPECT_TRUE(r.changed);
  ExpectSelectionDropped();
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument, RegionEditsEv::kSelection}));
  EXPECT_TRUE(host.Shown().empty());
  ExpectUndoRestores(kUndoRegionsOnly, "Split Region");
}

TEST_F(RegionEditsTest, SplitOfTheLastRegionRunsToTheEndOfTheAudio) {
  Open(1000, {R(0, 100), R(200, 300)});
  SplitRegion(Doc(), Cursor(600));
  // Region [200,300) is split at 600, past its end, so it stretches to 600 and the part runs to
  // the file's end, 1000. The part's root, 63, is the middle of zone 0..127. The boundary sits
  // halfway between roots 60 and 63 (61.5), which the expected list shows as key 62.
  EXPECT_THAT(Regions(), ElementsAre(R(0, 100), R(200, 600, -1, -1, 0, 62), R(600, 1000, -1, -1, 62, 127, 63)));
}

// Splitting twice gives every region a zone of its own around its root:
// the zones a save keeps (a save's repair finds nothing to change in them).
TEST_F(RegionEditsTest, SplittingTwiceLeavesTheZonesASaveKeeps) {
  struct Case {
    const char* what;
    Region a;  // the one region split at 2000 and then at 3000
    std::vector<Region> after;
  };
  // The first case traces as follows. Root 40 and a part root of 63 meet at 51.5, expected as 52.
  // Splitting that part (52..127) at 3000 gives a new root of 89, the middle, and a boundary of 76
  // between 63 and 89.
  const Case cases[] = {
      {"root below the middle", R(0, 5000, -1, -1, 0, 127, 40),
       {R(0, 2000, -1, -1, 0, 52, 40), R(2000, 3000, -1, -1, 52, 76, 63), R(3000, 5000, -1, -1, 76, 127, 89)}},
      {"root above the middle", R(0, 5000, -1, -1, 0, 127, 120),
       {R(0, 2000, -1, -1, 0, 120, 120), R(2000, 3000, -1, -1, 120, 123, 123),
        R(3000, 5000, -1, -1, 123, 127, 123)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(5000, {c.a});
    SplitRegion(Doc(), Cursor(2000));
    // Cursor(3000, 1) selects the part made by the first split, which after that split is index 1.
    SplitRegion(Doc(), Cursor(3000, 1));
    EXPECT_EQ(Regions(), c.after);
    InstrumentData saved = Doc().instrument;
    // SanitizeKeyRanges is run on a copy, standing in for a save's repair. Equality with the live
    // list shows the split zones already meet its rules.
    SanitizeKeyRanges(saved, nullptr);
    EXPECT_EQ(saved.regions, Regions());
  }

  // From no regions: two halves of the keyboard, then the upper half split.
  Open(5000);
  SplitRegion(Doc(), Cursor(1000));
  // The upper half (64..127, root 72) is split at 3000. The new root is 95, and the boundary with
  // root 72 lands at 84.
  SplitRegion(Doc(), Cursor(3000, 1));
  EXPECT_THAT(Regions(), ElementsAre(R(0, 1000, -1, -1, 0, 63, 60), R(1000, 3000, -1, -1, 64, 84, 72),
                                     R(3000, 5000, -1, -1, 84, 127, 95)));
  InstrumentData saved = Doc().instrument;
  // The repair's only change is the lower half's high key, 63 becoming 64, so the halves share
  // their boundary key.
  SanitizeKeyRanges(saved, nullptr);
  // The save's repair moves no key of the split zones (it only makes the
  // first split's neighbours share their boundary key, 64).
  EXPECT_THAT(saved.regions, ElementsAre(R(0, 1000, -1, -1, 0, 64, 60), R(1000, 3000, -1, -1, 64, 84, 72),
                                         R(3000, 5000, -1, -1, 84, 127, 95)));
}

TEST_F(RegionEditsTest, SplitRefusalsLeaveTheRegionsAndTheHistory) {
  struct Case {
    const char* what;
    int64_t cursor;
    std::vector<std::string> log;
    std::vector<std::string> boxes;
  };
  // The regions are [100,200) and [200,300), opened per case. Cursor 200 is a region start, 50
  // lies before both regions, and 0, 1000 (the frame count) and -1 are rejected as positions
  // before any region lookup. Only the "not within any region" refusal also shows a box.
  const Case cases[] = {
      {"on a region's start", 200, {"Cursor is at the start of a region. Cannot split here."}, {}},
      {"before every region",
       50,
       {"Cursor is not within any region. Place cursor inside a region to split."},
       {"Cursor must be within a region to split it."}},
      {"at frame 0", 0, {"Invalid cursor position for split."}, {}},
      {"at the end of the audio", 1000, {"Invalid cursor position for split."}, {}},
      {"without a cursor", -1, {"Invalid cursor position for split."}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Message boxes accumulate across loop passes because Open does not clear them, so each case
    // counts only the boxes it adds.
    const size_t boxesBefore = host.Shown().size();
    Open(1000, {R(100, 200), R(200, 300)});
    LeaveRedoEntry();
    const RegionEditResult r = SplitRegion(Doc(), Cursor(c.cursor));
    EXPECT_EQ(frame.Lines(), c.log);
    ASSERT_EQ(host.Shown().size(), boxesBefore + c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(host.Shown()[boxesBefore + i].text, c.boxes[i]);
      EXPECT_EQ(host.Shown()[boxesBefore + i].icon, MessageIcon::Warning);
    }
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(view.selectedRegion, -1);
    // A refusal leaves the cursor where it was and the selection at -1. Cursor() built it that way
    // and nothing changed it.
    EXPECT_EQ(view.cursorFrame, c.cursor);
    EXPECT_TRUE(observer.Significant().empty());
    EXPECT_THAT(Regions(), ElementsAre(R(100, 200), R(200, 300)));
    // These refusals come after the edit began, yet they must leave the redo entry and the
    // unmodified state intact.
    ExpectRefusedWithoutTrace();
  }
}

TEST_F(RegionEditsTest, SplitWithoutAudioIsRefusedAfterItBegan) {
  // Instrument data without audio is only possible when built by hand like this. The edit starts,
  // finds no frames and refuses.
  Doc().instrument.hasInstrument = true;
  Doc().instrument.regions = {R(0, 100)};
  LeaveRedoEntry();
  SplitRegion(Doc(), Cursor(50));
  EXPECT_THAT(frame.Lines(), ElementsAre("No audio data loaded."));
  ExpectRefusedWithoutTrace();
}

TEST_F(RegionEditsTest, SplitNeverLeavesALoopThatStartsAtOrAfterItsEnd) {
  struct Case {
    Region a;
    Region aAfter;
    std::string logLine;
  };
  // Region A is the left piece, ending at the cursor 500. A loop starting at or after 500 has
  // nothing left inside A and is dropped. A loop straddling 500 has its end clipped to 500, giving
  // loop 100..500.
  const Case cases[] = {
      // The loop lay wholly after the cursor: it goes.
      {R(0, 1000, 600, 900), R(0, 500, -1, -1, 0, 62),
       "Region A loop was removed (it started at or after the split point)."},
      {R(0, 1000, 500, 900), R(0, 500, -1, -1, 0, 62),
       "Region A loop was removed (it started at or after the split point)."},
      // The loop straddles the cursor: its end moves to the cursor.
      {R(0, 1000, 100, 900), R(0, 500, 100, 500, 0, 62), "Region A loop was changed."},
  };
  for (const Case& c : cases) {
    Open(2000, {c.a});
    SplitRegion(Doc(), Cursor(500));
    ASSERT_EQ(Regions().size(), 2u);
    EXPECT_EQ(Regions()[0], c.aAfter);
    // The right piece never inherits a loop in any of these cases.
    EXPECT_FALSE(Regions()[1].HasLoop());
    EXPECT_THAT(frame.Lines(), ElementsAre(c.logLine, "Region split at sample 500. Created 2 regions total."));
  }
  // A loop that ends before the cursor is left alone, without a log line.
  Open(2000, {R(0, 1000, 100, 400)});
  SplitRegion(Doc(), Cursor(500));
  EXPECT_EQ(Regions()[0], R(0, 500, 100, 400, 0, 62));
  EXPECT_THAT(frame.Lines(), ElementsAre("Region split at sample 500. Created 2 regions total."));
}

TEST_F(RegionEditsTest, ASplitRefusedAfterSortingFollowsTheSelectedRegion) {
  // Unsorted list; the selected region (index 0) becomes index 1 when sorted.
  Open(5000, {R(1000, 2000, -1, -1, 64, 127, 70), R(0, 500, -1, -1, 0, 63, 30)});
  // The list is sorted before the cursor is checked. Selected index 0 is [1000,2000), which moves
  // to index 1, and cursor 1000 is then its start, so the split is refused.
  RegionEditResult r = SplitRegion(Doc(), Cursor(1000, 0));
  EXPECT_THAT(frame.Lines(), ElementsAre("Cursor is at the start of a region. Cannot split here."));
  EXPECT_THAT(Regions(), ElementsAre(R(0, 500, -1, -1, 0, 63, 30), R(1000, 2000, -1, -1, 64, 127, 70)));
  EXPECT_EQ(view.selectedRegion, 1);
  // The order changed, and the selected region with it: an edit of its own,
  // which Undo takes back.
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument, RegionEditsEv::kSelection}));
  ExpectUndoRestores(kUndoRegionsOnly, "Split Region");

  Open(5000, {R(3000, 4000), R(1000, 2000)});
  // Selected index 1 is [1000,2000), which sorting moves to index 0. Cursor 500 lies before every
  // region, so the "not within" box appears while the selection still follows the moved region.
  r = SplitRegion(Doc(), Cursor(500, 1));
  EXPECT_EQ(host.Texts().back(), "Cursor must be within a region to split it.");
  EXPECT_EQ(view.selectedRegion, 0);

  // Already sorted: the selection stays as it is, nobody is told, and
  // nothing is recorded.
  Open(5000, {R(1000, 2000), R(3000, 4000)});
  LeaveRedoEntry();
  // When the list is already in order, sorting changes nothing. The refusal at the start of region
  // 1 then leaves no notification, no entry and no modified flag.
  r = SplitRegion(Doc(), Cursor(3000, 1));
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(view.selectedRegion, 1);
  EXPECT_TRUE(observer.Significant().empty());
  ExpectRefusedWithoutTrace();
}

// ----------------------------------------------------------------- delete --

TEST_F(RegionEditsTest, DeletingTheOnlyRegionLeavesNone) {
  // Deleting the only region leaves an empty list. The same log line appears even though no
  // neighbour exists to adjust.
  Open(1000, {R(0, 1000)});
  const RegionEditResult r = DeleteRegion(Doc(), Selected(0));
  EXPECT_TRUE(Regions().empty());
  EXPECT_THAT(frame.Lines(), ElementsAre("Region deleted and adjacent regions adjusted."));
  EXPECT_TRUE(r.changed);
  ExpectSelectionDropped();
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument, RegionEditsEv::kSelection}));
  EXPECT_TRUE(Doc().IsModified());
  // Delete records the kind that carries audio, not the regions-only kind that splits and region
  // edits use.
  ExpectUndoRestores(kUndoWithAudio, "Delete Region");
}

TEST_F(RegionEditsTest, NeighboursTakeOverTheDeletedSpan) {
  const std::vector<Region> three = {R(0, 100, -1, -1, 0, 40, 20), R(100, 200, -1, -1, 40, 80, 60),
                                     R(200, 300, -1, -1, 80, 127, 100)};
  struct Case {
    int32_t index;
    std::vector<Region> after;
  };
  // The neighbour absorbs the deleted span and key zone. Deleting index 0 gives the next region
  // start 0 and low key 0 while it keeps root 60. Deleting index 1 gives the previous region end
  // 200 and high key 80 while it keeps root 20.
  const Case cases[] = {
      {0, {R(0, 200, -1, -1, 0, 80, 60), R(200, 300, -1, -1, 80, 127, 100)}},
      {1, {R(0, 200, -1, -1, 0, 80, 20), R(200, 300, -1, -1, 80, 127, 100)}},
      // The last one: the middle region takes its end and high key 127.
      {2, {R(0, 100, -1, -1, 0, 40, 20), R(100, 300, -1, -1, 40, 127, 60)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // |three| is copied in fresh on each pass, so every case deletes from the same three regions.
    Open(1000, three);
    DeleteRegion(Doc(), Selected(c.index));
    EXPECT_EQ(Regions(), c.after);
    EXPECT_THAT(frame.Lines(), ElementsAre("Region deleted and adjacent regions adjusted."));
    ExpectUndoRestores(kUndoWithAudio, "Delete Region");
  }
}

// Regions that all span the keyboard (as a kit's pads may, or regions split
// off one another before splits shared their zones out). Removing any of
// them leaves zones that rise with the regions, cover keys 0..127 with
// neighbours sharing their boundary key and none below 0; every key a log
// line names is the key the zone kept.
TEST_F(RegionEditsTest, RemovingOneOfOverlappingRegionsLeavesRisingZonesAndTrueLines) {
  // Group 1 is the region index, group 2 names the key, group 3 is the old value and group 4 is
  // the new value. The loop below checks that group 4 equals the key the region ended with.
  const std::regex adjusted("region (\\d+) (loKey|hiKey) from (-?\\d+) to (-?\\d+)");
  for (int32_t index : {0, 1, 2, 3}) {
    SCOPED_TRACE(index);
    // Four regions that all span 0..127 with roots 60, 63, 63 and 63, so the repaired zones have
    // to be built from overlapping, equal-rooted input.
    Open(1000, {R(0, 250, -1, -1, 0, 127, 60), R(250, 500, -1, -1, 0, 127, 63), R(500, 750, -1, -1, 0, 127, 63),
                R(750, 1000, -1, -1, 0, 127, 63)});
    frame.log.Clear();
    DeleteRegion(Doc(), Selected(index));
    const std::vector<Region>& regions = Regions();
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions.front().loKey, 0);
    EXPECT_EQ(regions.back().hiKey, 127);
    // Every zone must hold at least two keys. Each zone's high key must equal the next zone's low
    // key, and the ends must be 0 and 127.
    for (size_t i = 0; i < regions.size(); ++i) {
      EXPECT_GE(regions[i].loKey, 0);
      EXPECT_LT(regions[i].loKey, regions[i].hiKey);
      EXPECT_LE(regions[i].hiKey, 127);
      if (i + 1 < regions.size()) {
        EXPECT_EQ(regions[i].hiKey, regions[i + 1].loKey) << i;
      }
    }
    int lines = 0;
    // Lines that do not name a key change are skipped. at() fails the test on an index beyond the
    // three regions that remain, instead of reading past the list.
    for (const std::string& line : frame.Lines()) {
      std::smatch m;
      if (!std::regex_search(line, m, adjusted)) continue;
      ++lines;
      const Region& r = regions.at(static_cast<size_t>(std::stoi(m[1].str())));
      EXPECT_EQ(std::stoi(m[4].str()), m[2] == "loKey" ? r.loKey : r.hiKey) << line;
    }
    // Every deletion here must adjust at least one key, and must say so in the log.
    EXPECT_GT(lines, 0);
  }
}

TEST_F(RegionEditsTest, DeleteSortsBeforeItPicksTheNeighbours) {
  // By start the selected region [150, 200) is the middle one. Read by index
  // it would be the last, and [300, 400) would end at 200, before its start.
  Open(1000, {R(0, 100, -1, -1, 0, 40, 20), R(300, 400, -1, -1, 80, 127, 100), R(150, 200, -1, -1, 40, 80, 60)});
  // After sorting, the list is [0,100), [150,200), [300,400), so the selected [150,200) is the
  // middle one. The previous region takes its span up to the next start, ending at 300, and takes
  // high key 80.
  DeleteRegion(Doc(), Selected(2));
  EXPECT_THAT(Regions(), ElementsAre(R(0, 300, -1, -1, 0, 80, 20), R(300, 400, -1, -1, 80, 127, 100)));
  EXPECT_THAT(frame.Lines(), ElementsAre("Region deleted and adjacent regions adjusted."));
}

TEST_F(RegionEditsTest, DeleteWithoutAValidSelectionOnlyLogs) {
  // -1 means nothing is selected, and 2 is one past the last of the two regions. Both are refused
  // before anything changes.
  for (int32_t index : {-1, 2}) {
    Open(1000, {R(0, 500), R(500, 1000)});
    LeaveRedoEntry();
    const RegionEditResult r = DeleteRegion(Doc(), Selected(index));
    EXPECT_THAT(frame.Lines(), ElementsAre("No valid region selected for deletion."));
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(view.selectedRegion, index);
    EXPECT_TRUE(observer.Significant().empty());
    ExpectRefusedWithoutTrace();
  }
}

// ----------------------------------------------------------- remove audio --

TEST_F(RegionEditsTest, RemovingAudioNearTheStartTakesItFromFrameZero) {
  Open(10000, {R(0, 5000, -1, -1, 0, 60, 30), R(5000, 10000, -1, -1, 60, 127, 90)});
  // The selection 50..1000 is widened to start at frame 0. 1000 mono 16-bit samples make 2000
  // bytes. Regions after the cut shift left by 1000: [0,5000) becomes [0,4000) and [5000,10000)
  // becomes [4000,9000).
  const RegionEditResult r = RemoveAudioData(Doc(), Selection(50, 1000));
  EXPECT_EQ(Doc().FrameCount(), 9000);
  // In the ramp the sample value equals the old frame index, so a first sample of 1000 shows that
  // frames 0..999 are gone.
  EXPECT_EQ(static_cast<int16_t>(ReadLE16(Doc().audio.data.data())), 1000);  // the ramp now starts at 1000
  EXPECT_THAT(Regions(), ElementsAre(R(0, 4000, -1, -1, 0, 60, 30), R(4000, 9000, -1, -1, 60, 127, 90)));
  EXPECT_THAT(frame.Lines(),
              ElementsAre("Removed 1000 samples (2000 bytes) from sample 0 to 1000.", "Remaining regions: 2"));
  EXPECT_TRUE(r.changed);
  ExpectSelectionDropped();
  EXPECT_TRUE(view.beatMarkers.empty());
  EXPECT_TRUE(Doc().IsModified());
  // Playback stops before the audio changes; the audio is announced once,
  // then the cleared selection.
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kStop, RegionEditsEv::kAudio, RegionEditsEv::kSelection}));
  ExpectUndoRestores(kUndoWithAudio, "Remove Audio Data");
}

TEST_F(RegionEditsTest, RemovingAudioNearTheEndTakesItToTheEnd) {
  Open(10000, {R(0, 10000)});
  // Out point 9950 is widened to the end, 10000, so 4000 samples (8000 bytes) go and the single
  // region ends at 6000.
  RemoveAudioData(Doc(), Selection(6000, 9950));
  EXPECT_EQ(Doc().FrameCount(), 6000);
  EXPECT_THAT(Regions(), ElementsAre(R(0, 6000)));
  EXPECT_EQ(frame.Lines().front(), "Removed 4000 samples (8000 bytes) from sample 6000 to 10000.");
}

TEST_F(RegionEditsTest, RemovingAudioWithoutRegionsMakesOneDefaultRegion) {
  Open(10000);
  // The document has no regions. Removing [2000,3000) leaves 9000 frames, and a default region
  // over all of them is created and logged before the removal line.
  RemoveAudioData(Doc(), Selection(2000, 3000));
  EXPECT_TRUE(Doc().instrument.hasInstrument);
  EXPECT_THAT(Regions(), ElementsAre(R(0, 9000)));
  EXPECT_THAT(frame.Lines(), ElementsAre("WARNING: All regions were removed. Creating default region.",
                                         "Removed 1000 samples (2000 bytes) from sample 2000 to 3000.",
                                         "Remaining regions: 1"));
  ExpectUndoRestores(kUndoWithAudio, "Remove Audio Data");
}

TEST_F(RegionEditsTest, AnAudioEditWhoseUndoStepCannotBeStoredChangesNothingWhenTheUserSaysNo) {
  Open(10000, {R(0, 5000, -1, -1, 0, 60, 30), R(5000, 10000, -1, -1, 60, 127, 90)});
  // Snapshot storage for undo is pointed at a folder that cannot be created, so storing the audio
  // undo step fails.
  Doc().undoHistory.snapshotFolder = "/dev/null/cannot-exist";  // as on a full disk
  // Two queued "No" answers, one for each edit's prompt below. PendingAnswers() reaching zero
  // shows that both edits asked.
  host.Answer(MessageAnswer::No).Answer(MessageAnswer::No);
  const RegionEditResult removed = RemoveAudioData(Doc(), Selection(2000, 3000));
  const RegionEditResult deleted = DeleteRegion(Doc(), Selected(1));
  EXPECT_EQ(host.PendingAnswers(), 0u);  // both asked
  EXPECT_FALSE(removed.changed);
  EXPECT_FALSE(deleted.changed);
  EXPECT_EQ(Doc().instrument, instrumentBefore_);
  EXPECT_EQ(Doc().audio.data, audioBefore_);
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_FALSE(Doc().CanUndo());

  // Yes: the edit goes on, without an undo entry.
  host.Answer(MessageAnswer::Yes);
  EXPECT_TRUE(RemoveAudioData(Doc(), Selection(2000, 3000)).changed);
  EXPECT_EQ(Doc().FrameCount(), 9000);
  EXPECT_FALSE(Doc().CanUndo());
}

TEST_F(RegionEditsTest, RemoveAudioRefusals) {
  struct Case {
    int64_t in, out;
    std::string log;
    std::string box;
  };
  // Either loop point at -1 counts as unset. Equal points are an empty range. An out point past
  // 10000 or an in point below 0 exceeds the file.
  const Case cases[] = {
      {-1, 5000, "No loop points set. Cannot remove data.", "Please set loop points first (loop start and loop end)."},
      {2000, -1, "No loop points set. Cannot remove data.", "Please set loop points first (loop start and loop end)."},
      {3000, 3000, "Invalid loop range. Loop start must be before loop end.",
       "Invalid loop range. Loop start must be before loop end."},
      {3000, 10001, "Loop range exceeds file boundaries.", "Loop range exceeds file boundaries."},
      {-5, 3000, "Loop range exceeds file boundaries.", "Loop range exceeds file boundaries."},
  };
  for (const Case& c : cases) {
    // The in point is added to the trace because two cases share the same log text.
    SCOPED_TRACE(c.log + " " + std::to_string(c.in));
    Open(10000, {R(0, 10000)});
    LeaveRedoEntry();
    const RegionEditResult r = RemoveAudioData(Doc(), Selection(c.in, c.out));
    EXPECT_THAT(frame.Lines(), ElementsAre(c.log));
    EXPECT_EQ(host.Shown().back().text, c.box);
    EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(Doc().FrameCount(), 10000);
    // No stop event means a refused removal does not interrupt playback, unlike a successful one.
    EXPECT_TRUE(observer.Significant().empty());  // playback is left running
    // A refused removal leaves the view as it was: beat markers, selection
    // and selected region.
    EXPECT_EQ(view.beatMarkers, (std::vector<int64_t>{10, 20}));
    EXPECT_EQ(view.loopIn, c.in);
    EXPECT_EQ(view.loopOut, c.out);
    EXPECT_EQ(view.selectedRegion, 1);
    ExpectRefusedWithoutTrace();
  }

  // Recreating the document leaves it without audio, so the removal is refused with the no-audio
  // line.
  DestroyDoc();
  Doc();
  Remember();
  RemoveAudioData(Doc(), Selection(0, 10));
  EXPECT_EQ(frame.Lines().back(), "No audio data loaded.");
}

// The removal of [4000, 6000) from 10000 frames, one region at a time.
TEST_F(RegionEditsTest, RemovedAudioMovesEachKindOfRegion) {
  const std::string removed = "Removed 2000 samples (4000 bytes) from sample 4000 to 6000.";
  struct Case {
    const char* what;
    Region before;
    std::vector<Region> after;
    std::vector<std::string> log;
  };
  // Each case removes [4000,6000) and shifts later positions down by 2000. Positions inside the
  // cut move to 4000. "Spanning" maps end 8000 to 6000, loop start 5000 to 4000 and loop end 7000
  // to 5000. "Cut at its start" maps start 5000 to 4000 and loop 5500..8000 to 4000..6000.
  const Case cases[] = {
      {"wholly before", R(1000, 3000, 1500, 2500), {R(1000, 3000, 1500, 2500)}, {removed, "Remaining regions: 1"}},
      {"wholly inside",
       R(4500, 5500, 4600, 5400),
       {R(0, 8000)},
       {"Region 0 will be removed (entirely within deleted area).",
        "WARNING: All regions were removed. Creating default region.", removed, "Remaining regions: 1"}},
      {"wholly after", R(7000, 9000, 7500, 8500), {R(5000, 7000, 5500, 6500)}, {removed, "Remaining regions: 1"}},
      {"cut at its end", R(2000, 5000, 3000, 4500), {R(2000, 4000, 3000, 4000)}, {removed, "Remaining regions: 1"}},
      {"spanning", R(2000, 8000, 5000, 7000), {R(2000, 6000, 4000, 5000)}, {removed, "Remaining regions: 1"}},
      {"spanning, loop before and after", R(2000, 8000, 3000, 7000), {R(2000, 6000, 3000, 5000)},
       {removed, "Remaining regions: 1"}},
      {"cut at its start", R(5000, 9000, 5500, 8000), {R(4000, 7000, 4000, 6000)}, {removed, "Remaining regions: 1"}},
      {"cut at its start, no loop", R(5000, 9000), {R(4000, 7000)}, {removed, "Remaining regions: 1"}},
      {"spanning, no loop", R(2000, 8000), {R(2000, 6000)}, {removed, "Remaining regions: 1"}},
      // A loop that lay wholly in the removed audio would keep no length.
      {"cut at its end, loop removed",
       R(2000, 5000, 4200, 4800),
       {R(2000, 4000)},
       {"Region 0 loop removed (it lay within the deleted area).", removed, "Remaining regions: 1"}},
      {"spanning, loop removed",
       R(2000, 8000, 4500, 5500),
       {R(2000, 6000)},
       {"Region 0 loop removed (it lay within the deleted area).", removed, "Remaining regions: 1"}},
      {"cut at its start, loop removed",
       R(5000, 9000, 5200, 5800),
       {R(4000, 7000)},
       {"Region 0 loop removed (it lay within the deleted area).", removed, "Remaining regions: 1"}},
      // What is left of a region shorter than 10 frames goes afterwards.
      {"cut to five frames",
       R(3995, 5000),
       {},
       {removed, "Remaining regions: 1", "Removed orphaned region: startSample=3995, endSample=4000 (size=5 samples)"}},
  };
  // Each case opens a fresh single-region document, so region indices in the log are always 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(10000, {c.before});
    RemoveAudioData(Doc(), Selection(4000, 6000));
    EXPECT_EQ(Regions(), c.after);
    EXPECT_EQ(frame.Lines(), c.log);
    // Beyond the exact values, every surviving region must be non-empty, and any loop must lie
    // inside it and have positive length.
    for (const Region& r : Regions()) {
      EXPECT_LT(r.startSample, r.endSample);
      if (r.HasLoop()) {
        EXPECT_LE(r.startSample, r.loopStart);
        EXPECT_LT(r.loopStart, r.loopEnd);
        EXPECT_LE(r.loopEnd, r.endSample);
      }
    }
  }
}

TEST_F(RegionEditsTest, RemovedAudioKeepsTheOtherRegionsInOrder) {
  Open(10000, {R(0, 3000, -1, -1, 0, 40, 20), R(3000, 4500, -1, -1, 40, 60, 50), R(4500, 5500, -1, -1, 60, 80, 70),
               R(5500, 10000, -1, -1, 80, 127, 100)});
  // Region 2, [4500,5500), lies inside the cut and goes. Region 1 is cut to [3000,4000). Region 3
  // moves to [4000,8000). Region 1's high key rises from 60 to 80, closing the key gap region 2
  // left.
  RemoveAudioData(Doc(), Selection(4000, 6000));
  EXPECT_THAT(Regions(), ElementsAre(R(0, 3000, -1, -1, 0, 40, 20), R(3000, 4000, -1, -1, 40, 80, 50),
                                     R(4000, 8000, -1, -1, 80, 127, 100)));
  EXPECT_THAT(frame.Lines(), ElementsAre("Region 2 will be removed (entirely within deleted area).",
                                         "Removed 2000 samples (4000 bytes) from sample 4000 to 6000.",
                                         "Remaining regions: 3", "Adjusted region 1 hiKey from 60 to 80 (Closing gap to be adjacent)",
                                         "MIDI key ranges sanitized to ensure continuous coverage."));
}

// ------------------------------------------------------------------- edit --

TEST_F(RegionEditsTest, EditingALoopInOneShotModeSwitchesToKey) {
  Open(10000, {R(0, 5000), R(5000, 10000)});
  Doc().instrument.params.playMode = "oneshot";
  Remember();
  // The page sets loop 1000..4000 and changes the keys and root. All of it is stored as given,
  // because it already fits the audio.
  const Region page = R(0, 5000, 1000, 4000, 0, 70, 64);
  const RegionEditResult r = EditRegion(Doc(), Selected(0), page);
  EXPECT_EQ(Regions()[0], page);
  // Adding a loop while the instrument plays one-shot switches the play mode to "key" and logs the
  // change.
  EXPECT_EQ(Doc().instrument.params.playMode, "key");
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(view.selectedRegion, 0);
  // The Global page follows the settings from this notification.
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument}));
  EXPECT_THAT(frame.Lines(), ElementsAre("Updated Region", "The Play Mode was changed to key"));
  EXPECT_TRUE(Doc().IsModified());
  ExpectUndoRestores(kUndoRegionsOnly, "Edit Region");
}

TEST_F(RegionEditsTest, EditingWithoutLoopKeepsOneShot) {
  Open(10000, {R(0, 10000)});
  Doc().instrument.params.playMode = "oneshot";
  // Without a loop on the page, one-shot mode stays, and only the plain update line is logged.
  const RegionEditResult r = EditRegion(Doc(), Selected(0), R(0, 9000));
  EXPECT_EQ(Doc().instrument.params.playMode, "oneshot");
  EXPECT_TRUE(r.changed);
  EXPECT_THAT(frame.Lines(), ElementsAre("Updated Region"));
}

TEST_F(RegionEditsTest, EditWithoutASelectedRegionOnlyLogs) {
  // Index -1 and index 1 (past the single region) are refused alike with the same log line.
  for (int32_t index : {-1, 1}) {
    Open(1000, {R(0, 1000)});
    LeaveRedoEntry();
    const RegionEditResult r = EditRegion(Doc(), Selected(index), R(0, 10));
    EXPECT_THAT(frame.Lines(), ElementsAre("No Selected Region !"));
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(view.selectedRegion, index);
    EXPECT_TRUE(observer.Significant().empty());
    ExpectRefusedWithoutTrace();
  }
  // Regions without instrument data are not edited either.
  Open(1000, {R(0, 1000)});
  // With instrument data switched off, even a valid index is treated as no selected region.
  Doc().instrument.hasInstrument = false;
  EditRegion(Doc(), Selected(0), R(0, 10));
  EXPECT_THAT(frame.Lines(), ElementsAre("No Selected Region !"));
}

TEST_F(RegionEditsTest, EditedRegionsAreFittedIntoTheAudio) {
  struct Case {
    Region page;
    Region stored;
    std::string warning;  // "" = none
  };
  const std::string w = "Warning: Region corrected to fit the audio: ";
  // Bounds are clamped into 0..10000. An empty or reversed range is widened to one frame: start
  // 10000 becomes 9999, and end 1200 becomes 1501 after start 1500. Loop points are clamped into
  // the region. A loop with a reversed or zero length, a loop outside the region, or only one
  // point set is removed, and each correction is listed in one warning line.
  const Case cases[] = {
      {R(1000, 2000, 1200, 1800), R(1000, 2000, 1200, 1800), ""},
      {R(1000, 2000, 1000, 2000), R(1000, 2000, 1000, 2000), ""},
      {R(-5, 12000), R(0, 10000), w + "start -5 -> 0, end 12000 -> 10000."},
      {R(10000, 10000), R(9999, 10000), w + "start 10000 -> 9999."},
      {R(1500, 1200), R(1500, 1501), w + "end 1200 -> 1501."},
      {R(1000, 2000, 500, 1500), R(1000, 2000, 1000, 1500), w + "loop start 500 -> 1000."},
      {R(1000, 2000, 1500, 2500), R(1000, 2000, 1500, 2000), w + "loop end 2500 -> 2000."},
      {R(1000, 2000, 3000, 4000), R(1000, 2000), w + "loop 3000 to 4000 removed (not inside the region)."},
      {R(1000, 2000, 1800, 1200), R(1000, 2000), w + "loop 1800 to 1200 removed (not inside the region)."},
      {R(1000, 2000, 1500, 1500), R(1000, 2000), w + "loop 1500 to 1500 removed (not inside the region)."},
      {R(1000, 2000, 1500, -1), R(1000, 2000), w + "loop removed (only one loop point was set)."},
      {R(1000, 2000, -1, 1500), R(1000, 2000), w + "loop removed (only one loop point was set)."},
      {R(2000, 20000, 3000, 15000), R(2000, 10000, 3000, 10000), w + "end 20000 -> 10000, loop end 15000 -> 10000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.page));
    Open(10000, {R(1000, 2000)});
    // Every case counts as a change, even when a correction altered what the page asked for.
    const RegionEditResult r = EditRegion(Doc(), Selected(0), c.page);
    EXPECT_EQ(Regions()[0], c.stored);
    if (c.warning.empty()) {
      EXPECT_THAT(frame.Lines(), ElementsAre("Updated Region"));
    } else {
      EXPECT_THAT(frame.Lines(), ElementsAre("Updated Region", c.warning));
    }
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(view.selectedRegion, 0);
  }
}

TEST_F(RegionEditsTest, TheSoleRegionsRootNoteBecomesTheInstrumentsRoot) {
  // The instrument's root follows only when the document has exactly one region and the edit
  // changes that region's root. Editing only the bounds, or editing one of two regions, leaves 50.
  const struct {
    std::vector<Region> regions;
    Region page;
    int32_t instrumentRoot;  // after the edit; 50 before it
  } cases[] = {
      {{R(0, 10000)}, R(0, 10000, -1, -1, 0, 127, 67), 67},                   // the root is edited
      {{R(0, 10000)}, R(0, 8000), 50},                                        // only the bounds are
      {{R(0, 5000), R(5000, 10000)}, R(0, 5000, -1, -1, 0, 127, 67), 50},     // one of two regions
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.regions.size());
    Open(10000, c.regions);
    // Remember is called again so that Undo is compared against root 50, not the value Open left.
    Doc().instrument.params.rootNote = 50;
    Remember();
    EXPECT_TRUE(EditRegion(Doc(), Selected(0), c.page).changed);
    EXPECT_EQ(Regions()[0], c.page);
    EXPECT_EQ(Doc().instrument.params.rootNote, c.instrumentRoot);
    if (c.instrumentRoot == 67) {
      EXPECT_THAT(frame.Lines(),
                  ElementsAre("Updated Region", "The instrument's root note follows the single region: 67 (G4)"));
    } else {
      EXPECT_THAT(frame.Lines(), ElementsAre("Updated Region"));
    }
    ExpectUndoRestores(kUndoRegionsOnly, "Edit Region");
  }
}

TEST_F(RegionEditsTest, AnEditedRegionMovesToItsPlaceByStart) {
  Open(10000, {R(0, 1000), R(1000, 2000), R(2000, 3000)});
  Remember();
  // Region 0 gets start 2500 and moves after [2000,3000). The selection follows it to index 2,
  // which the selection notification reports.
  EditRegion(Doc(), Selected(0), R(2500, 2800));
  EXPECT_THAT(Regions(), ElementsAre(R(1000, 2000), R(2000, 3000), R(2500, 2800)));
  EXPECT_EQ(view.selectedRegion, 2);
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument, RegionEditsEv::kSelection}));

  // Equal starts keep their order.
  EditRegion(Doc(), Selected(2), R(1000, 1500));
  EXPECT_THAT(Regions(), ElementsAre(R(1000, 2000), R(1000, 1500), R(2000, 3000)));
  EXPECT_EQ(view.selectedRegion, 1);
}

TEST_F(RegionEditsTest, EditWithoutAudioIsRefused) {
  // Instrument data can outlive its audio only in a document built by hand;
  // no region fits into no frames, so nothing is stored.
  Doc().instrument.hasInstrument = true;
  // Instrument data is built by hand without audio, so no region can fit.
  Doc().instrument.regions = {R(0, 100)};
  LeaveRedoEntry();
  const RegionEditResult r = EditRegion(Doc(), Selected(0), R(0, 50));
  EXPECT_THAT(frame.Lines(), ElementsAre("No audio data loaded."));
  EXPECT_FALSE(r.changed);
  ExpectRefusedWithoutTrace();
}

TEST_F(RegionEditsTest, EditGlobalParametersCopiesEveryField) {
  Open(1000);
  InstrumentParams page;
  page.playMode = "legato";
  page.rootNote = 48;
  page.pitch = -3;
  page.bpm = 97.5f;
  page.bars = 3;
  page.loopStart = 10;
  page.loopEnd = 20;
  page.smplUnityNote = 50;
  // Every field of the page replaces the stored parameters. An instrument that had no instrument
  // data (Open without regions) is switched on.
  const RegionEditResult r = EditGlobalParameters(Doc(), page);
  EXPECT_EQ(Doc().instrument.params, page);
  EXPECT_TRUE(Doc().instrument.hasInstrument);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), ElementsAre("Updated Global"));
  EXPECT_EQ(observer.Significant(), (std::vector<RegionEditsEv>{RegionEditsEv::kInstrument}));
  ExpectUndoRestores(kUndoRegionsOnly, "Edit Global Parameters");
}

// --------------------------------------------------------- single region --

TEST_F(RegionEditsTest, CreateSingleRegionCoversTheAudio) {
  Open(5000, {R(0, 100), R(100, 5000)});
  // Both regions are replaced by one covering all 5000 frames, and the view's selection and loop
  // are dropped.
  const RegionEditResult r = CreateSingleRegion(Doc(), Selection(0, 100));
  EXPECT_THAT(Regions(), ElementsAre(R(0, 5000)));
  EXPECT_THAT(frame.Lines(), ElementsAre("Created single region spanning 5000 samples (0 to 5000)."));
  EXPECT_TRUE(r.changed);
  ExpectSelectionDropped();
  ExpectUndoRestores(kUndoRegionsOnly, "Create Single Region");

  // A document without audio refuses both variants. The plain one leaves the selected region at 1,
  // and the root variant returns false.
  DestroyDoc();
  Doc();
  LeaveRedoEntry();
  EXPECT_FALSE(CreateSingleRegion(Doc(), Selection(0, 100)).changed);
  EXPECT_EQ(view.selectedRegion, 1);
  EXPECT_FALSE(CreateSingleRegionWithRoot(Doc(), 60));
  EXPECT_THAT(frame.Lines(), ElementsAre("No audio data loaded.", "No audio data loaded."));
  ExpectRefusedWithoutTrace();
}

TEST_F(RegionEditsTest, CreateSingleRegionWithRootPicksTheRoot) {
  struct Case {
    const char* what;
    bool hasInstrument;
    int smplUnity;
    int argument;
    int root;
  };
  // The root is chosen as follows. A note argument wins, and 200 is clamped to 127. An argument of
  // -1 falls back to the smpl unity note, but only when the file has no instrument data and that
  // note is set. Otherwise the instrument's root, 62, is used.
  const Case cases[] = {
      {"smpl unity note of a file without instrument data", false, 48, -1, 48},
      {"the instrument's root when it has instrument data", true, 48, -1, 62},
      {"the instrument's root without a smpl note", false, -1, -1, 62},
      {"the argument when it is a note", true, 48, 30, 30},
      {"an argument beyond the keyboard is its top key", true, 48, 200, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(5000, {R(0, 2000), R(2000, 5000)});
    // A reference, so the later checks read the live instrument after the edit.
    InstrumentData& inst = Doc().instrument;
    inst.hasInstrument = c.hasInstrument;
    inst.params.smplUnityNote = c.smplUnity;
    inst.params.rootNote = 62;
    inst.params.playMode = "oneshot";
    Remember();
    // Every case also turns one-shot into "key" and switches instrument data on.
    EXPECT_TRUE(CreateSingleRegionWithRoot(Doc(), c.argument));
    EXPECT_THAT(Regions(), ElementsAre(R(0, 5000, -1, -1, 0, 127, c.root)));
    EXPECT_EQ(inst.params.rootNote, c.root);
    EXPECT_EQ(inst.params.playMode, "key");
    EXPECT_TRUE(inst.hasInstrument);
    EXPECT_THAT(frame.Lines(), ElementsAre(Format(
                                   "Created single region spanning 5000 samples (0 to 5000) with root note %d.", c.root)));
    EXPECT_TRUE(Doc().IsModified());
    ExpectUndoRestores(kUndoRegionsOnly, "Create Single Region");
  }
}

// ------------------------------------------------------------------ beats --

TEST(BeatsTextTest, SecondsTimesTempo) {
  // Beats are seconds times tempo over 60, printed with two decimals: 2 s at 120 bpm gives 4.00,
  // and 1.5 s at 90 bpm gives 2.25.
  EXPECT_EQ(BeatsText(2.0f, 120.0f), "4.00");
  EXPECT_EQ(BeatsText(1.5f, 90.0f), "2.25");
  EXPECT_EQ(BeatsText(0.0f, 120.0f), "0.00");
  // A negative time, a zero tempo and a NaN time all print as 0.00 rather than a negative or
  // non-numeric value.
  EXPECT_EQ(BeatsText(-1.0f, 120.0f), "0.00");
  EXPECT_EQ(BeatsText(2.0f, 0.0f), "0.00");
  EXPECT_EQ(BeatsText(std::nanf(""), 120.0f), "0.00");
}

}  // namespace
}  // namespace zandrel
