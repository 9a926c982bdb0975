// The device manager dialog against the simulated device, under the offscreen
// Qt platform: connecting, choosing lines (with and without device traffic),
// the search, the refresh after device changes, the transfers and deletion
// with their boxes, and the window staying alive while the device is slow,
// with Stop. Screenshots go to the build's screenshots folder.
#include "device/ui/device_manager_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

#include "client_fixture.h"
#include "device/ep_display.h"
#include "device/ui/ep_display_ctrl.h"
#include "dialog_driver.h"
#include "support/document_fakes.h"

namespace zandrel::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Turns the dialog's info panel into plain strings so the tests can compare it with Lines literals
// and search it with Has.
Lines InfoOf(const CEPViewDlg& dialog) {
  Lines lines;
  for (const QString& line : dialog.InfoLines()) lines.push_back(line.toStdString());
  return lines;
}

// Matches whole lines only, so "name: Kick" must be a line of its own and not just part of one.
bool Has(const Lines& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

// Returns the first row whose text begins with the prefix; the prefixes carry the list's own
// column spacing, as in "1     001 kick". When nothing matches, it records a failure that does not
// stop the test and returns -1.
int RowStarting(const QListWidget* list, const std::string& prefix) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text().toStdString().starts_with(prefix)) return i;
  }
  ADD_FAILURE() << "no line " << prefix;
  return -1;
}

class ManagerDialogTest : public SimClientTest {
 protected:
  void SetUp() override {
    SimClientTest::SetUp();
    // Puts sounds in slots 1, 5 and 6 and a project 3001 with pads nested two directories down.
    // The tests below expect these sizes, names and metadata.
    sim.WithState([](SimState& s) {
      SimFile& kick = s.files.AddSound(1, "001 kick", 0, R"({"name":"Kick","channels":1,"samplerate":46875})");
      // Kick is 8000 16-bit samples, so 16000 bytes. The size field is set from the data so the
      // listing and the download box both report "16000 bytes".
      kick.data = Pcm16(Sine(8000, 3000, 46875));
      kick.size = static_cast<uint32_t>(kick.data.size());
      SimFile& snare = s.files.AddSound(5, "005 snare", 0, R"({"name":"Snare","channels":1,"samplerate":46875})");
      snare.data = Pcm16(Sine(4000, 300, 46875));
      snare.size = static_cast<uint32_t>(snare.data.size());
      s.files.AddSound(6, "006 factory", 4, R"({"name":"Factory"})", 0).data = {1, 2, 3, 4};
      // The project's 3000 bytes of 7 are what the download test expects to find in P01.tar.
      s.files.AddDirectory(3001, kSimProjectsDir, "P01", R"({"name":"Song","bpm":120})").data = Bytes(3000, 7);
      s.files.AddDirectory(3100, 3001, "a", R"({"group":"A"})");
      s.files.AddDirectory(3200, 3100, "1");
      // The pads' sym values 1, 7 and 1200 produce the "Used Sounds" lines the project test
      // checks: 1 names the kick in slot 1, and no sound is stored in slot 7.
      s.files.Add({3300, 3200, kSimFlagUser, 10, "pad1", R"({"sym":1})", {}});
      s.files.Add({3301, 3200, kSimFlagUser, 10, "pad2", R"({"sym":7})", {}});
      s.files.Add({3302, 3200, kSimFlagUser, 10, "pad3", R"({"sym":1200})", {}});
    });
    // The dialog is built after the simulated files exist, so the first connect lists them. The
    // short times keep the search and refresh waits below brief.
    dialog = std::make_unique<CEPViewDlg>(&midi);
    dialog->times = {150, 300, 20};
    // The console streams are kept because one test waits on err for the client's error line.
    dialog->Client().SetConsole(&out, &err);
    // Showing the window matters: Qt widgets report isVisible only when their window is shown, and
    // the bar and close tests check that.
    dialog->show();
  }
  void TearDown() override {
    // The dialog is destroyed before the base fixture's teardown runs, since it was built on that
    // fixture's midi.
    dialog.reset();
    SimClientTest::TearDown();
  }

