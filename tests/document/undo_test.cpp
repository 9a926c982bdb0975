#include <gmock/gmock.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <regex>
#include <thread>

#include "document/edit_transaction.h"
#include "document/quorvel_doc.h"
#include "document_fixture.h"
#include "support/file_limits.h"

// A test may make large allocations fail, as on a machine out of memory:
// every allocation of at least gFailFrom bytes throws std::bad_alloc, on
// every thread or (gFailOnWindowThread false) on all but the one that armed
// it. Unarmed, it is the plain allocator. AddressSanitizer brings its own
// allocator, which must not be replaced: there the test that needs this one
// is skipped.
namespace {
std::atomic<size_t> gFailFrom{SIZE_MAX};
std::atomic<bool> gFailOnWindowThread{true};
std::thread::id gWindowThread;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFailingAllocator = false;
#else
constexpr bool kFailingAllocator = true;
#endif
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t bytes) {
  if (bytes >= gFailFrom.load(std::memory_order_relaxed) &&
      (gFailOnWindowThread.load(std::memory_order_relaxed) || std::this_thread::get_id() != gWindowThread)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using UndoEv = RecordingObserver::Event;
namespace fs = std::filesystem;

class UndoTest : public DocumentTest {
 protected:
  void SetUp() override {
    OpenRamp(1000, 44100, {{"smpl", SmplBody(60)}});
    frame.log.Clear();
    observer.events.clear();
  }
  // An audio edit as the processing commands make one.
  void AudioEdit(int16_t value, const std::string& what = "Gain") {
    std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, what);
    ASSERT_TRUE(edit);
    Doc().NotifyAudioAboutToChange();
    WriteLE16(Doc().audio.data.data(), static_cast<uint16_t>(value));
    edit->Commit(DocumentChange::kAudio);
  }
  int16_t FirstSample() { return static_cast<int16_t>(ReadLE16(Doc().audio.data.data())); }
  size_t SnapshotFiles() {
    const fs::path& folder = Doc().undoHistory.snapshotFolder;
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

TEST_F(UndoTest, AudioUndoAndRedoRestoreTheBytesAndChunks) {
  const CWavLoader original = Doc().audio.Clone();
  AudioEdit(-5);
  Doc().audio.chunks.clear();
  Doc().audio.data.resize(10);
  EXPECT_EQ(SnapshotFiles(), 1u);
  observer.events.clear();

  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, original.data);
  EXPECT_EQ(Doc().audio.chunks, original.chunks);
  EXPECT_EQ(Doc().audio.format, original.format);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), ElementsAre("Undo: Gain"));
  EXPECT_EQ(observer.Significant(), (std::vector<UndoEv>{UndoEv::kStop, UndoEv::kAudio}));
  ASSERT_EQ(Doc().undoHistory.redoStack.size(), 1u);
  EXPECT_EQ(Doc().undoHistory.redoStack.back().description, "Redo");
  EXPECT_EQ(SnapshotFiles(), 1u);  // the redo snapshot; the consumed one is gone

  Doc().Redo();
  EXPECT_EQ(Doc().audio.data.size(), 10u);
  EXPECT_EQ(FirstSample(), -5);
  EXPECT_TRUE(Doc().audio.chunks.empty());
  EXPECT_THAT(frame.Lines(), ElementsAre("Undo: Gain", "Redo: Redo"));  // the redo entry is labelled "Redo"
  EXPECT_TRUE(Doc().CanUndo());
  EXPECT_FALSE(Doc().CanRedo());
}

TEST_F(UndoTest, RegionsOnlyUndoLeavesTheAudioAlone) {
  Doc().instrument.hasInstrument = true;
  std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoRegionsOnly, "Split Region");
  ASSERT_TRUE(edit);
  Doc().instrument.regions.push_back({0, 500});
  edit->Commit(DocumentChange::kInstrument);
  const auto data = Doc().audio.data;
  observer.events.clear();
  Doc().Undo();
  EXPECT_TRUE(Doc().instrument.regions.empty());
  EXPECT_EQ(Doc().audio.data, data);
  ASSERT_EQ(Doc().undoHistory.redoStack.size(), 1u);
  EXPECT_EQ(Doc().undoHistory.redoStack[0].kind, kUndoRegionsOnly);
  EXPECT_EQ(Doc().undoHistory.redoStack[0].description, "Redo");
  EXPECT_EQ(observer.Significant(), (std::vector<UndoEv>{UndoEv::kInstrument}));  // no stop for regions only
  Doc().Redo();
  EXPECT_EQ(Doc().instrument.regions.size(), 1u);
  EXPECT_EQ(SnapshotFiles(), 0u);
}

