#include "document/undo_history.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include "platform/scratch_file.h"
#include "platform/temp_folder.h"
#include "platform/text_format.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

bool WriteWavSnapshot(const CWavLoader& audio, ByteSink& sink, std::string& error) {
  WavWriteError e;
  if (audio.WriteTo(sink, audio.data, &e)) return true;
  error = e.reason;
  return false;
}

// Writes |audio| through |writer| into |file| and closes it; the file is
// removed when anything fails.
bool WriteInto(const SnapshotWriter& writer, ScratchFileWriter& file, const CWavLoader& audio, std::string& error) {
  std::string reason;
  bool written = false;
  try {
    written = writer(audio, file, reason) && file.Commit();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (written) return true;
  error = !file.Error().empty() ? file.Error() : !reason.empty() ? reason : "the temporary file could not be written";
  return false;
}

}  // namespace

PendingSnapshot::PendingSnapshot() = default;
PendingSnapshot::~PendingSnapshot() = default;

bool PendingSnapshot::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void PendingSnapshot::WaitUntilFinished() const {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return finished_; });
}

bool PendingSnapshot::WaitUntilFinished(const WorkProgress& progress) const {
  if (!progress) {
    WaitUntilFinished();
    return true;
  }
  std::unique_lock lock(mutex_);
  while (!finished_) {
    // The write of a long file on a slow disk may take a while: Cancel is
    // felt meanwhile.
    lock.unlock();
    const bool goOn = progress(std::nan(""));
    lock.lock();
    if (!goOn) return finished_;
    ended_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; });
  }
  return true;
}

bool PendingSnapshot::Failed() const {
  std::lock_guard lock(mutex_);
  return finished_ && failed_;
}

std::string PendingSnapshot::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

CUndoHistory::CUndoHistory() : writer_(WriteWavSnapshot) {}

void CUndoHistory::SetBackgroundFrom(size_t bytes) {
  std::lock_guard lock(queueMutex_);
  backgroundFrom_ = bytes;
}

size_t CUndoHistory::BackgroundFrom() const {
  std::lock_guard lock(queueMutex_);
  return backgroundFrom_;
}

void CUndoHistory::SetWriter(SnapshotWriter writer) {
  std::lock_guard lock(queueMutex_);
  writer_ = std::move(writer);
}

SnapshotWriter CUndoHistory::Writer() const {
  std::lock_guard lock(queueMutex_);
  return writer_;
}

CUndoHistory::~CUndoHistory() {
  Clear();
  StopWriter();
  if (!snapshotFolder.empty()) {
    std::error_code ec;
    fs::remove(snapshotFolder, ec);  // fails, as it should, while other files remain
  }
}

void CUndoHistory::DeleteSnapshot(const UndoState& state) {
  if (!state.HasSnapshot()) return;
  if (const std::shared_ptr<PendingSnapshot>& p = state.pending) {
    std::lock_guard lock(p->mutex_);
    if (p->queued_ && !p->finished_) {
      // The writer removes the file once it is done with it.
      p->abandoned_ = true;
      return;
    }
    p->file_.reset();  // never written: closing removes it
    p->audio_.reset();
  }
  std::error_code ec;
  fs::remove(state.snapshotPath, ec);
}

void CUndoHistory::AddUndo(UndoState state) {
  undo_.push_back(std::move(state));
  while (undo_.size() > kMaxUndoEntries) {
    DeleteSnapshot(undo_.front());
    undo_.pop_front();
  }
}

UndoState CUndoHistory::PopUndo() {
  if (undo_.empty()) return {};
  UndoState state = std::move(undo_.back());
  undo_.pop_back();
  return state;
}

UndoState CUndoHistory::PopRedo() {
  if (redo_.empty()) return {};
  UndoState state = std::move(redo_.back());
  redo_.pop_back();
  return state;
}

void CUndoHistory::ClearRedo() {
  for (const UndoState& s : redo_) DeleteSnapshot(s);
  redo_.clear();
}

void CUndoHistory::Clear() {
  // The audio of entries whose write failed, and that of writes still under
  // way once they end, is given back here.
  for (const UndoState& s : undo_) DeleteSnapshot(s);
  undo_.clear();
  ClearRedo();
}

fs::path CUndoHistory::MakeSnapshotPath() {
  if (!snapshotFolder.empty()) CreatePrivateFolder(snapshotFolder);  // a failure shows when the save fails
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return snapshotFolder / Format("Quorvel_%s_%04u.wav", stamp, snapshotCounter++);
}

bool CUndoHistory::OpenSnapshot(UndoState& state, size_t bytes, std::string& error) {
  auto pending = std::make_shared<PendingSnapshot>();
  pending->path_ = state.snapshotPath;
  pending->file_ = std::make_unique<ScratchFileWriter>();
  if (!pending->file_->Open(state.snapshotPath)) {
    error = pending->file_->Error();
    return false;
  }
  // A write that would only fail later, on the writer thread, is refused
  // while the user can still decide; a disk that fills up meanwhile is
  // reported afterwards.
  struct statvfs room {};
  if (::statvfs(state.snapshotPath.parent_path().c_str(), &room) == 0) {
    const unsigned long long free = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
    if (free < bytes + 4096) {
      error = Format("the disk has no room for it (%.1f MB needed, %.1f MB free)", static_cast<double>(bytes) / 1e6,
                     static_cast<double>(free) / 1e6);
      pending->file_.reset();  // removes the empty file
      return false;
    }
  }
  state.pending = std::move(pending);
  return true;
}

