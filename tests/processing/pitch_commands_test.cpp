// The pitch, root-note, time-stretch and pitch-shift commands through the
// registry with a headless context and scripted dialogs, on generated tones.
#include "processing/pitch_commands.h"

#include <gmock/gmock.h>

#include <cmath>
#include <deque>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "document/note_names.h"
#include "dsp/pitch.h"
#include "processing/repitch.h"
#include "support/region_frames.h"
#include "support/scripted_tasks.h"
#include "support/scripted_tasks.h"
#include "view/model/piano_key_layout.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ScriptedPitchDialogs final : public ProcessingDialogs {
 public:
  // Records the proposed values before looking at the scripted answer, so a test can check what
  // the command offered even when the dialog returns false as a cancel.
  bool RunTimeStretch(TimeStretchValues& v) override {
    shownStretch.push_back(v);
    if (!stretch) return false;
    v = *stretch;
    return true;
  }
  // Records nothing; an unset shift makes the dialog return false, and a set one replaces the
  // proposed semitones.
  bool RunPitchShift(int& semitones) override {
    if (!shift) return false;
    semitones = *shift;
    return true;
  }
  // Only targetNoteText and extraCents are overwritten, so the measured values the command filled
  // in (noteText, labelText, outOfTuneCents, measuredHz) stay as shown for
  // ComputePitchCorrectionTarget.
  bool RunPitchCorrection(PitchCorrectionValues& v) override {
    shownCorrection.push_back(v);
    if (!target) return false;
    v.targetNoteText = *target;
    v.extraCents = extraCents;
    return true;
  }
  std::optional<TimeStretchValues> stretch;
  std::optional<int> shift;
  std::optional<std::string> target;
  // Passed on with every accepted correction; the default 0 adds no cents to the chosen note.
  double extraCents = 0;
  std::vector<TimeStretchValues> shownStretch;
  std::vector<PitchCorrectionValues> shownCorrection;
};

// The fixture is itself the document's observer and forwards each change to the view model, so the
// selection and loop points follow edits the way the app's views do.
class PitchCommandsTest : public DocumentTest, public DocumentObserver {
 protected:
  void SetUp() override {
    // Default material: two seconds of 440 Hz at 44100 Hz with one region over all of it.
    Tone(88200, {{0, 88200}}, 440.0);
  }
  void TearDown() override {
    // Tone returns early when the load fails, before any model exists or the observer is added, so
    // removal is only due once a model was made.
    if (model) Doc().RemoveObserver(this);
  }
  // Only registered after the model is created in Tone, so model is never null here.
  void OnDocumentChanged(DocumentChange change) override { model->Follow(change); }

  // |frames| frames of a sine per segment {start, end} at |hz| (silence
  // elsewhere), one region per segment; fresh model and commands.
  void Tone(int64_t frames, std::vector<std::pair<int64_t, int64_t>> spans, double hz, uint32_t rate = 44100) {
    // Zero-initialised, so every frame outside the spans stays silent.
    std::vector<int16_t> s(static_cast<size_t>(frames));
    for (auto [a, b] : spans)
      for (int64_t i = a; i < b; ++i)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * hz * i / rate)));
    // ASSERT_TRUE in a void helper only leaves Tone; the test itself runs on with the previous
    // state.
    ASSERT_TRUE(Doc().LoadWavFromMemory(MakePcm16Wav(s, 1, rate), "tone.wav"));
    Doc().instrument.hasInstrument = true;
    Doc().instrument.regions.clear();
    // Replaces any regions with exactly one region per span, in span order.
    for (auto [a, b] : spans) Doc().instrument.regions.push_back(R(a, b));
    // Unregisters before the old model is destroyed, and avoids registering the fixture a second
    // time when a test calls Tone again.
    if (model) Doc().RemoveObserver(this);
    model = std::make_unique<ViewModel>(Doc());
    model->clientWidth = 1000;
    model->clientHeight = 400;
    // With snapping off, selections stay at the exact frames the tests set.
    model->snapToZeroCrossing = false;
    Doc().AddObserver(this);
    // A fresh registry, so nothing declared for an earlier tone or model is left behind.
    registry = CommandRegistry();
    DeclareMenuBar(registry);
    DeclarePitchCommands(registry, dialogs);
    // The context holds raw pointers to the document and the model, so it has to be rebuilt after
    // the model is replaced.
    context = std::make_unique<BasicCommandContext>(&Doc(), model.get());
    // Clearing the log lets frame.Lines().back() refer only to what the test's own commands wrote.
    frame.log.Clear();
  }
  void Select(int region, int64_t in, int64_t out) {
    model->selectedRegion = region;
    model->loopIn = in;
    model->loopOut = out;
  }
  // YIN estimate over frames a to b of the current audio, read after any edit.
  double Pitch(int64_t a, int64_t b) { return EstimatePitchYin(PcmSpan::Of(Doc().audio), a, b); }
  // Refusals also return true, so tests assert that the command ran and then read its message or
  // log for the outcome.
  bool Run(int id) { return registry.Run(id, *context); }

  std::unique_ptr<ViewModel> model;
  CommandRegistry registry;
  std::unique_ptr<BasicCommandContext> context;
  ScriptedPitchDialogs dialogs;
};

