// The upload and download dialogs against the simulated device, under the
// offscreen Qt platform: connecting and retrying, the slot lists, the name
// shown as the device will show it, the transfers with every log line and
// box, and what the dialogs refuse. Screenshots go to the build's
// screenshots folder.
#include "device/ui/transfer_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "client_fixture.h"
#include "device/ui/ep_display_ctrl.h"
#include "dialog_driver.h"
#include "platform/temp_folder.h"

namespace zandrel::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> TransferDialogsLines(const QStringList& list) {
  std::vector<std::string> lines;
  for (const QString& line : list) lines.push_back(line.toStdString());
  return lines;
}

std::vector<std::string> Rows(const QListWidget* list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
  return rows;
}

int RowOf(const QListWidget* list, const std::string& text) {
  for (int i = 0; i < list->count(); ++i) {
    // A missing line records a non-fatal failure and returns -1, which Select passes to
    // setCurrentRow so that no row is current; the test then goes on and reports any further
    // mismatches.
    if (list->item(i)->text().toStdString() == text) return i;
  }
  ADD_FAILURE() << "no line " << text;
  return -1;
}

// The log from the line |first| on, without the upload's progress line (its
// phase is remembered for the whole run, so whether it shows depends on the
// uploads before).
std::vector<std::string> LogFrom(const CTransferDlg& dialog, const std::string& first) {
  std::vector<std::string> lines = TransferDialogsLines(dialog.LogLines());
  // std::find returns end() when |first| is absent, so the erase removes every line and the
  // comparison fails visibly. Passing "" starts at the first empty line, which in these logs is
  // the blank separator above the result banner.
  lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), first));
  // std::erase removes every copy of the progress line, so a log holding it once or not at all
  // gives the same result.
  std::erase(lines, "Uploading chunks to device...");
  return lines;
}

// The download folders in the process's temporary folder.
int DownloadFolders() {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(ProcessTempFolder())) {
    // The bool adds 0 or 1. Only names that begin with "download-" count, whether file or folder.
    // Tests compare a count taken before with one taken after, so folders already present do not
    // matter.
    count += entry.path().filename().string().starts_with("download-");
  }
  return count;
}

class TransferDialogTest : public SimClientTest {
 protected:
  void SetUp() override {
    SimClientTest::SetUp();
    // The base is set up first. SetMidiSystem returns the system it replaces, which is kept so
    // that TearDown can put it back.
    previousMidi_ = SetMidiSystem(&midi);
  }
  void TearDown() override {
    // The previous system is restored before the base tears down, which is the reverse of SetUp's
    // order.
    SetMidiSystem(previousMidi_);
    SimClientTest::TearDown();
  }

  // Shows |dialog| without delays and waits until it is connected; false
  // when it was not (it may have closed).
  bool Open(CTransferDlg& dialog, int retryMs = 0) {
    // Every delay is zeroed except the one given as |retryMs|. The tests that must see "Retrying
    // connection..." set this middle field to 200 by hand instead.
    dialog.times = {0, retryMs, 0};
    // The console is attached before show() so that the connect messages go to the fixture's
    // streams from the start.
    dialog.Client().SetConsole(&out, &err);
    dialog.show();
    // The wait also ends when the dialog hides, which happens after a No to the retry box, so a
    // refused connect does not run to WaitUntil's limit. The result is read from IsConnected, not
    // from WaitUntil.
    WaitUntil([&] { return dialog.IsConnected() || !dialog.isVisible(); });
    return dialog.IsConnected();
  }
  bool WaitClosed(CTransferDlg& dialog) {
    return WaitUntil([&] { return !dialog.isVisible(); });
  }
  void Select(CTransferDlg& dialog, const std::string& line) {
    // setCurrentRow triggers the dialog's own selection handling, which is what logs "Selected
    // slot N". A missing line gives -1, meaning no row.
    dialog.SlotListBox()->setCurrentRow(RowOf(dialog.SlotListBox(), line));
  }
  void FillDevice() {
    sim.WithState([](SimState& s) {
      // Slots 1 to 999 are filled, named "S1" to "S999". That is every slot, as the upload test's
      // "All 999 slots are occupied" shows.
      for (uint16_t slot = 1; slot <= 999; ++slot) s.files.AddSound(slot, "S" + std::to_string(slot), 2);
    });
  }
  // A mono sound of |frames| frames at 46875 Hz with a metadata "name".
  void AddNamedSound(uint16_t slot, const std::string& name, size_t frames = 100) {
    // The sample data is a 440 Hz sine. The metadata declares mono at the same 46875 Hz rate, so
    // the data and the header agree. The download test checks both of them in the WAV it gets
    // back.
    AddSound(slot, name + ".pcm", Pcm16(Sine(frames, 440, 46875)),
             R"({"name":")" + name + R"(","channels":1,"samplerate":46875,"sound.rootnote":48})");
  }
  SimFile Stored(uint16_t id) {
    // An empty slot gives a default SimFile, so tests can compare .name without a null check.
    return sim.WithState([&](SimState& s) { return s.files.Find(id) ? *s.files.Find(id) : SimFile{}; });
  }

