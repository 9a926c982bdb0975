// What other samplers read from the files the editor saves: the smpl and
// acid chunks as libsndfile reads them (its instrument and loop info), after
// a save of an instrument and after the editor's own rate conversion.
#include <sndfile.h>

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "commands/commands.h"
#include "commands/editor_commands.h"
#include "document/document_fixture.h"
#include "processing/rate_commands.h"

namespace zandrel {
namespace {

using namespace zandrel::test;

// One file as libsndfile opens it.
struct PeerRead {
  int sampleRate = 0;
  sf_count_t frames = 0;
  std::optional<SF_INSTRUMENT> instrument;  // from the smpl chunk
  std::optional<SF_LOOP_INFO> loopInfo;     // from the acid chunk
};

PeerRead ReadWithLibsndfile(const std::filesystem::path& path) {
  PeerRead read;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (!file) return read;
  read.sampleRate = info.samplerate;
  read.frames = info.frames;
  SF_INSTRUMENT instrument{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) read.instrument = instrument;
  SF_LOOP_INFO loopInfo{};
  if (sf_command(file, SFC_GET_LOOP_INFO, &loopInfo, sizeof loopInfo) == SF_TRUE) read.loopInfo = loopInfo;
  sf_close(file);
  return read;
}

// A mono sine of 441 Hz at 44100 Hz, amplitude 0.5.
Bytes SineWav(int64_t frames, const std::vector<std::pair<std::string, Bytes>>& chunks = {}) {
  std::vector<int16_t> s(static_cast<size_t>(frames));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / 44100)));
  WavBuilder b;
  b.Fmt(1, 1, 44100, 16);
  for (const auto& [id, body] : chunks) b.Chunk(id, body);
  b.Data(Pcm16(s));
  return b.Build();
}

class SamplerChunksPeerTest : public DocumentTest {};

TEST_F(SamplerChunksPeerTest, ASavedInstrumentReadsBackAsItPlays) {
  const struct {
    const char* playMode;
    int root;
    float bpm;
    int beats;
    Region region;
    int loopMode;  // libsndfile's, from the acid chunk
    int smplLoops;
  } cases[] = {
      // A real loop of a 44.1 kHz sample: frames 3570 to 20436 (its end exclusive in the region).
      {"loop", 57, 93.5f, 8, {0, 44100, 3570, 20437}, SF_LOOP_FORWARD, 1},
      {"oneshot", 48, 100.0f, 4, {0, 44100}, SF_LOOP_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playMode);
    DestroyDoc();
    ASSERT_TRUE(Doc().LoadWavFromMemory(SineWav(44100), "sine.wav"));
    InstrumentData& inst = Doc().instrument;
    inst.hasInstrument = true;
    inst.params.playMode = c.playMode;
    inst.params.rootNote = c.root;
    inst.params.bpm = c.bpm;
    inst.params.beats = c.beats;
    inst.regions = {c.region};
    const auto path = dir / (std::string(c.playMode) + ".wav");
    ASSERT_TRUE(Doc().OnSaveDocument(path));

    const PeerRead read = ReadWithLibsndfile(path);
    ASSERT_TRUE(read.instrument);
    EXPECT_EQ(read.instrument->basenote, c.root);
    EXPECT_EQ(read.instrument->loop_count, c.smplLoops);
    if (c.smplLoops == 1 && read.instrument->loop_count == 1) {
      EXPECT_EQ(read.instrument->loops[0].mode, SF_LOOP_FORWARD);
      EXPECT_EQ(read.instrument->loops[0].start, 3570u);
      // libsndfile gives the end as the frame after the loop.
      EXPECT_EQ(read.instrument->loops[0].end, 20437u);
    }
    ASSERT_TRUE(read.loopInfo);
    EXPECT_EQ(read.loopInfo->loop_mode, c.loopMode);
    EXPECT_EQ(read.loopInfo->root_key, c.root);
    EXPECT_EQ(read.loopInfo->num_beats, c.beats);
    EXPECT_FLOAT_EQ(read.loopInfo->bpm, c.bpm);
  }
}

TEST_F(SamplerChunksPeerTest, AKeptSmplLoopFollowsTheRateConversion) {
  // A looped sample from elsewhere: smpl loop 3570..20436 at 44.1 kHz
  // (0.081 to 0.463 s), no instrument data of the editor's own.
  Bytes smpl = SmplBody(60, 22675);
  WriteLE32(smpl.data() + 28, 1);
  smpl = Cat({smpl, LE32(0), LE32(0), LE32(3570), LE32(20436), LE32(0), LE32(0)});
  ASSERT_TRUE(Doc().LoadWav(Write("looped.wav", SineWav(44100, {{"smpl", smpl}}))));

  CommandRegistry registry;
  DeclareMenuBar(registry);
  DeclareRateCommands(registry);
  ViewSelection view;
  BasicCommandContext context{&Doc(), &view};
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(registry.Run(cmd::kResampleTo22k, context));
  ASSERT_EQ(Doc().audio.format.nSamplesPerSec, 22050u);
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "converted.wav"));

  const PeerRead read = ReadWithLibsndfile(dir / "converted.wav");
  EXPECT_EQ(read.sampleRate, 22050);
  ASSERT_TRUE(read.instrument);
  ASSERT_EQ(read.instrument->loop_count, 1);
  // Halved: the loop covers the same audio, 0.081 to 0.463 s.
  EXPECT_EQ(read.instrument->loops[0].start, 1785u);
  EXPECT_EQ(read.instrument->loops[0].end, 10218u);
  EXPECT_NEAR(read.instrument->loops[0].start / 22050.0, 3570 / 44100.0, 1e-4);
  EXPECT_NEAR(read.instrument->loops[0].end / 22050.0, 20437 / 44100.0, 1e-4);
}

}  // namespace
}  // namespace zandrel
