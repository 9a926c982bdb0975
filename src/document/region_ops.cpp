#include "document/region_ops.h"

#include <algorithm>

#include "document/instrument_chunks.h"
#include "document/note_names.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

int32_t ClampKey(int64_t key) { return static_cast<int32_t>(std::clamp<int64_t>(key, 0, 127)); }

// end - start exactly, also where it does not fit an int64 (the difference
// of two int64 values always fits a uint64 magnitude).
std::string RegionLengthText(int64_t start, int64_t end) {
  if (end >= start) {
    return Format("%llu", static_cast<unsigned long long>(static_cast<uint64_t>(end) - static_cast<uint64_t>(start)));
  }
  return Format("-%llu", static_cast<unsigned long long>(static_cast<uint64_t>(start) - static_cast<uint64_t>(end)));
}

}  // namespace

void RemoveOrphanedRegions(InstrumentData& instrument, LogSink* targetLog) {
  if (!instrument.hasInstrument) return;
  StepLog step(targetLog);
  LogSink* log = step.Sink();
  std::vector<Region>& regions = instrument.regions;
  std::vector<Region> kept;
  kept.reserve(regions.size());
  for (const Region& r : regions) {
    // Bounds read from a file can be anything: a region from -1 to INT64_MAX
    // has a length no int64 holds. Such a region cannot describe audio and
    // goes like any other that does not.
    int64_t size = 0;
    const bool overflows = __builtin_sub_overflow(r.endSample, r.startSample, &size);
    if (overflows || size < kMinRegionFrames) {
      LogF(log, "Removed orphaned region: startSample=%lld, endSample=%lld (size=%s samples)",
           static_cast<long long>(r.startSample), static_cast<long long>(r.endSample),
           RegionLengthText(r.startSample, r.endSample).c_str());
    } else {
      kept.push_back(r);
    }
  }
  regions = std::move(kept);
}

