// Saving instruments as the chop, split and root-note commands leave them:
// a few hundred seeded instruments, each saved twice with no edit between.
// The first save leaves zones that its own key repair would not change
// again (each zone starting where the one before ends, or one key above it,
// from key 0 to key 127), and the second save writes the same bytes.
#include <gmock/gmock.h>

#include <algorithm>
#include <random>

#include "document/document_fixture.h"
#include "document/region_edits.h"
#include "document/region_ops.h"
#include "platform/byte_sink.h"
#include "processing/auto_chop.h"

namespace zandrel {
namespace {

using namespace zandrel::test;

constexpr uint32_t kChopRate = 44100;
constexpr int64_t kChopFrames = kChopRate;  // 1 s: well inside the time limit
// The device's region count, as the percussive chop maps its first hits.
constexpr size_t kEpRegions = 8;

// What is wrong with |regions|' key zones as a save leaves them; empty when
// nothing is.
std::string ZoneProblem(const std::vector<Region>& regions) {
  if (regions.empty()) return {};
  if (regions.front().loKey != 0) return Format("the first zone starts at %d", regions.front().loKey);
  if (regions.back().hiKey != 127) return Format("the last zone ends at %d", regions.back().hiKey);
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (r.loKey < 0 || r.hiKey > 127 || r.loKey > r.hiKey)
      return Format("zone %d is %d-%d", static_cast<int>(i), r.loKey, r.hiKey);
    if (i == 0) continue;
    const Region& before = regions[i - 1];
    if (r.loKey < before.hiKey)
      return Format("zone %d (%d-%d) overlaps zone %d (%d-%d)", static_cast<int>(i), r.loKey, r.hiKey,
                    static_cast<int>(i - 1), before.loKey, before.hiKey);
    if (r.loKey > before.hiKey + 1)
      return Format("a gap between zone %d (ends %d) and zone %d (starts %d)", static_cast<int>(i - 1), before.hiKey,
                    static_cast<int>(i), r.loKey);
  }
  return {};
}

std::string ZonesText(const std::vector<Region>& regions) {
  std::string text;
  for (const Region& r : regions) text += Format("%d-%d/%d ", r.loKey, r.hiKey, r.rootNote);
  return text;
}

class ChoppedInstrumentSaveTest : public DocumentTest {
 protected:
  // Regions starting at |count| distinct onsets (the first at 0), at least
  // 50 frames apart, as the transient chop finds them.
  static std::vector<int64_t> Onsets(std::mt19937& random, size_t count) {
    std::vector<int64_t> onsets{0};
    while (onsets.size() < count) {
      const int64_t at = 50 + static_cast<int64_t>(random() % static_cast<uint32_t>(kChopFrames - 100));
      if (std::all_of(onsets.begin(), onsets.end(), [at](int64_t o) { return std::abs(o - at) >= 50; }))
        onsets.push_back(at);
    }
    std::sort(onsets.begin(), onsets.end());
    return onsets;
  }

