// The editor's whole command list, declared without a window over the
// interfaces' own answers: nothing is inconsistent, the four context menus
// hold the entries of every feature in order, and every command that asks a
// dialog leaves the document exactly as it was when the dialog is cancelled.
#include "app/model/editor_command_list.h"

#include <gmock/gmock.h>

#include <map>

#include "app/model/app_commands.h"
#include "device/device_dialogs.h"
#include "notes/note_commands.h"
#include "platform/audio_output.h"
#include "platform/clipboard.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "processing/processing_dialogs.h"
#include "sound_design/sound_design_dialogs.h"
#include "support/document_fakes.h"
#include "support/menu_texts.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"
#include "tools/tool_dialogs.h"
#include "view/model/view_model.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every dialog the commands ask, counted by name and answered as the
// interfaces answer: cancelled.
using DialogCounts = std::map<std::string, int>;

// Each override adds one to its own entry in the shared map and then returns whatever the base
// class answers, so the command sees exactly the answer of the plain interface while the test
// learns that the dialog was asked. The map is held by reference and must outlive this object.
class CountingProcessingDialogs final : public ProcessingDialogs {
 public:
  explicit CountingProcessingDialogs(DialogCounts& counts) : counts_(counts) {}
  bool RunTimeStretch(TimeStretchValues& v) override {
    ++counts_["TimeStretch"];
    return ProcessingDialogs::RunTimeStretch(v);
  }
  bool RunPitchShift(int& semitones) override {
    ++counts_["PitchShift"];
    return ProcessingDialogs::RunPitchShift(semitones);
  }
  bool RunPitchCorrection(PitchCorrectionValues& v) override {
    ++counts_["PitchCorrection"];
    return ProcessingDialogs::RunPitchCorrection(v);
  }
  bool RunAutoChop(AutoChopValues& v) override {
    ++counts_["AutoChop"];
    return ProcessingDialogs::RunAutoChop(v);
  }
  bool RunAdjustToBpm(AdjustToBpmValues& v) override {
    ++counts_["AdjustToBpm"];
    return ProcessingDialogs::RunAdjustToBpm(v);
  }
  // ProcessingDialogs and SoundDesignDialogs both have an AskParameters method; the two overrides
  // count under different names ("ProcessingParameters" here, "LoopToolParameters" below), so the
  // final check can tell which interface asked.
  std::optional<ParameterValues> AskParameters(const ParameterDialogRequest& request) override {
    ++counts_["ProcessingParameters"];
    return ProcessingDialogs::AskParameters(request);
  }

 private:
  DialogCounts& counts_;
};

// Same counting pattern for the note dialogs: each ask adds one under its name and then returns
// the base class's answer.
class CountingNoteDialogs final : public NoteDialogs {
 public:
  explicit CountingNoteDialogs(DialogCounts& counts) : counts_(counts) {}
  std::optional<std::string> AskTranspose() override {
    ++counts_["Transpose"];
    return NoteDialogs::AskTranspose();
  }
  std::optional<PercussiveChoice> AskPercussive(const PercussiveChoice& initial) override {
    ++counts_["Percussive"];
    return NoteDialogs::AskPercussive(initial);
  }
  std::optional<MelodicChoice> AskMelodic(const MelodicChoice& initial) override {
    ++counts_["Melodic"];
    return NoteDialogs::AskMelodic(initial);
  }
  std::optional<RemapChoice> AskTuningRemap(const std::vector<Region>& regions) override {
    ++counts_["TuningRemap"];
    return NoteDialogs::AskTuningRemap(regions);
  }

 private:
  DialogCounts& counts_;
};

// Same counting pattern for the sound design dialogs; AskParameters counts as
// "LoopToolParameters".
class CountingSoundDesignDialogs final : public SoundDesignDialogs {
 public:
  explicit CountingSoundDesignDialogs(DialogCounts& counts) : counts_(counts) {}
  bool RunMicroSynth(const MicroSynthRequest& request, MicroSynthChoice& choice) override {
    ++counts_["MicroSynth"];
    return SoundDesignDialogs::RunMicroSynth(request, choice);
  }
  std::optional<ParameterValues> AskParameters(const ParameterDialogRequest& request) override {
    ++counts_["LoopToolParameters"];
    return SoundDesignDialogs::AskParameters(request);
  }

 private:
  DialogCounts& counts_;
};

// Same counting pattern for the device dialogs, including RunDeviceManager, which returns nothing
// but is still counted.
class CountingDeviceDialogs final : public DeviceDialogs {
 public:
  explicit CountingDeviceDialogs(DialogCounts& counts) : counts_(counts) {}
  UploadOutcome RunUpload(const std::filesystem::path& copy) override {
    ++counts_["Upload"];
    return DeviceDialogs::RunUpload(copy);
  }
  std::filesystem::path RunDownload() override {
    ++counts_["Download"];
    return DeviceDialogs::RunDownload();
  }
  void RunDeviceManager() override {
    ++counts_["DeviceManager"];
    DeviceDialogs::RunDeviceManager();
  }