 private:
  MidiSystem* previousMidi_ = nullptr;
};

TEST_F(TransferDialogTest, UploadOffersNoSlotWhenTheListWasCutShort) {
  sim.WithState([](SimState& s) {
    for (uint16_t slot = 1; slot <= 20; ++slot) s.files.AddSound(slot, "s" + std::to_string(slot), 2);
  });
  // The reply to the sounds directory's second page is lost.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdList, .skip = 3});
  // Its waits are short, so the replies before the lost one must not race
  // them: the device is kept in step with the dialog's client.
  SetMidiSystem(&stepped);
  // In step, the simulated device answers in time with the dialog's client instead of on its own.
  stepped.SetInStep(true);
  CUploadDlg dialog(dir / "Kick.wav");
  // The short time scale makes the wait for the lost reply end quickly.
  dialog.Client().SetTimeScale(kShortScale);
  ASSERT_TRUE(Open(dialog));
  // Not even group headers are listed, although most slots are free: an incomplete list offers
  // nothing.
  EXPECT_TRUE(Rows(dialog.SlotListBox()).empty());
  EXPECT_EQ(LogFrom(dialog, "Connected successfully!"),
            (std::vector<std::string>{"Connected successfully!", "Loading empty slots...", "Found 0 empty slots",
                                      "WARNING: The list of sounds is incomplete!",
                                      "Ready to upload. Select a slot and click OK."}));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text,
            "The device's list of sounds was cut short (a reply was lost), so no slot is known to be empty and none "
            "is offered.\n\nClose this dialog and try the upload again.");
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Warning);
  EXPECT_FALSE(dialog.ActionButton()->isEnabled());
  SaveScreenshot(dialog, "upload_dialog_list_cut_short");
  dialog.reject();
}

// With the default device every slot is free. Group N covers slots N+1 to N+100, so group 000
// offers 001, group 900 offers 901, and 10 groups of two rows each make 20 rows.
TEST_F(TransferDialogTest, UploadListsTheFirstEmptySlotOfEachGroupOrAll) {
  CUploadDlg dialog(dir / "Kick.wav");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Upload: Kick.wav");
  EXPECT_FALSE(dialog.ProgressBar()->isVisible());
  ASSERT_TRUE(Open(dialog));
  EXPECT_EQ(TransferDialogsLines(dialog.LogLines()),
            (std::vector<std::string>{"Initializing...", "Attempting to connect to EP device...",
                                      "Connected successfully!", "Loading empty slots...", "Found 10 empty slots",
                                      "Ready to upload. Select a slot and click OK."}));
  const std::vector<std::string> rows = Rows(dialog.SlotListBox());
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0], "Group 000");
  EXPECT_EQ(rows[1], "   001 (empty)");
  EXPECT_EQ(rows[18], "Group 900");
  EXPECT_EQ(rows[19], "   901 (empty)");
  EXPECT_FALSE(dialog.ActionButton()->isEnabled());
  EXPECT_TRUE(dialog.ShowFirstEmptyCheck()->isChecked());
  SaveScreenshot(dialog, "upload_dialog");

  // Unchecking lists every free slot under its header: 999 slots plus 10 headers gives 1009 rows.
  // The count is logged again.
  dialog.ShowFirstEmptyCheck()->click();
  EXPECT_EQ(dialog.SlotListBox()->count(), 1009);
  EXPECT_EQ(dialog.LogLines().back().toStdString(), "Found 999 empty slots");
  EXPECT_TRUE(host.Shown().empty());
}

