#include "kits/akai_kit.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "document/instrument_chunks.h"
#include "kits/akai_program.h"
#include "kits/kit_text.h"
#include "platform/atomic_file.h"
#include "platform/file_dialogs.h"
#include "platform/message_host.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "platform/text_format.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAkaiFilter = "Akai Kit Files (*.xpm)|*.xpm|All Files (*.*)|*.*||";
// The most keygroups (or pads) with samples an import takes. An MPC program
// holds at most 128; twice that leaves room for programs other tools wrote,
// while a program that names one sample thousands of times (each keygroup
// gets its own copy of the frames in the document) is refused before any
// sample is loaded.
constexpr size_t kMaxAkaiKeygroups = 256;

// The frames of one sample file, loaded once and shared by every keygroup
// that plays it.
struct SharedPcm {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  size_t size() const { return bytes->size(); }
  std::vector<uint8_t>::const_iterator begin() const { return bytes->begin(); }
  std::vector<uint8_t>::const_iterator end() const { return bytes->end(); }
};

// One keygroup the import has found its sample for. Notes are MIDI notes.
struct AkaiKitSample {
  SharedPcm pcm;
  int64_t sampleStart = 0;
  int64_t sampleEnd = 0;
  int64_t loopStart = -1;
  int64_t loopEnd = -1;
  int32_t lowNote = 0;
  int32_t highNote = 0;
  int32_t rootNote = 0;
};

// The text before the last "." (the whole text when it has none).
std::string WithoutExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The files |samples| hold, each counted once.
int DistinctFiles(const std::vector<AkaiKitSample>& samples) {
  std::set<const std::vector<uint8_t>*> files;
  for (const AkaiKitSample& s : samples) files.insert(s.pcm.bytes.get());
  return static_cast<int>(files.size());
}

// Where a program may keep a sample: beside it, in "Samples" beside it, in
// the folder above, or (for a name with folders) by its file name beside it.
// Links are followed only where they stay inside the candidate's folder (the
// folder above for its candidate); a refused one is logged.
std::optional<fs::path> FindAkaiSample(KitPathResolver& resolver, const fs::path& folder, const std::string& name) {
  std::vector<std::optional<fs::path>> candidates;
  const std::optional<fs::path> direct = resolver.Resolve(folder, name);
  candidates.push_back(direct);
  if (direct) {
    candidates.push_back(resolver.Resolve(folder, "Samples/" + name));
    if (folder.has_parent_path() && folder.parent_path() != folder)
      candidates.push_back(resolver.Resolve(folder.parent_path(), name));
  }
  // Without folders in the name this is the first candidate again.
  if (FileNamePart(name) != name) candidates.push_back(resolver.Resolve(folder, FileNamePart(name)));
  return FirstExistingCandidate(candidates);
}

// One region of the document as the export writes it.
struct PlannedPad {
  size_t region = 0;
  int64_t start = 0;
  int64_t count = 0;
};

// The keys each zone plays in an MPC program, where every key sounds the
// one keygroup that holds it. The device's zones share their boundary key
// (the save's key repair makes neighbours meet on one key), and a zone may
// overlap others; on the MPC a key in two keygroups sounds both samples.
// Each key goes to one zone: the zone whose root it is; else, of the zones
// that hold it, the one that starts highest (at a shared boundary, the zone
// above, so that a program of 0-63 and 64-127 comes back as it was); else,
// among zones starting on the same key, the one whose root is nearest (the
// later one on a tie). A zone gets the run of its keys that holds its root
// (or its longest run); one left with no key gets nothing.
std::vector<std::optional<std::pair<int, int>>> KeysOfOneKeygroupEach(const std::vector<Region>& zones) {
  struct Zone {
    int lo, hi, root;
  };
  std::vector<Zone> z;
  for (const Region& r : zones) z.push_back({MidiNote(r.loKey), MidiNote(r.hiKey), MidiNote(r.rootNote)});
  std::vector<int> owner(128, -1);
  for (int key = 0; key < 128; ++key) {
    int best = -1;
    const auto better = [&](int i) {
      if (best < 0) return true;
      const Zone& a = z[static_cast<size_t>(i)];
      const Zone& b = z[static_cast<size_t>(best)];
      if ((a.root == key) != (b.root == key)) return a.root == key;
      if (a.lo != b.lo) return a.lo > b.lo;
      return std::abs(a.root - key) <= std::abs(b.root - key);
    };
    for (size_t i = 0; i < z.size(); ++i)
      if (z[i].lo <= key && key <= z[i].hi && better(static_cast<int>(i))) best = static_cast<int>(i);
    owner[static_cast<size_t>(key)] = best;
  }
  std::vector<std::optional<std::pair<int, int>>> keys(z.size());
  for (size_t i = 0; i < z.size(); ++i) {
    std::optional<std::pair<int, int>> chosen;
    for (int key = 0; key < 128; ++key) {
      if (owner[static_cast<size_t>(key)] != static_cast<int>(i)) continue;
      int last = key;
      while (last + 1 < 128 && owner[static_cast<size_t>(last + 1)] == static_cast<int>(i)) ++last;
      const bool holdsRoot = key <= z[i].root && z[i].root <= last;
      const bool chosenHoldsRoot = chosen && chosen->first <= z[i].root && z[i].root <= chosen->second;
      if (!chosen || holdsRoot || (!chosenHoldsRoot && last - key > chosen->second - chosen->first))
        chosen = std::make_pair(key, last);
      key = last;
    }
    keys[i] = chosen;
  }
  return keys;
}

