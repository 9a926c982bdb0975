// "Upload...", "Download..." and "EP Manager..." over scripted device
// dialogs, without a window or a device: the upload's temporary copy is
// deleted however its dialog ends, only a finished upload is logged, a
// downloaded file opens as an untitled document and goes, and a cancelled
// dialog leaves the document as it was.
#include "device/device_commands.h"

#include <gmock/gmock.h>

#include "commands/editor_commands.h"
#include "device/transfer_dialog_model.h"
#include "document/document_fixture.h"
#include "platform/temp_folder.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The upload dialog as the script says: it may rename the copy as the real
// one does (to the typed name, in the copy's folder), and answers with
// |upload| (nullopt: the base class's answer, a dialog left with Cancel).
class ScriptedDevice final : public DeviceDialogs {
 public:
  UploadOutcome RunUpload(const fs::path& copy) override {
    ++asked;
    if (whileOpen) whileOpen();
    shownCopy = copy;
    copyExisted = fs::exists(copy);
    if (!upload) return DeviceDialogs::RunUpload(copy);
    UploadOutcome outcome = *upload;
    if (!renameTo.empty()) {
      outcome.copy = copy.parent_path() / renameTo;
      fs::rename(copy, outcome.copy);
    }
    return outcome;
  }
  fs::path RunDownload() override {
    ++asked;
    if (whileOpen) whileOpen();
    return downloaded;
  }
  void RunDeviceManager() override {
    ++asked;
    if (whileOpen) whileOpen();
  }

  int asked = 0;
  std::optional<UploadOutcome> upload;
  std::string renameTo;
  fs::path shownCopy;
  bool copyExisted = false;
  fs::path downloaded;
  // Runs while a dialog is "open".
  std::function<void()> whileOpen;
};

class DeviceCommandBodiesTest : public DocumentTest {
 protected:
  DeviceCommandBodiesTest() {
    DeclareMenuBar(registry);
    DeclareDeviceCommands(registry, device);
  }
  void Open() {
    OpenRamp(2000);
    Doc().SetModifiedFlag(false);
    frame.log.Clear();
  }
  bool Run(int id) { return registry.Run(id, context); }

  CommandRegistry registry;
  ScriptedDevice device;
  BasicCommandContext context{&Doc()};
};

TEST_F(DeviceCommandBodiesTest, TheCommandsShowInTheFileAndToolsMenus) {
  EXPECT_THAT(registry.Problems(), IsEmpty());
  std::vector<std::string> file, tools;
  for (const MenuEntry& menu : registry.MenuBar()) {
    for (const MenuEntry& e : menu.entries) {
      if (e.kind != MenuEntry::Kind::kCommand) continue;
      if (menu.text == "&File") file.push_back(e.text);
      if (menu.text == "&Tools") tools.push_back(e.text);
    }
  }
  EXPECT_THAT(file, ElementsAre("Upload...", "Download..."));
  EXPECT_THAT(tools, ElementsAre("EP Manager..."));
}

TEST_F(DeviceCommandBodiesTest, TheUploadCopyIsDeletedHoweverTheDialogEnds) {
  struct Case {
    const char* name;
    std::optional<UploadOutcome> upload;
    std::string renameTo;
    std::vector<std::string> log;  // after the dialog (saving the copy logs what it stripped before)
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, "", {}},
      {"cancelled after a rename", UploadOutcome{}, "Snare Long.wav", {}},
      {"uploaded under the typed name", UploadOutcome{.uploaded = true}, "Snare Long.wav",
       {"File uploaded to EP device successfully!"}},
      {"uploaded without its metadata",
       UploadOutcome{.uploaded = true, .transferWarning = "Warning: Failed to update extended metadata (regions)"}, "",
       {"File uploaded to EP device successfully!", "Warning: Failed to update extended metadata (regions)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    const std::vector<uint8_t> audio = Doc().audio.data;
    device.upload = c.upload;
    device.renameTo = c.renameTo;
    device.shownCopy.clear();
    size_t linesAtDialog = 0;
    device.whileOpen = [&] { linesAtDialog = frame.Lines().size(); };
    context.playing = true;
    ASSERT_TRUE(Run(cmd::kUploadToDevice));
    EXPECT_FALSE(context.playing);
    // The dialog got the copy alone in a private folder of the process's
    // temporary folder; it and its folder are gone.
    ASSERT_FALSE(device.shownCopy.empty());
    EXPECT_TRUE(device.copyExisted);
    EXPECT_EQ(device.shownCopy.parent_path().parent_path(), ProcessTempFolder());
    EXPECT_FALSE(fs::exists(device.shownCopy.parent_path()));
    const std::vector<std::string> lines = frame.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesAtDialog), lines.end()), c.log);
    EXPECT_EQ(Doc().audio.data, audio);
    EXPECT_FALSE(Doc().IsModified());
  }
  EXPECT_THAT(host.Texts(), IsEmpty());
}

TEST_F(DeviceCommandBodiesTest, ADownloadedSoundOpensUntitledAndItsFileGoes) {
  Open();
  const std::vector<uint8_t> before = Doc().audio.data;
  ASSERT_TRUE(Run(cmd::kDownloadFromDevice));  // cancelled: nothing downloaded
  EXPECT_EQ(device.asked, 1);
  EXPECT_EQ(Doc().audio.data, before);
  EXPECT_EQ(Doc().GetPathName(), dir / "ramp.wav");
  EXPECT_THAT(frame.Lines(), IsEmpty());

  const fs::path folder = MakeDownloadFolder();
  ASSERT_FALSE(folder.empty());
  device.downloaded = folder / "Snare Long.wav";
  WriteFileBytes(device.downloaded, MakePcm16Wav(std::vector<int16_t>(300, 9)));
  ASSERT_TRUE(Run(cmd::kDownloadFromDevice));
  EXPECT_EQ(Doc().FrameCount(), 300);
  EXPECT_EQ(Doc().GetTitle(), "Snare Long.wav");
  EXPECT_TRUE(Doc().GetPathName().empty());
  EXPECT_TRUE(Doc().IsModified());
  ASSERT_FALSE(frame.Lines().empty());
  EXPECT_EQ(frame.Lines().back(), "File downloaded from EP device and loaded successfully!");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DeviceCommandBodiesTest, TheManagerOpensOnceNothingPlays) {
  Open();
  context.playing = true;
  bool playingInside = true;
  device.whileOpen = [&] { playingInside = context.IsPlaying(); };
  ASSERT_TRUE(Run(cmd::kDeviceManager));
  EXPECT_EQ(device.asked, 1);
  EXPECT_FALSE(playingInside);
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), IsEmpty());
}

}  // namespace
}  // namespace zandrel