TEST_F(TransferDialogTest, AHeaderLineChoosesTheFirstEmptySlotOfItsGroup) {
  sim.WithState([](SimState& s) {
    // Group 000 covers 001–100, so with 1 to 3 taken its first empty slot is 4. Group 100 covers
    // 101–200, and 101 is taken, so its first empty slot is 102.
    for (uint16_t slot : {1, 2, 3, 101}) s.files.AddSound(slot, "taken", 2);
  });
  CUploadDlg dialog(dir / "Kick.wav");
  ASSERT_TRUE(Open(dialog));
  Select(dialog, "Group 000");
  EXPECT_EQ(dialog.SelectedSlot(), 4);
  EXPECT_EQ(dialog.LogLines().back().toStdString(), "Selected slot 4");
  EXPECT_TRUE(dialog.ActionButton()->isEnabled());
  Select(dialog, "Group 100");
  EXPECT_EQ(dialog.SelectedSlot(), 102);
  dialog.SlotListBox()->clearSelection();
  // 0 means no slot, since slot numbers start at 1.
  EXPECT_EQ(dialog.SelectedSlot(), 0);
  EXPECT_FALSE(dialog.ActionButton()->isEnabled());
  // Pressed anyway (the button is off): the dialog says what is missing.
  dialog.OnUploadClicked();
  EXPECT_EQ(host.Texts(), std::vector<std::string>{"Please select an empty slot first."});
  EXPECT_EQ(Count(kSimCmdUpload), 0u);
}

TEST_F(TransferDialogTest, TheNameIsSanitisedAndShownAsTheDeviceShowsIt) {
  CUploadDlg dialog(dir / "007 \"Big\" Kick.01.wav");
  // No slot prefix, no quotes, no extension (the sound-name rule drops ".01" too).
  EXPECT_EQ(dialog.NameEdit()->text().toStdString(), "Big Kick");
  // The display always holds exactly 16 characters: "Big Kick" is 8, padded with 8 spaces.
  EXPECT_EQ(dialog.Display()->text, "Big Kick        ");
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"Snare Long", "Snare Long      "},
      {"\xc5\x81"
       "ata \xc3\xa9",
       "?ata ?          "},  // one '?' per character outside ASCII
      {"a/b\\c.wav", "c               "},
      {"A name longer than sixteen", "A name longer th"},
      {"", "                "},
  };
  for (const auto& c : cases) {
    dialog.NameEdit()->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(dialog.Display()->text, c.shown) << c.typed;
  }
  // The count is in UTF-16 units, not characters: Ł is one unit, the emoji two, so 3 characters
  // become 4.
  EXPECT_EQ(NarrowDeviceText(QString::fromUtf8("\xc5\x81"
                                               "a\xf0\x9f\x8e\xb9")),
            "?a??");  // a surrogate pair is two

  dialog.NameEdit()->setText(QStringLiteral("Snare Long"));
  // At this size the corner pixel lies on the display's own painted background, not on a
  // neighbouring widget.
  dialog.Display()->resize(480, 66);
  SaveScreenshot(*dialog.Display(), "upload_display_snare_long");
  EXPECT_EQ(dialog.Display()->grab().toImage().pixel(0, 0), dialog.Display()->backgroundColour);
}