TEST_F(UndoTest, TheUndoStackKeepsFiftyEntriesAndDeletesTheOldestSnapshot) {
  AudioEdit(1, "first");
  const fs::path firstSnapshot = Doc().undoHistory.undoStack.front().snapshotPath;
  EXPECT_TRUE(std::regex_match(firstSnapshot.filename().string(),
                               std::regex(R"(Quorvel_\d{8}_\d{6}_\d{4}\.wav)")))
      << firstSnapshot;
  for (int i = 2; i <= 51; ++i) AudioEdit(static_cast<int16_t>(i));
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), 50u);
  EXPECT_FALSE(fs::exists(firstSnapshot));
  EXPECT_EQ(SnapshotFiles(), 50u);
  EXPECT_EQ(Doc().undoHistory.undoStack.front().description, "Gain");
}

TEST_F(UndoTest, ANewEditClearsTheRedoStackAndItsSnapshots) {
  AudioEdit(7);
  Doc().Undo();
  const fs::path redoSnapshot = Doc().undoHistory.redoStack.back().snapshotPath;
  ASSERT_TRUE(fs::exists(redoSnapshot));
  AudioEdit(9);
  EXPECT_FALSE(Doc().CanRedo());
  EXPECT_FALSE(fs::exists(redoSnapshot));
}

TEST_F(UndoTest, AnUnreadableSnapshotDropsItsEntrySoOlderOnesStayReachable) {
  AudioEdit(3);
  AudioEdit(4);
  const struct {
    const char* name;
    void (*spoil)(const fs::path&);
    std::vector<std::string> boxes;  // the reader's, when it could open the snapshot
  } cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }, {}},
      {"damaged", [](const fs::path& p) { WriteFileBytes(p, Text("not a wav")); }, {"This is not a valid RIFF file."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioEdit(5);
    const size_t entries = Doc().undoHistory.undoStack.size();
    c.spoil(Doc().undoHistory.undoStack.back().snapshotPath);
    frame.log.Clear();
    const auto data = Doc().audio.data;
    const size_t shown = host.Texts().size();
    Doc().Undo();
    const std::vector<std::string> texts = host.Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(shown), texts.end()), c.boxes);
    EXPECT_THAT(frame.Lines(), ElementsAre("Error: Failed to restore audio from undo"));
    EXPECT_EQ(Doc().audio.data, data);
    EXPECT_EQ(Doc().undoHistory.undoStack.size(), entries - 1);  // the spoilt entry is gone
    EXPECT_FALSE(Doc().CanRedo());
    EXPECT_EQ(SnapshotFiles(), entries - 1);  // no snapshot of the failed step stays behind
  }
  // The older entries still work.
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 3);
  Doc().Undo();
  EXPECT_EQ(FirstSample(), 0);
}

TEST_F(UndoTest, ASnapshotThatCannotBeWrittenAsksWhetherToGoOnWithoutUndo) {
  AudioEdit(3);
  Doc().Undo();  // one redo entry
  const fs::path folder = Doc().undoHistory.snapshotFolder;
  Doc().undoHistory.snapshotFolder = "/dev/null/cannot-exist";
  for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
    host.Answer(answer);
    std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, "Normalize");
    EXPECT_EQ(edit.has_value(), answer == MessageAnswer::Yes);
    if (edit) edit->Commit(DocumentChange::kAudio);
    ASSERT_FALSE(host.Shown().empty());
    EXPECT_THAT(host.Shown().back().text,
                ::testing::StartsWith("The undo step for \"Normalize\" could not be stored: cannot create a file"));
    EXPECT_THAT(host.Shown().back().text, ::testing::HasSubstr("go on without undo?"));
    EXPECT_EQ(host.Shown().back().buttons, MessageButtons::YesNo);
    EXPECT_THAT(frame.Lines(), Contains("Warning: Failed to save undo snapshot to temp file"));
    EXPECT_FALSE(Doc().CanUndo());  // nothing recorded either way
    EXPECT_TRUE(Doc().CanRedo());   // untouched
  }
  EXPECT_EQ(host.PendingAnswers(), 0u);

  // Redo needs a snapshot of the current audio first; without one, nothing moves.
  Doc().Redo();
  EXPECT_THAT(frame.Lines(), Contains("Error: Failed to save undo snapshot"));
  EXPECT_TRUE(Doc().CanRedo());
  Doc().undoHistory.snapshotFolder = folder;
  Doc().Redo();
  EXPECT_EQ(FirstSample(), 3);
}

