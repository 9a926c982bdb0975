// What every kit import shares: finding the sample files a kit names, loading
// them as mono 16-bit PCM, and replacing the document with the result.
//
// An import prepares everything first (reads the kit, resolves and loads the
// samples, checks them) and touches the document only once something can be
// built; a failure before that leaves document, history and log as they were.
// The replacement then runs in one go: playback stops, audio, instrument
// data, history and log are cleared, the new sample and regions go in, and the
// views are told that the document was replaced.
//
// Threads: finding and loading the samples is the long part of an import and
// runs as long work (KitWorkRunner): off the user-interface thread, with
// progress and Cancel, writing its log lines and the files it left out (with
// why) into a KitLoadReport that the user-interface thread replays before it
// commits. The loading shows no box itself: off the user-interface thread no
// box may be shown. Everything else runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/commands.h"
#include "document/quorvel_doc.h"

namespace zandrel {

// Runs an import's long work (CommandContext::RunLongWork): |compute| off
// the user-interface thread with progress and Cancel, then |commit| on it
// unless cancelled. An empty runner runs both in turn on the calling thread.
using KitWorkRunner = std::function<bool(LongWork&)>;
bool RunKitWork(const KitWorkRunner& runner, LongWork& work);

// The log lines of an import's loading, kept for the user-interface thread:
// the loading writes its lines to the report as its log, and the commit
// writes them out (KitLoad::Replay, or WriteLines once the replacement has
// cleared the log). It also keeps each file the import left out and why, so
// that the user learns of them all in one box instead of one box each.
class KitLoadReport final : public LogSink {
 public:
  // The most skipped files one summary names; the rest are counted.
  static constexpr size_t kSummaryNames = 20;

  void Clear() override {
    lines_.clear();
    skipped_.clear();
    skippedSeen_.clear();
  }
  void RemoveLastLine() override {
    if (!lines_.empty()) lines_.pop_back();
  }
  size_t LineCount() const override { return lines_.size(); }
  // Notes a file the import left out: |name| as the user knows it, |why| in
  // words that follow it ("it is not a valid RIFF file"). A file noted twice
  // for the same reason is named once.
  void AddSkipped(std::string name, std::string why);
  // One text naming each file left out and why (the first kSummaryNames,
  // then how many more), or "" when none was.
  std::string SkippedSummary() const;
  // Appends the lines to |log|, in their order.
  void WriteLines(LogSink* log) const;

 protected:
  void AddLine(std::string line) override { lines_.push_back(std::move(line)); }

 private:
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::string>> skipped_;  // name, why; in the order they came
  std::set<std::pair<std::string, std::string>> skippedSeen_;
};

// Asked before an import replaces a modified document (the save question):
// false means the user cancelled and nothing may change.
using SaveModifiedCallback = std::function<bool()>;

// Finds the file a kit names as |name| under |base|. The name may use "/" or
// "\"; "." and empty parts are skipped; each part matches a file of its
// folder exactly, else ignoring ASCII case (kits come from case-insensitive
// disks). A name that could leave |base| (a leading separator, a drive such as
// "C:", any ".." part) or that names nothing is refused: nullopt. So is a name
// that leads outside |base| through a symbolic link (the sample itself or a
// folder on the way), with a line on |log|. A part that matches nothing is
// kept as written, so the result need not exist.
std::optional<std::filesystem::path> ResolveKitPath(const std::filesystem::path& base, std::string_view name,
                                                    LogSink* log = nullptr);

// ResolveKitPath for the many names of one kit: each folder's names are read
// once, at the first name that does not match exactly, so that a kit of
// thousands of samples named in another case than on the disk costs one
// listing per folder instead of one per sample.
class KitPathResolver {
 public:
  explicit KitPathResolver(LogSink* log = nullptr) : log_(log) {}
  std::optional<std::filesystem::path> Resolve(const std::filesystem::path& base, std::string_view name);
  // How many folders were listed so far.
  size_t FoldersListed() const { return folders_.size(); }

 private:
  std::filesystem::path MatchPart(const std::filesystem::path& folder, const std::string& part);

  LogSink* log_;
  // Folder -> its names folded to lower case -> the first such name in byte order.
  std::map<std::filesystem::path, std::unordered_map<std::string, std::string>> folders_;
};

// The first candidate that exists, else the last one that was not refused
// (loaded all the same, so that its failure is reported with its path); nullopt
// when every candidate was refused.
std::optional<std::filesystem::path> FirstExistingCandidate(
    const std::vector<std::optional<std::filesystem::path>>& candidates);

// Loads kit samples one by one. The first sample kept fixes the kit's rate; a
// later one at another rate is left out. A sample is kept only when it can be
// edited and comes out of MixToMono and ConvertTo16Bit as mono 16-bit PCM;
// its data is cut to whole frames.
class KitSampleLoader {
 public:
  // Lines and boxes go to |report|. |failedFormat| logs a file that does not
  // load (one %s: the path); |mismatchFormat| a rate mismatch (%s path, %d
  // kit rate, %d its rate).
  KitSampleLoader(KitLoadReport& report, const char* failedFormat, const char* mismatchFormat)
      : report_(&report), failedFormat_(failedFormat), mismatchFormat_(mismatchFormat) {}

