// The window while a sound server does not answer: the wait for the device
// keeps the window's events flowing, so that a request to close the window
// meanwhile gives the device up and is carried out, not lost to the message
// box that follows the wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/editor_on_file.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "app/quorvel_app.h"
#include "platform/answering_devices.h"
#include "platform/audio_input.h"
#include "platform/audio_output.h"
#include "tools/ui/multisample_dlg.h"
#include "view/model/view_commands.h"

namespace zandrel::test {
namespace {

// A server that does not answer until the test lets it: an open waits in it.
struct HeldServer {
  std::mutex lock;
  std::condition_variable changed;
  bool held = true;
  int opensWaiting = 0;

  void Release() {
    std::lock_guard<std::mutex> hold(lock);
    held = false;
    changed.notify_all();
  }
  int OpensWaiting() {
    std::lock_guard<std::mutex> hold(lock);
    return opensWaiting;
  }
};

class HeldOutput final : public MixingAudioOutput {
 public:
  explicit HeldOutput(std::shared_ptr<HeldServer> server) : server_(std::move(server)) {}
  ~HeldOutput() override { CloseDevice(); }
  double LatencySeconds() const override { return 0.0; }

 protected:
  DeviceOpener MakeOpener() const override {
    return [server = server_](uint32_t wantedRate, const std::shared_ptr<MixFeed>&, DeviceConfig& got,
                              std::string&) -> std::unique_ptr<DeviceStream> {
      std::unique_lock<std::mutex> hold(server->lock);
      ++server->opensWaiting;
      server->changed.wait(hold, [&] { return !server->held; });
      --server->opensWaiting;
      got.rate = wantedRate;
      got.channels = 2;
      return std::make_unique<DeviceStream>();
    };
  }

 private:
  std::shared_ptr<HeldServer> server_;
};

class DeviceWaitAppTest : public EditorOnFileTest {
 protected:
  void TearDown() override {
    EditorOnFileTest::TearDown();
    server->Release();  // the forsaken open returns and closes what it opened
  }
  // Lets the window's events run until |done| holds (at most 10 s: a bound
  // against hangs, not a timing).
  template <class Done>
  bool RunEventsUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 10000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  std::shared_ptr<HeldServer> server = std::make_shared<HeldServer>();
  HeldOutput output{server};
  ScopedAudioOutput outputScope{&output};
};

// Play while the device does not answer, and close the window meanwhile:
// the close is taken while the device is still waited for, the wait gives
// the device up (Play says that it does not answer), and the window closes
// once Play has returned.
TEST_F(DeviceWaitAppTest, ClosingTheWindowWhileADeviceDoesNotAnswerGivesItUpAndCloses) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", MakePcm16Wav(std::vector<int16_t>(44100, 1000))));
  bool returned = false;
  bool askedWhileWaiting = false;
  QTimer::singleShot(0, frame, [&] {
    askedWhileWaiting = !returned;
    frame->close();
  });
  frame->commands.Run(cmd::kPlayStop, frame->Context());
  returned = true;
  EXPECT_TRUE(askedWhileWaiting) << "the close request waited until the device wait was over";
  EXPECT_FALSE(view->IsPlaying());
  EXPECT_FALSE(output.IsOpen());
  ASSERT_EQ(host->Texts().size(), 1u);
  EXPECT_EQ(host->Texts()[0],
            "The audio device does not answer: its server may be stopped or busy.\n\nTry again once it runs.");
  // Given up on, not answered: the open still waits in the server.
  EXPECT_TRUE(RunEventsUntil([&] { return server->OpensWaiting() == 1; }));
  // The close asked for meanwhile happens once the command has returned.
  EXPECT_TRUE(RunEventsUntil([&] { return !frame->isVisible(); }));
}

// What a device back end throws reaches the log pane, from the window's own
// thread and from another.
TEST_F(DeviceWaitAppTest, ADeviceCallThatThrowsIsLogged) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", MakePcm16Wav(std::vector<int16_t>(4410, 1000))));
  ServerWait wait;
  EXPECT_EQ(wait.Call<int>([]() -> int { throw std::runtime_error("RtApiAlsa: device busy"); }), std::nullopt);
  std::thread other([] { LogDeviceFailure("from another thread"); });
  other.join();
  const auto lines = [&] { return frame->outputPane->logList().Lines(); };
  EXPECT_TRUE(RunEventsUntil(
      [&] { return lines().contains(QStringLiteral("Error: the audio or MIDI system failed: from another thread")); }));
  EXPECT_TRUE(lines().contains(QStringLiteral("Error: the audio or MIDI system failed: RtApiAlsa: device busy")));
}


// A MIDI system behind the held server: every listing waits in it.
class HeldMidi final : public MidiSystem {
 public:
  explicit HeldMidi(std::shared_ptr<HeldServer> server) : server_(std::move(server)) {}
  std::vector<std::string> InputNames() override { return Wait(); }
  std::vector<std::string> OutputNames() override { return Wait(); }
  std::unique_ptr<MidiInPort> OpenInput(size_t, MidiInputCallback) override { return nullptr; }
  std::unique_ptr<MidiOutPort> OpenOutput(size_t) override { return nullptr; }

 private:
  std::vector<std::string> Wait() {
    std::unique_lock<std::mutex> hold(server_->lock);
    server_->changed.wait(hold, [&] { return !server_->held; });
    return {"Synth"};
  }
  std::shared_ptr<HeldServer> server_;
};

// The multisample robot while the MIDI server does not answer: the MIDI
// test and Start say that the device does not answer, not that no MIDI
// output was found.
TEST_F(DeviceWaitAppTest, TheMultisampleRobotSaysTheMidiDeviceDoesNotAnswer) {
  ASSERT_TRUE(StartEditor());
  AnsweringMidiSystem midi(std::make_shared<HeldMidi>(server), std::chrono::milliseconds(200));
  MidiSystem* previous = SetMidiSystem(&midi);
  MemoryAudioInput audio;
  audio.AddDevice("Line In", 1);
  ScopedAudioInput audioScope(&audio);
  {
    CMultisampleDLG dialog;
    dialog.OnMidiTest();
    EXPECT_FALSE(dialog.MidiTestSounding());
    dialog.OnStartStop();
    EXPECT_FALSE(dialog.Sampling());
  }
  SetMidiSystem(previous);
  const std::string noAnswer =
      "The MIDI device does not answer: its server may be stopped or busy.\n\nTry again once it runs.";
  EXPECT_EQ(host->Texts(), (std::vector<std::string>{noAnswer, noAnswer}));
}

}  // namespace
}  // namespace zandrel::test
