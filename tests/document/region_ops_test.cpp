/*
 * These tests cover the region and chunk operations a save applies to an instrument: removing
 * orphaned regions, sanitizing key ranges, trimming to a duration, limiting the region count,
 * transposing, stripping RIFF chunks, and the time-limit arithmetic. Each test builds an
 * InstrumentData, runs one operation, and compares the resulting regions with the lines written to
 * a MemoryLog. Positional Region initializers follow the order startSample, endSample, loopStart,
 * loopEnd, loKey, hiKey, rootNote; when rootNote is left out it defaults to 60.
 */
#include "document/region_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// Sets hasInstrument, which every operation below checks first; without it they leave the data
// alone, as the next test shows.
InstrumentData With(std::vector<Region> regions) {
  InstrumentData d;
  d.hasInstrument = true;
  d.regions = std::move(regions);
  return d;
}

TEST(RegionOpsTest, NothingHappensWithoutInstrumentData) {
  InstrumentData d;
  d.regions = {{0, 1}};
  MemoryLog log;
  RemoveOrphanedRegions(d, &log);
  SanitizeKeyRanges(d, &log);
  // A limit of 0.00001 s at 44100 Hz is under one frame, so it would trim the region if the flag
  // were set; LimitRegionCount with 0 likewise would remove it.
  TrimRegionsToDuration(d, 44100, 0.00001f);
  LimitRegionCount(d, 0, 100, &log);
  TransposeRegions(d, 5, &log);
  EXPECT_EQ(d.regions, (std::vector<Region>{{0, 1}}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(RemoveOrphanedRegionsTest, BoundsWhoseDistanceOverflowsAreRemovedWithTheirTrueSize) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Only {0, 100} survives. The sizes in the expected log are end minus start computed without
  // int64 wraparound: for {-1, kMax} that is 2^63, for {kMax, -2} it is -2^63 - 1, and for {kMin,
  // kMax} it is 2^64 - 1.
  InstrumentData d = With({{-1, kMax}, {kMin, 100}, {kMax, -2}, {0, 100}, {kMin, kMax}});
  MemoryLog log;
  RemoveOrphanedRegions(d, &log);
  EXPECT_EQ(d.regions, (std::vector<Region>{{0, 100}}));
  EXPECT_THAT(
      log.Lines(),
      ElementsAre(
          "Removed orphaned region: startSample=-1, endSample=9223372036854775807 (size=9223372036854775808 samples)",
          "Removed orphaned region: startSample=-9223372036854775808, endSample=100 (size=9223372036854775908 "
          "samples)",
          "Removed orphaned region: startSample=9223372036854775807, endSample=-2 (size=-9223372036854775809 "
          "samples)",
          "Removed orphaned region: startSample=-9223372036854775808, endSample=9223372036854775807 "
          "(size=18446744073709551615 samples)"));
}

TEST(SanitizeKeyRangesTest, ClosesGapsAndSharesBoundariesWithoutLayingZonesOverEachOther) {
  struct Case {
    std::vector<Region> in;
    std::vector<std::pair<int, int>> keys;
  };
  // First case: the first zone ends at 40 and the next starts at 50, so the first hiKey is raised
  // to 50 and the two zones share key 50; the last zone is stretched up to 127.
  const Case cases[] = {
      // Gap closed, neighbours share their boundary key.
      {{{0, 10, -1, -1, 0, 40, 20}, {10, 20, -1, -1, 50, 80, 60}, {20, 30, -1, -1, 81, 127, 100}},
       {{0, 50}, {50, 81}, {81, 127}}},
      // Unsorted input; roots outside their zones leave the zones as they are
      // (widened to them, the first would reach over the second).
      {{{20, 30, -1, -1, 64, 127, 60}, {0, 10, -1, -1, 5, 63, 70}}, {{0, 64}, {64, 127}}},
      // Zones that start too high to leave the ones after them a key each.
      {{{0, 10, -1, -1, 0, 127, 60}, {10, 20, -1, -1, 127, 127, 60}, {20, 30, -1, -1, 127, 127, 60}},
       {{0, 126}, {126, 127}, {127, 127}}},
      // Overlap: the high key is pulled back to the neighbour.
      {{{0, 10, -1, -1, 0, 100, 10}, {10, 20, -1, -1, 50, 127, 60}}, {{0, 50}, {50, 127}}},
      // Roots and keys far outside 0..127 never produce a key outside it.
      {{{0, 10, -1, -1, -40, 300, 200}, {10, 20, -1, -1, 300, 500, -9}}, {{0, 127}, {127, 127}}},
      {{{0, 10, -1, -1, 0, 10, 5}, {10, 20, -1, -1, 200, 90, 250}}, {{0, 127}, {127, 127}}},
  };
  for (const Case& c : cases) {
    InstrumentData d = With(c.in);
    // A null log is accepted; nothing is written.
    SanitizeKeyRanges(d, nullptr);
    std::vector<std::pair<int, int>> keys;
    for (const Region& r : d.regions) {
      keys.emplace_back(r.loKey, r.hiKey);
      // Whatever the input root, it ends up within 0..127. In the fifth case the roots 200 and -9
      // are both pulled into range.
      EXPECT_GE(r.rootNote, 0);
      EXPECT_LE(r.rootNote, 127);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(SanitizeKeyRangesTest, LogsOnlyWhatItChanged) {
  MemoryLog log;
  InstrumentData d = With({{0, 10, -1, -1, 3, 60, 30}, {10, 20, -1, -1, 60, 100, 70}});
  SanitizeKeyRanges(d, &log);
  EXPECT_THAT(log.Lines(), ElementsAre("Adjusted first region loKey from 3 to 0", "Adjusted last region hiKey from 100 to 127",
                                       "MIDI key ranges sanitized to ensure continuous coverage."));
  log.Clear();
  // A second run over the result changes nothing, so the operation is idempotent.
  SanitizeKeyRanges(d, &log);  // already sound: silent
  EXPECT_TRUE(log.Lines().empty());

  // Each line states the key the zone keeps; the third zone started below
  // the second and now starts halfway between their roots.
  log.Clear();
  // The roots are 10, 30 and 100. The third zone starts at 25, below the second zone's 30, so it
  // is moved to the midpoint of roots 30 and 100, which is 65. The gaps are then closed upward: 20
  // becomes 30 and 30 becomes 65.
  d = With({{0, 10, -1, -1, 0, 20, 10}, {10, 20, -1, -1, 30, 30, 30}, {20, 30, -1, -1, 25, 127, 100}});
  SanitizeKeyRanges(d, &log);
  EXPECT_THAT(log.Lines(), ElementsAre("Adjusted region 2 loKey from 25 to 65 (Zone started below the previous one)",
                                       "Adjusted region 0 hiKey from 20 to 30 (Closing gap to be adjacent)",
                                       "Adjusted region 1 hiKey from 30 to 65 (Closing gap to be adjacent)",
                                       "MIDI key ranges sanitized to ensure continuous coverage."));
  EXPECT_EQ(d.regions[0].hiKey, 30);
  EXPECT_EQ(d.regions[1].hiKey, 65);
  EXPECT_EQ(d.regions[2].loKey, 65);
}

// Find Root Note on the middle region of three found a note above its zone:
// the zone stays where it is (widened, it would lie over the third zone and
// the next repair would pull it back), and every repair says so.
TEST(SanitizeKeyRangesTest, ARootOutsideItsZoneIsReportedAndTheZoneKept) {
  const std::vector<Region> sound = {
      {0, 10, -1, -1, 0, 52, 48}, {10, 20, -1, -1, 52, 84, 90}, {20, 30, -1, -1, 84, 127, 100}};
  InstrumentData d = With(sound);
  // The region data stays unchanged on both passes, yet the out-of-zone root is reported again
  // each time.
  for (int pass = 0; pass < 2; ++pass) {
    MemoryLog log;
    SanitizeKeyRanges(d, &log);
    EXPECT_EQ(d.regions, sound) << "pass " << pass;
    EXPECT_THAT(log.Lines(),
                ElementsAre("Region 1 root note 90 (F#6) lies outside its keys 52-84; its zone is kept."));
  }
}

TEST(TrimRegionsToDurationTest, RemovesRegionsPastTheLimitAndCutsLoops) {
  InstrumentData d = With({{0, 1000, 100, 900, 0, 40, 20},
                           {1000, 2000, 1500, 2000, 41, 60, 50},
                           {1500, 2500, -1, -1, 61, 90, 70},  // straddles: removed, not shortened
                           {3000, 4000, -1, -1, 91, 127, 100}});
  // Region 0 ends at 1000 and is kept with its loop 100..900. Regions 1, 2 and 3 end past 1900 and
  // are dropped, so the kept region's hiKey becomes 127.
  TrimRegionsToDuration(d, 1000, 1.9f);  // limit frame 1900
  ASSERT_EQ(d.regions.size(), 1u);
  EXPECT_EQ(d.regions[0].loopStart, 100);
  EXPECT_EQ(d.regions[0].hiKey, 127);  // takes the highest key of the removed ones

  d = With({{0, 1000, 100, 1200, 0, 127, 60}});
  TrimRegionsToDuration(d, 1000, 1.1f);  // the loop end passes the limit: both points go
  EXPECT_FALSE(d.regions[0].HasLoop());
  EXPECT_EQ(d.regions[0].loopStart, -1);

  // A sample rate of 0 or a negative limit means no limit, so the region stays.
  d = With({{0, 1000}});
  TrimRegionsToDuration(d, 0, 1.0f);
  TrimRegionsToDuration(d, 1000, -1.0f);
  EXPECT_EQ(d.regions.size(), 1u);
}

TEST(LimitRegionCountTest, KeepsTheFirstRegionsAndExtendsTheLast) {
  MemoryLog log;
  InstrumentData d = With({{0, 10, 2, 8, 0, 10}, {10, 20, 12, 18, 11, 20}, {20, 30, -1, -1, 21, 127}});
  // The 500 passed in becomes the kept last region's endSample. Its hiKey takes 127 from the
  // removed region, and its loop 12..18 is left as it is.
  LimitRegionCount(d, 2, 500, &log);
  ASSERT_EQ(d.regions.size(), 2u);
  EXPECT_EQ(d.regions[1], (Region{10, 500, 12, 18, 11, 127, 60}));
  EXPECT_THAT(log.Lines(), ElementsAre("Save: Trimmed 1 regions to meet EP limit of 2 regions."));
}

TEST(LimitRegionCountTest, TheQuestionNamesWhatStaysAndWhatGoes) {
  // The count of removed regions is 32 - 8 = 24; with a single extra region, the next check
  // expects the singular wording.
  EXPECT_EQ(RegionCountQuestion(32, 8),
            "The instrument has 32 regions, which exceeds the maximum of 8 regions the device holds.\n\nThe first 8 "
            "regions will be kept when saved, the last of them running to the end of the audio; the other 24 regions "
            "will be removed.\n\nDo you want to continue?");
  EXPECT_THAT(RegionCountQuestion(9, 8), ::testing::HasSubstr("; the other region will be removed."));
}

TEST(StripNonEssentialChunksTest, KeepsSmplAndListInfoWithTnge) {
  // Builds a chunk whose size field matches its data length.
  auto chunk = [](const char* id, std::vector<uint8_t> data) {
    RiffChunk c;
    std::memcpy(c.id.data(), id, 4);
    c.size = static_cast<uint32_t>(data.size());
    c.data = std::move(data);
    return c;
  };
  const std::vector<uint8_t> withTnge = {'I', 'N', 'F', 'O', 'T', 'N', 'G', 'E', 2, 0, 0, 0, '{', '}'};
  const std::vector<uint8_t> withoutTnge = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'a', 0};
  // Only smpl and the LIST whose INFO list holds a TNGE entry remain, in their original order. The
  // acid and cue chunks are dropped, as are a LIST INFO holding only INAM and the adtl LIST.
  std::vector<RiffChunk> chunks = {chunk("acid", std::vector<uint8_t>(24)), chunk("LIST", withoutTnge),
                                   chunk("smpl", {1}), chunk("LIST", {'a', 'd', 't', 'l'}), chunk("LIST", withTnge),
                                   chunk("cue ", std::vector<uint8_t>(4))};
  MemoryLog log;
  StripNonEssentialChunks(chunks, &log);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(chunks[0].Is("smpl"));
  EXPECT_EQ(chunks[1].data, withTnge);
  EXPECT_THAT(log.Lines(), ElementsAre("Stripped non-essential chunks. Kept 2 chunks (LIST/INFO/TNGE and smpl)."));
}

TEST(TransposeRegionsTest, ClampsEveryKeyAndMovesTheGlobalRootOfSimpleInstruments) {
  InstrumentData d = With({{0, 10, -1, -1, 120, 127, 125}});
  d.params.rootNote = 125;
  // Every key and the root go to 132, 139 and 137 before being clamped to 127. d.params.rootNote
  // moves in step with them.
  TransposeRegions(d, 12, nullptr);
  EXPECT_EQ(d.regions[0], (Region{0, 10, -1, -1, 127, 127, 127}));
  EXPECT_EQ(d.params.rootNote, 127);
  TransposeRegions(d, -2147483647, nullptr);  // no overflow
  EXPECT_EQ(d.regions[0].loKey, 0);
}

TEST(TimeLimitTest, TheBudgetAndTheUserLimit) {
  const PcmFormat mono44{1, 1, 44100, 88200, 2, 16};
  const PcmFormat mono48{1, 1, 48000, 96000, 2, 16};
  // When the user limit is the smaller one it is returned as is. The budget here works out to
  // 937500 frames for 16-bit mono: about 21.2585 s at 44100 Hz and 19.53125 s at 48000 Hz, where
  // the budget wins over 20 s.
  EXPECT_EQ(EffectiveTimeLimit(mono44, 100, 20.0f), 20.0f);
  EXPECT_FLOAT_EQ(EffectiveTimeLimit(mono44, 100, 30.0f), 21.258503f);
  EXPECT_EQ(EffectiveTimeLimit(mono48, 100, 20.0f), 19.53125f);
  // A negative user limit, a zero second argument, or a zero format all give -1, meaning no limit.
  EXPECT_EQ(EffectiveTimeLimit(mono44, 100, -1.0f), -1.0f);
  EXPECT_EQ(EffectiveTimeLimit(mono44, 0, 20.0f), -1.0f);
  EXPECT_EQ(EffectiveTimeLimit(PcmFormat{}, 100, 20.0f), -1.0f);
  EXPECT_EQ(SaveDurationSeconds(PcmFormat{}, 100), 0.0f);
  // The byte rate is the one the samples make, whatever the header says.
  for (const uint32_t claimed : {0u, 8820u, 882000u}) {
    // The fourth field, the header's byte rate, is ignored: 264600 bytes of 16-bit mono at 44100
    // Hz take 3 s for each claimed value.
    const PcmFormat lying{1, 1, 44100, claimed, 2, 16};
    EXPECT_FLOAT_EQ(EffectiveTimeLimit(lying, 100, 30.0f), 21.258503f) << claimed;
    EXPECT_EQ(SaveDurationSeconds(lying, 88200 * 3), 3.0f) << claimed;
  }
}

}  // namespace
}  // namespace zandrel
