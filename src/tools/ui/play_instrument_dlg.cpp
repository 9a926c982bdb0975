/*
 * Plays an instrument for the user to hear: MIDI input messages and computer keys become note-ons
 * and note-offs on a real-time synth joined to the shared audio output. Each started note shows
 * its region's key range on a read-only piano, and that region's waveform with loop markers in a
 * small waveform control. The constructor binds the synth before joining the output, restores the
 * interpolation mode and the last MIDI device from settings, and installs an application-wide
 * event filter for keys. A 250 ms timer watches for a lost output device, and a later key press
 * joins it again. Shutdown runs from done() and from the destructor, and acts only once: it
 * removes the filter, closes the MIDI input, leaves the output and silences the synth.
 */
#include "tools/ui/play_instrument_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/audio_output.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "tools/loop_render.h"
#include "widgets/piano_selector_wnd.h"
#include "widgets/qt_colors.h"

namespace zandrel {

// ------------------------------------------------------------ waveform --

CSimpleWaveformCtrl::CSimpleWaveformCtrl(QWidget* parent) : QWidget(parent) {
  // Render fills every pixel, so Qt need not erase the background before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSimpleWaveformCtrl::SetSamples(const std::vector<int16_t>& values) {
  // Render draws column i at pixel x = i, so the columns fit the width at this call; a later
  // resize does not rebuild them until the next SetSamples.
  columns_ = WaveformColumns(values, width());
  update();
}

QImage CSimpleWaveformCtrl::Render() const {
  // Clamped to 1 so a zero-size widget still gives a valid image.
  const int w = std::max(1, width()), h = std::max(1, height());
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, w, h, QColor(20, 20, 20));
  const int mid = h / 2;
  p.setPen(QColor(60, 60, 60));
  p.drawLine(0, mid, w, mid);
  if (columns_.empty()) return image;
  // Uses 90% of half the height: with h = 68, scale = 30.6, so a sample of 32767 reaches 30 px
  // above mid (y = 4).
  const double scale = h * 0.5 * 0.9;
  p.setPen(RgbToQColor(waveformColour));
  for (int i = 0; i < w && i < static_cast<int>(columns_.size()); ++i) {
    const WaveColumn& c = columns_[static_cast<size_t>(i)];
    // Screen y grows downward, so each value is subtracted from mid.
    p.drawLine(i, mid - static_cast<int>(c.max / 32768.0 * scale), i, mid - static_cast<int>(c.min / 32768.0 * scale));
  }
  p.setPen(QPen(QColor(255, 255, 0), 2));
  // A fraction outside 0..1 draws no marker.
  for (float f : {loopStartFraction, loopEndFraction})
    if (f >= 0 && f <= 1) {
      const int x = static_cast<int>(w * f);
      p.drawLine(x, 0, x, h);
    }
  return image;
}

void CSimpleWaveformCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The whole frame is built off screen and drawn in one call.
  p.drawImage(0, 0, Render());
}

// -------------------------------------------------------------- dialog --

