/*
 * Drives a multisample recording session: it lists audio inputs and MIDI outputs, keeps the From,
 * To, interval and count fields consistent with one another, shows a live input level, sounds a
 * MIDI test note, and starts or stops a MultisampleRun whose worker reports back through queued
 * calls. Each queued call carries the value of serial_ from when the worker raised it, and the
 * handlers drop any call whose serial no longer matches, so a stopped or restarted run cannot
 * update the dialog. The input monitor's callback and the UI thread share only the level, gain,
 * monitoring flag and fifo handles. The constructor fills the lists, loads the settings with
 * updating_ set, restores the selections, and only then connects the selection signals. ShutDown
 * runs once, from Done, reject or the destructor.
 */
#include "tools/ui/multisample_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "notes/piano_keys.h"
#include "platform/message_host.h"
#include "platform/midi_port.h"
#include "platform/settings.h"
#include "platform/text_format.h"
#include "tools/sampling/multisample_audio.h"
#include "tools/sampling/multisample_notes.h"
#include "widgets/level_displays.h"
#include "widgets/note_select_dlg.h"
#include "widgets/piano_selector_wnd.h"

namespace zandrel {

namespace {

// Settings section that holds every key this dialog reads or writes.
constexpr const char* kMultisampleSection = "Multisample";
// Shared by the piano strip and the note picker, so both mark the sampled range in the same
// colour.
constexpr ColorRef kRangeAccent = MakeColorRef(70, 130, 180);

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The first item whose text starts with |prefix| (case-insensitive), or -1.
int FindPrefix(const QListWidget* list, const QString& prefix) {
  // Every string starts with an empty prefix, so without this check an empty stored name would
  // match row 0.
  if (prefix.isEmpty()) return -1;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().startsWith(prefix, Qt::CaseInsensitive)) return i;
  return -1;
}

// Used by every dialog constructed without its own waiter; null means each such dialog makes its
// own SteadyWaiter.
MultisampleWaiter* g_defaultWaiter = nullptr;

}  // namespace

// Hands back the previous default, so a caller can restore it after swapping in its own waiter.
MultisampleWaiter* SetDefaultMultisampleWaiter(MultisampleWaiter* waiter) {
  MultisampleWaiter* previous = g_defaultWaiter;
  g_defaultWaiter = waiter;
  return previous;
}

// ---------------------------------------------------------------- dialog --

