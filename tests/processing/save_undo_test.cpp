// A save writes what the window shows: after a region command and its Undo,
// a save writes the very bytes the save before the command wrote, and after
// Redo those the save after it wrote. Seeded sequences of the commands that
// make and change regions, on a phrase of notes opened from three files: one
// without regions, one whose smpl chunk holds another program's loop, and
// one of four regions.
#include <gmock/gmock.h>

#include <random>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "platform/byte_sink.h"
#include "processing/chop_tempo_commands.h"
#include "processing/pitch_commands.h"
#include "support/generated_audio.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;

constexpr uint32_t kPhraseRate = 44100;
constexpr int64_t kPhraseFrames = 52920;  // 1.2 s: well inside the time limit

class AcceptingChopDialogs final : public ProcessingDialogs {
 public:
  bool RunAutoChop(AutoChopValues&) override { return true; }
};

// A smpl body with one forward loop over frames first..last, as another
// program writes it.
Bytes SmplWithLoop(uint32_t unity, uint32_t first, uint32_t last) {
  Bytes body = SmplBody(unity, 22675);
  body[28] = 1;
  const Bytes loop = Cat({LE32(7), LE32(0), LE32(first), LE32(last), LE32(0), LE32(0)});
  body.insert(body.end(), loop.begin(), loop.end());
  return body;
}

class SaveUndoTest : public DocumentTest {
 protected:
  SaveUndoTest() {
    DeclareMenuBar(registry);
    DeclareEditCommands(registry);
    DeclarePitchCommands(registry, dialogs);
    DeclareChopTempoCommands(registry, dialogs);
  }

  void Open(int kind) {
    WavBuilder b;
    b.Fmt(1, 1, kPhraseRate, 16);
    if (kind == 1) b.Chunk("smpl", SmplWithLoop(62, 3570, 20436));
    if (kind == 2) {
      b.Chunk("LIST",
              ListInfo({{"TNGE",
                         TngeBody(R"({"sound.playmode":"key","sound.rootnote":60,"sample.mode":"multi","regions":[)"
                                  R"({"sample.start":0,"sample.end":13230,"sample.lokey":0,"sample.hikey":60,"sound.rootnote":60,"sound.loopstart":2000,"sound.loopend":9000},)"
                                  R"({"sample.start":13230,"sample.end":26460,"sample.lokey":60,"sample.hikey":62,"sound.rootnote":62,"sound.loopstart":-1,"sound.loopend":-1},)"
                                  R"({"sample.start":26460,"sample.end":39690,"sample.lokey":62,"sample.hikey":64,"sound.rootnote":64,"sound.loopstart":-1,"sound.loopend":-1},)"
                                  R"({"sample.start":39690,"sample.end":52920,"sample.lokey":64,"sample.hikey":127,"sound.rootnote":67,"sound.loopstart":40000,"sound.loopend":50000}]})")}}));
    }
    b.Data(Pcm16(RenderMono(kPhraseFrames, kPhraseRate, Melody({60, 62, 64, 67}, 0.3))));
    ASSERT_TRUE(Doc().LoadWav(Write("phrase.wav", b.Build())));
    model = std::make_unique<ViewModel>(Doc());
    model->snapToZeroCrossing = false;
    context = std::make_unique<BasicCommandContext>(&Doc(), model.get());
  }

  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    MemoryByteSink sink(bytes);
    EXPECT_TRUE(Doc().OnSaveDocument(sink, dir / "phrase.wav"));
    return bytes;
  }

  // One region command at a random place; its name.
  std::string RunOne(std::mt19937& random) {
    const auto frame = [&] { return 1 + static_cast<int64_t>(random() % (kPhraseFrames - 2)); };
    const std::vector<Region>& regions = Doc().instrument.regions;
    model->selectedRegion = regions.empty() ? -1 : static_cast<int>(random() % regions.size());
    model->cursorFrame = frame();
    model->loopIn = frame();
    model->loopOut = std::min<int64_t>(kPhraseFrames, model->loopIn + 2000 + static_cast<int64_t>(random() % 20000));
    const bool asks = regions.size() > 1;
    int id = 0;
    std::string name;
    switch (random() % 7) {
      case 0: id = cmd::kSplitAtCursor, name = "Split At Cursor"; break;
      case 1: id = cmd::kCreateSingleRegion, name = "Create Single Region"; break;
      case 2: id = cmd::kCreateSingleRegionInstrument, name = "Create Single Region Instrument +Pitch+LP"; break;
      case 3: id = cmd::kAutoChopPercussive, name = "Auto Chop (Percussive Simple)"; break;
      case 4: id = cmd::kAutoChopMelodic, name = "Auto Chop (Melodic Simple)"; break;
      case 5: id = cmd::kRemoveRegionLoop, name = "Remove Region Loop"; break;
      default: id = cmd::kRemoveSelectedRegion, name = "Remove Selected Region"; break;
    }
    if (asks && (id == cmd::kCreateSingleRegion || id == cmd::kCreateSingleRegionInstrument))
      host.Answer(MessageAnswer::Yes);
    EXPECT_TRUE(registry.Run(id, *context)) << name;
    context->RunPosted();
    return name;
  }

  AcceptingChopDialogs dialogs;
  CommandRegistry registry;
  std::unique_ptr<ViewModel> model;
  std::unique_ptr<BasicCommandContext> context;
};

