// A Loop Maker loop as other programs read it: the smpl and acid chunks of
// the rendered file through libsndfile (a test-only peer, installed by
// scripts/setup.sh; the library under test never links it).
#include <sndfile.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/kit_fixture.h"
#include "tools/loop_render.h"

namespace zandrel {
namespace {

TEST(LoopRenderPeer, ARenderedLoopReadsAsALoopOverItsWholeLength) {
  const struct {
    int bars;
    double tempo;
    uint32_t rate;
    int64_t frames;
  } cases[] = {
      {1, 120.0, 44100, 88200},
      {2, 90.0, 44100, 235200},
      {1, 100.0, 48000, 115200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tempo);
    std::vector<int16_t> samples(200, 0);
    samples[0] = 16384;
    const CWavLoader kit = test::MakeKitAudio(samples, 1, c.rate);
    const InstrumentData instrument = test::MakeInstrument({test::MakeRegion(0, 200, 36)});
    const std::vector<PatternEvent> events = {{2, 0, 240, 36, 1.0, 0, 0, 0}, {2, 960, 240, 36, 1.0, 0, 0, 0}};
    LoopRenderInput in;
    in.kit = &kit;
    in.instrument = &instrument;
    in.events = &events;
    in.bars = c.bars;
    in.tempo = c.tempo;
    const LoopRenderResult r = RenderPatternLoop(in);
    ASSERT_TRUE(r.ok) << r.message;
    test::TempDir dir;
    CWavLoader wav = r.wav.Clone();
    ASSERT_TRUE(wav.Save(dir / "loop.wav", 0));

    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "loop.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
    SF_LOOP_INFO loop{};
    const bool hasLoopInfo = sf_command(file, SFC_GET_LOOP_INFO, &loop, sizeof loop) == SF_TRUE;
    SF_INSTRUMENT instrumentRead{};
    const bool hasInstrument = sf_command(file, SFC_GET_INSTRUMENT, &instrumentRead, sizeof instrumentRead) == SF_TRUE;
    sf_close(file);

    // The acid chunk: a loop, not a one-shot, with its root, beats and tempo.
    ASSERT_TRUE(hasLoopInfo);
    EXPECT_EQ(loop.loop_mode, SF_LOOP_FORWARD);
    EXPECT_EQ(loop.root_key, 60);
    EXPECT_EQ(loop.num_beats, c.bars * 4);
    EXPECT_FLOAT_EQ(static_cast<float>(loop.bpm), static_cast<float>(c.tempo));
    // The smpl chunk: one forward loop over every rendered frame.
    ASSERT_TRUE(hasInstrument);
    EXPECT_EQ(instrumentRead.basenote, 60);
    ASSERT_EQ(instrumentRead.loop_count, 1);
    EXPECT_EQ(instrumentRead.loops[0].mode, SF_LOOP_FORWARD);
    EXPECT_EQ(instrumentRead.loops[0].start, 0u);
    EXPECT_EQ(instrumentRead.loops[0].end, static_cast<uint32_t>(c.frames));  // the frame after the loop
  }
}

}  // namespace
}  // namespace zandrel