void SanitizeKeyRanges(InstrumentData& instrument, LogSink* targetLog) {
  if (!instrument.hasInstrument) return;
  StepLog step(targetLog);
  LogSink* log = step.Sink();
  std::vector<Region>& regions = instrument.regions;
  if (regions.empty()) return;
  SortRegions(regions);
  // Root notes read from a file are unchecked; they are compared with the
  // zones below, so they must be keys first.
  for (Region& r : regions) r.rootNote = ClampKey(r.rootNote);

  bool changed = false;
  Region& first = regions.front();
  if (first.loKey != 0) {
    LogF(log, "Adjusted first region loKey from %d to 0", first.loKey);
    first.loKey = 0;
    changed = true;
  }
  Region& last = regions.back();
  if (last.hiKey != 127) {
    LogF(log, "Adjusted last region hiKey from %d to 127", last.hiKey);
    last.hiKey = 127;
    changed = true;
  }

  // Each zone must start above the one before it and low enough to leave a
  // key of its own to every zone after it; only then can each zone reach up
  // to where the next starts without two zones sharing more than that key.
  // A zone that starts at or below the one before (a region split off
  // another keeps its zone, a kit lists its pads in any order) cannot be
  // made adjacent by pulling the high key before it back: that would go
  // below that zone's own start, even below key 0, and collapse the zones
  // onto each other. Such a zone starts above the one before instead,
  // halfway between their root notes (neighbours share that key, so two
  // equal roots both stay inside their zones), never above its own root
  // unless it is the last zone. A zone that starts too high to leave the
  // zones after it a key each starts at the highest key that does.
  const int count = static_cast<int>(regions.size());
  for (int i = 0; i + 1 < count; ++i) {
    const Region& r = regions[static_cast<size_t>(i)];
    Region& next = regions[static_cast<size_t>(i) + 1];
    const int32_t lo = ClampKey(r.loKey);
    const int32_t nextLo = ClampKey(next.loKey);
    const int32_t highest = 127 - (count - 2 - i);
    if (nextLo > lo && nextLo <= highest) continue;
    int32_t start = highest;
    const char* why = "Zone started too high to leave a key to each zone after it";
    if (nextLo <= lo) {
      start = r.rootNote <= next.rootNote ? (r.rootNote + next.rootNote + 1) / 2 : r.rootNote;
      if (i + 2 < count) start = std::min(start, next.rootNote);
      start = std::min(std::max(start, lo + 1), highest);
      why = "Zone started below the previous one";
    }
    if (start <= lo) continue;  // more zones than keys above: nothing better to do
    LogF(log, "Adjusted region %d loKey from %d to %d (%s)", i + 1, next.loKey, start, why);
    next.loKey = start;
    changed = true;
  }

  // Each zone then reaches up to the start of the next, which the two share.
  // A root note outside its zone stays outside: widening the zone to it
  // would lay it over its neighbour, and the next repair would pull it back
  // again. The line says so, since the region then plays its root on
  // another key than the one it sounds at.
  for (size_t i = 0; i + 1 < regions.size(); ++i) {
    Region& r = regions[i];
    const Region& next = regions[i + 1];
    const int32_t before = r.hiKey;
    if (r.hiKey != next.loKey) {
      r.hiKey = next.loKey;
      changed = true;
    }
    r.loKey = ClampKey(r.loKey);
    r.hiKey = ClampKey(r.hiKey);
    if (r.hiKey < r.loKey) {
      LogF(log, "Fixed region %d: hiKey was less than loKey", static_cast<int>(i));
      r.hiKey = r.loKey;
      changed = true;
    }
    // One key below the next zone is adjacent already: it only comes to
    // share the boundary key, without a line.
    if (before != r.hiKey && before != r.hiKey - 1) {
      LogF(log, "Adjusted region %d hiKey from %d to %d (Closing gap to be adjacent)", static_cast<int>(i), before,
           r.hiKey);
    }
  }

  last.loKey = ClampKey(last.loKey);
  bool summary = changed;
  if (last.hiKey < last.loKey) {
    last.hiKey = last.loKey;
    summary = true;
  }
  // The last region's low key is clamped only now, so the boundary its left
  // neighbour took from it may still lie outside the key range.
  for (Region& r : regions) {
    r.loKey = ClampKey(r.loKey);
    r.hiKey = ClampKey(r.hiKey);
  }
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (r.rootNote < r.loKey || r.rootNote > r.hiKey) {
      LogF(log, "Region %d root note %d (%s) lies outside its keys %d-%d; its zone is kept.",
           static_cast<int>(i), r.rootNote, MidiNoteName(r.rootNote).c_str(), r.loKey, r.hiKey);
    }
  }
  if (summary) Log(log, "MIDI key ranges sanitized to ensure continuous coverage.");
}

void TrimRegionsToDuration(InstrumentData& instrument, uint32_t sampleRate, float seconds) {
  if (!instrument.hasInstrument || seconds <= 0 || sampleRate == 0 || instrument.regions.empty()) return;
  const float limitFrames = static_cast<float>(sampleRate) * seconds;
  const int64_t limit = limitFrames >= 9.2e18f ? INT64_MAX : static_cast<int64_t>(limitFrames);
  std::vector<Region> kept;
  int32_t removedHiKey = -1;
  bool removed = false;
  for (Region r : instrument.regions) {
    if (r.startSample >= limit || r.endSample > limit) {
      removed = true;
      removedHiKey = std::max(removedHiKey, r.hiKey);
      continue;
    }
    if (r.loopStart >= limit) r.loopStart = kNoLoop;
    if (r.loopEnd > limit) r.loopEnd = kNoLoop;
    if (r.loopStart == kNoLoop || r.loopEnd == kNoLoop) r.loopStart = r.loopEnd = kNoLoop;
    kept.push_back(r);
  }
  if (removed && !kept.empty() && removedHiKey > 0 && kept.back().hiKey < removedHiKey) {
    kept.back().hiKey = removedHiKey;
  }
  instrument.regions = std::move(kept);
}

