// The app's ServerWaitHost: how the window waits for a sound or MIDI server.
//
// A device that answers at once is waited for outright, as before. One that
// takes longer is waited for as short long work (QtTaskHost): the windows
// keep repainting and take no input, a progress dialog with Cancel shows
// after a moment, Cancel gives the device up at once, and a request to
// close a window meanwhile gives the device up and is carried out once the
// command that waited has returned, instead of being lost to the message
// that follows. Other threads, and a wait inside such a wait (a dialog's
// timer that opens a device meanwhile), simply block for the bounded time.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/qt_task_host.h"
#include "platform/server_wait.h"

namespace zandrel {

class QtServerWaitHost final : public ServerWaitHost {
 public:
  static constexpr const char* kTitle = "Waiting for the audio or MIDI device to answer...";

  void Wait(const std::function<bool(std::chrono::milliseconds)>& returnedWithin,
            std::chrono::milliseconds limit) override;

  // The progress dialog is centred on the modal dialog that waits, else on
  // this window (the main frame).
  QPointer<QWidget> parent;
  // The host of the wait under way (for tests).
  QtTaskHost& Tasks() { return tasks_; }

 private:
  QtTaskHost tasks_;
  bool waiting_ = false;
};

}  // namespace zandrel
