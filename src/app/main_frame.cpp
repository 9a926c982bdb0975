/*
 * The editor's main window: it places the central view, the output pane and the region pane, turns
 * each declared command into a QAction reached through menus, keys and toolbars, and keeps their
 * enabled and checked marks in step with the command list. FrameContext and FrameActions adapt the
 * frame to the command layer's interfaces, and CommandHosts holds the Qt dialogs that commands
 * open. Order matters in construction: the view exists before DeclareCommands, which fills the
 * command list that BuildMenus turns into actions. Marks are refreshed after every command run
 * from an action, on document and selection changes, on clipboard changes and when a menu opens;
 * window layout is restored at start and saved on close.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QByteArray>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <functional>

#include "app/customize_dlg.h"
#include "app/model/app_commands.h"
#include "app/model/editor_command_list.h"
#include "app/quorvel_app.h"
#include "commands/editor_commands.h"
#include "device/ui/qt_device_dialogs.h"
#include "document/region_edits.h"
#include "notes/ui/note_dialogs.h"
#include "platform/file_names.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "platform/text_format.h"
#include "processing/audio_edit_commands.h"
#include "processing/ui/qt_processing_dialogs.h"
#include "sound_design/ui/qt_sound_design_dialogs.h"
#include "tools/ui/qt_tool_dialogs.h"

namespace zandrel {
namespace {

// Builds the QString from pointer and length, so the view need not end in a null.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

// The commands' context in the editor: the document, the view's model as
// the selection, the view's playback, and queued requests that run on the
// user-interface thread once the current event has been handled.
class CMainFrame::FrameContext final : public CommandContext {
 public:
  // Owned by the frame through context_, so the reference lives exactly as long as the frame.
  explicit FrameContext(CMainFrame& frame) : frame_(frame) {}
  CQuorvelDoc* Document() const override { return &frame_.doc_; }
  // Selection and View both hand out the same view model, which serves both interfaces.
  ViewSelection& Selection() const override { return frame_.view->Model(); }
  CommandView& View() const override { return frame_.view->Model(); }
  bool SaveModified() override { return frame_.app_.SaveModified(); }
  void PlayRegionByRootNote(int rootNote) override { frame_.view->PlayRegionByRootNote(rootNote); }
  bool IsPlaying() const override { return frame_.view->IsPlaying(); }
  void StopPlayback() override { frame_.view->StopPlayback(); }
  void StartPlayback() override { frame_.view->StartPlayback(); }
  // A zero-delay single shot runs the task on the event loop once the current event is done. The
  // frame is the timer's context object, so Qt drops the task if the frame is gone first. The
  // actions are refreshed afterwards because the task may change what is enabled.
  void Post(std::function<void()> task) override {
    QTimer::singleShot(0, &frame_, [this, task = std::move(task)] {
      task();
      frame_.RefreshActions();
    });
  }
  // The shared host is reparented on every call so that long tasks' windows open over this frame.
  LongTaskHost* Tasks() const override {
    frame_.taskHost_.parent = &frame_;
    return &frame_.taskHost_;
  }

 private:
  CMainFrame& frame_;
};

// The application's own commands (app/model/app_commands.h) run the app's
// and the frame's handlers.
class CMainFrame::FrameActions final : public AppActions {
 public:
  explicit FrameActions(CMainFrame& frame) : frame_(frame) {}
  void New() override { frame_.app_.OnFileNew(); }
  void Open() override { frame_.app_.OnFileOpen(); }
  void SaveAs() override { frame_.app_.OnFileSaveAs(); }
  void NewEmptySample() override { frame_.app_.OnNewEmptySample(); }
  void Print() override { frame_.OnFilePrint(); }
  void PrintPreview() override { frame_.OnFilePrintPreview(); }
  void PrintSetup() override { frame_.OnFilePrintSetup(); }
  // Closing runs closeEvent, so Exit goes through the same save prompt as the window's close
  // button.
  void Exit() override { frame_.close(); }
  void Customize() override { frame_.OnViewCustomize(); }
  void About() override { frame_.app_.OnAppAbout(); }

 private:
  CMainFrame& frame_;
};

// The application's actions and the features' Qt dialogs, which open over
// the frame.
struct CMainFrame::CommandHosts {
  // Each dialog host is parented to the frame; FrameActions takes the frame itself.
  explicit CommandHosts(CMainFrame& frame)
      : app(frame), processing(&frame), notes(&frame), soundDesign(&frame), device(&frame), tools(&frame) {}
  FrameActions app;
  QtProcessingDialogs processing;
  QtNoteDialogs notes;
  QtSoundDesignDialogs soundDesign;
  QtDeviceDialogs device;
  QtToolDialogs tools;
};

// context_ is built in the initializer list, before the body's lambdas and DeclareCommands use it.
CMainFrame::CMainFrame(CQuorvelApp& app, CQuorvelDoc& doc)
    : app_(app), doc_(doc), context_(std::make_unique<FrameContext>(*this)) {
  setObjectName(QStringLiteral("MainFrame"));
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);

  view = new CQuorvelView(doc_, commands, this);
  setCentralWidget(view);
  // A file opened from the view replaces the document through the app; an appended file goes
  // through the command context instead.
  view->openWavFile = [this](const QString& path) { app_.OpenDocumentFile(path.toStdString()); };
  view->appendWavFile = [this](const QString& path) {
    // A dropped name that is no UTF-8 arrives decoded; find its file.
    AppendWavFile(*context_, RecoverDecodedPath(path.toStdString()));
    RefreshActions();
  };

  outputPane = new COutputWnd(this);
  addDockWidget(Qt::BottomDockWidgetArea, outputPane);
  propertiesPane = new CRegionPane(this);
  propertiesPane->ConnectTo(*this);
  addDockWidget(Qt::RightDockWidgetArea, propertiesPane);
  // Starting sizes only: RestoreWindowLayout runs later and a saved state overrides them.
  resizeDocks({outputPane}, {150}, Qt::Vertical);
  resizeDocks({propertiesPane}, {260}, Qt::Horizontal);

  ViewHooks& hooks = view->Model().hooks;
  hooks.showRegion = [this](const Region& r, int index) { propertiesPane->ShowRegion(r, index); };
  hooks.showInstrument = [this](double seconds) { propertiesPane->ShowInstrument(doc_.instrument.params, seconds); };
  // Play and stop commands depend on playback, so their marks are reread whenever it changes.
  view->playbackChanged = [this] { RefreshActions(); };

  // DeclareCommands must precede BuildMenus, which makes one action per declared command.
  DeclareCommands();
  BuildMenus();
  statusBar()->showMessage(QStringLiteral("Ready"));
  doc_.SetFrame(this);
  doc_.AddObserver(this);
  UpdateTitle();
  // This size holds only on a first run; a saved geometry replaces it next.
  resize(1200, 760);
  RestoreWindowLayout();
  // Paste follows what the desktop clipboard offers, whoever put it there.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &CMainFrame::RefreshActions);
  // A device that stopped under a preview or a monitor (a tool's dialog
  // runs its own event loop; this timer still fires there).
  outputWatchTimer_ = new QTimer(this);
  outputWatchTimer_->setInterval(250);
  // The timer polls every 250 ms; the log line and message appear only on the ticks where Check
  // returns true.
  connect(outputWatchTimer_, &QTimer::timeout, this, [this] {
    if (!outputWatch_.Check(CurrentAudioOutput())) return;
    Log().AppendLog(OutputLossWatch::kLogLine);
    ShowMessage(OutputLossWatch::kMessage, MessageIcon::Error);
  });
  outputWatchTimer_->start();
}

CommandContext& CMainFrame::Context() { return *context_; }

// Clearing the callback keeps the view's stop during teardown from calling RefreshActions on
// members already destroyed.
CMainFrame::~CMainFrame() {
  // The view outlives this frame's members (it is a child widget) and stops
  // its playback as it goes.
  view->playbackChanged = nullptr;
  // Detaches from the document so no later change notifies a frame that is gone.
  doc_.RemoveObserver(this);
  doc_.SetFrame(nullptr);
}

// ------------------------------------------------------------- commands --

void CMainFrame::DeclareCommands() {
  // hosts_ is created before DeclareEditorCommands, which takes references to its members; they
  // must stay alive as long as the command list.
  hosts_ = std::make_unique<CommandHosts>(*this);
  DeclareEditorCommands(commands, {.view = view->Model(),
                                   .copyText = [](const std::string& text) {
                                     QGuiApplication::clipboard()->setText(QString::fromStdString(text));
                                   },
                                   .app = hosts_->app,
                                   .processing = hosts_->processing,
                                   .notes = hosts_->notes,
                                   .soundDesign = hosts_->soundDesign,
                                   .device = hosts_->device,
                                   .tools = hosts_->tools});
  // Binding comes after every command is declared, so each one runs against this frame's context.
  commands.Bind(context_.get());
}

// Yields nullptr for an id with no action; RebuildToolbars skips such ids.
QAction* CMainFrame::Action(int id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::FillMenu(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::kSeparator: menu->addSeparator(); break;
      case MenuEntry::Kind::kSubmenu: FillMenu(menu->addMenu(Text(e.text)), e.entries); break;
      // Only records the submenu here; RebuildRecentFilesMenu fills it later.
      case MenuEntry::Kind::kRecentFiles: recentMenu_ = menu->addMenu(Text(e.text)); break;
      case MenuEntry::Kind::kCommand: {
        QAction* action = Action(e.id);
        // A place with a text of its own gets an action of its own.
        if (Text(e.text) != action->text()) {
          QAction* own = new QAction(Text(e.text), this);
          own->setData(e.id);
          const int id = e.id;
          connect(own, &QAction::triggered, this, [this, id] {
            commands.Run(id);
            RefreshActions();
          });
          // RefreshActions updates only the actions in actions_, so the copy follows its source's
          // enabled and checked state through its changed signal.
          connect(action, &QAction::changed, own, [own, action] {
            own->setEnabled(action->isEnabled());
            own->setCheckable(action->isCheckable());
            own->setChecked(action->isChecked());
          });
          action = own;
        }
        menu->addAction(action);
        break;
      }
    }
  }
}

void CMainFrame::BuildMenus() {
  // One action per command, with its key. Keys without Ctrl or Alt act only
  // while the view has the focus, so typing into a field of the pages never
  // triggers them; the others act anywhere in the window.
  for (const auto& [id, command] : commands.Commands()) {
    QAction* action = new QAction(Text(command.text), this);
    action->setData(id);
    if (!command.key.empty()) {
      action->setShortcut(QKeySequence(Text(command.key)));
      if (IsPlainKey(command.key)) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        view->addAction(action);
      } else {
        // Added to the window with the default window context, so Ctrl and Alt keys work from any
        // focused child.
        addAction(action);
      }
    }
    const int commandId = id;
    // A checkable item toggles itself when chosen; the command's own rule
    // decides (the mouse tools are one at a time), so every mark is read
    // again afterwards.
    connect(action, &QAction::triggered, this, [this, commandId] {
      commands.Run(commandId);
      RefreshActions();
    });
    actions_[id] = action;
  }
  for (const MenuEntry& m : commands.MenuBar()) {
    if (m.entries.empty()) continue;  // a menu nothing has been placed in yet
    QMenu* menu = menuBar()->addMenu(Text(m.text));
    FillMenu(menu, m.entries);
    // Refreshing as a menu opens shows current marks even if no event has triggered a refresh
    // since.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::RefreshActions);
  }

  QStyle* s = style();
  Action(cmd::kFileNew)->setIcon(s->standardIcon(QStyle::SP_FileIcon));
  Action(cmd::kFileOpen)->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
  Action(cmd::kFileSaveAs)->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
  Action(cmd::kEditUndo)->setIcon(s->standardIcon(QStyle::SP_ArrowBack));
  Action(cmd::kEditRedo)->setIcon(s->standardIcon(QStyle::SP_ArrowForward));
  // The command list's default toolbar is handed over before Load; RebuildToolbars then builds
  // bars from whatever Toolbars() holds.
  toolbarLayout_.SetStandardDefault(commands.DefaultToolbar());
  toolbarLayout_.Load();
  RebuildToolbars();

  // Relies on FillMenu having set recentMenu_ from a kRecentFiles entry in the menu bar.
  RebuildRecentFilesMenu();
  RefreshActions();
}

void CMainFrame::RefreshActions() {
  for (const auto& [id, action] : actions_) {
    action->setEnabled(commands.Enabled(id));
    if (commands.Checkable(id)) {
      // Checkable is only ever switched on here, never back off.
      action->setCheckable(true);
      action->setChecked(commands.Checked(id));
    }
  }
}

void CMainFrame::RebuildRecentFilesMenu() {
  recentMenu_->clear();
  const auto& files = app_.RecentFiles().Files();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path path = files[i];
    // The number after & is the mnemonic and counts from 1: the first file reads "&1 path", and
    // from the tenth on the mnemonic is the first digit.
    QAction* a = recentMenu_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(path.string())));
    // The path is captured by value, so a later change to the recent list leaves this action's
    // file as it was.
    connect(a, &QAction::triggered, this, [this, path] { app_.OpenDocumentFile(path); });
  }
  recentMenu_->setEnabled(!files.empty());
}

void CMainFrame::UpdateTitle() {
  // "[*]" is where Qt shows the modified marker that setWindowModified switches on.
  setWindowTitle(QString::fromStdString(doc_.GetTitle()) + QStringLiteral("[*] - Zandrel"));
  setWindowModified(doc_.IsModified());
}

void CMainFrame::OnDocumentChanged(DocumentChange) {
  UpdateTitle();
  RefreshActions();
}

void CMainFrame::OnSelectionChanged() { RefreshActions(); }

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A false answer means the user cancelled, so the close is ignored and the window stays open.
  if (!app_.SaveModified()) {
    event->ignore();
    return;
  }
  view->StopPlayback();
  SaveWindowLayout();
  event->accept();
}

// ------------------------------------------------------------- toolbars --

void CMainFrame::RebuildToolbars() {
  // Deleting a bar leaves its actions alone, since they are owned by the frame and kept in
  // actions_.
  for (QToolBar* bar : toolbars_) {
    removeToolBar(bar);
    delete bar;
  }
  toolbars_.clear();
  for (const ToolbarSpec& spec : toolbarLayout_.Toolbars()) {
    QToolBar* bar = addToolBar(QString::fromStdString(spec.name));
    // saveState and restoreState match toolbars by object name; the "User:" prefix keeps a user
    // toolbar apart from a standard one with the same name.
    bar->setObjectName(QString::fromStdString(spec.user ? "User:" + spec.name : spec.name));
    for (int id : spec.commands) {
      // Id 0 marks a separator in a toolbar's command list.
      if (id == 0) {
        bar->addSeparator();
      } else if (QAction* a = Action(id)) {
        bar->addAction(a);
      }
    }
    // Every toolbar offers the way to change it.
    bar->addSeparator();
    bar->addAction(Action(cmd::kViewCustomize));
    toolbars_.push_back(bar);
  }
}

void CMainFrame::OnViewCustomize() {
  // Every command that runs can go on a toolbar.
  std::map<int, QString> names;
  for (const auto& [id, command] : commands.Commands()) {
    const std::string text = commands.PlainText(id);
    // Customize is left out because every bar gets it anyway; commands with no plain text or no
    // run function cannot go on a bar.
    if (id == cmd::kViewCustomize || text.empty() || !command.run) continue;
    names[id] = Text(text);
  }
  CCustomizeDlg dialog(toolbarLayout_, names, this);
  dialog.exec();
  // Saved and rebuilt however the dialog was closed.
  toolbarLayout_.Save();
  RebuildToolbars();
}

// ------------------------------------------------------------- printing --

void CMainFrame::PrintView(QPrinter& printer) {
  // Prints the viewport's pixels as they are on screen. The size is scaled into the page keeping
  // aspect, and the window is set to the image rect so drawing at 0,0 fills that area: a 1000x500
  // grab on an 800x1100 page prints 800x400 at the page's top left.
  const QImage image = view->viewport()->grab().toImage();
  QPainter painter(&printer);
  const QRect page = painter.viewport();
  QSize size = image.size();
  size.scale(page.size(), Qt::KeepAspectRatio);
  painter.setViewport(page.x(), page.y(), size.width(), size.height());
  painter.setWindow(image.rect());
  painter.drawImage(0, 0, image);
}

void CMainFrame::OnFilePrint() {
  // The printer is created once and kept, so choices made in setup carry over to print and
  // preview.
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  QPrintDialog dialog(printer_.get(), this);
  if (dialog.exec() == QDialog::Accepted) PrintView(*printer_);
}

void CMainFrame::OnFilePrintPreview() {
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  QPrintPreviewDialog dialog(printer_.get(), this);
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintView(*p); });
  // The dialog's own size is a strip too low to show a page: open it over
  // most of the screen, with the whole page in view.
  if (const QScreen* screen = this->screen()) {
    const QSize room = screen->availableGeometry().size();
    // Width is 90% of the screen up to 1000 and height 90%: a 1920x1080 available area gives
    // 1000x972.
    dialog.resize(std::min(room.width() * 9 / 10, 1000), room.height() * 9 / 10);
  }
  // Through the dialog's own "Fit page" button, so that its toolbar agrees.
  if (QAction* fitPage = dialog.findChild<QAction*>(QStringLiteral("fitPageAction"))) fitPage->trigger();
  if (auto* preview = dialog.findChild<QPrintPreviewWidget*>()) preview->setZoomMode(QPrintPreviewWidget::FitInView);
  dialog.exec();
}

void CMainFrame::OnFilePrintSetup() {
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  QPageSetupDialog dialog(printer_.get(), this);
  dialog.exec();
}

// --------------------------------------------------------------- layout --

void CMainFrame::SaveWindowLayout() {
  SettingsStore& s = CurrentSettings();
  s.SetString("Workspace", "Geometry", saveGeometry().toBase64().toStdString());
  s.SetString("Workspace", "State", saveState().toBase64().toStdString());
}

void CMainFrame::RestoreWindowLayout() {
  const SettingsStore& s = CurrentSettings();
  const std::string geometry = s.GetString("Workspace", "Geometry", "");
  const std::string state = s.GetString("Workspace", "State", "");
  // An empty string means nothing was stored; restoring from it is skipped.
  if (!geometry.empty()) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry)));
  if (!state.empty()) restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state)));
}

// ------------------------------------------------------- region requests --

void CMainFrame::PostEditRegion() {
  // The page's region is handed over as a function that reads editRegion, not as a copy of its
  // current value.
  zandrel::PostEditRegion(*context_, [this] { return propertiesPane->regionPage->editRegion; });
}

void CMainFrame::PostEditGlobal() {
  zandrel::PostEditGlobal(*context_, [this] { return propertiesPane->globalPage->editParams; });
}

void CMainFrame::SetGlobalDuration(float seconds) {
  propertiesPane->globalPage->SetDuration(seconds);
}

void CMainFrame::ClearRegionPane() { propertiesPane->ClearRegionPage(); }

bool CMainFrame::CreateSingleRegionWithRoot(int rootNote) {
  const bool ok = zandrel::CreateSingleRegionWithRoot(doc_, rootNote);
  // The pane is cleared whether or not the region was created.
  ClearRegionPane();
  return ok;
}

}  // namespace zandrel
