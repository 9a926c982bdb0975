#include "app/qt_server_wait_host.h"

#include <QApplication>
#include <QThread>
#include <system_error>

namespace zandrel {

void QtServerWaitHost::Wait(const std::function<bool(std::chrono::milliseconds)>& returnedWithin,
                            std::chrono::milliseconds limit) {
  const bool windowThread = qApp && QThread::currentThread() == qApp->thread();
  if (!windowThread || waiting_ || QCoreApplication::closingDown()) {
    returnedWithin(limit);
    return;
  }
  // Most devices answer at once: then no other event gets in.
  const std::chrono::milliseconds quiet = std::min(limit, kQuietWait);
  if (returnedWithin(quiet)) return;
  const std::chrono::milliseconds rest = limit - quiet;
  LongTask task;
  try {
    task.Start([&returnedWithin, rest](TaskProgress& progress) {
      using Clock = std::chrono::steady_clock;
      const Clock::time_point start = Clock::now();
      while (!returnedWithin(std::chrono::milliseconds(20))) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (waited >= rest) return;
        // Cancel, or a window's close: the device is given up now.
        if (!progress.Report(static_cast<double>(waited.count()) / static_cast<double>(rest.count()))) return;
      }
    });
  } catch (const std::system_error&) {
    returnedWithin(rest);  // no thread to wait on: the wait blocks
    return;
  }
  waiting_ = true;
  QWidget* modal = QApplication::activeModalWidget();
  tasks_.parent = modal ? modal : parent.data();
  tasks_.Wait(task, kTitle);
  waiting_ = false;
}

}  // namespace zandrel
