// Where boxes go by thread: the user-interface thread's reach the process's
// host, a worker's reach the host it installed for itself, and a worker's
// without one never reach the process's host (an assert in debug builds; in
// release builds standard error and the safe answer).
#include "platform/message_host.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zandrel {
namespace {

// Records each box with whether it came from the user-interface thread, and
// answers every question with its destructive choice (Yes, Ok), so that a box
// answered safely can only have been answered by someone else.
class RecordingHost final : public MessageHost {
 public:
  struct Box {
    std::string text;
    bool onUserInterfaceThread;
  };
  MessageAnswer Show(std::string_view text, MessageIcon, MessageButtons buttons) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back({std::string(text), OnUserInterfaceThread()});
    return buttons == MessageButtons::Ok || buttons == MessageButtons::OkCancel ? MessageAnswer::Ok
                                                                                 : MessageAnswer::Yes;
  }
  std::vector<Box> Boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }

 private:
  std::mutex mutex_;
  std::vector<Box> boxes_;
};

// The answers to one box of each kind, asked on the calling thread.
struct Answers {
  bool yesNo = false;
  bool yesNoWithDefault = false;
  MessageAnswer ok = MessageAnswer::Cancel;
  MessageAnswer okCancel = MessageAnswer::Ok;
  MessageAnswer yesNoCancel = MessageAnswer::Yes;
};

Answers AskOneOfEach() {
  Answers a;
  ShowMessage("shown");
  a.yesNo = AskYesNo("asked");
  a.yesNoWithDefault = AskYesNo("asked with a default", MessageIcon::Question, MessageAnswer::Yes);
  a.ok = CurrentMessageHost().Show("ok", MessageIcon::None, MessageButtons::Ok);
  a.okCancel = CurrentMessageHost().Show("ok or cancel", MessageIcon::None, MessageButtons::OkCancel);
  a.yesNoCancel = CurrentMessageHost().Show("yes, no or cancel", MessageIcon::None, MessageButtons::YesNoCancel);
  return a;
}

Answers AskOneOfEachOnAWorker(MessageHost* workerHost = nullptr) {
  Answers answers;
  std::thread worker([&] {
    EXPECT_FALSE(OnUserInterfaceThread());
    if (workerHost) {
      ScopedThreadMessageHost own(workerHost);
      answers = AskOneOfEach();
    } else {
      answers = AskOneOfEach();
    }
  });
  worker.join();
  return answers;
}

const std::vector<std::string> kOneOfEach = {"shown",        "asked",       "asked with a default", "ok",
                                             "ok or cancel", "yes, no or cancel"};

std::vector<std::string> Texts(const std::vector<RecordingHost::Box>& boxes) {
  std::vector<std::string> texts;
  for (const RecordingHost::Box& b : boxes) texts.push_back(b.text);
  return texts;
}

TEST(MessageHostThreadTest, BoxesOnTheUserInterfaceThreadReachTheInstalledHost) {
  ASSERT_TRUE(OnUserInterfaceThread());  // the tests run on the main thread
  RecordingHost host;
  ScopedMessageHost scope(&host);
  const Answers a = AskOneOfEach();
  EXPECT_EQ(Texts(host.Boxes()), kOneOfEach);
  EXPECT_TRUE(a.yesNo);
  EXPECT_TRUE(a.yesNoWithDefault);
  EXPECT_EQ(a.okCancel, MessageAnswer::Ok);
  EXPECT_EQ(a.yesNoCancel, MessageAnswer::Yes);
}

TEST(MessageHostThreadTest, AWorkersBoxesReachTheHostItInstalledForItself) {
  RecordingHost process;
  ScopedMessageHost scope(&process);
  RecordingHost own;
  const Answers a = AskOneOfEachOnAWorker(&own);
  EXPECT_TRUE(process.Boxes().empty());
  const std::vector<RecordingHost::Box> boxes = own.Boxes();
  EXPECT_EQ(Texts(boxes), kOneOfEach);
  for (const RecordingHost::Box& b : boxes) EXPECT_FALSE(b.onUserInterfaceThread);
  EXPECT_TRUE(a.yesNo);
  EXPECT_EQ(a.yesNoCancel, MessageAnswer::Yes);
  // The user-interface thread still reaches the process's host.
  ShowMessage("after");
  EXPECT_EQ(Texts(process.Boxes()), std::vector<std::string>{"after"});
}

TEST(MessageHostThreadTest, AWorkersBoxWithoutAHostOfItsOwnNeverReachesTheProcessHost) {
#ifndef NDEBUG
  GTEST_SKIP() << "debug builds assert instead (MessageHostDeathTest)";
#else
  RecordingHost process;
  ScopedMessageHost scope(&process);
  ::testing::internal::CaptureStderr();
  const Answers a = AskOneOfEachOnAWorker();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(process.Boxes().empty());
  // The safe choices, as with no host at all.
  EXPECT_FALSE(a.yesNo);
  EXPECT_FALSE(a.yesNoWithDefault);
  EXPECT_EQ(a.ok, MessageAnswer::Ok);
  EXPECT_EQ(a.okCancel, MessageAnswer::Cancel);
  EXPECT_EQ(a.yesNoCancel, MessageAnswer::Cancel);
  // Every text is on standard error, marked as a box that was not shown.
  std::string expected;
  for (const std::string& text : kOneOfEach) expected += kOffThreadMessagePrefix + text + "\n";
  EXPECT_EQ(err, expected);
#endif
}

TEST(MessageHostDeathTest, DebugBuildsAssertOnAWorkersBoxWithoutAHostOfItsOwn) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds write the box to standard error instead";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs the test alone, on its main thread
  RecordingHost process;
  ScopedMessageHost scope(&process);
  EXPECT_DEATH(std::thread([] { ShowMessage("from a worker"); }).join(), "off the user-interface thread");
  EXPECT_TRUE(process.Boxes().empty());
#endif
}

}  // namespace
}  // namespace zandrel
