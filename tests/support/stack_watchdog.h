// A watchdog for test programs whose tests can hang (a stream whose server
// went away): when one test runs longer than its limit, set below the ctest
// timeout, the stack of every thread of the process is printed to stderr, so
// that a hang that ctest then kills leaves in the log where each thread
// waited. The stacks come from gdb attached to the process for a moment
// (scripts/setup.sh installs it); without gdb, the threads' names and kernel
// wait channels are printed instead.
//
//   ZANDREL_STACK_WATCHDOG(200);  // at namespace scope in one file of the program
//
// Header-only; the program links the threads library (gtest does).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace zandrel::test {

class StackWatchdog final : public ::testing::EmptyTestEventListener {
 public:
  explicit StackWatchdog(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
  ~StackWatchdog() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  StackWatchdog(const StackWatchdog&) = delete;
  StackWatchdog& operator=(const StackWatchdog&) = delete;

  void OnTestStart(const ::testing::TestInfo& info) override {
    {
      std::lock_guard lock(mutex_);
      name_ = std::string(info.test_suite_name()) + "." + info.name();
      deadline_ = std::chrono::steady_clock::now() + limit_;
      armed_ = true;
    }
    wake_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  // Stack dumps printed so far.
  int Dumps() const { return dumps_.load(); }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!armed_) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !quit_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        armed_ = false;  // once per test
        const std::string name = name_;
        lock.unlock();
        PrintStacks(name);
        dumps_.fetch_add(1);
        lock.lock();
      }
    }
  }

  void PrintStacks(const std::string& test) const {
    std::fprintf(stderr, "\n[watchdog] %s still runs after %lld ms; the stacks of every thread:\n", test.c_str(),
                 static_cast<long long>(limit_.count()));
    std::fflush(stderr);
    // A process may be traced only by an ancestor unless it says otherwise.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    const char* argv[] = {"gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "set pagination off",
                          "-ex", "thread apply all bt", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!failed && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      std::fprintf(stderr, "[watchdog] end of the stacks\n");
      std::fflush(stderr);
      return;
    }
    // No gdb: at least where in the kernel each thread waits.
    std::fprintf(stderr, "[watchdog] gdb could not print the stacks; the threads and their wait channels:\n");
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::string comm, wchan;
      std::ifstream(task.path() / "comm") >> comm;
      std::ifstream(task.path() / "wchan") >> wchan;
      std::fprintf(stderr, "  thread %s (%s): %s\n", task.path().filename().c_str(), comm.c_str(), wchan.c_str());
    }
    std::fflush(stderr);
  }

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  bool armed_ = false;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<int> dumps_{0};
  std::thread thread_;  // last: starts once the members above exist
};

// Installs a watchdog of |limitSeconds| for every test of the program.
#define ZANDREL_STACK_WATCHDOG(limitSeconds)                                                            \
  [[maybe_unused]] static const bool zandrelStackWatchdogInstalled = [] {                           \
    ::testing::UnitTest::GetInstance()->listeners().Append(                                         \
        new ::zandrel::test::StackWatchdog(std::chrono::seconds(limitSeconds)));                     \
    return true;                                                                                    \
  }()

}  // namespace zandrel::test
