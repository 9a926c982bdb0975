// Every long command on a ten-minute stereo file (24-bit, or 16-bit for the
// commands that take nothing else; --minutes and --sixteen-bit change the
// file), pinned to one core: how soon the first
// progress report comes, the longest gap between two reports (or before the
// first, or after the last), how long the window's own thread was busy
// outside the long work, the longest stretch it was busy without a break
// (before, between and after the works: what a person feels as a window that
// does not answer), and, in a second run cancelled at the first report past
// half way, how long the computation took to return after the request. Two
// rows without a command of their own come first: an edit that changes the
// audio in place (its undo snapshot is all the window waits for) and the
// Undo of a Fade Out whose snapshot is on disk, then its Redo and a Save.
// The document is followed by the editor's own view model as the window
// follows it (its peaks read again after every change of the audio), so
// what the window does after the work is measured too. The goals are the
// floor each figure is compared with: a report at least every 0.25 s, a
// Cancel felt within 0.3 s, a window never busy for more than 0.1 s at a
// time (0.15 s on a file of an hour).
//
//   long_work_bench [--all-cores] [--minutes=N] [--sixteen-bit] [name filter[|name filter...]] (=name: that name only)
//   long_work_bench --window   (Fade Out, Normalize, Undo, Redo, Granular
//                               Cloud, Save, Add Silence, Paste and a save
//                               cut to the device's limit on a 10- and a
//                               60-minute file)
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/editor_commands.h"
#include "document/edit_transaction.h"
#include "platform/clipboard.h"
#include "processing/audio_clipboard.h"
#include "processing/audio_edit_commands.h"
#include "processing/processing_dialogs.h"
#include "platform/temp_folder.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "support/document_fakes.h"
#include "support/long_commands/long_commands.h"

namespace zandrel {
namespace {

using Clock = std::chrono::steady_clock;
using test::LongCommandCase;
using test::LongCommandScene;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Answers every box with OK or Yes, remembering the last text.
class AgreeingHost final : public MessageHost {
 public:
  AgreeingHost() : scope_(this) {}
  MessageAnswer Show(std::string_view text, MessageIcon, MessageButtons buttons) override {
    last = std::string(text);
    return buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel ? MessageAnswer::Yes
                                                                                       : MessageAnswer::Ok;
  }
  std::string last;

 private:
  ScopedMessageHost scope_;
};

// Times the reports of every long work a command runs; optionally cancels the
// first at its first report past half way.
class TimingHost final : public LongTaskHost {
 public:
  explicit TimingHost(bool cancelHalfWay) : cancelHalfWay_(cancelHalfWay) { reports_.reserve(1 << 16); }

  // The command starts: the window's thread is busy from here.
  void Begin() { busySince_ = Clock::now(); }
  // The command has returned.
  void End() { Idle(Clock::now()); }

  void Prepare(LongTask& task) override {
    Idle(Clock::now());
    const bool first = works_++ == 0;
    {
      std::lock_guard lock(mutex_);
      reports_.push_back({Clock::now(), -1.0});  // the work starts
    }
    task.ObserveReports([this, &task, first](double fraction) {
      const Clock::time_point now = Clock::now();
      {
        std::lock_guard lock(mutex_);
        reports_.push_back({now, fraction});
      }
      if (cancelHalfWay_ && first && !requested_ && fraction >= 0.5 && fraction < 1.0) {
        requested_ = true;
        requestAt_ = now;
        task.RequestCancel();
      }
    });
  }
  void Wait(LongTask& task, std::string_view) override {
    while (!task.WaitFor(std::chrono::milliseconds(1))) task.PollProgress();
    const Clock::time_point end = Clock::now();
    std::lock_guard lock(mutex_);
    if (requested_ && cancelReturn_ < 0) cancelReturn_ = Seconds(end - requestAt_);
    reports_.push_back({end, 2.0});  // the work ended
    busy_ += end - reports_[LastStart()].at;
    busySince_ = end;
  }