CPlayInstrumentDlg::CPlayInstrumentDlg(const CWavLoader* audio, const InstrumentData* instrument, QWidget* parent)
    : QDialog(parent),
      audio_(audio),
      instrument_(instrument),
      synth_(std::make_shared<CRealTimeSynth>()),
      midiList_(new QListWidget(this)),
      waveform_(new CSimpleWaveformCtrl(this)),
      status_(new QLabel(QStringLiteral("PLay on MIDI or the PC Keyboard"), this)),
      interpolation_(new QComboBox(this)),
      attack_(new QSlider(Qt::Horizontal, this)),
      release_(new QSlider(Qt::Horizontal, this)),
      attackLabel_(new QLabel(this)),
      releaseLabel_(new QLabel(this)),
      piano_(new CPianoSelectorWnd(this)) {
  setWindowTitle(QStringLiteral("Mini Sampler Player"));
  auto* rescan = new QPushButton(QStringLiteral("Rescan"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setDefault(true);
  midiList_->setFixedSize(282, 163);
  waveform_->setFixedSize(280, 68);
  piano_->setFixedSize(572, 120);
  attack_->setFixedWidth(150);
  release_->setFixedWidth(150);
  attackLabel_->setMinimumWidth(30);
  releaseLabel_->setMinimumWidth(30);
  interpolation_->setVisible(false);  // kept for the remembered mode; the dialog does not show it
  for (QWidget* w : std::initializer_list<QWidget*>{midiList_, rescan, close, attack_, release_, interpolation_})
    w->setFocusPolicy(Qt::NoFocus);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Midi In"), this));
  left->addWidget(midiList_);
  left->addWidget(rescan);
  auto* right = new QGridLayout;
  right->addWidget(waveform_, 0, 0, 1, 3);
  right->addWidget(new QLabel(QStringLiteral("Attack"), this), 1, 0);
  right->addWidget(attack_, 1, 1);
  right->addWidget(attackLabel_, 1, 2);
  right->addWidget(new QLabel(QStringLiteral("Release"), this), 2, 0);
  right->addWidget(release_, 2, 1);
  right->addWidget(releaseLabel_, 2, 2);
  right->addWidget(interpolation_, 3, 0, 1, 3);
  right->addWidget(status_, 4, 0, 1, 3);
  right->setRowStretch(5, 1);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QStringLiteral("You can also use your computer keyboard "), this));
  bottom->addStretch(1);
  bottom->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(piano_);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(rescan, &QPushButton::clicked, this, &CPlayInstrumentDlg::FillMidiInList);
  // Row 0 ("None") closes the input in OpenMidiInput, and its text is still remembered as the last
  // device.
  connect(midiList_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    OpenMidiInput(row);
    CurrentSettings().SetString("Settings", "LastMidiDevice", midiList_->item(row)->text().toStdString());
  });

  // The synth, bound before any output starts.
  synth_->Bind(audio_, instrument_, kOutputRate);

  interpolation_->addItem(QStringLiteral("Linear (Fast)"));
  interpolation_->addItem(QStringLiteral("Sinc (Better)"));
  const int stored = CurrentSettings().GetInt("Settings", "InterpolationMode", 0);
  // An out-of-range stored mode gives index -1, which OnInterpolationChange ignores, so the synth
  // keeps its own mode.
  interpolation_->setCurrentIndex(stored >= 0 && stored < interpolation_->count() ? stored : -1);
  // Called by hand because the connection below does not exist yet; this way the stored mode
  // reaches the synth exactly once.
  OnInterpolationChange(interpolation_->currentIndex());
  connect(interpolation_, &QComboBox::currentIndexChanged, this, &CPlayInstrumentDlg::OnInterpolationChange);

  attack_->setRange(0, 255);
  release_->setRange(10, 255);
  attack_->setValue(instrument_ ? instrument_->params.attack : 0);
  release_->setValue(instrument_ ? instrument_->params.release : 60);
  // The sliders are set before their connections, so the moved flags stay false until the user
  // drags one.
  attackValue_ = attack_->value();
  releaseValue_ = release_->value();
  attackLabel_->setText(QString::number(attackValue_));
  releaseLabel_->setText(QString::number(releaseValue_));
  // A stored release below 10 shows as 10 but plays as stored until moved.
  connect(attack_, &QSlider::valueChanged, this, [this](int v) {
    attackValue_ = v;
    attackMoved_ = true;
    attackLabel_->setText(QString::number(v));
    synth_->SetAttack(v);
  });
  connect(release_, &QSlider::valueChanged, this, [this](int v) {
    releaseValue_ = v;
    releaseMoved_ = true;
    releaseLabel_->setText(QString::number(v));
    synth_->SetRelease(v);
  });

  PianoSelectorModel& piano = piano_->Model();
  piano.readOnly = 1;
  piano.lowNote = 0;
  piano.highNote = 127;
  piano.rootNote = 60;
  piano.selectMode = 2;
  piano.accentColor = kSteelBlue;
  piano.pickedNote = 60;
  const int visible = piano_->GetVisibleWhiteKeys();
  // Centres white key 35 in the view: with 20 visible keys the first is white key 25. Once half
  // the view is 36 keys or more, the view starts at the lowest key; 74 caps the first index.
  const int whiteIndex = visible / 2 >= 36 ? 0 : std::min(74, 35 - visible / 2);
  piano.firstVisibleNote = WhiteKeyNote(std::max(0, whiteIndex));
  piano_->UpdateScrollBar();
  piano_->update();

  // The output is joined only when there is audio to play; otherwise joined_ stays false, the
  // check timer never starts, and keys never try to join.
  if (audio_ && !audio_->data.empty()) {
    std::string error;
    joined_ = CurrentAudioOutput().Join(synth_, &error);
    if (!joined_) {
      // The player stays open (its envelope can still be set, and a key
      // tries the device again), but says once, and on its status line,
      // that nothing will be heard.
      ShowMessage(OutputFailedText(error), MessageIcon::Error);
      status_->setText(QStringLiteral("No audio output: the keys make no sound."));
    }
  }
  outputCheck_ = new QTimer(this);
  outputCheck_->setInterval(250);
  connect(outputCheck_, &QTimer::timeout, this, &CPlayInstrumentDlg::CheckOutput);
  // The timer runs only while joined: CheckOutput stops it on loss, and a key that joins again
  // restarts it.
  if (joined_) outputCheck_->start();
  FillMidiInList();
  const std::string last = CurrentSettings().GetString("Settings", "LastMidiDevice", "");
  if (!last.empty()) {
    // Matched by list text; with no match the list stays on row 0 and no input opens.
    for (int i = 0; i < midiList_->count(); ++i)
      if (midiList_->item(i)->text().toStdString() == last) {
        midiList_->setCurrentRow(i);  // opens it
        break;
      }
  }
  // Installed application-wide so keys reach the synth whichever child has focus.
  qApp->installEventFilter(this);
}

