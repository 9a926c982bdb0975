/*
 * Declares the three device commands and runs them. Each stops playback first, then hands control
 * to its modal dialog in DeviceDialogs and reports the result in the log pane. An upload saves a
 * temporary copy of the document, moves it into a folder of its own and deletes it once the dialog
 * ends. A download first gives the user the chance to save a modified document, then loads the
 * returned file into it through OpenDownloadedSound.
 */
#include "device/device_commands.h"

#include <filesystem>

#include "device/transfer_dialog_model.h"
#include "platform/message_host.h"

namespace zandrel {
namespace fs = std::filesystem;

void DeclareDeviceCommands(CommandRegistry& r, DeviceDialogs& dialogs) {
  r.Add({.id = cmd::kUploadToDevice,
         .text = "Upload...",
         .menus = {{"&File", 400}},
         .run = WithDocument(OnUploadToDevice, dialogs)});
  r.Add({.id = cmd::kDownloadFromDevice,
         .text = "Download...",
         .menus = {{"&File", 401}},
         .run = WithDocument(OnDownloadFromDevice, dialogs)});
  r.Add({.id = cmd::kDeviceManager,
         .text = "EP Manager...",
         .menus = {{"&Tools", 100}},
         .run = WithDocument(OnDeviceManager, dialogs)});
}

namespace {

// A context without a log pane drops the line.
void AppendLog(CommandContext& c, const std::string& line) {
  if (LogSink* log = c.Log()) log->AppendLog(line);
}

}  // namespace

void OnUploadToDevice(CommandContext& c, DeviceDialogs& dialogs) {
  CQuorvelDoc& doc = *c.Document();
  c.StopPlayback();
  if (!doc.HasAudio()) {
    ShowMessage(kNoAudioOpenFileText, MessageIcon::Warning);
    return;
  }
  fs::path copy = doc.SaveTempCopy();
  if (copy.empty()) {
    ShowMessage("Failed to save temporary file for upload.", MessageIcon::Error);
    return;
  }
  // The dialog renames the copy to the typed name: alone in its folder, it
  // cannot meet another file of that name.
  copy = MoveToOwnFolder(copy);

  const UploadOutcome outcome = dialogs.RunUpload(copy);
  // The dialog may have renamed the copy; an empty outcome path means it stayed put. The copy is
  // deleted whether or not the upload succeeded.
  DeleteTransferFile(outcome.copy.empty() ? copy : outcome.copy);
  if (!outcome.uploaded) return;
  AppendLog(c, "File uploaded to EP device successfully!");
  if (!outcome.transferWarning.empty()) AppendLog(c, outcome.transferWarning);
}

void OnDownloadFromDevice(CommandContext& c, DeviceDialogs& dialogs) {
  c.StopPlayback();
  // The download replaces the document's audio, so a refused or failed save stops it here.
  if (!c.SaveModified()) return;

  const fs::path file = dialogs.RunDownload();
  // An empty path means the dialog downloaded nothing.
  if (!file.empty()) OpenDownloadedSound(c, file);
}

void OnDeviceManager(CommandContext& c, DeviceDialogs& dialogs) {
  c.StopPlayback();
  dialogs.RunDeviceManager();
}

bool OpenDownloadedSound(CommandContext& c, const fs::path& file) {
  CQuorvelDoc& doc = *c.Document();
  const bool opened = doc.LoadWav(file);
  if (opened) {
    // The file is about to go: a later save must ask for a place of its own
    // rather than offer the temporary one.
    doc.SetPathName({});
    doc.SetTitle(file.filename().string());
    doc.SetModifiedFlag(true);
    AppendLog(c, "File downloaded from EP device and loaded successfully!");
  } else {
    ShowMessage("Failed to load downloaded file.", MessageIcon::Error);
  }
  DeleteTransferFile(file);
  return opened;
}

}  // namespace zandrel