TEST_F(SaveUndoTest, ASaveAfterUndoWritesWhatTheSaveBeforeTheCommandWrote) {
  constexpr uint32_t kSequences = 24;
  constexpr int kSteps = 5;
  int commands = 0, afterUndo = 0, afterRedo = 0;
  for (uint32_t seed = 1; seed <= kSequences; ++seed) {
    std::mt19937 random(seed);
    Open(static_cast<int>(seed % 3));
    std::string steps;
    for (int step = 0; step < kSteps; ++step) {
      const std::vector<uint8_t> before = Save();
      const size_t entries = Doc().undoHistory.undoStack.size();
      const std::string name = RunOne(random);
      if (Doc().undoHistory.undoStack.size() == entries) continue;  // refused or nothing to do
      steps += name + "; ";
      ++commands;
      const std::vector<uint8_t> after = Save();
      Doc().Undo();
      if (Save() != before && ++afterUndo <= 3)
        ADD_FAILURE() << "seed " << seed << ": the save after Undo differs from the one before: " << steps;
      Doc().Redo();
      if (Save() != after && ++afterRedo <= 3)
        ADD_FAILURE() << "seed " << seed << ": the save after Redo differs from the one after: " << steps;
    }
  }
  std::printf("%d commands: %d saves after Undo and %d after Redo wrote other bytes\n", commands, afterUndo,
              afterRedo);
  EXPECT_GT(commands, 40);
  EXPECT_EQ(afterUndo, 0);
  EXPECT_EQ(afterRedo, 0);
}

// The issue's own case, seen as a reader of the file sees it: Split At
// Cursor on a file without regions, save, Undo, save, reopen.
TEST_F(SaveUndoTest, UndoneRegionsAreNotInTheReopenedFile) {
  Open(0);
  model->cursorFrame = 20000;
  ASSERT_TRUE(registry.Run(cmd::kSplitAtCursor, *context));
  context->RunPosted();
  ASSERT_EQ(Doc().instrument.regions.size(), 2u);
  Save();
  Doc().Undo();
  ASSERT_TRUE(Doc().instrument.regions.empty());
  const std::vector<uint8_t> saved = Save();
  ASSERT_TRUE(Doc().LoadWavFromMemory(saved, dir / "phrase.wav"));
  EXPECT_FALSE(Doc().instrument.hasInstrument);
  EXPECT_TRUE(Doc().instrument.regions.empty());
  for (const RiffChunk& c : Doc().audio.chunks) EXPECT_FALSE(c.Is("LIST") || c.Is("smpl") || c.Is("acid")) << std::string(reinterpret_cast<const char*>(c.id.data()), 4);
}

// The issue's second case: a single region's loop that a save wrote into
// the smpl chunk does not stay in the four-region file after Undo.
TEST_F(SaveUndoTest, AnUndoneSingleRegionTakesItsSmplLoopAlong) {
  Open(2);
  model->selectedRegion = 1;
  host.Answer(MessageAnswer::Yes);  // four regions: it asks first
  ASSERT_TRUE(registry.Run(cmd::kCreateSingleRegionInstrument, *context));
  context->RunPosted();
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  ASSERT_TRUE(Doc().instrument.regions[0].HasLoop());
  Save();
  Doc().Undo();
  ASSERT_EQ(Doc().instrument.regions.size(), 4u);
  ASSERT_TRUE(Doc().LoadWavFromMemory(Save(), dir / "phrase.wav"));
  EXPECT_EQ(Doc().instrument.regions.size(), 4u);
  for (const RiffChunk& c : Doc().audio.chunks)
    if (c.Is("smpl")) {
      EXPECT_THAT(SmplLoopsIn(c.data), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace zandrel
