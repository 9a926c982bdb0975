// The loop re-synthesis commands through the registry with a headless
// context, scripted dialogs and a memory audio output, on generated tones.
#include "sound_design/loop_synth_commands.h"

#include <gmock/gmock.h>

#include <cmath>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "document/edit_transaction.h"
#include "dsp/sample_access.h"
#include "dsp/snapping.h"
#include "platform/audio_output.h"
#include "support/platform_fakes.h"
#include "support/region_frames.h"
#include "support/scripted_tasks.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Context = TaskContext;

// Fixture that loads a generated tone into the document and watches it: each document change is
// passed on to a fresh view model, and the loop tools run through a real registry with scripted
// dialogs, scripted long tasks and an in-memory audio output. Each test drives a tool with Run
// after setting regions and a loop range.
class LoopSynthCommandsTest : public DocumentTest, public DocumentObserver {
 protected:
  // Each test starts from a 100 Hz sine, so one period is 441 frames at 44100 Hz, and 10000 frames
  // hold about 22.7 periods.
  void SetUp() override { Tone(10000, 100.0); }
  // Undoes the AddObserver made in Tone, so the document holds no registration of this fixture
  // once the test ends; without a model, no registration was made.
  void TearDown() override {
    if (model) Doc().RemoveObserver(this);
  }
  // Forwards every document change to the view model, so its loop range and selected region follow
  // edits and undos.
  void OnDocumentChanged(DocumentChange change) override { model->Follow(change); }

