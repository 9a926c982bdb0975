/*
 * Qt implementations of the message box, file dialogs and settings store. Each builds a modal Qt
 * dialog over `parent`, turns the core's enums and request structs into Qt options and turns the
 * answers back into MessageAnswer values or optional paths. A cancelled or empty answer becomes
 * Cancel or nullopt. The core's pipe-separated filter lists are rewritten into Qt's filter syntax
 * by QtFilterFromPipeList. Settings live in one QSettings store under "section/key" names.
 */
#include "app/qt_hosts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/file_names.h"

namespace zandrel {
namespace {

// Built from the view's pointer and length, so the view need not be null-terminated.
QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// A chosen file whose name is no UTF-8 comes back decoded; the path of the
// file it stood for.
std::filesystem::path ToPath(const QString& s) { return RecoverDecodedPath(s.toStdString()); }
QString PathToQString(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// For example, section "Recent" and key "File1" give "Recent/File1", which QSettings reads as a
// group and a key.
QString Key(std::string_view section, std::string_view key) { return ToQString(section) + "/" + ToQString(key); }

}  // namespace

MessageAnswer QtMessageHost::Show(std::string_view text, MessageIcon icon, MessageButtons buttons) {
  // Ok as the default sets no default button, so the box picks its own.
  return ShowWithDefault(text, icon, buttons, MessageAnswer::Ok);
}

MessageAnswer QtMessageHost::ShowWithDefault(std::string_view text, MessageIcon icon, MessageButtons buttons,
                                             MessageAnswer defaultAnswer) {
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("Zandrel"));
  box.setText(ToQString(text));
  switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  switch (buttons) {
    case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (defaultAnswer) {
    case MessageAnswer::Yes: box.setDefaultButton(QMessageBox::Yes); break;
    case MessageAnswer::No: box.setDefaultButton(QMessageBox::No); break;
    case MessageAnswer::Cancel: box.setDefaultButton(QMessageBox::Cancel); break;
    case MessageAnswer::Ok: break;  // the box's own choice
  }
  // Any result other than Ok, Yes or No, Cancel included, maps to Cancel.
  switch (box.exec()) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    default: return MessageAnswer::Cancel;
  }
}

QString QtFilterFromPipeList(const std::string& filter) {
  // Example: "WAV Files (*.wav)|*.wav;*.WAV|All Files (*.*)|*.*|" splits into four parts (the
  // empty tail is skipped) and yields "WAV Files (*.wav *.WAV);;All Files (*.*)".
  const QStringList parts = ToQString(filter).split('|', Qt::SkipEmptyParts);
  QStringList out;
  // The parts are read in name/pattern pairs; a last name with no pattern part after it is
  // dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i];
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // The names carry their patterns already ("WAV Files (*.wav)").
    out << (name.contains('(') ? name.section('(', 0, 0).trimmed() : name) + " (" + patterns + ")";
  }
  return out.join(";;");
}

std::optional<std::filesystem::path> QtFileDialogs::AskSaveFile(const SaveFileRequest& request) {
  QFileDialog dialog(parent, ToQString(request.title), PathToQString(request.defaultPath),
                     QtFilterFromPipeList(request.filter));
  // Save mode together with the default suffix makes the dialog append defaultExtension to a name
  // typed without one.
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(ToQString(request.defaultExtension));
  // Qt confirms overwrites unless told otherwise, so the option is set only when the request asks
  // for no prompt.
  if (!request.promptOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // Cancelling, or accepting with no file selected, gives nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return ToPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtFileDialogs::AskOpenFile(const OpenFileRequest& request) {
  const QString file = QFileDialog::getOpenFileName(parent, ToQString(request.title),
                                                    PathToQString(request.defaultPath),
                                                    QtFilterFromPipeList(request.filter));
  // An empty name means the dialog was cancelled.
  if (file.isEmpty()) return std::nullopt;
  return ToPath(file);
}

std::optional<std::filesystem::path> QtFileDialogs::AskFolder(const std::filesystem::path& start) {
  const QString folder = QFileDialog::getExistingDirectory(parent, QString(), PathToQString(start));
  if (folder.isEmpty()) return std::nullopt;
  return ToPath(folder);
}

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QStringLiteral("Zindermast"), QStringLiteral("Zandrel"))) {}

std::optional<std::string> QtSettingsStore::Read(std::string_view section, std::string_view key) const {
  // A key never written gives an invalid QVariant and so nullopt, which is distinct from a stored
  // empty string.
  const QVariant value = settings_->value(Key(section, key));
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void QtSettingsStore::Write(std::string_view section, std::string_view key, std::string_view value) {
  // Stored as a string, which Read turns back with toString.
  settings_->setValue(Key(section, key), ToQString(value));
}

}  // namespace zandrel
