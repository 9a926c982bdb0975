// Calls into a sound or MIDI server, waited for a bounded time.
//
// Listing or opening a device goes through the machine's sound server (JACK,
// PulseAudio, the ALSA sequencer), and a server that is stopped or hangs
// keeps such a call waiting for as long as it likes: a stopped JACK server
// never answers at all. A ServerWait runs each call on a thread of its own
// and waits at most its limit. A call that has not returned by then is
// forsaken: it goes on alone and, when it returns at last, its result is
// destroyed on its own thread (a stream or a port it opened closes there),
// so the call must own everything it uses (copies, shared_ptr), never the
// caller's state. While a forsaken call has not returned, Call fails at once
// rather than starting another call that would hang the same way.
//
// Threads: any; a ServerWait may be shared by several callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zandrel {

class ServerWait {
 public:
  // How long a device is given to answer: long enough for a busy server,
  // short enough that the window does not look frozen.
  static constexpr std::chrono::milliseconds kDeviceAnswerWait{2000};

  explicit ServerWait(std::chrono::milliseconds limit = kDeviceAnswerWait) : limit_(limit) {}
  ServerWait(const ServerWait&) = delete;
  ServerWait& operator=(const ServerWait&) = delete;

  // |call|'s result, or nothing when it did not return within the limit or
  // an earlier forsaken call still hangs.
  template <class T>
  std::optional<T> Call(std::function<T()> call) {
    if (Hanging()) return std::nullopt;
    std::shared_ptr<Pending> forsaken;
    std::optional<T> result = Run<T>(limit_, std::move(call), forsaken);
    if (forsaken) {
      std::lock_guard<std::mutex> mine(lock_);
      forsaken_ = std::move(forsaken);
    }
    return result;
  }

  // Runs |work| on a thread of its own, even while another call hangs, and
  // waits at most |limit|: false when it had not returned by then. For
  // closing what was opened, which must happen whatever state the server is
  // in.
  static bool RunWithin(std::chrono::milliseconds limit, std::function<void()> work) {
    std::shared_ptr<Pending> forsaken;
    return Run<bool>(
               limit,
               [work = std::move(work)] {
                 work();
                 return true;
               },
               forsaken)
        .has_value();
  }

  // True while a call given up on has not returned.
  bool Hanging() const {
    std::shared_ptr<Pending> forsaken;
    {
      std::lock_guard<std::mutex> mine(lock_);
      forsaken = forsaken_;
    }
    if (!forsaken) return false;
    std::lock_guard<std::mutex> lock(forsaken->lock);
    return !forsaken->done;
  }

 private:
  struct Pending {
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;       // the call returned
    bool forsaken = false;   // its caller stopped waiting
  };
  template <class T>
  struct State : Pending {
    std::optional<T> result;
  };

  // Runs |call| on a thread of its own and waits at most |limit|; when it
  // does not return in time, |forsaken| gets its state.
  template <class T>
  static std::optional<T> Run(std::chrono::milliseconds limit, std::function<T()> call,
                              std::shared_ptr<Pending>& forsaken) {
    auto state = std::make_shared<State<T>>();
    try {
      std::thread([state, call = std::move(call)] {
        T result = call();
        std::unique_lock<std::mutex> lock(state->lock);
        state->done = true;
        if (state->forsaken) {
          lock.unlock();
          return;  // nobody waits: |result| is destroyed here
        }
        state->result.emplace(std::move(result));
        state->returned.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt;  // no thread to be had
    }
    std::unique_lock<std::mutex> lock(state->lock);
    if (!state->returned.wait_for(lock, limit, [&] { return state->done; })) {
      state->forsaken = true;
      forsaken = state;
      return std::nullopt;
    }
    return std::move(state->result);
  }

  std::chrono::milliseconds limit_;
  mutable std::mutex lock_;
  std::shared_ptr<Pending> forsaken_;  // the latest call given up on
};

}  // namespace zandrel
