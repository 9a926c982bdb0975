// Audio streams whose server goes away: each test runs a JACK server of its
// own (support/private_jack.h), opens capture and playback streams on it,
// stops the server and checks that the streams say they are lost, that
// closing them returns, and that a new server can be played on again. A test
// that hangs prints every thread's stack before ctest's timeout ends it.
// Also here: the harness's own servers, killed without a chance to clean up,
// and the watchdog itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "platform/answering_devices.h"
#include "platform/rtaudio/rtaudio_input.h"
#include "platform/rtaudio/rtaudio_output.h"
#include "support/jack_probe.h"
#include "support/private_jack.h"
#include "support/stack_watchdog.h"

// Below the 240 s ctest timeout of these tests (tests/platform/CMakeLists.txt).
ZANDREL_STACK_WATCHDOG(200);

namespace zandrel {
namespace {

using namespace std::chrono_literals;

// Waits for |done| at most |limit| (a bound against hangs, not a timing).
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Tone final : public AudioSource {
public:
  uint32_t SampleRate() const override { return 48000; }
  int Channels() const override { return 1; }
  void Render(float *out, size_t frames) override {
    for (size_t i = 0; i < frames; ++i)
      out[i] = 0.25f * std::sin(phase_ += 0.05f);
    rendered_.fetch_add(frames, std::memory_order_relaxed);
  }
  size_t Rendered() const { return rendered_.load(std::memory_order_relaxed); }

private:
  float phase_ = 0;
  std::atomic<size_t> rendered_{0};
};

class DeviceLossJack : public ::testing::Test {
protected:
  test::PrivateJackServer server_;
};

// One round: capture and playback run, the server stops, and the streams are
// closed either at once (racing with the back end's own shutdown) or after
// they were seen lost.
void RecordStopClose(test::PrivateJackServer &server, bool closeAtOnce,
                     int round, bool withOutput) {
  SCOPED_TRACE(testing::Message() << "round " << round);
  ZANDREL_START_PRIVATE_JACK(server);
  RtAudioInput input(AudioBackend::kJack, "Zandrel loss input");
  std::atomic<size_t> captured{0};
  AudioInputError error;
  auto stream = input.Open(
      "", 44100, 2, 512,
      [&](const int16_t *, size_t frames) { captured.fetch_add(frames); },
      &error);
  ASSERT_TRUE(stream) << "round " << round << ": " << error.detail;
  RtAudioOutput output(AudioBackend::kJack, "Zandrel loss output");
  auto tone = std::make_shared<Tone>();
  std::string why;
  if (withOutput) {
    ASSERT_TRUE(output.Join(tone, &why)) << "round " << round << ": " << why;
  }
  ASSERT_TRUE(Eventually([&] {
    return captured.load() > 0 && (!withOutput || tone->Rendered() > 0);
  })) << "round "
      << round;
  EXPECT_FALSE(stream->Lost());
  EXPECT_FALSE(output.DeviceLost());

  server.Stop();
  if (!closeAtOnce) {
    EXPECT_TRUE(Eventually([&] { return stream->Lost(); }))
        << "round " << round;
    if (withOutput) {
      EXPECT_TRUE(Eventually([&] { return output.DeviceLost(); }))
          << "round " << round;
    }
  }
  const size_t got = captured.load();
  stream->Close();
  output.Leave(tone.get());
  EXPECT_FALSE(output.IsOpen());
  // Nothing arrives after the close.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(captured.load(), got);
}

// Thirty rounds, half of them closing at once (racing the server's going),
// half after the loss was seen; every other round with playback too.
TEST_F(DeviceLossJack, RecordingNoticesTheServerStoppingAndClosesEveryTime) {
  for (int round = 0; round < 30; ++round) {
    RecordStopClose(server_, round % 2 == 0, round, round % 4 < 2);
    if (HasFatalFailure() || IsSkipped())
      return;
  }
}

TEST_F(DeviceLossJack, PlaybackOpensAgainOnceTheServerIsBack) {
  RtAudioOutput output(AudioBackend::kJack, "Zandrel loss output");
  auto tone = std::make_shared<Tone>();
  ZANDREL_START_PRIVATE_JACK(server_);
  ASSERT_TRUE(output.Join(tone));
  ASSERT_TRUE(Eventually([&] { return tone->Rendered() > 0; }));
  server_.Stop();
  ASSERT_TRUE(Eventually([&] { return output.DeviceLost(); }));
  output.Leave(tone.get());

  // With no server, joining fails and says why.
  std::string why;
  EXPECT_FALSE(output.Join(tone, &why));
  EXPECT_FALSE(why.empty());

  ZANDREL_START_PRIVATE_JACK(server_);
  const size_t before = tone->Rendered();
  ASSERT_TRUE(output.Join(tone, &why)) << why;
  EXPECT_TRUE(Eventually([&] { return tone->Rendered() > before; }));
  EXPECT_FALSE(output.DeviceLost());
  output.Leave(tone.get());
}

// A server that hangs (SIGSTOP) while nothing plays: joining gives up after
// about two seconds and says the device does not answer, and so does
// opening a capture stream through the app's answering input. Should a join
// wait on the server anyway, the server goes on after 8 s, so that the test
// fails with the time it waited instead of hanging. Once the server goes on,
// the forsaken opens close what they opened and playback opens again.
TEST_F(DeviceLossJack, JoiningWhileTheServerHangsGivesUpWithinTwoSeconds) {
  RtAudioOutput output(AudioBackend::kJack, "Zandrel hang output");
  AnsweringAudioInput input(std::make_shared<RtAudioInput>(AudioBackend::kJack, "Zandrel hang input"));
  auto tone = std::make_shared<Tone>();
  ZANDREL_START_PRIVATE_JACK(server_);
  server_.Pause();
  // Should a call wait for the server after all, the server goes on after
  // 8 s: the test then fails instead of hanging, whatever the machine's speed.
  std::promise<void> joined;
  std::atomic<bool> rescued{false};
  std::thread rescue([&server = server_, &rescued, done = joined.get_future()] {
    if (done.wait_for(8s) == std::future_status::timeout) {
      rescued = true;
      server.Resume();
    }
  });
  std::string why;
  const bool played = output.Join(tone, &why);
  AudioInputError error;
  const bool captured = input.Open("", 44100, 2, 512, [](const int16_t*, size_t) {}, &error) != nullptr;
  joined.set_value();
  rescue.join();
  EXPECT_FALSE(rescued) << "Join or Open waited for the server";
  EXPECT_FALSE(played);
  EXPECT_EQ(why, "the audio device does not answer");
  EXPECT_FALSE(output.IsOpen());
  EXPECT_FALSE(captured);
  EXPECT_EQ(error.detail, "the audio device does not answer");

  server_.Resume();
  ASSERT_TRUE(Eventually([&] { return output.Join(tone, &why); }, 30s)) << why;
  EXPECT_TRUE(Eventually([&] { return tone->Rendered() > 0; }));
  output.Leave(tone.get());
  EXPECT_FALSE(output.IsOpen());
}

// A server that hangs (SIGSTOP) while a capture stream through the app's
// answering input is open: closing it returns while the server still hangs
// (JACK's deactivation waits on the server for as long as it hangs), and
// nothing reaches the callback from then on. Should the close wait on the
// server anyway, the server goes on after 8 s, so that the test fails
// instead of hanging. Once the server goes on, a new stream opens.
TEST_F(DeviceLossJack, ClosingACaptureStreamWhileTheServerHangsReturns) {
  AnsweringAudioInput input(std::make_shared<RtAudioInput>(AudioBackend::kJack, "Zandrel hang close"));
  ZANDREL_START_PRIVATE_JACK(server_);
  auto captured = std::make_shared<std::atomic<size_t>>(0);
  AudioInputError error;
  auto stream = input.Open(
      "", 44100, 2, 512, [captured](const int16_t*, size_t frames) { captured->fetch_add(frames); }, &error);
  ASSERT_TRUE(stream) << error.detail;
  ASSERT_TRUE(Eventually([&] { return captured->load() > 0; }));
  server_.Pause();
  std::promise<void> closed;
  std::atomic<bool> rescued{false};
  std::thread rescue([&server = server_, &rescued, done = closed.get_future()] {
    if (done.wait_for(8s) == std::future_status::timeout) {
      rescued = true;
      server.Resume();
    }
  });
  stream->Close();
  const size_t got = captured->load();
  closed.set_value();
  rescue.join();
  EXPECT_FALSE(rescued.load()) << "the close waited on the server";
  server_.Resume();
  std::this_thread::sleep_for(50ms);  // the server runs again: nothing more arrives
  EXPECT_EQ(captured->load(), got);
  stream.reset();
  ASSERT_TRUE(Eventually(
      [&] { return input.Open("", 44100, 2, 512, [](const int16_t*, size_t) {}, &error) != nullptr; }, 30s))
      << error.detail;
}

// A JACK server killed with SIGKILL keeps its entry in the machine's table of
// 8 servers; ten in a row must not leave the table full for the next one.
TEST(PrivateJack, TenKilledServersInARowLeaveTheNextStartWorking) {
  if (!test::JackdInstalled()) {
    if (test::JackRequired()) GTEST_FAIL() << "jackd is not installed, and with CI=true the JACK tests must run";
    GTEST_SKIP() << "jackd is not installed";
  }
  for (int i = 0; i < 10; ++i) {
    test::PrivateJackServer server;
    ASSERT_TRUE(server.Start()) << "server " << i << (server.MachineFull() ? ": the machine's table is full" : "");
    server.Kill();
  }
  test::PrivateJackServer next;
  ASSERT_TRUE(next.Start()) << (next.MachineFull() ? "the machine's table is full" : "it did not start");
  RtAudioOutput output(AudioBackend::kJack, "Zandrel after the killed servers");
  auto tone = std::make_shared<Tone>();
  std::string why;
  ASSERT_TRUE(output.Join(tone, &why)) << why;
  EXPECT_TRUE(Eventually([&] { return tone->Rendered() > 0; }));
  output.Leave(tone.get());
}

// Where the thread of the watchdog's test waits: a name to find in its stack.
[[gnu::noinline]] void WaitsHereForTheWatchdog(std::shared_future<void> release) {
  release.wait();
  asm volatile("");  // not a tail call: this frame stays on the stack
}

TEST(StackWatchdog, PrintsTheStackOfEveryThreadOfATestThatRunsTooLong) {
  std::promise<void> release;
  std::thread waiting(WaitsHereForTheWatchdog, release.get_future().share());
  testing::internal::CaptureStderr();
  {
    test::StackWatchdog watchdog(std::chrono::milliseconds(300));
    watchdog.OnTestStart(*testing::UnitTest::GetInstance()->current_test_info());
    Eventually([&] { return watchdog.Dumps() > 0; }, 60s);
    watchdog.OnTestEnd(*testing::UnitTest::GetInstance()->current_test_info());
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  release.set_value();
  waiting.join();
  EXPECT_NE(printed.find("[watchdog] StackWatchdog.PrintsTheStackOfEveryThreadOfATestThatRunsTooLong still runs"),
            std::string::npos)
      << printed;
  // Both threads of the test, each with where it waits.
  EXPECT_NE(printed.find("WaitsHereForTheWatchdog"), std::string::npos) << printed;
  EXPECT_NE(printed.find("StackWatchdog_PrintsTheStackOfEveryThreadOfATestThatRunsTooLong_Test::TestBody"),
            std::string::npos)
      << printed;
}

} // namespace
} // namespace zandrel
