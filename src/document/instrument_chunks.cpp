#include "document/instrument_chunks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "document/note_names.h"
#include "platform/json_nesting.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr size_t kSmplSize = 36;
// A smpl loop record: identifier, type (0 forward), start frame, end frame
// (inclusive), fraction, play count (0 endless).
constexpr size_t kSmplLoopSize = 24;
constexpr size_t kAcidSize = 24;
// Flags of the acid chunk that the instrument decides; readers take a loop
// without the one-shot flag, and the root note only with its flag.
constexpr uint32_t kAcidOneShot = 0x01;
constexpr uint32_t kAcidRootNoteSet = 0x02;
// The tempos an instrument may carry; the readers bring others into range.
constexpr float kMinBpm = 1.0f;
constexpr float kMaxBpm = 9999.0f;

std::string NumberText(int32_t v) { return Format("%d", v); }
std::string NumberText(float v) { return Format("%g", static_cast<double>(v)); }

const RiffChunk* FindChunk(const std::vector<RiffChunk>& chunks, std::string_view id) {
  for (const RiffChunk& c : chunks)
    if (c.Is(id)) return &c;
  return nullptr;
}
RiffChunk* FindChunk(std::vector<RiffChunk>& chunks, std::string_view id) {
  for (RiffChunk& c : chunks)
    if (c.Is(id)) return &c;
  return nullptr;
}

// The loop records a smpl chunk's data really holds: no more than it
// declares, nor than its bytes carry.
size_t HeldSmplLoops(const std::vector<uint8_t>& d) {
  if (d.size() < kSmplSize) return 0;
  return std::min<size_t>(ReadLE32(d.data() + 28), (d.size() - kSmplSize) / kSmplLoopSize);
}

// Walks the loop records a smpl chunk holds: |visit| sees each (it may
// change it) with its 1-based number and says whether it stays; the others
// are taken out and the loop count follows.
void FilterSmplLoops(RiffChunk& smpl, const std::function<bool(uint8_t* loop, size_t number)>& visit) {
  std::vector<uint8_t>& d = smpl.data;
  if (d.size() < kSmplSize) return;
  const size_t held = HeldSmplLoops(d);
  size_t kept = 0;
  for (size_t i = 0; i < held; ++i) {
    const size_t at = kSmplSize + kept * kSmplLoopSize;
    if (visit(d.data() + at, i + 1)) {
      ++kept;
      continue;
    }
    d.erase(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + kSmplLoopSize));
    WriteLE32(d.data() + 28, ReadLE32(d.data() + 28) - 1);
  }
  smpl.size = static_cast<uint32_t>(d.size());
}

// Replaces the loop records of a smpl chunk (at least kSmplSize bytes) by
// forward loops over |loops| (first and last frame); the sampler data behind
// them stays.
void ReplaceSmplLoops(RiffChunk& smpl, const std::vector<std::pair<uint32_t, uint32_t>>& loops) {
  std::vector<uint8_t>& d = smpl.data;
  const auto first = d.begin() + static_cast<std::ptrdiff_t>(kSmplSize);
  d.erase(first, first + static_cast<std::ptrdiff_t>(HeldSmplLoops(d) * kSmplLoopSize));
  std::vector<uint8_t> records(loops.size() * kSmplLoopSize, 0);
  for (size_t i = 0; i < loops.size(); ++i) {
    WriteLE32(records.data() + i * kSmplLoopSize + 8, loops[i].first);
    WriteLE32(records.data() + i * kSmplLoopSize + 12, loops[i].second);
  }
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(kSmplSize), records.begin(), records.end());
  WriteLE32(d.data() + 28, static_cast<uint32_t>(loops.size()));
  smpl.size = static_cast<uint32_t>(d.size());
}

// ---------------------------------------------------------------- reading --

// Reads typed values out of one parsed TNGE object. A key that is absent
// gives the default; a value of the wrong type or out of range for the field
// is skipped (the default is used) and named in the log.
class JsonReader {
 public:
  JsonReader(const json& object, LogSink* log, std::string context)
      : object_(object), log_(log), context_(std::move(context)) {}

  int32_t Int32(const char* key, int32_t fallback) const {
    const std::optional<double> v = Number(key, /*allowBool=*/true);
    if (!v) return fallback;
    const double whole = std::trunc(*v);  // a fraction is truncated toward zero
    return InRange<int32_t>(key, whole) ? static_cast<int32_t>(whole) : fallback;
  }