CMultisampleDLG::CMultisampleDLG(QWidget* parent, MultisampleWaiter* waiter, std::chrono::milliseconds grace)
    : QDialog(parent),
      grace_(grace),
      audioList_(new QListWidget(this)),
      midiList_(new QListWidget(this)),
      from_(new QLineEdit(this)),
      to_(new QLineEdit(this)),
      interval_(new QLineEdit(this)),
      count_(new QLineEdit(this)),
      velocity_(new QLineEdit(this)),
      hold_(new QLineEdit(this)),
      wait_(new QLineEdit(this)),
      channel_(new QLineEdit(this)),
      monitorOut_(new QCheckBox(QStringLiteral("Monitor to Output (Default Output Device)"), this)),
      normalize_(new QCheckBox(QStringLiteral("Normalize Level of each sample"), this)),
      autoTrim_(new QCheckBox(QStringLiteral("AutoTrim"), this)),
      start_(new QPushButton(QStringLiteral("Start Sampling"), this)),
      done_(new QPushButton(QStringLiteral("Done"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      midiTest_(new QPushButton(QStringLiteral("Midi test"), this)),
      status_(new QLabel(QStringLiteral("Ready or not!"), this)),
      progress_(new QProgressBar(this)),
      volume_(new QSlider(Qt::Horizontal, this)),
      volumeLabel_(new QLabel(QStringLiteral("Volume 100%"), this)),
      piano_(new CPianoSelectorWnd(this)),
      inputMonitor_(new CAudioLevelDisplay(this)),
      sampled_(new CAudioLevelDisplay(this)),
      meter_(new CAudioMeter(this)),
      timer_(new QTimer(this)),
      testTimer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Multisample Tool"));
  // The waiter comes from the argument first, then the global default, then an owned SteadyWaiter.
  // This choice must be made before run_ is built below, because run_ keeps a reference to it.
  if (!waiter) waiter = g_defaultWaiter;
  if (!waiter) {
    ownWaiter_ = std::make_unique<SteadyWaiter>();
    waiter = ownWaiter_.get();
  }
  // Every event of the worker is copied into a queued call on this dialog;
  // Qt drops the calls still queued when the dialog is gone.
  QPointer<CMultisampleDLG> self(this);
  MultisampleEvents events;
  // The worker reads serial_ at the moment it raises an event. A stop or a new start bumps serial_
  // before the queued call is delivered, so the handler sees a mismatch and ignores the call.
  const std::atomic<int>* current = &serial_;
  // The third argument of the status event is not used; only the text and progress position reach
  // the dialog.
  events.status = [self, current](std::string text, int position, int) {
    const int s = *current;
    QMetaObject::invokeMethod(
        self.data(), [self, s, text = Q(text), position] { if (self) self->OnRunStatus(s, text, position); },
        Qt::QueuedConnection);
  };
  events.note = [self, current](int note) {
    const int s = *current;
    QMetaObject::invokeMethod(self.data(), [self, s, note] { if (self) self->OnRunNote(s, note); },
                              Qt::QueuedConnection);
  };
  events.taken = [self, current](std::vector<int> levels) {
    const int s = *current;
    QMetaObject::invokeMethod(
        self.data(), [self, s, levels = std::move(levels)] { if (self) self->OnRunTaken(s, levels); },
        Qt::QueuedConnection);
  };
  events.done = [self, current] {
    const int s = *current;
    QMetaObject::invokeMethod(self.data(), [self, s] { if (self) self->OnRunDone(s); }, Qt::QueuedConnection);
  };
  // The run shares midiOut_ with the MIDI test. This is why a test is ended before a run starts,
  // and why the test is refused while sampling.
  run_ = std::make_unique<MultisampleRun>(midiOut_, *waiter, std::move(events));

  // Layout: devices and monitors on the left, the range and MIDI settings on
  // the right, the piano and the run's controls below.
  auto* devices = new QGroupBox(QStringLiteral("Devices"), this);
  auto* dg = new QGridLayout(devices);
  auto* rescanIn = new QPushButton(QStringLiteral("Rescan"), this);
  auto* rescanOut = new QPushButton(QStringLiteral("Rescan"), this);
  dg->addWidget(new QLabel(QStringLiteral("Audio IN"), this), 0, 0);
  dg->addWidget(rescanIn, 0, 1);
  dg->addWidget(audioList_, 1, 0, 1, 2);
  dg->addWidget(new QLabel(QStringLiteral("Midi OUT"), this), 2, 0);
  dg->addWidget(rescanOut, 2, 1);
  dg->addWidget(midiList_, 3, 0, 1, 2);
  dg->addWidget(new QLabel(QStringLiteral("Input Monitor"), this), 4, 0, 1, 2);
  dg->addWidget(inputMonitor_, 5, 0, 1, 2);
  dg->addWidget(meter_, 6, 0, 1, 2);
  dg->addWidget(volume_, 7, 0);
  dg->addWidget(volumeLabel_, 7, 1);
  dg->addWidget(new QLabel(QStringLiteral("Sampled Waveform"), this), 8, 0, 1, 2);
  dg->addWidget(sampled_, 9, 0, 1, 2);
  // Caps both device lists so the monitors below them keep their height.
  audioList_->setMaximumHeight(80);
  midiList_->setMaximumHeight(80);

  auto* range = new QGroupBox(QStringLiteral("Sampling Region settings"), this);
  auto* rg = new QGridLayout(range);
  auto* pickFrom = new QPushButton(QStringLiteral(".."), this);
  auto* pickTo = new QPushButton(QStringLiteral(".."), this);
  pickFrom->setFixedWidth(28);
  pickTo->setFixedWidth(28);
  rg->addWidget(new QLabel(QStringLiteral("From"), this), 0, 0);
  rg->addWidget(from_, 0, 1);
  rg->addWidget(pickFrom, 0, 2);
  rg->addWidget(new QLabel(QStringLiteral("To"), this), 1, 0);
  rg->addWidget(to_, 1, 1);
  rg->addWidget(pickTo, 1, 2);
  rg->addWidget(new QLabel(QStringLiteral("Sample every"), this), 2, 0);
  rg->addWidget(interval_, 2, 1);
  rg->addWidget(new QLabel(QStringLiteral("semitone"), this), 2, 2);
  rg->addWidget(new QLabel(QStringLiteral("Number of Notes"), this), 3, 0);
  rg->addWidget(count_, 3, 1);
  rg->addWidget(new QLabel(QStringLiteral("Key Pressing Velocity"), this), 4, 0);
  rg->addWidget(velocity_, 4, 1);
  rg->addWidget(new QLabel(QStringLiteral("Hold Key for "), this), 5, 0);
  rg->addWidget(hold_, 5, 1);
  rg->addWidget(new QLabel(QStringLiteral("sec"), this), 5, 2);
  rg->addWidget(new QLabel(QStringLiteral("Wait after key release"), this), 6, 0);
  rg->addWidget(wait_, 6, 1);
  rg->addWidget(new QLabel(QStringLiteral("sec"), this), 6, 2);
  rg->addWidget(normalize_, 7, 0, 1, 3);
  rg->addWidget(autoTrim_, 8, 0, 1, 3);

  auto* midiBox = new QGroupBox(QStringLiteral("MIDI Out Settings"), this);
  auto* mg = new QGridLayout(midiBox);
  mg->addWidget(new QLabel(QStringLiteral("Send MIDI Channel"), this), 0, 0);
  mg->addWidget(channel_, 0, 1);
  mg->addWidget(midiTest_, 0, 2);
  mg->addWidget(monitorOut_, 1, 0, 1, 3);

  auto* right = new QVBoxLayout;
  right->addWidget(range);
  right->addWidget(midiBox);
  right->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(devices, 1);
  top->addLayout(right, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(start_);
  buttons->addWidget(done_);
  buttons->addWidget(cancel_);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(piano_);
  main->addWidget(progress_);
  main->addLayout(buttons);
  piano_->setMinimumHeight(90);
  start_->setDefault(true);
  resize(760, 640);

  inputMonitor_->setMinimumHeight(48);
  sampled_->setMinimumHeight(48);
  sampled_->outline = QColor(200, 200, 200);
  sampled_->fill = QColor(160, 160, 160);
  meter_->setMinimumHeight(16);
  // The meter uses the same 0..100 scale that OnTimer clamps the history to.
  meter_->Model().rangeMin = 0;
  meter_->Model().rangeMax = 100;
  meter_->SetLevel(0);
  // Placeholder range until StartSampling sets one from the note count.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  // Slider positions are percent and become gain as pos / 100. For example, 150 gives 1.5 and 100
  // gives unity.
  volume_->setRange(0, 150);
  volume_->setTickInterval(25);
  volume_->setTickPosition(QSlider::TicksBelow);
  volume_->setValue(100);

  connect(rescanIn, &QPushButton::clicked, this, &CMultisampleDLG::FillAudioInList);
  connect(rescanOut, &QPushButton::clicked, this, &CMultisampleDLG::FillMidiOutList);
  connect(pickFrom, &QPushButton::clicked, this, [this] { OnPickNote(false); });
  connect(pickTo, &QPushButton::clicked, this, [this] { OnPickNote(true); });
  connect(count_, &QLineEdit::textChanged, this, &CMultisampleDLG::OnNoteCountChange);
  connect(to_, &QLineEdit::textChanged, this, &CMultisampleDLG::OnEndNoteChange);
  connect(from_, &QLineEdit::textChanged, this, &CMultisampleDLG::OnStartNoteChange);
  connect(interval_, &QLineEdit::textChanged, this, &CMultisampleDLG::OnIntervalChange);
  connect(midiTest_, &QPushButton::clicked, this, &CMultisampleDLG::OnMidiTest);
  connect(start_, &QPushButton::clicked, this, &CMultisampleDLG::OnStartStop);
  connect(done_, &QPushButton::clicked, this, &CMultisampleDLG::OnDone);
  connect(cancel_, &QPushButton::clicked, this, &CMultisampleDLG::reject);
  // Gain goes three ways: into gain_ for the next StartSampling, into the atomic read by the
  // monitor callback on the input thread, and straight into the current run.
  connect(volume_, &QSlider::valueChanged, this, [this](int pos) {
    gain_ = pos / 100.0;
    monitorGain_->store(gain_);
    run_->SetInputGain(gain_);
    volumeLabel_->setText(QStringLiteral("Volume %1%").arg(pos));
  });
  // One fifo is fed by both the run and the input-monitor callback. The source reads it at the
  // sampling rate only while it is joined to the shared output.
  run_->SetMonitor(monitorFifo_);
  monitorSource_ = std::make_shared<MonitorFifoSource>(monitorFifo_, kMultisampleRate);
  connect(monitorOut_, &QCheckBox::toggled, this, &CMultisampleDLG::SetMonitorOutput);
  // Single-shot, because each test arms it once for the hold time and OnMidiTestEnd sends the
  // note-off.
  testTimer_->setSingleShot(true);
  connect(testTimer_, &QTimer::timeout, this, &CMultisampleDLG::OnMidiTestEnd);
  connect(timer_, &QTimer::timeout, this, &CMultisampleDLG::OnTimer);

  // Both lists are filled before RestoreSelections can look for the stored devices in them.
  FillAudioInList();
  FillMidiOutList();
  // The textChanged handlers are already connected at this point. Without the flag, loading From
  // and To would rewrite To or the count from half-loaded fields.
  updating_ = true;  // the stored values go in as they are
  LoadSettings();
  updating_ = false;
  RestoreSelections();
  // Connected only after the selections are restored, so restoring them neither closes the monitor
  // nor writes the settings back.
  connect(audioList_, &QListWidget::currentRowChanged, this, &CMultisampleDLG::OnAudioInSelChange);
  connect(midiList_, &QListWidget::currentRowChanged, this, &CMultisampleDLG::OnMidiOutSelChange);

  PianoSelectorModel& piano = piano_->Model();
  piano.lowNote = 0;
  piano.highNote = 127;
  piano.rootNote = 60;
  piano.selectMode = 2;
  piano.pickedNote = 60;
  piano.accentColor = kRangeAccent;
  piano.readOnly = 1;
  // Works out the first visible white key so the view is centred on white key 35 when possible.
  // For example, 20 visible keys give half 10 and first 25; 72 or more visible keys give 0; the
  // result never goes above 74.
  const int half = piano_->GetVisibleWhiteKeys() / 2;
  const int first = std::min(half >= 36 ? 0 : 35 - half, 74);
  piano.firstVisibleNote = WhiteKeyNote(first);
  piano_->UpdateScrollBar();
  UpdatePianoRange();

  // The count is derived from the loaded range, for example from 60 to 78 every 3 gives 18 / 3 + 1
  // = 7. Integer division means a To of 80 still gives 7.
  Values v = ReadNotes();
  if (v.from >= 0 && v.to >= 0 && v.interval > 0 && v.to >= v.from) {
    updating_ = true;
    count_->setText(QString::number((v.to - v.from) / v.interval + 1));
    updating_ = false;
  }
  // 50 ms ticks drive the level meter and reopen the input monitor when it is closed.
  timer_->start(50);
}

// Does nothing more when Done or reject has already shut down.
CMultisampleDLG::~CMultisampleDLG() { ShutDown(); }

std::string CMultisampleDLG::MidiIdentity(const std::string& portName) {
  // Strips a trailing whitespace-plus-"digits:digits" suffix, so "Synth 24:0" becomes "Synth". A
  // port then still matches its stored id if those numbers change between sessions.
  static const QRegularExpression numbers(QStringLiteral("\\s+\\d+:\\d+$"));
  return S(Q(portName).remove(numbers));
}

// ------------------------------------------------------------- devices --

void CMultisampleDLG::FillAudioInList() {
  // Blocked so that a rescan's clear and refill do not reach OnAudioInSelChange, which would close
  // the monitor and overwrite the stored device.
  const QSignalBlocker block(audioList_);
  audioList_->clear();
  AudioInput* input = CurrentAudioInput();
  if (!input) return;
  for (const AudioInputDevice& device : input->Devices()) {
    // Unnamed devices are left out. The identity rides in UserRole, because selection and settings
    // go by identity rather than by row.
    if (device.name.empty()) continue;
    auto* item = new QListWidgetItem(Q(device.name), audioList_);
    item->setData(Qt::UserRole, Q(device.identity));
  }
  // Searching from the end means the last entry wins when two devices share a name.
  for (int i = audioList_->count() - 1; i >= 0; --i) {
    if (!audioName_.empty() && S(audioList_->item(i)->text()) == audioName_) {
      audioList_->setCurrentRow(i);
      break;
    }
  }
}

void CMultisampleDLG::FillMidiOutList() {
  const QSignalBlocker block(midiList_);
  midiList_->clear();
  MidiSystem* midi = CurrentMidiSystem();
  if (!midi) return;
  const std::vector<std::string> names = midi->OutputNames();
  for (size_t i = 0; i < names.size(); ++i) {
    auto* item = new QListWidgetItem(Q(names[i]), midiList_);
    // UserRole holds the position in OutputNames, which is the index passed to midiOut_.Open. A
    // rescan clears the visible selection but leaves midiIndex_ as it was.
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  midiList_->setCurrentRow(-1);
}

void CMultisampleDLG::RestoreSelections() {
  SettingsStore& s = CurrentSettings();
  const QSignalBlocker blockMidi(midiList_);
  const QSignalBlocker blockAudio(audioList_);
  const std::string midiId = s.GetString(kMultisampleSection, "MidiOutUniqueId", "");
  // MIDI output is matched by stripped identity first, then by the stored name as a prefix. Row 0
  // is taken only when no identity was ever stored.
  int row = -1;
  if (!midiId.empty()) {
    for (int i = 0; i < midiList_->count() && row < 0; ++i)
      if (MidiIdentity(S(midiList_->item(i)->text())) == midiId) row = i;
    if (row < 0) row = FindPrefix(midiList_, Q(s.GetString(kMultisampleSection, "MidiOutDevice", "")));
  } else if (midiList_->count() > 0) {
    row = 0;
  }
  midiList_->setCurrentRow(row);
  // Without a match output 0 stays in use, though nothing shows selected.
  midiIndex_ = row >= 0 ? midiList_->item(row)->data(Qt::UserRole).toInt() : 0;

  const std::string audioId = s.GetString(kMultisampleSection, "AudioInUniqueId", "");
  row = -1;
  // The audio input is matched by stored identity, then by stored name as a prefix, then falls
  // back to the first row. With an empty list the previous name and identity stay untouched.
  for (int i = 0; i < audioList_->count() && !audioId.empty() && row < 0; ++i)
    if (S(audioList_->item(i)->data(Qt::UserRole).toString()) == audioId) row = i;
  if (row < 0) row = FindPrefix(audioList_, Q(s.GetString(kMultisampleSection, "AudioInDevice", "")));
  if (row < 0 && audioList_->count() > 0) row = 0;
  audioList_->setCurrentRow(row);
  if (row >= 0) {
    audioName_ = S(audioList_->item(row)->text());
    audioIdentity_ = S(audioList_->item(row)->data(Qt::UserRole).toString());
  }
}

void CMultisampleDLG::OnAudioInSelChange() {
  QListWidgetItem* item = audioList_->currentItem();
  if (!item) return;
  // Only closes the monitor; the next OnTimer tick reopens it with the identity set below.
  CloseInputMonitor();  // the timer reopens it on the new input
  audioName_ = S(item->text());
  audioIdentity_ = S(item->data(Qt::UserRole).toString());
  CurrentSettings().SetString(kMultisampleSection, "AudioInDevice", audioName_);
  CurrentSettings().SetString(kMultisampleSection, "AudioInUniqueId", audioIdentity_);
}

void CMultisampleDLG::OnMidiOutSelChange() {
  QListWidgetItem* item = midiList_->currentItem();
  if (!item) return;
  midiIndex_ = item->data(Qt::UserRole).toInt();
  // Both the display name and the stripped identity are stored, feeding the two lookups in
  // RestoreSelections.
  CurrentSettings().SetString(kMultisampleSection, "MidiOutDevice", S(item->text()));
  CurrentSettings().SetString(kMultisampleSection, "MidiOutUniqueId", MidiIdentity(S(item->text())));
}

// ------------------------------------------------------------ settings --

void CMultisampleDLG::LoadSettings() {
  SettingsStore& s = CurrentSettings();
  from_->setText(Q(s.GetString(kMultisampleSection, "StartNote", "A3")));
  to_->setText(Q(s.GetString(kMultisampleSection, "EndNote", "F#5")));
  int interval = s.GetInt(kMultisampleSection, "SampleInterval", 3);
  // A stored interval below 1 is replaced with 5, and a velocity outside 1..127 is replaced with
  // 100.
  if (interval < 1) interval = 5;
  int velocity = s.GetInt(kMultisampleSection, "KeyVelocity", 100);
  if (velocity < 1 || velocity > 127) velocity = 100;
  interval_->setText(QString::number(interval));
  velocity_->setText(QString::number(velocity));
  normalize_->setChecked(s.GetInt(kMultisampleSection, "NormalizeLevel", 0) != 0);
  autoTrim_->setChecked(s.GetInt(kMultisampleSection, "AutoTrimEnd", 0) != 0);
  // Read like the fields they fill: builds that wrote them through the
  // user's locale left "3,50" behind.
  double hold = ReadTypedNumber(s.GetString(kMultisampleSection, "HoldTime", "2.0")).value_or(0.0);
  // An unreadable hold becomes 0 and then the 2.0 default. An unreadable wait becomes -1, so it
  // also falls back; a stored wait of 0 is kept.
  if (hold <= 0) hold = 2.0;
  double wait = ReadTypedNumber(s.GetString(kMultisampleSection, "WaitTime", "0.5")).value_or(-1.0);
  if (wait < 0) wait = 0.5;
  hold_->setText(QString::number(hold));
  wait_->setText(QString::number(wait));
  // The channel is not read from the settings, and SaveSettings does not write it, so every dialog
  // starts on channel 1.
  channel_->setText(QStringLiteral("1"));
}

// The note names are saved on every start, even when other fields fail to parse. Hold and wait are
// written with two decimals, so 3.5 is stored as "3.50".
void CMultisampleDLG::SaveSettings(const Values* read) {
  SettingsStore& s = CurrentSettings();
  s.SetString(kMultisampleSection, "StartNote", S(from_->text()));
  s.SetString(kMultisampleSection, "EndNote", S(to_->text()));
  if (!read) return;  // a field was not a number: the numbers stay as stored
  const Values& v = *read;
  s.SetInt(kMultisampleSection, "SampleInterval", v.interval);
  s.SetInt(kMultisampleSection, "KeyVelocity", v.velocity);
  s.SetInt(kMultisampleSection, "NormalizeLevel", normalize_->isChecked() ? 1 : 0);
  s.SetInt(kMultisampleSection, "AutoTrimEnd", autoTrim_->isChecked() ? 1 : 0);
  s.SetString(kMultisampleSection, "HoldTime", Format("%.2f", v.hold));
  s.SetString(kMultisampleSection, "WaitTime", Format("%.2f", v.wait));
}

// Fields are checked in a fixed order: interval, count, velocity, channel, hold, wait. The first
// bad one gets the message and the focus, and the fields before it are already written into v.
// From and To are only parsed here; their range is judged where the run starts.
bool CMultisampleDLG::ReadValues(Values& v) {
  struct IntField {
    QLineEdit* edit;
    int* value;
  };
  for (const IntField& f : {IntField{interval_, &v.interval}, IntField{count_, &v.count},
                            IntField{velocity_, &v.velocity}, IntField{channel_, &v.channel}}) {
    bool ok = false;
    *f.value = f.edit->text().trimmed().toInt(&ok);
    if (!ok) {
      ShowMessage("Enter an integer.");
      f.edit->setFocus();
      return false;
    }
  }
  // Seconds as typed: "3.5" or "3,5".
  for (auto [edit, value] : {std::pair{hold_, &v.hold}, std::pair{wait_, &v.wait}}) {
    const std::optional<double> typed = ReadTypedNumber(S(edit->text()));
    *value = typed.value_or(0.0);
    if (!typed) {
      ShowMessage("Enter a number.");
      edit->setFocus();
      return false;
    }
  }
  v.from = ParseNoteOrNumber(S(from_->text()));
  v.to = ParseNoteOrNumber(S(to_->text()));
  return true;
}

// QString::toInt yields 0 for text that is not a number, so callers test for values above zero
// instead of an ok flag. A note that does not parse comes back negative, and callers test for that
// too.
CMultisampleDLG::Values CMultisampleDLG::ReadNotes() const {
  Values v;
  v.from = ParseNoteOrNumber(S(from_->text()));
  v.to = ParseNoteOrNumber(S(to_->text()));
  v.interval = interval_->text().trimmed().toInt();
  v.count = count_->text().trimmed().toInt();
  return v;
}

// -------------------------------------------------------- linked edits --

void CMultisampleDLG::WriteEndNote(const Values& v, int count) {
  // Keeps OnEndNoteChange from firing on this write and recomputing the count it was derived from.
  updating_ = true;
  to_->setText(Q(FormatNoteName(MultisampleEndNote(v.from, v.interval, count))));
  updating_ = false;
}

// Count, interval and From drive To; To drives the count. Each handler bails out while updating_
// is set, so one edit never ping-pongs between the fields.
void CMultisampleDLG::OnNoteCountChange() {
  if (updating_) return;
  bool ok = false;
  const int count = count_->text().trimmed().toInt(&ok);
  // Partial or zero input, such as an empty field while typing, leaves To alone.
  if (!ok || count <= 0) return;
  const Values v = ReadNotes();
  if (v.from >= 0 && v.interval > 0) WriteEndNote(v, count);
  UpdatePianoRange();
}

void CMultisampleDLG::OnIntervalChange() {
  if (updating_) return;
  bool ok = false;
  const int interval = interval_->text().trimmed().toInt(&ok);
  if (!ok || interval <= 0) return;
  const Values v = ReadNotes();
  if (v.from >= 0 && v.count > 0) WriteEndNote(v, v.count);
  UpdatePianoRange();
}

void CMultisampleDLG::OnStartNoteChange() {
  if (updating_) return;
  const Values v = ReadNotes();
  if (v.from >= 0 && v.count >= 1 && v.interval > 0) WriteEndNote(v, v.count);
  UpdatePianoRange();
}

void CMultisampleDLG::OnEndNoteChange() {
  if (updating_) return;
  const Values v = ReadNotes();
  // A To that falls between steps gives the count of notes at or below it. For example, from 60 to
  // 70 every 3 gives 10 / 3 + 1 = 4.
  if (v.from >= 0 && v.to >= 0 && v.interval >= 1 && v.to >= v.from) {
    updating_ = true;
    count_->setText(QString::number((v.to - v.from) / v.interval + 1));
    updating_ = false;
  }
  UpdatePianoRange();
}

void CMultisampleDLG::OnPickNote(bool end) {
  const Values v = ReadNotes();
  CNoteSelectDlg picker(this);
  // Without a parsable range, the picker opens with 57 and 69 as its bounds. The root note and
  // select mode depend on which end is being picked.
  picker.lowNote = v.from >= 0 ? v.from : 57;
  picker.highNote = v.to >= 0 ? v.to : 69;
  picker.accentColor = kRangeAccent;
  picker.rootNote = end ? picker.highNote : picker.lowNote;
  picker.selectMode = end ? 1 : 0;
  // A cancelled pick or a note outside 0..127 leaves the field as it was.
  if (picker.exec() != QDialog::Accepted || picker.resultNote < 0 || picker.resultNote > 127) return;
  (end ? to_ : from_)->setText(Q(FormatNoteName(picker.resultNote)));
  UpdatePianoRange();
}

void CMultisampleDLG::UpdatePianoRange() {
  const Values v = ReadNotes();
  PianoSelectorModel& piano = piano_->Model();
  // Fields that do not parse widen the strip to the full 0..127.
  piano.lowNote = v.from >= 0 ? v.from : 0;
  piano.highNote = v.to >= 0 ? v.to : 127;
  piano.selectMode = 2;
  // During a run the highlighted root follows the note being sampled; otherwise it starts from the
  // low end.
  const int current = sampling_ && run_->CurrentNote() >= 0 ? run_->CurrentNote() : piano.lowNote;
  piano.rootNote = piano.pickedNote = MultisamplePianoRoot(piano.lowNote, piano.highNote, current);
  // Key marks are rebuilt only for a readable range, so while a field is half typed the last valid
  // marks stay shown.
  if (v.from >= 0 && v.to >= 0 && v.interval >= 1) {
    piano.ClearKeyMarks();
    for (int note : MultisampleNotes(v.from, v.to, v.interval)) piano.keyMarks[static_cast<size_t>(note)] = 1;
  }
  piano_->update();
}

// ------------------------------------------------------------ monitors --

bool CMultisampleDLG::OpenInputMonitor() {
  // The run opens the input itself, so the monitor stays closed while sampling. A monitor that is
  // already open is not opened twice.
  if (monitor_ || sampling_) return false;
  AudioInput* input = CurrentAudioInput();
  if (!input || audioIdentity_.empty()) return false;
  auto level = monitorLevel_;
  auto gain = monitorGain_;
  auto monitoring = monitoring_;
  auto fifo = monitorFifo_;
  monitor_ = input->Open(audioIdentity_, kMultisampleRate, 1, 2048,
                         [level, gain, monitoring, fifo, scratch = std::vector<int16_t>(2048)](const int16_t* frames,
                                                                                            size_t count) mutable {
                           // Only up to 2048 frames of each block are processed, the size of the
                           // scratch buffer allocated once per callback.
                           const size_t n = std::min(count, scratch.size());
                           if (n == 0) return;
                           ApplyInputGain(frames, n, gain->load(std::memory_order_relaxed), scratch.data());
                           // The level is stored plus one. OnTimer swaps it with 0 and subtracts
                           // one, so a tick with no new block reads 0.
                           level->store(MeasureLevel(scratch.data(), n) + 1, std::memory_order_relaxed);
                           // The level is measured even when the output is not monitored. Only the
                           // fifo push depends on the flag.
                           if (!monitoring->load(std::memory_order_relaxed)) return;
                           if (int16_t* block = fifo->BeginPush()) {  // full: this block is dropped
                             std::copy(scratch.data(), scratch.data() + n, block);
                             fifo->CommitPush(n);
                           }
                         });
  return monitor_ != nullptr;
}

void CMultisampleDLG::SetMonitorOutput(bool on) {
  if (on && !monitorJoined_) {
    // Joins the shared output at most once. On failure, unchecking the box re-enters this method
    // with false; since nothing is joined, that call only clears the flags.
    if (!CurrentAudioOutput().Join(monitorSource_)) {
      SetStatus(QStringLiteral("Warning: Failed to open audio output device for monitoring."));
      monitorOut_->setChecked(false);
      return;
    }
    monitorJoined_ = true;
  }
  // The flag reaches the callback and the run only when the source is really joined, so nothing is
  // pushed into a fifo that nobody reads.
  monitoring_->store(on && monitorJoined_, std::memory_order_relaxed);
  run_->SetMonitoring(on && monitorJoined_);
  if (!on && monitorJoined_) {
    CurrentAudioOutput().Leave(monitorSource_.get());
    monitorJoined_ = false;
  }
}

void CMultisampleDLG::CloseInputMonitor() {
  if (monitor_) monitor_->Close();
  monitor_.reset();
  // Cleared so the next tick does not show the old device's last level.
  monitorLevel_->store(0);
}

void CMultisampleDLG::OnTimer() {
  int level = 0;
  // While sampling, the monitor is closed on every tick and the level comes from the run.
  // Otherwise a closed monitor is reopened, and a failed open is simply retried on the next tick.
  if (sampling_) {
    CloseInputMonitor();
    level = run_->RecordingLevel();
    inputMonitor_->recording = true;
  } else {
    if (!monitor_) OpenInputMonitor();
    inputMonitor_->recording = false;
    const int latest = monitorLevel_->exchange(0);
    level = latest > 0 ? latest - 1 : 0;
  }
  meter_->SetLevel(level);
  // The history scrolls: the oldest level drops out, the newest comes last.
  std::vector<int>& history = inputMonitor_->levels;
  // The history length is fixed elsewhere; with an empty history the meter is still set but
  // nothing scrolls.
  if (!history.empty()) {
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history.back() = std::clamp(level, 0, 100);
  }
  inputMonitor_->update();
}

void CMultisampleDLG::SetStatus(const QString& text) { status_->setText(text); }

// ----------------------------------------------------------- MIDI test --

void CMultisampleDLG::OnMidiTest() {
  // Only one test at a time, and never during a run, since both use midiOut_.
  if (testNote_ >= 0 || sampling_) return;
  Values v;
  if (!ReadValues(v)) return;
  const std::string problem = MidiTestProblem(v.from, v.velocity, v.hold);
  if (!problem.empty()) {
    ShowMessage(problem);
    return;
  }
  MidiSystem* midi = CurrentMidiSystem();
  // The output is listed only when it is not already open, so "no answer" and "no device" are
  // reported before the open attempt.
  if (!midiOut_.IsOpen()) {
    const MidiPortListing outputs = midi ? midi->ListOutputs() : MidiPortListing{};
    if (!outputs.answered) {
      ShowMessage(kMidiNoAnswerMessage);
      return;
    }
    if (outputs.names.empty()) {
      ShowMessage(MissingDeviceText(true, false));
      return;
    }
  }
  // Remembers whether this test opened the port, so ending the test closes only what the test
  // opened.
  testOpenedOutput_ = !midiOut_.IsOpen();
  int code = 0;
  if (!midiOut_.Open(CurrentMidiSystem(), static_cast<size_t>(midiIndex_), &code)) {
    const QListWidgetItem* item = midiList_->currentItem();
    ShowMessage("Failed to open MIDI output device.\n\nError: " + MidiErrorText(code, item ? S(item->text()) : ""));
    return;
  }
  // The user's channel 1..16 becomes 0..15 in the status byte. For example, 10 gives 9, and
  // out-of-range values such as 0 or 20 are clamped to 0 or 15.
  testChannel_ = std::clamp(v.channel - 1, 0, 15);
  if (!midiOut_.Send(static_cast<uint8_t>(0x90 | testChannel_), static_cast<uint8_t>(v.from),
                     static_cast<uint8_t>(v.velocity))) {
    MidiTestFailed();
    return;
  }
  testNote_ = v.from;
  SetStatus(QString::fromStdString(Format("Testing: Playing %s (MIDI %d) at velocity %d for %.2f seconds...",
                                           FormatNoteName(testNote_).c_str(), testNote_, v.velocity, v.hold)));
  midiTest_->setEnabled(false);
  // The hold time is in seconds and the timer in milliseconds, so 2.5 s arms the timer for 2500
  // ms.
  testTimer_->start(static_cast<int>(v.hold * 1000));
}

// Sends the note-off with velocity 0 and returns whether the output took it. Because testNote_ is
// reset, a second call sends nothing and returns true.
bool CMultisampleDLG::EndMidiTest() {
  testTimer_->stop();
  bool sent = true;
  if (testNote_ >= 0)
    sent = midiOut_.Send(static_cast<uint8_t>(0x80 | testChannel_), static_cast<uint8_t>(testNote_), 0);
  if (testOpenedOutput_) midiOut_.Close();
  testOpenedOutput_ = false;
  testNote_ = -1;
  return sent;
}

// The output refused a message: its port is gone (a cable pulled, the
// instrument switched off, its server stopped).
void CMultisampleDLG::MidiTestFailed() {
  EndMidiTest();
  SetStatus(QStringLiteral("MIDI test failed."));
  midiTest_->setEnabled(true);
  ShowMessage("MIDI test failed: the MIDI output did not take the note. The MIDI device may be gone.",
              MessageIcon::Error);
}

void CMultisampleDLG::OnMidiTestEnd() {
  // The timer path: a refused note-off is reported the same way as a refused note-on.
  if (!EndMidiTest()) {
    MidiTestFailed();
    return;
  }
  SetStatus(QStringLiteral("MIDI test complete."));
  midiTest_->setEnabled(true);
}

// ----------------------------------------------------------------- run --

void CMultisampleDLG::OnStartStop() {
  // The button text changes before the call; StartSampling puts it back if the run never starts.
  if (sampling_) {
    start_->setText(QStringLiteral("Start Sampling"));
    inputMonitor_->recording = false;
    StopSampling();
  } else {
    start_->setText(QStringLiteral("Stop"));
    inputMonitor_->recording = true;
    StartSampling();
  }
}

void CMultisampleDLG::StartSampling() {
  // A sounding test would share the output with the run: it ends first.
  if (testNote_ >= 0) OnMidiTestEnd();
  // The monitor is closed because the run opens the input itself from the identity passed in the
  // setup.
  CloseInputMonitor();
  Values v;
  const bool numbers = ReadValues(v);
  SaveSettings(numbers ? &v : nullptr);
  // Bad numbers still save the note names above, then restore the idle look of the button and
  // monitor.
  if (!numbers) {
    start_->setText(QStringLiteral("Start Sampling"));
    inputMonitor_->recording = false;
    inputMonitor_->update();
    return;
  }
  MultisampleSetup setup;
  setup.startNote = v.from;
  setup.endNote = v.to;
  setup.interval = v.interval;
  setup.velocity = v.velocity;
  setup.channel = v.channel;
  setup.holdSeconds = v.hold;
  setup.waitSeconds = v.wait;
  setup.normalize = normalize_->isChecked();
  setup.autoTrim = autoTrim_->isChecked();
  setup.midiSystem = CurrentMidiSystem();
  setup.midiOutput = static_cast<size_t>(midiIndex_);
  if (const QListWidgetItem* item = midiList_->currentItem()) setup.midiProductName = S(item->text());
  setup.audioInput = CurrentAudioInput();
  setup.audioIdentity = audioIdentity_;
  run_->SetInputGain(gain_);
  // Bumped before the start, so anything still queued from an earlier run fails the serial check.
  ++serial_;
  sampled_->Clear();
  const bool valid = MultisampleStartProblem(v.from, v.to, v.interval, v.velocity, v.hold, v.wait).empty();
  // The step count is used only when the values pass MultisampleStartProblem; otherwise the range
  // is 1. For example, 60 to 72 every 3 gives 5 steps.
  progress_->setRange(0, valid ? (v.to - v.from) / v.interval + 1 : 1);
  progress_->setValue(0);
  sampling_ = true;
  midiTest_->setEnabled(false);
  const std::string problem = run_->Start(setup);
  // A refused start undoes every change made above and shows the reason.
  if (!problem.empty()) {
    sampling_ = false;
    midiTest_->setEnabled(true);
    start_->setText(QStringLiteral("Start Sampling"));
    inputMonitor_->recording = false;  // no run: the monitor must not read REC
    inputMonitor_->update();
    ShowMessage(problem);
  }
}

void CMultisampleDLG::StopSampling() {
  if (!sampling_) return;
  SetStatus(QStringLiteral("Stopping..."));
  // The wait is bounded by grace_, given to the constructor.
  run_->Stop(grace_);
  sampling_ = false;
  ++serial_;  // what the worker still queued no longer speaks for the dialog
  midiTest_->setEnabled(true);
  SetStatus(QStringLiteral("Stopped."));
  // Progress and the waveform show what the run collected before it stopped: one step per region
  // and the whole recorded audio.
  progress_->setValue(static_cast<int>(run_->Regions().size()));
  sampled_->levels = OverviewLevels(run_->Audio().data(), run_->Audio().size());
  sampled_->update();
}

void CMultisampleDLG::OnRunStatus(int serial, const QString& text, int position) {
  // Status and progress from a stale run are ignored.
  if (serial != serial_) return;
  SetStatus(text);
  progress_->setValue(position);
}

void CMultisampleDLG::OnRunNote(int serial, int) {
  if (serial == serial_) UpdatePianoRange();
}

void CMultisampleDLG::OnRunTaken(int serial, const std::vector<int>& levels) {
  if (serial != serial_) return;
  sampled_->levels = levels;
  sampled_->update();
}

void CMultisampleDLG::OnRunDone(int serial) {
  // Ignored after a stop, which already cleared sampling_ and bumped serial_. Otherwise the worker
  // is joined here, on the UI thread.
  if (serial != serial_ || !sampling_) return;
  run_->Join();
  sampling_ = false;
  midiTest_->setEnabled(true);
  start_->setText(QStringLiteral("Start Sampling"));
  inputMonitor_->recording = false;
  UpdatePianoRange();
  // A run that ended on a failed device says so once, beyond the status line.
  if (!run_->Failure().empty())
    ShowMessage(run_->Failure() + "\n\nCheck the device, choose it again and start the run once more.",
                MessageIcon::Error);
}

// -------------------------------------------------------------- leaving --

void CMultisampleDLG::OnDone() {
  // The run is stopped before the fields are checked. If a field is bad, the dialog stays open
  // with the run already stopped.
  if (sampling_) {
    start_->setText(QStringLiteral("Start Sampling"));
    inputMonitor_->recording = false;
    StopSampling();
  }
  Values v;
  if (!ReadValues(v)) return;
  ShutDown();
  accept();
}

void CMultisampleDLG::reject() {
  // Cancel and Esc arrive here and stop a running session without asking. Only the window's close
  // button goes through closeEvent.
  if (sampling_) StopSampling();
  ShutDown();
  QDialog::reject();
}

void CMultisampleDLG::closeEvent(QCloseEvent* event) {
  // While recording, the window's close button is refused with a warning; otherwise QDialog's own
  // handling follows.
  if (sampling_) {
    ShowMessage(
        "Cannot close dialog while recording is in progress.\n\nPlease stop the recording first using the 'Stop' "
        "button.",
        MessageIcon::Warning);
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CMultisampleDLG::ShutDown() {
  // Runs once, so the destructor after Done or Cancel does nothing more.
  if (shutDown_) return;
  shutDown_ = true;
  // The timer stops first, so a tick cannot reopen the monitor while the dialog tears down.
  timer_->stop();
  CloseInputMonitor();
  // A test still sounding must not be left on at the instrument.
  if (testNote_ >= 0) EndMidiTest();
  if (sampling_) StopSampling();
  // Asks the run to stop with no grace, whether or not sampling_ was set.
  run_->Stop(std::chrono::milliseconds(0));
  midiOut_.Close();
  // Last, so the flags shared with the callback and the run are cleared and the source leaves the
  // shared output.
  SetMonitorOutput(false);
}

}  // namespace zandrel
