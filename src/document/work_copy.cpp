/*
 * Copies a document's audio bytes while guarding against the document changing underneath. Every
 * read of doc_.audio.data happens under reading_ and is refused once MarkStale has set closed_.
 * CopyAll sizes the buffer, then Append copies in 16 MiB steps, polling progress between them.
 */
#include "document/work_copy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zandrel {

WorkCopy::WorkCopy(CQuorvelDoc& doc, std::function<void()> onStale) : doc_(doc), onStale_(std::move(onStale)) {
  doc_.AddObserver(this);
}

WorkCopy::~WorkCopy() { doc_.RemoveObserver(this); }

// closed_ is set under the lock, so once this returns no Append or Read is still touching the
// audio.
void WorkCopy::MarkStale() {
  stale_ = true;
  if (onStale_) onStale_();
  std::lock_guard lock(reading_);
  closed_ = true;
}

bool WorkCopy::Append(std::vector<uint8_t>& to, size_t first, size_t count, const WorkProgress& progress) {
  std::lock_guard lock(reading_);
  if (closed_) return false;
  const std::vector<uint8_t>& live = doc_.audio.data;
  // A start past the end copies nothing yet succeeds; first 10, count 100 over 50 bytes copies 40.
  if (first > live.size()) return true;
  count = std::min(count, live.size() - first);
  to.reserve(to.size() + count);
  constexpr size_t kStep = size_t{16} << 20;
  for (size_t at = 0; at < count; at += kStep) {
    // NaN is passed as the fraction; a stop keeps the steps already appended in |to|.
    if (progress && !progress(std::numeric_limits<double>::quiet_NaN())) return false;
    const auto from = live.begin() + static_cast<std::ptrdiff_t>(first + at);
    to.insert(to.end(), from, from + static_cast<std::ptrdiff_t>(std::min(kStep, count - at)));
  }
  return true;
}

bool WorkCopy::Read(const std::function<void()>& read) {
  std::lock_guard lock(reading_);
  if (closed_) return false;
  read();
  return true;
}

std::vector<uint8_t> WorkCopy::Buffer(size_t bytes) {
  std::vector<uint8_t> buffer;
  buffer.reserve(bytes);  // on the worker: no memory is the task's "Out of memory."
  return buffer;
}

bool WorkCopy::CopyAll(std::vector<uint8_t>& to, const WorkProgress& progress) {
  size_t bytes = 0;
  {
    std::lock_guard lock(reading_);
    if (closed_) return false;
    bytes = doc_.audio.data.size();
  }
  // Reserving outside the lock keeps the allocation from holding off MarkStale; Append re-checks
  // closed_ and the current size.
  to = Buffer(bytes);
  return Append(to, 0, bytes, progress);
}

}  // namespace zandrel