  int64_t Int64(const char* key, int64_t fallback) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return fallback;
    // Integers are taken exactly; a double only covers 53 bits.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      Skip(key);
      return fallback;
    }
    const std::optional<double> v = Number(key, /*allowBool=*/false);
    if (!v) return fallback;
    const double whole = std::trunc(*v);
    return InRange<int64_t>(key, whole) ? static_cast<int64_t>(whole) : fallback;
  }

  float Float(const char* key, float fallback) const {
    const std::optional<double> v = Number(key, /*allowBool=*/true);
    if (!v) return fallback;
    const float f = static_cast<float>(*v);
    if (!std::isfinite(f)) {
      Skip(key);
      return fallback;
    }
    return f;
  }

  std::string String(const char* key, const char* fallback) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return fallback;
    if (!it->is_string()) {
      Skip(key);
      return fallback;
    }
    return it->get<std::string>();
  }

 private:
  std::optional<double> Number(const char* key, bool allowBool) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return std::nullopt;
    if (it->is_boolean() && allowBool) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    Skip(key);
    return std::nullopt;
  }

  template <typename T>
  bool InRange(const char* key, double v) const {
    // The upper bound is exclusive: 2^63 itself does not fit an int64.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = -lo;
    if (v >= lo && v < hi) return true;
    Skip(key);
    return false;
  }

  void Skip(const char* key) const {
    LogF(log_, "Warning: TNGE %s\"%s\" has an invalid value; the default is used.", context_.c_str(), key);
  }

  const json& object_;
  LogSink* log_;
  std::string context_;
};

// A value that is of the right type but outside what the instrument can
// hold is brought to the nearest end of its range, as the acid reader does
// with its tempo: written back unchecked, a root of 2147483647 would become a
// smpl unity note of 2147483647 and an acid root of 0xFFFF.
template <typename T>
T ClampedOnRead(const char* key, T value, T lo, T hi, LogSink* log) {
  const T kept = std::clamp(value, lo, hi);
  if (kept != value) {
    LogF(log, "Warning: TNGE \"%s\" %s is outside %s..%s; %s is used.", key, NumberText(value).c_str(),
         NumberText(lo).c_str(), NumberText(hi).c_str(), NumberText(kept).c_str());
  }
  return kept;
}

void ReadParams(const json& object, InstrumentParams& p, LogSink* log) {
  const JsonReader r(object, log, "");
  p.playMode = r.String("sound.playmode", "key");
  p.rootNote = ClampedOnRead<int32_t>("sound.rootnote", r.Int32("sound.rootnote", 60), 0, 127, log);
  p.pitch = r.Int32("sound.pitch", 0);
  p.pan = r.Int32("sound.pan", 0);
  p.amplitude = r.Int32("sound.amplitude", 100);
  p.attack = r.Int32("envelope.attack", 0);
  p.release = r.Int32("envelope.release", 0);
  p.timeMode = r.String("time.mode", "off");
  p.sampleMode = r.String("sample.mode", "multi");
  p.bpm = ClampedOnRead("sound.bpm", r.Float("sound.bpm", 120.0f), kMinBpm, kMaxBpm, log);
  p.loopStart = r.Int64("sound.loopstart", kNoLoop);
  p.loopEnd = r.Int64("sound.loopend", kNoLoop);
  // Read as 64 bits and kept in 32: the value must fit the field.
  const int64_t bars = r.Int64("sound.bars", 1);
  if (bars >= std::numeric_limits<int32_t>::min() && bars <= std::numeric_limits<int32_t>::max()) {
    p.bars = static_cast<int32_t>(bars);
  } else {
    LogF(log, "Warning: TNGE \"sound.bars\" has an invalid value; the default is used.");
    p.bars = 1;
  }
}

Region ReadRegion(const json& object, size_t index, LogSink* log) {
  const JsonReader r(object, log, Format("region %zu ", index + 1));
  Region region;
  region.startSample = r.Int64("sample.start", 0);
  region.endSample = r.Int64("sample.end", 0);
  region.loKey = r.Int32("sample.lokey", 0);
  region.hiKey = r.Int32("sample.hikey", 127);
  region.rootNote = r.Int32("sound.rootnote", 60);
  region.loopStart = r.Int64("sound.loopstart", kNoLoop);
  region.loopEnd = r.Int64("sound.loopend", kNoLoop);
  return region;
}

// Why the text is refused before it is parsed, or "" when it may be parsed.
// A parsed text costs about 75 bytes of memory per byte of text, so a large
// or deeply nested one is refused rather than parsed.
std::string TngeTextTooBig(std::string_view text) {
  if (text.size() > kMaxInstrumentTextBytes) {
    return Format("the instrument data is %zu bytes long, more than the %zu bytes an instrument can take",
                  text.size(), kMaxInstrumentTextBytes);
  }
  if (!JsonNestingWithin(text, kMaxInstrumentTextDepth)) {
    return Format("the instrument data nests more than %d levels deep", kMaxInstrumentTextDepth);
  }
  return {};
}

