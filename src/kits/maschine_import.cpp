/*
 * Imports a Maschine group or sound by scanning its bytes for sample paths instead of parsing its
 * structure. ReadMaschineSamplePaths collects ASCII and UTF-16LE runs that look like WAV paths, in
 * file order. GroupVelocityLayers then folds paths that differ only in their " V" number into one
 * entry, and only after that does ImportMaschineFile read list 0. It resolves each entry against
 * the root from FindMaschineLibraryRoot and loads the samples as long work; the commit step hands
 * them to CommitMaschine, which rebuilds the document. A group becomes a drum kit on white keys,
 * and a sound becomes an instrument zoned by the notes in its file names.
 */
#include "kits/maschine_import.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>

#include "kits/kit_text.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "platform/text_format.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Descriptions and patterns alternate, separated by '|', and the list ends with "||"; AskKitFile
// receives it as the dialog filter.
constexpr const char* kMaschineFilter =
    "Maschine Files (*.mxgrp;*.mxsnd)|*.mxgrp;*.mxsnd|Maschine Group File (*.mxgrp)|*.mxgrp|Maschine Sample Sound "
    "(*.mxsnd)|*.mxsnd||";

// One sample of the factory library is known under the wrong name in its
// groups: the side stick is stored as the snare's 24 layer.
constexpr const char* kMisnamedSideStick = "Samples/Drums/Snare/Snare AR50sAutumn V24.wav";
// GroupVelocityLayers stores this path in place of kMisnamedSideStick on an exact, case-sensitive
// match; grouping still keys on the misnamed path.
constexpr const char* kSideStick = "Samples/Drums/Snare/SideStick AR50sAutumn V24.wav";

// One loaded sample, kept in load order until CommitMaschine sorts sounds by note.
struct MaschineSample {
  std::vector<uint8_t> pcm;
  fs::path path;
  // Set from the resolved file name only for sounds; -1 otherwise or when no note is found.
  // CommitMaschine treats 0 like -1: only a note above 0 shapes a zone.
  int note = -1;
};

// Replaces the document with the loaded samples (user-interface thread).
void CommitMaschine(CQuorvelDoc& doc, const fs::path& file, bool sound, uint32_t rate, std::vector<uint8_t> joined,
                    std::vector<MaschineSample>& samples, const KitLoadReport& loading);

// The digits right after the first " V" (when it is not at the very start).
std::string VelocityDigits(const std::string& entry) {
  // A match at position 0 or 1 is refused, so a name must have at least two characters before "
  // V".
  const size_t at = entry.find(" V");
  if (at == std::string::npos || at <= 1) return {};
  size_t end = at + 2;
  while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9') ++end;
  // Example: "Kick V24.wav" gives at 4, and end stops at '.', so the result is "24"; "Kick
  // Vox.wav" gives "".
  return entry.substr(at + 2, end - at - 2);
}

// The sort key of a layer: its velocity number, 127 without one. An empty
// slot sorts after every layer, so a number above 127 cannot push the only
// layer of a sample out of list 0.
int64_t VelocitySortKey(const std::string& entry) {
  // Empty slots left by grouping sort last, after every real layer.
  if (entry.empty()) return std::numeric_limits<int64_t>::max();
  const std::string digits = VelocityDigits(entry);
  int64_t v = 127;
  // An entry without digits sorts as 127, so "Kick V200.wav" (key 200) sorts after it.
  if (digits.empty() || !ParseSaturatedInt(digits, v)) return 127;
  return v;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement is never scanned again. Example:
  // "A V24 V24" with "V24" to "VEL" gives "A VEL VEL".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::optional<std::vector<uint8_t>> ReadBytes(const fs::path& path, FileReadError* why) {
  // No size cap is applied: the limit passed is the largest size_t.
  return ReadRegularFile(path, std::numeric_limits<size_t>::max(), why);
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  // The error_code overload returns false for a missing or unreadable path instead of throwing.
  return fs::is_directory(path, ec);
}

// The k-th white key from C2, clamped to a MIDI note.
int32_t WhiteKeyFromC2(int64_t k) {
  // Semitone offsets of the seven white keys within an octave, starting at C.
  static constexpr int kSteps[7] = {0, 2, 4, 5, 7, 9, 11};
  // Example: k = 8 gives 36 + 12 + 2 = 50. k = 70 gives 156, which the clamp brings down to 127;
  // callers pass k from 0 up.
  const int64_t note = 36 + 12 * (k / 7) + kSteps[k % 7];
  return static_cast<int32_t>(std::clamp<int64_t>(note, 0, 127));
}

}  // namespace