// Replaces the document with the loaded samples (user-interface thread).
void CommitAkaiKit(CQuorvelDoc& doc, const fs::path& xpm, bool drum, uint32_t rate, std::vector<uint8_t> joined,
                   std::vector<AkaiKitSample>& samples, const KitLoadReport& loading);

}  // namespace

bool ImportAkaiKit(CQuorvelDoc& doc, const fs::path& xpm, const SaveModifiedCallback& saveModified,
                   const KitWorkRunner& runner) {
  const std::optional<std::string> text = ReadRegularFileText(xpm, std::numeric_limits<size_t>::max());
  if (!text) {
    ShowMessage("Could not open the selected file for reading.", MessageIcon::Error);
    return false;
  }
  CAKAIParse parser;
  AkaiProgram program;
  std::string error;
  if (!parser.LoadProgram(*text, program, error)) {
    ShowMessage("Parsing Failed:\n" + error, MessageIcon::Error);
    return false;
  }
  const std::vector<AkaiImportRegion> regions = CAKAIParse::ProgramToImportRegions(program);
  const bool drum = program.IsDrum();
  if (regions.empty()) {
    ShowMessage("No sample regions found in the Akai kit file.", MessageIcon::Warning);
    return false;
  }
  if (regions.size() > kMaxAkaiKeygroups) {
    const char* what = drum ? "pads" : "keygroups";
    ShowMessage(Format("This Akai program has %zu %s with samples; the import takes at most %zu.", regions.size(),
                       what, kMaxAkaiKeygroups),
                MessageIcon::Warning);
    return false;
  }
  if (saveModified && !saveModified()) return false;

  // Off the user-interface thread: find and load the samples.
  KitLoad<AkaiKitSample> kit;
  bool replaced = false;
  LongWork work;
  work.title = "Import AKAI Keygroup/Kit";
  work.compute = [&](const std::function<bool(double)>& progress) {
    return kit.Run([&] {
      KitSampleLoader loader(kit.report, "Failed to load file: %s",
                             "Sample Rate Mismatch:\nFile: %s\nExpected: %d Hz\nFound: %d Hz\n\nSkipping this file.");
      KitPathResolver resolver(&kit.report);
      const fs::path folder = xpm.parent_path();
      // Every file once, however many keygroups play it; nullopt: left out.
      std::map<fs::path, std::optional<SharedPcm>> files;
      for (size_t i = 0; i < regions.size(); ++i) {
        if (!progress(static_cast<double>(i) / static_cast<double>(regions.size()))) return false;
        const AkaiImportRegion& r = regions[i];
        std::string name = r.sampleName;
        if (!EndsWithIgnoringAsciiCase(name, ".wav")) name += ".wav";
        const std::optional<fs::path> path = FindAkaiSample(resolver, folder, name);
        if (!path) {
          loader.LogFailed(name);
          continue;
        }
        auto [file, first] = files.try_emplace(*path);
        if (first) {
          std::optional<std::vector<uint8_t>> pcm = loader.Load(*path);
          if (pcm) file->second = SharedPcm{std::make_shared<const std::vector<uint8_t>>(std::move(*pcm))};
        }
        if (!file->second) continue;
        kit.samples.push_back({*file->second, r.sampleStart, r.sampleEnd, r.loopStart, r.loopEnd, r.lowNote,
                               r.highNote, r.rootNote});
      }
      kit.rate = loader.Rate();
      return true;
    });
  };
  work.commit = [&] {
    if (!kit.Replay(doc, "No valid WAV files could be loaded from the Akai kit.", MessageIcon::Error) ||
        kit.samples.empty()) {
      return;
    }
    CommitAkaiKit(doc, xpm, drum, kit.rate, std::move(*kit.joined), kit.samples, kit.report);
    replaced = true;
  };
  RunKitWork(runner, work);
  return replaced;
}

