// Copies of the document's audio made by long work on its worker thread.
//
// Copying a long file's audio costs the window's thread a large part of a
// second, mostly in touching fresh memory, so long work copies what it
// computes on itself while the window waits in the task host (which accepts
// no edit). A WorkCopy watches the document meanwhile: whatever changes or
// replaces the audio (NotifyAudioAboutToChange, or a notification other than
// kState) marks the work stale, waits until a copy under way has ended and
// keeps any later one from starting, so a copy never reads audio that is
// being changed. The copies go in steps that report progress without a
// fraction (NaN), so Cancel is felt during them too.
//
// Construct and destroy on the user-interface thread; Append, Read, Buffer
// and CopyAll run on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "document/quorvel_doc.h"
#include "platform/work_progress.h"

namespace zandrel {

class WorkCopy final : public DocumentObserver {
 public:
  // |onStale| runs on the user-interface thread when the audio changes (a
  // task's RequestCancel).
  explicit WorkCopy(CQuorvelDoc& doc, std::function<void()> onStale = {});
  ~WorkCopy() override;
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;

  // Appends the document's audio bytes [first, first + count) to |to|. False
  // when the audio went stale or |progress| said stop.
  bool Append(std::vector<uint8_t>& to, size_t first, size_t count, const WorkProgress& progress);
  // Runs |read|, which reads the live audio, unless it went stale; false
  // then.
  bool Read(const std::function<void()>& read);
  // An empty buffer with room for |bytes|.
  std::vector<uint8_t> Buffer(size_t bytes);
  // The whole audio, into Buffer(): false as Append.
  bool CopyAll(std::vector<uint8_t>& to, const WorkProgress& progress);
  // The audio changed while the work ran (user-interface thread).
  bool Stale() const { return stale_; }

  void OnAudioAboutToChange() override { MarkStale(); }
  void OnDocumentChanged(DocumentChange change) override {
    if (change != DocumentChange::kState) MarkStale();
  }

 private:
  void MarkStale();

  CQuorvelDoc& doc_;
  std::function<void()> onStale_;
  bool stale_ = false;
  std::mutex reading_;
  bool closed_ = false;  // guarded by reading_
};

}  // namespace zandrel
