// The clipboard, Append and the length and region-list edits as commands:
// what the user is asked and shown, what the undo history holds afterwards,
// the notifications, and the audio and regions that end up in the document.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "processing/audio_edit_commands.h"
#include "commands/commands.h"
#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "processing/audio_clipboard.h"
#include "support/platform_fakes.h"
#include "support/named_pipe.h"
#include "support/region_frames.h"
#include "support/snapshot_source.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Ev = RecordingObserver::Event;

class AudioEditCommandsTest : public DocumentTest {
 protected:
  // knobs answers each parameter dialog the audio edit commands open, so a test scripts its
  // lengths there before running the command.
  AudioEditCommandsTest() {
    DeclareMenuBar(registry);
    DeclareDocumentCommands(registry);  // Undo
    DeclareAudioEditCommands(registry, knobs);
  }

  // A mono 16-bit ramp (frame i holds i) with |regions|.
  void Open(int64_t frames, std::vector<Region> regions = {}, uint32_t rate = 44100) {
    OpenRamp(frames, rate);
    // The instrument flag is set only when regions are given, so Open(n) yields a document without
    // an instrument.
    Doc().instrument.hasInstrument = !regions.empty();
    Doc().instrument.regions = std::move(regions);
    // The modified flag, the log and the observer events are reset after loading, so each test
    // sees only what its own commands did.
    Doc().SetModifiedFlag(false);
    frame.log.Clear();
    observer.events.clear();
  }
  bool Run(int id) { return registry.Run(id, context); }
  // Reads frame |frame| as one 16-bit sample; this holds only for mono 16-bit audio such as Open
  // makes.
  int16_t SampleAt(int64_t frame) const {
    int16_t v = 0;
    std::memcpy(&v, doc_audio().data.data() + frame * 2, 2);
    return v;
  }
  // Doc() is not const, hence the const_cast to reach the audio from a const method.
  const CWavLoader& doc_audio() const { return const_cast<AudioEditCommandsTest*>(this)->Doc().audio; }
  // Counts only undo entries; redo entries do not show here.
  size_t UndoCount() { return Doc().undoHistory.undoStack.size(); }
  std::string LastUndo() { return Doc().undoHistory.undoStack.back().description; }
  // Puts a block on the clipboard.
  void Offer(const AudioClipboardBlock& block) {
    clipboard.SetData(kAudioClipboardType, EncodeAudioClipboardBlock(block));
  }
  // Leaves an entry on the redo stack (a region-only edit undone).
  void MakeRedoHistory() {
    // After Clear and one recorded region-only edit, Undo moves that edit to the redo stack and
    // leaves the undo stack empty. Events and log are then cleared, so only the command under test
    // shows.
    Doc().undoHistory.Clear();
    ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoRegionsOnly, "Something"));
    Doc().Undo();
    ASSERT_TRUE(Doc().CanRedo());
    observer.events.clear();
    frame.log.Clear();
  }

  CommandRegistry registry;
  ViewSelection view;
  // The commands act on this document and on |view|; tests set the cursor and selection in view,
  // and the commands read and update them through context.
  BasicCommandContext context{&Doc(), &view};
  // The commands read and write this fake. Its refuse flag makes setting data fail, and its
  // unreadable flag makes reading fail.
  FakeClipboard clipboard;
  ScriptedParameterDialogs<ProcessingDialogs> knobs;
};

// A mono 16-bit block of |frames| frames holding -1, -2, ...
AudioClipboardBlock Block(int64_t frames, uint32_t rate = 44100) {
  // Same values as the clipboard tests' Block, -1, -2, ..., but with the source range 0..frames.
  AudioClipboardBlock b;
  b.channels = 1;
  b.sampleRate = rate;
  b.bitsPerSample = 16;
  b.sourceStart = 0;
  b.sourceEnd = frames;
  b.frameCount = frames;
  b.pcm.resize(static_cast<size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(-1 - i);
    std::memcpy(b.pcm.data() + i * 2, &v, 2);
  }
  return b;
}

TEST_F(AudioEditCommandsTest, EveryCommandIsDeclaredWithItsBodyAndPlace) {
  EXPECT_THAT(registry.Problems(), ::testing::IsEmpty());
  for (int id : {cmd::kEditCut, cmd::kEditCopy, cmd::kEditPaste, cmd::kPasteInPlace, cmd::kAppendWav,
                 cmd::kAddSilence, cmd::kDeleteOutsideLoop, cmd::kRemoveAllSilences, cmd::kRemoveAllRegions,
                 cmd::kExportSelection})
    EXPECT_TRUE(registry.HasBody(id)) << id;
  EXPECT_EQ(registry.Find(cmd::kDeleteOutsideLoop)->text, "Delete everyting outside");
  EXPECT_EQ(registry.ShortcutOf(cmd::kEditCut), "Ctrl+X");
  EXPECT_EQ(registry.ShortcutOf(cmd::kEditPaste), "Ctrl+V");
}

// ------------------------------------------------------------ clipboard --

