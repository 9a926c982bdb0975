// The editor on a JACK server of the test's own, which the test stops while
// the editor plays or records: playback, the loop sampler and the mini
// sampler each say what happened, keep what was finished, store nothing
// broken, and close. The streams are the real JACK ones (RtAudioInput and
// RtAudioOutput); the message boxes are scripted. A test that hangs prints
// every thread's stack before ctest's timeout ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "app/editor_on_file.h"
#include "app/output_wnd.h"
#include "device/dialog_driver.h"
#include "platform/audio_input.h"
#include "platform/audio_output.h"
#include "platform/rtaudio/rtaudio_input.h"
#include "platform/rtaudio/rtaudio_output.h"
#include "platform/settings.h"
#include "support/jack_probe.h"
#include "support/private_jack.h"
#include "support/stack_watchdog.h"
#include "tools/ui/loop_sampler_dlg.h"
#include "tools/ui/play_instrument_dlg.h"
#include "tools/tool_commands.h"
#include "view/model/view_commands.h"

// Below the 300 s ctest timeout of these tests (tests/app/CMakeLists.txt).
ZANDREL_STACK_WATCHDOG(260);

namespace zandrel::test {
namespace {

// Generous: a bound against hangs on a busy machine, not a timing.
constexpr int kLimitMs = 30000;

class DeviceLossAppJack : public EditorOnFileTest {
 protected:
  void SetUp() override { ZANDREL_START_PRIVATE_JACK(server); }
  void TearDown() override {
    EditorOnFileTest::TearDown();
    server.Stop();
  }
  QStringList LogLines() { return app->MainFrame().outputPane->logList().Lines(); }
  bool Said(const std::string& start) {
    for (const std::string& t : host->Texts())
      if (t.rfind(start, 0) == 0) return true;
    return false;
  }

  PrivateJackServer server;
  RtAudioOutput output{AudioBackend::kJack, "Zandrel loss app out"};
  ScopedAudioOutput outputScope{&output};
  RtAudioInput input{AudioBackend::kJack, "Zandrel loss app in"};
  ScopedAudioInput inputScope{&input};
};

// Ten seconds of a quiet tone, so that playback is still running when the
// server goes.
Bytes TenSecondTone() {
  std::vector<int16_t> pcm(441000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 440.0 * i / 44100.0));
  return MakePcm16Wav(pcm);
}

TEST_F(DeviceLossAppJack, PlaybackStopsSaysSoAndPlaysAgainOnceTheServerIsBack) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", TenSecondTone()));
  CMainFrame& frame = app->MainFrame();
  ASSERT_TRUE(frame.commands.Run(cmd::kPlayStop, frame.Context()));
  ASSERT_TRUE(view->IsPlaying()) << (host->Texts().empty() ? "" : host->Texts()[0]);
  ASSERT_TRUE(WaitUntil([&] { return view->Model().cursorFrame > 0; }, kLimitMs));

  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !view->IsPlaying(); }, kLimitMs));
  EXPECT_TRUE(Said("Playback stopped: the audio device is no longer available."));
  EXPECT_TRUE(LogLines().contains(QStringLiteral("Playback stopped: the audio device stopped playing.")));
  EXPECT_FALSE(output.IsOpen());
  EXPECT_FALSE(app->Document().IsModified());

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(frame.commands.Run(cmd::kPlayStop, frame.Context()));
  EXPECT_TRUE(view->IsPlaying());
  EXPECT_TRUE(output.IsOpen());
  ASSERT_TRUE(frame.commands.Run(cmd::kPlayStop, frame.Context()));
  EXPECT_FALSE(output.IsOpen());
}

