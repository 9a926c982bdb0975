// The window timer: on the system clock it fires from the event loop like a
// QTimer; on a clock the test drives, it fires exactly when that clock
// passes its deadline (a single-shot one once, a repeating one every
// interval), never after stop(), and restarting puts its deadline off.
#include "widgets/window_timer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "support/manual_timer_clock.h"

namespace zandrel::test {
namespace {

TEST(WindowTimerTest, OnTheSystemClockItFiresFromTheEventLoop) {
  CWindowTimer timer;
  timer.setSingleShot(true);
  int fired = 0;
  QObject::connect(&timer, &CWindowTimer::timeout, [&] { ++fired; });
  timer.start(1);
  EXPECT_TRUE(timer.isActive());
  QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 10000);
  EXPECT_FALSE(timer.isActive());
}

TEST(WindowTimerTest, OnADrivenClockItFiresAtItsDeadlinesInOrder) {
  ManualTimerClock clock;
  CWindowTimer debounce, repeat;
  debounce.setSingleShot(true);
  debounce.setInterval(30);
  repeat.setInterval(20);
  std::vector<std::pair<char, int64_t>> fired;
  QObject::connect(&debounce, &CWindowTimer::timeout, [&] { fired.emplace_back('d', clock.Now()); });
  QObject::connect(&repeat, &CWindowTimer::timeout, [&] { fired.emplace_back('r', clock.Now()); });
  repeat.start();
  debounce.start();
  clock.Advance(10);
  debounce.start();  // put off: now due at 40
  clock.Advance(29);
  EXPECT_EQ(fired, (std::vector<std::pair<char, int64_t>>{{'r', 20}}));
  clock.Advance(21);  // to 60
  EXPECT_EQ(fired, (std::vector<std::pair<char, int64_t>>{{'r', 20}, {'d', 40}, {'r', 40}, {'r', 60}}));
  EXPECT_FALSE(debounce.isActive());
  EXPECT_TRUE(repeat.isActive());
  repeat.stop();
  clock.Advance(1000);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(clock.Armed(), 0u);
  // Nothing runs on the system clock meanwhile.
  debounce.start(1);
  QTest::qWait(20);
  EXPECT_EQ(fired.size(), 4u);
  clock.Advance(1);
  EXPECT_EQ(fired.size(), 5u);
}

TEST(WindowTimerTest, ATimerThatOutlivesItsClockStops) {
  CWindowTimer timer;
  {
    ManualTimerClock clock;
    timer.start(10);
  }
  EXPECT_FALSE(timer.isActive());
  timer.stop();  // the clock is gone: nothing to tell it
}

}  // namespace
}  // namespace zandrel::test