  struct Figures {
    int works = 0;
    double firstReport = -1, longestGap = 0, workSeconds = 0, cancel = -1, longestBusy = 0;
    bool cancelled = false;
  };
  Figures Read() const {
    Figures f;
    f.works = works_;
    f.workSeconds = Seconds(busy_);
    f.cancelled = requested_;
    f.cancel = cancelReturn_;
    f.longestBusy = Seconds(longestBusy_);
    for (size_t i = 1; i < reports_.size(); ++i) {
      if (reports_[i].fraction == -1.0) continue;  // a new work: no gap across the commit between works
      const double gap = Seconds(reports_[i].at - reports_[i - 1].at);
      f.longestGap = std::max(f.longestGap, gap);
      if (f.firstReport < 0 && reports_[i - 1].fraction == -1.0) f.firstReport = gap;
    }
    return f;
  }

 private:
  size_t LastStart() const {
    for (size_t i = reports_.size(); i-- > 0;)
      if (reports_[i].fraction == -1.0) return i;
    return 0;
  }
  void Idle(Clock::time_point now) { longestBusy_ = std::max(longestBusy_, now - busySince_); }
  struct Report {
    Clock::time_point at;
    double fraction;
  };
  bool cancelHalfWay_;
  int works_ = 0;
  std::atomic<bool> requested_{false};
  Clock::time_point requestAt_;
  double cancelReturn_ = -1;
  Clock::duration busy_{};
  Clock::time_point busySince_ = Clock::now();
  Clock::duration longestBusy_{};
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// The document followed as the editor's view follows it: the model stops
// reading the audio before it changes and reads its peaks again after.
class FollowingView final : public DocumentObserver {
 public:
  FollowingView(CQuorvelDoc& doc, ViewModel& view) : doc_(doc), view_(view) {
    // The window takes the peaks read off its thread when they are ready;
    // taking them is a swap.
    view_.hooks.peaksReady = [] {};
    doc_.AddObserver(this);
  }
  ~FollowingView() override { doc_.RemoveObserver(this); }
  void OnAudioAboutToChange() override { view_.AudioAboutToChange(); }
  void OnDocumentChanged(DocumentChange change) override { view_.Follow(change); }