TEST_F(TransferDialogTest, AFullDeviceOrAnEmptyOneIsSaidSo) {
  {
    CDownloadDlg download;
    ASSERT_TRUE(Open(download));
    EXPECT_EQ(LogFrom(download, "Found 0 occupied slots"),
              (std::vector<std::string>{"Found 0 occupied slots", "WARNING: No occupied slots available!",
                                        "Ready to download. Select a sound and click OK."}));
    ASSERT_EQ(host.Shown().size(), 1u);
    EXPECT_EQ(host.Shown()[0].text, "No sounds found on device.\n\nAll slots are empty.");
    EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(download.SlotListBox()->count(), 0);
  }
  FillDevice();
  CUploadDlg upload(dir / "Kick.wav");
  ASSERT_TRUE(Open(upload));
  EXPECT_EQ(LogFrom(upload, "Found 0 empty slots"),
            (std::vector<std::string>{"Found 0 empty slots", "WARNING: No empty slots available!",
                                      "Ready to upload. Select a slot and click OK."}));
  ASSERT_EQ(host.Shown().size(), 2u);
  EXPECT_EQ(host.Shown()[1].text, "No empty slots available on device.\n\nAll 999 slots are occupied.");
  EXPECT_EQ(host.Shown()[1].icon, MessageIcon::Warning);
  // Unlike a refused retry, the warning leaves the dialog open.
  EXPECT_TRUE(upload.isVisible());
}

TEST_F(TransferDialogTest, AFailedConnectAsksWhetherToRetry) {
  sim.UnplugPorts(true);
  // The answer is queued before the dialog asks. The 200 ms retry delay gives the test time to see
  // "Retrying connection..." and replug the ports before the second attempt.
  host.Answer(MessageAnswer::Yes);
  CUploadDlg dialog(dir / "Kick.wav");
  dialog.times = {0, 200, 0};
  dialog.Client().SetConsole(&out, &err);
  dialog.show();
  ASSERT_TRUE(WaitUntil([&] { return dialog.LogLines().contains(QStringLiteral("Retrying connection...")); }));
  sim.UnplugPorts(false);
  ASSERT_TRUE(WaitUntil([&] { return dialog.IsConnected(); }));
  EXPECT_EQ(TransferDialogsLines(dialog.LogLines()),
            (std::vector<std::string>{
                "Initializing...", "Attempting to connect to EP device...", "Connection failed:",
                "Failed to connect to EP device. Please ensure it is connected via USB-MIDI and EP Sample Tool is not "
                "opened in any browser.",
                "Retrying connection...", "Connected successfully!", "Loading empty slots...", "Found 10 empty slots",
                "Ready to upload. Select a slot and click OK."}));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(
      host.Shown()[0].text,
      "Failed to connect to EP device.\n\nPlease ensure:\n- Device is connected via USB-MIDI\n- EP Sample Tool is "
      "not open in any browser\n\nRetry connection?");
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Error);
  EXPECT_EQ(host.Shown()[0].buttons, MessageButtons::YesNo);

  // No: the dialog ends with Cancel.
  sim.UnplugPorts(true);
  host.Answer(MessageAnswer::No);
  CDownloadDlg download;
  EXPECT_FALSE(Open(download));
  EXPECT_FALSE(download.isVisible());
  EXPECT_EQ(download.result(), QDialog::Rejected);
  EXPECT_EQ(download.LogLines().back().toStdString(),
            "Failed to connect to EP device. Please ensure it is connected via USB-MIDI and EP Sample Tool is not "
            "opened in any browser.");
  // Both queued answers were used, one per failed connect, so each failure asked exactly once.
  EXPECT_EQ(host.PendingAnswers(), 0u);
}