  // |frames| frames of a sine of |hz| (0 for silence), with a fresh model
  // and commands; no regions.
  void Tone(int64_t frames, double hz) {
    // Amplitude 10000; with hz 0 every sample is sin(0) = 0, which gives the silence the Morph
    // test needs.
    std::vector<int16_t> s(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
      s[static_cast<size_t>(i)] = static_cast<int16_t>(10000.0 * std::sin(2 * M_PI * hz * i / 44100.0));
    // An ASSERT inside a helper ends only the helper, so a failed load still lets the calling test
    // go on.
    ASSERT_TRUE(Doc().LoadWavFromMemory(MakePcm16Wav(s, 1, 44100), "tone.wav"));
    // Tone can run more than once per test (SetUp, then again in the cloud loop), so the old
    // registration goes before the new model is made and registered.
    if (model) Doc().RemoveObserver(this);
    model = std::make_unique<ViewModel>(Doc());
    Doc().AddObserver(this);
    // A fresh registry each time, so commands from an earlier Tone call are not declared twice.
    registry = CommandRegistry();
    DeclareMenuBar(registry);
    // Seeded with 1 and shared with the commands, so tests can read State() and see whether a run
    // drew from the generator.
    random = std::make_shared<Rand15>(1);
    DeclareLoopSynthCommands(registry, knobs, random);
    // The context points at the scripted tasks, so each long work passes through tasks.during,
    // where a test can cancel it or change the document.
    context = std::make_unique<Context>(&Doc(), model.get());
    context->tasks = &tasks;
    // Clears the log and the modified flag, so loading the tone counts neither as a log line nor
    // as an edit; the cancel tests expect IsModified to be false.
    frame.log.Clear();
    Doc().SetModifiedFlag(false);
  }
  // Regions only count when the instrument is marked as present.
  void Regions(std::vector<Region> regions) {
    Doc().instrument.hasInstrument = true;
    Doc().instrument.regions = std::move(regions);
  }
  // -1 stands for no loop point and no selected region.
  void Select(int64_t in, int64_t out, int region = -1) {
    model->loopIn = in;
    model->loopOut = out;
    model->selectedRegion = region;
  }
  // Returns whether the registry handled the command; a tool that only shows a message still
  // returns true.
  bool Run(int id) { return registry.Run(id, *context); }
  // Gives an empty string when no message box has been shown.
  std::string LastBox() const { return host.Shown().empty() ? std::string() : host.Shown().back().text; }

  std::unique_ptr<ViewModel> model;
  CommandRegistry registry;
  std::unique_ptr<Context> context;
  std::shared_ptr<Rand15> random;
  ScriptedTasks tasks;
  ScriptedParameterDialogs<SoundDesignDialogs> knobs;
  // Preview sound goes here, and Pull lets a test read what was played.
  MemoryAudioOutput output;
  // Declared after output, so it is built after it and torn down before it, and installs the
  // memory output for the whole test.
  ScopedAudioOutput outputScope{&output};
};

// Rows follow the order of LoopToolSpecs; each tool's items are its knobs followed by a single
// help section, hence knobs + 1.
TEST_F(LoopSynthCommandsTest, TheToolTableAndTheRegistry) {
  struct Row {
    int id;
    const char* text;
    const char* title;
    const char* config;
    const char* undo;
    const char* log;
    size_t knobs;
  } rows[] = {
      {cmd::kInfiniteSustainSynth, "Infinite Sustain Synth", "Synthesize Loop", "synthesize_loop_mix",
       "Synthesize Loop", "Synthesized loop with mix.", 4},
      {cmd::kMorphLoop, "Morpher...", "Morph Loop", "synthesize_loop_mix", "Synthesize Loop",
       "Synthesized perfect loop (Mix 0).", 6},
      {cmd::kGranularCloud, "Granular Cloud...", "Granular Cloud Settings", "granular", "Granular Cloud",
       "Generated Slow Granular Cloud.", 6},
      {cmd::kFrequencyCloud, "Frequency Cloud...", "Frequency Cloud (Paul's Stretch)", "paulstretch",
       "PaulStretch Slice", "Generated PaulStretch Slice.", 7},
      {cmd::kVocoder, "Vocoder...", "Vocoder", "vocoder_params", "Vocoder", "Vocoder applied.", 3},
  };
  const auto specs = LoopToolSpecs();
  ASSERT_EQ(specs.size(), std::size(rows));
  for (size_t i = 0; i < specs.size(); ++i) {
    const LoopToolSpec& s = specs[i];
    const Row& r = rows[i];
    EXPECT_EQ(s.id, r.id);
    EXPECT_EQ(s.menuText, r.text);
    EXPECT_EQ(s.title, r.title);
    EXPECT_EQ(s.configName, r.config);
    EXPECT_EQ(s.undoLabel, r.undo);
    EXPECT_EQ(s.successLog, r.log);
    // The knobs, then one help text.
    ASSERT_EQ(s.items.size(), r.knobs + 1) << r.text;
    EXPECT_TRUE(s.items.back().section) << r.text;
  }
  EXPECT_THAT(registry.Problems(), IsEmpty());
  // The two clouds are declared with bodies but no shortcut key.
  for (int id : {cmd::kGranularCloud, cmd::kFrequencyCloud}) {
    ASSERT_TRUE(registry.HasBody(id));
    EXPECT_TRUE(registry.Find(id)->key.empty());
  }
  const Command* frequency = registry.Find(cmd::kFrequencyCloud);
  EXPECT_EQ(frequency->menus[0].menu, "&Audio");
  // Frequency Cloud sits directly after Granular Cloud in the &Audio menu.
  EXPECT_EQ(registry.Find(cmd::kGranularCloud)->menus[0].order + 1, frequency->menus[0].order);
}

// Duration is a percentage: 1000 gives a length ratio of 10 and 260 gives 2.6. With the second
// argument true, 1000 gives 4 while 300 still gives 3.
TEST_F(LoopSynthCommandsTest, KnobsTurnIntoEngineParameters) {
  const PaulStretchParams p = PaulStretchFromKnobs(
      {{"str_coarse", 1}, {"str_fine", -1}, {"window", 250}, {"duration", 1000}, {"position", 0.5f}}, false);
  EXPECT_FLOAT_EQ(p.stretch, 0.1f);
  EXPECT_FLOAT_EQ(p.lengthRatio, 10.0f);
  EXPECT_FLOAT_EQ(p.position, 0.5f);
  EXPECT_FLOAT_EQ(PaulStretchFromKnobs({{"duration", 1000}}, true).lengthRatio, 4.0f);
  EXPECT_FLOAT_EQ(PaulStretchFromKnobs({{"duration", 300}}, true).lengthRatio, 3.0f);
  const GranularParams g = GranularFromKnobs({{"duration", 260}, {"grain_size", 50}, {"mix", 0.5f}});
  EXPECT_DOUBLE_EQ(g.lengthRatio, 2.6);
  EXPECT_DOUBLE_EQ(g.grainMs, 50.0);
  EXPECT_FLOAT_EQ(g.mix, 0.5f);
}

// Without audio each tool says so, as the other processing commands do,
// and opens no dialog.
TEST_F(LoopSynthCommandsTest, WithoutAudioEachToolSaysSo) {
  // Leaves the document with no audio.
  Doc().OnNewDocument();
  const std::vector<int> tools = {cmd::kInfiniteSustainSynth, cmd::kMorphLoop, cmd::kGranularCloud,
                                  cmd::kFrequencyCloud, cmd::kVocoder};
  for (int id : tools) EXPECT_TRUE(Run(id));
  // One no-audio message per tool, in run order.
  EXPECT_EQ(host.Texts(), std::vector<std::string>(tools.size(), kNoAudioText));
  EXPECT_THAT(knobs.requests, IsEmpty());
  EXPECT_FALSE(Doc().CanUndo());
}

// Regions are present but no loop points are set: each tool shows its own wording for the missing
// range.
TEST_F(LoopSynthCommandsTest, MissingRangeShowsTheToolsMessage) {
  Regions({R(0, 10000)});
  Select(-1, -1);
  Run(cmd::kFrequencyCloud);
  EXPECT_EQ(LastBox(), "Please select a region to use as the source.");
  Run(cmd::kGranularCloud);
  EXPECT_EQ(LastBox(), "Please set valid loop points first.");
  EXPECT_EQ(host.Shown().back().icon, MessageIcon::Information);
  EXPECT_THAT(knobs.requests, IsEmpty());
  EXPECT_FALSE(Doc().CanUndo());
}

// Duration 200 turns the 1000 frames into 2000, so the file grows from 10000 to 11000. The
// selected region is 0, but region 1 is the one that holds the range.
TEST_F(LoopSynthCommandsTest, GranularThousandToTwoThousandMovesRegionsAndUndoRestoresThem) {
  // The range [1000, 2000) lies in region 1, region 0 comes after it; the
  // selected region is 0, which the range is not in.
  Regions({R(5000, 9000, 6000, 8000), R(0, 5000)});
  Select(1000, 2000, 0);
  const std::vector<uint8_t> before = Doc().audio.data;
  const InstrumentData beforeInst = Doc().instrument;
  knobs.Answer(ParameterValues{{"duration", 200}, {"grain_size", 800}, {"density", 4}, {"jitter", 0.01f},
                               {"xfade", 750}, {"mix", 1}});
  ASSERT_TRUE(Run(cmd::kGranularCloud));
  ASSERT_EQ(knobs.requests.size(), 1u);
  EXPECT_EQ(knobs.requests[0].title, "Granular Cloud Settings");
  EXPECT_EQ(knobs.requests[0].configName, "granular");
  EXPECT_TRUE(knobs.requests[0].autoPreview);

  // Region 1 [0, 5000) holds the range and ends 1000 later; region 0 [5000, 9000) moves whole to
  // [6000, 10000).
  EXPECT_EQ(Doc().FrameCount(), 11000);
  const auto& regions = Doc().instrument.regions;
  EXPECT_EQ(regions[1].endSample, 6000);
  EXPECT_EQ(regions[0].startSample, 6000);
  EXPECT_EQ(regions[0].endSample, 10000);
  const PcmSpan pcm = PcmSpan::Of(Doc().audio);
  // Loop points 6000 and 8000, moved by 1000 to 7000 and 9000, are snapped to a rising crossing no
  // more than one 441-frame period away.
  for (int64_t x : {regions[0].loopStart, regions[0].loopEnd}) {
    EXPECT_NEAR(x, x < 8000 ? 7000 : 9000, 441);
    EXPECT_EQ(FindRisingZeroCrossing(pcm, x), x) << x;
  }
  // The selection covers the new audio, and the region holding it loops it.
  EXPECT_EQ(model->loopIn, 1000);
  EXPECT_EQ(model->loopOut, 3000);
  EXPECT_EQ(regions[1].loopStart, 1000);
  EXPECT_EQ(regions[1].loopEnd, 3000);
  EXPECT_EQ(frame.Lines().back(), "Generated Slow Granular Cloud.");
  EXPECT_TRUE(Doc().IsModified());
  ASSERT_TRUE(Doc().CanUndo());
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Granular Cloud");
  EXPECT_EQ(Doc().undoHistory.undoStack.back().kind, kUndoWithAudio);

  // Undo must bring back both the bytes and the instrument, since the undo entry is of the
  // with-audio kind.
  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, before);
  EXPECT_EQ(Doc().instrument, beforeInst);
}