  // Returns whether the running job ended in time; callers assert it, so a job that hangs fails
  // the test instead of letting it read half-done state.
  bool Idle() {
    return WaitUntil([&] { return !dialog->IsJobRunning(); });
  }
  // The click starts a job, and a failed connect also ends idle, so the snapshot's connected flag
  // is needed as well.
  bool Connect() {
    dialog->ConnectButton()->click();
    return Idle() && dialog->Snapshot().connected;
  }
  void Choose(const std::string& prefix) {
    // A selection starts a job that reads the entry and may notify the device, so Choose waits for
    // it before the test looks at the result.
    dialog->FileList()->setCurrentRow(RowStarting(dialog->FileList(), prefix));
    Idle();
  }
  // Counts every request the simulator received; tests clear the requests first, then expect zero
  // to prove nothing was sent.
  size_t Traffic() const { return sim.Requests().size(); }
  SimFile Stored(uint16_t id) {
    // A copy is taken inside WithState. A missing id yields a default SimFile, and the delete test
    // reads id 0 from it.
    return sim.WithState([&](SimState& s) { return s.files.Find(id) ? *s.files.Find(id) : SimFile{}; });
  }
  std::string DisplayText() const { return dialog->Display()->text; }
  // With no job running the bar stays shown, empty.
  void ExpectIdleBar() const {
    // Qt shows the busy indicator when minimum and maximum are both 0, so a positive maximum with
    // the value at the minimum means an empty, determinate bar.
    const QProgressBar* bar = dialog->ProgressBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_GT(bar->maximum(), 0);  // not the busy indicator
    EXPECT_EQ(bar->value(), bar->minimum());
  }

  // Scripted file dialogs: Answer sets the path the next dialog returns, and saveRequests records
  // what each save dialog was offered.
  ScriptedFileDialogs files;
  std::unique_ptr<CEPViewDlg> dialog;
};

TEST_F(ManagerDialogTest, TheProgressBarIsShownEmptyFromTheStart) {
  ExpectIdleBar();
  SaveScreenshot(*dialog, "device_manager_start");
  // The bar must look the same after a connect job as before any job.
  ASSERT_TRUE(Connect());
  ExpectIdleBar();
}

TEST_F(ManagerDialogTest, FailedConnectSaysWhyAndKeepsTheLists) {
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("Press Connect"));
  // With the ports unplugged the connect fails. It must show one error box, show ERROR and leave
  // the list empty.
  sim.UnplugPorts(true);
  dialog->ConnectButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Error);
  EXPECT_FALSE(host.Shown()[0].text.empty());
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("ERROR"));
  EXPECT_EQ(dialog->FileList()->count(), 0);
  ExpectIdleBar();
}

// Download, Upload and Delete act on the device: they are offered only while
// a connection stands, not before one, nor after one failed.
TEST_F(ManagerDialogTest, TransferButtonsOnlyWithAConnection) {
  // Collects Download, Upload and Delete in that order, so a single comparison with none or all
  // covers all three.
  auto transfers = [&] {
    return std::vector<bool>{dialog->DownloadButton()->isEnabled(), dialog->UploadButton()->isEnabled(),
                             dialog->DeleteButton()->isEnabled()};
  };
  const std::vector<bool> none(3, false), all(3, true);
  EXPECT_EQ(transfers(), none) << "before any connect";
  EXPECT_TRUE(dialog->ConnectButton()->isEnabled());

  sim.UnplugPorts(true);
  dialog->ConnectButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("ERROR"));
  EXPECT_EQ(transfers(), none) << "after a failed connect";
  EXPECT_TRUE(dialog->ConnectButton()->isEnabled());
  SaveScreenshot(*dialog, "device_manager_failed_connect");

  sim.UnplugPorts(false);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(transfers(), all) << "connected";

  // Clicking Connect while connected reloads; with the ports gone the reload fails and must
  // disable the three buttons again.
  sim.UnplugPorts(true);
  dialog->ConnectButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(dialog->Snapshot().connected);
  EXPECT_EQ(transfers(), none) << "after a reload that lost the device";
}

