// A clock for the window's timers that moves only when the test says so:
// installed while it lives, it arms every CWindowTimer started meanwhile, and
// Advance() fires the due ones in the order of their deadlines (timers due at
// the same moment in the order they were armed). A test of a debounce or a
// poll then checks what fired after how many milliseconds of this clock, the
// same on a fast machine and on a loaded one.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "widgets/window_timer.h"

namespace zandrel::test {

class ManualTimerClock final : public TimerClock {
 public:
  ManualTimerClock() : previous_(SetTimerClock(this)) {}
  ~ManualTimerClock() override {
    SetTimerClock(previous_);
    for (auto& [due, timer] : armed_) timer->Forget();
  }
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;

  // Moves the clock |milliseconds| on, firing every timer that falls due on
  // the way at its own moment.
  void Advance(int64_t milliseconds) {
    const int64_t until = now_ + milliseconds;
    while (!armed_.empty() && armed_.begin()->first.first <= until) {
      const auto first = armed_.begin();
      now_ = first->first.first;
      CWindowTimer* timer = first->second;
      armed_.erase(first);
      timer->Expire();
    }
    now_ = until;
  }
  int64_t Now() const { return now_; }
  // How many timers are armed.
  size_t Armed() const { return armed_.size(); }

  void Arm(CWindowTimer* timer, int milliseconds) override {
    Disarm(timer);
    armed_.emplace(std::make_pair(now_ + milliseconds, order_++), timer);
  }
  void Disarm(CWindowTimer* timer) override {
    for (auto it = armed_.begin(); it != armed_.end(); ++it)
      if (it->second == timer) {
        armed_.erase(it);
        return;
      }
  }

 private:
  TimerClock* previous_;
  int64_t now_ = 0;
  uint64_t order_ = 0;
  std::map<std::pair<int64_t, uint64_t>, CWindowTimer*> armed_;  // (deadline, order) -> timer
};

}  // namespace zandrel::test
