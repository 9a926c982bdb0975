// Where in memory the audio of each undo snapshot lay when it was written.
//
// An edit that puts a new buffer in place of the document's should hand the
// old buffer itself to its undo entry; one that copies the whole audio for
// the snapshot shows up as a write from another address. Every snapshot goes
// through the writer thread while the probe lives (a small one would
// otherwise be written at once from the document's own audio), and is
// written as the history would.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "document/undo_history.h"

namespace zandrel::test {

class SnapshotSourceProbe {
 public:
  explicit SnapshotSourceProbe(CUndoHistory& history)
      : history_(history), original_(history.Writer()), backgroundFrom_(history.BackgroundFrom()) {
    history.SetBackgroundFrom(0);
    history.SetWriter([this](const CWavLoader& audio, ByteSink& sink, std::string& error) {
      {
        std::lock_guard lock(mutex_);
        sources_.push_back(audio.data.data());
      }
      return original_(audio, sink, error);
    });
  }
  ~SnapshotSourceProbe() {
    history_.WaitUntilIdle();
    history_.SetWriter(original_);
    history_.SetBackgroundFrom(backgroundFrom_);
  }
  SnapshotSourceProbe(const SnapshotSourceProbe&) = delete;
  SnapshotSourceProbe& operator=(const SnapshotSourceProbe&) = delete;

  // The addresses of the audio written so far, once every write has ended.
  std::vector<const uint8_t*> Sources() {
    history_.WaitUntilIdle();
    std::lock_guard lock(mutex_);
    return sources_;
  }

 private:
  CUndoHistory& history_;
  SnapshotWriter original_;
  size_t backgroundFrom_;
  std::mutex mutex_;
  std::vector<const uint8_t*> sources_;
};

}  // namespace zandrel::test