namespace {

// A finished run of text (UTF-8, |characters| long): the sample path it
// holds, if any.
std::optional<std::string> SamplePathIn(const std::string& run, size_t characters) {
  // Runs of 10 characters or fewer are dropped. ".wav" is searched from index 1 and matched
  // case-sensitively, so a run starting with ".wav" does not count, and neither does ".WAV".
  if (characters <= 10 || run.find(".wav", 1) == std::string::npos) return std::nullopt;
  const size_t samples = run.find("Samples");
  // Cutting at "Samples" drops any absolute prefix, so the path resolves against the library root.
  if (samples != std::string::npos) return run.substr(samples);
  // A colon without "Samples" (such as a drive prefix) means the path cannot be made relative, so
  // the run is dropped.
  if (run.find(':') != std::string::npos) return std::nullopt;
  return run;
}

void AppendUtf8(std::string& out, uint32_t c) {
  // Standard UTF-8 encoding of one code point, using 1 to 4 bytes depending on its size.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The sample paths stored as UTF-16LE text, with the offset each run starts
// at: runs of characters (printable ASCII, or any other character that is
// not a control character) taken two bytes at a time from |first| on.
void ReadUtf16Paths(std::span<const uint8_t> bytes, size_t first,
                    std::vector<std::pair<size_t, std::string>>& found) {
  std::string run;
  size_t characters = 0, start = first;
  // Little-endian: the low byte comes first.
  auto unit = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
  // The loop needs two bytes per unit, so a trailing odd byte is never read.
  for (size_t at = first; at + 1 < bytes.size();) {
    uint32_t c = unit(at);
    size_t width = 2;
    // This excludes C0 and C1 controls, DEL, lone surrogates, U+FFFE and U+FFFF.
    bool text = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && (c < 0xD800 || c > 0xDFFF) && c < 0xFFFE);
    // A high surrogate followed by a low one forms one code point. Example: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size()) {
      const uint32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        width = 4;
        text = true;
      }
    }
    if (text) {
      // The recorded offset is that of the run's first unit, which is what later ordering sorts
      // by.
      if (characters == 0) start = at;
      AppendUtf8(run, c);
      ++characters;
    } else {
      // Only a run ended by a non-text unit is checked here.
      if (std::optional<std::string> path = SamplePathIn(run, characters)) found.emplace_back(start, *path);
      run.clear();
      characters = 0;
    }
    // Width 4 steps over the low surrogate; an unpaired high surrogate is non-text and steps 2.
    at += width;
  }
}

}  // namespace

void ReadMaschineSamplePaths(MaschineSampleLists& lists, std::span<const uint8_t> bytes) {
  // Each path with the offset its run starts at, so that paths stored in
  // either encoding come out in the order the file holds them.
  std::vector<std::pair<size_t, std::string>> found;
  std::string run;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const uint8_t byte = bytes[at];
    // Printable ASCII extends the run; any other byte ends it.
    if (byte >= 0x20 && byte <= 0x7E) {
      run += static_cast<char>(byte);
      continue;
    }
    // at - run.size() is the offset where the run began.
    if (std::optional<std::string> path = SamplePathIn(run, run.size())) found.emplace_back(at - run.size(), *path);
    run.clear();
  }
  // Newer files store their text as UTF-16LE, where every other byte of a
  // path is 0: the runs above never see such a path whole.
  ReadUtf16Paths(bytes, 0, found);
  ReadUtf16Paths(bytes, 1, found);
  // The stable sort keeps pass order for equal offsets.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [offset, path] : found) {
    lists.lists[0].push_back(std::move(path));
    // Empty entries keep lists 1 to 3 the same length as list 0.
    for (size_t k = 1; k < 4; ++k) lists.lists[k].emplace_back();
  }
}