TEST_F(LoopSynthCommandsTest, AnotherProgramsSmplLoopsMoveWithTheSplice) {
  // Loops before, across and after the range [1000, 2000), which the cloud
  // replaces by 2000 frames.
  Bytes smpl = SmplBody(60, 22675);
  // Sets the loop count of the smpl body to the three loop records appended below; each record is
  // six 32-bit fields, and only its first and last frames are set.
  smpl[28] = 3;
  for (const auto& [first, last] : std::vector<std::pair<uint32_t, uint32_t>>{{200, 799}, {1500, 2499}, {3000, 3999}})
    smpl = Cat({smpl, LE32(0), LE32(0), LE32(first), LE32(last), LE32(0), LE32(0)});
  Doc().audio.chunks.push_back(RiffChunk{MakeFourCC("smpl"), static_cast<uint32_t>(smpl.size()), smpl});
  Regions({R(0, 5000), R(5000, 10000)});
  Select(1000, 2000, 0);
  knobs.Answer(ParameterValues{{"duration", 200}, {"grain_size", 800}, {"density", 4}, {"jitter", 0.01f},
                               {"xfade", 750}, {"mix", 1}});
  ASSERT_TRUE(Run(cmd::kGranularCloud));
  ASSERT_EQ(Doc().FrameCount(), 11000);
  const RiffChunk& kept = Doc().audio.chunks.back();
  ASSERT_TRUE(kept.Is("smpl"));
  // The loop before the range stays [200, 799], the one after it moves by 1000 to [4000, 4999],
  // and the one crossing [1000, 2000) is dropped and logged.
  EXPECT_EQ(SmplLoopsIn(kept.data), (std::vector<std::pair<uint32_t, uint32_t>>{{200, 799}, {4000, 4999}}));
  EXPECT_THAT(frame.Lines(), ::testing::Contains("Dropped the 1 loop(s) of the smpl chunk: an edit changed the audio "
                                                 "under them."));
}

