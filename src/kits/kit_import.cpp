/*
 * Shared steps of every kit import: resolving the sample paths a kit names without leaving its
 * folder, loading each sample as mono 16-bit PCM at one rate, collecting the files left out, and
 * replacing the document. KitPathResolver, KitSampleLoader and KitLoadReport run during the long
 * work and only write into a report. BeginKitReplace, SetKitIdentity, the Log and Warn helpers and
 * EndKitReplace are called in the commit, in that order in CommitFolder.
 */
#include "kits/kit_import.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>

#include "document/instrument_chunks.h"
#include "document/note_names.h"
#include "kits/kit_text.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/settings.h"
#include "platform/text_format.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link counts as existing even when its target is
  // missing. On error, the result is false.
  return fs::exists(fs::symlink_status(path, ec));
}

// True when |path| lies inside |base| once every link on the way is
// followed (parts that do not exist are taken as written).
bool StaysInside(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  const fs::path realBase = fs::weakly_canonical(base, ec);
  if (ec) return false;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = realBase.begin();
  auto p = real.begin();
  // Compares whole path elements, not strings: with base "/kits/a", the path "/kits/ab/x" fails at
  // "ab". Running out of |real| before |base| ends also fails.
  for (; b != realBase.end(); ++b, ++p) {
    // "/kits/a/" iterates as "/", "kits", "a", "" and the final empty element is not compared.
    if (b->empty() && std::next(b) == realBase.end()) break;  // a trailing separator
    if (p == real.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

bool RunKitWork(const KitWorkRunner& runner, LongWork& work) {
  if (runner) return runner(work);
  // Without a runner, progress always says continue. A false compute result, which means
  // cancelled, skips the commit.
  if (work.compute && !work.compute([](double) { return true; })) return false;
  if (work.commit) work.commit();
  return true;
}

void KitLoadReport::AddSkipped(std::string name, std::string why) {
  // The pair of name and reason is the key, so the same file skipped for a different reason is
  // listed again.
  if (!skippedSeen_.emplace(name, why).second) return;
  skipped_.emplace_back(std::move(name), std::move(why));
}

std::string KitLoadReport::SkippedSummary() const {
  if (skipped_.empty()) return {};
  std::string text = skipped_.size() == 1 ? std::string("1 file was left out of the import:\n")
                                          : Format("%zu files were left out of the import:\n", skipped_.size());
  // Example: with 25 skipped files, the first 20 are named, followed by "...and 5 more."
  const size_t named = std::min(skipped_.size(), kSummaryNames);
  for (size_t i = 0; i < named; ++i) text += "\n" + skipped_[i].first + ": " + skipped_[i].second + ".";
  if (skipped_.size() > named) text += Format("\n...and %zu more.", skipped_.size() - named);
  return text;
}

void KitLoadReport::WriteLines(LogSink* log) const {
  for (const std::string& line : lines_) Log(log, line);
}

// The entry of |folder| named |part|: the exact name when it exists, else the
// first name (in byte order) that equals it ignoring ASCII case, else |part|.
fs::path KitPathResolver::MatchPart(const fs::path& folder, const std::string& part) {
  // An exact match avoids listing the folder at all.
  if (Exists(folder / part)) return folder / part;
  auto [at, added] = folders_.try_emplace(folder);
  std::unordered_map<std::string, std::string>& names = at->second;
  // The folder is listed only once. If the listing fails, the empty map is cached as well, and
  // every later part is kept as written.
  if (added) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      auto [entry, inserted] = names.try_emplace(FoldAsciiCase(name), name);
      // When several names fold to the same key, the smallest one in byte order wins, whatever
      // order the directory returns them in.
      if (!inserted && name < entry->second) entry->second = std::move(name);
    }
  }
  const auto found = names.find(FoldAsciiCase(part));
  return folder / (found == names.end() ? part : found->second);
}

std::optional<fs::path> ResolveKitPath(const fs::path& base, std::string_view name, LogSink* log) {
  return KitPathResolver(log).Resolve(base, name);
}

std::optional<fs::path> KitPathResolver::Resolve(const fs::path& base, std::string_view name) {
  LogSink* log = log_;
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  // A drive ("C:", "c:\x") names another disk; a colon elsewhere is an
  // ordinary character on this system.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // Using <= lets the last part be read. A trailing separator yields an empty final part, which is
  // dropped. Example: "Samples\\Kick.wav" gives "Samples", "Kick.wav".
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  fs::path path = base;
  // Each part is matched inside the folder that the previous part resolved to.
  for (const std::string& part : parts) path = MatchPart(path, part);
  // A link in the kit (the sample, or its "Samples" folder) may point
  // anywhere on the disk; what it points at is no part of the kit.
  if (!StaysInside(base, path)) {
    LogF(log, "Skipping %s: a link leads it outside %s.", path.c_str(), base.c_str());
    return std::nullopt;
  }
  return path;
}

std::optional<fs::path> FirstExistingCandidate(const std::vector<std::optional<fs::path>>& candidates) {
  std::optional<fs::path> last;
  for (const std::optional<fs::path>& c : candidates) {
    if (!c) continue;
    if (Exists(*c)) return c;
    // Remembers the last candidate that was not refused and does not exist. Load then fails on it,
    // so the report names a real path.
    last = c;
  }
  return last;
}

void KitSampleLoader::LogFailed(std::string_view path) const {
  LogF(report_, failedFormat_, std::string(path).c_str());
  report_->AddSkipped(std::string(path), "its path leads outside the kit's folder");
}

std::optional<std::vector<uint8_t>> KitSampleLoader::Load(const fs::path& path, std::optional<Region>* ownRegion) {
  // Cleared first, so a file that is left out or has no single region never passes on an old
  // value.
  if (ownRegion) ownRegion->reset();
  CWavLoader wav;
  WavLoadReport loading;
  const std::string name = path.filename().string();
  if (!wav.LoadForEditing(path, &loading)) {
    LogF(report_, failedFormat_, path.c_str());
    std::string why = loading.refusal;
    // When the loader gives no reason, one is chosen from whether the file exists.
    if (why.empty()) why = Exists(path) ? "it could not be opened" : "it was not found";
    report_->AddSkipped(name, std::move(why));
    return std::nullopt;
  }
  std::string reason = UnsupportedFormatReason(wav);
  if (reason.empty()) {
    const PcmFormat& f = wav.format;
    // Files of more than two channels are not mixed; appended as they are
    // they would play as noise.
    if (f.nChannels != 1) reason = Format("it has %u channels", f.nChannels);
    else if (f.wBitsPerSample != 16 || f.nBlockAlign != 2)
      reason = Format("it stays %u-bit with %u-byte frames", f.wBitsPerSample, f.nBlockAlign);
  }
  if (!reason.empty()) {
    LogF(report_, "Warning: %s cannot be converted to mono 16-bit PCM (%s). Skipping this file.", path.c_str(),
         reason.c_str());
    report_->AddSkipped(name, "it cannot be converted to mono 16-bit PCM (" + reason + ")");
    return std::nullopt;
  }
  const uint32_t rate = wav.format.nSamplesPerSec;
  // Only a sample that passed the format checks fixes the rate. A sample refused earlier never
  // sets it.
  if (rate_ == 0) {
    rate_ = rate;
  } else if (rate != rate_) {
    LogF(report_, mismatchFormat_, path.c_str(), static_cast<int>(rate_), static_cast<int>(rate));
    report_->AddSkipped(name, Format("its sample rate is %u Hz, not the %u Hz of the first sample", rate, rate_));
    return std::nullopt;
  }
  // A stray odd byte would shift every later sample of the kit by a byte.
  wav.data.resize(wav.data.size() / 2 * 2);
  if (ownRegion && FindListInfo(wav.chunks)) {
    InstrumentData own;
    // The frame count comes from the trimmed data, so the region is measured against what is
    // actually appended.
    ParseInstrumentChunk(wav.chunks, static_cast<int64_t>(wav.data.size() / 2), own, nullptr);
    if (own.hasInstrument && own.regions.size() == 1) *ownRegion = own.regions.front();
  }
  return std::move(wav.data);
}

// Fields in order: PCM tag, 1 channel, rate, byte rate, block align 2, 16 bits. For 44100 Hz the
// byte rate is 88200.
PcmFormat KitFormat(uint32_t rate) { return PcmFormat{kWaveFormatPcm, 1, rate, rate * 2, 2, 16}; }

std::optional<std::vector<uint8_t>> ReserveKitAudio(size_t totalBytes) {
  std::vector<uint8_t> audio;
  try {
    // reserve throws length_error above max_size and bad_alloc when memory runs out; both end as
    // nullopt.
    audio.reserve(totalBytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return audio;
}

void BeginKitReplace(CQuorvelDoc& doc, uint32_t rate, std::vector<uint8_t> audio, const std::string& playMode) {
  doc.ClearAudio();  // stops playback first
  if (LogSink* log = doc.GetLog()) log->Clear();
  doc.audio.format = KitFormat(rate);
  // clear keeps the capacity, so the room reserved earlier moves into the document with the
  // vector.
  audio.clear();
  doc.audio.data = std::move(audio);
  InstrumentData& inst = doc.instrument;
  inst.hasInstrument = true;
  inst.params.playMode = playMode;
  inst.params.rootNote = 60;
  inst.params.sampleMode = "multi";
}

void SetKitIdentity(CQuorvelDoc& doc, const std::string& title) {
  doc.undoHistory.Clear();
  doc.SetPathName({});
  doc.SetTitle(title);
}

void LogKitFormat(LogSink* log, const CWavLoader& audio, bool alignAndByteRate) {
  const PcmFormat& f = audio.format;
  LogF(log, "Audio Format: %u (%s)", f.wFormatTag, f.wFormatTag == kWaveFormatPcm ? "PCM" : "Compressed");
  LogF(log, "Channels: %u (%s)", f.nChannels, f.nChannels == 1 ? "Mono" : "Stereo");
  LogF(log, "Sample Rate: %lu Hz", static_cast<unsigned long>(f.nSamplesPerSec));
  LogF(log, "Bits Per Sample: %u-bit", f.wBitsPerSample);
  if (alignAndByteRate) {
    LogF(log, "Block Align: %u bytes", f.nBlockAlign);
    LogF(log, "Average Bytes/Sec: %lu", static_cast<unsigned long>(f.nAvgBytesPerSec));
  }
  LogF(log, "Audio Data Size: %llu bytes", static_cast<unsigned long long>(audio.data.size()));
  // The guard avoids dividing by a zero rate.
  if (f.nBlockAlign != 0 && f.nSamplesPerSec != 0)
    LogF(log, "Duration: %.3f seconds", static_cast<double>(audio.FrameCount()) / f.nSamplesPerSec);
}

void LogKitMapping(LogSink* log, const std::vector<Region>& regions) {
  if (regions.empty()) return;
  // These are the first and last regions in region order, not the lowest and highest keys.
  const int first = regions.front().rootNote;
  const int last = regions.back().rootNote;
  LogF(log, "MIDI Mapping: %s (%d) to %s (%d)", MidiNoteName(first).c_str(), first, MidiNoteName(last).c_str(), last);
}

void WarnKitRegionCount(const CQuorvelDoc& doc, bool folderWording) {
  const int count = static_cast<int>(doc.instrument.regions.size());
  const int limit = doc.MaxDeviceRegions();
  // At or under the device limit there is no box.
  if (count <= limit) return;
  ShowMessage(folderWording
                  ? Format("WARNING:\nThis import has %d regions, which exceeds the EP limit of %d regions.\nWhen "
                           "saving, only the first %d regions will be kept.\n\nTo avoid issues, remove the extra "
                           "regions you don't need.",
                           count, limit, limit)
                  : Format("WARNING:\nThis kit has %d regions, which exceeds the EP limit of %d regions.\nWhen "
                           "saving, only the first %d regions will be kept.\n\nTo avoid issues, remove the extra "
                           "regions you don't need and make sure the total number of regions stays under the "
                           "limit.",
                           count, limit, limit),
              MessageIcon::None);
}

void EndKitReplace(CQuorvelDoc& doc) {
  // The document is marked unmodified after the replacement.
  doc.SetModifiedFlag(false);
  doc.UpdateAllViews(DocumentChange::kReplaced);
}

std::string FolderOf(const fs::path& path) { return path.parent_path().string(); }

std::optional<fs::path> AskKitFile(const std::string& lastDirValue, const std::string& filter) {
  OpenFileRequest request;
  request.defaultPath = CurrentSettings().GetString("Settings", lastDirValue, "");
  request.filter = filter;
  std::optional<fs::path> file = AskOpenFile(request);
  // The chosen file's folder is stored only when a file was chosen. Cancel leaves the setting as
  // it was.
  if (file) CurrentSettings().SetString("Settings", lastDirValue, FolderOf(*file));
  return file;
}

}  // namespace zandrel