void ReadTngeText(std::string_view text, int64_t frameCount, InstrumentData& instrument, LogSink* targetLog) {
  // Hostile data can hold a million bad entries: warnings of one kind are
  // summed up rather than written a million times.
  StepLog step(targetLog);
  LogSink* log = step.Sink();
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (const std::string refused = TngeTextTooBig(text); !refused.empty()) {
    LogF(log, "Error parsing TNGE chunk: %s", refused.c_str());
    return;
  }
  json object;
  try {
    object = json::parse(text);
  } catch (const json::exception& e) {
    LogF(log, "Error parsing TNGE chunk: %s", e.what());
    return;
  }
  if (!object.is_object()) {
    LogF(log, "Error parsing TNGE chunk: the instrument data is not a JSON object");
    return;
  }

  instrument.hasInstrument = true;
  ReadParams(object, instrument.params, log);

  const auto regions = object.find("regions");
  size_t notObjects = 0;
  if (regions != object.end() && regions->is_array()) {
    for (size_t i = 0; i < regions->size(); ++i) {
      const json& element = (*regions)[i];
      if (element.is_object() && instrument.regions.size() >= kMaxRegionsRead) {
        LogF(log, "Warning: TNGE holds more than %zu regions; only the first %zu are read.", kMaxRegionsRead,
             kMaxRegionsRead);
        break;
      }
      if (!element.is_object()) {
        // Counted here rather than formatted a million times.
        if (++notObjects <= StepLog::kMaxPerKind) LogF(log, "Warning: TNGE region %zu is not an object; skipped.", i + 1);
        continue;
      }
      instrument.regions.push_back(ReadRegion(element, i, log));
    }
  }

  if (notObjects > StepLog::kMaxPerKind) LogF(log, "... and %zu more like it", notObjects - StepLog::kMaxPerKind);
  step.Finish();  // the sums belong to the regions, before the summary line

  // The single-sample form (how a sole region is saved) plays the whole
  // audio: it reads back as one region over all of it, with the global loop
  // when there is one.
  const InstrumentParams& p = instrument.params;
  const bool wholeLoop = p.loopStart != kNoLoop && p.loopEnd != kNoLoop;
  const bool singleSample = p.sampleMode == "single" && frameCount > 0;
  if (instrument.regions.empty() && (wholeLoop || singleSample)) {
    Region whole;
    whole.startSample = 0;
    whole.endSample = frameCount;
    whole.loopStart = wholeLoop ? p.loopStart : kNoLoop;
    whole.loopEnd = wholeLoop ? p.loopEnd : kNoLoop;
    whole.loKey = 0;
    whole.hiKey = 127;
    whole.rootNote = p.rootNote;
    instrument.regions.push_back(whole);
  }
  LogF(log, "Successfully parsed 'TNGE' instrument data with %d regions.", static_cast<int>(instrument.regions.size()));
}

// ---------------------------------------------------------------- writing --

// The tempo as a JSON number in the shortest decimal form that reads back as
// the same 32-bit value (120 prints as 120.0, 93.5 as 93.5).
ordered_json BpmJson(float bpm) {
  if (!std::isfinite(bpm)) bpm = 120.0f;
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bpm);
  double value = bpm;
  if (ec == std::errc()) std::from_chars(buffer, end, value);
  return ordered_json(value);
}

ordered_json RegionJson(const Region& r) {
  ordered_json o = ordered_json::object();
  o["sample.start"] = r.startSample;
  o["sample.end"] = r.endSample;
  o["sample.lokey"] = r.loKey;
  o["sample.hikey"] = r.hiKey;
  o["sound.rootnote"] = r.rootNote;
  o["sound.loopstart"] = r.loopStart;
  o["sound.loopend"] = r.loopEnd;
  return o;
}

// A sole region's loop travels as the global loop, which a reader turns
// back into a region only when both points are there: half a loop (which a
// file can hold) is written as none, so the text reads back as written.
void AddSingleRegionLoop(ordered_json& o, const Region& r) {
  if (r.loopStart == kNoLoop || r.loopEnd == kNoLoop) return;
  o["sound.loopstart"] = r.loopStart;
  o["sound.loopend"] = r.loopEnd;
}