TEST_F(ManagerDialogTest, SoundWithPreviewAndOneSelectNotice) {
  ASSERT_TRUE(Connect());
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("CONNECTED"));
  EXPECT_EQ(dialog->FileList()->item(0)->text(), "Connected Device SKU: TE133AS007");
  // Clearing after the connect leaves only the selection's requests, so exactly one select notice
  // is counted below.
  sim.ClearRequests();
  Choose("1     001 kick");
  const Lines info = InfoOf(*dialog);
  ASSERT_GE(info.size(), 8u);
  EXPECT_EQ(info[0], "File ID: 1");
  EXPECT_EQ(info[2], "File Size: 16000 bytes");
  EXPECT_TRUE(Has(info, "name: Kick"));
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("Kick"));
  EXPECT_FALSE(dialog->Preview()->Preview().Lane(0).empty());
  EXPECT_EQ(RequestPayloads(sim, kCmdSoundSelect).size(), 1u);
  EXPECT_EQ(sim.WithState([](SimState& s) { return s.lastSelected; }), 1);
  // The preview shows the wave: strokes reach well above and below the
  // centre line in most of the strip.
  const QImage picture = dialog->Preview()->Render(QSize(400, 100));
  int above = 0, below = 0;
  for (int x = 0; x < picture.width(); ++x) {
    for (int y = 0; y < picture.height(); ++y) {
      if (QColor(picture.pixel(x, y)) != dialog->Preview()->waveformColour) continue;
      above += y < 40;
      below += y > 60;
    }
  }
  EXPECT_GT(above, 200);
  EXPECT_GT(below, 200);
  SaveScreenshot(*dialog, "device_manager_sound");
}

TEST_F(ManagerDialogTest, EmptySlotAndHeaderLinesSendNothing) {
  ASSERT_TRUE(Connect());
  // Choosing the kick first makes the empty slot a change of selection; clearing after it keeps
  // the kick's own notice out of the count.
  Choose("1     001 kick");
  sim.ClearRequests();
  Choose("2     <empty>");
  // An empty slot still gets the full info layout, with a 40-dash rule and "No metadata
  // available".
  EXPECT_EQ(InfoOf(*dialog), (Lines{"File ID: 2", "File Name: ", "File Size: 0 bytes", "Type: Sound", "", "Metadata:",
                                    std::string(40, '-'), "No metadata available"}));
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("* empty *"));
  EXPECT_TRUE(dialog->Preview()->Preview().Lane(0).empty());
  Choose("Sounds Directory:");
  EXPECT_EQ(InfoOf(*dialog), (Lines{"Selected item:", std::string(40, '-'), "Sounds Directory:"}));
  // Neither the empty slot nor the header line may reach the device.
  EXPECT_EQ(Traffic(), 0u);
}

TEST_F(ManagerDialogTest, ProjectTreeWithItsSounds) {
  ASSERT_TRUE(Connect());
  Choose("[DIR]  ID:3001");
  const Lines info = InfoOf(*dialog);
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("PROJ P01"));
  const auto used = std::find(info.begin(), info.end(), "Used Sounds:");
  ASSERT_NE(used, info.end());
  EXPECT_EQ(Lines(used + 1, used + 4), (Lines{"001    Kick", "007    <not found>", "1200    SYNTH"}));
  EXPECT_TRUE(Has(info, "            name: pad1"));
  // Choosing a project sends no select notice; only sounds do.
  EXPECT_EQ(RequestPayloads(sim, kCmdSoundSelect).size(), 0u);
  SaveScreenshot(*dialog, "device_manager_project");
}