// Declaring the menu bar and the pitch commands together must leave the registry with no reported
// problems.
TEST_F(PitchCommandsTest, TheRegistryHasNoLooseEnds) { EXPECT_THAT(registry.Problems(), ::testing::IsEmpty()); }

TEST_F(PitchCommandsTest, AutoTuneMovesToTheRootsPitchClassInsideTheDetectedOctave) {
  struct Case {
    int sounding;
    int root;
    int target;
  };
  // Each case is {sounding MIDI note, region root, expected target}; 71 and 61 both land on 60,
  // and 64 with root 69 lands on 69.
  for (const Case& k : {Case{71, 60, 60}, Case{61, 60, 60}, Case{64, 69, 69}}) {
    SCOPED_TRACE(k.sounding);
    Tone(44100, {{0, 44100}}, NoteFrequency(k.sounding));
    Doc().instrument.regions[0].rootNote = k.root;
    Select(0, 10000, 30000);
    ASSERT_TRUE(Run(cmd::kAutoTuneToRoot));
    const double want = NoteFrequency(k.target);
    // Half a percent of the target frequency is allowed, measured up to the new loop end because
    // the selection's length changed.
    EXPECT_NEAR(Pitch(10000, model->loopOut), want, want * 0.005);
    // Re-pitching resamples, so the length scales by sounding/target; for 71 to 60 that is
    // 2^(11/12) ≈ 1.8877, and 20000 frames become about 37754, within 30 frames.
    EXPECT_NEAR(static_cast<double>(model->loopOut - model->loopIn), 20000 * NoteFrequency(k.sounding) / want, 30.0);
    // The log line must name the target by MIDI number and note name.
    EXPECT_THAT(frame.Lines().back(), HasSubstr(Format("(MIDI %d / %s).", k.target, MidiNoteName(k.target).c_str())));
    EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Auto-Pitch");
    // The region's end followed the change of length.
    EXPECT_EQ(Doc().instrument.regions[0].endSample, Doc().FrameCount());
  }
}

// A note already at its root is left alone: resampling by a ratio the
// analysis cannot tell from 1 would only nudge its length.
TEST_F(PitchCommandsTest, AutoTuneOnANoteInTuneChangesNothing) {
  Tone(144000, {{0, 144000}}, NoteFrequency(60));
  Doc().instrument.regions[0].rootNote = 60;
  Select(0, 0, 144000);
  // A copy of the raw bytes, so the check below is byte for byte and not just on the length.
  const std::vector<uint8_t> before = Doc().audio.data;
  ASSERT_TRUE(Run(cmd::kAutoTuneToRoot));
  EXPECT_EQ(Doc().FrameCount(), 144000);
  EXPECT_EQ(Doc().audio.data, before);
  // No undo entry and no modified flag: an in-tune note is not an edit at all.
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_THAT(frame.Lines().back(), HasSubstr("is already in tune; nothing changed."));
}

TEST_F(PitchCommandsTest, AStaleSelectionPastTheEndIsCutToTheAudio) {
  Tone(44100, {{0, 44100}}, NoteFrequency(71));
  Doc().instrument.regions[0].rootNote = 60;
  // The loop out lies 20000 frames past the 44100-frame audio, so only frames 30000 to 44100 are
  // re-pitched.
  Select(0, 30000, 44100 + 20000);
  ASSERT_TRUE(Run(cmd::kAutoTuneToRoot));
  // [30000, 44100) was re-pitched: 14100 frames became about 26600.
  EXPECT_EQ(model->loopIn, 30000);
  // The selection's end follows the audio's end because the re-pitched part ran up to it.
  EXPECT_EQ(Doc().FrameCount(), model->loopOut);
  EXPECT_NEAR(static_cast<double>(model->loopOut - 30000), 14100 * NoteFrequency(71) / NoteFrequency(60), 2.0);
}

