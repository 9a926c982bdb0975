// Another program's smpl loop through the editing commands: it stays true
// under edits that keep every frame where it was, moves with frames cut or
// inserted before it, and goes (with its log line) only when frames inside
// it are cut or inserted. What is checked is the loop the saved file holds.
#include <gmock/gmock.h>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "processing/audio_edit_commands.h"
#include "processing/level_commands.h"
#include "processing/processing_commands.h"
#include "support/generated_audio.h"
#include "support/platform_fakes.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Loops = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr int64_t kOtherFrames = 30000;
const Loops kOtherLoop = {{3570, 20436}};
constexpr const char* kDroppedLine = "Dropped the 1 loop(s) of the smpl chunk: an edit changed the audio under them.";

class KeptSmplLoopsTest : public DocumentTest {
 protected:
  KeptSmplLoopsTest() {
    DeclareMenuBar(registry);
    DeclareEditCommands(registry);
    DeclareProcessingCommands(registry);
    DeclareAudioEditCommands(registry, dialogs);
  }

  void Open() {
    Bytes smpl = SmplBody(60, 22675);
    smpl[28] = 1;
    const Bytes loop = Cat({LE32(0), LE32(0), LE32(kOtherLoop[0].first), LE32(kOtherLoop[0].second), LE32(0), LE32(0)});
    smpl.insert(smpl.end(), loop.begin(), loop.end());
    WavBuilder b;
    b.Fmt(1, 1, 44100, 16);
    b.Chunk("smpl", smpl);
    b.Data(Pcm16(RenderMono(kOtherFrames, 44100, [](double t) { return 0.3 * std::sin(2 * M_PI * 220 * t); })));
    ASSERT_TRUE(Doc().LoadWav(Write("other.wav", b.Build())));
    // Two regions: a sole region would save its own loop in the smpl chunk
    // (the device's single-sample form), in place of the other program's.
    Doc().instrument.hasInstrument = true;
    Doc().instrument.regions = {Region{0, 15000, -1, -1, 0, 60, 60}, Region{15000, kOtherFrames, -1, -1, 60, 127, 72}};
    model = std::make_unique<ViewModel>(Doc());
    model->snapToZeroCrossing = false;
    context = std::make_unique<BasicCommandContext>(&Doc(), model.get());
    frame.log.Clear();
  }

  Loops SavedLoops() {
    EXPECT_TRUE(Doc().OnSaveDocument(dir / "saved.wav"));
    CWavLoader saved;
    EXPECT_TRUE(saved.Load(dir / "saved.wav"));
    for (const RiffChunk& c : saved.chunks)
      if (c.Is("smpl")) return SmplLoopsIn(c.data);
    return {};
  }

  ScriptedParameterDialogs<ProcessingDialogs> dialogs;
  CommandRegistry registry;
  std::unique_ptr<ViewModel> model;
  std::unique_ptr<BasicCommandContext> context;
};

TEST_F(KeptSmplLoopsTest, ALoopFollowsTheFramesTheEditsKeepMoveOrTouch) {
  const struct {
    const char* name;
    int command;
    int64_t in, out, cursor;  // selection and cursor (-1: none)
    float silenceSeconds;     // Add Silence's fine knob
    Loops saved;
  } cases[] = {
      {"Normalize the whole file", cmd::kNormalize, 0, kOtherFrames, -1, 0, kOtherLoop},
      {"Fade In over frames 0..1000", cmd::kFadeIn, 0, 1000, -1, 0, kOtherLoop},
      {"Fade In over the loop itself", cmd::kFadeIn, 3000, 25000, -1, 0, kOtherLoop},
      {"a cut before the loop", cmd::kDeleteWavData, 1000, 2000, -1, 0, {{2570, 19436}}},
      {"a cut after the loop", cmd::kDeleteWavData, 25000, 26000, -1, 0, kOtherLoop},
      {"a cut through the loop", cmd::kDeleteWavData, 10000, 11000, -1, 0, {}},
      {"silence inserted before the loop", cmd::kAddSilence, -1, -1, 1000, 0.1f, {{3570 + 4410, 20436 + 4410}}},
      {"silence inserted inside the loop", cmd::kAddSilence, -1, -1, 10000, 0.1f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    model->loopIn = c.in;
    model->loopOut = c.out;
    model->cursorFrame = c.cursor;
    if (c.command == cmd::kAddSilence) dialogs.Answer(ParameterValues{{"coarse", 0.0f}, {"fine", c.silenceSeconds}});
    const size_t entries = Doc().undoHistory.undoStack.size();
    ASSERT_TRUE(registry.Run(c.command, *context));
    context->RunPosted();
    ASSERT_EQ(Doc().undoHistory.undoStack.size(), entries + 1) << "the command did nothing";
    if (c.saved.empty()) {
      EXPECT_THAT(frame.Lines(), Contains(kDroppedLine));
    } else {
      EXPECT_THAT(frame.Lines(), Not(Contains(HasSubstr("an edit changed the audio under them"))));
    }
    EXPECT_EQ(SavedLoops(), c.saved);
  }
}

}  // namespace
}  // namespace zandrel