TEST_F(AudioEditCommandsTest, CopyThenPasteInsertsTheSelectionAsANewRegion) {
  Open(10000, {R(0, 4000), R(4000, 10000)});
  view.loopIn = 100;
  view.loopOut = 300;
  // Nothing is on the clipboard yet, so Paste is disabled.
  EXPECT_FALSE(registry.Enabled(cmd::kEditPaste, context));
  // The selection 100..300 has its middle frame at 200, inside [0,4000), so the copy carries that
  // region and its log line says so.
  ASSERT_TRUE(Run(cmd::kEditCopy));
  EXPECT_THAT(frame.Lines(), ElementsAre("Copied 200 samples to clipboard (with region metadata)"));
  EXPECT_EQ(UndoCount(), 0u);  // a copy changes nothing

  view.cursorFrame = 4000;  // a region starting at the cursor moves whole
  ASSERT_TRUE(registry.Enabled(cmd::kEditPaste, context));
  ASSERT_TRUE(Run(cmd::kEditPaste));
  EXPECT_EQ(Doc().FrameCount(), 10200);
  // The pasted frames hold the ramp values 100..299 copied from the selection, and frame 4200
  // holds the 4000 that was at the cursor.
  EXPECT_EQ(SampleAt(4000), 100);
  EXPECT_EQ(SampleAt(4199), 299);
  EXPECT_EQ(SampleAt(4200), 4000);
  EXPECT_EQ(FramesOf(Doc().instrument),
            (std::vector<Frames>{{0, 4000, -1, -1}, {4000, 4200, -1, -1}, {4200, 10200, -1, -1}}));
  // After the paste the selection covers exactly the pasted frames.
  EXPECT_EQ(view.loopIn, 4000);
  EXPECT_EQ(view.loopOut, 4200);
  EXPECT_EQ(LastUndo(), "Paste Audio Data");
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), Contains("Pasted 200 samples at position 4000. Created new region."));
  // The observer sees the stop, then the audio change, then the selection, in that order.
  EXPECT_EQ(observer.Significant(), (std::vector<Ev>{Ev::kStop, Ev::kAudio, Ev::kSelection}));
  EXPECT_GE(context.stops, 1);
}

TEST_F(AudioEditCommandsTest, ARefusedPasteRecordsNothingAndKeepsTheRedoHistory) {
  Open(1000);
  Offer(Block(10));
  struct Case {
    int id;
    int64_t cursor;
    const char* message;
  };
  // Insert refuses a cursor past the 1000 frames. Paste in place refuses 1000 itself, where an
  // insert would append.
  for (const Case& k : {Case{cmd::kEditPaste, 1001, "Cursor position is beyond audio data bounds."},
                        Case{cmd::kPasteInPlace, 1000,
                             "Cursor position is at or beyond audio data bounds. Cannot paste in place."}}) {
    // Each case starts with a fresh redo entry and an empty undo stack.
    MakeRedoHistory();
    view.cursorFrame = k.cursor;
    const size_t shown = host.Shown().size();
    registry.Find(k.id)->run(context);  // past the enable rule, as a stale menu would
    ASSERT_EQ(host.Shown().size(), shown + 1);
    EXPECT_EQ(host.Shown().back().text, k.message);
    EXPECT_EQ(UndoCount(), 0u);
    EXPECT_TRUE(Doc().CanRedo()) << "the redo history survives a refused paste";
    EXPECT_EQ(Doc().FrameCount(), 1000);
    EXPECT_TRUE(observer.Significant().empty());
  }
}

TEST_F(AudioEditCommandsTest, APasteAtTheEndAppendsAndLeavesRegionsEndingThere) {
  Open(1000, {R(0, 1000)});
  Offer(Block(50));
  // Cursor 1000 equals the frame count, so the paste appends, and region [0,1000) neither grows
  // nor moves.
  view.cursorFrame = 1000;
  ASSERT_TRUE(Run(cmd::kEditPaste));
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 1000, -1, -1}, {1000, 1050, -1, -1}}));
  // Both zones spanned the keyboard with root 60: they now share that key
  // instead of lying on top of each other.
  EXPECT_EQ(Doc().instrument.regions[0].hiKey, 60);
  EXPECT_EQ(Doc().instrument.regions[1].loKey, 60);
  EXPECT_EQ(Doc().instrument.regions[1].hiKey, 127);
  EXPECT_EQ(Doc().instrument.regions[1].rootNote, 60);
  // Frame 1049 is the last pasted frame, the block's 50th value.
  EXPECT_EQ(SampleAt(1049), -50);
}

TEST_F(AudioEditCommandsTest, HostileClipboardBlocksAreRefusedWithoutAnyChange) {
  Open(1000, {R(0, 1000)});
  // Block(10) encodes to 96 + 20 bytes; each hostile block below is derived from it.
  const std::vector<uint8_t> good = EncodeAudioClipboardBlock(Block(10));
  // with32 and with16 write |v| in the host's byte order over a copy of the good block.
  auto with32 = [&](size_t offset, uint32_t v) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + offset, &v, 4);
    return b;
  };
  auto with16 = [&](size_t offset, uint16_t v) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + offset, &v, 2);
    return b;
  };
  std::vector<uint8_t> wrapping = with32(92, 0xFFFFFFF0u);  // 96 + n wraps in 32 bits
  std::vector<uint8_t> shortBlock(good.begin(), good.begin() + 60);
  std::vector<uint8_t> moreFrames = good;
  const int64_t frames = 11;  // the header claims a frame more than the bytes hold
  std::memcpy(moreFrames.data() + 32, &frames, 8);
  // Each entry breaks one rule: a PCM byte count near 2^32, a block shorter than the header, one
  // frame more than the bytes hold, rate 0, no channels, 12-bit samples, version 2, and magic
  // bytes unlike the good block's.
  const std::vector<std::vector<uint8_t>> blocks = {wrapping,          shortBlock,        moreFrames,
                                                    with32(10, 0),     with16(8, 0),      with16(14, 12),
                                                    with32(4, 2),      with32(0, 0x4C565251u + 1)};
  for (int id : {cmd::kEditPaste, cmd::kPasteInPlace}) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      clipboard.SetData(kAudioClipboardType, blocks[i]);
      view.cursorFrame = 10;
      const size_t shown = host.Shown().size();
      // Run reports true although the paste is refused; the refusal shows as exactly one Error
      // box.
      ASSERT_TRUE(Run(id));
      ASSERT_EQ(host.Shown().size(), shown + 1) << i;
      EXPECT_EQ(host.Shown().back().text, "Failed to deserialize clipboard data.") << i;
      EXPECT_EQ(host.Shown().back().icon, MessageIcon::Error);
    }
  }
  // After all 16 attempts (8 blocks with each of 2 commands), nothing was recorded, and audio and
  // regions are as opened.
  EXPECT_EQ(UndoCount(), 0u);
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 1000, -1, -1}}));
}

