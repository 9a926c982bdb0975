/*
 * Lists a device's files, shows details for the chosen line, and runs connect, download, upload,
 * restore and delete as jobs on one worker thread. RunJob records each job in jobs_ with a shared
 * dropped flag, then posts it. The worker runs the work, snapshots the client and queues back a
 * lambda that stores the snapshot, pops the front entry and applies the result, so the front of
 * jobs_ is always the oldest unfinished job. Selection jobs can be dropped whenever another action
 * starts, and Busy ignores them. Device change notices are debounced and rebuild the list once the
 * queue is empty. Closing queues a last job that disconnects and then ends the dialog.
 */
#include "device/ui/device_manager_dlg.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>

#include "device/ep_display.h"
#include "device/transfer_dialog_model.h"
#include "device/ui/ep_display_ctrl.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"

namespace zandrel {
namespace fs = std::filesystem;
namespace {

// The length is passed explicitly, so the view does not need a terminating null.
QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The phase of the last logged upload progress line, for the whole run.
UploadProgressPhase& ManagerProgressPhase() {
  // A function-local static, so every manager dialog opened in the process shares one phase, and
  // the completion line is the text given here.
  static UploadProgressPhase phase("Upload complete!");
  return phase;
}

// Each filter is pairs of description and pattern separated by '|', ending with "||".
const char* const kWavFilter = "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*||";
const char* const kTarFilter = "TAR Files (*.tar)|*.tar|All Files (*.*)|*.*||";
const char* const kJsonFilter = "JSON Files (*.json)|*.json|All Files (*.*)|*.*||";

}  // namespace

// The change listener is registered before the worker exists; it only queues calls to the UI
// thread, so it never touches widgets directly.
CEPViewDlg::CEPViewDlg(MidiSystem* midi, QWidget* parent) : QDialog(parent), model_(midi) {
  setWindowTitle(QStringLiteral("EP Deep Dive (experimental)"));

  connectButton_ = new QPushButton(QStringLiteral("Connect / Reload"), this);
  auto* warning =
      new QLabel(QStringLiteral("Make sure EP Sample Tool is not opened in any browser or this will fail"), this);
  searchEdit_ = new QLineEdit(this);
  nextButton_ = new QPushButton(QStringLiteral("Next"), this);
  clearButton_ = new QPushButton(QStringLiteral("X"), this);
  fileList_ = new QListWidget(this);
  infoList_ = new QListWidget(this);
  display_ = new CEpDisplayCtrl(this);
  preview_ = new CWaveformCtrl(this);
  progress_ = new QProgressBar(this);
  stopButton_ = new QPushButton(QStringLiteral("Stop"), this);
  downloadButton_ = new QPushButton(QStringLiteral("Download"), this);
  uploadButton_ = new QPushButton(QStringLiteral("Upload"), this);
  deleteButton_ = new QPushButton(QStringLiteral("Delete"), this);
  saveMetadataButton_ = new QPushButton(QStringLiteral("Save Metadata"), this);
  closeButton_ = new QPushButton(QStringLiteral("Close"), this);

  fileList_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  for (QListWidget* list : {fileList_, infoList_}) {
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setUniformItemSizes(true);
  }
  nextButton_->setAutoDefault(false);
  clearButton_->setAutoDefault(false);
  clearButton_->setFixedWidth(28);
  closeButton_->setDefault(true);
  saveMetadataButton_->hide();  // wired, but the dialog does not offer it
  display_->setMinimumHeight(36);
  preview_->setMinimumHeight(110);
  // Keeping the Stop button's size while it is hidden stops the progress bar from changing width
  // as jobs come and go.
  QSizePolicy keepStop = stopButton_->sizePolicy();
  keepStop.setRetainSizeWhenHidden(true);
  stopButton_->setSizePolicy(keepStop);
  progress_->setRange(0, 100);
  progress_->setValue(0);

  auto* top = new QHBoxLayout;
  top->addWidget(connectButton_);
  top->addWidget(warning, 1);
  auto* search = new QHBoxLayout;
  search->addWidget(new QLabel(QStringLiteral("Search"), this));
  search->addWidget(searchEdit_, 1);
  search->addWidget(nextButton_);
  search->addWidget(clearButton_);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(stopButton_);
  auto* transfer = new QHBoxLayout;
  transfer->addWidget(downloadButton_);
  transfer->addWidget(uploadButton_);
  transfer->addWidget(deleteButton_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(saveMetadataButton_);
  bottom->addWidget(closeButton_);

  auto* grid = new QGridLayout;
  grid->addLayout(search, 0, 0);
  grid->addWidget(fileList_, 1, 0, 3, 1);
  grid->addWidget(infoList_, 0, 1, 2, 1);
  grid->addWidget(display_, 2, 1);
  grid->addWidget(preview_, 3, 1);
  grid->addLayout(progressRow, 4, 0);
  grid->addLayout(transfer, 4, 1);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(grid, 1);
  layout->addLayout(bottom);
  resize(820, 580);

  // Refresh and search are one-shot delays that each start again when triggered; the progress
  // timer repeats while a read runs.
  refreshTimer_.setSingleShot(true);
  searchTimer_.setSingleShot(true);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { OnRefreshTimer(); });
  connect(&searchTimer_, &QTimer::timeout, this, [this] { StartDetailsJob(); });
  connect(&progressTimer_, &QTimer::timeout, this, [this] { UpdateProgress(); });
  connect(connectButton_, &QPushButton::clicked, this, [this] { OnConnect(); });
  connect(fileList_, &QListWidget::currentRowChanged, this, [this] { OnFileSelChange(); });
  connect(searchEdit_, &QLineEdit::textEdited, this, [this] { OnSearchChange(); });
  connect(nextButton_, &QPushButton::clicked, this, [this] { OnSearchNext(); });
  connect(clearButton_, &QPushButton::clicked, this, [this] { OnClearSearch(); });
  connect(downloadButton_, &QPushButton::clicked, this, [this] { OnDownload(); });
  connect(uploadButton_, &QPushButton::clicked, this, [this] { OnUpload(); });
  connect(deleteButton_, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(saveMetadataButton_, &QPushButton::clicked, this, [this] { OnSaveMetadata(); });
  connect(stopButton_, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(closeButton_, &QPushButton::clicked, this, [this] { accept(); });

  // The listener runs on the worker: it only passes the id on.
  model_.Client().SetChangeListener([this](uint8_t, uint16_t fileId) {
    // The lambda copies fileId, and the queued connection runs it on the dialog's thread after the
    // worker's call has returned.
    QMetaObject::invokeMethod(this, [this, fileId] { OnDeviceChanged(fileId); }, Qt::QueuedConnection);
  });
  worker_ = std::make_unique<CDeviceWorker>();

  // The display, preview and controls start out in their not-connected state; UpdateControls
  // disables the transfers until a snapshot says connected.
  ShowDisplay(MakeEpDisplayName("Press Connect"));
  ClearPreview();
  UpdateControls();
}

CEPViewDlg::~CEPViewDlg() {
  // A read still running ends early; the queued jobs run, the worker ends,
  // and then the client goes (disconnecting).
  model_.RequestStop();
  worker_.reset();
}

// ---------------------------------------------------------------- jobs --

void CEPViewDlg::RunJob(JobKind kind, std::function<std::function<void()>()> work) {
  // The entry goes into jobs_ before the post, so the UpdateControls call at the end already
  // counts the job as busy.
  const uint64_t id = nextJobId_++;
  // Shared by the UI-side entry and the worker closure; atomic because the UI thread sets it while
  // the worker reads it.
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back({id, kind, dropped});
  worker_->Post([this, id, dropped, work = std::move(work)] {
    std::function<void()> apply;
    // A dropped job skips its work but still takes a snapshot and queues its completion, so every
    // posted job pops exactly one entry from jobs_.
    if (!dropped->load()) {
      {
        // Setting the id and calling BeginJob under one lock means StopJob either sees another id
        // or requests the stop after BeginJob, never in between.
        std::lock_guard lock(runningMutex_);
        runningJob_ = id;
        model_.BeginJob();
      }
      // Dropped after the mark: StopJob() has stopped it too.
      if (!dropped->load()) apply = work();
      std::lock_guard lock(runningMutex_);
      // Cleared under the lock so a later StopJob for this id finds nothing running and requests
      // no stop.
      runningJob_ = 0;
    }
    // The snapshot is taken after every job, dropped ones included, so the UI always gets the
    // client's latest state.
    EPDeviceSnapshot snapshot = TakeSnapshot(model_.Client());
    QMetaObject::invokeMethod(
        this,
        [this, apply = std::move(apply), snapshot = std::move(snapshot)]() mutable {
          // The snapshot is replaced before apply runs, so apply and JobFinished both see the
          // state after this job.
          snapshot_ = std::move(snapshot);
          // Completions arrive in post order, which is the order of push_back, so the front entry
          // is the one that just finished.
          jobs_.pop_front();
          if (apply) apply();
          JobFinished();
        },
        Qt::QueuedConnection);
  });
  UpdateControls();
}

// A refresh that arrived while jobs were queued runs only once the last one has finished, and not
// while closing.
void CEPViewDlg::JobFinished() {
  UpdateControls();
  if (refreshAfterJob_ && jobs_.empty() && !closing_) {
    refreshAfterJob_ = false;
    OnRefreshTimer();
  }
}

// Only stops the job the worker is running now; a queued job is skipped through its dropped flag
// instead.
void CEPViewDlg::StopJob(uint64_t id) {
  std::lock_guard lock(runningMutex_);
  if (runningJob_ == id) model_.RequestStop();
}

// Each selection job is marked dropped, so queued ones skip their work, and the one that is
// running is asked to stop.
void CEPViewDlg::StopSelectionJobs() {
  searchTimer_.stop();
  for (const Job& job : jobs_) {
    if (job.kind != JobKind::Select) continue;
    job.dropped->store(true);
    StopJob(job.id);
  }
}

// Selection jobs never count. For example, [Select, Select] is not busy, while [Select, Read] is.
bool CEPViewDlg::Busy() const {
  for (const Job& job : jobs_) {
    if (job.kind != JobKind::Select) return true;
  }
  return false;
}

void CEPViewDlg::UpdateControls() {
  const bool free = !Busy() && !closing_;
  for (QWidget* w : std::initializer_list<QWidget*>{connectButton_, fileList_, searchEdit_, nextButton_, clearButton_,
                                                    saveMetadataButton_}) {
    w->setEnabled(free);
  }
  // The transfers need the device: before a connect, or after one that
  // failed or was stopped, they would only say so in a box.
  for (QWidget* w : std::initializer_list<QWidget*>{downloadButton_, uploadButton_, deleteButton_})
    w->setEnabled(free && snapshot_.connected);
  closeButton_->setEnabled(!closing_);
  // Only reads can stop early; the device knows no abort of a write.
  const bool readRunning = !jobs_.empty() && jobs_.front().kind != JobKind::Write &&
                           jobs_.front().kind != JobKind::Close;
  stopButton_->setVisible(!jobs_.empty());
  stopButton_->setEnabled(readRunning && !closing_);
  UpdateProgress();
}

// Three modes: idle with an empty bar, an upload whose values come from OnUploadProgress, and a
// read polled from the client. Any other job shows Qt's busy indicator.
void CEPViewDlg::UpdateProgress() {
  if (jobs_.empty()) {
    // Idle, the bar stays in its place, empty.
    progressTimer_.stop();
    progress_->setRange(0, 100);
    progress_->setValue(0);
    return;
  }
  const JobKind kind = jobs_.front().kind;
  // During an upload the range is reset only when it differs, so the percentage last set by
  // OnUploadProgress stays.
  if (kind == JobKind::Write && uploadRunning_) {
    progressTimer_.stop();
    if (progress_->maximum() != 100) progress_->setRange(0, 100);
    return;
  }
  // Scaled to 0..1000 with done clamped to expected. For example, 250 of 1000 bytes gives 250,
  // 1200 of 1000 gives 1000, and expected 0 gives 0.
  if (kind == JobKind::Read) {
    const CEPSysExLink::JobProgress p = model_.Client().Progress();
    progress_->setRange(0, 1000);
    progress_->setValue(p.expected ? static_cast<int>(std::min<uint64_t>(p.done, p.expected) * 1000 / p.expected) : 0);
    // The timer calls UpdateProgress again every progressPollMs while a read is at the front; the
    // other branches stop it.
    if (!progressTimer_.isActive()) progressTimer_.start(times.progressPollMs);
    return;
  }
  progressTimer_.stop();
  progress_->setRange(0, 0);  // busy
}

// ---------------------------------------------------------------- list --

QStringList CEPViewDlg::InfoLines() const {
  QStringList lines;
  for (int i = 0; i < infoList_->count(); ++i) lines << infoList_->item(i)->text();
  return lines;
}

void CEPViewDlg::ShowInfo(const std::vector<std::string>& lines) {
  infoList_->clear();
  for (const std::string& line : lines) infoList_->addItem(ToQString(line));
}

// Selecting the new last row keeps the newest line scrolled into view.
void CEPViewDlg::AddInfo(const std::string& line) {
  infoList_->addItem(ToQString(line));
  infoList_->setCurrentRow(infoList_->count() - 1);
}

void CEPViewDlg::ShowDisplay(const std::string& text) {
  display_->text = text;
  display_->update();
}

void CEPViewDlg::ClearPreview() {
  preview_->channelCount = 1;
  preview_->SetData({});
  preview_->update();
}

// Bumping choiceSerial_ makes details still in flight for an earlier choice be ignored. The signal
// blocker keeps clear() from calling OnFileSelChange.
void CEPViewDlg::RebuildList() {
  listing_ = BuildManagerListing(snapshot_);
  const QSignalBlocker block(fileList_);
  fileList_->clear();
  for (const ManagerLine& line : listing_.lines) fileList_->addItem(ToQString(line.text));
  infoList_->clear();
  ++choiceSerial_;
  choice_ = {};
  selection_ = {};
}

void CEPViewDlg::OnFileSelChange() { SelectRow(fileList_->currentRow(), false); }

// The serial is bumped and older selection jobs are dropped before the new choice is worked out.
// ChooseLine fills in what the snapshot alone can show, and needsDevice says whether a device read
// must follow.
void CEPViewDlg::SelectRow(int row, bool delayDetails) {
  ++choiceSerial_;
  StopSelectionJobs();
  choice_ = ChooseLine(listing_, snapshot_, row);
  selection_ = choice_.selection;
  ShowInfo(choice_.info);
  if (choice_.display) ShowDisplay(*choice_.display);
  if (choice_.clearPreview) ClearPreview();
  if (!choice_.needsDevice) return;
  // Search typing passes true, so the read waits for searchDelayMs and each keystroke restarts the
  // wait.
  if (delayDetails) {
    searchTimer_.start(times.searchDelayMs);
  } else {
    StartDetailsJob();
  }
}

// The serial, selection and known flag are copied now; the worker uses only these copies, never
// the live members.
void CEPViewDlg::StartDetailsJob() {
  searchTimer_.stop();
  if (closing_ || !choice_.needsDevice) return;
  const uint64_t serial = choiceSerial_;
  const ManagerSelection selection = selection_;
  const bool known = choice_.metadataKnown;
  RunJob(JobKind::Select, [this, serial, selection, known]() -> std::function<void()> {
    SelectionDetails details = model_.LoadDetails(selection, known);
    return [this, serial, details = std::move(details)] {
      // Another line was chosen meanwhile: this one is old news.
      if (serial != choiceSerial_ || details.cancelled) return;
      // ApplyDetails merges the device's answer into choice_, and selection_ and the info list are
      // then taken from the merged choice.
      ApplyDetails(choice_, details, snapshot_);
      selection_ = choice_.selection;
      ShowInfo(choice_.info);
      if (details.previewRead) {
        preview_->channelCount = details.previewChannels;
        preview_->SetData(details.preview);
        preview_->update();
      }
    };
  });
}

// ---------------------------------------------------------------- connect --

void CEPViewDlg::OnConnect() {
  // Pending selection reads are dropped first, so the connect does not wait behind them.
  if (Busy() || closing_) return;
  StopSelectionJobs();
  RunJob(JobKind::Connect, [this]() -> std::function<void()> {
    const ManagerOutcome outcome = model_.Connect();
    return [this, outcome] {
      if (outcome.cancelled) {
        ShowDisplay(MakeEpDisplayName("Press Connect"));
      } else if (!outcome.ok) {
        ShowDisplay(MakeEpDisplayName("ERROR"));
        if (outcome.box) ShowBox(*outcome.box);
      } else {
        // RebuildList reads snapshot_, which the completion lambda has already replaced with the
        // state after the connect.
        RebuildList();
        ShowDisplay(MakeEpDisplayName("CONNECTED"));
      }
    };
  });
}

// Only the front job can be running, and writes and the close job cannot be stopped, so Stop
// ignores those.
void CEPViewDlg::OnStop() {
  if (jobs_.empty()) return;
  const Job& job = jobs_.front();
  if (job.kind == JobKind::Write || job.kind == JobKind::Close) return;
  StopJob(job.id);
}

// ---------------------------------------------------------------- changes --

void CEPViewDlg::OnDeviceChanged(uint16_t /*fileId*/) {
  // Debounced: the first notice starts the timer, and notices during the wait are folded into the
  // same refresh. The file id is not used.
  if (closing_ || refreshPending_) return;
  refreshPending_ = true;
  refreshTimer_.start(times.refreshMs);
}

void CEPViewDlg::OnRefreshTimer() {
  refreshPending_ = false;
  if (closing_) return;
  // With jobs queued, the refresh is handed to JobFinished, which runs it when the queue drains.
  if (!jobs_.empty()) {
    refreshAfterJob_ = true;
    return;
  }
  ++refreshCount_;
  // The selected row and the top visible row are saved before RebuildList clears the list;
  // indexAt(1,1) finds the item at the viewport's top-left corner.
  const int selected = fileList_->currentRow();
  const QModelIndex topIndex = fileList_->indexAt(QPoint(1, 1));
  const int topRow = topIndex.isValid() ? topIndex.row() : -1;
  RebuildList();
  const auto restoreTop = [&] {
    if (topRow >= 0 && topRow < fileList_->count()) {
      fileList_->scrollToItem(fileList_->item(topRow), QAbstractItemView::PositionAtTop);
    }
  };
  // The top row is restored twice: once after the rebuild and again after setCurrentRow, which may
  // scroll the selection into view.
  restoreTop();
  if (selected >= 0 && selected < fileList_->count()) {
    {
      // Blocked so that setCurrentRow does not trigger OnFileSelChange; SelectRow is then called
      // directly, with no delay.
      const QSignalBlocker block(fileList_);
      fileList_->setCurrentRow(selected);
    }
    restoreTop();
    SelectRow(selected, false);
  }
}

// ---------------------------------------------------------------- search --

void CEPViewDlg::OnSearchChange() {
  // Matched in UTF-8 against the listing's lines; nothing happens when no line matches.
  const QByteArray text = searchEdit_->text().toUtf8();
  const std::optional<int> row = FindFirstLine(listing_.lines, std::string_view(text.constData(), text.size()));
  if (!row) return;
  {
    const QSignalBlocker block(fileList_);
    fileList_->setCurrentRow(*row);
    fileList_->scrollToItem(fileList_->item(*row), QAbstractItemView::PositionAtTop);
  }
  // The details wait until the typing pauses.
  SelectRow(*row, true);
}

// The search continues after the current row.
void CEPViewDlg::OnSearchNext() {
  const QByteArray text = searchEdit_->text().toUtf8();
  const std::optional<int> row =
      FindNextLine(listing_.lines, std::string_view(text.constData(), text.size()), fileList_->currentRow());
  if (!row) return;
  {
    const QSignalBlocker block(fileList_);
    fileList_->setCurrentRow(*row);
    fileList_->scrollToItem(fileList_->item(*row), QAbstractItemView::PositionAtTop);
  }
  SelectRow(*row, false);
}

void CEPViewDlg::OnClearSearch() {
  searchEdit_->clear();
  searchEdit_->setFocus();
}

// ---------------------------------------------------------------- transfers --

void CEPViewDlg::ShowBox(const ManagerBox& box) { ShowMessage(box.text, box.icon); }

// Order: earlier boxes first, then the info lines (replacing the list or appended to it), then the
// final box.
void CEPViewDlg::ShowOutcome(const ManagerOutcome& outcome) {
  for (const ManagerBox& box : outcome.earlierBoxes) ShowBox(box);
  if (outcome.replaceInfo) {
    ShowInfo(outcome.lines);
  } else {
    for (const std::string& line : outcome.lines) AddInfo(line);
  }
  if (outcome.box) ShowBox(*outcome.box);
}

// Selection jobs are stopped only after the user has chosen a path, so cancelling the save dialog
// leaves them running.
void CEPViewDlg::OnDownload() {
  if (Busy() || closing_) return;
  const DownloadPlan plan = PlanDownload(selection_, snapshot_);
  if (plan.refusal) {
    ShowBox(*plan.refusal);
    return;
  }
  SaveFileRequest request;
  request.defaultPath = plan.proposedName;
  request.defaultExtension = plan.project ? "tar" : "wav";
  request.filter = plan.project ? kTarFilter : kWavFilter;
  request.promptOverwrite = true;
  const std::optional<fs::path> path = AskSaveFile(request);
  if (!path) return;
  StopSelectionJobs();
  // Copied, because selection_ may change while the job waits on the worker.
  const ManagerSelection selection = selection_;
  RunJob(JobKind::Read, [this, selection, path = *path]() -> std::function<void()> {
    const ManagerOutcome outcome = model_.Download(selection, path);
    return [this, outcome] { ShowOutcome(outcome); };
  });
}

// A project selection goes to the tar restore. Otherwise the target slot is chosen only after a
// file is picked, and either step can refuse with a box.
void CEPViewDlg::OnUpload() {
  if (Busy() || closing_) return;
  const UploadPlan plan = PlanUpload(selection_, snapshot_);
  if (plan.refusal) {
    ShowBox(*plan.refusal);
    return;
  }
  if (plan.project) {
    UploadProjectTar();
    return;
  }
  OpenFileRequest request;
  request.filter = kWavFilter;
  const std::optional<fs::path> path = AskOpenFile(request);
  if (!path) return;
  const UploadTarget target = ChooseUploadTarget(selection_, snapshot_);
  if (target.refusal) {
    ShowBox(*target.refusal);
    return;
  }
  // The loader's own test, here, so that a file that is no WAV file is
  // refused before the job starts (the worker's upload hands the loader's
  // boxes back only once it ends).
  if (const std::optional<std::string> refusal = CheckWavHeader(*path)) {
    ShowMessage(*refusal);
    return;
  }
  StopSelectionJobs();
  ShowInfo(UploadStartLines(target.slot));
  // Set before RunJob, so UpdateProgress's Write branch keeps a 0..100 bar instead of the busy
  // indicator.
  uploadRunning_ = true;
  progress_->setRange(0, 100);
  progress_->setValue(0);
  RunJob(JobKind::Write, [this, path = *path, slot = target.slot]() -> std::function<void()> {
    // The callback runs on the worker, so each percentage is queued to the UI thread by value.
    const ManagerOutcome outcome = model_.UploadSound(path, slot, [this](int percent) {
      QMetaObject::invokeMethod(this, [this, percent] { OnUploadProgress(percent); }, Qt::QueuedConnection);
    });
    return [this, outcome] {
      // Cleared in the completion, before the outcome is shown and JobFinished resets the bar.
      uploadRunning_ = false;
      ShowOutcome(outcome);
    };
  });
}

// A line is logged only when the phase changes. With no phase logged yet, 0, 0, 10, 50, 100 log
// "Starting upload...", nothing, "Uploading chunks to device...", nothing, then the completion
// line, which also clears the phase for the next upload.
void CEPViewDlg::OnUploadProgress(int percent) {
  progress_->setRange(0, 100);
  progress_->setValue(percent);
  if (const std::optional<std::string> line = ManagerProgressPhase().LineFor(percent)) AddInfo(*line);
}

void CEPViewDlg::UploadProjectTar() {
  // The target id is read before the file dialog opens.
  const uint16_t target = selection_.id;
  OpenFileRequest request;
  request.filter = kTarFilter;
  const std::optional<fs::path> path = AskOpenFile(request);
  if (!path) return;
  // Nothing is read of an archive the device would refuse.
  const ArchiveCheck check = CheckProjectArchive(*path);
  if (check.refusal) {
    ShowBox(*check.refusal);
    return;
  }
  StopSelectionJobs();
  ShowInfo(RestoreStartLines(target, check.size));
  RunJob(JobKind::Write, [this, path = *path, target]() -> std::function<void()> {
    const ManagerOutcome outcome = model_.RestoreProject(path, target);
    return [this, outcome] { ShowOutcome(outcome); };
  });
}

// The question's default answer is No.
void CEPViewDlg::OnDelete() {
  if (Busy() || closing_) return;
  const DeletePlan plan = PlanDelete(selection_, snapshot_);
  if (plan.refusal) {
    ShowBox(*plan.refusal);
    return;
  }
  if (!AskYesNo(plan.question, MessageIcon::Question, MessageAnswer::No)) return;
  StopSelectionJobs();
  // The id is copied now, because selection_ may change before the worker runs the job.
  RunJob(JobKind::Write, [this, id = selection_.id]() -> std::function<void()> {
    const ManagerOutcome outcome = model_.Delete(id);
    return [this, outcome] { ShowOutcome(outcome); };
  });
}

// Runs directly on the UI thread with no job, since it only writes the selection's metadata text
// to a local file.
void CEPViewDlg::OnSaveMetadata() {
  if (Busy() || closing_) return;
  if (!selection_.has) {
    ShowMessage("No file selected.\nPlease select a sound or project first.", MessageIcon::Information);
    return;
  }
  if (selection_.metadataText.empty()) {
    ShowMessage(selection_.isSound ? "No metadata available for the selected sound."
                                   : "No metadata available for the selected project.",
                MessageIcon::Information);
    return;
  }
  SaveFileRequest request;
  request.defaultPath = DownloadFileName(selection_.name, ".json");
  request.defaultExtension = "json";
  request.filter = kJsonFilter;
  const std::optional<fs::path> path = AskSaveFile(request);
  if (!path) return;
  ShowOutcome(CDeviceManagerModel::SaveMetadata(*path, selection_.metadataText));
}

// ---------------------------------------------------------------- closing --

void CEPViewDlg::accept() { CloseManager(QDialog::Accepted); }
// Both the Close button and reject end up in CloseManager, so neither can end the dialog while a
// job is still queued.
void CEPViewDlg::reject() { CloseManager(QDialog::Rejected); }

// Calling it a second time does nothing. Once closing_ is set, UpdateControls disables every
// control, Close included.
void CEPViewDlg::CloseManager(int result) {
  if (closing_) return;
  closing_ = true;
  refreshTimer_.stop();
  searchTimer_.stop();
  // A read stops early; a write runs to its end (the device knows no abort).
  StopSelectionJobs();
  // Selection jobs are already dropped. A connect or a read at the front is stopped, and a write
  // is left to finish.
  if (!jobs_.empty() && (jobs_.front().kind == JobKind::Connect || jobs_.front().kind == JobKind::Read)) {
    StopJob(jobs_.front().id);
  }
  // Queued behind every earlier job, so the disconnect and done() happen only after they have all
  // completed.
  RunJob(JobKind::Close, [this, result]() -> std::function<void()> {
    model_.Disconnect();
    return [this, result] { QDialog::done(result); };
  });
}

}  // namespace zandrel