TEST_F(ManagerDialogTest, TypingSendsOneSelectNoticeAndNextWraps) {
  ASSERT_TRUE(Connect());
  sim.ClearRequests();
  // keyClicks types five characters one at a time. The search moves the selection as each is
  // typed, yet only one notice may follow.
  QTest::keyClicks(dialog->SearchEdit(), "snare");
  const int row = dialog->FileList()->currentRow();
  EXPECT_EQ(row, RowStarting(dialog->FileList(), "5     005 snare"));
  // The notice follows the last keystroke; then a while longer, in which a
  // second one would show.
  ASSERT_TRUE(WaitUntil([&] { return !RequestPayloads(sim, kCmdSoundSelect).empty(); }));
  // Waiting twice the search delay after the first notice gives a second, wrongly timed notice
  // time to arrive.
  QTest::qWait(2 * dialog->times.searchDelayMs);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(RequestPayloads(sim, kCmdSoundSelect).size(), 1u);
  EXPECT_EQ(sim.WithState([](SimState& s) { return s.lastSelected; }), 5);
  EXPECT_EQ(InfoOf(*dialog)[0], "File ID: 5");

  // "Next" from the last match wraps to the first one above it.
  dialog->SearchEdit()->setText("directory id");
  dialog->FileList()->setCurrentRow(RowStarting(dialog->FileList(), "Projects Directory ID"));
  Idle();
  dialog->NextButton()->click();
  Idle();
  EXPECT_EQ(dialog->FileList()->currentRow(), RowStarting(dialog->FileList(), "Sounds Directory ID: 2000"));
  // A text that matches no line leaves the selection where it was.
  dialog->SearchEdit()->setText("no such line");
  dialog->NextButton()->click();
  EXPECT_EQ(dialog->FileList()->currentRow(), RowStarting(dialog->FileList(), "Sounds Directory ID: 2000"));
}

TEST_F(ManagerDialogTest, DownloadsASoundAndAProject) {
  ASSERT_TRUE(Connect());
  Choose("1     001 kick");
  // The save dialog's default name comes from the metadata name "Kick" plus .wav, not from the
  // slot name "001 kick".
  files.Answer(dir / "Kick.wav");
  dialog->DownloadButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(files.saveRequests.size(), 1u);
  EXPECT_EQ(files.saveRequests[0].defaultPath, fs::path("Kick.wav"));
  EXPECT_EQ(files.saveRequests[0].defaultExtension, "wav");
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text, "File downloaded successfully:\n" + (dir / "Kick.wav").string() +
                                      "\n\nSize: 16000 bytes\nChannels: 1\nSample Rate: 46875 Hz");
  CWavLoader wav;
  // The saved WAV must hold exactly the PCM stored on the device.
  ASSERT_TRUE(wav.Load(dir / "Kick.wav"));
  EXPECT_EQ(wav.data, Pcm16(Sine(8000, 3000, 46875)));

  Choose("[DIR]  ID:3001");
  files.Answer(dir / "P01.tar");
  dialog->DownloadButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(files.saveRequests.back().defaultPath, fs::path("P01.tar"));
  EXPECT_EQ(host.Shown().back().text, "Project downloaded successfully:\n" + (dir / "P01.tar").string());
  EXPECT_EQ(ReadFileBytes(dir / "P01.tar"), Bytes(3000, 7));
}

TEST_F(ManagerDialogTest, UploadRefusalsComeBeforeAnyTraffic) {
  // Qt emits clicked only for enabled buttons, so this click must show nothing.
  EXPECT_FALSE(dialog->UploadButton()->isEnabled());  // not connected: nothing to click
  dialog->UploadButton()->click();
  EXPECT_TRUE(host.Texts().empty());

  ASSERT_TRUE(Connect());
  WriteFileBytes(dir / "Hat.wav", MakePcm16Wav(Sine(1000, 440, 46875), 1, 46875));
  WriteFileBytes(dir / "notes.wav", Bytes{'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', '!', '!', '!'});
  Choose("1     001 kick");
  sim.ClearRequests();
  files.Answer(dir / "Hat.wav");
  dialog->UploadButton()->click();
  // Both refusals come without a job: slot 1 is taken, and notes.wav holds text, not RIFF.
  EXPECT_EQ(host.Texts().back(), "The Slot is not empty");
  Choose("2     <empty>");
  files.Answer(dir / "notes.wav");
  dialog->UploadButton()->click();
  EXPECT_EQ(host.Texts().back(), "This is not a valid RIFF file.");
  EXPECT_FALSE(dialog->IsJobRunning());
  EXPECT_EQ(RequestPayloads(sim, kCmdUpload).size(), 0u);
  EXPECT_EQ(Traffic(), 0u);
}