// Rates the converter cannot bring to the document's are refused, naming
// them, before anything is recorded or marked.
TEST_F(AudioEditCommandsTest, ABlockAtARateThatCannotBeConvertedIsRefusedBeforeTheUndoEntry) {
  Open(1000, {R(0, 1000)});
  // Each of the three rates is refused by both paste commands, with a Warning box naming the rate.
  for (const uint32_t rate : {4000000000u, 1u, 44100u * 257u}) {
    for (int id : {cmd::kEditPaste, cmd::kPasteInPlace}) {
      Offer(Block(100, rate));
      view.cursorFrame = 10;
      const size_t shown = host.Shown().size();
      ASSERT_TRUE(Run(id));
      ASSERT_EQ(host.Shown().size(), shown + 1) << rate;
      EXPECT_EQ(host.Shown().back().text, "Cannot paste: the clipboard audio's sample rate of " +
                                              std::to_string(rate) +
                                              " Hz cannot be converted to the document's 44100 Hz.");
      EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
    }
  }
  // No entry was recorded, the document is not marked modified and no resampling line was logged,
  // so the refusal came before any conversion.
  EXPECT_EQ(UndoCount(), 0u);
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_THAT(frame.Lines(), ::testing::Not(Contains(HasSubstr("Resampling"))));
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 1000, -1, -1}}));
}

// A block whose region claims a loop starting after its end pastes a region
// without a loop rather than an inverted one.
TEST_F(AudioEditCommandsTest, AnInvertedLoopInTheBlockIsNotPasted) {
  Open(1000);
  AudioClipboardBlock b = Block(100);
  // Loop start 80 lies after loop end 20.
  b.region = R(0, 100, 80, 20);
  Offer(b);
  view.cursorFrame = 500;
  ASSERT_TRUE(Run(cmd::kEditPaste));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  // Pasted at 500 into a document without regions, the single new region spans 500..600 with no
  // loop.
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{500, 600, -1, -1}}));
  // An ordered loop still comes through.
  b.region = R(0, 100, 20, 80);
  Offer(b);
  // At cursor 0 the region with its ordered loop 20..80 goes in first, and the earlier region
  // shifts by 100 from 500..600 to 600..700.
  view.cursorFrame = 0;
  ASSERT_TRUE(Run(cmd::kEditPaste));
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 100, 20, 80}, {600, 700, -1, -1}}));
}

TEST_F(AudioEditCommandsTest, PasteWithoutClipboardDataSaysSo) {
  Open(1000);
  view.cursorFrame = 5;
  // Calling run directly bypasses the enable rule, so the message for an empty clipboard is shown.
  registry.Find(cmd::kEditPaste)->run(context);
  EXPECT_THAT(host.Texts(), ElementsAre("No Quorvel audio data in clipboard."));
  Offer(Block(5));
  // Data is on the clipboard, but reading it fails.
  clipboard.unreadable = true;
  registry.Find(cmd::kEditPaste)->run(context);
  EXPECT_EQ(host.Texts().back(), "Failed to retrieve clipboard data.");
  // A cursor of -1 disables Paste; run directly, the command shows the cursor message.
  view.cursorFrame = -1;
  EXPECT_FALSE(registry.Enabled(cmd::kEditPaste, context));
  registry.Find(cmd::kEditPaste)->run(context);
  EXPECT_EQ(host.Texts().back(), "No valid cursor position. Please click on the waveform to set the paste location.");
  // None of the three attempts left an undo entry.
  EXPECT_EQ(UndoCount(), 0u);
}

TEST_F(AudioEditCommandsTest, APasteAtAnotherRateIsResampledOrRefused) {
  Open(1000);
  Offer(Block(4800, 48000));
  view.cursorFrame = 0;
  ASSERT_TRUE(Run(cmd::kEditPaste));
  EXPECT_THAT(frame.Lines(), Contains("Resampling clipboard audio: 48000 Hz to 44100 Hz..."));
  EXPECT_THAT(frame.Lines(), Contains(HasSubstr("Resampling complete: 4800 samples to ")));
  const int64_t pasted = Doc().FrameCount() - 1000;
  // 4800 frames at 48000 Hz come to about 4410 at 44100 Hz; the test allows 2 frames either way.
  EXPECT_NEAR(pasted, 4410, 2);
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  // The one new region spans exactly the frames the paste added.
  EXPECT_EQ(Doc().instrument.regions[0].endSample - Doc().instrument.regions[0].startSample, pasted);

  // An 8-bit document (an open converts to 16 bits; other code may not) at
  // another rate is not converted.
  Doc().audio.format = PcmFormat{1, 1, 44100, 44100, 1, 8};
  Doc().audio.data.assign(1000, 128);
  AudioClipboardBlock eight = Block(10, 48000);
  eight.bitsPerSample = 8;
  // Ten bytes are ten one-byte frames, so the block stays consistent, and only its rate differs
  // from the document.
  eight.pcm.resize(10);
  Offer(eight);
  // Clearing the history makes the undo count below reflect this paste alone.
  Doc().undoHistory.Clear();
  view.cursorFrame = 0;
  ASSERT_TRUE(Run(cmd::kEditPaste));
  EXPECT_THAT(host.Texts().back(), HasSubstr("Sample rate mismatch: Clipboard is 48000 Hz, Document is 44100 Hz."));
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_EQ(UndoCount(), 0u);
}

TEST_F(AudioEditCommandsTest, PasteInPlaceOverwritesUpToTheEnd) {
  Open(1000, {R(0, 1000)});
  Offer(Block(50));
  // Of the 50 frames at 980, only 20 fit before 1000. Frames 980..999 get -1..-20, the other 30
  // are dropped, and the length and region stay as they were.
  view.cursorFrame = 980;
  ASSERT_TRUE(registry.Enabled(cmd::kPasteInPlace, context));
  ASSERT_TRUE(Run(cmd::kPasteInPlace));
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_EQ(SampleAt(979), 979);
  EXPECT_EQ(SampleAt(980), -1);
  EXPECT_EQ(SampleAt(999), -20);
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 1000, -1, -1}}));
  EXPECT_EQ(view.loopIn, 980);
  EXPECT_EQ(view.loopOut, 1000);
  EXPECT_EQ(LastUndo(), "Paste In Place");
  EXPECT_THAT(frame.Lines(), Contains("Pasted in place 20 samples at position 980 (clipped 30 samples at end)."));
}