namespace {

void CommitAkaiKit(CQuorvelDoc& doc, const fs::path& xpm, bool drum, uint32_t rate, std::vector<uint8_t> joined,
                   std::vector<AkaiKitSample>& samples, const KitLoadReport& loading) {
  LogSink* log = doc.GetLog();
  BeginKitReplace(doc, rate, std::move(joined), drum ? "key" : "legato");
  std::stable_sort(samples.begin(), samples.end(),
                   [](const AkaiKitSample& a, const AkaiKitSample& b) { return a.rootNote < b.rootNote; });

  InstrumentData& inst = doc.instrument;
  inst.params.pitch = 0;
  inst.params.attack = 0;
  inst.params.release = drum ? 255 : 0;
  inst.params.timeMode = "off";

  int64_t frames = 0;
  for (const AkaiKitSample& s : samples) {
    const int64_t n = static_cast<int64_t>(s.pcm.size() / 2);
    Region region;
    if (s.sampleStart < 0 || s.sampleEnd <= s.sampleStart) {
      region.startSample = frames;
      region.endSample = frames + n;
    } else {
      region.startSample = frames + std::min(s.sampleStart, n);
      region.endSample = frames + std::min(s.sampleEnd, n);
    }
    if (s.loopStart >= 0 && s.loopEnd > s.loopStart) {
      region.loopStart = frames + std::min(s.loopStart, n);
      region.loopEnd = frames + std::min(s.loopEnd, n);
    }
    region.loKey = s.lowNote;
    region.hiKey = s.highNote;
    region.rootNote = s.rootNote;
    inst.regions.push_back(region);
    doc.audio.data.insert(doc.audio.data.end(), s.pcm.begin(), s.pcm.end());
    frames += n;
  }

  const std::string fileName = xpm.filename().string();
  const std::string title = WithoutExtension(fileName);
  SetKitIdentity(doc, title);

  LogF(log, "--- Akai Kit Import: %s ---", fileName.c_str());
  loading.WriteLines(log);
  LogF(log, "Imported %s (%s mode)", title.c_str(), drum ? "Drum Kit" : "Instrument");
  LogKitFormat(log, doc.audio, true);
  LogF(log, "\nImport Successful: %d files combined into %d regions", DistinctFiles(samples),
       static_cast<int>(inst.regions.size()));
  LogKitMapping(log, inst.regions);
  WarnKitRegionCount(doc, false);
  EndKitReplace(doc);
}

}  // namespace

