/*
 * A dialog that renders a pattern over the editor's kit into a looping WAV file. Public members
 * mirror the controls: ReadControls copies the controls into them, and UpdateControls writes them
 * back under the updating_ guard. RefreshGrid redraws the note map from the instrument, kit note
 * and custom mapping. OnRender checks the output path, and RenderPatternLoop renders, saves,
 * remembers the inputs and schedules playback. PlayOutput then reloads the written file and loops
 * it through the shared audio output until StopOutput removes it.
 */
#include "tools/ui/render_akai_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>

#include "document/note_names.h"
#include "platform/audio_output.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "platform/text_format.h"
#include "tools/ui/drum_pattern_wnd.h"
#include "view/model/playback.h"
#include "widgets/note_select_dlg.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPatternSection = "RenderAkai";

QString QText(const std::string& s) { return QString::fromStdString(s); }

// The decimal value |text| starts with, typed with a point or a comma; 0
// when it starts with none.
double DecimalValue(const std::string& text) { return ReadLeadingTypedNumber(text).value_or(0.0); }

}  // namespace

// The child widgets are created with this dialog as parent, so Qt deletes them with it. The kit
// pointers are stored, not copied, so they must stay valid while the dialog is open.
CRenderAkaiDlg::CRenderAkaiDlg(const CWavLoader* audio, const InstrumentData* instrument,
                               std::function<void(int)> audition, QWidget* parent)
    : QDialog(parent),
      audio_(audio),
      instrument_(instrument),
      audition_(std::move(audition)),
      input_(new QLineEdit(this)),
      kitNote_(new QLineEdit(this)),
      bars_(new QLineEdit(this)),
      tempo_(new QLineEdit(this)),
      overwrite_(new QCheckBox(QStringLiteral("Overwrite without asking"), this)),
      output_(new QLineEdit(this)),
      grid_(new CDrumPatternWnd(this)),
      mapping_(new QLineEdit(this)),
      play_(new QPushButton(QStringLiteral("Play"), this)),
      render_(new QPushButton(QStringLiteral("Render"), this)),
      written_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Render MIDI or  MPC Pattern"));
  // The input path changes only through Load, and the bar count only through a loaded pattern, so
  // neither is typed.
  input_->setReadOnly(true);
  bars_->setReadOnly(true);
  kitNote_->setFixedWidth(46);
  bars_->setFixedWidth(38);
  tempo_->setFixedWidth(62);
  grid_->setMinimumSize(690, 380);

  auto* intro = new QLabel(
      QStringLiteral("This requires you to have a drum kit wave (with regions set) loaded in the main window which "
                     "will be used to render this pattern into a perfect loop with tail wrapping."),
      this);
  intro->setWordWrap(true);
  auto* load = new QPushButton(QStringLiteral("Load"), this);
  auto* pick = new QPushButton(QStringLiteral(".."), this);
  auto* browse = new QPushButton(QStringLiteral("..."), this);
  auto* clear = new QPushButton(QStringLiteral("Clear"), this);
  auto* autoMap = new QPushButton(QStringLiteral("Auto Map"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  pick->setFixedWidth(30);
  browse->setFixedWidth(30);
  // As the default button, Render is triggered by Enter in any line edit.
  render_->setDefault(true);
  render_->setAutoDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(new QLabel(QStringLiteral("Input MPC Pattern or MIDI"), this));
  auto* inputRow = new QHBoxLayout;
  inputRow->addWidget(input_, 1);
  inputRow->addWidget(load);
  layout->addLayout(inputRow);
  auto* settingsRow = new QHBoxLayout;
  settingsRow->addWidget(new QLabel(QStringLiteral("Kit start note"), this));
  settingsRow->addWidget(kitNote_);
  settingsRow->addWidget(pick);
  settingsRow->addSpacing(16);
  settingsRow->addWidget(new QLabel(QStringLiteral("Number of bars"), this));
  settingsRow->addWidget(bars_);
  settingsRow->addSpacing(16);
  settingsRow->addWidget(new QLabel(QStringLiteral("Render with BPM"), this));
  settingsRow->addWidget(tempo_);
  settingsRow->addStretch(1);
  layout->addLayout(settingsRow);
  layout->addWidget(new QLabel(QStringLiteral("Typical kits start at C2, but if your current kit start at different "
                                              "note, put that there"),
                               this));
  auto* outputLabels = new QHBoxLayout;
  outputLabels->addWidget(new QLabel(QStringLiteral("Output file"), this));
  outputLabels->addStretch(1);
  outputLabels->addWidget(overwrite_);
  layout->addLayout(outputLabels);
  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(output_, 1);
  outputRow->addWidget(browse);
  layout->addLayout(outputRow);
  layout->addWidget(grid_, 1);
  auto* mappingLabels = new QHBoxLayout;
  mappingLabels->addWidget(new QLabel(QStringLiteral("Custom Mapping"), this));
  mappingLabels->addSpacing(40);
  mappingLabels->addWidget(new QLabel(QStringLiteral("Example: C2>D4, D2>F#4"), this));
  mappingLabels->addStretch(1);
  mappingLabels->addWidget(clear);
  mappingLabels->addWidget(autoMap);
  layout->addLayout(mappingLabels);
  layout->addWidget(mapping_);
  auto* buttons = new QHBoxLayout;
  written_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  written_->setWordWrap(true);
  buttons->addWidget(close);
  buttons->addWidget(written_, 1);
  buttons->addWidget(play_);
  buttons->addWidget(render_);
  layout->addLayout(buttons);

  connect(load, &QPushButton::clicked, this, &CRenderAkaiDlg::OnLoadPattern);
  connect(pick, &QPushButton::clicked, this, &CRenderAkaiDlg::OnPickKitNote);
  connect(browse, &QPushButton::clicked, this, &CRenderAkaiDlg::OnBrowseOutput);
  connect(clear, &QPushButton::clicked, this, &CRenderAkaiDlg::OnClearMapping);
  connect(autoMap, &QPushButton::clicked, this, &CRenderAkaiDlg::OnAutoMap);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(play_, &QPushButton::clicked, this, &CRenderAkaiDlg::OnPlay);
  connect(render_, &QPushButton::clicked, this, &CRenderAkaiDlg::OnRender);
  // The guard matters because UpdateControls sets kitNote_ before tempo_. Without it, the
  // textChanged from kitNote_ would call ReadControls, which copies the stale tempo_ text over the
  // new tempo member before that member is shown.
  connect(kitNote_, &QLineEdit::textChanged, this, [this] {
    if (updating_) return;
    ReadControls();
    RefreshGrid();
  });
  // Unlike the kit note, a mapping edit must also be reparsed, since RefreshGrid uses the parsed
  // customMapping.
  connect(mapping_, &QLineEdit::textChanged, this, [this] {
    if (updating_) return;
    ReadControls();
    customMapping = ParseCustomMapping(customMappingText);
    RefreshGrid();
  });
  // Like a posted message: the audition runs after the click has been handled.
  connect(grid_, &CDrumPatternWnd::drumNoteClicked, this, [this](int root, int) { OnDrumNoteClicked(root); },
          Qt::QueuedConnection);

  // The remembered inputs.
  SettingsStore& settings = CurrentSettings();
  inputPath = settings.GetString(kPatternSection, "InputFile", "");
  outputPath = settings.GetString(kPatternSection, "OutputFile", "");
  tempo = DecimalValue(settings.GetString(kPatternSection, "BPM", "90.0"));
  // DecimalValue gives 0 for unreadable text, so a stored BPM that is missing, unreadable or not
  // positive falls back to 90.
  if (tempo <= 0) tempo = 90.0;
  customMappingText = settings.GetString(kPatternSection, "CustomMapping", "");
  overwriteWithoutAsking = settings.GetInt(kPatternSection, "OverwriteWithoutAsking", 0) != 0;
  // The kit start note follows the first region's root when it is a MIDI note from 0 to 127;
  // otherwise the default "C2" stays.
  if (instrument_ && !instrument_->regions.empty()) {
    const int root = instrument_->regions.front().rootNote;
    if (root >= 0 && root <= 127) kitStartText = NoteNameOrDashes(root);
  }
  UpdateControls();
  if (audio_ && instrument_) RefreshGrid();
  std::error_code ec;
  // With the error_code overload, a path that cannot be checked counts as missing instead of
  // throwing. The reload runs later from the event loop, and Qt drops the timer if the dialog is
  // destroyed first.
  if (!inputPath.empty() && fs::exists(inputPath, ec)) {
    QTimer::singleShot(kReloadDelayMs, this, [this] {
      if (LoadPattern(inputPath)) {
        customMapping = ParseCustomMapping(customMappingText);
        RefreshGrid();
      }
    });
  }
  // Play stays off until RenderPatternLoop has seen usable inputs.
  play_->setEnabled(false);
}

// Removes this dialog's source from the shared audio output before playData_ is destroyed with the
// dialog.
CRenderAkaiDlg::~CRenderAkaiDlg() { StopOutput(); }

// Every action that reads the members calls this first, so that typed edits take effect. A tempo
// that cannot be read becomes 0. inputPath and bars are left alone, because their controls are
// read-only.
void CRenderAkaiDlg::ReadControls() {
  kitStartText = kitNote_->text().toStdString();
  tempo = DecimalValue(tempo_->text().toStdString());
  outputPath = output_->text().toStdString();
  customMappingText = mapping_->text().toStdString();
  overwriteWithoutAsking = overwrite_->isChecked();
}

// This is the inverse of ReadControls. %g drops trailing zeros, so a tempo of 90.0 shows as "90"
// and 92.5 as "92.5".
void CRenderAkaiDlg::UpdateControls() {
  updating_ = true;
  input_->setText(QText(inputPath.string()));
  kitNote_->setText(QText(kitStartText));
  bars_->setText(QString::number(bars));
  tempo_->setText(QText(Format("%g", tempo)));
  output_->setText(QText(outputPath.string()));
  mapping_->setText(QText(customMappingText));
  overwrite_->setChecked(overwriteWithoutAsking);
  updating_ = false;
}

void CRenderAkaiDlg::RefreshGrid() {
  // Without regions, the grid keeps whatever tables it last had.
  if (!instrument_ || instrument_->regions.empty()) return;
  grid_->SetTables(BuildNoteMap(instrument_, kitStartText, customMapping));
}

// Returns true only when a pattern loaded. Every failure shows the loader's warning. No notes
// clears the events but keeps the old bar count; the other failures leave the previous pattern in
// place.
bool CRenderAkaiDlg::LoadPattern(const fs::path& path) {
  const PatternLoad load = LoadPatternFile(path);
  switch (load.status) {
    case PatternLoadStatus::kLoaded:
      events = load.events;
      bars = load.bars;
      RefreshGrid();
      grid_->SetPattern(events, bars);
      // Shows the new bar count and input path.
      UpdateControls();
      return true;
    case PatternLoadStatus::kNoNotes:
      // Nothing to render any more: the grid says so too.
      events.clear();
      grid_->SetPattern(events, bars);
      break;
    case PatternLoadStatus::kNoEvents:
    case PatternLoadStatus::kTooLong:
    case PatternLoadStatus::kTooLarge:
      break;  // the previous pattern stays
  }
  ShowMessage(load.warning, MessageIcon::Warning);
  return false;
}

void CRenderAkaiDlg::OnLoadPattern() {
  SettingsStore& settings = CurrentSettings();
  OpenFileRequest request;
  request.title = "Select Pattern File";
  request.defaultPath = settings.GetString("Settings", "PatternLastDir", "");
  // The filter is pairs of description|patterns, closed by "||".
  request.filter =
      "Pattern Files (*.mpcpattern;*.mid;*.midi)|*.mpcpattern;*.mid;*.midi|MPC Pattern Files "
      "(*.mpcpattern)|*.mpcpattern|MIDI Files (*.mid;*.midi)|*.mid;*.midi||";
  const auto chosen = AskOpenFile(request);
  if (!chosen) return;
  // Reads the controls first, because the UpdateControls below would otherwise overwrite unsaved
  // typed edits with stale members.
  ReadControls();
  inputPath = *chosen;
  // The folder is remembered even if the pattern then fails to load.
  settings.SetString("Settings", "PatternLastDir", inputPath.parent_path().string());
  UpdateControls();
  LoadPattern(inputPath);
}

void CRenderAkaiDlg::OnPickKitNote() {
  ReadControls();
  CNoteSelectDlg picker(this);
  picker.lowNote = 0;
  picker.highNote = 128;
  const int current = ParsePatternNoteName(kitStartText);
  // When the kit text does not parse, the picker opens at note 36. A result outside 0..127 is
  // ignored.
  picker.rootNote = current >= 0 ? current : 36;
  picker.selectMode = 2;
  picker.accentColor = kSteelBlue;
  picker.neutralColors = 1;
  if (picker.exec() != QDialog::Accepted || picker.resultNote < 0 || picker.resultNote > 127) return;
  kitStartText = NoteNameOrDashes(picker.resultNote);
  UpdateControls();
  RefreshGrid();
}

// Clearing fires textChanged, whose handler empties customMapping and redraws the grid.
void CRenderAkaiDlg::OnClearMapping() { mapping_->clear(); }

void CRenderAkaiDlg::OnAutoMap() {
  ReadControls();
  const AutoMapResult result = AutoMapNotes(events, instrument_);
  if (!result.Ok()) {
    // On failure the mapping text is left unchanged.
    ShowMessage(result.warning, MessageIcon::Warning);
    return;
  }
  mapping_->setText(QText(result.text));  // reparses and refreshes the grid
}

void CRenderAkaiDlg::OnBrowseOutput() {
  ReadControls();
  SaveFileRequest request;
  request.title = "Save Rendered Pattern";
  // The proposed name is always the same; the folder is the current output's.
  request.defaultPath = outputPath.parent_path() / "rendered_pattern.wav";
  request.defaultExtension = "wav";
  request.filter = "WAV Files (*.wav)|*.wav||";
  // The save dialog asks about overwriting only while the checkbox is off.
  request.promptOverwrite = !overwriteWithoutAsking;
  const auto chosen = AskSaveFile(request);
  if (!chosen) return;
  outputPath = *chosen;
  UpdateControls();
}

void CRenderAkaiDlg::OnRender() {
  // PlayOutput returns early while a loop is playing. Stopping here lets the playback scheduled
  // after the render load the new file instead of keeping the old loop.
  StopOutput();
  ReadControls();
  customMapping = ParseCustomMapping(customMappingText);
  if (outputPath.empty()) {
    ShowMessage("Please specify an output file path.", MessageIcon::Warning);
    return;
  }
  // The path with a WAV extension replaces the typed one and is shown in the output field.
  const fs::path withWav = WithWavExtension(outputPath);
  if (withWav != outputPath) {
    outputPath = withWav;
    UpdateControls();
  }
  std::error_code ec;
  if (fs::exists(outputPath, ec)) {
    if (!overwriteWithoutAsking &&
        !AskYesNo("File '" + outputPath.string() + "' already exists.\n\nDo you want to overwrite it?"))
      return;
  } else {
    // Can the file be written there at all?
    bool writable = false;
    {
      // Creating the file probes whether the folder is writable. The stream closes at the end of
      // the block, before the empty file is removed, so a failed render leaves no file behind.
      std::ofstream probe(outputPath, std::ios::binary);
      writable = static_cast<bool>(probe);
    }
    if (writable) fs::remove(outputPath, ec);
    if (!writable) {
      ShowMessage(
          "Cannot write to the specified path.\n\nPlease check that the directory exists and you have write "
          "permission.",
          MessageIcon::Error);
      return;
    }
  }
  // The result is not needed here, because RenderPatternLoop reports its own failures.
  RenderPatternLoop();
}

bool CRenderAkaiDlg::RenderPatternLoop() {
  // events is passed by pointer, so it must stay unchanged during the call.
  LoopRenderInput in;
  in.kit = audio_;
  in.instrument = instrument_;
  in.events = &events;
  in.bars = bars;
  in.tempo = tempo;
  in.kitStartText = kitStartText;
  in.custom = customMapping;
  // Play is enabled before the render's outcome is known. If the render then fails, Play reports
  // that there is no file to load.
  if (audio_ && !audio_->data.empty() && instrument_ && !instrument_->regions.empty() && !events.empty() && bars >= 1)
    play_->setEnabled(true);
  LoopRenderResult result = zandrel::RenderPatternLoop(in);
  if (!result.ok) {
    ShowMessage(result.message, result.icon);
    return false;
  }
  // Clearing first means a failed save leaves no stale "written" line.
  written_->clear();
  if (!result.wav.Save(outputPath, 0)) {
    ShowMessage("Failed to save the rendered file.", MessageIcon::Error);
    return false;
  }
  // Said here, before the automatic playback, whose only word without a
  // sound card would be that the output failed.
  const uint32_t rate = result.wav.format.nSamplesPerSec;
  // The duration is frames divided by sample rate. For example, 176400 frames at 44100 Hz shows
  // "4.00 s". A zero rate shows 0.
  written_->setText(QString::fromStdString(
      Format("Loop written (%.2f s): %s", rate ? static_cast<double>(result.frames) / rate : 0.0,
             outputPath.string().c_str())));
  // The inputs are remembered only after a successful save. BPM is kept to one decimal, so 92.34
  // is stored as "92.3".
  SettingsStore& settings = CurrentSettings();
  settings.SetString(kPatternSection, "InputFile", inputPath.string());
  settings.SetString(kPatternSection, "OutputFile", outputPath.string());
  settings.SetString(kPatternSection, "BPM", Format("%.1f", tempo));
  settings.SetString(kPatternSection, "CustomMapping", customMappingText);
  settings.SetInt(kPatternSection, "OverwriteWithoutAsking", overwriteWithoutAsking ? 1 : 0);
  // Timed like the reload, and dropped if the dialog is destroyed first.
  QTimer::singleShot(kAutoPlayDelayMs, this, [this] { PlayOutput(); });
  return true;
}

void CRenderAkaiDlg::OnPlay() {
  if (Playing()) {
    StopOutput();
  } else {
    PlayOutput();
  }
}

// Plays the file on disk, not the rendered buffer, so it plays only what was actually saved. A
// file with no frames is refused, which keeps the loop's last frame, FrameCount() - 1, at 0 or
// above.
bool CRenderAkaiDlg::PlayOutput() {
  if (Playing()) return true;
  std::error_code ec;
  CWavLoader loaded;
  WavLoadReport loading;
  if (outputPath.empty() || !fs::exists(outputPath, ec) || !loaded.Load(outputPath, &loading)) {
    ShowMessages(loading.messages);
    ShowMessage("Cannot load output file for playback.\nPlease render a pattern first.", MessageIcon::Warning);
    return false;
  }
  if (loaded.FrameCount() < 1) {
    ShowMessage("No audio data to play.", MessageIcon::Warning);
    return false;
  }
  playData_ = std::move(loaded);
  // The whole file, over and over without a gap.
  auto source = std::make_shared<PlaybackSource>(playData_, 0, LoopState{0, playData_.FrameCount() - 1, true}, false);
  // When joining fails, source_ stays empty, so Playing() stays false and the button keeps "Play".
  if (!JoinOrReport(source)) return false;
  source_ = std::move(source);
  play_->setText(QStringLiteral("Stop"));
  return true;
}

// Resetting source_ after Leave makes Playing() false. This is safe to call when nothing plays.
void CRenderAkaiDlg::StopOutput() {
  if (source_) {
    CurrentAudioOutput().Leave(source_.get());
    source_.reset();
  }
  if (play_) play_->setText(QStringLiteral("Play"));
}

// A negative root means no note was hit. An empty audition callback does nothing.
void CRenderAkaiDlg::OnDrumNoteClicked(int root) {
  if (root < 0 || !audition_) return;
  audition_(root);
}

}  // namespace zandrel