// The regions with a non-zero end, or a null value when there is none.
ordered_json RegionsJson(const std::vector<Region>& regions) {
  ordered_json array = ordered_json::array();
  for (const Region& r : regions)
    if (r.endSample != 0) array.push_back(RegionJson(r));
  return array.empty() ? ordered_json() : array;
}

std::string Dump(const ordered_json& o) {
  // Strings read from a file may hold invalid UTF-8; replace rather than throw.
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void AppendSubChunk(std::vector<uint8_t>& out, const FourCC& id, const uint8_t* body, uint32_t size) {
  AppendFourCC(out, id);
  AppendLE32(out, size);
  out.insert(out.end(), body, body + size);
  if (size & 1) out.push_back(0);
}

// Stores |text| as the TNGE sub-chunk of the first LIST/INFO chunk (creating
// the chunk at the end of the list when there is none). Sub-chunks of other
// kinds are kept in order; the first TNGE is replaced in place and any later
// TNGE dropped, so the file holds the instrument exactly once.
void StoreTngeText(std::vector<RiffChunk>& chunks, const std::string& text, LogSink* log) {
  RiffChunk* list = FindListInfo(chunks);
  if (!list) {
    Log(log, "No LIST INFO chunk found. Creating new one.");
    RiffChunk created;
    created.id = MakeFourCC("LIST");
    created.data = {'I', 'N', 'F', 'O'};
    created.size = 4;
    chunks.push_back(std::move(created));
    list = &chunks.back();
  }

  std::vector<uint8_t> tnge(text.begin(), text.end());
  tnge.push_back(0);
  const FourCC tngeId = MakeFourCC("TNGE");

  std::vector<uint8_t> rebuilt = {'I', 'N', 'F', 'O'};
  bool stored = false;
  // Sub-chunks that overrun the chunk are dropped with what follows them.
  for (const InfoSubChunk& sub : WalkInfoSubChunks(*list).entries) {
    if (sub.id == tngeId) {
      if (!stored) AppendSubChunk(rebuilt, tngeId, tnge.data(), static_cast<uint32_t>(tnge.size()));
      stored = true;
    } else {
      AppendSubChunk(rebuilt, sub.id, sub.body.data(), static_cast<uint32_t>(sub.body.size()));
    }
  }
  if (!stored) {
    Log(log, "Adding TNGE chunk.");
    AppendSubChunk(rebuilt, tngeId, tnge.data(), static_cast<uint32_t>(tnge.size()));
  }
  list->data = std::move(rebuilt);
  list->size = static_cast<uint32_t>(list->data.size());
}

// A document without instrument data saves none: a TNGE sub-chunk in the
// chunks (one the file held, or one a JSON reader could not read) would
// give the device regions the window does not show. The LIST/INFO chunk
// travels with the instrument only, so it goes with its TNGE.
void RemoveTngeText(std::vector<RiffChunk>& chunks, LogSink* log) {
  const auto holdsTnge = [](const RiffChunk& c) {
    if (!c.Is("LIST") || c.data.size() < 4 || std::memcmp(c.data.data(), "INFO", 4) != 0) return false;
    for (const InfoSubChunk& sub : WalkInfoSubChunks(c).entries)
      if (FourCCIs(sub.id, "TNGE")) return true;
    return false;
  };
  const auto removed = std::remove_if(chunks.begin(), chunks.end(), holdsTnge);
  if (removed == chunks.end()) return;
  chunks.erase(removed, chunks.end());
  Log(log, "Removed the TNGE instrument data: the document holds no instrument.");
}

}  // namespace

InfoSubChunks WalkInfoSubChunks(const RiffChunk& list) {
  InfoSubChunks result;
  const std::vector<uint8_t>& d = list.data;
  uint64_t offset = 4;
  while (offset + 8 <= d.size()) {
    const uint64_t size = ReadLE32(d.data() + offset + 4);
    if (offset + 8 + size > d.size()) {
      result.malformed = true;
      break;
    }
    InfoSubChunk sub;
    std::memcpy(sub.id.data(), d.data() + offset, 4);
    sub.body = std::span<const uint8_t>(d.data() + offset + 8, static_cast<size_t>(size));
    result.entries.push_back(sub);
    offset += 8 + size + (size & 1);
  }
  return result;
}

const RiffChunk* FindListInfo(const std::vector<RiffChunk>& chunks) {
  for (const RiffChunk& c : chunks)
    if (c.Is("LIST") && c.data.size() >= 4 && std::memcmp(c.data.data(), "INFO", 4) == 0) return &c;
  return nullptr;
}

RiffChunk* FindListInfo(std::vector<RiffChunk>& chunks) {
  return const_cast<RiffChunk*>(FindListInfo(std::as_const(chunks)));
}