TEST_F(PitchCommandsTest, RepitchRefusalsChangeNothing) {
  struct Case {
    int region;
    int64_t in, out;
    int bits;
    const char* text;
  };
  // Cases in order: no region selected, unset loop in, an empty loop, a loop wholly past the 88200
  // frames, and 24-bit audio.
  const Case cases[] = {
      {-1, 0, 100, 16, "Please select a region first."},
      {0, -1, 100, 16, "Please select a valid loop region first (use 'I' and 'O' keys or CTRL+Drag)."},
      {0, 500, 500, 16, "Please select a valid loop region first (use 'I' and 'O' keys or CTRL+Drag)."},
      {0, 100000, 100500, 16, "Please select a valid loop region first (use 'I' and 'O' keys or CTRL+Drag)."},
      {0, 0, 1000, 24, "Auto-Pitch supports 16-bit audio only."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Each case starts from a fresh tone, so one refusal cannot affect the next.
    Tone(88200, {{0, 88200}}, 440.0);
    Select(k.region, k.in, k.out);
    // Only the header's depth changes; the refusal has to come from the format check, since the
    // data is still 16-bit.
    if (k.bits == 24) Doc().audio.format.wBitsPerSample = 24;
    const auto before = Doc().audio.data;
    ASSERT_TRUE(Run(cmd::kAutoTuneToRoot));
    // Each refusal shows its own text in a message box and runs no edit.
    EXPECT_EQ(host.Texts().back(), k.text);
    EXPECT_EQ(Doc().audio.data, before);
    EXPECT_FALSE(Doc().CanUndo());
  }
  Tone(88200, {{0, 88200}}, 440.0);
  // An empty span list gives silence and also clears the regions, so one region is put back by
  // hand.
  Tone(88200, {}, 440.0);  // silence
  Doc().instrument.regions = {R(0, 88200)};
  Select(0, 0, 20000);
  ASSERT_TRUE(Run(cmd::kAutoTuneToRoot));
  // Silence gives no pitch estimate, and the command stops before it records any edit.
  EXPECT_EQ(host.Texts().back(), "Could not detect pitch.");
  EXPECT_FALSE(Doc().CanUndo());
}

TEST_F(PitchCommandsTest, TuneRepitchProposesTheNearestNoteAndAsksOnlyBeyondAnOctave) {
  // 1200·log2(445/440) ≈ 19.56 cents sharp, so the nearest note proposed is A4.
  Tone(88200, {{0, 88200}}, 445.0);  // 19.56 cents sharp of A4
  Select(0, 0, 40000);
  dialogs.target = "A4";
  ASSERT_TRUE(Run(cmd::kAutoTune));
  // The correction dialog is shown exactly once for a single run.
  ASSERT_EQ(dialogs.shownCorrection.size(), 1u);
  const PitchCorrectionValues& shown = dialogs.shownCorrection[0];
  EXPECT_EQ(shown.noteText, "A4");
  EXPECT_EQ(shown.targetNoteText, "A4");
  EXPECT_EQ(shown.labelText, "Measured Frequency");
  EXPECT_NEAR(shown.outOfTuneCents, 19.56, 0.2);
  // Left as proposed, the total is minus the out-of-tune cents.
  EXPECT_NEAR(ComputePitchCorrectionTarget(shown).totalCents, -shown.outOfTuneCents, 1e-9);
  // After correction the selection sounds at 440 Hz within 1 Hz.
  EXPECT_NEAR(Pitch(0, model->loopOut), 440.0, 1.0);
  // Only the prefix is checked, since the logged frequency can vary in its last digits.
  EXPECT_THAT(frame.Lines().back(), HasSubstr("Pitch Corrected: 44"));
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Pitch Correction");

  // Two octaves up asks; No leaves everything as it was.
  const auto before = Doc().audio.data;
  const size_t entries = Doc().undoHistory.undoStack.size();
  // A6 lies two octaves above A4, past the one-octave limit, so the command asks before it
  // re-pitches.
  dialogs.target = "A6";
  host.Answer(MessageAnswer::No);
  // The queued No answers that question, so neither the audio nor the undo history may change.
  ASSERT_TRUE(Run(cmd::kAutoTune));
  EXPECT_THAT(host.Texts().back(), HasSubstr("is extreme (>1 octave). Continue?"));
  EXPECT_EQ(Doc().audio.data, before);
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), entries);
}

TEST_F(PitchCommandsTest, TuneRepitchOnSilenceFallsBackToTheRootAndAnOctaveAsksNothing) {
  Tone(88200, {}, 440.0);
  Doc().instrument.regions = {R(0, 88200)};
  Doc().instrument.regions[0].rootNote = 60;
  Select(0, 0, 20000);
  // C5 is MIDI 72, twelve semitones above root 60.
  dialogs.target = "C5";  // exactly one octave above the root
  ASSERT_TRUE(Run(cmd::kAutoTune));  // an unscripted question would fail here
  // The dialog reports the root's frequency as measured, and zero cents out of tune.
  const PitchCorrectionValues& shown = dialogs.shownCorrection.at(0);
  EXPECT_EQ(shown.labelText, "Root Note Frequency");
  EXPECT_NEAR(shown.measuredHz, NoteFrequency(60), 1e-9);
  EXPECT_EQ(shown.outOfTuneCents, 0.0);
  EXPECT_THAT(frame.Lines(), Contains("Could not detect pitch, using root note 60 (261.63 Hz) as fallback."));
  // One octave up doubles the frequency, so the 20000-frame selection is resampled to 10000
  // frames.
  EXPECT_NEAR(static_cast<double>(model->loopOut), 10000.0, 1.0);
  // An invalid note is refused before anything changes.
  dialogs.target = "H2";
  const size_t entries = Doc().undoHistory.undoStack.size();
  ASSERT_TRUE(Run(cmd::kAutoTune));
  // The parse fails after the dialog but before any edit, so the undo stack keeps its size.
  EXPECT_EQ(host.Texts().back(), "Invalid target note.");
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), entries);
}