TEST_F(AudioEditCommandsTest, CutRemovesTheSelectionOnlyOnceItIsOnTheClipboard) {
  Open(10000, {R(0, 10000)});
  view.loopIn = 1000;
  view.loopOut = 3000;
  // With refuse set, putting the cut audio on the clipboard fails.
  clipboard.refuse = true;
  ASSERT_TRUE(Run(cmd::kEditCut));
  EXPECT_THAT(host.Texts(), ElementsAre("Failed to set clipboard data."));
  // With the clipboard refusing, no posted task runs, and the audio keeps its 10000 frames.
  EXPECT_EQ(context.RunPosted(), 0);
  EXPECT_EQ(Doc().FrameCount(), 10000);
  EXPECT_EQ(UndoCount(), 0u);

  clipboard.refuse = false;
  // With the clipboard accepting, one posted task runs, and frames 1000..2999 are gone, so frame
  // 1000 now holds 3000.
  ASSERT_TRUE(Run(cmd::kEditCut));
  EXPECT_EQ(context.RunPosted(), 1);
  EXPECT_EQ(Doc().FrameCount(), 8000);
  EXPECT_EQ(LastUndo(), "Remove Audio Data");
  EXPECT_EQ(SampleAt(1000), 3000);
  // What was cut pastes back.
  view.cursorFrame = 1000;
  // Pasting at 1000 puts frames 1000..2999 back, so the frames on both edges hold their own index
  // again.
  ASSERT_TRUE(Run(cmd::kEditPaste));
  EXPECT_EQ(Doc().FrameCount(), 10000);
  for (int64_t f : {999, 1000, 2999, 3000}) EXPECT_EQ(SampleAt(f), f);
}

// A selection that stops just short of either end of the audio takes the
// audio to that end with it; the clipboard holds exactly what went, so that
// pasting it where it was gives back the audio frame for frame.
TEST_F(AudioEditCommandsTest, CutPutsExactlyWhatItRemovedOnTheClipboard) {
  // In frames: 50..5000 also takes the 50 frames before the selection, 4000..9950 takes the 50
  // after it, and 1000..3000 removes exactly the selection.
  const struct {
    int64_t in, out;
    int64_t removedFrom, removedTo;
  } cases[] = {
      {50, 5000, 0, 5000},        // near the start
      {4000, 9950, 4000, 10000},  // near the end
      {1000, 3000, 1000, 3000},   // in the middle
  };
  for (const auto& c : cases) {
    Open(10000, {R(0, 10000)});
    view.loopIn = c.in;
    view.loopOut = c.out;
    ASSERT_TRUE(Run(cmd::kEditCut));
    ASSERT_EQ(context.RunPosted(), 1);
    const int64_t removed = c.removedTo - c.removedFrom;
    EXPECT_EQ(Doc().FrameCount(), 10000 - removed) << c.in;
    // The block must hold exactly as many frames as left the document.
    const std::optional<Bytes> bytes = clipboard.GetData(kAudioClipboardType);
    ASSERT_TRUE(bytes);
    const std::optional<AudioClipboardBlock> block = DecodeAudioClipboardBlock(*bytes);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->frameCount, removed) << c.in;
    // Pasted where the removal began, every frame is back in its place.
    view.cursorFrame = c.removedFrom;
    ASSERT_TRUE(Run(cmd::kEditPaste));
    ASSERT_EQ(Doc().FrameCount(), 10000) << c.in;
    int64_t wrong = 0;
    // Adds 1 for each frame that does not hold its own index.
    for (int64_t f = 0; f < 10000; ++f) wrong += SampleAt(f) != static_cast<int16_t>(f);
    EXPECT_EQ(wrong, 0) << c.in;
  }
}

TEST_F(AudioEditCommandsTest, CopyWithoutAClipboardFailsAndCutKeepsTheAudio) {
  Open(1000);
  view.loopIn = 0;
  view.loopOut = 10;
  // With no clipboard host, Cut cannot open the clipboard: it shows the box, posts nothing and
  // leaves the audio. The host is restored before the checks, so later runs find the fake again.
  SetClipboardHost(nullptr);
  ASSERT_TRUE(Run(cmd::kEditCut));
  SetClipboardHost(&clipboard);
  EXPECT_THAT(host.Texts(), ElementsAre("Failed to open clipboard."));
  EXPECT_EQ(context.PendingTasks(), 0u);
  // loopIn and loopOut both at 0 make an empty selection, which disables Copy.
  view.loopOut = 0;
  EXPECT_FALSE(registry.Enabled(cmd::kEditCopy, context));
}

// --------------------------------------------------------------- Append --

TEST_F(AudioEditCommandsTest, AppendAddsARegionKeyedAboveTheOthers) {
  Open(1000, {R(0, 1000)});
  // With the only region's high key at 127, there is no key above it, so the new region takes 127
  // as its low key, high key and root.
  Doc().instrument.regions[0].hiKey = 127;
  // 441 frames of value 7, at the document's rate, so nothing is resampled; dialogs.Answer
  // supplies the file the command asks for.
  const auto file = Write("tail.wav", MakePcm16Wav(std::vector<int16_t>(441, 7)));
  dialogs.Answer(file);
  ASSERT_TRUE(Run(cmd::kAppendWav));
  EXPECT_EQ(Doc().FrameCount(), 1441);
  ASSERT_EQ(Doc().instrument.regions.size(), 2u);
  const Region& added = Doc().instrument.regions[1];
  EXPECT_EQ(added.startSample, 1000);
  EXPECT_EQ(added.endSample, 1441);
  EXPECT_EQ(added.loKey, 127);
  EXPECT_EQ(added.hiKey, 127);
  EXPECT_EQ(added.rootNote, 127);
  EXPECT_EQ(LastUndo(), "Append WAV");
  // 441 frames at 44100 Hz are 0.010 seconds, and the 1441-frame total is 0.033.
  EXPECT_THAT(frame.Lines(), ElementsAre("--- Appended WAV: tail.wav ---", "Appended 441 samples (0.010 seconds)",
                                         "New region created: samples 1000 - 1441, MIDI keys 127 - 127",
                                         "Total audio duration: 0.033 seconds"));
}