void GroupVelocityLayers(MaschineSampleLists& lists) {
  auto& l = lists.lists;
  const size_t n = l[0].size();
  // All four lists are resized to list 0's length so index i means the same sample in each.
  for (auto& list : l) list.resize(n);
  bool joined = false;
  bool havePrevious = false;
  std::string previousKey;
  size_t group = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string entry = l[0][i];
    const std::string digits = VelocityDigits(entry);
    // Entries without velocity digits stay as they are and do not reset previousKey, so a layer
    // after one may still join an earlier group.
    if (digits.empty()) continue;
    // Example: "Kick V24.wav" and "Kick V48.wav" both key as "Kick VEL.wav".
    const std::string key = ReplaceAll(entry, "V" + digits, "VEL");
    const std::string stored = entry == kMisnamedSideStick ? std::string(kSideStick) : entry;
    // Only consecutive entries with the same key join; a different key starts a new group at index
    // i.
    if (!havePrevious || key != previousKey) {
      havePrevious = true;
      previousKey = key;
      group = i;
      l[0][i] = stored;
      for (size_t k = 1; k < 4; ++k) l[k][i].clear();
      continue;
    }
    // A joined entry's own row is emptied in all lists, and the compaction below drops it.
    for (auto& list : l) list[i].clear();
    int64_t v = 0;
    ParseSaturatedInt(digits, v);
    // Buckets of 32: velocity 48 goes to list 1 and 100 to list 3, while 24 lands in list 0 of the
    // group's row.
    const size_t target = v <= 32 ? 0 : v <= 64 ? 1 : v <= 96 ? 2 : 3;
    l[target][group] = stored;
    joined = true;
  }
  // When nothing joined, the lists keep their entries, only resized.
  if (!joined) return;

  MaschineSampleLists kept;
  for (size_t i = 0; i < n; ++i) {
    if (l[0][i].empty()) continue;
    // Example row {"Kick V100", "Kick V48", "", ""} sorts to V48, V100 and the empties, so list 0
    // gets the smallest velocity.
    std::array<std::string, 4> layers = {l[0][i], l[1][i], l[2][i], l[3][i]};
    std::stable_sort(layers.begin(), layers.end(), [](const std::string& a, const std::string& b) {
      return VelocitySortKey(a) < VelocitySortKey(b);
    });
    for (size_t k = 0; k < 4; ++k) kept.lists[k].push_back(std::move(layers[k]));
  }
  lists = std::move(kept);
}

fs::path FindMaschineLibraryRoot(const fs::path& folder) {
  fs::path current = folder;
  // |folder| and at most three parents are tried. ResolveKitPath may return no path, which counts
  // as not found.
  for (int level = 0; level < 4; ++level) {
    const std::optional<fs::path> samples = ResolveKitPath(current, "Samples");
    if (samples && IsDirectory(*samples)) return current;
    const fs::path parent = current.parent_path();
    // At the filesystem root the parent equals the path itself, so the climb stops.
    if (parent.empty() || parent == current) break;
    current = parent;
  }
  return folder;
}

bool ImportMaschineFile(CQuorvelDoc& doc, const fs::path& file, const KitWorkRunner& runner) {
  const std::string fileName = file.filename().string();
  FileReadError why = FileReadError::kNone;
  const std::optional<std::vector<uint8_t>> bytes = ReadBytes(file, &why);
  if (!bytes) {
    // A path that is not a regular file gets its own message; every other read failure gets the
    // generic one.
    ShowMessage(why == FileReadError::kNotRegular ? NotRegularFileMessage(fileName)
                                                  : std::string("Could not open the selected file for reading."),
                MessageIcon::Error);
    return false;
  }
  // The extension is compared case-folded, so ".MXSND" also counts as a sound.
  const bool sound = FoldAsciiCase(file.extension().string()) == ".mxsnd";
  MaschineSampleLists lists;
  ReadMaschineSamplePaths(lists, *bytes);
  GroupVelocityLayers(lists);
  // This is checked after grouping; entries removed by grouping were layers of kept ones.
  if (lists.lists[0].empty()) {
    ShowMessage(Format("No sample path could be read from %s: it names no WAV file.", fileName.c_str()),
                MessageIcon::Warning);
    return false;
  }

  // Off the user-interface thread: find and load the samples.
  KitLoad<MaschineSample> kit;
  // Set only by the commit step, so cancel or any failure returns false.
  bool replaced = false;
  LongWork work;
  work.title = "Import Maschine Group";
  // Captures the locals by reference, which RunKitWork must not outlive.
  work.compute = [&](const std::function<bool(double)>& progress) {
    return kit.Run([&] {
      const fs::path folder = file.parent_path();
      const fs::path root = FindMaschineLibraryRoot(folder);
      KitSampleLoader loader(kit.report, "Failed to load file:\n%s",
                             "Sample Rate Mismatch:\nFile: %s\nExpected: %d Hz\nFound: %d Hz");
      KitPathResolver resolver(&kit.report);
      const std::vector<std::string>& entries = lists.lists[0];
      for (size_t i = 0; i < entries.size(); ++i) {
        // The fraction is the share of entries done; a false from progress cancels the work.
        if (!progress(static_cast<double>(i) / static_cast<double>(entries.size()))) return false;
        const std::string& entry = entries[i];
        // Candidates in order: the entry under the library root, under the file's folder, then its
        // bare file name in that folder.
        const std::optional<fs::path> path =
            FirstExistingCandidate({resolver.Resolve(root, entry), resolver.Resolve(folder, entry),
                                    resolver.Resolve(folder, FileNamePart(entry))});
        if (!path) {
          loader.LogFailed(entry);
          continue;
        }
        std::optional<std::vector<uint8_t>> pcm = loader.Load(*path);
        if (!pcm) continue;
        kit.samples.push_back(
            {std::move(*pcm), *path, sound ? ParseNoteFromFileName(path->filename().string()) : -1});
      }
      kit.rate = loader.Rate();
      return true;
    });
  };
  work.commit = [&] {
    // Nothing changes when Replay reports a failure or no sample loaded.
    if (!kit.Replay(doc, Format("No sample of %s could be loaded.", file.filename().c_str())) || kit.samples.empty())
      return;
    CommitMaschine(doc, file, sound, kit.rate, std::move(*kit.joined), kit.samples, kit.report);
    replaced = true;
  };
  RunKitWork(runner, work);
  return replaced;
}