TEST_F(PitchCommandsTest, FindRootNotesAnalysesRegionsLongerThan49Frames) {
  // Three regions: 49 frames, 50 frames and a long one, all of 440 Hz.
  Tone(10099, {{0, 49}, {49, 99}, {99, 10099}}, 440.0);
  // Root 10 marks each region, so a changed root shows that the region was analysed.
  for (Region& r : Doc().instrument.regions) r.rootNote = 10;
  ASSERT_TRUE(Run(cmd::kFindRootNotesAll));
  // The 50-frame region is analysed together with the audio after it.
  EXPECT_EQ(Doc().instrument.regions[0].rootNote, 10);
  EXPECT_EQ(Doc().instrument.regions[1].rootNote, 69);
  EXPECT_EQ(Doc().instrument.regions[2].rootNote, 69);
  // All three regions count as analysed, even the 49-frame one that was not looked at.
  EXPECT_EQ(frame.Lines().back(), "Find Root Notes: Analyzed 3 regions. Success: 2, Failed: 1");
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Find Root Notes for All Regions");
}

TEST_F(PitchCommandsTest, FindRootNoteThatFindsNothingKeepsTheRedoHistory) {
  Tone(88200, {{0, 44100}}, 440.0);
  Doc().instrument.regions = {R(0, 44100), R(44100, 88200)};
  // Something to redo.
  ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoRegionsOnly, "Edit"));
  Doc().instrument.regions[0].rootNote = 50;
  Doc().Undo();
  ASSERT_TRUE(Doc().CanRedo());

  model->selectedRegion = 1;  // silence
  ASSERT_TRUE(Run(cmd::kFindRootNote));
  // Silence is refused with a message and no edit, so the earlier redo entry survives.
  EXPECT_EQ(host.Texts().back(), "Could not detect pitch in selected region (silence or noise).");
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_TRUE(Doc().CanRedo());

  model->selectedRegion = 0;
  ASSERT_TRUE(Run(cmd::kFindRootNote));
  EXPECT_EQ(Doc().instrument.regions[0].rootNote, 69);
  // Regions are numbered from 1 in the log, and the line ends with the measured frequency.
  EXPECT_THAT(frame.Lines().back(), HasSubstr("Find Root Note: Region 1 set to A4 (MIDI 69, 44"));
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Find Root Note");
}

TEST_F(PitchCommandsTest, SetRootNoteHitsTheKeyDrawnUnderTheClick) {
  // At 1000 px the strip draws keys 31..96, 15 px wide, 5 px in.
  EXPECT_EQ(PianoKeyAtX(5, 1000, false), 31);
  EXPECT_EQ(PianoKeyAtX(19, 1000, false), 31);
  EXPECT_EQ(PianoKeyAtX(20, 1000, false), 32);
  // x = 2 lies left of the 5 px inset, so no key is hit and the result is −1.
  EXPECT_EQ(PianoKeyAtX(2, 1000, false), -1);
  // At 2000 px the strip starts at key 21 from the very left edge.
  EXPECT_EQ(PianoKeyAtX(0, 2000, false), 21);

  Doc().instrument.regions = {R(0, 44100), R(44100, 88200)};
  Doc().instrument.regions[0].loKey = 0;
  Doc().instrument.regions[0].hiKey = 40;
  Doc().instrument.regions[1].loKey = 31;
  Doc().instrument.regions[1].hiKey = 127;
  // A right click on the leftmost drawn key, held by both regions.
  EXPECT_EQ(model->ContextMenuAt(10, 390), ContextMenuKind::kPianoRoll);
  ASSERT_TRUE(Run(cmd::kSetRootNote));
  // Key 31 lies in both regions' ranges, and only region 0, the first, gets the root and the
  // selection.
  EXPECT_EQ(Doc().instrument.regions[0].rootNote, 31);
  EXPECT_EQ(Doc().instrument.regions[1].rootNote, 60);
  EXPECT_EQ(model->selectedRegion, 0);
  EXPECT_EQ(frame.Lines().back(), "Region 1 root note set to G1 (MIDI 31).");

  Doc().instrument.regions[1].loKey = 50;
  Doc().instrument.regions[0].hiKey = 40;
  // x = 5 + 15·14 + 3 = 218 lies inside key 45, above region 0's hiKey 40 and below region 1's new
  // loKey 50.
  model->ContextMenuAt(5 + 15 * (45 - 31) + 3, 390);  // key 45: nobody's
  ASSERT_TRUE(Run(cmd::kSetRootNote));
  EXPECT_EQ(host.Texts().back(), "No region found for MIDI note 45 (A2).");
  // x = 2 falls in no key, so the command refuses with its own text.
  model->ContextMenuAt(2, 390);
  ASSERT_TRUE(Run(cmd::kSetRootNote));
  EXPECT_EQ(host.Texts().back(), "Invalid piano key position.");
}

