/*
 * Builds a new multi-sample instrument from the .wav files of a folder, or from a SmplTrek kit
 * file that is first unpacked into one. ImportFolderAfter splits the work in two. Its compute step
 * runs as long work: it lists, orders and loads the files into a KitLoad. Its commit step runs on
 * the user-interface thread: it replays the load report and calls CommitFolder to replace the
 * document. A SmplTrek kit takes the same path, with one extra step first on the worker that
 * writes the kit's embedded WAV blocks into a temporary folder, which FolderRemover deletes.
 */
#include "kits/folder_import.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>

#include "kits/kit_text.h"
#include "platform/atomic_file.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/text_format.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStkFilter = "SmplTrek Kit Files (*.stk)|*.stk|All Files (*.*)|*.*||";

// One candidate file, carried from the listing through sorting and loading into the commit. note
// stays -1 when no note was found or detection is off. own is filled only by
// KitSampleLoader::Load, and only when notes are detected.
struct FolderSample {
  fs::path path;
  std::string name;
  int note = -1;
  std::vector<uint8_t> pcm;
  std::optional<Region> own;  // the file's own one-region instrument data
};

bool IsWavName(std::string_view name) { return EndsWithIgnoringAsciiCase(name, ".wav"); }

// The caller must make sure four bytes exist at |at|; ExtractSmplTrekBlocks does this with its p +
// 12 < size bound.
uint32_t ReadLE32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// Near the end of |bytes| this returns false instead of reading past the end.
bool FourCCAt(std::span<const uint8_t> bytes, size_t at, const char* id) {
  return at + 4 <= bytes.size() && std::equal(id, id + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Removes a folder and everything in it when the scope ends, however it ends.
class FolderRemover {
 public:
  explicit FolderRemover(fs::path folder) : folder_(std::move(folder)) {}
  // The error_code overload keeps the destructor from throwing. An empty path, meaning no folder
  // was made, removes nothing.
  ~FolderRemover() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;

 private:
  fs::path folder_;
};

bool ImportFolderAfter(CQuorvelDoc& doc, const fs::path& folder, bool detectNotes, const std::string& title,
                       const KitWorkRunner& runner, const std::function<std::string()>& before);
void CommitFolder(CQuorvelDoc& doc, const std::string& title, uint32_t rate, std::vector<uint8_t> joined,
                  const std::vector<FolderSample>& loaded, const KitLoadReport& loading);

// The name a folder is known by, also when the path ends with a separator.
std::string FolderName(const fs::path& folder) {
  fs::path p = folder;
  // "/kits/drums/" has an empty filename, so its parent "/kits/drums" is used, which gives
  // "drums".
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace

bool ImportWavFolder(CQuorvelDoc& doc, const fs::path& folder, bool detectNotes, const std::string& title,
                     const KitWorkRunner& runner) {
  return ImportFolderAfter(doc, folder, detectNotes, title, runner, {});
}

namespace {

// ImportWavFolder, with |before| run first on the worker (a SmplTrek kit's
// extraction): when it returns a text, that is shown and nothing imported.
bool ImportFolderAfter(CQuorvelDoc& doc, const fs::path& folder, bool detectNotes, const std::string& title,
                       const KitWorkRunner& runner, const std::function<std::string()>& before) {
  KitLoad<FolderSample> kit;
  std::string refusal;
  bool replaced = false;
  // Both lambdas capture these locals by reference, so the runner has to be done with them before
  // this function returns.
  LongWork work;
  work.title = before ? "Import SmplTrek kit" : "Import Wavs From Folder";
  work.compute = [&](const std::function<bool(double)>& progress) {
    return kit.Run([&] {
      // A non-empty text from |before| ends the work as done with a refusal and no samples. Replay
      // then shows it as the nothing-loaded message.
      if (before) refusal = before();
      if (!refusal.empty()) return true;
      std::vector<FolderSample> files;
      std::vector<std::string> notRegular;
      std::error_code ec;
      // The error_code forms never throw. A folder that cannot be opened, or an error during the
      // listing, ends the loop and keeps what was found so far.
      for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsWavName(name)) continue;
        std::error_code typeError;
        // Only regular files: a named pipe called *.wav would never finish
        // reading. A folder is no file at all; anything else is left out.
        if (!it->is_regular_file(typeError)) {
          // When a type check fails, the entry does not count as a directory either, so it is
          // reported as not regular.
          if (!it->is_directory(typeError)) notRegular.push_back(name);
          continue;
        }
        files.push_back({it->path(), name, -1, {}, {}});
      }
      std::sort(notRegular.begin(), notRegular.end(), FileNameLess);
      for (std::string& name : notRegular) kit.report.AddSkipped(std::move(name), "it is not a regular file");
      // A folder whose .wav entries are all non-regular also ends here, and those entries are
      // still reported as skipped.
      if (files.empty()) {
        refusal = "No WAV files found in the selected folder.";
        return true;
      }
      std::stable_sort(files.begin(), files.end(),
                       [](const FolderSample& a, const FolderSample& b) { return FileNameLess(a.name, b.name); });
      if (detectNotes) {
        bool anyNote = false;
        for (FolderSample& f : files) {
          f.note = ParseNoteFromFileName(f.name);
          anyNote |= f.note >= 0;
        }
        if (anyNote) {
          // Noted files first by note (equal notes in name order), then the
          // others in name order.
          std::stable_sort(files.begin(), files.end(), [](const FolderSample& a, const FolderSample& b) {
            // Example: notes 60, -1, 48 become 48, 60, -1. Unnoted files compare equal to one
            // another, so they keep their name order.
            if ((a.note >= 0) != (b.note >= 0)) return a.note >= 0;
            return a.note >= 0 && a.note < b.note;
          });
        }
      }

      KitSampleLoader loader(kit.report, "Failed to load file: %s",
                             "Sample Rate Mismatch:\nFile: %s\nExpected: %d Hz\nFound: %d Hz\n\nSkipping this file.");
      for (size_t i = 0; i < files.size(); ++i) {
        // Progress before file i is i / size, so it never reaches 1 here. A false return means
        // Cancel: Run passes the cancellation on, and the commit does not run.
        if (!progress(static_cast<double>(i) / static_cast<double>(files.size()))) return false;
        FolderSample& f = files[i];
        // The files that are kept stay in sorted order. CommitFolder depends on that order for
        // each file's neighbouring notes.
        std::optional<std::vector<uint8_t>> pcm = loader.Load(f.path, detectNotes ? &f.own : nullptr);
        if (!pcm) continue;
        f.pcm = std::move(*pcm);
        kit.samples.push_back(std::move(f));
      }
      kit.rate = loader.Rate();
      if (kit.samples.empty()) refusal = "No valid WAV files could be loaded from the folder.";
      return true;
    });
  };
  work.commit = [&] {
    // Replay returns false only when out of memory. Any refusal has already been shown by Replay,
    // because samples is empty whenever refusal is set.
    if (!kit.Replay(doc, refusal) || !refusal.empty()) return;
    // joined holds a value here, because Run reserved room whenever samples is non-empty and
    // memory held it.
    CommitFolder(doc, title, kit.rate, std::move(*kit.joined), kit.samples, kit.report);
    replaced = true;
  };
  RunKitWork(runner, work);
  return replaced;
}

void CommitFolder(CQuorvelDoc& doc, const std::string& title, uint32_t rate, std::vector<uint8_t> joined,
                  const std::vector<FolderSample>& loaded, const KitLoadReport& loading) {
  LogSink* log = doc.GetLog();
  // ------------------------------------------------------------ commit --
  BeginKitReplace(doc, rate, std::move(joined), "key");
  InstrumentData& inst = doc.instrument;
  inst.params.pitch = 0;
  inst.params.attack = 0;
  inst.params.release = 0;
  inst.params.timeMode = "off";

  bool anyNote = false;
  int64_t frames = 0;
  const size_t count = loaded.size();
  for (size_t i = 0; i < count; ++i) {
    const FolderSample& f = loaded[i];
    // The data is mono 16-bit, two bytes per frame, and Load has already trimmed any odd byte.
    const int64_t n = static_cast<int64_t>(f.pcm.size() / 2);
    Region region;
    // Regions lie end to end in the joined audio, in the order of |loaded|, matching how the data
    // is appended below.
    region.startSample = frames;
    region.endSample = frames + n;
    if (f.note < 0) {
      // Drum-kit key: index 0 gets 36 and index 5 gets 41, capped at 127. The index counts every
      // loaded file, including noted ones.
      region.loKey = region.hiKey = region.rootNote =
          static_cast<int32_t>(std::min<int64_t>(36 + static_cast<int64_t>(i), 127));
    } else {
      anyNote = true;
      region.rootNote = f.note;
      const int p = i == 0 ? -1 : loaded[i - 1].note;
      // Zones split halfway between neighbouring notes, using integer division. Example: for notes
      // 48, 52, 60, the file with note 52 gets low key 48 + (52 - 48) / 2 = 50 and high key 52 +
      // (60 - 52) / 2 = 56. The first file starts at 0, and a noted file followed by none ends at
      // 127.
      region.loKey = p < 0 ? 0 : p + (f.note - p) / 2;
      const int m = i + 1 == count ? -1 : loaded[i + 1].note;
      region.hiKey = m < 0 ? 127 : f.note + (m - f.note) / 2;
    }
    if (f.own) {
      // A file that says which keys play it and where it loops (the AKAI
      // export's pad files do) keeps that.
      anyNote = true;
      region.loKey = std::clamp(f.own->loKey, 0, 127);
      region.hiKey = std::clamp(f.own->hiKey, 0, 127);
      region.rootNote = std::clamp(f.own->rootNote, 0, 127);
      if (f.own->HasLoop()) {
        // Loop points are counted from the file's own first frame, so they are clamped to 0..n and
        // then shifted by this region's start.
        region.loopStart = frames + std::clamp<int64_t>(f.own->loopStart, 0, n);
        region.loopEnd = frames + std::clamp<int64_t>(f.own->loopEnd, 0, n);
        region = region.WithLoopInside();
      }
    }
    inst.regions.push_back(region);
    // Together these inserts add exactly the bytes Run reserved, so they stay within the capacity
    // that BeginKitReplace carried over.
    doc.audio.data.insert(doc.audio.data.end(), f.pcm.begin(), f.pcm.end());
    frames += n;
  }
  SetKitIdentity(doc, title);

  LogF(log, "--- Folder Import: %s ---", title.c_str());
  loading.WriteLines(log);
  LogF(log, "Imported %d WAV files (%s mode)", static_cast<int>(count), anyNote ? "Instrument" : "Drum Kit");
  LogKitFormat(log, doc.audio, false);
  LogKitMapping(log, inst.regions);
  WarnKitRegionCount(doc, true);
  EndKitReplace(doc);
}

}  // namespace

std::vector<std::string> ReadSmplTrekSampleNames(std::span<const uint8_t> bytes) {
  std::vector<std::string> names;
  std::string run;
  // Scanning stops at the first "RIFF", where the embedded WAV data begins. A run still open at
  // that point, or at the end, is not counted.
  for (size_t i = 0; i < bytes.size() && !FourCCAt(bytes, i, "RIFF"); ++i) {
    const uint8_t byte = bytes[i];
    if (byte >= 0x20 && byte <= 0x7E) {
      run += static_cast<char>(byte);
      continue;
    }
    // A run of printable bytes ends at any other byte. It counts only when it has at least 4
    // characters and ends in ".wav".
    if (run.size() >= 4 && IsWavName(run)) names.emplace_back(FileNamePart(run));
    run.clear();
  }
  return names;
}

std::vector<fs::path> ExtractSmplTrekBlocks(std::span<const uint8_t> bytes, const fs::path& target) {
  std::vector<fs::path> written;
  const std::vector<std::string> names = ReadSmplTrekSampleNames(bytes);
  std::error_code ec;
  fs::create_directories(target, ec);
  size_t nextName = 0;
  const size_t size = bytes.size();
  for (size_t p = 0; p + 12 < size;) {
    if (!FourCCAt(bytes, p, "RIFF") || !FourCCAt(bytes, p + 8, "WAVE")) {
      ++p;
      continue;
    }
    // 64-bit: a size field near 4 GiB must not wrap to a tiny block.
    const uint64_t length = uint64_t{ReadLE32(bytes, p + 4)} + 8;
    // Example: a size field of 36 gives a 44-byte block. A header that is too short or runs past
    // the end is skipped by one byte, so a later header can still be found.
    if (length < 12 || length > size - p) {
      ++p;
      continue;
    }
    // Names go in order to the blocks that pass the checks, even when the write fails. The Unknown
    // number counts only written files: after two written files, the next unnamed block is
    // Unknown_03.wav.
    std::string name = nextName < names.size() ? names[nextName++]
                                               : Format("Unknown_%02d.wav", static_cast<int>(written.size() + 1));
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
      name = Format("Unknown_%02d.wav", static_cast<int>(written.size() + 1));
    const fs::path path = target / name;
    std::string error;
    if (WriteFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data() + p), static_cast<size_t>(length)),
            &error))
      written.push_back(path);
    // Jumping past the whole block means RIFF bytes inside it are never taken as another block.
    p += static_cast<size_t>(length);
  }
  return written;
}