TEST_F(AudioEditCommandsTest, AppendAtAnotherRateAsksFirst) {
  Open(1000);
  const auto file = Write("other.wav", MakePcm16Wav(std::vector<int16_t>(4800, 100), 1, 48000));
  const std::string question =
      "Sample Rate Mismatch:\n\nCurrent project: 44100 Hz\nFile to append: 48000 Hz\n\nDo you want to resample the "
      "appended file to match the project sample rate?";

  // On Cancel the question is the only box shown, and nothing is appended.
  host.Answer(MessageAnswer::Cancel);
  EXPECT_FALSE(AppendWavFile(context, file));
  EXPECT_THAT(host.Texts(), ElementsAre(question));

  // On No a second box says the append is cancelled; nothing is recorded and the length stays
  // 1000.
  host.Answer(MessageAnswer::No);
  EXPECT_FALSE(AppendWavFile(context, file));
  EXPECT_EQ(host.Texts().back(), "Cannot append file with different sample rate.\nOperation cancelled.");
  EXPECT_EQ(UndoCount(), 0u);
  EXPECT_EQ(Doc().FrameCount(), 1000);

  // Beat markers set before an accepted append are cleared by it.
  view.beatMarkers = {10, 20};
  host.Answer(MessageAnswer::Yes);
  EXPECT_TRUE(AppendWavFile(context, file));
  EXPECT_NEAR(Doc().FrameCount() - 1000, 4410, 2);
  EXPECT_TRUE(view.beatMarkers.empty());
  EXPECT_THAT(frame.Lines(), Contains("Resampling other.wav from 48000 Hz to 44100 Hz..."));
  EXPECT_THAT(frame.Lines(), Contains("Resampling complete."));
  // Without regions the new one covers keys 60 to 127.
  EXPECT_EQ(Doc().instrument.regions.at(0).loKey, 60);
  EXPECT_EQ(Doc().instrument.regions.at(0).hiKey, 127);
}

TEST_F(AudioEditCommandsTest, AppendConvertsStereoAndRefusesWhatItCannotConvert) {
  Open(1000);
  // Stereo 16-bit mixes to mono and appends.
  EXPECT_TRUE(AppendWavFile(context, Write("stereo.wav", MakePcm16Wav(std::vector<int16_t>(200, 300), 2))));
  EXPECT_EQ(Doc().FrameCount(), 1100);
  EXPECT_EQ(SampleAt(1099), 300);

  // Three channels stay three channels: their bytes are not appended.
  const size_t undo = UndoCount();
  // 300 samples as 3 channels are 100 frames, which the conversion refuses.
  EXPECT_FALSE(AppendWavFile(context, Write("three.wav", MakePcm16Wav(std::vector<int16_t>(300, 5), 3))));
  EXPECT_EQ(host.Texts().back(), "Error: Audio conversion failed.");
  EXPECT_EQ(Doc().FrameCount(), 1100);
  EXPECT_EQ(UndoCount(), undo);

  // A missing file gives the load-failure text naming the file.
  EXPECT_FALSE(AppendWavFile(context, dir.path() / "missing.wav"));
  EXPECT_EQ(host.Texts().back(), "Failed to load WAV file: missing.wav");
}