TEST_F(PitchCommandsTest, RemoveRegionLoopAndCreateSingleRegion) {
  // Region 0 loops from 100 to 4000; region 1 has no loop.
  Doc().instrument.regions = {R(0, 44100, 100, 4000), R(44100, 88200)};
  model->selectedRegion = 1;
  ASSERT_TRUE(Run(cmd::kRemoveRegionLoop));
  // Asking to remove a loop from a region without one is refused with a message.
  EXPECT_EQ(host.Texts().back(), "Selected region has no loop points to remove.");
  model->selectedRegion = 0;
  ASSERT_TRUE(Run(cmd::kRemoveRegionLoop));
  EXPECT_FALSE(Doc().instrument.regions[0].HasLoop());
  EXPECT_EQ(frame.Lines().back(), "Loop points removed from selected region.");

  // With more than one region the command asks first; the queued Yes lets it go on.
  host.Answer(MessageAnswer::Yes);  // two regions: it asks first
  ASSERT_TRUE(Run(cmd::kCreateSingleRegion));
  // One region over the whole audio with no loop points, shown as −1.
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 88200, -1, -1}}));
  EXPECT_EQ(model->loopIn, 0);
  EXPECT_EQ(model->loopOut, 88200);
  EXPECT_EQ(model->selectedRegion, 0);
  ASSERT_TRUE(Run(cmd::kCreateSingleRegion));  // one region: no question
  // The second run asked nothing, so no queued answer was consumed and none is left over.
  EXPECT_EQ(host.PendingAnswers(), 0u);
}

TEST_F(PitchCommandsTest, CreateSingleRegionInstrumentTakesTheRootAndALoopAndUndoesAsOne) {
  // A4 sounding over two regions of other roots.
  Doc().instrument.regions = {R(0, 44100, 100, 4000), R(44100, 88200)};
  Doc().instrument.regions[0].rootNote = 40;
  Doc().instrument.regions[1].rootNote = 52;
  // Kept to show later that both the refusal and Undo leave the regions exactly as they were.
  const std::vector<Region> before = Doc().instrument.regions;
  const size_t entries = Doc().undoHistory.undoStack.size();

  // No to the merge question leaves the regions untouched.
  host.Answer(MessageAnswer::No);  // two regions: it asks first
  ASSERT_TRUE(Run(cmd::kCreateSingleRegionInstrument));
  EXPECT_EQ(Doc().instrument.regions, before);

  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Run(cmd::kCreateSingleRegionInstrument));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  const Region& r = Doc().instrument.regions[0];
  EXPECT_EQ(r.startSample, 0);
  EXPECT_EQ(r.endSample, 88200);
  // The 440 Hz tone is detected as MIDI 69, and that becomes both the region's root and the
  // instrument's.
  EXPECT_EQ(r.rootNote, 69);
  EXPECT_EQ(Doc().instrument.params.rootNote, 69);
  EXPECT_THAT(frame.Lines(), Contains("Single region created and selected (root note: 69)."));
  EXPECT_THAT(frame.Lines(), Not(Contains(HasSubstr("not detected"))));
  // The search's loop is the region's loop and the selection.
  ASSERT_TRUE(r.HasLoop());
  EXPECT_EQ(model->selectedRegion, 0);
  EXPECT_EQ(model->loopIn, r.loopStart);
  EXPECT_EQ(model->loopOut, r.loopEnd);
  EXPECT_GE(r.loopStart, 0);
  EXPECT_LE(r.loopEnd, 88200);
  // It loops without a jump: a whole number of the tone's periods, so the
  // samples at both ends agree.
  const double period = 44100.0 / 440.0;
  // The loop length is divided by the period of 100.23 frames; it must come within 0.05 of a whole
  // number of periods, and there must be more than 10 of them.
  const double periods = static_cast<double>(r.loopEnd - r.loopStart) / period;
  EXPECT_NEAR(periods, std::round(periods), 0.05);
  EXPECT_GT(periods, 10);
  EXPECT_TRUE(Doc().IsModified());

  // One entry, the region edit's, takes all of it back.
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), entries + 1);
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Create Single Region");
  // One undo must restore both original regions along with their loops and roots.
  Doc().OnEditUndo();
  EXPECT_EQ(Doc().instrument.regions, before);
}

// Notes the regions as each instrument notification finds them.
class RegionWatch final : public DocumentObserver {
 public:
  // Registers on construction and unregisters on destruction, so a watch must not outlive its
  // document; copying is deleted so that no copy unregisters twice.
  explicit RegionWatch(CQuorvelDoc& doc) : doc_(doc) { doc_.AddObserver(this); }
  ~RegionWatch() override { doc_.RemoveObserver(this); }
  RegionWatch(const RegionWatch&) = delete;
  RegionWatch& operator=(const RegionWatch&) = delete;
  void OnDocumentChanged(DocumentChange change) override {
    // A copy of the regions at the moment of each instrument notification shows what the views saw
    // then, not the final state.
    if (change == DocumentChange::kInstrument) seen.push_back(doc_.instrument.regions);
  }
  std::vector<std::vector<Region>> seen;

 private:
  CQuorvelDoc& doc_;
};

