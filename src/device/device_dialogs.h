// What the device commands ask the user: the upload dialog, the download
// dialog and the device manager, each modal and talking to the device
// itself. The editor answers with the Qt dialogs (device/ui,
// QtDeviceDialogs); a test subclasses this and overrides only what it
// scripts.
//
// Every method answers as a dialog the user cancelled unless overridden:
// nothing is sent or received, and the command changes nothing.
// User-interface thread only.
#pragma once

#include <filesystem>
#include <string>

namespace zandrel {

// How the upload dialog ended.
struct UploadOutcome {
  bool uploaded = false;  // the copy went to the device
  // Where the copy is now (the dialog renames it to the name typed for the
  // device, in its own folder); empty when it stayed where it was given.
  std::filesystem::path copy = {};
  // Said after the success line when the sound went without part of its
  // data ("Warning: ..."); empty for none.
  std::string transferWarning = {};
};

class DeviceDialogs {
 public:
  virtual ~DeviceDialogs() = default;

  // The upload dialog over the document's copy at |copy| (alone in a
  // private folder). The command deletes the copy afterwards, however the
  // dialog ended.
  virtual UploadOutcome RunUpload(const std::filesystem::path& /*copy*/) { return {}; }
  // The download dialog: the downloaded sound's file, in a private folder
  // of its own; empty when nothing was downloaded.
  virtual std::filesystem::path RunDownload() { return {}; }
  // The device manager; it changes nothing of the document.
  virtual void RunDeviceManager() {}
};

}  // namespace zandrel