std::vector<fs::path> ExtractSmplTrekKit(const fs::path& kit, const fs::path& target) {
  // There is no size limit: the whole kit is read into memory.
  const std::optional<std::vector<uint8_t>> bytes = ReadRegularFile(kit, std::numeric_limits<size_t>::max());
  if (!bytes || bytes->empty()) return {};
  return ExtractSmplTrekBlocks(*bytes, target);
}

bool ImportSmplTrekKit(CQuorvelDoc& doc, const fs::path& kit, const KitWorkRunner& runner) {
  const fs::path& temp = ProcessTempFolder();
  const fs::path folder = temp.empty() ? fs::path() : MakeUniqueFolder(temp, "stk-");
  if (folder.empty()) {
    ShowMessage("Could not create a temporary folder for the kit's files.", MessageIcon::Error);
    return false;
  }
  // Declared before the import, so the folder and its extracted files are removed when this
  // function returns, on every path.
  FolderRemover remover(folder);
  // Note detection is off, so the kit's samples get successive keys from 36 in name order.
  return ImportFolderAfter(doc, folder, false, kit.stem().string(), runner, [&]() -> std::string {
    return ExtractSmplTrekKit(kit, folder).empty() ? "Something wrong, or a wrong STK file." : "";
  });
}

void OnImportWavsFromFolder(CQuorvelDoc& doc, const SaveModifiedCallback& saveModified,
                            const KitWorkRunner& runner) {
  if (saveModified && !saveModified()) return;
  const std::optional<fs::path> folder =
      AskFolder(CurrentSettings().GetString("Settings", "FolderImportLastDir", ""));
  if (!folder) return;
  // The folder is stored as soon as it is chosen, whether or not the import then succeeds.
  CurrentSettings().SetString("Settings", "FolderImportLastDir", folder->string());
  ImportWavFolder(doc, *folder, true, FolderName(*folder), runner);
}

void OnImportSmplTrekKit(CQuorvelDoc& doc, const SaveModifiedCallback& saveModified, const KitWorkRunner& runner) {
  if (saveModified && !saveModified()) return;
  const std::optional<fs::path> file = AskKitFile("StkImportLastDir", kStkFilter);
  if (!file) return;
  ImportSmplTrekKit(doc, *file, runner);
}

}  // namespace zandrel