TEST_F(PitchCommandsTest, CreateSingleRegionInstrumentTellsTheViewsOnceOfTheRegionWithItsLoop) {
  // A4 over one region, with something to redo before the command.
  Doc().instrument.regions = {R(0, 88200, 100, 4000)};
  const std::vector<Region> before = Doc().instrument.regions;
  // Record an edit and undo it, so there is a redo entry that the command must replace.
  ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoRegionsOnly, "Earlier"));
  Doc().Undo();
  frame.log.Clear();
  // Cleared so that only the command's own events are counted.
  observer.events.clear();
  RegionWatch watch(Doc());

  ASSERT_TRUE(Run(cmd::kCreateSingleRegionInstrument));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  const Region& r = Doc().instrument.regions[0];
  ASSERT_TRUE(r.HasLoop());
  // The new loop comes from the command's loop search, not from the old loop at 100.
  EXPECT_NE(r.loopStart, 100);
  // One instrument notification, and the region it shows already loops.
  ASSERT_FALSE(watch.seen.empty());
  EXPECT_EQ(watch.seen.size(), 1u);
  // The one snapshot equals the final regions, so the loop was set before the views were told of
  // the change.
  EXPECT_EQ(watch.seen.front(), Doc().instrument.regions);
  const std::vector<RecordingObserver::Event> events = observer.Significant();
  // Exactly one instrument notification comes first, and a selection notification comes last.
  EXPECT_EQ(std::count(events.begin(), events.end(), RecordingObserver::kInstrument), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), RecordingObserver::kInstrument);
  EXPECT_EQ(events.back(), RecordingObserver::kSelection);
  EXPECT_EQ(model->loopIn, r.loopStart);
  EXPECT_EQ(model->loopOut, r.loopEnd);
  // The log reads as it always did: the region, then what the command found.
  ASSERT_GE(frame.Lines().size(), 2u);
  // The region's line comes before the command's summary line.
  EXPECT_EQ(frame.Lines()[0], "Created single region spanning 88200 samples (0 to 88200) with root note 69.");
  EXPECT_EQ(frame.Lines()[1], "Single region created and selected (root note: 69).");

  // One entry, and the redo entry it replaced is gone as after any edit.
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  // The new entry clears the redo stack, so the entry undone earlier is gone.
  EXPECT_FALSE(Doc().CanRedo());
  const std::vector<Region> after = Doc().instrument.regions;
  Doc().Undo();
  EXPECT_EQ(Doc().instrument.regions, before);
  Doc().Redo();
  EXPECT_EQ(Doc().instrument.regions, after);
}

TEST_F(PitchCommandsTest, CreateSingleRegionInstrumentCancelledDuringItsSearchChangesNothing) {
  Doc().instrument.regions = {R(0, 44100, 100, 4000), R(44100, 88200)};
  Select(1, 500, 900);
  Doc().SetModifiedFlag(false);
  const std::vector<Region> before = Doc().instrument.regions;
  const size_t entries = Doc().undoHistory.undoStack.size();
  ScriptedTasks tasks;
  // Cancel as soon as the task host waits on the command's search.
  tasks.during = [](LongTask& task) { task.RequestCancel(); };
  // A TaskContext sends long tasks to the scripted host instead of running them directly.
  TaskContext cancelling(&Doc(), model.get());
  cancelling.tasks = &tasks;
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(registry.Run(cmd::kCreateSingleRegionInstrument, cancelling));
  // The search is the only wait; the cancel ends the command before anything else runs.
  EXPECT_EQ(tasks.waits, 1);
  EXPECT_EQ(Doc().instrument.regions, before);
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), entries);
  EXPECT_FALSE(Doc().IsModified());
  // The selection made before the run is kept as well.
  EXPECT_EQ(model->selectedRegion, 1);
  EXPECT_EQ(model->loopIn, 500);
  EXPECT_EQ(model->loopOut, 900);
  // The cancel line is the only log line: nothing about a created region.
  EXPECT_THAT(frame.Lines(), ElementsAre("Create Single Region Instrument cancelled."));
}

TEST_F(PitchCommandsTest, CreateSingleRegionInstrumentHearsAShortNoteAfterALeadIn) {
  // Three seconds holding a tenth of a second of E6 after a tenth of silence:
  // the note lies between the places a long file is first probed at.
  Tone(132300, {{4410, 8820}}, 440.0 * std::pow(2.0, 19.0 / 12.0));
  // Root 50 marks the instrument, so a missed detection would show up as 50 instead of 88.
  Doc().instrument.params.rootNote = 50;
  ASSERT_TRUE(Run(cmd::kCreateSingleRegionInstrument));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  EXPECT_EQ(Doc().instrument.regions[0].rootNote, 88);
  EXPECT_THAT(frame.Lines(), Not(Contains(HasSubstr("not detected"))));
}