  // One of the three chops, then a few splits and root-note changes.
  void MakeInstrument(uint32_t seed) {
    std::mt19937 random(seed);
    const size_t count = 1 + random() % 24;
    const std::vector<int64_t> onsets = Onsets(random, count);
    std::vector<Region> regions;
    InstrumentParams& params = Doc().instrument.params;
    switch (random() % 3) {
      case 0:  // percussive: the first hits on a major scale, the rest on every key
        regions = RegionsFromOnsets(onsets, kChopFrames, kChopRate);
        MapMajorScale(regions, kEpRegions);
        params.playMode = "oneshot";
        break;
      case 1:  // melodic, simple: every slice on a major scale
        regions = RegionsFromOnsets(onsets, kChopFrames, kChopRate);
        MapMajorScale(regions, regions.size());
        params.playMode = "key";
        break;
      default: {  // melodic by frequency: a melody that wanders, octave slips included
        std::vector<NoteSegment> segments;
        int note = 36 + static_cast<int>(random() % 48);
        for (size_t i = 0; i < onsets.size(); ++i) {
          const int64_t end = i + 1 < onsets.size() ? onsets[i + 1] : kChopFrames;
          segments.push_back({note, onsets[i], end, false});
          note = std::clamp(note + static_cast<int>(random() % 15) - 7 + (random() % 6 == 0 ? -12 : 0), 0, 127);
        }
        regions = RegionsFromSegments(segments, kChopFrames, nullptr);
        KeyRangesFromRoots(regions, regions.size());
        params.playMode = "key";
        break;
      }
    }
    Doc().instrument.hasInstrument = true;
    Doc().instrument.regions = std::move(regions);

    const uint32_t edits = random() % 5;
    for (uint32_t e = 0; e < edits; ++e) {
      std::vector<Region>& r = Doc().instrument.regions;
      switch (random() % 3) {
        case 0: {  // Split At Cursor somewhere in the audio
          ViewSelection view;
          view.cursorFrame = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(kChopFrames - 1));
          SplitRegion(Doc(), view);
          break;
        }
        case 1:  // Find and Set Root Note: whatever pitch the region holds
          r[random() % r.size()].rootNote = 24 + static_cast<int>(random() % 72);
          break;
        default: {  // Set Root Note from the piano: the first zone holding the key takes it
          const int key = static_cast<int>(random() % 128);
          for (Region& region : r) {
            if (region.loKey <= key && key <= region.hiKey) {
              region.rootNote = key;
              break;
            }
          }
          break;
        }
      }
    }
  }

  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    MemoryByteSink sink(bytes);
    EXPECT_TRUE(Doc().OnSaveDocument(sink, dir / "chop.wav"));
    return bytes;
  }
};

TEST_F(ChoppedInstrumentSaveTest, ASecondSaveWritesTheSameBytesAndNoZonesOverlap) {
  frame.maxRegions = kRegionCapWithoutFrame;  // every zone reaches the repair and the file
  const std::vector<int16_t> silence(kChopFrames, 0);
  const auto file = Write("chop.wav", MakePcm16Wav(silence, 1, kChopRate));
  constexpr uint32_t kInstruments = 300;
  int overlapping = 0, repairedAgain = 0, otherBytes = 0, reopenedOther = 0;
  for (uint32_t seed = 1; seed <= kInstruments; ++seed) {
    SCOPED_TRACE(Format("seed %u", seed));  // the first three cases of each fault are shown
    ASSERT_TRUE(Doc().LoadWav(file));
    MakeInstrument(seed);
    const std::string made = ZonesText(Doc().instrument.regions);

    const std::vector<uint8_t> first = Save();
    const InstrumentData saved = Doc().instrument;
    const std::string problem = ZoneProblem(saved.regions);
    if (!problem.empty()) {
      if (++overlapping <= 3)
        ADD_FAILURE() << problem << "\n made:  " << made << "\n saved: " << ZonesText(saved.regions);
    }
    InstrumentData again = saved;
    SanitizeKeyRanges(again, nullptr);
    if (again != saved) {
      if (++repairedAgain <= 3)
        ADD_FAILURE() << "the repair changes what it left\n saved:    " << ZonesText(saved.regions)
                      << "\n repaired: " << ZonesText(again.regions);
    }
    const std::vector<uint8_t> second = Save();
    if (second != first) {
      if (++otherBytes <= 3)
        ADD_FAILURE() << "the second save wrote other bytes\n first:  " << ZonesText(saved.regions)
                      << "\n second: " << ZonesText(Doc().instrument.regions);
    }
    // The file reopens with the zones the save left (a sole region is saved
    // in the single-sample form, which holds no zone).
    if (saved.regions.size() > 1) {
      ASSERT_TRUE(Doc().LoadWavFromMemory(first, dir / "chop.wav"));
      if (ZonesText(Doc().instrument.regions) != ZonesText(saved.regions)) ++reopenedOther;
    }
  }
  std::printf(
      "%u instruments: %d saved with overlapping or open zones, %d changed by a second repair, %d second "
      "saves with other bytes, %d reopened with other zones\n",
      kInstruments, overlapping, repairedAgain, otherBytes, reopenedOther);
  EXPECT_EQ(overlapping, 0);
  EXPECT_EQ(repairedAgain, 0);
  EXPECT_EQ(otherBytes, 0);
  EXPECT_EQ(reopenedOther, 0);
}

}  // namespace
}  // namespace zandrel