void ParseInstrumentChunk(const std::vector<RiffChunk>& chunks, int64_t frameCount, InstrumentData& instrument,
                          LogSink* log) {
  instrument.Reset();
  const RiffChunk* list = FindListInfo(chunks);
  if (!list) return;
  // Every sub-chunk is read, but a file of a hundred thousand of them must
  // not bury the log (and hold up the window) under as many lines: a run of
  // the same line is written once with its count, and lines of one kind are
  // summed up over all of them.
  StepLog bounded(log);
  RunLog runs(bounded.Sink());
  for (const InfoSubChunk& sub : WalkInfoSubChunks(*list).entries) {
    if (!FourCCIs(sub.id, "TNGE")) continue;
    const std::string_view text(reinterpret_cast<const char*>(sub.body.data()), sub.body.size());
    ReadTngeText(text, frameCount, instrument, runs.Sink());
  }
}

void ReadSmplChunk(const std::vector<RiffChunk>& chunks, InstrumentData& instrument, LogSink* log) {
  InstrumentParams& p = instrument.params;
  p.smplUnityNote = -1;
  const RiffChunk* smpl = FindChunk(chunks, "smpl");
  if (!smpl) {
    Log(log, "No 'smpl' chunk found in this WAV file.");
    return;
  }
  if (smpl->data.size() < 16) {
    Log(log, "'smpl' chunk skipped");
    return;
  }
  const int32_t unity = static_cast<int32_t>(ReadLE32(smpl->data.data() + 12));
  p.smplUnityNote = std::clamp(unity, 0, 127);
  LogF(log, "'smpl' chunk: dwMIDIUnityNote = %d (%s)", p.smplUnityNote, MidiNoteName(p.smplUnityNote).c_str());
  if (!instrument.hasInstrument) p.rootNote = p.smplUnityNote;
}

void ReadAcidChunk(const std::vector<RiffChunk>& chunks, InstrumentData& instrument, LogSink* log) {
  InstrumentParams& p = instrument.params;
  p.beats = 4;
  const RiffChunk* acid = FindChunk(chunks, "acid");
  if (!acid) return;
  if (acid->data.size() < kAcidSize) {
    Log(log, "'acid' chunk too small, skipped");
    return;
  }
  p.beats = static_cast<int32_t>(ReadLE32(acid->data.data() + 12));
  // The instrument's own tempo wins over the acid tempo unless it is the default.
  if (p.bpm == 120.0f) p.bpm = ReadLEFloat(acid->data.data() + 20);
  if (!std::isfinite(p.bpm) || p.bpm < kMinBpm || p.bpm > kMaxBpm) p.bpm = 120.0f;
  if (p.beats < 1) p.beats = 4;
  LogF(log, "BPM = %.2f, Beats = %d", p.bpm, p.beats);
}

std::string BuildInstrumentJson(const InstrumentData& instrument) {
  const InstrumentParams& p = instrument.params;
  const std::vector<Region>& regions = instrument.regions;
  ordered_json o = ordered_json::object();
  if (regions.size() == 1) AddSingleRegionLoop(o, regions.front());
  o["sound.playmode"] = p.playMode;
  o["sound.rootnote"] = p.rootNote;
  o["sound.pitch"] = p.pitch;
  o["sound.pan"] = p.pan;
  o["sound.amplitude"] = p.amplitude;
  if (p.playMode == "loop") o["sound.bpm"] = BpmJson(p.bpm);
  o["envelope.attack"] = p.attack;
  o["envelope.release"] = p.release;
  o["time.mode"] = p.timeMode;
  o["sample.mode"] = regions.size() == 1 ? std::string("single") : p.sampleMode;
  if (regions.size() >= 2) {
    ordered_json array = RegionsJson(regions);
    if (!array.is_null()) o["regions"] = std::move(array);
  }
  return Dump(o);
}

namespace {

// The regions an export of frames [selStart, selEnd) keeps, rebased to
// selStart.
std::vector<Region> RegionsInSelection(const InstrumentData& instrument, int64_t selStart, int64_t selEnd) {
  std::vector<Region> kept;
  for (const Region& r : instrument.regions) {
    if (!(r.endSample > selStart && r.startSample < selEnd)) continue;
    Region k = r;
    k.startSample = std::max(r.startSample, selStart) - selStart;
    k.endSample = std::min(r.endSample, selEnd) - selStart;
    auto rebase = [&](int64_t point) {
      if (point == kNoLoop) return point;
      return point < selStart ? int64_t{0} : std::min(point, selEnd) - selStart;
    };
    k.loopStart = rebase(r.loopStart);
    k.loopEnd = rebase(r.loopEnd);
    // A loop wholly outside the exported frames is no loop: rebased, it
    // would shrink to nothing at an end of the selection (0..0), which the
    // single-sample form reads back as a loop.
    if (r.HasLoop() && (r.loopEnd <= selStart || r.loopStart >= selEnd)) k.loopStart = k.loopEnd = kNoLoop;
    kept.push_back(k);
  }
  return kept;
}

}  // namespace

