// Saving as long work: the questions first, then the file written off the
// window's thread with progress, and a Cancel that leaves the old file and
// the document as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "support/scripted_tasks.h"

namespace zandrel {
namespace {

using namespace zandrel::test;

// Records the reports of the save's work; optionally cancels it at its first
// report past the start, from the work's own thread (so the write is surely
// under way and not yet done).
class RecordingTasks final : public LongTaskHost {
 public:
  void Prepare(LongTask& task) override {
    boxesBeforeWork = boxes ? boxes->Shown().size() : 0;
    task.ObserveReports([this, &task](double f) {
      fractions.push_back(f);
      if (cancel && f > 0) task.RequestCancel();
    });
  }
  void Wait(LongTask& task, std::string_view) override {
    ++waits;
    while (!task.WaitFor(std::chrono::milliseconds(10))) task.PollProgress();
  }
  bool cancel = false;
  int waits = 0;
  const ScriptedMessageHost* boxes = nullptr;
  size_t boxesBeforeWork = 0;
  std::vector<double> fractions;
};

class SaveDocumentTest : public DocumentTest {
 protected:
  // Six megabytes of audio: the write goes in more than one step.
  static constexpr int64_t kFrames = 3000000;
  void SetUp() override {
    OpenRamp(kFrames);
    Doc().timeLimit = -1;
    Doc().SetModifiedFlag(true);
    target = Write("target.wav", oldBytes);
    tasks.boxes = &host;
    context.tasks = &tasks;
  }
  std::vector<std::filesystem::path> FolderFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) files.push_back(f.path().filename());
    std::sort(files.begin(), files.end());
    return files;
  }

  const Bytes oldBytes = Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  std::filesystem::path target;
  RecordingTasks tasks;
  TaskContext context{&Doc()};
};

TEST_F(SaveDocumentTest, ASaveReportsItsProgressAndWritesTheDocument) {
  const std::filesystem::path opened = Doc().GetPathName();
  ASSERT_TRUE(SaveDocument(context, target));
  EXPECT_EQ(tasks.waits, 1);
  // Reports between the start and the end, rising.
  int between = 0;
  for (size_t i = 0; i < tasks.fractions.size(); ++i) {
    if (tasks.fractions[i] > 0 && tasks.fractions[i] < 1) ++between;
    if (i > 0) {
      EXPECT_GE(tasks.fractions[i], tasks.fractions[i - 1]);
    }
  }
  EXPECT_GE(between, 1);
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(Doc().GetPathName(), target);
  EXPECT_NE(opened, target);
  CWavLoader written;
  ASSERT_TRUE(written.Load(target));
  EXPECT_EQ(written.data, Doc().audio.data);
  EXPECT_EQ(FolderFiles(), (std::vector<std::filesystem::path>{"ramp.wav", "target.wav"}));
  EXPECT_TRUE(host.Shown().empty());
}

TEST_F(SaveDocumentTest, ACancelledSaveLeavesTheOldFileAndTheDocumentModified) {
  const std::filesystem::path opened = Doc().GetPathName();
  tasks.cancel = true;
  EXPECT_FALSE(SaveDocument(context, target));
  EXPECT_EQ(ReadFileBytes(target), oldBytes);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(Doc().GetPathName(), opened);
  EXPECT_EQ(Doc().FrameCount(), kFrames);
  // Nothing failed: no box, one line in the log, no file left behind.
  EXPECT_TRUE(host.Shown().empty());
  EXPECT_EQ(frame.Lines().back(), "Saving target.wav cancelled.");
  EXPECT_EQ(FolderFiles(), (std::vector<std::filesystem::path>{"ramp.wav", "target.wav"}));
}

TEST_F(SaveDocumentTest, TheTrimQuestionComesBeforeTheWorkAndACancelledTrimCutsNothing) {
  Doc().timeLimit = 20.0f;
  host.Answer(MessageAnswer::No);
  EXPECT_FALSE(SaveDocument(context, target));
  EXPECT_EQ(tasks.waits, 0);
  EXPECT_EQ(ReadFileBytes(target), oldBytes);
  EXPECT_EQ(host.Shown().size(), 1u);

  // Yes, then Cancel: nothing is cut and no Trim entry stays behind.
  host.Answer(MessageAnswer::Yes);
  tasks.cancel = true;
  EXPECT_FALSE(SaveDocument(context, target));
  EXPECT_EQ(tasks.waits, 1);
  EXPECT_EQ(tasks.boxesBeforeWork, 2u);  // the question was asked before the work began
  EXPECT_EQ(ReadFileBytes(target), oldBytes);
  EXPECT_EQ(Doc().FrameCount(), kFrames);
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_TRUE(Doc().IsModified());

  host.Answer(MessageAnswer::Yes);
  tasks.cancel = false;
  ASSERT_TRUE(SaveDocument(context, target));
  EXPECT_EQ(tasks.waits, 2);
  EXPECT_EQ(tasks.boxesBeforeWork, 3u);
  EXPECT_EQ(Doc().FrameCount(), 882000);
  EXPECT_TRUE(Doc().CanUndo());  // the cut can be undone
  EXPECT_FALSE(Doc().IsModified());
}

}  // namespace
}  // namespace zandrel