 private:
  DialogCounts& counts_;
};

// Same counting pattern for the tool dialogs; the audition callback is passed on to the base class
// unchanged.
class CountingToolDialogs final : public ToolDialogs {
 public:
  explicit CountingToolDialogs(DialogCounts& counts) : counts_(counts) {}
  std::optional<PlayerEnvelope> RunMiniSamplerPlayer(const CWavLoader& audio,
                                                     const InstrumentData& instrument) override {
    ++counts_["MiniSamplerPlayer"];
    return ToolDialogs::RunMiniSamplerPlayer(audio, instrument);
  }
  void RunLoopMaker(const CWavLoader& audio, const InstrumentData& instrument,
                    std::function<void(int rootNote)> audition) override {
    ++counts_["LoopMaker"];
    ToolDialogs::RunLoopMaker(audio, instrument, std::move(audition));
  }
  std::optional<MultisampleResult> RunMultisampleRobot() override {
    ++counts_["MultisampleRobot"];
    return ToolDialogs::RunMultisampleRobot();
  }
  std::optional<LoopSamplerTake> RunCircularLoopSampler(LogSink* log) override {
    ++counts_["CircularLoopSampler"];
    return ToolDialogs::RunCircularLoopSampler(log);
  }

 private:
  DialogCounts& counts_;
};

// The file choosers count as dialogs too (the imports, exports and Append
// Wav ask one), all cancelled.
class CountingFileDialogs final : public FileDialogHost {
 public:
  // The constructor installs this object as the file dialog host and keeps the host it replaced;
  // the destructor puts that one back. previous_ is declared after counts_, so it is initialised
  // second, matching the initialiser list.
  explicit CountingFileDialogs(DialogCounts& counts) : counts_(counts), previous_(SetFileDialogHost(this)) {}
  ~CountingFileDialogs() override { SetFileDialogHost(previous_); }
  std::optional<std::filesystem::path> AskSaveFile(const SaveFileRequest&) override { return Count("SaveFile"); }
  std::optional<std::filesystem::path> AskOpenFile(const OpenFileRequest&) override { return Count("OpenFile"); }
  std::optional<std::filesystem::path> AskFolder(const std::filesystem::path&) override { return Count("Folder"); }

 private:
  // Every chooser returns no path, which is how a cancelled chooser is answered; it counts under
  // "SaveFile", "OpenFile" or "Folder".
  std::optional<std::filesystem::path> Count(const char* name) {
    ++counts_[name];
    return std::nullopt;
  }
  DialogCounts& counts_;
  FileDialogHost* previous_;
};

// Boxes are read and questions answered No (or Cancel): a question is not
// a dialog here, and No never lets a command go on.
class NoToEverything final : public MessageHost {
 public:
  NoToEverything() : scope_(this) {}
  // Text and icon are ignored. A box with only Ok gets Ok, a Yes/No question gets No, and every
  // other button set gets Cancel.
  MessageAnswer Show(std::string_view, MessageIcon, MessageButtons buttons) override {
    switch (buttons) {
      case MessageButtons::Ok: return MessageAnswer::Ok;
      case MessageButtons::YesNo: return MessageAnswer::No;
      default: return MessageAnswer::Cancel;
    }
  }

 private:
  ScopedMessageHost scope_;
};

class EditorCommandListTest : public ::testing::Test {
 protected:
  // SetClipboardHost returns the host it replaced; it is kept in clipboardScope_ and restored by
  // the destructor. settings_ and clipboard_ are declared before the members that point at them,
  // so they exist when the scopes are built.
  EditorCommandListTest() : settingsScope_(&settings_), clipboardScope_(SetClipboardHost(&clipboard_)) {}
  ~EditorCommandListTest() override { SetClipboardHost(clipboardScope_); }

  // The registry over |model| with the interfaces themselves.
  void DeclareWithDefaults(CommandRegistry& registry, ViewModel& model) {
    // The registry is given the fixture's plain interface objects below, not counting ones, and an
    // empty copyText.
    DeclareEditorCommands(registry, {.view = model,
                                     .copyText = {},
                                     .app = app_,
                                     .processing = processing_,
                                     .notes = notes_,
                                     .soundDesign = soundDesign_,
                                     .device = device_,
                                     .tools = tools_});
  }