std::string BuildSelectionInstrumentJson(const InstrumentData& instrument, int64_t selStart, int64_t selEnd) {
  const std::vector<Region> kept = RegionsInSelection(instrument, selStart, selEnd);

  const InstrumentParams& p = instrument.params;
  ordered_json o = ordered_json::object();
  o["sound.playmode"] = p.playMode;
  o["sound.rootnote"] = p.rootNote;
  o["sound.pitch"] = p.pitch;
  o["sound.pan"] = p.pan;
  o["sound.amplitude"] = p.amplitude;
  o["sound.bpm"] = BpmJson(p.bpm);
  o["envelope.attack"] = p.attack;
  o["envelope.release"] = p.release;
  o["time.mode"] = p.timeMode;
  o["sample.mode"] = p.sampleMode;
  if (kept.size() == 1) AddSingleRegionLoop(o, kept.front());
  ordered_json array = RegionsJson(kept);
  if (!array.is_null()) o["regions"] = std::move(array);
  return Dump(o);
}

void WriteInstrumentChunk(std::vector<RiffChunk>& chunks, InstrumentData& instrument, LogSink* log) {
  if (!instrument.hasInstrument) {
    RemoveTngeText(chunks, log);
    return;
  }
  SortRegions(instrument.regions);
  StoreTngeText(chunks, BuildInstrumentJson(instrument), log);
}

void WriteInstrumentChunkFor(const InstrumentData& instrument, int64_t selStart, int64_t selEnd,
                             std::vector<RiffChunk>& chunks) {
  if (!instrument.hasInstrument) return;
  StoreTngeText(chunks, BuildSelectionInstrumentJson(instrument, selStart, selEnd), nullptr);
}

void UpdateSmplChunk(std::vector<RiffChunk>& chunks, const InstrumentData& instrument, uint32_t sampleRate,
                     LogSink* log) {
  if (!instrument.hasInstrument) return;
  const int32_t root = instrument.params.rootNote;
  if (RiffChunk* smpl = FindChunk(chunks, "smpl")) {
    if (smpl->data.size() >= 16) {
      WriteLE32(smpl->data.data() + 12, static_cast<uint32_t>(root));
      LogF(log, "Updated smpl chunk: dwMIDIUnityNote = %d (%s)", root, MidiNoteName(root).c_str());
    } else {
      Log(log, "Cannot update smpl chunk: size too small");
    }
    return;
  }
  Log(log, "No smpl chunk found. Creating new one.");
  RiffChunk created;
  created.id = MakeFourCC("smpl");
  created.data.assign(kSmplSize, 0);
  created.size = kSmplSize;
  if (sampleRate != 0) WriteLE32(created.data.data() + 8, static_cast<uint32_t>(1e9 / sampleRate));
  WriteLE32(created.data.data() + 12, static_cast<uint32_t>(root));
  chunks.push_back(std::move(created));
  LogF(log, "Created new smpl chunk with dwMIDIUnityNote = %d (%s)", root, MidiNoteName(root).c_str());
}

void FitSmplChunksToAudio(std::vector<RiffChunk>& chunks, uint32_t sampleRate, int64_t frameCount, LogSink* log) {
  // Layout of the chunk: a 36-byte header (sample period at 8, loop count at
  // 28), then 24-byte loop records (start frame at 8, end frame at 12, the
  // end inclusive), then sampler data.
  const int64_t lastFrame = frameCount - 1;
  for (RiffChunk& smpl : chunks) {
    if (!smpl.Is("smpl")) continue;
    std::vector<uint8_t>& d = smpl.data;
    if (sampleRate != 0 && d.size() >= 12) WriteLE32(d.data() + 8, static_cast<uint32_t>(1e9 / sampleRate));
    FilterSmplLoops(smpl, [&](uint8_t* loop, size_t number) {
      const uint32_t start = ReadLE32(loop + 8);
      const uint32_t end = ReadLE32(loop + 12);
      if (static_cast<int64_t>(start) > lastFrame) {
        LogF(log, "Dropped smpl loop %zu (%u to %u): it lies past the end of the saved audio (%lld frames).", number,
             start, end, static_cast<long long>(frameCount));
        return false;
      }
      if (static_cast<int64_t>(end) > lastFrame) {
        WriteLE32(loop + 12, static_cast<uint32_t>(lastFrame));
        LogF(log, "Clamped smpl loop %zu (%u to %u) to end at frame %lld, the end of the saved audio.", number, start,
             end, static_cast<long long>(lastFrame));
      }
      return true;
    });
  }
}