CPlayInstrumentDlg::~CPlayInstrumentDlg() { Shutdown(); }

void CPlayInstrumentDlg::done(int result) {
  Shutdown();
  QDialog::done(result);
}

void CPlayInstrumentDlg::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  qApp->removeEventFilter(this);
  // The held keys are forgotten here without their note-offs; AllNotesOff below silences them once
  // input and render have stopped.
  held_.ReleaseAll();
  if (midiIn_) {
    midiIn_->Close();  // no callback runs after this
    midiIn_.reset();
  }
  if (joined_) {
    CurrentAudioOutput().Leave(synth_.get());  // synchronous: no render runs after this
    joined_ = false;
  }
  // Runs last, after the MIDI callback and the render are both stopped, so no note can start after
  // it.
  synth_->AllNotesOff();
}

void CPlayInstrumentDlg::CheckOutput() {
  if (!joined_ || shutDown_ || !CurrentAudioOutput().DeviceLost()) return;
  outputCheck_->stop();
  held_.ReleaseAll();
  CurrentAudioOutput().Leave(synth_.get());  // closes the lost device
  joined_ = false;
  synth_->AllNotesOff();
  status_->setText(QStringLiteral("Audio output stopped."));
  ShowMessage("The audio output stopped: the device is gone or its server stopped.\n\nThe next key plays again "
              "once the device is back.",
              MessageIcon::Error);
}

// True only for a slider the user moved to a value that differs from the instrument's; false
// without an instrument.
bool CPlayInstrumentDlg::EnvelopeChanged() const {
  if (!instrument_) return false;
  return (attackMoved_ && attackValue_ != instrument_->params.attack) ||
         (releaseMoved_ && releaseValue_ != instrument_->params.release);
}

int CPlayInstrumentDlg::KeptAttack() const {
  // An unmoved slider keeps the instrument's value. For example, a stored release of 5 shows as
  // 10, yet KeptRelease returns 5.
  return attackMoved_ || !instrument_ ? attackValue_ : instrument_->params.attack;
}

int CPlayInstrumentDlg::KeptRelease() const {
  return releaseMoved_ || !instrument_ ? releaseValue_ : instrument_->params.release;
}

void CPlayInstrumentDlg::FillMidiInList() {
  // Blocking signals keeps the rebuild from opening or closing a port and from writing the
  // setting.
  const QSignalBlocker block(midiList_);
  midiList_->clear();
  midiList_->addItem(QStringLiteral("None (Keyboard Only)"));
  if (MidiSystem* midi = CurrentMidiSystem())
    for (const std::string& name : midi->InputNames()) midiList_->addItem(QString::fromStdString(name));
  midiList_->setCurrentRow(0);
}

void CPlayInstrumentDlg::OpenMidiInput(int item) {
  if (midiIn_) {
    midiIn_->Close();
    midiIn_.reset();
  }
  // Row 0 ("None") or no row leaves the input closed.
  if (item < 1) return;
  MidiSystem* midi = CurrentMidiSystem();
  if (midi)
    midiIn_ = midi->OpenInput(static_cast<size_t>(item - 1),
                              [this](std::span<const uint8_t> message) { OnMidiMessage(message); });
  // Also shown when there is no MIDI system at all.
  if (!midiIn_) ShowMessage("Failed to open MIDI input device!", MessageIcon::Warning);
}