  // The plain interfaces, whose answers are the defaults the commands see in the first two tests.
  AppActions app_;
  ProcessingDialogs processing_;
  NoteDialogs notes_;
  SoundDesignDialogs soundDesign_;
  DeviceDialogs device_;
  ToolDialogs tools_;

  MemorySettings settings_;
  ScopedSettingsStore settingsScope_;
  MemoryClipboard clipboard_;
  ClipboardHost* clipboardScope_;
  // The output has no real device, so commands that play sound can run without audio hardware.
  MemoryAudioOutput output_;
  ScopedAudioOutput outputScope_{&output_};
  NoToEverything messages_;
  FakeFrame frame_;
  TempDir dir_;
};

// Problems() must report nothing for the whole declared list, and each registered command must
// have a run function.
TEST_F(EditorCommandListTest, EveryEntryHasACommandWithABody) {
  CQuorvelDoc doc;
  ViewModel model(doc);
  CommandRegistry registry;
  DeclareWithDefaults(registry, model);
  EXPECT_THAT(registry.Problems(), IsEmpty());
  for (const auto& [id, command] : registry.Commands()) EXPECT_TRUE(command.run) << id;
}

// Each menu is looked up by name; "-" marks a separator, and a tab in a text separates the label
// from its shortcut.
TEST_F(EditorCommandListTest, TheFourContextMenusHoldTheirItemsInOrder) {
  CQuorvelDoc doc;
  ViewModel model(doc);
  CommandRegistry registry;
  DeclareWithDefaults(registry, model);
  EXPECT_THAT(Texts(registry.ContextMenu("Edit")),
              ElementsAre("Split Region", "Set Left Loop Point", "Set Right Loop Point", "-", "&Undo\tCtrl+Z",
                          "Redo\tCtrl+Y", "-", "&Copy Position as text", "-", "&Paste\tCtrl+V"));
  EXPECT_THAT(Texts(registry.ContextMenu("Region Bar")),
              ElementsAre("Remove Region", "Remove Region's loop", "Remove and Delete Wave", "-",
                          "Find and Set Root Note", "Normalize", "Auto-Tune...", "-", "&Copy\tCtrl+C",
                          "&Paste\tCtrl+V"));
  EXPECT_THAT(Texts(registry.ContextMenu("Piano Roll")), ElementsAre("Edit Key Boundaries", "-", "Set Root Note"));
  EXPECT_THAT(Texts(registry.ContextMenu("Loop Region")),
              ElementsAre("Split Region", "Set Left Loop Point", "Set Right Loop Point", "-", "Fade Out EXP",
                          "Equal-Power Crossfade", "Set IN/OUT to Zero Crossing", "-", "&Undo\tCtrl+Z",
                          "Redo\tCtrl+Y", "-", "&Copy\tCtrl+C", "&Paste\tCtrl+V"));
}

// What a cancelled dialog must leave as it was.
struct DocumentState {
  // Each field is one part of the document a cancelled dialog must not touch; the undo and redo
  // stacks are kept by their descriptions only.
  PcmFormat format;
  std::vector<uint8_t> audio;
  InstrumentData instrument;  // the regions with their loops, the settings with the global loop
  std::vector<std::string> undo, redo;
  bool modified;

  // The format, audio and instrument are copied whole; only the descriptions of the undo and redo
  // entries are taken.
  static DocumentState Of(const CQuorvelDoc& doc) {
    DocumentState s{doc.audio.format, doc.audio.data, doc.instrument, {}, {}, doc.IsModified()};
    for (const UndoState& u : doc.undoHistory.undoStack) s.undo.push_back(u.description);
    for (const UndoState& u : doc.undoHistory.redoStack) s.redo.push_back(u.description);
    return s;
  }
};

// Each part is compared on its own line, so a failure names which part changed: the format, the
// audio, the regions and settings, either history stack, or the modified flag.
void ExpectSame(const DocumentState& after, const DocumentState& before) {
  EXPECT_TRUE(after.format == before.format) << "the audio's format";
  EXPECT_TRUE(after.audio == before.audio) << "the audio";
  EXPECT_TRUE(after.instrument == before.instrument) << "the regions, loops or settings";
  EXPECT_EQ(after.undo, before.undo);
  EXPECT_EQ(after.redo, before.redo);
  EXPECT_EQ(after.modified, before.modified);
}