// A file the header check lets through but the reader refuses (a chunk that
// swallows the audio): the reader's box comes back from the upload's worker
// and is shown on the user-interface thread, before the failure's own box.
TEST_F(ManagerDialogTest, TheReadersRefusalOfAnUploadIsShownBeforeTheFailure) {
  ASSERT_TRUE(Connect());
  WriteFileBytes(dir / "swallowed.wav",
                 WavBuilder().RawChunk("LIST", 5000, Text("INFO")).Fmt(1, 1, 46875, 16).Data(Pcm16({9})).Build());
  Choose("2     <empty>");
  const size_t before = host.Shown().size();
  files.Answer(dir / "swallowed.wav");
  dialog->UploadButton()->click();
  ASSERT_TRUE(Idle());
  // Exactly two boxes, in order: the reader's refusal, then the upload failure.
  ASSERT_EQ(host.Shown().size(), before + 2);
  EXPECT_EQ(host.Shown()[before].text,
            "Cannot open swallowed.wav: a chunk claims more bytes than the file holds (the \"LIST\" chunk declares 5000 "
            "bytes, the file holds 38 after its header), so the audio cannot be found.");
  EXPECT_EQ(host.Shown()[before].icon, MessageIcon::Error);
  EXPECT_EQ(host.Shown()[before + 1].text,
            "Upload failed:\n\nFailed to load WAV file. Ensure it's a valid RIFF WAVE file.");
  EXPECT_TRUE(Has(InfoOf(*dialog), "*** UPLOAD FAILED ***"));
  EXPECT_EQ(RequestPayloads(sim, kCmdUpload).size(), 0u);
}

TEST_F(ManagerDialogTest, UploadInProgressKeepsTheWindowAlive) {
  ASSERT_TRUE(Connect());
  Choose("2     <empty>");
  // Enough audio for a few dozen requests, each answered late; the 27th of
  // 32 only when the test lets it go, so the upload is caught under way.
  WriteFileBytes(dir / "Pad.wav", MakePcm16Wav(Sine(60000, 220, 46875), 1, 46875));
  // The first 26 upload requests pass and the 27th is held. Every reply also comes 15 ms late, so
  // the job stays under way long enough to be observed.
  sim.InjectFault({.kind = SimFaultKind::HeldReply, .command = kSimCmdUpload, .skip = 26});
  sim.InjectFault({.kind = SimFaultKind::LateReply, .command = kSimCmdUpload, .times = -1,
                   .delay = std::chrono::milliseconds(15)});
  files.Answer(dir / "Pad.wav");
  dialog->UploadButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return dialog->ProgressBar()->value() >= 70; }));
  // At 27 requests the held one has gone out, so the job is stuck mid-upload while the checks
  // below run.
  ASSERT_TRUE(WaitUntil([&] { return RequestPayloads(sim, kCmdUpload).size() >= 27; }));
  EXPECT_TRUE(dialog->IsJobRunning());
  EXPECT_FALSE(dialog->StopButton()->isEnabled());  // an upload cannot stop halfway
  EXPECT_FALSE(dialog->FileList()->isEnabled());
  EXPECT_FALSE(dialog->DownloadButton()->isEnabled());
  EXPECT_TRUE(Has(InfoOf(*dialog), "Uploading to slot 2..."));
  SaveScreenshot(*dialog, "device_manager_upload");
  // Releasing the held reply lets the upload finish. The stored name "Pad" is the file name
  // without its extension.
  sim.ReleaseHeld();
  ASSERT_TRUE(Idle());
  const Lines info = InfoOf(*dialog);
  EXPECT_TRUE(Has(info, "File uploaded successfully!")) << dialog->InfoLines().join('\n').toStdString();
  EXPECT_EQ(Stored(2).name, "Pad");
  EXPECT_TRUE(dialog->FileList()->isEnabled());
  ExpectIdleBar();
}