bool ExportAkaiKeygroup(const CQuorvelDoc& doc, const fs::path& xpm) {
  LogSink* log = doc.GetLog();
  const CWavLoader& audio = doc.audio;
  const InstrumentParams& params = doc.instrument.params;
  const std::vector<Region>& regions = doc.instrument.regions;
  const fs::path folder = xpm.parent_path();

  AkaiProgram program;
  program.valid = true;
  program.programName = WithoutExtension(doc.GetTitle().empty() ? std::string("Untitled") : doc.GetTitle());
  program.type = "Keygroup";
  program.applicationVersion = "3.0.0";
  program.programVolume = 0.7f;
  program.keygroupNumKeygroups = static_cast<int32_t>(regions.size());

  const size_t frameSize = size_t{audio.format.nChannels} * (audio.format.wBitsPerSample / 8u);
  const int64_t frames = audio.FrameCount();

  // The regions that have frames inside the audio, with the names they get
  // when every file can be written.
  std::vector<PlannedPad> plan;
  std::set<std::string> plannedNames;
  int existing = 0;
  int plannedPad = 1;
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    const int64_t start = std::max<int64_t>(r.startSample, 0);
    const int64_t count = std::min(r.endSample, frames) - start;
    if (count <= 0) continue;
    plan.push_back({i, start, count});
  }
  // The keys of the keygroups, among the regions whose files can be written.
  std::vector<Region> zones;
  std::vector<size_t> zoneOfPad(plan.size(), SIZE_MAX);
  for (size_t k = 0; k < plan.size(); ++k) {
    if (static_cast<uint64_t>(plan[k].start + plan[k].count) * frameSize > audio.data.size()) continue;
    zoneOfPad[k] = zones.size();
    zones.push_back(regions[plan[k].region]);
  }
  const std::vector<std::optional<std::pair<int, int>>> zoneKeys = KeysOfOneKeygroupEach(zones);
  for (size_t k = 0; k < plan.size(); ++k) {
    if (zoneOfPad[k] == SIZE_MAX || !zoneKeys[zoneOfPad[k]]) continue;
    const std::string name =
        Format("Pad%02d_Note%03d.wav", plannedPad++, static_cast<int>(regions[plan[k].region].rootNote));
    if (plannedNames.insert(name).second) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(folder / name, ec))) ++existing;
    }
  }
  if (existing > 0 &&
      !AskYesNo(Format("%d of the sample files this export writes already exist in %s.\nReplace them?", existing,
                       folder.c_str()),
                MessageIcon::Warning))
    return false;

  int pad = 1;
  for (size_t k = 0; k < plan.size(); ++k) {
    const PlannedPad& p = plan[k];
    const Region& r = regions[p.region];
    const int regionNumber = static_cast<int>(p.region) + 1;
    // First and last key of its keygroup; -1 when it plays none.
    const std::pair<int, int> keys = zoneOfPad[k] == SIZE_MAX || !zoneKeys[zoneOfPad[k]]
                                         ? std::make_pair(-1, -1)
                                         : *zoneKeys[zoneOfPad[k]];
    const std::string name = Format("Pad%02d_Note%03d.wav", pad, static_cast<int>(r.rootNote));
    const fs::path path = folder / name;
    if (static_cast<uint64_t>(p.start + p.count) * frameSize > audio.data.size()) {
      LogF(log, "Region %d exceeds audio data bounds. Skipping.", regionNumber);
      continue;
    }
    if (keys.first < 0) {
      LogF(log, "Region %d plays no key of its own (other regions hold all of its keys). Skipping.", regionNumber);
      continue;
    }
    // After a failed file the names shift; a shifted name the user was not
    // asked about is never replaced.
    std::error_code ec;
    if (!plannedNames.contains(name) && fs::exists(fs::symlink_status(path, ec))) {
      LogF(log, "Failed to save: %s", path.c_str());
      continue;
    }
    CWavLoader header;
    header.format = audio.format;
    header.extensibleFormat = audio.extensibleFormat;
    header.isExtensible = audio.isExtensible;
    // The region's keys, root and loop travel in the file too, so that the
    // folder of pad files reads back as the same instrument without the
    // program (Import Wavs From Folder).
    InstrumentData own;
    own.hasInstrument = true;
    own.params = params;
    own.regions = {r};
    WriteInstrumentChunkFor(own, p.start, p.start + p.count, header.chunks);
    WavWriteError error;
    const std::span<const uint8_t> bytes(audio.data.data() + static_cast<size_t>(p.start) * frameSize,
                                         static_cast<size_t>(p.count) * frameSize);
    if (!header.WriteTo(path, bytes, &error)) {
      ShowWavWriteError(error);
      LogF(log, "Failed to save: %s", path.c_str());
      continue;
    }

    AkaiInstrument in;
    in.number = pad;
    in.volume = static_cast<float>(static_cast<double>(static_cast<float>(params.amplitude) * 0.7f) / 100.0);
    in.pan = static_cast<float>(params.pan) / 127.0f * 0.5f + 0.5f;
    in.oneShot = false;
    in.mono = false;
    in.polyphony = 16;
    in.lowNote = keys.first;
    in.highNote = keys.second;
    in.warpTempo = params.bpm;
    in.stretchPercentage = 100;
    in.volumeAttack = static_cast<float>(params.attack) / 255.0f;
    in.volumeDecay = 0.0f;
    in.volumeSustain = 1.0f;
    in.volumeRelease = static_cast<float>(params.release) / 255.0f;
    in.volumeHold = 0.0f;
    in.volumeDecayType = true;
    in.volumeADEnvelope = true;
    in.lfoType = "Sine";
    in.padNote = -1;

    AkaiLayer layer;
    layer.active = true;
    layer.sampleName = name.substr(0, name.size() - 4);
    layer.sampleFile = name;
    layer.tuneCoarse = params.pitch;
    layer.velStart = 0;
    layer.velEnd = 127;
    layer.sampleStart = 0;
    layer.sampleEnd = static_cast<int32_t>(std::min<int64_t>(p.count, INT32_MAX));
    if (r.loopStart >= 0 && r.loopEnd > r.loopStart) {
      const int64_t loopStart = std::max<int64_t>(r.loopStart - p.start, 0);
      const int64_t loopEnd = std::min<int64_t>(r.loopEnd - p.start, p.count);
      // A loop that lies outside its region has nothing left to loop.
      if (loopStart < loopEnd) {
        layer.loop = true;
        layer.loopStart = static_cast<int32_t>(std::min<int64_t>(loopStart, INT32_MAX));
        layer.loopEnd = static_cast<int32_t>(std::min<int64_t>(loopEnd, INT32_MAX));
      }
    }
    // Current MPC software loops through the slice fields and older programs
    // through the Loop fields: the loop goes into both. A slice loop runs to
    // the slice's end, so the slice ends where the loop does; without a loop
    // it ends with the file.
    layer.sliceEnd = layer.loop ? layer.loopEnd : layer.sampleEnd;
    layer.sliceLoop = layer.loop ? 1 : 0;
    layer.sliceLoopStart = layer.loopStart;
    layer.rootNote = ProgramRootNote(r.rootNote);
    layer.keyTrack = true;
    in.layers.push_back(std::move(layer));
    program.instruments.push_back(std::move(in));

    ++pad;
    LogF(log, "Exported region %d: %s (Note %d)", regionNumber, name.c_str(), static_cast<int>(r.rootNote));
  }

  std::string xml;
  CAKAIParse().GenerateProgramXml(program, xml);
  std::string error;
  if (!WriteFileAtomically(xpm, xml, &error)) {
    ShowMessage("Could not create the output .xpm file.", MessageIcon::Error);
    return false;
  }
  const int written = static_cast<int>(program.instruments.size());
  ShowMessage(Format("Successfully exported Akai kit:\n\n%s\n\nExported %d regions as WAV files.", xpm.c_str(),
                     written),
              MessageIcon::Information);
  LogF(log, "--- Akai Kit Export Complete ---\nFile: %s\nRegions: %d", xpm.c_str(), written);
  return true;
}

void OnImportAkaiKit(CQuorvelDoc& doc, const SaveModifiedCallback& saveModified, const KitWorkRunner& runner) {
  const std::optional<fs::path> file = AskKitFile("AkaiKitLastDir", kAkaiFilter);
  if (!file) return;
  ImportAkaiKit(doc, *file, saveModified, runner);
}

void OnExportAkaiKeygroup(const CQuorvelDoc& doc) {
  if (!doc.instrument.hasInstrument || doc.instrument.regions.empty()) {
    ShowMessage("No instrument data or regions to export.", MessageIcon::Warning);
    return;
  }
  if (doc.audio.data.empty()) {
    ShowMessage("No audio data to export.", MessageIcon::Error);
    return;
  }
  SaveFileRequest request;
  request.defaultPath = CurrentSettings().GetString("Settings", "AkaiKitLastDir", "");
  request.defaultExtension = "xpm";
  request.filter = kAkaiFilter;
  request.promptOverwrite = true;
  const std::optional<fs::path> file = AskSaveFile(request);
  if (!file) return;
  CurrentSettings().SetString("Settings", "AkaiKitLastDir", FolderOf(*file));
  ExportAkaiKeygroup(doc, *file);
}

}  // namespace zandrel
