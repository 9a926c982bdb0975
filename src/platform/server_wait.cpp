/*
 * Holds the process-wide wait host and device failure log that ServerWait reads. The host is an
 * atomic pointer swapped without a lock, while the log is guarded by a mutex.
 */
#include "platform/server_wait.h"

#include <atomic>
#include <cstdio>

namespace zandrel {
namespace {

std::atomic<ServerWaitHost*> g_host{nullptr};
std::mutex g_logLock;
DeviceFailureLog g_log;

}  // namespace

ServerWaitHost* SetServerWaitHost(ServerWaitHost* host) { return g_host.exchange(host); }

ServerWaitHost* CurrentServerWaitHost() { return g_host.load(); }

void SetDeviceFailureLog(DeviceFailureLog log) {
  std::lock_guard<std::mutex> hold(g_logLock);
  g_log = std::move(log);
}

void LogDeviceFailure(const std::string& what) {
  try {
    const std::string line = "Error: the audio or MIDI system failed: " + what;
    DeviceFailureLog log;
    {
      std::lock_guard<std::mutex> hold(g_logLock);
      // Copied under the lock and called after it is released, so a log that installs another log
      // does not deadlock, and a log replaced meanwhile stays alive for this call.
      log = g_log;
    }
    if (log) {
      log(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  } catch (...) {
    // Out of memory for the line itself: the failure stays a failure.
  }
}

}  // namespace zandrel