TEST_F(TransferDialogTest, UploadMovesTheCopyToTheTypedNameAndClosesAfterSuccess) {
  // A folder of the test's own keeps the rename from touching any other file.
  fs::create_directory(dir / "own");
  ASSERT_TRUE(SaveThreeRegionSample(dir / "own" / "Kick.wav"));
  CUploadDlg dialog(dir / "own" / "Kick.wav");
  ASSERT_TRUE(Open(dialog));
  // Open zeroed the close delay. Setting it now leaves time to try Escape, the close box and a
  // second upload before the dialog closes itself.
  dialog.times.closeMs = 300;
  // In first-empty mode group 000 offers only 001, so all slots are listed to reach 005.
  dialog.ShowFirstEmptyCheck()->click();
  Select(dialog, "   005 (empty)");
  dialog.NameEdit()->setText(QStringLiteral("Snare Long"));
  // The assertions straight after the click need the upload to have finished by the time click()
  // returns.
  dialog.ActionButton()->click();

  EXPECT_EQ(
      LogFrom(dialog, "Uploading to slot 5..."),
      (std::vector<std::string>{"Uploading to slot 5...", "Loading WAV file...", "Validating and preparing format...",
                                "Preparing metadata...", "Checking device space...", "", "*** UPLOAD SUCCESSFUL ***",
                                "File uploaded successfully!", "Dialog will close automatically..."}));
  EXPECT_EQ(dialog.LogLines().front().toStdString(), "Uploading to slot 5...");  // the log was emptied first
  // Because of the phase kept across uploads, the progress line may be there once or not at all.
  EXPECT_LE(dialog.LogLines().count(QStringLiteral("Uploading chunks to device...")), 1);
  // The original Kick.wav was moved, not copied: only the renamed file remains, and the dialog now
  // points at it.
  EXPECT_EQ(dialog.CurrentPath(), dir / "own" / "Snare Long.wav");
  EXPECT_TRUE(fs::exists(dir / "own" / "Snare Long.wav"));
  EXPECT_FALSE(fs::exists(dir / "own" / "Kick.wav"));
  EXPECT_TRUE(dialog.TransferWarning().empty());
  EXPECT_FALSE(dialog.ProgressBar()->isVisible());
  // The bar is hidden after success but keeps its last value.
  EXPECT_EQ(dialog.ProgressBar()->value(), 95);
  const SimFile stored = Stored(5);
  EXPECT_EQ(stored.name, "Snare Long");
  // The three regions of the saved sample reach the device in its metadata.
  EXPECT_EQ(ParseDeviceJson(stored.metadata)["regions"].size(), 3u);
  SaveScreenshot(dialog, "upload_dialog_done");

  // The half second before it closes: no way out but OK, and no second upload.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.close();  // the close box
  dialog.OnUploadClicked();
  EXPECT_EQ(host.Texts(),
            (std::vector<std::string>{"Cannot cancel while upload is in progress.",
                                      "Cannot cancel while upload is in progress.", "Upload already in progress."}));
  ASSERT_TRUE(WaitClosed(dialog));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(TransferDialogTest, TheCopyNeverReplacesAFileOfTheTypedName) {
  ASSERT_TRUE(SaveThreeRegionSample(dir / "Kick.wav"));
  // A file already holds the name that will be typed, and its content is checked afterwards.
  WriteFileBytes(dir / "Snare.wav", Text("the user's own snare"));
  CUploadDlg dialog(dir / "Kick.wav");
  ASSERT_TRUE(Open(dialog));
  Select(dialog, "   001 (empty)");
  dialog.NameEdit()->setText(QStringLiteral("Snare"));
  dialog.ActionButton()->click();
  // The rename warning, naming both paths, comes before the upload, and the upload goes on anyway.
  EXPECT_EQ(LogFrom(dialog, "Warning: Could not rename temp file (Error 17)"),
            (std::vector<std::string>{
                "Warning: Could not rename temp file (Error 17)", "   Old path: " + (dir / "Kick.wav").string(),
                "   New path: " + (dir / "Snare.wav").string(), "Uploading to slot 1...", "Loading WAV file...",
                "Validating and preparing format...", "Preparing metadata...", "Checking device space...", "",
                "*** UPLOAD SUCCESSFUL ***", "File uploaded successfully!", "Dialog will close automatically..."}));
  EXPECT_EQ(ReadFileBytes(dir / "Snare.wav"), Text("the user's own snare"));
  EXPECT_EQ(dialog.CurrentPath(), dir / "Kick.wav");
  // The file kept its old name, so the device got "Kick", not the typed "Snare".
  EXPECT_EQ(Stored(1).name, "Kick");
  ASSERT_TRUE(WaitClosed(dialog));
}

// The reader's refusal comes back from the upload and is shown before the
// failure's own box, as when the upload showed it itself.
TEST_F(TransferDialogTest, TheReadersRefusalIsShownBeforeTheFailedUpload) {
  WriteFileBytes(dir / "Kick.wav", Text("not a wav"));
  CUploadDlg dialog(dir / "Kick.wav");
  ASSERT_TRUE(Open(dialog));
  Select(dialog, "   001 (empty)");
  dialog.ActionButton()->click();
  EXPECT_EQ(host.Texts(),
            (std::vector<std::string>{"This is not a valid RIFF file.", "Upload failed. See log for details."}));
  EXPECT_EQ(LogFrom(dialog, ""),
            (std::vector<std::string>{"", "*** UPLOAD FAILED ***",
                                      "Failed to load WAV file. Ensure it's a valid RIFF WAVE file."}));
  // The bad file stopped the upload before any upload request was sent.
  EXPECT_EQ(RequestPayloads(sim, kCmdUpload).size(), 0u);
}

TEST_F(TransferDialogTest, AFailedUploadLeavesTheDialogOpenForAnotherAttempt) {
  ASSERT_TRUE(SaveThreeRegionSample(dir / "Kick.wav"));
  CUploadDlg dialog(dir / "Kick.wav");
  ASSERT_TRUE(Open(dialog));
  Select(dialog, "   001 (empty)");
  // The fault is only set after Open, so connecting and listing run without it.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdUpload, .skip = 1});
  dialog.ActionButton()->click();
  EXPECT_EQ(LogFrom(dialog, ""),
            (std::vector<std::string>{"", "*** UPLOAD FAILED ***", "Failed to upload file to device."}));
  ASSERT_EQ(host.Shown().size(), 1u);
  EXPECT_EQ(host.Shown()[0].text, "Upload failed. See log for details.");
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Error);
  EXPECT_FALSE(dialog.IsTransferRunning());
  // After a failure every control comes back, so the user can try again in the same dialog.
  EXPECT_TRUE(dialog.ActionButton()->isEnabled());
  EXPECT_TRUE(dialog.CloseButton()->isEnabled());
  EXPECT_TRUE(dialog.SlotListBox()->isEnabled());
  EXPECT_FALSE(dialog.ProgressBar()->isVisible());
  SaveScreenshot(dialog, "upload_dialog_failed");

  // No new fault is injected, so the second try ends like a success and closes on its own.
  dialog.ActionButton()->click();
  EXPECT_EQ(dialog.LogLines().last().toStdString(), "Dialog will close automatically...");
  ASSERT_TRUE(WaitClosed(dialog));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Stored(1).name, "Kick");
}