// With the temporary folder full, Undo and Redo say that their step could
// not be prepared; no file of the user's is involved, so none is spoken of.
TEST_F(UndoTest, AFullTemporaryFolderSaysTheStepCouldNotBePrepared) {
  OpenRamp(4000);  // 8 KB snapshots: more than the disk takes below
  AudioEdit(3);
  AudioEdit(4);
  Doc().Undo();  // one entry each way
  const struct {
    bool undo;
    const char* start;
    const char* end;
  } cases[] = {
      {true, "The undo step could not be prepared: ", "\nNothing was undone."},
      {false, "The redo step could not be prepared: ", "\nNothing was redone."},
  };
  for (const auto& c : cases) {
    const auto child = [&] {
      LimitFileSize(1024);
      const int16_t before = FirstSample();
      c.undo ? Doc().Undo() : Doc().Redo();
      const std::string text = host.Texts().empty() ? std::string() : host.Texts().back();
      std::fprintf(stderr, "[%s]", text.c_str());
      const size_t n = std::strlen(c.end);
      const bool ends = text.size() >= n && text.compare(text.size() - n, std::string::npos, c.end) == 0;
      const bool unchanged = FirstSample() == before && Doc().CanUndo() && Doc().CanRedo();
      std::exit(text.rfind(c.start, 0) == 0 && ends && unchanged ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.start;
  }
}

TEST_F(UndoTest, OpeningAndTheDocumentsEndDeleteTheSnapshots) {
  AudioEdit(1);
  AudioEdit(2);
  Doc().Undo();
  const fs::path folder = Doc().undoHistory.snapshotFolder;
  EXPECT_EQ(SnapshotFiles(), 2u);
  OpenRamp(10);
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_FALSE(Doc().CanRedo());
  EXPECT_EQ(SnapshotFiles(), 0u);
  AudioEdit(5);
  DestroyDoc();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UndoTest, SnapshotsArePrivateToTheUser) {
  AudioEdit(1);
  struct stat st {};
  ASSERT_EQ(::stat(Doc().undoHistory.undoStack.back().snapshotPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Doc().undoHistory.snapshotFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Holds every snapshot write back until Open(); then writes as the history
// would. A write on the test's own thread (the
// window's) is not held, only counted: the edit would wait for it.
class GatedWriter {
 public:
  explicit GatedWriter(CUndoHistory& history) : original_(history.Writer()), window_(std::this_thread::get_id()) {
    history.SetWriter([this](const CWavLoader& audio, ByteSink& sink, std::string& error) {
      std::unique_lock lock(mutex_);
      if (std::this_thread::get_id() == window_) {
        ++onWindowThread;
      } else {
        changed_.wait(lock, [this] { return open_; });
      }
      return original_(audio, sink, error);
    });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  int onWindowThread = 0;

 private:
  SnapshotWriter original_;
  std::thread::id window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A snapshot of long audio is written while the edit goes on: the edit
// returns with the write held back, and an Undo right after it (the write
// still not done when it starts) waits for it and restores the audio, its
// chunks and the regions exactly; Redo brings the edit back.
TEST_F(UndoTest, AnEditDoesNotWaitForItsSnapshotAndUndoRightAfterRestoresExactly) {
  Doc().undoHistory.SetBackgroundFrom(0);  // every snapshot as a long file's
  Doc().instrument.hasInstrument = true;
  Doc().instrument.regions = {{0, 400}, {400, 1000}};
  const CWavLoader original = Doc().audio.Clone();
  const InstrumentData regions = Doc().instrument;
  GatedWriter gate(Doc().undoHistory);

  std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, "Gain");
  ASSERT_TRUE(edit);
  Doc().NotifyAudioAboutToChange();
  WriteLE16(Doc().audio.data.data(), static_cast<uint16_t>(-5));
  Doc().audio.data.resize(200);
  Doc().instrument.regions.pop_back();
  edit->Commit(DocumentChange::kAudio);
  // The edit is done and recorded while its snapshot is still being written.
  EXPECT_EQ(gate.onWindowThread, 0);
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  ASSERT_TRUE(Doc().undoHistory.undoStack.back().pending);
  EXPECT_FALSE(Doc().undoHistory.undoStack.back().pending->Finished());

  bool ranLongWork = false;
  Doc().Undo([&](const std::function<bool(const WorkProgress&)>& read) {
    ranLongWork = true;
    gate.Open();  // the write ends while Undo waits for it
    return read({});
  });
  EXPECT_TRUE(ranLongWork);
  EXPECT_EQ(Doc().audio.data, original.data);
  EXPECT_EQ(Doc().audio.chunks, original.chunks);
  EXPECT_EQ(Doc().audio.format, original.format);
  EXPECT_EQ(Doc().instrument, regions);
  EXPECT_THAT(frame.Lines(), ElementsAre("Undo: Gain"));

  Doc().Redo();
  EXPECT_EQ(Doc().audio.data.size(), 200u);
  EXPECT_EQ(FirstSample(), -5);
  EXPECT_EQ(Doc().instrument.regions.size(), 1u);
  Doc().undoHistory.WaitUntilIdle();
  EXPECT_EQ(SnapshotFiles(), 1u);  // the undo entry's, written; Redo's own went
}

// An edit that computes its audio apart swaps it in: the old audio becomes
// the snapshot as it is, and Undo brings back exactly that.
TEST_F(UndoTest, AReplacedAudioBecomesTheSnapshotWithoutACopy) {
  Doc().undoHistory.SetBackgroundFrom(0);
  const CWavLoader original = Doc().audio.Clone();
  std::vector<uint8_t> next(Doc().audio.data.size() * 2, 7);
  const uint8_t* newBuffer = next.data();
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(Doc(), "Stretch");
  ASSERT_TRUE(edit);
  Doc().NotifyAudioAboutToChange();
  edit->ReplaceAudioData(std::move(next));
  EXPECT_EQ(Doc().audio.data.data(), newBuffer);
  ASSERT_TRUE(Doc().undoHistory.undoStack.empty());  // not before Commit
  edit->Commit(DocumentChange::kAudio);
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  Doc().undoHistory.WaitUntilIdle();

  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, original.data);
  EXPECT_EQ(Doc().audio.chunks, original.chunks);
  Doc().Redo();
  EXPECT_EQ(Doc().audio.data, std::vector<uint8_t>(original.data.size() * 2, 7));
}

// A transaction that ends without Commit leaves both stacks as they were,
// also while its snapshot is still being written, and leaves no file.
TEST_F(UndoTest, ARollbackWhileTheSnapshotIsWrittenLeavesTheStacksAndNoFile) {
  Doc().undoHistory.SetBackgroundFrom(0);
  AudioEdit(3, "first");
  Doc().Undo();
  AudioEdit(4, "second");
  Doc().Undo();  // one entry each way
  Doc().undoHistory.WaitUntilIdle();
  const std::deque<UndoState> undo = Doc().undoHistory.undoStack;
  const std::deque<UndoState> redo = Doc().undoHistory.redoStack;
  const size_t files = SnapshotFiles();
  GatedWriter gate(Doc().undoHistory);
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing);
    {
      std::optional<EditTransaction> edit = replacing ? EditTransaction::BeginReplacingAudio(Doc(), "Dropped")
                                                      : EditTransaction::Begin(Doc(), kUndoWithAudio, "Dropped");
      ASSERT_TRUE(edit);
      if (replacing) edit->ReplaceAudioData(Doc().audio.data);
    }
    EXPECT_EQ(Doc().undoHistory.undoStack, undo);
    EXPECT_EQ(Doc().undoHistory.redoStack, redo);
  }
  gate.Open();
  Doc().undoHistory.WaitUntilIdle();
  EXPECT_EQ(SnapshotFiles(), files);
  for (const UndoState& s : Doc().undoHistory.redoStack) EXPECT_TRUE(fs::exists(s.snapshotPath));
}

// A disk that fills up while a snapshot is written in the background: the
// entry keeps the audio in memory, the user is told at the next step, and
// Undo and Redo still restore exactly.
TEST_F(UndoTest, AFailedBackgroundWriteIsReportedAndTheHistoryStaysUsable) {
  OpenRamp(4000);  // 8 KB snapshots: more than the disk takes below
  const std::vector<uint8_t> original = Doc().audio.data;
  Doc().undoHistory.SetBackgroundFrom(0);
  const auto child = [&] {
    LimitFileSize(1024);
    AudioEdit(3);
    Doc().undoHistory.WaitUntilIdle();
    const bool quiet = host.Texts().empty();  // nothing said while the window went on
    AudioEdit(4);                             // the next step tells
    const std::vector<std::string> texts = host.Texts();
    const bool told = texts.size() == 1 &&
                      texts[0].rfind("The undo step for Gain: write failed: ", 0) == 0 &&
                      texts[0].find("kept in memory") != std::string::npos;
    const auto& lines = frame.Lines();
    const bool logged = std::count(lines.begin(), lines.end(), "Warning: Failed to save undo snapshot to temp file") == 1;
    Doc().Undo();
    Doc().Undo();
    const bool restored = Doc().audio.data == original && !Doc().CanUndo() && Doc().CanRedo();
    Doc().Redo();
    Doc().Redo();
    const bool redone = FirstSample() == 4;
    std::fprintf(stderr, "[quiet %d told %d logged %d restored %d redone %d] %s", quiet, told, logged, restored,
                 redone, texts.empty() ? "" : texts[0].c_str());
    std::exit(quiet && told && logged && restored && redone ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Undo of an entry whose snapshot is still being written waits for the
// write, saying meanwhile that it waits (so Cancel is felt), and then reads
// the finished file. It must not take the audio from the entry's memory
// while the writer still reads it. The write is held until the read says it
// waits; should the read never say so, a rescue opens it after 10 s and the
// test fails instead of hanging.
TEST_F(UndoTest, UndoWaitsForAWriteUnderWayAndThenReadsTheFinishedFile) {
  Doc().undoHistory.SetBackgroundFrom(0);
  const std::vector<uint8_t> original = Doc().audio.data;
  GatedWriter gate(Doc().undoHistory);
  AudioEdit(-5);
  const std::shared_ptr<PendingSnapshot> pending = Doc().undoHistory.undoStack.back().pending;
  ASSERT_TRUE(pending);

  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  bool rescued = false;
  std::thread rescue([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) {
      rescued = true;
      gate.Open();
    }
  });
  bool saidItWaits = false;
  bool returnedWhileHeld = false;
  Doc().Undo([&](const std::function<bool(const WorkProgress&)>& read) {
    const bool finished = read([&](double fraction) {
      if (std::isnan(fraction) && !gate.IsOpen()) {
        saidItWaits = true;
        gate.Open();
      }
      return true;
    });
    returnedWhileHeld = !gate.IsOpen();
    gate.Open();  // let the writer end either way
    return finished;
  });
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  done.notify_all();
  rescue.join();
  EXPECT_FALSE(rescued) << "the read waited without saying so";
  EXPECT_FALSE(returnedWhileHeld) << "the read did not wait for the write";
  EXPECT_TRUE(saidItWaits);
  EXPECT_TRUE(pending->Finished());
  EXPECT_FALSE(pending->Failed());
  EXPECT_EQ(Doc().audio.data, original);
  EXPECT_THAT(frame.Lines(), ElementsAre("Undo: Gain"));
}

// A step whose read is cancelled (Cancel pressed while the snapshot was
// read, or felt at its end) changes nothing: an entry whose audio is kept in
// memory (its write failed) is as good as before, and the next Undo and
// Redo restore exactly.
TEST_F(UndoTest, ACancelledStepLeavesAnEntryKeptInMemoryWhole) {
  using Runner = CQuorvelDoc::AudioReadRunner;
  const struct {
    const char* name;
    Runner run;
  } cancels[] = {
      {"cancelled after the read", [](const auto& read) { read({}); return false; }},
      {"cancel felt at the end of the read", [](const auto& read) { return read([](double f) { return !(f >= 1.0); }); }},
  };
  for (const auto& cancel : cancels) {
    SCOPED_TRACE(cancel.name);
    OpenRamp(1000);
    const std::vector<uint8_t> original = Doc().audio.data;
    Doc().undoHistory.SetBackgroundFrom(0);
    // Every background write fails, as on a disk that filled up: the entries
    // keep their audio in memory.
    Doc().undoHistory.SetWriter([](const CWavLoader&, ByteSink&, std::string& error) {
      error = "disk full";
      return false;
    });
    AudioEdit(3);
    Doc().undoHistory.WaitUntilIdle();
    ASSERT_TRUE(Doc().CanUndo());
    ASSERT_TRUE(Doc().undoHistory.undoStack.back().pending);
    ASSERT_TRUE(Doc().undoHistory.undoStack.back().pending->Failed());
    const std::vector<uint8_t> edited = Doc().audio.data;

    Doc().Undo(cancel.run);
    EXPECT_EQ(Doc().audio.data, edited);
    EXPECT_TRUE(Doc().CanUndo());
    EXPECT_FALSE(Doc().CanRedo());
    Doc().Undo();
    EXPECT_EQ(Doc().audio.data, original);
    Doc().undoHistory.WaitUntilIdle();  // the redo entry's write fails too
    ASSERT_TRUE(Doc().CanRedo());
    ASSERT_TRUE(Doc().undoHistory.redoStack.back().pending);
    ASSERT_TRUE(Doc().undoHistory.redoStack.back().pending->Failed());

    Doc().Redo(cancel.run);
    EXPECT_EQ(Doc().audio.data, original);
    EXPECT_TRUE(Doc().CanRedo());
    Doc().Redo();
    EXPECT_EQ(Doc().audio.data, edited);
    Doc().Undo();
    EXPECT_EQ(Doc().audio.data, original);
  }
}

// Arms the failing allocator for the scope (see gFailFrom).
class NoMemoryFrom {
 public:
  NoMemoryFrom(size_t bytes, bool onWindowThread) {
    gWindowThread = std::this_thread::get_id();
    gFailOnWindowThread = onWindowThread;
    gFailFrom = bytes;
  }
  ~NoMemoryFrom() { gFailFrom = SIZE_MAX; }
  NoMemoryFrom(const NoMemoryFrom&) = delete;
  NoMemoryFrom& operator=(const NoMemoryFrom&) = delete;
};

// A long file on a machine without memory to spare: no thread's failed
// allocation ends the editor. Opening it and editing it while other threads
// find no memory for a copy of its audio works with undo; an edit whose
// snapshot finds no memory asks whether to go on without undo, and an Undo
// that finds none says "Out of memory." and keeps its entry. The document
// is intact throughout.
TEST_F(UndoTest, NoMemoryForACopyOfTheAudioLeavesTheEditorRunningAndTheDocumentIntact) {
  if (!kFailingAllocator) GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
  constexpr int64_t kFrames = 400000;  // 800 KB of audio; allocations from 500 KB fail
  constexpr size_t kFailFrom = 500000;
  const auto child = [&] {
    bool ok = true;
    auto check = [&ok](bool condition, const char* what) {
      if (!condition) std::fprintf(stderr, "[failed: %s]", what);
      ok = ok && condition;
    };
    std::vector<uint8_t> original;
    {
      NoMemoryFrom others(kFailFrom, false);  // the window's thread still has memory
      OpenRamp(kFrames);
      original = Doc().audio.data;
      Doc().undoHistory.SetBackgroundFrom(0);
      AudioEdit(3);
      Doc().undoHistory.WaitUntilIdle();
      check(Doc().CanUndo() && FirstSample() == 3, "an edit with undo");
    }
    const std::vector<uint8_t> edited = Doc().audio.data;
    std::vector<uint8_t> withoutUndo = edited;  // after the edit made without undo below
    WriteLE16(withoutUndo.data(), 4);
    {
      NoMemoryFrom none(kFailFrom, true);
      for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        host.Answer(answer);
        std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, "Normalize");
        check(edit.has_value() == (answer == MessageAnswer::Yes), "the answer decides");
        const std::string asked = host.Shown().empty() ? std::string() : host.Shown().back().text;
        check(asked.rfind("The undo step for \"Normalize\" could not be stored: there is not enough memory", 0) == 0 &&
                  asked.find("go on without undo?") != std::string::npos,
              "the question");
        check(Doc().audio.data == edited && Doc().undoHistory.undoStack.size() == 1, "nothing changed by asking");
        if (edit) {
          Doc().NotifyAudioAboutToChange();
          WriteLE16(Doc().audio.data.data(), 4);
          edit->Commit(DocumentChange::kAudio);
        }
      }
      check(Doc().audio.data == withoutUndo && Doc().undoHistory.undoStack.size() == 1, "the edit without undo");
      const size_t shown = host.Texts().size();
      Doc().Undo();
      check(host.Texts().size() == shown + 1 && host.Texts().back() == "Out of memory.", "Out of memory.");
      check(Doc().audio.data == withoutUndo && Doc().CanUndo() && !Doc().CanRedo(), "Undo without memory changes nothing");
    }
    Doc().Undo();
    check(Doc().audio.data == original, "Undo with memory restores");
    Doc().Redo();
    check(Doc().audio.data == withoutUndo, "Redo");
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(UndoTest, UndoWithEmptyStacksDoesNothing) {
  Doc().Undo();
  Doc().Redo();
  EXPECT_TRUE(frame.Lines().empty());
  EXPECT_TRUE(observer.events.empty());
  EXPECT_FALSE(Doc().IsModified());
}

}  // namespace
}  // namespace zandrel
