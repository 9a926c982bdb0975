// The clipboard and length edits in the running app, through its menus: a
// copy in one editor window pasted into a second through the desktop
// clipboard, and Add Silence with its knob dialog.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QSettings>

#include "app/editor_on_file.h"
#include "app/main_frame.h"
#include "app/quorvel_app.h"
#include "device/dialog_driver.h"
#include "processing/audio_edit_commands.h"
#include "processing/audio_clipboard.h"
#include "support/document_fakes.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/wav_builder.h"
#include "widgets/knob_control.h"
#include "widgets/universal_dlg.h"

namespace zandrel {
namespace {

using namespace zandrel::test;

// The item |text| of the menu-bar menu |menu| (its submenus searched too).
QAction* MenuItem(CMainFrame& frame, const QString& menu, const QString& text) {
  // Only the direct items of a top-level menu whose title matches exactly are compared, mnemonic
  // ampersands included, so callers pass texts such as "&Paste" as the menu spells them.
  for (QAction* m : frame.menuBar()->actions()) {
    if (m->text() != menu || !m->menu()) continue;
    emit m->menu()->aboutToShow();  // the menu brings its items up to date as it opens
    for (QAction* a : m->menu()->actions())
      if (a->text() == text) return a;
  }
  // When no menu or item matches, the result is nullptr.
  return nullptr;
}

// Reads one 16-bit sample from the document's raw bytes at offset frame × 2, so frame 2000 is
// bytes 4000 and 4001. The frame must lie inside the data, and memcpy reads it without any
// alignment rule.
int16_t SampleAt(const CQuorvelDoc& doc, int64_t frame) {
  int16_t v = 0;
  std::memcpy(&v, doc.audio.data.data() + frame * 2, 2);
  return v;
}

// Runs two editor windows side by side: the base fixture's app as the first and an optional second
// one, so a clipboard can cross between them.
class ClipboardAppTest : public EditorOnFileTest {
 protected:
  // Clearing the desktop clipboard first means no block left by an earlier test can switch Paste
  // on.
  void SetUp() override { QGuiApplication::clipboard()->clear(); }
  // The second editor is marked unmodified before it is destroyed, so its pasted edits are not
  // seen as unsaved changes when it closes.
  void TearDown() override {
    // The second editor goes first: each puts back the hosts it found.
    if (second) second->Document().SetModifiedFlag(false);
    second.reset();
    EditorOnFileTest::TearDown();
  }
  // A second editor window on |name|, beside the fixture's, behind the same
  // scripted hosts.
  std::unique_ptr<CQuorvelApp> StartSecond(const std::string& name, const Bytes& wav) {
    // Each call builds a fresh app on a file written into the test directory. A failed start is
    // only recorded as a non-fatal failure, and the editor is still returned.
    auto editor = std::make_unique<CQuorvelApp>();
    EXPECT_TRUE(editor->InitInstance({QString::fromStdString(WriteFile(name, wav))}));
    return editor;
  }

