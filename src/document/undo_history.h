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
// `backgroundFrom` bytes is written at once, as the hand-off would cost more
// than the write.
//
// An edit that changes the audio in place needs a copy of it before it
// starts, on the window's thread. Copying into fresh memory costs mostly the
// first touch of every page, many times the copy itself, so the history keeps
// one spare buffer whose pages are already in memory: the writer thread
// prepares it when a long file is opened and keeps the buffer of each
// snapshot it has written as the next spare. The price is memory: besides the
// document's audio, at most one spare of its size and the snapshots still
// being written are held.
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

  std::deque<UndoState> undoStack;  // newest at the back
  std::deque<UndoState> redoStack;  // newest at the back
  std::filesystem::path snapshotFolder;
  uint32_t snapshotCounter = 0;
  size_t backgroundFrom = kBackgroundFromBytes;
  SnapshotWriter writer;  // the default writes the loader's WAV layout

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
  bool StoreSnapshot(UndoState& state, const CWavLoader& audio, std::string& error);
  // The entry's audio back: from memory when its write failed, else from its
  // file once any write under way has ended. Touches nothing but |state|, so
  // it may run on a worker thread.
  static bool ReadSnapshot(UndoState& state, CWavLoader& audio, WavLoadReport* report);

  // A copy of |audio| for a snapshot, made in the spare buffer when there
  // is one large enough.
  std::shared_ptr<CWavLoader> CopyForSnapshot(const CWavLoader& audio);
  // The spare buffer, emptied, when it holds |bytes| (else an empty vector):
  // long work copies the audio it computes on into it. Any thread.
  std::vector<uint8_t> TakeSpare(size_t bytes);
  // Has the writer thread prepare a spare buffer of |bytes| (long audio
  // only). Any thread.
  void PrepareSpare(size_t bytes);
  // Blocks until every queued write has ended and a requested spare is
  // ready (benchmarks and tests).
  void WaitUntilIdle();

  // The entries whose background write failed and that were not yet told
  // about: "<description>: <reason>" each, marked as told.
  std::vector<std::string> TakeFailedWrites();

  // Deletes the entry's snapshot file, if it has one (once a write under way
  // has ended).
  static void DeleteSnapshot(const UndoState& state);

 private:
  void WriterLoop();
  void StopWriter();
  void StartWriter();  // with queueMutex_ held
  // Keeps the buffer of a written snapshot as the spare when it is larger.
  void Recycle(std::vector<uint8_t> buffer);

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<PendingSnapshot>> queue_;
  bool stopping_ = false;
  bool busy_ = false;           // the writer is working on something taken from the queue
  size_t spareWanted_ = 0;      // bytes of spare the writer should prepare
  std::vector<uint8_t> spare_;  // its pages touched: copies into it are cheap
  std::condition_variable idle_;
  std::thread writerThread_;
};

}  // namespace zandrel