 private:
  CQuorvelDoc& doc_;
  ViewModel& view_;
};

struct Run {
  TimingHost::Figures figures;
  double total = 0;
  std::string message;
};

Run RunOnce(const LongCommandCase& c, const std::vector<uint8_t>& wav, bool cancelHalfWay) {
  MemorySettings settings;
  ScopedSettingsStore settingsScope(&settings);
  AgreeingHost boxes;
  test::FakeFrame frame;
  CQuorvelDoc doc;
  doc.SetFrame(&frame);
  Run r;
  if (!doc.LoadWavFromMemory(wav, "long.wav")) {
    r.message = "the file did not open";
    return r;
  }
  ViewModel view(doc);
  FollowingView following(doc, view);
  view.ResetForDocument();
  test::PrepareLongCommandScene(doc, view);
  TimingHost host(cancelHalfWay);
  test::TaskContext context(&doc, &view);
  LongCommandScene scene{doc, view, context};
  if (c.prepare) c.prepare(scene);  // its long work, if any, is not timed
  context.tasks = &host;
  // Snapshots of the preparation's edits are on disk before the clock runs.
  doc.undoHistory.WaitUntilIdle();
  const Clock::time_point start = Clock::now();
  host.Begin();
  c.run(scene);
  host.End();
  r.total = Seconds(Clock::now() - start);
  r.figures = host.Read();
  r.message = boxes.last;
  return r;
}

// Answers the knob dialog of Add Silence with one second.
class OneSecondKnobs final : public ProcessingDialogs {
 public:
  std::optional<ParameterValues> AskParameters(const ParameterDialogRequest&) override {
    return ParameterValues{{"coarse", 1.0f}, {"fine", 0.0f}};
  }
};

// The rows measured besides the table's commands.
std::vector<LongCommandCase> WindowCases() {
  std::vector<LongCommandCase> cases;
  cases.push_back({.name = "Edit in place (its undo snapshot)", .run = [](test::LongCommandScene& s) {
                     std::optional<EditTransaction> edit = EditTransaction::Begin(s.doc, kUndoWithAudio, "Edit");
                     if (!edit) return;
                     s.doc.NotifyAudioAboutToChange();
                     s.doc.audio.data[0] ^= 1;
                     edit->Commit(DocumentChange::kAudio);
                   }});
  // The edits that change the length build the new audio apart; the audio
  // before them becomes the undo snapshot as it lies.
  cases.push_back({.name = "Add Silence (1 s in the middle)", .run = [](test::LongCommandScene& s) {
                     OneSecondKnobs knobs;
                     s.context.Selection().cursorFrame = s.doc.FrameCount() / 2;
                     test::RunRegisteredCommand(s, cmd::kAddSilence, [&knobs](CommandRegistry& r) {
                       DeclareAudioEditCommands(r, knobs);
                     });
                   }});
  cases.push_back({.name = "Paste (1 s in the middle)", .run = [](test::LongCommandScene& s) {
                     MemoryClipboard clipboard;
                     ClipboardHost* previous = SetClipboardHost(&clipboard);
                     const int64_t second = s.doc.audio.format.nSamplesPerSec;
                     CopyResult copy = CopyAudioSelection(s.doc.audio, s.doc.instrument, 0, second);
                     if (copy.block) clipboard.SetData(kAudioClipboardType, EncodeAudioClipboardBlock(*copy.block));
                     s.context.Selection().cursorFrame = s.doc.FrameCount() / 2;
                     OneSecondKnobs knobs;
                     test::RunRegisteredCommand(s, cmd::kEditPaste, [&knobs](CommandRegistry& r) {
                       DeclareAudioEditCommands(r, knobs);
                     });
                     SetClipboardHost(previous);
                   }});
  // The device's time limit as it comes (20 s): the save cuts the file and
  // records the cut as an undo step.
  cases.push_back({.name = "Save (with the device limit)", .run = [](test::LongCommandScene& s) {
                     SaveDocument(s.context, ProcessTempFolder() / "long_work_bench_save.wav");
                   }});
  const LongCommandCase* fadeOut = nullptr;
  for (const LongCommandCase& c : test::LongCommandCases())
    if (c.name.rfind("Fade Out ", 0) == 0 && c.name.find_last_not_of(' ') == 7) fadeOut = &c;  // "Fade Out "
  if (fadeOut) {
    const auto undo = [](test::LongCommandScene& s) {
      test::RunRegisteredCommand(s, cmd::kEditUndo, DeclareDocumentCommands);
    };
    cases.push_back({.name = "Undo (of Fade Out)", .prepare = fadeOut->run, .run = undo});
    cases.push_back({.name = "Redo (of Fade Out)",
                     .prepare =
                         [fadeOut, undo](test::LongCommandScene& s) {
                           fadeOut->run(s);
                           undo(s);
                         },
                     .run = [](test::LongCommandScene& s) {
                       test::RunRegisteredCommand(s, cmd::kEditRedo, DeclareDocumentCommands);
                     }});
    // The whole file, without the device's time limit, over a file on disk.
    cases.push_back({.name = "Save (after Fade Out)",
                     .prepare =
                         [fadeOut](test::LongCommandScene& s) {
                           fadeOut->run(s);
                           s.doc.timeLimit = -1;
                         },
                     .run = [](test::LongCommandScene& s) {
                       SaveDocument(s.context, ProcessTempFolder() / "long_work_bench_save.wav");
                     }});
  }
  return cases;
}

// True when |filter| is empty or one of its '|'-separated parts is part of
// |name| (a part starting with '=' must be the whole name).
bool MatchesFilter(const std::string& name, const std::string& filter) {
  if (filter.empty()) return true;
  size_t from = 0;
  while (true) {
    const size_t bar = filter.find('|', from);
    const std::string part = filter.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!part.empty() && (part[0] == '=' ? name == part.substr(1) : name.find(part) != std::string::npos)) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

}  // namespace
}  // namespace zandrel

int main(int argc, char** argv) {
  using namespace zandrel;
  bool allCores = false;
  bool sixteenBit = false;
  std::vector<double> fileMinutes = {10};
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all-cores") == 0) {
      allCores = true;
    } else if (std::strcmp(argv[i], "--sixteen-bit") == 0) {
      sixteenBit = true;
    } else if (std::strncmp(argv[i], "--minutes=", 10) == 0) {
      fileMinutes = {std::max(0.1, std::atof(argv[i] + 10))};
    } else if (std::strcmp(argv[i], "--window") == 0) {
      // The window's figures for the edits a person makes most, on a file
      // of ten minutes and one of an hour.
      fileMinutes = {10, 60};
      filter = "=Fade Out |=Normalize to 92%|=Undo (of Fade Out)|=Redo (of Fade Out)|=Save (after Fade Out)"
               "|=Granular Cloud...|=Add Silence (1 s in the middle)|=Paste (1 s in the middle)"
               "|=Save (with the device limit)";
    } else if (argv[i][0] != '-') {
      filter = argv[i];
    }
  }
  if (!allCores) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      std::printf("long_work_bench: pinned to core %d\n", cpu);
      break;
    }
  }
  constexpr double kGap = 0.25, kCancel = 0.30;
  bool allMet = true;
  for (const double minutes : fileMinutes) {
    const double kWindow = minutes >= 60 ? 0.15 : 0.10;
    std::map<int, std::vector<uint8_t>> files;
    const std::string title =
        std::string("command (") + std::to_string(static_cast<int>(minutes)) + "-minute stereo file)";
    std::printf("floors: a report every %.2f s, the window busy at most %.2f s at a time, a Cancel felt in %.2f s;"
                " each figure is followed by its ratio to its floor\n",
                kGap, kWindow, kCancel);
    std::printf("%-44s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n", title.c_str(), "work s", "first s", "gap s", "gap/.25",
                "UI s", "UImax s", kWindow > 0.1 ? "UIm/.15" : "UIm/.10", "cancel", "c/.30");
    std::vector<LongCommandCase> cases = WindowCases();
    for (const LongCommandCase& c : test::LongCommandCases()) cases.push_back(c);
    for (const test::LongCommandCase& c : cases) {
      if (!MatchesFilter(c.name, filter)) continue;
      const int bits = c.sixteenBitOnly || sixteenBit ? 16 : 24;
      if (!files.count(bits)) files[bits] = test::LongCommandWav(minutes * 60.0, bits);
      const Run full = RunOnce(c, files[bits], false);
      const TimingHost::Figures& f = full.figures;
      // An edit without long work has nothing to cancel.
      const Run cancelled = f.works > 0 ? RunOnce(c, files[bits], true) : Run{};
      const double ui = full.total - f.workSeconds;
      const bool window = f.longestBusy <= kWindow;
      const bool met = window && (f.works == 0 ? full.message.empty()
                                               : f.longestGap <= kGap && cancelled.figures.cancelled &&
                                                     cancelled.figures.cancel <= kCancel);
      allMet = allMet && met;
      std::printf("%-44s %7.2f %7.3f %7.3f %7.2f %7.2f %7.3f %7.2f %7.3f %7.2f%s\n",
                  (c.name + (bits == 16 ? " (16-bit)" : "")).c_str(), f.workSeconds, f.firstReport, f.longestGap,
                  f.longestGap / kGap, ui, f.longestBusy, f.longestBusy / kWindow, cancelled.figures.cancel,
                  cancelled.figures.cancel / kCancel, met ? "" : "  <- over");
      if (f.works == 0 && !full.message.empty()) std::printf("    ran no long work: %s\n", full.message.c_str());
      // A saved file goes only now: unlinking a large file takes a while.
      std::error_code ec;
      std::filesystem::remove(ProcessTempFolder() / "long_work_bench_save.wav", ec);
      std::fflush(stdout);
    }
  }
  std::printf("long_work_bench: %s\n", allMet ? "every command met its goals" : "some commands missed a goal");
  return 0;
}