bool CUndoHistory::WriteSnapshotNow(UndoState& state, const CWavLoader& audio, std::string& error) {
  PendingSnapshot& p = *state.pending;
  const bool written = WriteInto(Writer(), *p.file_, audio, error);
  p.file_.reset();
  // Nothing is left to wait for: the entry is like one written before.
  state.pending.reset();
  return written;
}

void CUndoHistory::WriteSnapshotLater(UndoState& state, std::shared_ptr<CWavLoader> audio) {
  const std::shared_ptr<PendingSnapshot>& p = state.pending;
  {
    std::lock_guard lock(p->mutex_);
    p->audio_ = std::move(audio);
    p->queued_ = true;
  }
  bool started = false;
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(p);
    started = StartWriter();
    if (!started) queue_.pop_back();
  }
  if (started) {
    queued_.notify_one();
    return;
  }
  // No thread to be had: the write is made here, and a failure keeps the
  // audio in memory as a failed background write would.
  std::string error;
  std::unique_ptr<ScratchFileWriter> file;
  std::shared_ptr<CWavLoader> held;
  {
    std::lock_guard lock(p->mutex_);
    file = std::move(p->file_);
    held = p->audio_;
  }
  const bool written = WriteInto(Writer(), *file, *held, error);
  file.reset();
  std::lock_guard lock(p->mutex_);
  p->finished_ = true;
  if (written) {
    p->audio_.reset();
  } else {
    p->failed_ = true;
    p->error_ = error;
  }
}

