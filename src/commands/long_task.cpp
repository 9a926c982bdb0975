/*
 * Runs one piece of work on a worker thread, turning any exception it throws into a failed flag
 * and a message read after Join. The worker marks itself done under a mutex, and WaitFor waits on
 * that mutex's condition variable. Progress is kept in thousandths, so any thread can read it
 * cheaply. If no thread can be created, Start runs the work inline on the calling thread.
 */
#include "commands/long_task.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>

#include "platform/text_format.h"

namespace zandrel {

bool TaskProgress::Report(double fraction) {
  // A NaN keeps the last recorded progress; 0.4567 stores 456.
  if (!std::isnan(fraction)) {
    permille_.store(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0), std::memory_order_relaxed);
  }
  if (observer_) observer_(fraction);
  return !CancelRequested();
}

LongTask::~LongTask() {
  // Cancelling before joining lets work that reports progress stop early instead of running to its
  // end.
  RequestCancel();
  Join();
}

void LongTask::Start(std::function<void(TaskProgress&)> work) {
  auto run = [this, work = std::move(work)] {
    // The caller drops the result of a failed work and says what failed: an
    // allocation, or whatever else the work threw.
    try {
      work(progress_);
    } catch (const std::bad_alloc&) {
      failed_.store(true, std::memory_order_relaxed);
    } catch (const std::exception& e) {
      failure_ = e.what();
      if (failure_.empty()) failure_ = "an unexpected error";
      failed_.store(true, std::memory_order_relaxed);
    } catch (...) {
      failure_ = "an unexpected error";
      failed_.store(true, std::memory_order_relaxed);
    }
    {
      // Setting done_ under the mutex keeps a waiter between its check and its sleep from missing
      // the notify.
      std::lock_guard lock(doneMutex_);
      done_.store(true, std::memory_order_release);
    }
    doneSignal_.notify_all();
  };
  try {
    thread_ = std::thread(run);
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, without progress.
    run();
  }
}

bool LongTask::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(doneMutex_);
  return doneSignal_.wait_for(lock, timeout, [this] { return Done(); });
}

std::string LongTask::FailureMessage(std::string_view title) const {
  // Empty only after bad_alloc, because the other handlers always store a non-empty text.
  if (failure_.empty()) return "Out of memory.";
  std::string name;
  // "&Time Stretch..." becomes "Time Stretch".
  for (char ch : title)
    if (ch != '&') name += ch;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = "The work";
  std::string reason = failure_;
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  return Format("%s failed: %s.", name.c_str(), reason.c_str());
}

void LongTask::Join() {
  if (thread_.joinable()) thread_.join();
}

void BlockingTaskHost::Wait(LongTask& task, std::string_view /*title*/) {
  // Without onProgress there is nothing to poll, so it only joins.
  if (task.onProgress) {
    while (!task.WaitFor(std::chrono::milliseconds(20))) task.PollProgress();
  }
  task.Join();
}

}  // namespace zandrel
