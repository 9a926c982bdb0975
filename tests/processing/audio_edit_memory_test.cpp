// The edits that build their new audio in a buffer of their own, when there
// is no memory for that buffer: the user is told, and the document, its
// history and the editor go on as they were.
//
// Replaces the global operator new so that, while a test says so, a block
// the size of the audio cannot be had on the test's thread.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>

#include "commands/commands.h"
#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "processing/audio_clipboard.h"
#include "processing/audio_edit_commands.h"
#include "processing/chop_tempo_commands.h"
#include "processing/processing_dialogs.h"
#include "processing/tempo.h"
#include "support/platform_fakes.h"
#include "support/region_frames.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Blocks of at least this many bytes are refused on this thread (0: none).
thread_local std::size_t g_refuseFrom = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_refuseFrom != 0 && size >= g_refuseFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zandrel {
namespace {

using namespace zandrel::test;

// Refuses blocks of |bytes| or more on this thread while it lives.
class RefuseLargeBlocks {
 public:
  explicit RefuseLargeBlocks(std::size_t bytes) { g_refuseFrom = bytes; }
  ~RefuseLargeBlocks() { g_refuseFrom = 0; }
};

class AudioEditMemoryTest : public DocumentTest {
 protected:
  AudioEditMemoryTest() {
    DeclareMenuBar(registry);
    DeclareAudioEditCommands(registry, knobs);
  }

  CommandRegistry registry;
  ViewSelection view;
  BasicCommandContext context{&Doc(), &view};
  FakeClipboard clipboard;
  ScriptedParameterDialogs<ProcessingDialogs> knobs;
};

TEST_F(AudioEditMemoryTest, WithoutMemoryForTheNewAudioTheEditSaysSoAndChangesNothing) {
  constexpr int64_t kFrames = 200000;  // 400000 bytes
  const struct Case {
    const char* name;
    std::function<void()> prepare;
    int id;  // 0: Append
  } cases[] = {
      {"Paste",
       [&] {
         AudioClipboardBlock b;
         b.channels = 1;
         b.sampleRate = 44100;
         b.bitsPerSample = 16;
         b.sourceEnd = b.frameCount = 100;
         b.pcm.assign(200, 1);
         clipboard.SetData(kAudioClipboardType, EncodeAudioClipboardBlock(b));
         view.cursorFrame = 1000;
       },
       cmd::kEditPaste},
      {"Add Silence",
       [&] {
         view.cursorFrame = 1000;
         knobs.Answer(ParameterValues{{"coarse", 0.0f}, {"fine", 0.01f}});
       },
       cmd::kAddSilence},
      {"Delete Outside Loop",
       [&] {
         view.loopIn = 10;
         view.loopOut = kFrames - 10;
         host.Answer(MessageAnswer::Yes);
       },
       cmd::kDeleteOutsideLoop},
      {"Remove Silence",
       [&] {
         std::fill(Doc().audio.data.begin() + 2 * 100000, Doc().audio.data.begin() + 2 * 110000, 0);
         view.loopIn = 0;
         view.loopOut = kFrames;
         host.Answer(MessageAnswer::Yes);
       },
       cmd::kRemoveAllSilences},
      {"Append", [] {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRamp(kFrames);
    Doc().instrument.hasInstrument = true;
    Doc().instrument.regions = {R(0, 100000), R(100000, kFrames)};
    Doc().undoHistory.Clear();
    Doc().SetModifiedFlag(false);
    const std::filesystem::path tail = Write("tail.wav", MakePcm16Wav(std::vector<int16_t>(441, 7)));
    c.prepare();
    const std::vector<uint8_t> audioBefore = Doc().audio.data;
    const InstrumentData instrumentBefore = Doc().instrument;
    const size_t shown = host.Shown().size();
    {
      RefuseLargeBlocks refuse(300000);
      if (c.id == 0) {
        EXPECT_FALSE(AppendWavFile(context, tail));
      } else {
        ASSERT_TRUE(registry.Run(c.id, context));
      }
    }
    ASSERT_GT(host.Shown().size(), shown);
    EXPECT_EQ(host.Shown().back().text, "Out of memory.");
    EXPECT_EQ(host.Shown().back().icon, MessageIcon::Error);
    EXPECT_EQ(Doc().audio.data, audioBefore);
    EXPECT_EQ(Doc().instrument, instrumentBefore);
    EXPECT_FALSE(Doc().CanUndo());
    EXPECT_FALSE(Doc().IsModified());
  }
}

// Answers Adjust Loop to BPM with eight beats at 100 BPM.
class EightBeatsAt100 final : public ProcessingDialogs {
 public:
  bool RunAdjustToBpm(AdjustToBpmValues& v) override {
    v.bpm = 100.0;
    v.targetLength = BeatsLengthFrames(100.0, 8, v.sampleRate);
    return true;
  }
};

// Adjust Loop to BPM builds the audio of the new length in its long work,
// from the document's audio itself, and its undo step takes the audio before
// as it lies: the window's thread needs no block the size of the audio.
TEST_F(AudioEditMemoryTest, AdjustToBpmNeedsNoBlockTheSizeOfTheAudioOnTheWindowsThread) {
  EightBeatsAt100 dialogs;
  DeclareChopTempoCommands(registry, dialogs);
  OpenRamp(200000);  // 400000 bytes, padded to 211680 frames
  Doc().instrument.params.bpm = 120.0f;
  Doc().undoHistory.Clear();
  const std::vector<uint8_t> audioBefore = Doc().audio.data;
  const size_t shown = host.Shown().size();
  {
    RefuseLargeBlocks refuse(300000);
    ASSERT_TRUE(registry.Run(cmd::kAdjustLoopToBpm, context));
  }
  EXPECT_EQ(host.Shown().size(), shown);
  ASSERT_EQ(Doc().FrameCount(), 211680);
  EXPECT_TRUE(std::equal(audioBefore.begin(), audioBefore.end(), Doc().audio.data.begin()));
  ASSERT_TRUE(Doc().CanUndo());
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Adjust to BPM");
  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, audioBefore);
}

// A save cut to the device's limit without memory for the part it keeps:
// the file is written and the document cut as it is, but the cut cannot be
// undone, and the user is told so.
TEST_F(AudioEditMemoryTest, ASaveCutWithoutMemoryForTheKeptPartSaysTheCutCannotBeUndone) {
  OpenRamp(30 * 44100);  // 2646000 bytes; 20 s (1764000 bytes) are kept
  Doc().undoHistory.Clear();
  const std::vector<uint8_t> audioBefore = Doc().audio.data;
  host.Answer(MessageAnswer::Yes);
  const std::filesystem::path path = dir.path() / "cut.wav";
  {
    RefuseLargeBlocks refuse(1500000);
    ASSERT_TRUE(Doc().OnSaveDocument(path));
  }
  EXPECT_EQ(host.Shown().back().text,
            "Out of memory.\n\nThe undo step for \"Trim to Device Limit\" could not be kept: the change cannot be "
            "undone.");
  EXPECT_THAT(frame.Lines(), ::testing::Contains("Warning: Failed to save undo snapshot to temp file"));
  EXPECT_THAT(frame.Lines(), ::testing::Contains("Duration: 20.000 seconds (trimmed to the device limit)"));
  ASSERT_EQ(Doc().FrameCount(), 882000);
  EXPECT_TRUE(std::equal(Doc().audio.data.begin(), Doc().audio.data.end(), audioBefore.begin()));
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_FALSE(Doc().IsModified());
  CWavLoader saved;
  ASSERT_TRUE(saved.Load(path));
  EXPECT_EQ(saved.data, Doc().audio.data);
}

}  // namespace
}  // namespace zandrel
