// Undo and redo entries of the document.
//
// Every edit records the state before it. An entry always holds a full copy
// of the instrument data; an entry of an edit that changes the audio also
// holds the whole audio, written to a snapshot WAV file rather than kept in
// memory. The undo stack keeps the newest 50 entries; the redo stack has no
// limit. A snapshot file belongs to exactly one entry and is deleted when the
// entry is dropped.
//
// Writing a snapshot of a long file takes a large part of a second, so the
// window does not wait for it. The file is created when the entry is taken
// (a folder that takes no file, or a disk without room for it, is known
// before the edit changes anything and the user is asked then); the audio
// is written afterwards, by the history's writer thread, while the edit goes
// on with its own copy. Until the file is complete the entry's
// PendingSnapshot holds the audio itself, so at every moment the entry can
// be restored exactly: from memory, or from the finished file. Undo waits
// for a write still under way before it reads the file (in long work). A
// write that fails in the background (the disk filled up meanwhile) keeps
// the audio in memory, so nothing is lost, and is reported on the
// user-interface thread at the next edit, Undo or Redo. Audio smaller than
// BackgroundFrom() bytes is written at once, as the hand-off would cost more
// than the write.
//
// An edit that changes the audio in place takes a copy of it for the
// snapshot; an edit that computes its new audio apart hands the old audio
// over without a copy. Either way the audio before the edit is held only
// until its file is written, and then given back: besides the document's
// audio, the history holds only the snapshots still being written (and those
// whose write failed). A copy that finds no memory is a snapshot that cannot
// be stored, and the user is asked whether to go on without undo.
//
// Undo and Redo run through Step(): the entry stays the history's until the
// step is made, so a step that is cancelled, finds no memory or cannot store
// the present audio leaves every entry as it was.
//
// Snapshots live in the process's private temporary folder, in "quorvel",
// named "Quorvel_<local time>_<counter>.wav"; the counter only grows, so names
// never repeat within a run. User-interface thread only, except where a
// member says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document/instrument.h"
#include "document/wav_loader.h"
#include "platform/work_progress.h"

namespace zandrel {

class ScratchFileWriter;

enum UndoKind : int32_t {
  kUndoRegionsOnly = 0,  // the instrument data only
  kUndoWithAudio = 1,    // the instrument data and a snapshot of the audio
};

// The writing of one entry's audio into its snapshot file. Shared by the
// entry and the writer thread; its members are guarded by its mutex.
class PendingSnapshot {
 public:
  PendingSnapshot();
  ~PendingSnapshot();
  PendingSnapshot(const PendingSnapshot&) = delete;
  PendingSnapshot& operator=(const PendingSnapshot&) = delete;

  // The write has ended, well or not. Any thread.
  bool Finished() const;
  // Blocks until the write has ended. Any thread.
  void WaitUntilFinished() const;
  // The same reporting, while it waits, progress without a fraction (NaN)
  // about every 50 ms, the first time before it waits at all; false when
  // |progress| said stop before the write ended.
  bool WaitUntilFinished(const WorkProgress& progress) const;
  // Once finished: the write failed, and the audio is held in memory instead.
  bool Failed() const;
  // Why the write failed; empty when it did not.
  std::string Error() const;

 private:
  friend class CUndoHistory;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::unique_ptr<ScratchFileWriter> file_;  // open from the entry's start until the write ends
  std::shared_ptr<CWavLoader> audio_;        // until written; kept when the write failed
  bool queued_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool abandoned_ = false;  // the entry was dropped: the file goes once written
  bool reported_ = false;   // a failure was told to the user
  std::string error_;
  std::filesystem::path path_;
};

struct UndoState {
  int32_t kind = kUndoRegionsOnly;  // any value but kUndoWithAudio counts as regions-only
  InstrumentData instrument;
  std::filesystem::path snapshotPath;  // kind kUndoWithAudio only
  std::string description;             // logged as "Undo: %s" / "Redo: %s"
  // The audio's way into snapshotPath while it is not known to be there;
  // empty for an entry whose file was written at once.
  std::shared_ptr<PendingSnapshot> pending;

  bool HasSnapshot() const { return kind == kUndoWithAudio && !snapshotPath.empty(); }
  bool operator==(const UndoState&) const = default;
};

// Writes |audio| as a snapshot WAV into |sink|; false with |error| set. The
// writer thread calls it; tests replace it to hold a write back.
using SnapshotWriter = std::function<bool(const CWavLoader& audio, ByteSink& sink, std::string& error)>;

// Runs |read| (the long part of an Undo or Redo: waiting for a snapshot still
// being written and reading it back) with progress and Cancel, perhaps on a
// worker thread; false when it was cancelled or failed.
using SnapshotReadRunner = std::function<bool(const std::function<bool(const WorkProgress& progress)>& read)>;

class CUndoHistory {
 public:
  static constexpr size_t kMaxUndoEntries = 50;
  // Audio of fewer bytes is written at once (about a millisecond).
  static constexpr size_t kBackgroundFromBytes = size_t{4} << 20;

  CUndoHistory();
  // Deletes every snapshot file (waiting for a write under way) and removes
  // the folder when it is empty.
  ~CUndoHistory();
  CUndoHistory(const CUndoHistory&) = delete;
  CUndoHistory& operator=(const CUndoHistory&) = delete;