// With no regions and no range the whole file is the source: duration 300 turns 10000 frames into
// 30000, and the selection covers all of them.
TEST_F(LoopSynthCommandsTest, GranularWithoutRegionsWorksOnTheWholeFile) {
  Select(-1, -1);
  knobs.Answer(ParameterValues{{"duration", 300}});
  ASSERT_TRUE(Run(cmd::kGranularCloud));
  EXPECT_EQ(Doc().FrameCount(), 30000);
  EXPECT_EQ(model->loopIn, 0);
  EXPECT_EQ(model->loopOut, 30000);
}

TEST_F(LoopSynthCommandsTest, FrequencyCloudPreviewsFourLoopsGivesTenAndLogsItsProgress) {
  // Duration 1000 makes ten loops of n frames: 10000 - n + 10n = 10000 + 9n frames in the file,
  // and the selection runs from 1000 to 1000 + 10n.
  const int64_t n = 2000;
  Select(1000, 1000 + n);
  model->loopPlayback = true;
  const ParameterValues values{{"str_coarse", 4}, {"window", 20}, {"duration", 1000}, {"xfade", 10}};
  std::vector<int> bar;
  std::vector<float> played;
  bool pulledAfterStop = true;
  knobs.during = [&](const ParameterDialogRequest& request) {
    ASSERT_TRUE(request.preview);
    request.preview(values, [&](int p) { bar.push_back(p); });
    // The preview loops: what plays repeats every 4 N frames.
    ASSERT_TRUE(output.Pull(static_cast<size_t>(9 * n)));
    played = output.Played();
  };
  knobs.Answer(values);
  // The loop's own peak, which the cloud is brought to.
  int loopPeak = 0;
  for (int64_t k = 1000; k < 1000 + n; ++k) {
    const auto* b = Doc().audio.data.data() + 2 * k;
    loopPeak = std::max(loopPeak, std::abs(static_cast<int>(static_cast<int16_t>(b[0] | (b[1] << 8)))));
  }
  ASSERT_TRUE(Run(cmd::kFrequencyCloud));
  ASSERT_EQ(played.size(), static_cast<size_t>(9 * n));
  float peak = 0.0f;
  for (int64_t k = 0; k < 4 * n; ++k) {
    EXPECT_EQ(played[static_cast<size_t>(k)], played[static_cast<size_t>(k + 4 * n)]) << k;
    peak = std::max(peak, std::fabs(played[static_cast<size_t>(k)]));
  }
  // The preview's peak matches the source loop's peak within 2 steps of a 16-bit sample.
  EXPECT_NEAR(peak, loopPeak / 32768.0f, 2.0f / 32768.0f);
  // One period is exactly 4 N: the sound is not a loop of a shorter length.
  EXPECT_NE(played[static_cast<size_t>(n / 2)], played[static_cast<size_t>(n / 2 + n)]);
  EXPECT_FALSE(bar.empty());
  EXPECT_EQ(bar.back(), 100);
  // The sound stopped when the dialog returned.
  pulledAfterStop = output.Pull(100);
  // Once the dialog has returned, the output has nothing left to give.
  EXPECT_FALSE(pulledAfterStop);

  EXPECT_EQ(Doc().FrameCount(), 10000 + 9 * n);
  EXPECT_EQ(model->loopIn, 1000);
  EXPECT_EQ(model->loopOut, 1000 + 10 * n);
  EXPECT_THAT(frame.Lines(), ElementsAre("Generating PaulStretch... 100%", "Generated PaulStretch Slice."));
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "PaulStretch Slice");
}