// A file the reader refuses gives one box, which names the file and says
// why, and the document stays as it was.
TEST_F(AudioEditCommandsTest, AppendOfAFileTheReaderRefusesShowsOneBoxThatSaysWhy) {
  Open(1000);
  NamedPipe pipe(dir.path() / "pipe.wav");
  ASSERT_TRUE(pipe.Created());
  // Each case gives the file, the single box's text and its icon; the text file's box carries no
  // icon.
  const struct {
    std::filesystem::path file;
    const char* text;
    MessageIcon icon;
  } cases[] = {
      {pipe.Path(), "Failed to load WAV file: pipe.wav\nIt is not a regular file.", MessageIcon::Error},
      {Write("notes.wav", Text("just some text")), "Failed to load WAV file: notes.wav\nIt is not a valid RIFF file.",
       MessageIcon::None},
      {Write("big.wav", Cat({Text("RF64"), LE32(0xFFFFFFFF), Text("WAVEds64"), LE32(28), Bytes(28, 0)})),
       "Failed to load WAV file: big.wav\nIt is an RF64 file (the form of WAV for more than 4 GB of audio), which "
       "cannot be read.",
       MessageIcon::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const size_t shown = host.Shown().size();
    // Each refused file returns false, shows exactly one box, and leaves the length and the undo
    // stack as they were.
    EXPECT_FALSE(AppendWavFile(context, c.file));
    ASSERT_EQ(host.Shown().size(), shown + 1);
    EXPECT_EQ(host.Shown().back().text, c.text);
    EXPECT_EQ(host.Shown().back().icon, c.icon);
    EXPECT_EQ(Doc().FrameCount(), 1000);
    EXPECT_EQ(UndoCount(), 0u);
  }
  EXPECT_FALSE(pipe.Rescued());
}

TEST_F(AudioEditCommandsTest, UndoOfAnAppendBringsTheCursorBackIntoTheAudio) {
  Open(1000);
  // 500 frames are appended, giving 1500.
  ASSERT_TRUE(AppendWavFile(context, Write("tail.wav", MakePcm16Wav(std::vector<int16_t>(500, 1)))));
  // Frame 1400 lies inside the appended part.
  view.cursorFrame = 1400;
  observer.events.clear();
  ASSERT_TRUE(Run(cmd::kEditUndo));
  EXPECT_EQ(Doc().FrameCount(), 1000);
  // After Undo the audio has 1000 frames again, and the cursor is brought to 1000, its end. The
  // last event announces the selection.
  EXPECT_EQ(view.cursorFrame, 1000);
  EXPECT_EQ(observer.Significant().back(), Ev::kSelection);

  // Add Silence then goes in at the end, not past it.
  knobs.Answer(ParameterValues{{"coarse", 0.0f}, {"fine", 0.01f}});
  ASSERT_TRUE(Run(cmd::kAddSilence));
  EXPECT_EQ(Doc().FrameCount(), 1441);
  EXPECT_EQ(SampleAt(999), 999);
  EXPECT_EQ(SampleAt(1000), 0);
  EXPECT_EQ(view.cursorFrame, 1441);
}

// ---------------------------------------------------------- Add Silence --

TEST_F(AudioEditCommandsTest, AddSilenceAsksForItsLengthAndInsertsIt) {
  Open(44100, {R(0, 1000), R(1000, 44100, 2000, 3000)});
  view.cursorFrame = 1000;
  // 2.25 s × 44100 Hz = 99225 frames.
  knobs.Answer(ParameterValues{{"coarse", 1.7f}, {"fine", 0.25f}});
  ASSERT_TRUE(Run(cmd::kAddSilence));
  ASSERT_EQ(knobs.requests.size(), 1u);
  const ParameterDialogRequest& r = knobs.requests[0];
  EXPECT_EQ(r.title, "Add Silence at Cursor");
  EXPECT_EQ(r.configName, "addsilence");
  // Two knobs followed by a section line of explanatory text.
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].key, "coarse");
  EXPECT_EQ(r.items[0].label, "*Coarse");
  EXPECT_EQ(r.items[0].format, "%.0f s");
  EXPECT_EQ(r.items[0].maximum, 20.0f);
  EXPECT_EQ(r.items[0].defaultValue, 1.0f);
  EXPECT_EQ(r.items[0].colour, 0xFF9632u);
  EXPECT_EQ(r.items[1].key, "fine");
  EXPECT_EQ(r.items[1].format, "%+.2f s");
  EXPECT_EQ(r.items[1].colour, 0xFFC864u);
  EXPECT_TRUE(r.items[2].section);
  EXPECT_EQ(r.items[2].label, "Inserts silence at the current cursor position.");

  // The knob showed "2 s": 2.25 s go in.
  EXPECT_EQ(Doc().FrameCount(), 44100 + 99225);
  // Region [0,1000) ends at the cursor and stays. Region [1000,44100) starts at it and shifts by
  // 99225 along with its loop 2000..3000, giving 100225..143325 with loop 101225..102225.
  EXPECT_EQ(FramesOf(Doc().instrument),
            (std::vector<Frames>{{0, 1000, -1, -1}, {100225, 143325, 101225, 102225}}));
  // The cursor moves to the end of the inserted silence.
  EXPECT_EQ(view.cursorFrame, 100225);
  EXPECT_THAT(frame.Lines(), ElementsAre("Inserted 2.25 seconds (99225 samples) of silence"));
  EXPECT_EQ(LastUndo(), "Add Silence");
}

TEST_F(AudioEditCommandsTest, AddSilenceOfNothingStillRecordsItsStep) {
  Open(1000);
  view.cursorFrame = 10;
  knobs.Answer(ParameterValues{{"coarse", 0.0f}, {"fine", 0.0f}});
  ASSERT_TRUE(Run(cmd::kAddSilence));
  // A zero length adds no frames, yet it records an undo entry and a log line.
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_EQ(LastUndo(), "Add Silence");
  EXPECT_THAT(frame.Lines(), ElementsAre("Inserted 0.00 seconds (0 samples) of silence"));

  // Cancelling the dialog leaves the one entry from the run above.
  knobs.Answer(std::nullopt);  // Cancel
  ASSERT_TRUE(Run(cmd::kAddSilence));
  EXPECT_EQ(UndoCount(), 1u);

  // A cursor of -1 makes the command show the cursor message.
  view.cursorFrame = -1;
  ASSERT_TRUE(Run(cmd::kAddSilence));
  EXPECT_THAT(host.Texts(), ElementsAre("Please set cursor position first."));
}

// ------------------------------------------------------- Delete Outside --

TEST_F(AudioEditCommandsTest, DeleteOutsideKeepsTheSelectionAfterAsking) {
  Open(10000, {R(0, 1000), R(9000, 10000)});
  view.loopIn = 2000;
  view.loopOut = 5000;
  view.cursorFrame = 9500;
  // On No the audio keeps all 10000 frames, and nothing is recorded.
  host.Answer(MessageAnswer::No);
  ASSERT_TRUE(Run(cmd::kDeleteOutsideLoop));
  EXPECT_EQ(host.Texts().back(),
            "This will delete:\n- Everything before sample 2000\n- Everything after sample 5000\n\nOnly the loop "
            "region (3000 samples) will remain.\n\nContinue?");
  EXPECT_EQ(UndoCount(), 0u);
  EXPECT_EQ(Doc().FrameCount(), 10000);

  host.Answer(MessageAnswer::Yes);
  // On Yes only frames 2000..4999 remain: 3000 frames, the first of which holds 2000. Both regions
  // lay wholly outside that range, so a default region spans the remaining audio.
  ASSERT_TRUE(Run(cmd::kDeleteOutsideLoop));
  EXPECT_EQ(Doc().FrameCount(), 3000);
  EXPECT_EQ(SampleAt(0), 2000);
  EXPECT_THAT(frame.Lines(), Contains("WARNING: All regions were removed. Creating default region."));
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 3000, -1, -1}}));
  // Cursor 9500 lay in the deleted part; the cursor and selection are reset to 0 and 0..3000.
  EXPECT_EQ(view.cursorFrame, 0);
  EXPECT_EQ(view.loopIn, 0);
  EXPECT_EQ(view.loopOut, 3000);
  EXPECT_EQ(LastUndo(), "Delete Outside Loop");
  EXPECT_EQ(observer.Significant(), (std::vector<Ev>{Ev::kStop, Ev::kAudio, Ev::kSelection}));

  // A selection covering the whole audio leaves nothing to delete, which the command says.
  view.loopIn = 0;
  view.loopOut = 3000;
  ASSERT_TRUE(Run(cmd::kDeleteOutsideLoop));
  EXPECT_EQ(host.Texts().back(), "Loop already spans the entire file. Nothing to delete.");
}