void WriteSmplLoops(std::vector<RiffChunk>& chunks, const InstrumentData& instrument, int64_t frameCount,
                    LogSink* log) {
  if (!instrument.hasInstrument || instrument.regions.size() != 1) return;
  RiffChunk* smpl = FindChunk(chunks, "smpl");
  if (!smpl || smpl->data.size() < kSmplSize) return;
  // The single-sample form plays the whole audio; its loop is in frames of
  // the audio, wherever the region itself was.
  const Region& region = instrument.regions.front();
  const Region whole = Region{0, frameCount, region.loopStart, region.loopEnd}.WithLoopInside();
  const size_t held = HeldSmplLoops(smpl->data);
  if (!whole.HasLoop()) {
    if (held == 0) return;
    ReplaceSmplLoops(*smpl, {});
    LogF(log, "Dropped the %zu loop(s) of the smpl chunk: the instrument's single region has no loop.", held);
    return;
  }
  const uint32_t start = static_cast<uint32_t>(whole.loopStart);
  const uint32_t last = static_cast<uint32_t>(whole.loopEnd - 1);
  ReplaceSmplLoops(*smpl, {{start, last}});
  LogF(log, "Updated smpl chunk: loop from frame %u to frame %u (forward)", start, last);
}

void WriteSmplLoopsFor(const InstrumentData& instrument, int64_t selStart, int64_t selEnd,
                       std::vector<RiffChunk>& chunks, LogSink* log) {
  for (RiffChunk& smpl : chunks) {
    if (!smpl.Is("smpl")) continue;
    FilterSmplLoops(smpl, [&](uint8_t* loop, size_t number) {
      const int64_t start = ReadLE32(loop + 8), last = ReadLE32(loop + 12);
      if (start >= selStart && last < selEnd) {
        WriteLE32(loop + 8, static_cast<uint32_t>(start - selStart));
        WriteLE32(loop + 12, static_cast<uint32_t>(last - selStart));
        return true;
      }
      LogF(log, "Dropped smpl loop %zu (%lld to %lld): it does not lie inside the exported selection.", number,
           static_cast<long long>(start), static_cast<long long>(last));
      return false;
    });
  }
  InstrumentData selection;
  selection.hasInstrument = instrument.hasInstrument;
  selection.regions = RegionsInSelection(instrument, selStart, selEnd);
  WriteSmplLoops(chunks, selection, selEnd - selStart, log);
}

void MapSmplLoops(std::vector<RiffChunk>& chunks, const std::function<int64_t(int64_t)>& map) {
  constexpr int64_t kMaxFrame = std::numeric_limits<uint32_t>::max();
  for (RiffChunk& smpl : chunks) {
    if (!smpl.Is("smpl")) continue;
    const size_t held = HeldSmplLoops(smpl.data);
    for (size_t i = 0; i < held; ++i) {
      uint8_t* loop = smpl.data.data() + kSmplSize + i * kSmplLoopSize;
      const int64_t start = std::clamp<int64_t>(map(ReadLE32(loop + 8)), 0, kMaxFrame);
      const int64_t after = map(int64_t{ReadLE32(loop + 12)} + 1);
      const int64_t last = std::clamp<int64_t>(after - 1, start, kMaxFrame);
      WriteLE32(loop + 8, static_cast<uint32_t>(start));
      WriteLE32(loop + 12, static_cast<uint32_t>(last));
    }
  }
}

std::optional<SmplLoopAnchor> AnchorSmplLoops(const CWavLoader& audio) {
  SmplLoopAnchor anchor;
  bool any = false;
  for (const RiffChunk& smpl : audio.chunks) {
    if (!smpl.Is("smpl")) continue;
    anchor.smplChunks.push_back(smpl);
    any = any || HeldSmplLoops(smpl.data) > 0;
  }
  if (!any) return std::nullopt;
  anchor.frameCount = audio.FrameCount();
  return anchor;
}