// One second of a 220 Hz tone (16-bit mono, 22050 frames a second) cut in two
// looped regions, region 0 selected with the selection over its loop, the
// cursor inside it, a tempo, and a history with an entry on each stack.
void PrepareScene(CQuorvelDoc& doc, ViewModel& model, const std::filesystem::path& folder) {
  // 22050 frames make exactly one second at this rate; the two regions below split it at 11025,
  // half way.
  constexpr uint32_t kRate = 22050;
  std::vector<int16_t> samples(kRate);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / kRate));
  // The undo snapshots go into the test's own folder.
  ASSERT_TRUE(doc.LoadWavFromMemory(MakePcm16Wav(samples, 1, kRate), "tone.wav"));
  doc.undoHistory.snapshotFolder = folder;
  InstrumentData& instrument = doc.instrument;
  instrument.hasInstrument = true;
  // Region 0's 2000 and 9000 are the same values the selection is given below, so the selection
  // lies over that region's loop.
  instrument.regions = {Region{0, 11025, 2000, 9000, 0, 59, 57}, Region{11025, 22050, 13000, 20000, 60, 127, 69}};
  instrument.params.bpm = 120.0f;
  // Two recorded edits followed by one Undo leave "Earlier" on the undo stack and "Undone" on the
  // redo stack. A command that pushes an undo entry, or clears the redo stack, then shows up in
  // ExpectSame.
  ASSERT_TRUE(RecordEarlierEdit(doc, kUndoRegionsOnly, "Earlier"));
  ASSERT_TRUE(RecordEarlierEdit(doc, kUndoRegionsOnly, "Undone"));
  doc.Undo();
  // The flag is cleared after the edits, so any command that marks the document modified is
  // caught.
  doc.SetModifiedFlag(false);
  // The client size is set before ResetForDocument, so the view has dimensions without a window.
  model.clientWidth = 800;
  model.clientHeight = 300;
  model.ResetForDocument();
  model.snapToZeroCrossing = false;
  model.selectedRegion = 0;
  model.loopIn = 2000;
  model.loopOut = 9000;
  model.loopPlayback = true;
  model.cursorFrame = 5000;
}

TEST_F(EditorCommandListTest, ACancelledDialogLeavesTheDocumentAsItWas) {
  DialogCounts counts;
  CountingProcessingDialogs processing(counts);
  CountingNoteDialogs notes(counts);
  CountingSoundDesignDialogs soundDesign(counts);
  CountingDeviceDialogs device(counts);
  CountingToolDialogs tools(counts);
  CountingFileDialogs files(counts);

  // This registry is built over a document and model that are destroyed at the closing brace. It
  // is used only to list ids and texts and is never run.
  CommandRegistry ids;
  {
    CQuorvelDoc doc;
    ViewModel model(doc);
    DeclareWithDefaults(ids, model);
  }
  for (const auto& [id, command] : ids.Commands()) {
    SCOPED_TRACE(testing::Message() << id << " " << command.text);
    // A fresh scene and registry for each command, as a person finds them.
    CQuorvelDoc doc;
    // The fake frame stands in for the main window that commands may reach through the document.
    doc.SetFrame(&frame_);
    ViewModel model(doc);
    ASSERT_NO_FATAL_FAILURE(PrepareScene(doc, model, dir_.path()));
    CommandRegistry registry;
    // Unlike DeclareWithDefaults, this registry gets the counting interfaces, so every dialog and
    // chooser a command asks is recorded in counts.
    DeclareEditorCommands(registry, {.view = model,
                                     .copyText = {},
                                     .app = app_,
                                     .processing = processing,
                                     .notes = notes,
                                     .soundDesign = soundDesign,
                                     .device = device,
                                     .tools = tools});
    BasicCommandContext context(&doc, &model);
    const DocumentState before = DocumentState::Of(doc);
    // asked is the total of all counts after the command minus the total before. For example, a
    // sum of 7 before and 8 after gives 1. A name first counted during this command is missing
    // from the subtraction but present in the addition, which is correct because it was 0 before.
    int asked = 0;
    for (const auto& [name, n] : counts) asked -= n;
    registry.Run(id, context);
    // Work the command posted for later is run here, so dialogs asked from that posted work are
    // counted too.
    context.RunPosted();
    for (const auto& [name, n] : counts) asked += n;
    // Commands that asked no dialog are skipped, because they may change the document
    // legitimately; only commands whose dialog was cancelled must leave it unchanged.
    if (asked == 0) continue;
    ExpectSame(DocumentState::Of(doc), before);
  }
  // The property held for every dialog there is: each was asked by at least
  // one command of the scene.
  for (const char* dialog :
       {"TimeStretch", "PitchShift", "PitchCorrection", "AutoChop", "AdjustToBpm", "ProcessingParameters", "Transpose",
        "Percussive", "Melodic", "TuningRemap", "MicroSynth", "LoopToolParameters", "Upload", "Download",
        "DeviceManager", "MiniSamplerPlayer", "LoopMaker", "MultisampleRobot", "CircularLoopSampler", "SaveFile",
        "OpenFile", "Folder"})
    EXPECT_GT(counts[dialog], 0) << dialog;
}

}  // namespace
}  // namespace zandrel
