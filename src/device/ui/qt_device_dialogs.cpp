/*
 * Runs each device dialog modally over parent_ and returns what it yields: for an upload, whether
 * it was accepted, the copy's current path and the warning; the download path, or empty when
 * cancelled; nothing from the manager.
 */
#include "device/ui/qt_device_dialogs.h"

#include "device/ui/device_manager_dlg.h"
#include "device/ui/transfer_dialogs.h"

namespace zandrel {

UploadOutcome QtDeviceDialogs::RunUpload(const std::filesystem::path& copy) {
  CUploadDlg dialog(copy, parent_);
  const bool uploaded = dialog.exec() == QDialog::Accepted;
  return {.uploaded = uploaded, .copy = dialog.CurrentPath(), .transferWarning = dialog.TransferWarning()};
}

std::filesystem::path QtDeviceDialogs::RunDownload() {
  CDownloadDlg dialog(parent_);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.DownloadPath();
}

void QtDeviceDialogs::RunDeviceManager() {
  CEPViewDlg dialog(nullptr, parent_);
  dialog.exec();
}

}  // namespace zandrel