  // The sample's 16-bit mono frames, or nullopt (logged, and noted as left
  // out with why) when it is left out.
  // With |ownRegion|, a file that carries instrument data of exactly one
  // region (as the AKAI export writes its pad files) gives that region, its
  // frames counted from the file's first frame; other files give nullopt.
  std::optional<std::vector<uint8_t>> Load(const std::filesystem::path& path,
                                           std::optional<Region>* ownRegion = nullptr);
  // Logs a sample that could not be found at all (|path| as the kit names
  // it), and notes it as left out.
  void LogFailed(std::string_view path) const;
  uint32_t Rate() const { return rate_; }

 private:
  KitLoadReport* report_;
  const char* failedFormat_;
  const char* mismatchFormat_;
  uint32_t rate_ = 0;
};

// Plain mono 16-bit PCM at |rate|: the format of every imported kit.
PcmFormat KitFormat(uint32_t rate);

// Room for the joined audio of a kit, taken before the document is touched:
// nullopt when memory does not hold it (the import then ends with "Out of
// memory." and the document as it was).
std::optional<std::vector<uint8_t>> ReserveKitAudio(size_t totalBytes);

// Stops playback, empties the document (audio, instrument data) and its log,
// gives it the kit's format and |audio| (empty, with the room the samples
// need), and starts a multi-sample instrument with |playMode| and root
// note 60.
void BeginKitReplace(CQuorvelDoc& doc, uint32_t rate, std::vector<uint8_t> audio, const std::string& playMode);

// The PCM bytes of a kit's loaded samples together (each has a |pcm| vector).
template <class Sample>
size_t TotalPcmBytes(const std::vector<Sample>& samples) {
  size_t total = 0;
  for (const Sample& s : samples) total += s.pcm.size();
  return total;
}

// What an import's loading hands to its commit: the samples, their rate, the
// room for their joined audio, and the log lines and boxes of the loading.
template <class Sample>
struct KitLoad {
  KitLoadReport report;
  std::vector<Sample> samples;
  uint32_t rate = 0;
  std::optional<std::vector<uint8_t>> joined;
  bool outOfMemory = false;

  // On the worker: runs |load| (which fills |samples| and |rate|, writes
  // its log lines and boxes to |report|, and returns false when cancelled),
  // then reserves the joined audio's room before the document is touched.
  // An allocation failure anywhere drops what was loaded.
  template <class Load>
  bool Run(Load&& load) {
    try {
      if (!load()) return false;
      if (!samples.empty()) {
        joined = ReserveKitAudio(TotalPcmBytes(samples));
        outOfMemory = !joined;
      }
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    if (outOfMemory) std::vector<Sample>().swap(samples);
    return true;
  }

  // On the user-interface thread, first thing in the commit: shows what the
  // loading has to say in one box, the files it left out and why (with
  // |nothingLoaded| first, with |nothingIcon|, when no sample loaded and the
  // import says so).
  // When nothing will be built (no sample loaded, or the kit did not fit)
  // its lines go to the log as it is, before the box; otherwise they wait,
  // since the replacement clears the log, and the commit writes them into
  // the new one (KitLoadReport::WriteLines). False, after saying "Out of
  // memory.", when the kit did not fit and nothing may change.
  bool Replay(CQuorvelDoc& doc, const std::string& nothingLoaded = {},
              MessageIcon nothingIcon = MessageIcon::None) const {
    if (outOfMemory || samples.empty()) report.WriteLines(doc.GetLog());
    const std::string summary = report.SkippedSummary();
    if (samples.empty() && !outOfMemory && !nothingLoaded.empty()) {
      ShowMessage(summary.empty() ? nothingLoaded : nothingLoaded + "\n\n" + summary, nothingIcon);
    } else if (!summary.empty()) {
      ShowMessage(summary, MessageIcon::Warning);
    }
    if (!outOfMemory) return true;
    ShowMessage("Out of memory.", MessageIcon::Error);
    return false;
  }
};
// Clears the history, the path name and sets the title.
void SetKitIdentity(CQuorvelDoc& doc, const std::string& title);
// "Audio Format", "Channels", "Sample Rate", "Bits Per Sample", (with
// |alignAndByteRate| "Block Align" and "Average Bytes/Sec"), "Audio Data
// Size" and "Duration" lines of the document's audio.
void LogKitFormat(LogSink* log, const CWavLoader& audio, bool alignAndByteRate);
// "MIDI Mapping: C2 (36) to D2 (38)": the first and last region's roots.
void LogKitMapping(LogSink* log, const std::vector<Region>& regions);
// The warning box when there are more regions than the device keeps.
void WarnKitRegionCount(const CQuorvelDoc& doc, bool folderWording);
// Clears the modified flag and tells the views the document was replaced.
void EndKitReplace(CQuorvelDoc& doc);

// The folder part of a chosen path, as stored in the "...LastDir" settings.
std::string FolderOf(const std::filesystem::path& path);
// Asks for a kit file to open, starting in the folder kept in the settings
// value "Settings"/|lastDirValue|, and keeps the chosen file's folder there.
std::optional<std::filesystem::path> AskKitFile(const std::string& lastDirValue, const std::string& filter);

}  // namespace zandrel