  // The fixture's editor is the first window.
  std::unique_ptr<CQuorvelApp>& first = app;
  // Stays empty until StartSecond fills it; TearDown checks it before use.
  std::unique_ptr<CQuorvelApp> second;
};

TEST_F(ClipboardAppTest, ACopyInOneWindowPastesInAnother) {
  // Sample i holds the value i, so any pasted sample names the source frame it came from; 20000
  // stays below the int16 limit.
  std::vector<int16_t> ramp(20000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("ramp.wav", MakePcm16Wav(ramp)));
  second = StartSecond("quiet.wav", MakePcm16Wav(std::vector<int16_t>(5000, 0)));
  CMainFrame& from = first->MainFrame();
  CMainFrame& to = second->MainFrame();
  ASSERT_NE(&from, &to);

  // Nothing on the clipboard yet: Paste is off.
  to.view->Model().cursorFrame = 2000;
  // Looking the item up through MenuItem raises the menu's aboutToShow, so Paste's enabled state
  // reflects the empty clipboard.
  QAction* paste = MenuItem(to, QStringLiteral("&Edit"), QStringLiteral("&Paste"));
  ASSERT_NE(paste, nullptr);
  EXPECT_FALSE(paste->isEnabled());

  // The selection runs from 1000 to 1500, which is the 500 samples the log line reports.
  from.view->Model().loopIn = 1000;
  from.view->Model().loopOut = 1500;
  QAction* copy = MenuItem(from, QStringLiteral("&Edit"), QStringLiteral("&Copy"));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(from.outputPane->logList().Lines().back(), QStringLiteral("Copied 500 samples to clipboard"));

  // The desktop clipboard holds the block under its own type.
  const QMimeData* held = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->hasFormat(QString::fromLatin1(kAudioClipboardType)));
  const QByteArray bytes = held->data(QString::fromLatin1(kAudioClipboardType));
  // The block is 96 bytes ahead of the 500 × 2 = 1000 bytes of samples.
  EXPECT_EQ(bytes.size(), 96 + 1000);
  EXPECT_EQ(bytes.left(4), QByteArray("QRVL"));

  // The other window's Paste came on with the clipboard's change.
  EXPECT_TRUE(to.Action(cmd::kEditPaste)->isEnabled());
  paste = MenuItem(to, QStringLiteral("&Edit"), QStringLiteral("&Paste"));
  ASSERT_TRUE(paste->isEnabled());
  paste->trigger();
  const CQuorvelDoc& doc = second->Document();
  // 5000 + 500 = 5500 frames. Frames 2000 to 2499 hold source frames 1000 to 1499, and frame 2500
  // returns to silence.
  EXPECT_EQ(doc.FrameCount(), 5500);
  EXPECT_EQ(SampleAt(doc, 1999), 0);
  EXPECT_EQ(SampleAt(doc, 2000), 1000);
  EXPECT_EQ(SampleAt(doc, 2499), 1499);
  EXPECT_EQ(SampleAt(doc, 2500), 0);
  EXPECT_EQ(to.outputPane->logList().Lines().back(),
            QStringLiteral("Pasted 500 samples at position 2000. Created new region."));
  // After the paste, the selection covers exactly the pasted span.
  EXPECT_EQ(to.view->Model().loopIn, 2000);
  EXPECT_EQ(to.view->Model().loopOut, 2500);
  EXPECT_EQ(doc.undoHistory.undoStack.back().description, "Paste Audio Data");
  // The source window is untouched.
  EXPECT_EQ(first->Document().FrameCount(), 20000);
  EXPECT_FALSE(first->Document().IsModified());

  // Paste in Place overwrites from the cursor, keeping the length.
  to.view->Model().cursorFrame = 0;
  QAction* inPlace = MenuItem(to, QStringLiteral("&Edit"), QStringLiteral("Paste in Place"));
  ASSERT_NE(inPlace, nullptr);
  ASSERT_TRUE(inPlace->isEnabled());
  inPlace->trigger();
  // The length stays 5500, and frames 0 to 499 now carry the same 1000 to 1499 ramp values.
  EXPECT_EQ(doc.FrameCount(), 5500);
  EXPECT_EQ(SampleAt(doc, 0), 1000);
  EXPECT_EQ(SampleAt(doc, 499), 1499);

  // Cut in the first window takes the selection out once it is copied.
  from.view->Model().loopIn = 0;
  // Cutting 0 to 3000 leaves 20000 − 3000 = 17000 frames and puts 96 + 3000 × 2 bytes on the
  // clipboard.
  from.view->Model().loopOut = 3000;
  MenuItem(from, QStringLiteral("&Edit"), QStringLiteral("Cu&t"))->trigger();
  QApplication::processEvents();
  EXPECT_EQ(first->Document().FrameCount(), 17000);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QString::fromLatin1(kAudioClipboardType)).size(),
            96 + 6000);
}