bool CUndoHistory::StartWriter() {
  if (writerThread_.joinable()) return true;
  try {
    writerThread_ = std::thread([this] { WriterLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool CUndoHistory::StoreSnapshot(UndoState& state, const CWavLoader& audio, std::string& error) {
  if (audio.data.size() < BackgroundFrom()) return WriteSnapshotNow(state, audio, error);
  std::shared_ptr<CWavLoader> copy;
  try {
    copy = CopyForSnapshot(audio);
  } catch (const std::bad_alloc&) {
    error = "there is not enough memory for it";
    DeleteSnapshot(state);  // never written: the file goes
    state.pending.reset();
    return false;
  }
  WriteSnapshotLater(state, std::move(copy));
  return true;
}

std::shared_ptr<CWavLoader> CUndoHistory::CopyForSnapshot(const CWavLoader& audio) {
  auto copy = std::make_shared<CWavLoader>(AudioHeader(audio));
  copy->data.assign(audio.data.begin(), audio.data.end());
  return copy;
}

void CUndoHistory::WaitUntilIdle() {
  std::unique_lock lock(queueMutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

CUndoHistory::SnapshotRead CUndoHistory::ReadSnapshot(const UndoState& state, CWavLoader& audio,
                                                      WavLoadReport* report, const WorkProgress& progress) {
  if (const std::shared_ptr<PendingSnapshot>& p = state.pending) {
    // Until the write has ended the entry's memory still holds the audio and
    // the file is incomplete: neither may be read yet.
    if (!p->WaitUntilFinished(progress)) return SnapshotRead::kCancelled;
    std::lock_guard lock(p->mutex_);
    // The write failed: memory holds the only copy. It is taken only once
    // the step is made.
    if (p->audio_) return SnapshotRead::kMemory;
  }
  return audio.Load(state.snapshotPath, report) ? SnapshotRead::kFile : SnapshotRead::kFailed;
}

CUndoHistory::StepResult CUndoHistory::Step(bool undo, StepTarget target, const SnapshotReadRunner& run,
                                            StepReport& report) {
  std::deque<UndoState>& from = undo ? undo_ : redo_;
  if (from.empty()) return StepResult::kEmpty;
  UndoState current;
  current.kind = kUndoRegionsOnly;
  current.instrument = target.instrument;
  current.description = undo ? "Redo" : "Undo";
  // The entry is held here while the step runs (perhaps with the window's
  // events flowing), and goes back on its stack unless the step is made or
  // the entry proves unreadable.
  struct Held {
    std::deque<UndoState>& stack;
    UndoState entry;
    bool keep = true;
    ~Held() {
      if (keep) stack.push_back(std::move(entry));
    }
  } taken{from, std::move(from.back())};
  from.pop_back();
  UndoState& entry = taken.entry;
  report.description = entry.description;
  report.withAudio = entry.kind == kUndoWithAudio;

  if (report.withAudio) {
    // The present audio must be storable for the other direction first.
    // Small audio is written here; long audio moves into the new entry below,
    // once the older audio is in hand, and is written in the background.
    const size_t bytes = target.audio.data.size();
    const bool now = bytes < BackgroundFrom();
    current.kind = kUndoWithAudio;
    if (snapshotFolder.empty()) {
      report.error = "there is no temporary folder";
      return StepResult::kNotPrepared;
    }
    current.snapshotPath = MakeSnapshotPath();
    if (!OpenSnapshot(current, bytes, report.error) ||
        (now && !WriteSnapshotNow(current, target.audio, report.error))) {
      if (report.error.empty()) report.error = "the temporary file could not be written";
      DeleteSnapshot(current);
      return StepResult::kNotPrepared;
    }
    // Reading the older audio back is the long part: it waits for a write
    // of the entry still under way and reads the file, perhaps off this
    // thread. Nothing of the entry is taken meanwhile: a step that goes no
    // further leaves it as good as before.
    CWavLoader restored;
    SnapshotRead read = SnapshotRead::kCancelled;
    bool outOfMemory = false;
    std::shared_ptr<CWavLoader> held;
    const bool ran = run([&](const WorkProgress& progress) {
      if (!ReportProgress(progress, 0.0)) return false;
      try {
        read = ReadSnapshot(entry, restored, &report.reading, progress);
        // The holder of the present audio, made here where a failure is
        // harmless: past the read nothing may fail.
        if (!now && read != SnapshotRead::kCancelled) held = std::make_shared<CWavLoader>();
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return false;
      }
      return read != SnapshotRead::kCancelled && ReportProgress(progress, 1.0);
    });
    if (!ran || outOfMemory || read == SnapshotRead::kCancelled || (!now && !held)) {
      DeleteSnapshot(current);
      return outOfMemory ? StepResult::kOutOfMemory : StepResult::kCancelled;
    }
    if (read == SnapshotRead::kFailed) {
      // An entry whose snapshot is gone or damaged can never be restored: it
      // is dropped, so the older entries behind it stay reachable.
      DeleteSnapshot(current);
      DeleteSnapshot(entry);
      taken.keep = false;
      return StepResult::kUnreadable;
    }
    // The step is made from here on.
    if (read == SnapshotRead::kMemory) {
      std::lock_guard lock(entry.pending->mutex_);
      restored = std::move(*entry.pending->audio_);
      entry.pending->audio_.reset();
    }
    if (target.aboutToChangeAudio) target.aboutToChangeAudio();
    if (!now) {
      *held = std::move(target.audio);
      WriteSnapshotLater(current, std::move(held));
    }
    target.audio = std::move(restored);
    DeleteSnapshot(entry);  // its audio is the document's again
  }

  target.instrument = std::move(entry.instrument);
  taken.keep = false;
  if (undo) {
    redo_.push_back(std::move(current));
  } else {
    AddUndo(std::move(current));
  }
  return StepResult::kDone;
}

std::vector<std::string> CUndoHistory::TakeFailedWrites() {
  std::vector<std::string> failures;
  for (const std::deque<UndoState>* stack : {&undo_, &redo_}) {
    for (const UndoState& s : *stack) {
      if (!s.pending) continue;
      std::lock_guard lock(s.pending->mutex_);
      if (!s.pending->finished_ || !s.pending->failed_ || s.pending->reported_) continue;
      s.pending->reported_ = true;
      failures.push_back(Format("%s: %s", s.description.c_str(), s.pending->error_.c_str()));
    }
  }
  return failures;
}

void CUndoHistory::WriterLoop() {
  for (;;) {
    std::shared_ptr<PendingSnapshot> p;
    SnapshotWriter writer;
    {
      std::unique_lock lock(queueMutex_);
      busy_ = false;
      idle_.notify_all();
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, with nothing left to finish
      p = std::move(queue_.front());
      queue_.pop_front();
      writer = writer_;
      busy_ = true;
    }
    std::shared_ptr<CWavLoader> audio;
    std::unique_ptr<ScratchFileWriter> file;
    bool abandoned = false;
    {
      std::lock_guard lock(p->mutex_);
      audio = p->audio_;
      file = std::move(p->file_);
      abandoned = p->abandoned_;
    }
    std::string error;
    // An entry dropped before its turn needs no file: closing it unwritten
    // removes it. Whatever the write throws (no memory on this thread
    // either) is a failed write: the entry keeps its audio in memory.
    bool written = false;
    if (!abandoned) {
      try {
        written = WriteInto(writer, *file, *audio, error);
      } catch (...) {
        error = "the temporary file could not be written";
      }
    }
    file.reset();
    audio.reset();
    {
      std::lock_guard lock(p->mutex_);
      p->finished_ = true;
      if (written) {
        p->audio_.reset();  // the file holds it now, and its memory is given back
      } else if (!abandoned && !p->abandoned_) {
        p->failed_ = true;  // memory keeps the audio
        p->error_ = error;
      }
      if (p->abandoned_) {
        p->audio_.reset();
        std::error_code ec;
        fs::remove(p->path_, ec);
      }
    }
    p->ended_.notify_all();
  }
}

void CUndoHistory::StopWriter() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
}

}  // namespace zandrel