// -------------------------------------------------- Remove All Silences --

TEST_F(AudioEditCommandsTest, RemoveAllSilencesCutsStretchesOfFiftyMillisecondsOrMore) {
  // Loud, 2205 silent frames (exactly 50 ms), loud, 2204 silent, loud.
  std::vector<int16_t> s;
  auto add = [&](size_t n, int16_t v) { s.insert(s.end(), n, v); };
  add(1000, 1000);
  add(2205, 163);  // below 163.835
  add(1000, 1000);
  add(2204, 0);
  add(1000, 1000);
  // This test loads through LoadWav rather than Open, so it clears the undo history itself.
  ASSERT_TRUE(Doc().LoadWav(Write("gaps.wav", MakePcm16Wav(s))));
  Doc().undoHistory.Clear();
  view.cursorFrame = static_cast<int64_t>(s.size());
  // Selection 500..7000 covers both quiet stretches: frames 1000..3204 and 4205..6408.
  view.loopIn = 500;
  view.loopOut = 7000;
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Run(cmd::kRemoveAllSilences));
  // 2205 frames at 44100 Hz are 0.05 seconds; the 2204-frame stretch is not counted.
  EXPECT_THAT(host.Texts(), ElementsAre("Found 1 silent region(s) totaling 0.05 seconds. Remove them?"));
  EXPECT_EQ(Doc().FrameCount(), static_cast<int64_t>(s.size()) - 2205);
  EXPECT_EQ(SampleAt(999), 1000);
  // Frame 1000 now holds the loud stretch that began at 3205.
  EXPECT_EQ(SampleAt(1000), 1000);
  EXPECT_EQ(SampleAt(2000), 0);  // the shorter stretch stays
  EXPECT_EQ(view.loopIn, 500);
  // loopIn lies before the removed stretch and stays. loopOut lies after it and moves back by
  // 2205.
  EXPECT_EQ(view.loopOut, 7000 - 2205);
  EXPECT_EQ(view.cursorFrame, Doc().FrameCount());  // clamped into the shorter audio
  EXPECT_EQ(LastUndo(), "Remove Silence");
  EXPECT_THAT(frame.Lines(), Contains("Removed 1 silent region(s)."));

  // Answered No: nothing changes.
  view.loopIn = 0;
  view.loopOut = 3000;
  host.Answer(MessageAnswer::No);
  ASSERT_TRUE(Run(cmd::kRemoveAllSilences));
  // In the shortened audio, the selection 0..3000 holds only part of the 2204-frame stretch now at
  // 2000, which is too short, so no silence is reported. The undo count stays at the one Remove
  // Silence entry.
  EXPECT_EQ(host.Texts().back(), "No significant silence detected in the selection.");
  EXPECT_EQ(UndoCount(), 1u);
}

TEST_F(AudioEditCommandsTest, RemoveAllSilencesNeedsARange) {
  Open(1000, {R(0, 1000)});
  // Open sets no selection, so the command asks for one.
  ASSERT_TRUE(Run(cmd::kRemoveAllSilences));
  EXPECT_THAT(host.Texts(), ElementsAre("No valid loop region set. Use Playback > Set Loop In/Out first."));
}

// ------------------------------------------- the undo step of each edit --

// The edits that build the audio anew hand the audio before them to their
// undo entry as it lies (the window's thread copies none of it for the
// snapshot), and Undo and Redo each bring back exactly what was there.
TEST_F(AudioEditCommandsTest, LengthChangingEditsGiveTheirUndoStepTheAudioItselfAndUndoAndRedoExactly) {
  const struct Case {
    const char* label;
    std::function<void()> run;
    int64_t framesAfter;
  } cases[] = {
      {"Paste Audio Data",
       [&] {
         Offer(Block(200));
         view.cursorFrame = 4000;
         ASSERT_TRUE(Run(cmd::kEditPaste));
       },
       10200},
      {"Add Silence",
       [&] {
         view.cursorFrame = 500;
         knobs.Answer(ParameterValues{{"coarse", 0.0f}, {"fine", 0.01f}});
         ASSERT_TRUE(Run(cmd::kAddSilence));
       },
       10441},
      {"Delete Outside Loop",
       [&] {
         view.loopIn = 2000;
         view.loopOut = 5000;
         host.Answer(MessageAnswer::Yes);
         ASSERT_TRUE(Run(cmd::kDeleteOutsideLoop));
       },
       3000},
      {"Remove Silence",
       [&] {
         view.loopIn = 0;
         view.loopOut = 10000;
         host.Answer(MessageAnswer::Yes);
         ASSERT_TRUE(Run(cmd::kRemoveAllSilences));
       },
       4000},
      {"Append WAV",
       [&] { ASSERT_TRUE(AppendWavFile(context, Write("tail.wav", MakePcm16Wav(std::vector<int16_t>(441, 7))))); },
       10441},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Region [0,4000) has loop 1000..3000, which Undo and Redo must bring back with the rest of
    // the instrument.
    Open(10000, {R(0, 4000, 1000, 3000), R(4000, 10000)});
    // Two silent stretches of 3000 frames (for Remove Silence).
    std::fill(Doc().audio.data.begin() + 2 * 1000, Doc().audio.data.begin() + 2 * 4000, 0);
    std::fill(Doc().audio.data.begin() + 2 * 6000, Doc().audio.data.begin() + 2 * 9000, 0);
    // probe collects the address of each buffer a snapshot was written from.
    SnapshotSourceProbe probe(Doc().undoHistory);
    // The address of the audio before the edit. The check below requires the one snapshot to come
    // from this very buffer.
    const uint8_t* const held = Doc().audio.data.data();
    const std::vector<uint8_t> audioBefore = Doc().audio.data;
    const InstrumentData instrumentBefore = Doc().instrument;
    c.run();
    ASSERT_EQ(LastUndo(), c.label);
    ASSERT_EQ(Doc().FrameCount(), c.framesAfter);
    EXPECT_THAT(probe.Sources(), ElementsAre(held)) << "the snapshot was written from a copy";
    const std::vector<uint8_t> audioAfter = Doc().audio.data;
    const InstrumentData instrumentAfter = Doc().instrument;

    // Undo must bring back the exact bytes and instrument from before the edit, and Redo those
    // from after it.
    ASSERT_TRUE(Run(cmd::kEditUndo));
    EXPECT_EQ(Doc().audio.data, audioBefore);
    EXPECT_EQ(Doc().instrument, instrumentBefore);
    ASSERT_TRUE(Run(cmd::kEditRedo));
    EXPECT_EQ(Doc().audio.data, audioAfter);
    EXPECT_EQ(Doc().instrument, instrumentAfter);
  }
}