TEST_F(ClipboardAppTest, AddSilenceInsertsTheLengthItsKnobsShow) {
  // One channel of 44100 samples, all at 3000, so any zero read back lies in the inserted silence.
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", MakePcm16Wav(std::vector<int16_t>(44100, 3000))));
  CMainFrame& frame = first->MainFrame();
  frame.show();
  {
    // This throwaway dialog only supplies the ini path for the "addsilence" config. Deleting that
    // file makes the real dialog start from its defaults rather than from values a previous run
    // saved.
    CUniversalDlg probe;
    probe.configName = "addsilence";
    QFile::remove(probe.ConfigIniPath());
  }
  // The cursor sits mid-file, so silence goes in between two stretches of the tone.
  frame.view->Model().cursorFrame = 22050;
  QString coarseText;
  bool shown = false;
  ModalDriver<CUniversalDlg> driver([&](CUniversalDlg& dlg) {
    shown = true;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Add Silence at Cursor"));
    CKnobControl* coarse = dlg.Panel().FindKnob(dlg.Model().keys.at("coarse"));
    CKnobControl* fine = dlg.Panel().FindKnob(dlg.Model().keys.at("fine"));
    ASSERT_NE(coarse, nullptr);
    ASSERT_NE(fine, nullptr);
    // The coarse knob shows "2 s" and the fine knob adds 0.25, giving 2.25 s. At 44100 frames a
    // second that is 99225 samples, as the log line below confirms.
    coarse->Model().SetNormalizedValue(1.7f / 20.0f);
    fine->Model().SetNormalizedValue(0.25f);
    coarseText = QString::fromStdString(coarse->Model().DisplayText());
    QApplication::processEvents();
    // The screenshot directory comes from a build macro; mkpath creates it if it is missing.
    QDir().mkpath(QStringLiteral(ZANDREL_SCREENSHOT_DIR));
    dlg.grab().save(QStringLiteral(ZANDREL_SCREENSHOT_DIR "/add_silence_dialog.png"));
    dlg.accept();
  });
  QAction* add = MenuItem(frame, QStringLiteral("&Region"), QStringLiteral("Add Silence..."));
  ASSERT_NE(add, nullptr);
  add->trigger();
  // shown is checked straight after trigger returns, so the modal dialog ran and closed inside
  // that call.
  ASSERT_TRUE(shown);

  // The knob showed "2 s", and 2.25 seconds went in.
  EXPECT_EQ(coarseText, QStringLiteral("2 s"));
  const CQuorvelDoc& doc = first->Document();
  // Silence fills frames 22050 through 22050 + 99224; the tone resumes at the next frame.
  EXPECT_EQ(doc.FrameCount(), 44100 + 99225);
  EXPECT_EQ(SampleAt(doc, 22049), 3000);
  EXPECT_EQ(SampleAt(doc, 22050), 0);
  EXPECT_EQ(SampleAt(doc, 22050 + 99224), 0);
  EXPECT_EQ(SampleAt(doc, 22050 + 99225), 3000);
  // The cursor ends up just past the inserted silence.
  EXPECT_EQ(frame.view->Model().cursorFrame, 22050 + 99225);
  EXPECT_EQ(frame.outputPane->logList().Lines().back(),
            QStringLiteral("Inserted 2.25 seconds (99225 samples) of silence"));

  // Undo shortens the audio under the cursor, which comes back to the end.
  MenuItem(frame, QStringLiteral("&Edit"), QStringLiteral("&Undo"))->trigger();
  EXPECT_EQ(doc.FrameCount(), 44100);
  // With the audio back to 44100 frames, the cursor is at the new end.
  EXPECT_EQ(frame.view->Model().cursorFrame, 44100);
}

