// CWindowTimer: the window thread's timer (single-shot or repeating) whose
// clock can be replaced. By default it is a QTimer on the system clock; while
// a TimerClock is installed (SetTimerClock), every timer started from then on
// is armed on that clock instead and fires only when the clock says so. Tests
// install a clock they advance by hand, so a debounce or a poll is checked by
// the order and count of what fired at which moment, whatever the machine's
// speed. User-interface thread only.
#pragma once

#include <QObject>
#include <QTimer>

namespace zandrel {

class CWindowTimer;

// A clock that timers are armed on instead of the system's.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // |timer| is due |milliseconds| from now; re-arming replaces the deadline.
  virtual void Arm(CWindowTimer* timer, int milliseconds) = 0;
  // |timer| stopped (or is going away): it must not fire.
  virtual void Disarm(CWindowTimer* timer) = 0;
};

// Installs |clock| (nullptr: the system clock) for timers started from now
// on and returns the previous one. Does not own it.
TimerClock* SetTimerClock(TimerClock* clock);

class CWindowTimer : public QObject {
  Q_OBJECT

 public:
  explicit CWindowTimer(QObject* parent = nullptr);
  ~CWindowTimer() override;

  void setInterval(int milliseconds) { interval_ = milliseconds; }
  int interval() const { return interval_; }
  void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
  bool isSingleShot() const { return singleShot_; }
  // (Re)starts the timer: it is due one interval from now.
  void start();
  void start(int milliseconds) {
    interval_ = milliseconds;
    start();
  }
  void stop();
  bool isActive() const { return active_; }

  // Called by the clock the timer is armed on: it is due (a repeating timer
  // re-arms itself first) ...
  void Expire();
  // ... or the clock goes away: the timer stops without firing.
  void Forget();

 signals:
  void timeout();

 private:
  QTimer system_;
  TimerClock* armedOn_ = nullptr;  // the clock it is armed on, when not the system's
  int interval_ = 0;
  bool singleShot_ = false;
  bool active_ = false;
};

}  // namespace zandrel