TEST_F(LoopSynthCommandsTest, FrequencyCloudProgressLineIsAppendedBelowOtherLines) {
  Select(0, 4000);
  model->loopPlayback = true;
  tasks.during = [&](LongTask& task) {
    ASSERT_TRUE(task.onProgress);
    // Progress at 0% replaces the starting line in place. After another line is appended,
    // repeating 0% writes nothing, so the final 100% lands on a new line below "Something else.".
    task.onProgress(0.0);  // replaces the starting line
    frame.log.AppendLog("Something else.");
    task.onProgress(0.0);  // no change: nothing written
    // Waits in 10 ms slices until the work ends, so the test sees the finished result.
    while (!task.WaitFor(std::chrono::milliseconds(10))) {
    }
  };
  knobs.Answer(ParameterValues{{"window", 20}});
  ASSERT_TRUE(Run(cmd::kFrequencyCloud));
  EXPECT_THAT(frame.Lines(), ElementsAre("Generating PaulStretch... 0%", "Something else.",
                                         "Generating PaulStretch... 100%", "Generated PaulStretch Slice."));
}

// For each tool, every long work is cancelled in turn; the generator's state is captured first so
// the test can show that cancelled runs draw nothing.
TEST_F(LoopSynthCommandsTest, ACancelOfAnyOfAToolsLongWorksChangesNothing) {
  Select(1000, 9000);
  const std::vector<uint8_t> audio = Doc().audio.data;
  const uint32_t state = random->State();
  for (const LoopToolSpec& spec : LoopToolSpecs()) {
    // The Vocoder's carrier is long work of its own, before its dialog.
    const int works = spec.prepare ? 2 : 1;
    for (int cancelled = 0; cancelled < works; ++cancelled) {
      SCOPED_TRACE(spec.menuText + " work " + std::to_string(cancelled));
      int started = 0;
      tasks.during = [&](LongTask& task) {
        // Cancels only the work whose index equals cancelled, counting the works as they start.
        if (started++ == cancelled) task.RequestCancel();
      };
      // The dialog opens only after the prepare work, so an answer is queued only when the
      // cancelled work is the last one; cancelling the carrier ends the run before any dialog.
      if (cancelled == works - 1) knobs.Answer(ParameterValues{});
      frame.log.Clear();
      ASSERT_TRUE(Run(spec.id));
      EXPECT_EQ(started, cancelled + 1);
      EXPECT_EQ(Doc().audio.data, audio);
      EXPECT_EQ(model->loopIn, 1000);
      EXPECT_EQ(model->loopOut, 9000);
      EXPECT_FALSE(Doc().CanUndo());
      EXPECT_FALSE(Doc().IsModified());
      EXPECT_EQ(random->State(), state);  // the sequence moves on with committed runs only
      EXPECT_THAT(frame.Lines(), ::testing::Contains(spec.title + " cancelled."));
    }
  }
  // Clears the hook, so later tests run their works without cancellation.
  tasks.during = {};
}