TEST_F(PitchCommandsTest, CreateSingleRegionInstrumentOnSilenceKeepsTheInstrumentsRoot) {
  Tone(44100, {}, 440.0);  // silence, no regions
  Doc().instrument.params.rootNote = 50;
  ASSERT_TRUE(Run(cmd::kCreateSingleRegionInstrument));
  // With no regions there is nothing to merge, so no question is asked.
  EXPECT_EQ(host.PendingAnswers(), 0u);
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  EXPECT_EQ(Doc().instrument.regions[0].rootNote, 50);
  EXPECT_THAT(frame.Lines(), Contains("Root note not detected; the instrument's root note 50 is used."));
  EXPECT_THAT(frame.Lines(), Contains("Single region created and selected (root note: 50)."));

  // Without audio it says so and changes nothing.
  Doc().audio.data.clear();
  Doc().instrument.regions.clear();
  ASSERT_TRUE(Run(cmd::kCreateSingleRegionInstrument));
  EXPECT_EQ(host.Texts().back(), "No audio data loaded.");
  // The refusal comes before any region is made.
  EXPECT_TRUE(Doc().instrument.regions.empty());
}

TEST_F(PitchCommandsTest, EstimatePitchReportsTheSelection) {
  Select(0, 0, 20000);
  // With loop playback on, the loop points act as the selection to estimate.
  model->loopPlayback = true;
  ASSERT_TRUE(Run(cmd::kEstimatePitch));
  EXPECT_THAT(host.Texts().back(), HasSubstr("Note: A4 (MIDI: 69)"));
  // The estimate is shown in a message box and also written to the log.
  EXPECT_THAT(frame.Lines(), Contains("Estimated Pitch:"));
}

TEST_F(PitchCommandsTest, ACancelInAnyOfACommandsLongWorksChangesNothing) {
  struct Case {
    const char* what;
    int id;
    int cancelledWork;  // 1 = the first long work the command runs
  };
  const Case cases[] = {
      {"Estimate Pitch", cmd::kEstimatePitch, 1},
      {"Find Root Note", cmd::kFindRootNote, 1},
      {"Find Root Notes", cmd::kFindRootNotesAll, 1},
      {"Auto-Tune to Root", cmd::kAutoTuneToRoot, 1},
      {"Tune/Repitch, its estimate", cmd::kAutoTune, 1},
      {"Tune/Repitch, its re-pitch", cmd::kAutoTune, 2},
      {"Create Single Region Instrument", cmd::kCreateSingleRegionInstrument, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A4 over two regions with other roots, the selection inside the first.
    Tone(88200, {{0, 44100}, {44100, 88200}}, 440.0);
    Doc().instrument.regions[0].rootNote = 48;
    Select(0, 4000, 30000);
    model->loopPlayback = true;
    // C5 is accepted by the correction dialog, so Tune/Repitch reaches its second long work, the
    // re-pitch.
    dialogs.target = "C5";
    ScriptedTasks tasks;
    tasks.during = [&](LongTask& task) {
      // waits counts the host's waits so far, so the cancel hits exactly the chosen work.
      if (tasks.waits == k.cancelledWork) task.RequestCancel();
    };
    TaskContext cancelling(&Doc(), model.get());
    cancelling.tasks = &tasks;
    // Two regions make this command ask first; Yes lets it reach its search.
    if (k.id == cmd::kCreateSingleRegionInstrument) host.Answer(MessageAnswer::Yes);
    const std::vector<uint8_t> audio = Doc().audio.data;
    const std::vector<Region> regions = Doc().instrument.regions;
    const size_t boxes = host.Shown().size();

    // The context sends each long work through the scripted tasks, where the cancel is requested.
    ASSERT_TRUE(registry.Run(k.id, cancelling));
    // No long work runs after the cancelled one.
    EXPECT_EQ(tasks.waits, k.cancelledWork);
    EXPECT_EQ(Doc().audio.data, audio);
    EXPECT_EQ(Doc().instrument.regions, regions);
    EXPECT_EQ(model->loopIn, 4000);
    EXPECT_EQ(model->loopOut, 30000);
    EXPECT_EQ(model->selectedRegion, 0);
    EXPECT_FALSE(Doc().CanUndo());
    EXPECT_FALSE(Doc().IsModified());
    // The only box allowed is the question before the merge; a cancel shows none.
    EXPECT_EQ(host.Shown().size(), boxes + (k.id == cmd::kCreateSingleRegionInstrument ? 1 : 0));
    const std::vector<std::string> lines = frame.Lines();
    // Exactly one log line reports the cancel, whichever work was cancelled.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("cancelled.") != std::string::npos; }),
              1);
  }
}