TEST_F(ManagerDialogTest, ProjectRestoreAndItsRefusals) {
  ASSERT_TRUE(Connect());
  Choose("[DIR]  ID:3001");
  WriteFileBytes(dir / "backup.tar", Bytes(5000, 3));
  files.Answer(dir / "backup.tar");
  dialog->UploadButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(host.Texts().back(), "Project uploaded successfully!");
  EXPECT_EQ(Stored(3001).data, Bytes(5000, 3));
  // The info panel reports the slot and size first, then the success line and the wait for the
  // device.
  EXPECT_EQ(InfoOf(*dialog), (Lines{"Uploading project to slot 3001...", "File size: 5000 bytes", "",
                                    "Project uploaded successfully!", "Waiting for device confirmation..."}));

  // Too big for the device: nothing is read or sent.
  std::filesystem::resize_file(dir / "backup.tar", 4194305);
  sim.ClearRequests();
  files.Answer(dir / "backup.tar");
  dialog->UploadButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(host.Texts().back(), "The project archive is 4194305 bytes; the device accepts at most 4194304 bytes.");
  EXPECT_EQ(Traffic(), 0u);
}

TEST_F(ManagerDialogTest, RestoreWithoutProjectsDirectoryFails) {
  ASSERT_TRUE(Connect());
  Choose("[DIR]  ID:3001");
  // Renaming the projects directory leaves nothing named "projects" for the restore to find.
  sim.WithState([](SimState& s) { s.files.Find(kSimProjectsDir)->name = "gone"; });
  WriteFileBytes(dir / "backup.tar", Bytes(100, 3));
  files.Answer(dir / "backup.tar");
  dialog->UploadButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(host.Shown().back().text, "Failed to upload project to device.");
  EXPECT_EQ(host.Shown().back().icon, MessageIcon::Error);
  EXPECT_TRUE(Has(InfoOf(*dialog), "*** UPLOAD FAILED ***"));
  EXPECT_TRUE(err.WaitFor("[Error] Could not find /projects directory."));
  // The failure comes from the lookup, before any upload request is sent.
  EXPECT_EQ(RequestPayloads(sim, kCmdUpload).size(), 0u);
}

TEST_F(ManagerDialogTest, DeleteAsksWithNoAsDefaultAndRefreshesOnce) {
  ASSERT_TRUE(Connect());
  Choose("[DIR]  ID:3001");
  dialog->DeleteButton()->click();
  // Projects cannot be deleted; the box says so before anything is asked.
  EXPECT_EQ(host.Texts().back(), "Cannot delete projects.\n\nOnly individual sound files can be deleted.");

  Choose("5     005 snare");
  const Lines before = InfoOf(*dialog);
  sim.ClearRequests();
  // Answering No must show the question with No as its default, send nothing and leave the info
  // panel as it was.
  host.Answer(MessageAnswer::No);
  dialog->DeleteButton()->click();
  EXPECT_EQ(host.Shown().back().text, "Delete sound file?\n\nID: 5\nName: 005 snare\n\nThis action cannot be undone.");
  EXPECT_EQ(host.Shown().back().defaultAnswer, MessageAnswer::No);
  EXPECT_EQ(Traffic(), 0u);
  EXPECT_EQ(InfoOf(*dialog), before);

  // Scroll the list so that its top line is not the first, keep a line chosen.
  dialog->FileList()->scrollToItem(dialog->FileList()->item(300), QAbstractItemView::PositionAtTop);
  const int top = dialog->FileList()->verticalScrollBar()->value();
  ASSERT_GT(top, 0);
  // A second change arrives with the deletion's own: one refresh for both.
  sim.SendEvent({0x0A, 0x06, 0x00});
  // Waiting until the client has queued the event ensures it is pending when the deletion's own
  // change arrives.
  ASSERT_TRUE(WaitUntil([&] { return !dialog->Client().QueuedEvents().empty(); }));
  host.Answer(MessageAnswer::Yes);
  dialog->DeleteButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(InfoOf(*dialog), Lines{"Deleting file 5...\n\nWaiting for device confirmation."});
  // The id reads 0 because Stored falls back to a default SimFile once slot 5 is gone.
  EXPECT_EQ(Stored(5).id, 0);
  // The refresh, then a while longer, in which a second one would show.
  ASSERT_TRUE(WaitUntil([&] { return dialog->RefreshCount() >= 1; }));
  QTest::qWait(2 * dialog->times.refreshMs);
  ASSERT_TRUE(Idle());
  // One refresh only; it keeps slot 5 chosen, now "<empty>", and brings the list back to the same
  // scroll position.
  EXPECT_EQ(dialog->RefreshCount(), 1);
  EXPECT_EQ(dialog->FileList()->currentItem()->text().toStdString(), "5     <empty>");
  EXPECT_EQ(dialog->FileList()->verticalScrollBar()->value(), top);
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("* empty *"));
}

