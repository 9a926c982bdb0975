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
// A call that throws (a back end's error that nobody caught) fails like one
// that did not answer, and the exception's text goes to the device failure
// log (SetDeviceFailureLog): never into the thread that ran it, which would
// end the process.
//
// Where the caller waits: in the installed ServerWaitHost (the app's keeps
// the window's events flowing on its user-interface thread and lets the user
// give up), else blocked. Closes (RunWithin) always wait blocked: they run
// while windows and dialogs are taken down, where no other event may come in.
//
// Threads: any; a ServerWait may be shared by several callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace zandrel {

// Where a thread that waits for a device waits.
class ServerWaitHost {
 public:
  virtual ~ServerWaitHost() = default;
  // Returns once |returnedWithin| says that the call has returned, once
  // |limit| has passed, or earlier when the user gives up waiting (a close
  // of the window counts as that). |returnedWithin(d)| blocks the thread
  // that calls it at most |d| and tells whether the call has returned; it
  // may be called from any thread until Wait returns.
  virtual void Wait(const std::function<bool(std::chrono::milliseconds)>& returnedWithin,
                    std::chrono::milliseconds limit) = 0;
};

// The host every ServerWait::Call waits in (not owned); nullptr blocks the
// waiting thread. Returns the previous one. Install while no call waits.
ServerWaitHost* SetServerWaitHost(ServerWaitHost* host);
ServerWaitHost* CurrentServerWaitHost();

// Where the text of a device call's exception goes, as one log line
// ("Error: the audio or MIDI system failed: ..."). Called on the thread that
// waited for the call, or on the call's own thread when nobody waits any
// more. Without one the line goes to standard error.
using DeviceFailureLog = std::function<void(const std::string& line)>;
void SetDeviceFailureLog(DeviceFailureLog log);
void LogDeviceFailure(const std::string& what);

class ServerWait {
 public:
  // How long a device is given to answer: long enough for a busy server,
  // short enough that the window does not look frozen.
  static constexpr std::chrono::milliseconds kDeviceAnswerWait{2000};

  explicit ServerWait(std::chrono::milliseconds limit = kDeviceAnswerWait) : limit_(limit) {}
  ServerWait(const ServerWait&) = delete;
  ServerWait& operator=(const ServerWait&) = delete;

  // |call|'s result, or nothing when it did not return within the limit,
  // threw, or an earlier forsaken call still hangs.
  template <class T>
  std::optional<T> Call(std::function<T()> call) {
    if (Hanging()) return std::nullopt;
    std::shared_ptr<Pending> forsaken;
    std::optional<T> result = Run<T>(limit_, std::move(call), forsaken, CurrentServerWaitHost());
    if (forsaken) {
      std::lock_guard<std::mutex> mine(lock_);
      forsaken_ = std::move(forsaken);
    }
    return result;
  }

  // Runs |work| on a thread of its own, even while another call hangs, and
  // waits at most |limit|, blocked: false when it had not returned by then.
  // For closing what was opened, which must happen whatever state the server
  // is in. A close that throws has returned (its text is logged).
  static bool RunWithin(std::chrono::milliseconds limit, std::function<void()> work) {
    std::shared_ptr<Pending> forsaken;
    return Run<bool>(
               limit,
               [work = std::move(work)] {
                 try {
                   work();
                 } catch (const std::exception& e) {
                   LogDeviceFailure(e.what());
                 } catch (...) {
                   LogDeviceFailure("an unknown error");
                 }
                 return true;
               },
               forsaken, nullptr)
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
    bool done = false;       // the call returned (or threw)
    bool forsaken = false;   // its caller stopped waiting
    std::string failure;     // what it threw, for the caller to log
  };
  template <class T>
  struct State : Pending {
    std::optional<T> result;
  };

  // Runs |call| on a thread of its own and waits at most |limit| (in |host|
  // when given); when it does not return in time, |forsaken| gets its state.
  template <class T>
  static std::optional<T> Run(std::chrono::milliseconds limit, std::function<T()> call,
                              std::shared_ptr<Pending>& forsaken, ServerWaitHost* host) {
    std::shared_ptr<State<T>> state;
    try {
      state = std::make_shared<State<T>>();
      std::thread([state, call = std::move(call)] {
        std::optional<T> result;
        std::string failure;
        try {
          result.emplace(call());
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "an unknown error";
        }
        std::unique_lock<std::mutex> lock(state->lock);
        state->done = true;
        if (state->forsaken) {
          lock.unlock();
          if (!result) LogDeviceFailure(failure);
          return;  // nobody waits: |result| is destroyed here
        }
        if (result) {
          state->result = std::move(result);
        } else {
          state->failure = std::move(failure);
        }
        state->returned.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt;  // no thread to be had
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    const auto returnedWithin = [state](std::chrono::milliseconds wait) {
      std::unique_lock<std::mutex> lock(state->lock);
      return state->returned.wait_for(lock, wait, [&] { return state->done; });
    };
    if (host) {
      host->Wait(returnedWithin, limit);
    } else {
      returnedWithin(limit);
    }
    std::unique_lock<std::mutex> lock(state->lock);
    if (!state->done) {
      state->forsaken = true;
      forsaken = state;
      return std::nullopt;
    }
    if (!state->result) {
      const std::string failure = std::move(state->failure);
      lock.unlock();
      LogDeviceFailure(failure);
      return std::nullopt;
    }
    return std::move(state->result);
  }

  std::chrono::milliseconds limit_;
  mutable std::mutex lock_;
  std::shared_ptr<Pending> forsaken_;  // the latest call given up on
};

}  // namespace zandrel