namespace {

void CommitMaschine(CQuorvelDoc& doc, const fs::path& file, bool sound, uint32_t rate, std::vector<uint8_t> joined,
                    std::vector<MaschineSample>& samples, const KitLoadReport& loading) {
  LogSink* log = doc.GetLog();
  // The stable sort orders samples by ascending note; samples at -1 come first, in load order.
  if (sound)
    std::stable_sort(samples.begin(), samples.end(),
                     [](const MaschineSample& a, const MaschineSample& b) { return a.note < b.note; });
  BeginKitReplace(doc, rate, std::move(joined), "key");
  InstrumentData& inst = doc.instrument;

  const size_t count = samples.size();
  int64_t frames = 0;
  for (size_t i = 0; i < count; ++i) {
    const MaschineSample& s = samples[i];
    // Each region advances by half its sample's byte count, so regions lie back to back in the
    // joined audio.
    const int64_t n = static_cast<int64_t>(s.pcm.size() / 2);
    Region region;
    region.startSample = frames;
    region.endSample = frames + n;
    // Chromatic fallback from 60: sample 3 gets 63, and from sample 67 on every sample gets 127.
    const int32_t chromatic = static_cast<int32_t>(std::min<int64_t>(60 + static_cast<int64_t>(i), 127));
    region.loKey = region.hiKey = region.rootNote = chromatic;
    if (sound && s.note > 0) {
      const int n0 = s.note;
      region.rootNote = n0;
      if (i == 0) {
        region.loKey = 0;
      } else {
        const int r = inst.regions.back().rootNote;
        // After a sample without a note (or one on the same note) the middle
        // would lie above this root: the zone must still reach its root.
        region.loKey = std::min(r + (n0 - r) / 2 + 1, n0);
      }
      if (i + 1 == count) {
        region.hiKey = 127;
      } else {
        const int m = samples[i + 1].note == 0 ? 127 : samples[i + 1].note;
        // Example: n0 = 48 and a next note of 52 give 50, and the next zone starts at 51, so zones
        // meet. Equal notes overlap on that one key.
        region.hiKey = n0 + (m - n0) / 2;
      }
    }
    inst.regions.push_back(region);
    doc.audio.data.insert(doc.audio.data.end(), s.pcm.begin(), s.pcm.end());
    frames += n;
  }
  if (!sound) {
    // A drum kit on the white keys from C2; neighbours share one key.
    for (size_t k = 0; k < count; ++k) {
      Region& r = inst.regions[k];
      r.rootNote = WhiteKeyFromC2(static_cast<int64_t>(k));
      // Each adjacent pair shares one key. Example: C2 covers 0 to 37, and D2 covers 37 to 39.
      r.loKey = k == 0 ? 0 : std::min(r.rootNote, inst.regions[k - 1].rootNote + 1);
      r.hiKey = k + 1 == count ? 127 : std::min(r.rootNote + 1, 127);
    }
  }
  inst.params.pitch = 0;
  inst.params.attack = 0;
  // A drum kit gets release 255; a sound gets 0.
  inst.params.release = sound ? 0 : 255;
  inst.params.timeMode = "off";

  const std::string fileName = file.filename().string();
  const std::string title = file.stem().string();
  SetKitIdentity(doc, title);
  LogF(log, "--- Maschine Group Import: %s ---", fileName.c_str());
  loading.WriteLines(log);
  LogF(log, "Imported %s (%s mode)", title.c_str(), sound ? "Instrument" : "Drum Kit");
  LogKitFormat(log, doc.audio, true);
  LogF(log, "\nImport Successful: %d files combined into %d regions", static_cast<int>(count),
       static_cast<int>(inst.regions.size()));
  LogKitMapping(log, inst.regions);
  WarnKitRegionCount(doc, false);
  EndKitReplace(doc);
}

}  // namespace

void OnImportMaschineGroup(CQuorvelDoc& doc, const SaveModifiedCallback& saveModified, const KitWorkRunner& runner) {
  // An empty callback skips the question; a false answer stops the command.
  if (saveModified && !saveModified()) return;
  const std::optional<fs::path> file = AskKitFile("MaschineLastDir", kMaschineFilter);
  if (!file) return;
  ImportMaschineFile(doc, *file, runner);
}

}  // namespace zandrel