TEST_F(ManagerDialogTest, StopDuringConnectLeavesNoConnection) {
  // Enough sounds that the connect is still reading when Stop is pressed.
  sim.WithState([](SimState& s) {
    // Sixty more sounds, in slots 100 to 159, make the connect read metadata many times.
    for (uint16_t slot = 100; slot < 160; ++slot) s.files.AddSound(slot, "x", 2, R"({"name":"X"})");
  });
  // The second metadata reading is answered only after Stop.
  sim.InjectFault({.kind = SimFaultKind::HeldReply, .command = kSimCmdMetadata, .skip = 1});
  dialog->ConnectButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return RequestPayloads(sim, kCmdMetadata).size() >= 2; }));
  // The window is alive meanwhile: its event loop runs this wait.
  EXPECT_TRUE(dialog->IsJobRunning());
  EXPECT_TRUE(dialog->ProgressBar()->isVisible());
  ASSERT_TRUE(dialog->StopButton()->isEnabled());
  // Stop comes first and the release after it, so the late reply arrives after Stop and must start
  // no further reads.
  dialog->StopButton()->click();
  sim.ReleaseHeld();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(RequestPayloads(sim, kCmdMetadata).size(), 2u);  // none after Stop
  EXPECT_FALSE(dialog->Snapshot().connected);
  EXPECT_FALSE(dialog->Client().IsOpen());
  // A stopped connect leaves the display as it was before any connect, and shows no box.
  EXPECT_EQ(DisplayText(), MakeEpDisplayName("Press Connect"));
  EXPECT_TRUE(host.Shown().empty());
}

TEST_F(ManagerDialogTest, StopDuringDownloadWritesNoFile) {
  ASSERT_TRUE(Connect());
  Choose("1     001 kick");
  // 200-byte pages make the 16000-byte kick span many reads, so a hold at the fifth read is early
  // in the download.
  sim.WithState([](SimState& s) { s.readPageBytes = 200; });
  // The fifth read is answered only after Stop.
  sim.InjectFault({.kind = SimFaultKind::HeldReply, .command = kSimCmdRead, .skip = 4});
  sim.ClearRequests();
  files.Answer(dir / "Kick.wav");
  dialog->DownloadButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return RequestPayloads(sim, kCmdRead).size() >= 5; }));
  EXPECT_GT(dialog->ProgressBar()->maximum(), 0);  // bytes, not busy
  dialog->StopButton()->click();
  sim.ReleaseHeld();
  ASSERT_TRUE(Idle());
  // Stop must leave no partial file behind, only "Cancelled." in the panel.
  EXPECT_FALSE(fs::exists(dir / "Kick.wav"));
  EXPECT_EQ(InfoOf(*dialog).back(), "Cancelled.");
  EXPECT_TRUE(host.Shown().empty());
  EXPECT_LT(RequestPayloads(sim, kCmdRead).size(), 81u);  // the whole sound takes 81
}

TEST_F(ManagerDialogTest, CloseDuringAReadEndsAfterIt) {
  ASSERT_TRUE(Connect());
  // With no skip, the first read is held; choosing the kick starts that read.
  sim.InjectFault({.kind = SimFaultKind::HeldReply, .command = kSimCmdRead});
  dialog->FileList()->setCurrentRow(RowStarting(dialog->FileList(), "1     001 kick"));
  ASSERT_TRUE(WaitUntil([&] { return !RequestPayloads(sim, kCmdRead).empty(); }));
  // Closing while the read waits must keep the window open and the list disabled until the read
  // ends.
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible());  // the read ends first
  EXPECT_FALSE(dialog->FileList()->isEnabled());
  sim.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }));
  // Once the dialog has closed, no select notice has gone out for the kick and the client is
  // closed.
  EXPECT_EQ(RequestPayloads(sim, kCmdSoundSelect).size(), 0u);
  EXPECT_FALSE(dialog->Client().IsOpen());
}

}  // namespace
}  // namespace zandrel::test