namespace {

// Where the loop over frames first..last (inclusive) lies after |changes|,
// or nothing when a change reached inside it.
std::optional<std::pair<int64_t, int64_t>> LoopAfter(int64_t first, int64_t last,
                                                     const std::vector<FrameChange>& changes) {
  for (const FrameChange& c : changes) {
    switch (c.kind) {
      case FrameChange::Kind::kReplaced:
        return std::nullopt;
      case FrameChange::Kind::kInserted:
        if (c.count <= 0 || c.at > last) break;  // nothing, or after the loop
        if (c.at > first) return std::nullopt;   // inside it
        first += c.count;
        last += c.count;
        break;
      case FrameChange::Kind::kRemoved:
        if (c.count <= 0 || c.at > last) break;
        if (c.at + c.count > first) return std::nullopt;  // it reaches into the loop
        first -= c.count;
        last -= c.count;
        break;
    }
  }
  return std::make_pair(first, last);
}

}  // namespace

void FollowSmplLoops(const SmplLoopAnchor& anchor, const std::vector<FrameChange>& changes, CWavLoader& audio,
                     LogSink* log) {
  std::vector<RiffChunk*> smplChunks;
  for (RiffChunk& c : audio.chunks)
    if (c.Is("smpl")) smplChunks.push_back(&c);
  // An edit that moved the loops itself (a rate conversion), or replaced
  // the chunks, has said where they belong.
  const bool loopsUnchanged =
      smplChunks.size() == anchor.smplChunks.size() &&
      std::equal(smplChunks.begin(), smplChunks.end(), anchor.smplChunks.begin(),
                 [](const RiffChunk* now, const RiffChunk& before) { return *now == before; });
  if (!loopsUnchanged || changes.empty()) return;
  constexpr int64_t kMaxFrame = std::numeric_limits<uint32_t>::max();
  size_t dropped = 0;
  for (RiffChunk* smpl : smplChunks) {
    FilterSmplLoops(*smpl, [&](uint8_t* loop, size_t) {
      const auto moved = LoopAfter(ReadLE32(loop + 8), ReadLE32(loop + 12), changes);
      if (!moved || moved->first < 0 || moved->second > kMaxFrame) {
        ++dropped;
        return false;
      }
      WriteLE32(loop + 8, static_cast<uint32_t>(moved->first));
      WriteLE32(loop + 12, static_cast<uint32_t>(moved->second));
      return true;
    });
  }
  if (dropped > 0) LogF(log, "Dropped the %zu loop(s) of the smpl chunk: an edit changed the audio under them.", dropped);
}

void UpdateAcidChunk(std::vector<RiffChunk>& chunks, const InstrumentData& instrument, LogSink* log) {
  if (!instrument.hasInstrument) return;
  const InstrumentParams& p = instrument.params;
  // The root note is always written, so its flag is set; only a one-shot
  // instrument is a one-shot, every other play mode a loop.
  const uint32_t flags = (p.playMode == "oneshot" ? kAcidOneShot : 0) | kAcidRootNoteSet;
  if (RiffChunk* acid = FindChunk(chunks, "acid")) {
    if (acid->data.size() >= kAcidSize) {
      uint8_t* d = acid->data.data();
      WriteLE32(d, (ReadLE32(d) & ~(kAcidOneShot | kAcidRootNoteSet)) | flags);
      WriteLE16(d + 4, static_cast<uint16_t>(p.rootNote));
      WriteLE32(d + 12, static_cast<uint32_t>(p.beats));
      WriteLEFloat(d + 20, p.bpm);
      LogF(log, "Updated acid chunk: BPM = %.2f, Beats = %d, RootNote = %d", p.bpm, p.beats, p.rootNote);
    } else {
      Log(log, "Cannot update acid chunk: size too small");
    }
    return;
  }
  if (p.playMode != "loop" && p.bpm == 120.0f) return;
  Log(log, "No acid chunk found. Creating new one for loop mode.");
  RiffChunk created;
  created.id = MakeFourCC("acid");
  created.data.assign(kAcidSize, 0);
  created.size = kAcidSize;
  uint8_t* d = created.data.data();
  WriteLE32(d + 0, flags);
  WriteLE16(d + 4, static_cast<uint16_t>(p.rootNote));
  WriteLEFloat(d + 8, 0.0f);
  WriteLE32(d + 12, static_cast<uint32_t>(p.beats));
  WriteLE16(d + 16, 4);
  WriteLE16(d + 18, 4);
  WriteLEFloat(d + 20, p.bpm);
  chunks.push_back(std::move(created));
  LogF(log, "Created new acid chunk: BPM = %.2f, Beats = %d, RootNote = %d", p.bpm, p.beats, p.rootNote);
}

}  // namespace zandrel