// The clouds make their whole new audio in their long work, from the audio
// as it was when they began: audio that changed meanwhile (another file
// taken in while the work ran) keeps its change, and nothing is spliced
// into it on this thread afterwards.
TEST_F(LoopSynthCommandsTest, TheCloudsSpliceInTheirWorkAndDropAResultWhoseAudioChanged) {
  // Both clouds run on a freshly loaded tone; the hook replaces the audio with 4000 bytes of 7
  // while the work runs, without an undo entry.
  for (int id : {cmd::kGranularCloud, cmd::kFrequencyCloud}) {
    SCOPED_TRACE(id);
    Tone(10000, 100.0);
    Select(1000, 3000);
    const std::vector<uint8_t> other(4000, 7);
    tasks.during = [&](LongTask&) {
      EditTransaction edit = EditTransaction::WithoutUndo(Doc());
      Doc().NotifyAudioAboutToChange();
      Doc().audio.data = other;
      edit.Commit(DocumentChange::kAudio);
    };
    knobs.Answer(ParameterValues{});
    ASSERT_TRUE(Run(id));
    tasks.during = {};
    // The replaced audio stays as it is: the result made from the old audio is dropped, nothing is
    // recorded for undo, and no success line is logged.
    EXPECT_EQ(Doc().audio.data, other);
    EXPECT_FALSE(Doc().CanUndo());
    for (const std::string& line : frame.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Generated")));
  }
}

// Region 1 is selected and holds loop points, so the test can check that neither cancel route
// touches the instrument or the selection.
TEST_F(LoopSynthCommandsTest, CancelLeavesEverythingAlone) {
  Regions({R(0, 6000), R(6000, 10000, 7000, 9000)});
  Select(1000, 3000, 1);
  const std::vector<uint8_t> audio = Doc().audio.data;
  const InstrumentData inst = Doc().instrument;
  for (int id : {cmd::kGranularCloud, cmd::kFrequencyCloud}) {
    SCOPED_TRACE(id);
    // The dialog cancelled after a preview: the sound stops, nothing else.
    knobs.during = [&](const ParameterDialogRequest& request) { request.preview({}, {}); };
    knobs.Answer(std::nullopt);
    ASSERT_TRUE(Run(id));
    // Cancelling the dialog stopped the preview sound.
    EXPECT_FALSE(output.Pull(10));
    // The work cancelled while it runs.
    knobs.during = {};
    knobs.Answer(ParameterValues{});
    tasks.during = [](LongTask& task) { task.RequestCancel(); };
    ASSERT_TRUE(Run(id));
    tasks.during = {};
    EXPECT_EQ(Doc().audio.data, audio);
    EXPECT_EQ(Doc().instrument, inst);
    EXPECT_EQ(model->loopIn, 1000);
    EXPECT_EQ(model->loopOut, 3000);
    EXPECT_EQ(model->selectedRegion, 1);
    EXPECT_FALSE(Doc().CanUndo());
    EXPECT_FALSE(Doc().IsModified());
  }
  for (const std::string& line : frame.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Generated")));
}

TEST_F(LoopSynthCommandsTest, MorphOnSilenceSaysSoAndRecordsNothing) {
  // A silent file: all samples are 0, so no fundamental can be found.
  Tone(10000, 0.0);
  Select(1000, 9000);
  knobs.Answer(ParameterValues{});
  ASSERT_TRUE(Run(cmd::kMorphLoop));
  EXPECT_EQ(LastBox(), "Could not detect fundamental frequency.");
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_EQ(Doc().FrameCount(), 10000);
  // An empty selection: the message, and no dialog.
  Select(100, 100);
  ASSERT_TRUE(Run(cmd::kInfiniteSustainSynth));
  EXPECT_EQ(LastBox(), "Please set valid loop points first.");
  EXPECT_EQ(knobs.requests.size(), 1u);
  // The Vocoder finds no carrier in silence: its message before any dialog.
  Select(1000, 9000);
  // The Vocoder looks for its carrier before its dialog, so on silence its message comes first and
  // no dialog opens.
  ASSERT_TRUE(Run(cmd::kVocoder));
  EXPECT_EQ(LastBox(), "Could not detect fundamental frequency for carrier generation.");
  EXPECT_EQ(knobs.requests.size(), 1u);
}

// Mix 100 gives a loop no longer than the 4000-frame range. The change in length, delta (zero or
// less), moves the end of the region holding the range and the start and loop start of the later
// region.
TEST_F(LoopSynthCommandsTest, SustainMovesLaterRegionsWithTheShorterAudio) {
  Regions({R(0, 6000), R(6000, 10000, 7000, 9000)});
  Select(1000, 5000);
  knobs.Answer(ParameterValues{{"mix", 100}});
  ASSERT_TRUE(Run(cmd::kInfiniteSustainSynth));
  ASSERT_TRUE(Doc().CanUndo());
  const int64_t delta = Doc().FrameCount() - 10000;
  EXPECT_LE(delta, 0);
  EXPECT_EQ(Doc().instrument.regions[0].endSample, 6000 + delta);
  EXPECT_EQ(Doc().instrument.regions[1].startSample, 6000 + delta);
  EXPECT_EQ(Doc().instrument.regions[1].loopStart, 7000 + delta);
  EXPECT_EQ(frame.Lines().back(), "Synthesized loop with mix.");
}

// The first run moves the state away from the seed of 1. A second run that is cancelled after a
// preview still moves it, because the preview draws from the same shared generator.
TEST_F(LoopSynthCommandsTest, RunsContinueTheRandomSequence) {
  Select(0, 2000);
  model->loopPlayback = true;
  knobs.Answer(ParameterValues{{"duration", 100}});
  ASSERT_TRUE(Run(cmd::kGranularCloud));
  const uint32_t after = random->State();
  EXPECT_NE(after, 1u);
  knobs.during = [](const ParameterDialogRequest& request) { request.preview({{"duration", 100}}, {}); };
  knobs.Answer(std::nullopt);
  ASSERT_TRUE(Run(cmd::kGranularCloud));
  EXPECT_NE(random->State(), after);  // the preview drew from the same generator
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

// The length formula, restated from the tools' help: the loop times "Loop
// Length", truncated, rounded to whole loops when blended.
int64_t ExpectedFrames(int64_t n, int64_t product, float mix) {
  // At full mix the length is the truncated product itself.
  if (mix >= 1.0f) return product;
  // Blended, the product is rounded to the nearest whole number of loops, with at least one loop:
  // for n 513 and product 1333, (1333 + 256) / 513 = 3, so the length is 1539 frames.
  return n * std::max<int64_t>(1, (product + n / 2) / n);
}

// Only the two clouds are checked. Four corners per tool: every knob at its minimum, every knob at
// its maximum, and the two patterns that alternate minimum and maximum by knob index, where the
// index counts knobs only and skips sections.
TEST(LoopSynthKnobCornersTest, EveryCornerGivesTheFormulasLength) {
  struct Loop {
    int64_t frames;
    int channels;
    uint32_t rate;
  } loops[] = {{1, 1, 8000}, {9, 2, 44100}, {513, 1, 192000}, {44100, 2, 8000}, {44100, 1, 44100}};
  // Each knob at its minimum, at its maximum, and the two alternations.
  const std::vector<LoopToolSpec> specs = LoopToolSpecs();
  for (const LoopToolSpec& spec : specs) {
    if (spec.tool != LoopTool::kGranularCloud && spec.tool != LoopTool::kFrequencyCloud) continue;
    std::vector<ParameterValues> corners(4);
    size_t k = 0;
    for (const ParameterItem& item : spec.items) {
      if (item.section) continue;
      corners[0][item.key] = item.minimum;
      corners[1][item.key] = item.maximum;
      corners[2][item.key] = k % 2 ? item.maximum : item.minimum;
      corners[3][item.key] = k % 2 ? item.minimum : item.maximum;
      ++k;
    }
    for (const Loop& l : loops) {
      std::vector<int16_t> samples(static_cast<size_t>(l.frames * l.channels));
      // A fixed pattern of values in [-10000, 9999], the same on every run.
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
      const LoopPcm pcm{samples, l.channels, l.rate};
      for (const ParameterValues& v : corners) {
        // A fresh generator for each corner, so a result does not depend on earlier corners.
        Rand15 random(1);
        const LoopToolOutput out = spec.engine(pcm, v, random, {}, false);
        int64_t product = 0;
        float mix = 1.0f;
        if (spec.tool == LoopTool::kGranularCloud) {
          const GranularParams p = GranularFromKnobs(v);
          // The product is truncated in the width of each params type's ratio: double for
          // granular, float for the stretch.
          product = static_cast<int64_t>(static_cast<double>(l.frames) * p.lengthRatio);
          mix = p.mix;
        } else {
          const PaulStretchParams p = PaulStretchFromKnobs(v, false);
          product = static_cast<int64_t>(static_cast<float>(l.frames) * p.lengthRatio);
          mix = p.mix;
        }
        // The output is interleaved, so its size in samples is frames times channels.
        EXPECT_EQ(static_cast<int64_t>(out.samples.size()), ExpectedFrames(l.frames, product, mix) * l.channels)
            << spec.title << " frames " << l.frames << " rate " << l.rate << " mix " << mix;
      }
    }
  }
}

}  // namespace
}  // namespace zandrel