TEST_F(PitchCommandsTest, TimeStretchFrom120To240HalvesEverything) {
  Doc().instrument.params.bpm = 120;
  // Region 0 loops from 1000 to 30001; the odd ends show how halving rounds.
  Doc().instrument.regions = {R(0, 44100, 1000, 30001), R(44100, 88200)};
  Select(0, 2001, 40001);
  dialogs.stretch = TimeStretchValues{120, 240, 4, 4};
  ASSERT_TRUE(Run(cmd::kTimeStretch));
  // fromBeats is proposed from the audio's length and the BPM: 88200 frames is 2 s, and 2 s at 120
  // BPM is 4 beats.
  EXPECT_EQ(dialogs.shownStretch.at(0).fromBeats, 4.0f);  // 2 s at 120 BPM
  EXPECT_EQ(Doc().FrameCount(), 44100);
  // Every frame position is halved: 44100 becomes 22050, and the loop's 1000 and 30001 become 500
  // and 15000, so 15000.5 goes down.
  EXPECT_EQ(FramesOf(Doc().instrument),
            (std::vector<Frames>{{0, 22050, 500, 15000}, {22050, 44100, -1, -1}}));
  // The selection is halved the same way: 2001 becomes 1000 and 40001 becomes 20000.
  EXPECT_EQ(model->loopIn, 1000);
  EXPECT_EQ(model->loopOut, 20000);
  // The instrument takes the new BPM, and its beat count stays at 4.
  EXPECT_EQ(Doc().instrument.params.bpm, 240.0f);
  EXPECT_EQ(Doc().instrument.params.beats, 4);
  // A time stretch keeps the pitch at 440 Hz, within 4 Hz.
  EXPECT_NEAR(Pitch(10000, 20000), 440.0, 4.0);
  EXPECT_EQ(frame.Lines().back(), "Time Stretch Complete.");
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Timestretch");
}

TEST_F(PitchCommandsTest, TimeStretchThatDoesNothingOrFailsRecordsNothing) {
  // Equal BPMs give a ratio of 1, which changes nothing and records no undo entry.
  dialogs.stretch = TimeStretchValues{120, 120, 4, 4};
  ASSERT_TRUE(Run(cmd::kTimeStretch));
  EXPECT_FALSE(Doc().CanUndo());

  // 200/10 is a ratio of 20, outside the 1/16 to 16 allowed.
  dialogs.stretch = TimeStretchValues{10, 200, 4, 4};  // 20 times faster
  ASSERT_TRUE(Run(cmd::kTimeStretch));
  // The refusal names the allowed range in its message.
  EXPECT_THAT(host.Texts().back(), HasSubstr("between 1/16 and 16"));
  EXPECT_FALSE(Doc().CanUndo());

  Tone(2205, {{0, 2205}}, 440.0);  // 0.05 s
  const auto before = Doc().audio.data;
  dialogs.stretch = TimeStretchValues{100, 120, 4, 4};
  ASSERT_TRUE(Run(cmd::kTimeStretch));
  // On this 0.05 s tone the stretch fails with a message, and the audio stays byte for byte.
  EXPECT_EQ(host.Texts().back(), "Time stretch failed.");
  EXPECT_EQ(Doc().audio.data, before);
  EXPECT_FALSE(Doc().CanUndo());
}

TEST_F(PitchCommandsTest, PitchShiftMovesKeysAndRootsAndKeepsTheLength) {
  Doc().instrument.regions[0].loKey = 60;
  Doc().instrument.regions[0].hiKey = 127;
  Doc().instrument.regions[0].rootNote = 64;
  // An octave up: loKey 60 becomes 72, hiKey stays at 127, root 64 becomes 76, and the
  // instrument's root becomes 72.
  dialogs.shift = 12;
  ASSERT_TRUE(Run(cmd::kPitchShift));
  // A pitch shift keeps the length of 88200 frames.
  EXPECT_EQ(Doc().FrameCount(), 88200);
  const Region& r = Doc().instrument.regions[0];
  EXPECT_EQ(r.loKey, 72);
  EXPECT_EQ(r.hiKey, 127);
  EXPECT_EQ(r.rootNote, 76);
  EXPECT_EQ(Doc().instrument.params.rootNote, 72);
  // The tone now sounds at 880 Hz, within 9 Hz.
  EXPECT_NEAR(Pitch(40000, 50000), 880.0, 9.0);
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "PitchShift");

  dialogs.shift = 60;
  ASSERT_TRUE(Run(cmd::kPitchShift));
  // 60 lies outside ±48 semitones, so it is refused and the undo stack keeps its one entry.
  EXPECT_EQ(host.Texts().back(), "The pitch may be shifted by -48 to +48 semitones.");
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), 1u);
}

TEST(TimeStretchDialogModel, HelperButtons) {
  TimeStretchValues v{120, 120, 8, 4};
  // A successful calculation returns nothing; toBpm = fromBpm·fromBeats/toBeats = 120·8/4 = 240.
  ASSERT_FALSE(TimeStretchCalcBpm(v));
  EXPECT_EQ(v.toBpm, 240.0f);
  // Half and double speed are taken from fromBpm (120/2 = 60, 120·2 = 240), not from the current
  // toBpm.
  TimeStretchHalfSpeed(v);
  EXPECT_EQ(v.toBpm, 60.0f);
  TimeStretchDoubleSpeed(v);
  EXPECT_EQ(v.toBpm, 240.0f);
  v.toBeats = 0;
  // A zero beat count makes the calculation return an error text instead.
  EXPECT_EQ(TimeStretchCalcBpm(v), "Beat counts must be positive.");
  v = {0, 100, 4, 4};
  // A From BPM of 0 is refused before the beat counts are looked at.
  EXPECT_EQ(TimeStretchCalcBpm(v), "Please set a valid 'From BPM' first.");
}

}  // namespace
}  // namespace zandrel