// --------------------------------------------------- Remove All Regions --

TEST_F(AudioEditCommandsTest, RemoveAllRegionsAsksAndUndoBringsThemBack) {
  Open(1000);
  // With no regions the command only says so.
  ASSERT_TRUE(Run(cmd::kRemoveAllRegions));
  EXPECT_THAT(host.Texts(), ElementsAre("There are no regions to remove."));

  Doc().instrument.hasInstrument = true;
  Doc().instrument.regions = {R(0, 500), R(500, 1000)};
  Doc().instrument.params.bpm = 97.0f;
  view.loopIn = 0;
  view.loopOut = 500;
  view.selectedRegion = 0;
  // The answers are used in order: No for the first run, which keeps both regions, and Yes for the
  // second.
  host.Answer(MessageAnswer::No).Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Run(cmd::kRemoveAllRegions));
  EXPECT_EQ(Doc().instrument.regions.size(), 2u);
  ASSERT_TRUE(Run(cmd::kRemoveAllRegions));
  EXPECT_EQ(host.Shown().back().text, "Are you sure you want to remove all 2 region(s)?\n\nThis action can be undone.");
  EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
  // The regions go, but the instrument flag and parameters such as bpm stay. The selection and the
  // selected region are reset to -1.
  EXPECT_TRUE(Doc().instrument.regions.empty());
  EXPECT_TRUE(Doc().instrument.hasInstrument);
  EXPECT_EQ(Doc().instrument.params.bpm, 97.0f);
  EXPECT_EQ(view.loopIn, -1);
  EXPECT_EQ(view.selectedRegion, -1);
  EXPECT_EQ(LastUndo(), "Remove All Regions");
  EXPECT_THAT(frame.Lines(), Contains("All regions removed."));
  // Undo restores both regions with their original frames.
  ASSERT_TRUE(Run(cmd::kEditUndo));
  EXPECT_EQ(FramesOf(Doc().instrument), (std::vector<Frames>{{0, 500, -1, -1}, {500, 1000, -1, -1}}));
}

// ----------------------------------------------------- Export Selection --

TEST_F(AudioEditCommandsTest, ExportSelectionWritesAFileAndLeavesTheDocumentAlone) {
  Open(8000, {R(0, 3000), R(3000, 8000)});
  // The default save name shown below is built from this path's name.
  Doc().SetPathName(dir.path() / "kick.wav");
  Doc().SetModifiedFlag(false);
  // A copy of the chunks, used to show the export leaves the document's chunks as they were.
  const std::vector<RiffChunk> chunks = Doc().audio.chunks;
  view.loopIn = 1000;
  view.loopOut = 5000;
  const auto target = dir.path() / "out.wav";
  dialogs.Answer(target);
  ASSERT_TRUE(Run(cmd::kExportSelection));
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].defaultPath.filename(), "kick_kick_selection.wav");
  EXPECT_EQ(dialogs.saveRequests[0].defaultExtension, "wav");

  CQuorvelDoc exported;
  ASSERT_TRUE(exported.LoadWav(target));
  EXPECT_EQ(exported.FrameCount(), 4000);
  // Selection 1000..5000 gives 4000 frames. Each region is cut to the selection and shifted by
  // −1000: [0,3000) becomes 0..2000, and [3000,8000) becomes 2000..4000.
  EXPECT_EQ(FramesOf(exported.instrument), (std::vector<Frames>{{0, 2000, -1, -1}, {2000, 4000, -1, -1}}));
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(UndoCount(), 0u);
  EXPECT_EQ(Doc().audio.chunks, chunks);
  EXPECT_EQ(Doc().FrameCount(), 8000);
  // 4000 frames at 44100 Hz are 0.0907 s, shown as 0.091.
  EXPECT_THAT(frame.Lines(), Contains(HasSubstr("(4000 samples, 0.091 seconds)")));

  // An end of 8001 lies past the 8000 frames, so the command refuses before any save dialog.
  view.loopOut = 8001;
  ASSERT_TRUE(Run(cmd::kExportSelection));
  EXPECT_EQ(host.Texts().back(), "Selection end is beyond audio data.");
  // An end of 8000 is accepted: the save dialog opens, and the std::nullopt answer cancels it.
  view.loopOut = 8000;
  dialogs.Answer(std::nullopt);
  ASSERT_TRUE(Run(cmd::kExportSelection));
  EXPECT_EQ(dialogs.saveRequests.size(), 2u);  // accepted up to the last frame, then cancelled
}

}  // namespace
}  // namespace zandrel
