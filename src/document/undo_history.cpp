#include "document/undo_history.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <ctime>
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

bool PendingSnapshot::Failed() const {
  std::lock_guard lock(mutex_);
  return finished_ && failed_;
}

std::string PendingSnapshot::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

CUndoHistory::CUndoHistory() : writer(WriteWavSnapshot) {}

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
  undoStack.push_back(std::move(state));
  while (undoStack.size() > kMaxUndoEntries) {
    DeleteSnapshot(undoStack.front());
    undoStack.pop_front();
  }
}

UndoState CUndoHistory::PopUndo() {
  if (undoStack.empty()) return {};
  UndoState state = std::move(undoStack.back());
  undoStack.pop_back();
  return state;
}

UndoState CUndoHistory::PopRedo() {
  if (redoStack.empty()) return {};
  UndoState state = std::move(redoStack.back());
  redoStack.pop_back();
  return state;
}

void CUndoHistory::ClearRedo() {
  for (const UndoState& s : redoStack) DeleteSnapshot(s);
  redoStack.clear();
}

void CUndoHistory::Clear() {
  for (const UndoState& s : undoStack) DeleteSnapshot(s);
  undoStack.clear();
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
  const bool written = WriteInto(writer, *p.file_, audio, error);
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
  std::lock_guard lock(queueMutex_);
  queue_.push_back(p);
  StartWriter();
  queued_.notify_one();
}

void CUndoHistory::StartWriter() {
  if (!writerThread_.joinable()) writerThread_ = std::thread([this] { WriterLoop(); });
}

bool CUndoHistory::StoreSnapshot(UndoState& state, const CWavLoader& audio, std::string& error) {
  if (audio.data.size() < backgroundFrom) return WriteSnapshotNow(state, audio, error);
  WriteSnapshotLater(state, CopyForSnapshot(audio));
  return true;
}

std::vector<uint8_t> CUndoHistory::TakeSpare(size_t bytes) {
  std::lock_guard lock(queueMutex_);
  if (spare_.capacity() < bytes) return {};
  std::vector<uint8_t> buffer = std::move(spare_);
  spare_ = {};
  buffer.clear();
  return buffer;
}

std::shared_ptr<CWavLoader> CUndoHistory::CopyForSnapshot(const CWavLoader& audio) {
  std::vector<uint8_t> buffer = TakeSpare(audio.data.size());
  // No spare yet (the first edit, or two in quick succession): the next
  // edit finds one.
  if (buffer.capacity() < audio.data.size()) PrepareSpare(audio.data.size());
  buffer.assign(audio.data.begin(), audio.data.end());
  CWavLoader header = AudioHeader(audio);
  header.data = std::move(buffer);
  return std::make_shared<CWavLoader>(std::move(header));
}

void CUndoHistory::PrepareSpare(size_t bytes) {
  if (bytes < backgroundFrom) return;
  std::lock_guard lock(queueMutex_);
  if (spare_.capacity() >= bytes) return;
  spareWanted_ = std::max(spareWanted_, bytes);
  StartWriter();
  queued_.notify_one();
}

void CUndoHistory::WaitUntilIdle() {
  std::unique_lock lock(queueMutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_ && spareWanted_ == 0; });
}

void CUndoHistory::Recycle(std::vector<uint8_t> buffer) {
  std::lock_guard lock(queueMutex_);
  if (buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
  if (spare_.capacity() >= spareWanted_) spareWanted_ = 0;
}

bool CUndoHistory::ReadSnapshot(UndoState& state, CWavLoader& audio, WavLoadReport* report) {
  if (const std::shared_ptr<PendingSnapshot>& p = state.pending) {
    p->WaitUntilFinished();
    std::lock_guard lock(p->mutex_);
    if (p->audio_) {
      // The write failed: memory holds the only copy, and nothing else reads it now.
      audio = std::move(*p->audio_);
      p->audio_.reset();
      return true;
    }
  }
  return audio.Load(state.snapshotPath, report);
}

std::vector<std::string> CUndoHistory::TakeFailedWrites() {
  std::vector<std::string> failures;
  for (std::deque<UndoState>* stack : {&undoStack, &redoStack}) {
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
    size_t spareBytes = 0;
    {
      std::unique_lock lock(queueMutex_);
      busy_ = false;
      idle_.notify_all();
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty() || spareWanted_ > 0; });
      if (!queue_.empty()) {
        p = std::move(queue_.front());
        queue_.pop_front();
      } else if (stopping_) {
        return;  // nothing left to finish
      } else {
        spareBytes = spareWanted_;
      }
      busy_ = true;
    }
    if (!p) {
      // Touching every page here is what spares the window's thread.
      std::vector<uint8_t> spare(spareBytes);
      Recycle(std::move(spare));
      continue;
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
    // An entry dropped before its turn needs no file: closing it unwritten removes it.
    const bool written = !abandoned && WriteInto(writer, *file, *audio, error);
    file.reset();
    {
      std::lock_guard lock(p->mutex_);
      p->finished_ = true;
      if (written) {
        p->audio_.reset();  // the file holds it now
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
    // Nobody else holds a written snapshot's audio: its buffer is the next spare.
    if (audio.use_count() == 1 && !p->Failed()) Recycle(std::move(audio->data));
    audio.reset();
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