TEST_F(TransferDialogTest, ASoundThatArrivesWithoutItsMetadataIsAWarning) {
  ASSERT_TRUE(SaveThreeRegionSample(dir / "Pad.wav"));
  CUploadDlg dialog(dir / "Pad.wav");
  ASSERT_TRUE(Open(dialog));
  Select(dialog, "   001 (empty)");
  // The first metadata read is the free-space check.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdMetadata, .skip = 1});
  dialog.ActionButton()->click();
  // The missing metadata does not turn the result into a failure: the warning follows the success
  // line, and the dialog still closes as Accepted.
  EXPECT_EQ(LogFrom(dialog, ""),
            (std::vector<std::string>{"", "*** UPLOAD SUCCESSFUL ***", "File uploaded successfully!",
                                      "Warning: Failed to update extended metadata (regions)",
                                      "Dialog will close automatically..."}));
  EXPECT_EQ(dialog.TransferWarning(), "Warning: Failed to update extended metadata (regions)");
  ASSERT_TRUE(WaitClosed(dialog));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(TransferDialogTest, DownloadListsTheOccupiedSlotsAndShowsTheChosenSound) {
  AddNamedSound(100, "Kick");
  // Slot 100 is the last slot of group 000 (001–100) and 101 the first of group 100, so each sits
  // under a different header.
  AddNamedSound(101, "Snare Long Name Here");
  CDownloadDlg dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Download from EP");
  EXPECT_EQ(dialog.Display()->text, "Select a sound  ");
  ASSERT_TRUE(Open(dialog));
  EXPECT_EQ(Rows(dialog.SlotListBox()),
            (std::vector<std::string>{"Group 000", "   100: Kick", "Group 100", "   101: Snare Long Name Here"}));
  EXPECT_EQ(TransferDialogsLines(dialog.LogLines()),
            (std::vector<std::string>{"Initializing...", "Attempting to connect to EP device... Please Wait",
                                      "Connected successfully!", "Loading occupied slots...", "Found 2 occupied slots",
                                      "Ready to download. Select a sound and click OK."}));
  Select(dialog, "   101: Snare Long Name Here");
  // The first 16 characters of "Snare Long Name Here" are "Snare Long Name ", with the trailing
  // space included.
  EXPECT_EQ(dialog.Display()->text, "Snare Long Name ");
  EXPECT_EQ(dialog.LogLines().back().toStdString(), "Selected slot 101");
  // Choosing a sound also selects it on the device itself.
  EXPECT_EQ(sim.WithState([](SimState& s) { return s.lastSelected; }), 101);
  SaveScreenshot(dialog, "download_dialog");
  Select(dialog, "Group 000");
  // In the download list a header picks the first occupied slot of its group, here 100.
  EXPECT_EQ(dialog.SelectedSlot(), 100);
  EXPECT_EQ(dialog.Display()->text, "Kick            ");
  dialog.SlotListBox()->clearSelection();
  EXPECT_EQ(dialog.Display()->text, "Select a sound  ");
  dialog.OnDownloadClicked();
  EXPECT_EQ(host.Texts(), std::vector<std::string>{"Please select a sound first."});

  // The sound went from the device after the list was made.
  sim.WithState([](SimState& s) { s.files.Remove(100); });
  // The client's list is refreshed, but the rows are not rebuilt, so "   100: Kick" can still be
  // selected.
  ASSERT_TRUE(dialog.Client().RefreshFileList());
  Select(dialog, "   100: Kick");
  // An empty slot shows 16 spaces.
  EXPECT_EQ(dialog.Display()->text, "                ");
  dialog.OnDownloadClicked();
  EXPECT_EQ(host.Texts().back(), "Selected slot is empty.");
  // No read command was sent to the device.
  EXPECT_EQ(Count(kSimCmdRead), 0u);
}

// Every log line is shown whole: a line wider than the column (why the
// first connect failed) is not cut at its edge. The ink of each row matches
// that of its text drawn in full in the list's font.
TEST_F(TransferDialogTest, TheDownloadLogShowsEachLineWhole) {
  AddNamedSound(100, "Kick");
  sim.UnplugPorts(true);
  // The failed first connect puts a long error line into the log, wider than the column.
  host.Answer(MessageAnswer::Yes);
  CDownloadDlg dialog;
  dialog.times = {0, 200, 0};
  dialog.Client().SetConsole(&out, &err);
  dialog.show();
  ASSERT_TRUE(WaitUntil([&] { return dialog.LogLines().contains(QStringLiteral("Retrying connection...")); }));
  sim.UnplugPorts(false);
  ASSERT_TRUE(WaitUntil([&] { return dialog.IsConnected(); }));
  QListWidget* log = dialog.LogListBox();
  log->setCurrentRow(-1);  // no highlighted row: dark text on the base colour
  log->clearSelection();
  QApplication::processEvents();
  const QImage shown = log->viewport()->grab().toImage();
  // Ink is the number of pixels darker than mid-grey, with the rectangle first clipped to the
  // image.
  auto ink = [](const QImage& image, QRect r) {
    r = r.intersected(image.rect());
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
  };
  ASSERT_GE(log->count(), 2);
  for (int row = 0; row < log->count(); ++row) {
    const QString text = log->item(row)->text();
    // Blank separator lines have no ink to compare, so they are skipped.
    if (text.isEmpty()) continue;
    SCOPED_TRACE(text.toStdString());
    const QRect rect = log->visualItemRect(log->item(row));
    ASSERT_LE(rect.bottom(), shown.height());  // the rows fit without scrolling
    const QFontMetrics metrics(log->font());
    // The reference image adds a 5-pixel margin on each side and 2 above and below, so no stroke
    // is clipped. A line cut at the column's edge would show clearly less ink than this full
    // drawing.
    QImage whole(metrics.horizontalAdvance(text) + 10, metrics.height() + 4, QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
      QPainter p(&whole);
      p.setFont(log->font());
      p.setPen(Qt::black);
      p.drawText(5, 2 + metrics.ascent(), text);
    }
    const int full = ink(whole, whole.rect());
    // The tolerance absorbs differences in anti-aliasing: for example, 800 dark pixels allow a
    // difference of 800/16 + 2 = 52.
    EXPECT_NEAR(ink(shown, rect), full, full / 16 + 2) << rect.width() << " wide for " << whole.width();
  }
  SaveScreenshot(dialog, "download_dialog_log");
}

TEST_F(TransferDialogTest, ADownloadStaysInItsOwnFolderWhateverTheSoundIsCalled) {
  // The sound's name tries to climb two folders up, and the 300 frames are compared after the
  // download.
  AddNamedSound(7, "../../evil/Kick", 300);
  CDownloadDlg dialog;
  ASSERT_TRUE(Open(dialog));
  // Open zeroed the close delay. This delay leaves time to try cancelling and downloading again
  // before the dialog closes.
  dialog.times.closeMs = 300;
  Select(dialog, "   007: ../../evil/Kick");
  dialog.ActionButton()->click();
  // The log was emptied when the download began, so it starts at "Downloading slot 7...".
  EXPECT_EQ(TransferDialogsLines(dialog.LogLines()),
            (std::vector<std::string>{"Downloading slot 7...", "Fetching sound data from device...",
                                      "Retrieving metadata...", "", "*** DOWNLOAD SUCCESSFUL ***",
                                      "File downloaded successfully!", "Dialog will close automatically..."}));
  const fs::path file = dialog.DownloadPath();
  // Each '/' becomes '_', so the name cannot leave its folder: the file sits in a "download-"
  // folder directly inside the process's temporary folder.
  EXPECT_EQ(file.filename(), ".._.._evil_Kick.wav");
  EXPECT_EQ(file.parent_path().parent_path(), ProcessTempFolder());
  EXPECT_TRUE(file.parent_path().filename().string().starts_with("download-"));
  CWavLoader wav;
  ASSERT_TRUE(wav.Load(file));
  EXPECT_EQ(wav.data, Pcm16(Sine(300, 440, 46875)));
  EXPECT_EQ(wav.format.nSamplesPerSec, 46875u);
  EXPECT_FALSE(dialog.ProgressBar()->isVisible());
  SaveScreenshot(dialog, "download_dialog_done");

  dialog.reject();
  dialog.OnDownloadClicked();
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"Cannot cancel while download is in progress.",
                                                    "Download already in progress."}));
  ASSERT_TRUE(WaitClosed(dialog));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  DeleteTransferFile(file);
  // Deleting the transfer file also removes its download folder.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(TransferDialogTest, AFailedDownloadLeavesNothingBehind) {
  AddNamedSound(3, "Kick");
  CDownloadDlg dialog;
  ASSERT_TRUE(Open(dialog));
  // The count is taken before the download, and the same count afterwards shows that no folder was
  // left behind.
  const int folders = DownloadFolders();
  Select(dialog, "   003: Kick");
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdRead});
  dialog.ActionButton()->click();
  EXPECT_EQ(LogFrom(dialog, ""),
            (std::vector<std::string>{"", "*** DOWNLOAD FAILED ***", "Failed to download file from device."}));
  EXPECT_EQ(host.Texts(), std::vector<std::string>{"Download failed. See log for details."});
  EXPECT_EQ(host.Shown()[0].icon, MessageIcon::Error);
  EXPECT_TRUE(dialog.DownloadPath().empty());
  EXPECT_EQ(DownloadFolders(), folders);
  EXPECT_FALSE(dialog.IsTransferRunning());
  EXPECT_TRUE(dialog.ActionButton()->isEnabled());
  EXPECT_TRUE(dialog.SlotListBox()->isEnabled());
  // Not transferring: Close closes.
  dialog.CloseButton()->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace zandrel::test
