/*
 * Runs a single-shot or repeating timer either on a QTimer or on the TimerClock installed in
 * g_clock. start picks the clock at that moment and keeps it in armedOn_. stop, Expire and Forget
 * keep active_ and armedOn_ in step.
 */
#include "widgets/window_timer.h"

namespace zandrel {
namespace {

TimerClock* g_clock = nullptr;

}  // namespace

TimerClock* SetTimerClock(TimerClock* clock) {
  TimerClock* previous = g_clock;
  g_clock = clock;
  return previous;
}

CWindowTimer::CWindowTimer(QObject* parent) : QObject(parent) {
  connect(&system_, &QTimer::timeout, this, &CWindowTimer::Expire);
}

CWindowTimer::~CWindowTimer() { stop(); }

void CWindowTimer::start() {
  stop();
  active_ = true;
  if (g_clock) {
    armedOn_ = g_clock;
    armedOn_->Arm(this, interval_);
  } else {
    system_.setSingleShot(singleShot_);
    system_.start(interval_);
  }
}

void CWindowTimer::stop() {
  active_ = false;
  system_.stop();
  if (armedOn_) {
    TimerClock* clock = armedOn_;
    armedOn_ = nullptr;
    clock->Disarm(this);
  }
}

void CWindowTimer::Expire() {
  // An expiry that arrives after stop is ignored.
  if (!active_) return;
  if (singleShot_) {
    active_ = false;
    armedOn_ = nullptr;
  } else if (armedOn_) {
    armedOn_->Arm(this, interval_);
  }
  emit timeout();
}

void CWindowTimer::Forget() {
  active_ = false;
  armedOn_ = nullptr;
}

}  // namespace zandrel