 private:
  std::deque<UndoState> undo_;
  std::deque<UndoState> redo_;

 public:
  // The stacks, newest at the back, to be read; they change only through
  // the operations below.
  const std::deque<UndoState>& undoStack = undo_;
  const std::deque<UndoState>& redoStack = redo_;
  std::filesystem::path snapshotFolder;
  uint32_t snapshotCounter = 0;

  // Audio of at least |bytes| is written in the background (tests set 0).
  void SetBackgroundFrom(size_t bytes);
  size_t BackgroundFrom() const;
  // How snapshots are written; the default writes the loader's WAV layout.
  // Tests replace it (any time; a write under way keeps the one it began with).
  void SetWriter(SnapshotWriter writer);
  SnapshotWriter Writer() const;

  // Pushes onto the undo stack, dropping (and deleting the snapshots of) the
  // oldest entries beyond 50.
  void AddUndo(UndoState state);
  // The newest entry, removed from its stack; a default entry when empty.
  UndoState PopUndo();
  UndoState PopRedo();
  // Deletes the snapshots of both stacks and empties them.
  void Clear();
  // Deletes the snapshots of the redo stack and empties it.
  void ClearRedo();
  // Creates the snapshot folder when missing and returns the next file name.
  std::filesystem::path MakeSnapshotPath();

  // Creates |state|'s snapshot file (at snapshotPath) for |bytes| of audio,
  // and makes sure the disk has room for it. False with |error| set when it
  // cannot be created or the disk is too full; nothing is left behind.
  bool OpenSnapshot(UndoState& state, size_t bytes, std::string& error);
  // Writes |audio| into the opened snapshot now. False with |error| set; the
  // file is gone then.
  bool WriteSnapshotNow(UndoState& state, const CWavLoader& audio, std::string& error);
  // Hands |audio| to the writer thread for the opened snapshot; the entry
  // holds it until the file is complete.
  void WriteSnapshotLater(UndoState& state, std::shared_ptr<CWavLoader> audio);
  // Takes the audio as it was before the edit into |state|'s opened
  // snapshot: at once when it is small, else a copy is handed to the writer.
  // False with |error| set (no room on disk, no memory for the copy); the
  // file is gone then.
  bool StoreSnapshot(UndoState& state, const CWavLoader& audio, std::string& error);

  // A copy of |audio| for a snapshot; throws std::bad_alloc when there is no
  // memory for it.
  static std::shared_ptr<CWavLoader> CopyForSnapshot(const CWavLoader& audio);
  // Blocks until every queued write has ended (benchmarks and tests).
  void WaitUntilIdle();

  // What the document gives an Undo or Redo: its audio and instrument data,
  // which the step replaces, and what must happen before its audio changes.
  struct StepTarget {
    CWavLoader& audio;
    InstrumentData& instrument;
    std::function<void()> aboutToChangeAudio;
  };
  enum class StepResult {
    kEmpty,        // nothing to undo (redo)
    kNotPrepared,  // the present audio could not be stored for the other direction
    kCancelled,    // the read was cancelled, or failed where the runner said so
    kOutOfMemory,  // no memory to hold the entry's audio
    kUnreadable,   // the entry's snapshot is gone or damaged: the entry was dropped
    kDone,         // the entry is the document's state; one of the present state is on the other stack
  };
  struct StepReport {
    std::string description;  // the entry's
    bool withAudio = false;   // the entry held audio
    std::string error;        // kNotPrepared: why
    WavLoadReport reading;    // kUnreadable: what the reader found
  };
  // Undo (|undo|) or Redo of the newest entry of its stack. An entry with
  // audio first needs the present audio stored for the other direction, then
  // its own audio read back through |run| (which waits for a write still
  // under way). Until the step is made every entry stays as it was, whatever
  // ends it: anything but kDone and kUnreadable leaves the stacks, their
  // files and |target| exactly as they were. User-interface thread.
  StepResult Step(bool undo, StepTarget target, const SnapshotReadRunner& run, StepReport& report);

  // The entries whose background write failed and that were not yet told
  // about: "<description>: <reason>" each, marked as told.
  std::vector<std::string> TakeFailedWrites();

  // Deletes the entry's snapshot file, if it has one (once a write under way
  // has ended).
  static void DeleteSnapshot(const UndoState& state);

 private:
  // Where an entry's audio was found by ReadSnapshot.
  enum class SnapshotRead { kFile, kMemory, kFailed, kCancelled };
  // Reads the entry's audio back from its file into |audio| once any write
  // under way has ended; when that write failed, the audio is in the entry's
  // memory (kMemory) and stays there. Touches nothing but |audio| and
  // |report|, so it may run on a worker thread. Throws std::bad_alloc.
  static SnapshotRead ReadSnapshot(const UndoState& state, CWavLoader& audio, WavLoadReport* report,
                                   const WorkProgress& progress);
  void WriterLoop();
  void StopWriter();
  // Starts the writer thread when it is not running (with queueMutex_
  // held); false when no thread could be started.
  bool StartWriter();

  mutable std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<PendingSnapshot>> queue_;
  bool stopping_ = false;
  bool busy_ = false;  // the writer is working on something taken from the queue
  size_t backgroundFrom_ = kBackgroundFromBytes;
  SnapshotWriter writer_;
  std::condition_variable idle_;
  std::thread writerThread_;
};

}  // namespace zandrel