TEST_F(ClipboardAppTest, RegionMenuRemovesAllRegionsAfterAsking) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", MakePcm16Wav(std::vector<int16_t>(10000, 100))));
  CQuorvelDoc& doc = first->Document();
  doc.instrument.hasInstrument = true;
  doc.instrument.regions = {Region{0, 4000, -1, -1, 0, 63, 60}, Region{4000, 10000, -1, -1, 64, 127, 72}};
  CMainFrame& frame = first->MainFrame();
  // The scripted host answers Yes to the confirmation, and Texts records the question, which
  // counts the 2 regions.
  host->Answer(MessageAnswer::Yes);
  MenuItem(frame, QStringLiteral("&Region"), QStringLiteral("Remove All Regions"))->trigger();
  EXPECT_TRUE(doc.instrument.regions.empty());
  EXPECT_EQ(frame.outputPane->logList().Lines().back(), QStringLiteral("All regions removed."));
  ASSERT_EQ(host->Texts().size(), 1u);
  EXPECT_EQ(host->Texts()[0], "Are you sure you want to remove all 2 region(s)?\n\nThis action can be undone.");
}

TEST_F(ClipboardAppTest, AFileDroppedWithCtrlIsAppendedAsANewRegion) {
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("tone.wav", MakePcm16Wav(std::vector<int16_t>(1000, 100))));
  // The dropped file is 500 frames at −200, so the join between the two files is visible sample by
  // sample.
  WriteFileBytes(dir / "tail.wav", MakePcm16Wav(std::vector<int16_t>(500, -200)));
  CMainFrame& frame = first->MainFrame();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "tail.wav").string()))});
  // Ctrl is held on both the enter and the drop events. The enter must be accepted before the drop
  // is sent.
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(frame.view->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(frame.view->viewport(), &drop);

  const CQuorvelDoc& doc = first->Document();
  // The title is unchanged, so the dropped file was appended to tone.wav rather than opened as a
  // document of its own.
  EXPECT_EQ(doc.GetTitle(), "tone.wav");
  EXPECT_EQ(doc.FrameCount(), 1500);
  EXPECT_EQ(SampleAt(doc, 999), 100);
  EXPECT_EQ(SampleAt(doc, 1000), -200);
  ASSERT_EQ(doc.instrument.regions.size(), 1u);
  EXPECT_EQ(doc.instrument.regions[0].startSample, 1000);
  EXPECT_EQ(doc.instrument.regions[0].endSample, 1500);
  // 1500 frames / 44100 = 0.0340 s, shown to three decimals.
  EXPECT_EQ(frame.outputPane->logList().Lines().back(), QStringLiteral("Total audio duration: 0.034 seconds"));
}

TEST_F(ClipboardAppTest, SelectionMenuKeepsOnlyTheSelection) {
  std::vector<int16_t> ramp(10000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  ASSERT_NO_FATAL_FAILURE(OpenEditorOn("ramp.wav", MakePcm16Wav(ramp)));
  CMainFrame& frame = first->MainFrame();
  frame.view->Model().loopIn = 2500;
  frame.view->Model().loopOut = 4000;
  // The cursor is put beyond the kept span to see where it lands afterwards.
  frame.view->Model().cursorFrame = 9000;
  host->Answer(MessageAnswer::Yes);
  MenuItem(frame, QStringLiteral("&Selection"), QStringLiteral("Delete everyting outside"))->trigger();
  const CQuorvelDoc& doc = first->Document();
  // Frames 2500 to 4000 remain, 1500 of them. The ramp's value at the new first frame is 2500, the
  // cursor moves back to 0, and loopOut becomes the new end.
  EXPECT_EQ(doc.FrameCount(), 1500);
  EXPECT_EQ(SampleAt(doc, 0), 2500);
  EXPECT_EQ(frame.view->Model().cursorFrame, 0);
  EXPECT_EQ(frame.view->Model().loopOut, 1500);
  // The default region over the kept audio, and one step to undo.
  EXPECT_EQ(frame.outputPane->logList().Lines().back(), QStringLiteral("Remaining regions: 1"));
  EXPECT_EQ(doc.undoHistory.undoStack.back().description, "Delete Outside Loop");
}

}  // namespace
}  // namespace zandrel