void CPlayInstrumentDlg::OnMidiMessage(std::span<const uint8_t> m) {
  // Only three-byte messages are handled; every other length is dropped.
  if (m.size() != 3) return;
  // The high nibble is the message kind; the channel nibble is ignored, so every channel plays.
  const int kind = m[0] >> 4;
  const int note = m[1] & 0x7F, velocity = m[2] & 0x7F;
  // A note-on with velocity 0 counts as a note-off and falls to the branch below.
  if (kind == 0x9 && velocity > 0) {
    const auto start = synth_->NoteOn(note, velocity);
    // When NoteOn starts nothing, the synth's last note is shown instead.
    const CRealTimeSynth::NoteStart shown = start ? *start : synth_->LastNote();
    // The labels, piano and waveform are changed later from the dialog's event loop, not inside
    // the input callback.
    QMetaObject::invokeMethod(
        this, [this, note, velocity, shown] { ShowNoteStatus(note, velocity, shown.regionIndex, shown.root); },
        Qt::QueuedConnection);
  } else if (kind == 0x8 || kind == 0x9) {
    synth_->NoteOff(note);
  }
}

void CPlayInstrumentDlg::ShowNoteStatus(int note, int velocity, int regionIndex, int root) {
  // Without an output the line keeps saying why nothing is heard; the
  // piano still shows the region the note would play.
  if (joined_) status_->setText(QString::fromStdString(NoteStatusText(note, velocity, regionIndex, root)));
  // A region index out of range, such as -1, leaves the piano and waveform as they were.
  if (!instrument_ || regionIndex < 0 || regionIndex >= static_cast<int>(instrument_->regions.size())) return;
  const Region& region = instrument_->regions[static_cast<size_t>(regionIndex)];
  // The palette repeats every 10 regions: region 12 gets colour 2.
  const uint32_t colour = kToolRegionPalette[static_cast<size_t>(regionIndex % 10)];
  PianoSelectorModel& piano = piano_->Model();
  // The palette entry is packed as 0xRRGGBB.
  piano.accentColor = MakeColorRef((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
  piano.lowNote = region.loKey;
  piano.highNote = region.hiKey;
  piano.rootNote = note;
  piano.selectMode = 2;
  piano.pickedNote = note;
  piano_->update();
  waveform_->waveformColour = colour;
  const LoopFractions f = RegionLoopFractions(region);
  waveform_->loopStartFraction = f.start;
  waveform_->loopEndFraction = f.end;
  waveform_->SetSamples(audio_ ? RegionWaveform(*audio_, region) : std::vector<int16_t>{});
}

void CPlayInstrumentDlg::OnInterpolationChange(int index) {
  if (index < 0) return;
  // Indices 1 to 3 pass through and anything else becomes 0; this box only offers 0 and 1.
  synth_->SetInterpolation(index >= 1 && index <= 3 ? index : 0);
  CurrentSettings().SetInt("Settings", "InterpolationMode", index);
}

void CPlayInstrumentDlg::ReleaseHeldKeys() {
  for (int note : held_.ReleaseAll()) synth_->NoteOff(note);
}

void CPlayInstrumentDlg::changeEvent(QEvent* event) {
  // Keys held while the dialog loses the keyboard would never see their key-up.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) ReleaseHeldKeys();
  QDialog::changeEvent(event);
}

bool CPlayInstrumentDlg::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && isVisible() &&
      QApplication::activeModalWidget() == this) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape goes on to the dialog so it still closes.
    if (key->key() == Qt::Key_Escape) return QDialog::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
      // A note comes back only when held_ accepts the press; it is given the auto-repeat flag to
      // decide.
      if (const auto note = held_.KeyDown(key->key(), key->isAutoRepeat())) {
        // After a lost device, a key opens the output again (quietly: the
        // loss was said once).
        if (!joined_ && audio_ && !audio_->data.empty() && CurrentAudioOutput().Join(synth_)) {
          joined_ = true;
          outputCheck_->start();
        }
        // Keyboard notes always play at velocity 100.
        const auto start = synth_->NoteOn(*note, 100);
        const CRealTimeSynth::NoteStart shown = start ? *start : synth_->LastNote();
        ShowNoteStatus(*note, 100, shown.regionIndex, shown.root);
      }
    } else if (!key->isAutoRepeat()) {
      if (const auto note = held_.KeyUp(key->key())) synth_->NoteOff(*note);
    }
    return true;  // every other key is the keyboard's
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zandrel
