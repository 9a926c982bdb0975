// The device commands' dialogs as the editor shows them: the upload and
// download dialogs (transfer_dialogs.h) and the device manager
// (device_manager_dlg.h), modal over the parent given here. The main frame
// owns one for as long as its commands live. User-interface thread only.
#pragma once

#include "device/device_dialogs.h"

class QWidget;

namespace zandrel {

class QtDeviceDialogs final : public DeviceDialogs {
 public:
  explicit QtDeviceDialogs(QWidget* parent) : parent_(parent) {}

  UploadOutcome RunUpload(const std::filesystem::path& copy) override;
  std::filesystem::path RunDownload() override;
  void RunDeviceManager() override;

 private:
  QWidget* parent_;
};

}  // namespace zandrel
