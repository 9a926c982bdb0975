#include "commands/editor_commands.h"

#include <algorithm>
#include <atomic>

#include "document/work_copy.h"
#include "platform/atomic_file.h"

namespace zandrel {

bool ClampCursorToAudio(CQuorvelDoc& doc, ViewSelection& view) {
  const int64_t frames = doc.FrameCount();
  if (view.cursorFrame <= frames) return false;
  view.cursorFrame = frames;
  doc.NotifySelectionChanged();
  return true;
}

void DeclareMenuBar(CommandRegistry& r) {
  r.AddMenu({"&File", 100});
  r.AddMenu({"&File/Export", 300});
  r.AddMenu({"&File/Recent Files", 600, true});
  r.AddMenu({"&Edit", 200});
  r.AddMenu({"&Play", 300});
  r.AddMenu({"&Audio", 400});
  r.AddMenu({"&Selection", 450});
  r.AddMenu({"&Region", 500});
  r.AddMenu({.path = "&ReTime", .order = 550, .title = "ReT&ime/ReSample"});
  r.AddMenu({"&Notes", 600});
  r.AddMenu({"&Tools", 700});
  r.AddMenu({"&View", 800});
  r.AddMenu({"&Help", 900});
}

namespace {

// Reads an undo snapshot back as long work: a long file's takes a while, and
// so may the end of its write, which the read waits for.
CQuorvelDoc::AudioReadRunner SnapshotReader(CommandContext& c, std::string title) {
  return [&c, title = std::move(title)](const std::function<bool(const WorkProgress&)>& read) {
    LongWork work{.title = title,
                  .compute = [&read](const std::function<bool(double)>& progress) { return read(progress); },
                  .commit = {}};
    return c.RunLongWork(work);
  };
}

// Passes the bytes of a file on to |to| in steps, reporting the share of
// |total| written after each; stops (false) once |progress| says so or
// |stop| is set.
class SteppedSink final : public ByteSink {
 public:
  SteppedSink(ByteSink& to, size_t total, const std::function<bool(double)>& progress, const std::atomic<bool>& stop)
      : to_(to), total_(std::max<size_t>(1, total)), progress_(progress), stop_(stop) {}
  bool Write(const void* bytes, size_t count) override {
    constexpr size_t kStep = size_t{4} << 20;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t at = 0;
    do {
      if (stop_.load() || !progress_(std::min(1.0, static_cast<double>(written_) / static_cast<double>(total_)))) {
        stopped = true;
        return false;
      }
      const size_t n = std::min(kStep, count - at);
      if (!to_.Write(p + at, n)) return false;
      at += n;
      written_ += n;
    } while (at < count);
    return true;
  }
  bool stopped = false;

 private:
  ByteSink& to_;
  size_t total_;
  const std::function<bool(double)>& progress_;
  const std::atomic<bool>& stop_;
  size_t written_ = 0;
};

}  // namespace

bool SaveDocument(CommandContext& c, const std::filesystem::path& path) {
  CQuorvelDoc* doc = c.Document();
  if (!doc) return false;
  return doc->OnSaveDocument(path, [&c, &path, doc](const CWavLoader& header, std::span<const uint8_t> audio,
                                                    WavWriteError* error) {
    AtomicFileWriter writer;
    if (!writer.Open(path)) {
      *error = WavWriteError{true, writer.Error(), writer.ErrorNumber()};
      return false;
    }
    // The work reads the document's audio: whatever would change it stops
    // the work first (the task host accepts no edit meanwhile).
    std::atomic<bool> stale{false};
    WorkCopy watch(*doc, [&stale] { stale = true; });
    bool written = false, committed = false, stopped = false;
    LongWork work{.title = "Saving " + path.filename().string(),
                  .compute =
                      [&](const std::function<bool(double)>& progress) {
                        SteppedSink sink(writer, audio.size(), progress, stale);
                        watch.Read([&] { written = header.WriteTo(sink, audio, error); });
                        stopped = sink.stopped || stale;
                        // A Cancel that came while the last bytes went out
                        // still keeps the old file.
                        if (!written || stopped || !progress(1.0)) return false;
                        committed = writer.Commit();
                        return committed;
                      },
                  .commit = {}};
    c.RunLongWork(work);
    // Renamed over the old file: saved, whatever came after.
    if (committed) return true;
    if (written && !stopped && !writer.Error().empty()) {
      *error = WavWriteError{false, writer.Error(), writer.ErrorNumber()};  // the commit failed
    } else if (!written && !stopped) {
      if (!writer.Error().empty()) {  // the system's reason for a failed write
        error->reason = writer.Error();
        error->errorNumber = writer.ErrorNumber();
      }
    } else {
      error->cancelled = true;
    }
    return false;
  });
}

void DeclareDocumentCommands(CommandRegistry& r) {
  auto withDocument = [](const CommandContext& c) { return c.Document() != nullptr; };
  r.Add({.id = cmd::kEditUndo,
         .text = "&Undo",
         .key = "Ctrl+Z",
         .menus = {{"&Edit", 100}},
         .contextMenus = {{"Edit", 200, "&Undo\tCtrl+Z"}, {"Loop Region", 300, "&Undo\tCtrl+Z"}},
         .toolbar = 200,
         .enabled = [](const CommandContext& c) { return c.Document() && c.Document()->CanUndo(); },
         .run =
             [](CommandContext& c) {
               // Undoing a lengthening edit shortens the audio under the cursor.
               c.Document()->Undo(SnapshotReader(c, "Undo"));
               ClampCursorToAudio(*c.Document(), c.Selection());
             }});
  r.Add({.id = cmd::kEditRedo,
         .text = "Redo",
         .key = "Ctrl+Y",
         .menus = {{"&Edit", 101}},
         .contextMenus = {{"Edit", 201, "Redo\tCtrl+Y"}, {"Loop Region", 301, "Redo\tCtrl+Y"}},
         .toolbar = 201,
         .enabled = [](const CommandContext& c) { return c.Document() && c.Document()->CanRedo(); },
         .run =
             [](CommandContext& c) {
               c.Document()->Redo(SnapshotReader(c, "Redo"));
               ClampCursorToAudio(*c.Document(), c.Selection());
             }});
  r.Add({.id = cmd::kExportWavWithoutLimits,
         .text = "Export Wav Without EP restrictions...",
         .menus = {{"&File/Export", 100}},
         .enabled = withDocument,
         .run = [](CommandContext& c) { c.Document()->OnExportWavWithoutLimits(); }});
  r.Add({.id = cmd::kExportOverview,
         .text = "Export Overview...",
         .menus = {{"&File/Export", 101}},
         .enabled = withDocument,
         .run = [](CommandContext& c) { c.Document()->OnExportOverview(); }});
  r.Add({.id = cmd::kExportInstrumentData,
         .text = "Export Instrument Data...",
         .menus = {{"&File/Export", 102}},
         .enabled = withDocument,
         .run = [](CommandContext& c) { c.Document()->OnExportInstrumentData(); }});
}

}  // namespace zandrel
