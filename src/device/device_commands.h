// The editor's device commands: "Upload..." sends the open document to an
// empty slot of a connected EP device, "Download..." opens a sound of the
// device as the document, "EP Manager..." browses the device. Each runs its
// modal dialog through DeviceDialogs (device_dialogs.h) and reports the
// outcome in the log pane.
//
// The document itself is never written by an upload: the device receives a
// copy made by CQuorvelDoc::SaveTempCopy in a private folder, deleted once the
// dialog has closed. A downloaded sound is opened from a private folder, then
// deleted; the document keeps no path to it.
#pragma once

#include <filesystem>

#include "commands/commands.h"
#include "device/device_dialogs.h"

namespace zandrel {

namespace cmd {
inline constexpr int kDeviceManager = 32888;
inline constexpr int kUploadToDevice = 32889;
inline constexpr int kDownloadFromDevice = 32891;
}  // namespace cmd

// Declares "Upload..." and "Download..." (the "&File" menu) and "EP
// Manager..." (the "&Tools" menu); |dialogs| must outlive the registry.
void DeclareDeviceCommands(CommandRegistry& registry, DeviceDialogs& dialogs);

void OnUploadToDevice(CommandContext& context, DeviceDialogs& dialogs);
void OnDownloadFromDevice(CommandContext& context, DeviceDialogs& dialogs);
// Stops playback and runs the device manager.
void OnDeviceManager(CommandContext& context, DeviceDialogs& dialogs);

// The end of a download: opens |file| as the document, untitled but named
// after the file and marked modified, then deletes the file and its private
// folder whether it opened or not. False when it did not open.
bool OpenDownloadedSound(CommandContext& context, const std::filesystem::path& file);

}  // namespace zandrel