// Play while the server hangs (SIGSTOP): the window gets its answer within
// about two seconds, saying the device does not answer, instead of waiting
// on the server; once the server goes on, the forsaken open closes what it
// opened by itself and Play plays.
TEST_F(DeviceLossAppJack, PlayWhileTheServerHangsSaysSoWithinTwoSecondsAndPlaysOnceItGoesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", TenSecondTone()));
  CMainFrame& frame = app->MainFrame();
  server.Pause();
  // Should Play wait for the server after all, the server goes on after 8 s:
  // the test then fails instead of hanging, whatever the machine's speed.
  std::promise<void> answered;
  std::atomic<bool> rescued{false};
  std::thread rescue([&server = server, &rescued, done = answered.get_future()] {
    if (done.wait_for(std::chrono::seconds(8)) == std::future_status::timeout) {
      rescued = true;
      server.Resume();
    }
  });
  frame.commands.Run(cmd::kPlayStop, frame.Context());
  answered.set_value();
  rescue.join();
  EXPECT_FALSE(rescued) << "Play waited for the server";
  EXPECT_FALSE(view->IsPlaying());
  EXPECT_FALSE(output.IsOpen());
  EXPECT_TRUE(Said("The audio device does not answer: its server may be stopped or busy."));
  EXPECT_TRUE(LogLines().contains(QStringLiteral("Failed to open audio device: the audio device does not answer")));

  server.Resume();
  // The forsaken open returns once the server answers; until then Play says
  // the same at once.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (frame.commands.Run(cmd::kPlayStop, frame.Context()) && view->IsPlaying()) return true;
        QTest::qWait(100);
        return false;
      },
      kLimitMs));
  EXPECT_TRUE(output.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return view->Model().cursorFrame > 0; }, kLimitMs));
  ASSERT_TRUE(frame.commands.Run(cmd::kPlayStop, frame.Context()));
  EXPECT_FALSE(output.IsOpen());
}

TEST_F(DeviceLossAppJack, TheLoopSamplerKeepsItsFinishedTakesAndDropsTheOneInProgress) {
  ASSERT_TRUE(StartEditor());
  // The dummy server's capture ports, one-second loops.
  std::string identity;
  for (const AudioInputDevice& d : input.Devices())
    if (d.name == "system") identity = d.identity;
  ASSERT_FALSE(identity.empty());
  SettingsStore& s = CurrentSettings();
  s.SetString("LoopSampler", "AudioInUniqueId", identity);
  s.SetString("LoopSampler", "Tempo", "240");
  s.SetString("LoopSampler", "LoopLength", "1");
  bool done = false;
  size_t finished = 0;
  ModalDriver<CLoopSamplerDlg> driver([&](CLoopSamplerDlg& d) {
    ASSERT_TRUE(d.InputOpen());
    d.OnRecord();
    ASSERT_TRUE(WaitUntil([&] { return d.Engine().Takes().size() >= 2; }, kLimitMs));
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !d.InputOpen(); }, kLimitMs));
    finished = d.Engine().Takes().size();
    for (const std::vector<int16_t>& take : d.Engine().Takes()) EXPECT_EQ(take.size(), 44100u);
    EXPECT_FALSE(d.Engine().Recording());
    EXPECT_TRUE(d.RecordButton()->isEnabled());
    done = true;
    d.reject();  // closing returns
  });
  app->MainFrame().commands.Run(cmd::kCircularLoopSampler, app->MainFrame().Context());
  ASSERT_TRUE(done);
  EXPECT_GE(finished, 2u);
  EXPECT_TRUE(Said("The audio input stopped. The loop being recorded was dropped"));
  EXPECT_TRUE(LogLines().contains(
      QStringLiteral("Loop sampler: the audio input stopped; the loop being recorded was dropped.")));
  EXPECT_FALSE(app->Document().IsModified());
}

TEST_F(DeviceLossAppJack, TheMiniSamplerSaysItsOutputStoppedAndPlaysAgainWithTheNextKey) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", TenSecondTone()));
  CQuorvelDoc& doc = app->Document();
  doc.instrument.hasInstrument = true;
  doc.instrument.regions = {Region{.startSample = 0, .endSample = 441000, .loopStart = 0, .loopEnd = 441000}};
  CPlayInstrumentDlg dialog(&doc.audio, &doc.instrument);
  ASSERT_NO_FATAL_FAILURE(ShowModal(dialog));
  ASSERT_TRUE(dialog.Sounding());

  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !dialog.Sounding(); }, kLimitMs));
  EXPECT_EQ(dialog.Status()->text(), QStringLiteral("Audio output stopped."));
  EXPECT_TRUE(Said("The audio output stopped"));
  EXPECT_FALSE(output.IsOpen());

  ASSERT_TRUE(server.Start());
  QTest::keyPress(&dialog, Qt::Key_Z);
  EXPECT_TRUE(dialog.Sounding());
  EXPECT_TRUE(output.IsOpen());
  QTest::keyRelease(&dialog, Qt::Key_Z);
  dialog.reject();  // closing returns
  EXPECT_FALSE(output.IsOpen());
}

}  // namespace
}  // namespace zandrel::test