void LimitRegionCount(InstrumentData& instrument, int cap, int64_t frameCount, LogSink* log) {
  if (!instrument.hasInstrument || cap < 0) return;
  std::vector<Region>& regions = instrument.regions;
  if (regions.size() <= static_cast<size_t>(cap)) return;
  const int removed = static_cast<int>(regions.size()) - cap;
  regions.resize(static_cast<size_t>(cap));
  if (!regions.empty()) {
    regions.back().endSample = frameCount;
    regions.back().hiKey = 127;
  }
  LogF(log, "Save: Trimmed %d regions to meet EP limit of %d regions.", removed, cap);
}

void StripNonEssentialChunks(std::vector<RiffChunk>& chunks, LogSink* log) {
  std::vector<RiffChunk> kept;
  for (RiffChunk& c : chunks) {
    bool keep = c.Is("smpl");
    if (!keep && c.Is("LIST") && c.data.size() >= 4 && std::memcmp(c.data.data(), "INFO", 4) == 0) {
      for (const InfoSubChunk& sub : WalkInfoSubChunks(c).entries) keep = keep || FourCCIs(sub.id, "TNGE");
    }
    if (keep) kept.push_back(std::move(c));
  }
  chunks = std::move(kept);
  LogF(log, "Stripped non-essential chunks. Kept %d chunks (LIST/INFO/TNGE and smpl).", static_cast<int>(chunks.size()));
}

void TransposeRegions(InstrumentData& instrument, int semitones, LogSink* log) {
  if (!instrument.hasInstrument) return;
  auto move = [semitones](int32_t key) { return ClampKey(static_cast<int64_t>(key) + semitones); };
  if (instrument.regions.size() < 2) instrument.params.rootNote = move(instrument.params.rootNote);
  for (Region& r : instrument.regions) {
    r.loKey = move(r.loKey);
    r.hiKey = move(r.hiKey);
    r.rootNote = move(r.rootNote);
  }
  LogF(log, "Transposed all MIDI notes by %d semitones (%d regions updated)", semitones,
       static_cast<int>(instrument.regions.size()));
}

float EffectiveTimeLimit(const PcmFormat& format, size_t dataBytes, float timeLimit) {
  const uint64_t byteRate = ByteRateOf(format);
  if (!(timeLimit > 0) || byteRate == 0 || dataBytes == 0) return -1.0f;
  const float budget = static_cast<float>(kEpMaxSampleBytes) / static_cast<float>(byteRate);
  return (budget > 0 && budget < timeLimit) ? budget : timeLimit;
}

float SaveDurationSeconds(const PcmFormat& format, size_t dataBytes) {
  const uint64_t byteRate = ByteRateOf(format);
  if (byteRate == 0) return 0.0f;
  return static_cast<float>(dataBytes) / static_cast<float>(byteRate);
}

std::string TrimQuestion(float duration, float limit, uint32_t sampleRate) {
  return Format(
      "The current audio duration is %.2f seconds, which exceeds the maximum limit of %.2f seconds for %d Hz Sample "
      "Rate.\n\nThe WAV file will be trimmed to %.2f seconds when saved and the regions adjusted accordingly.\n\nDo "
      "you want to continue?",
      static_cast<double>(duration), static_cast<double>(limit), static_cast<int>(sampleRate),
      static_cast<double>(limit));
}

std::string RegionCountQuestion(int count, int cap) {
  const int removed = count - cap;
  const std::string others = removed == 1 ? "the other region" : Format("the other %d regions", removed);
  return Format(
      "The instrument has %d regions, which exceeds the maximum of %d regions the device holds.\n\nThe first %d "
      "regions will be kept when saved, the last of them running to the end of the audio; %s will be removed.\n\nDo "
      "you want to continue?",
      count, cap, cap, others.c_str());
}

}  // namespace zandrel
