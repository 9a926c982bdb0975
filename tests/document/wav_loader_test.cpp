/*
 * Exercises CWavLoader, a RIFF/WAVE reader and writer, through files in a temporary folder,
 * in-memory buffers and byte sinks. Loading walks the chunk list. The first "fmt " and "data"
 * chunks become format and data, every other chunk is kept in order in chunks, and refusals and
 * warnings go into a WavLoadReport instead of being shown. Save, SaveToMemory and WriteTo write
 * the kept chunks before the audio and can cap the audio to a number of seconds, trimming data
 * itself. MixToMono and ConvertTo16Bit reshape data in place, and LoadForEditing must give what
 * Load followed by those two passes gives.
 */
#include "document/wav_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/file_limits.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a fresh temporary folder and a scripted message host. The helpers write to fixed
// names in that folder, so a test that reuses a name overwrites its earlier file.
class WavLoaderTest : public ::testing::Test {
 protected:
  // Loads without a report. A refusal is only a nonfatal EXPECT failure and the loader is still
  // returned, so callers go on to check its fields.
  CWavLoader LoadBytes(const Bytes& bytes) {
    const auto path = dir_ / "in.wav";
    WriteFileBytes(path, bytes);
    CWavLoader wav;
    EXPECT_TRUE(wav.Load(path));
    return wav;
  }
  // Loads |bytes| written as |name| into |wav|, with what it has to say.
  bool LoadReporting(const Bytes& bytes, CWavLoader& wav, WavLoadReport& report, const char* name = "in.wav") {
    const auto path = dir_ / name;
    WriteFileBytes(path, bytes);
    // Returns Load's result unchecked, so refusal tests can assert on it and on the report
    // together.
    return wav.Load(path, &report);
  }
  // The loader is taken by non-const reference because Save may trim wav.data to the cap. The
  // default of -1 leaves the audio whole, as SaveCapsDataToMaxSeconds shows.
  Bytes SaveBytes(CWavLoader& wav, float maxSeconds = -1) {
    const auto path = dir_ / "out.wav";
    EXPECT_TRUE(wav.Save(path, maxSeconds));
    return ReadFileBytes(path);
  }

  // Tests assert Shown() stays empty to show that reading hands every refusal back in the report.
  ScriptedMessageHost host_;  // a box the reader showed itself would land here
  TempDir dir_;
};

using Messages = std::vector<PendingMessage>;

// Reads data as little-endian 16-bit samples whatever the format says. size()/2 drops a trailing
// odd byte, so 5 bytes give 2 samples.
std::vector<int16_t> Samples16(const CWavLoader& wav) {
  std::vector<int16_t> out(wav.data.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(ReadLE16(wav.data.data() + 2 * i));
  return out;
}

// ------------------------------------------------------------------ Load --

TEST_F(WavLoaderTest, RefusesFilesThatAreNotRiffWaveAndStaysUnchanged) {
  // The loader starts with audio {1,2,3} so each refusal below can be checked to leave that state
  // intact.
  CWavLoader wav = LoadBytes(MakePcm16Wav({1, 2, 3}));
  const auto path = dir_ / "bad.wav";
  const struct {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {Text("RIFX\x04\0\0\0WAVE"), "This is not a valid RIFF file."},
      {Text("RI"), "This is not a valid RIFF file."},
      {Cat({Text("RIFF"), LE32(4), Text("AVI ")}), "This is not a valid WAVE file."},
      {Text("RIFF\x04\0\0\0"), "This is not a valid WAVE file."},
  };
  // The cases are a wrong magic, a file too short for the magic, a RIFF of another form, and a
  // RIFF header that stops before the form. The expected messages are built from their text alone,
  // so they carry PendingMessage's default icon.
  for (const auto& c : cases) {
    WriteFileBytes(path, c.bytes);
    WavLoadReport report;
    EXPECT_FALSE(wav.Load(path, &report));
    EXPECT_EQ(report.messages, Messages{{c.message}});
    EXPECT_THAT(Samples16(wav), ElementsAre(1, 2, 3));
  }
  WavLoadReport report;
  // Unlike a malformed file, a path that does not exist adds nothing to report.messages.
  EXPECT_FALSE(wav.Load(dir_ / "does-not-exist.wav", &report));  // silently: the caller reports
  EXPECT_THAT(report.messages, IsEmpty());
  EXPECT_THAT(host_.Shown(), IsEmpty());
}

TEST_F(WavLoaderTest, ANamedPipeOrADeviceIsRefusedWithoutWaitingOnIt) {
  // Neither a FIFO nor /dev/null is a regular file. The expected messages name only the file name
  // (pipe.wav, null), not the whole path.
  NamedPipe pipe(dir_ / "pipe.wav");
  ASSERT_TRUE(pipe.Created());
  const struct {
    std::filesystem::path path;
    const char* message;
  } cases[] = {
      {pipe.Path(), "Cannot open pipe.wav: it is not a regular file."},
      {"/dev/null", "Cannot open null: it is not a regular file."},
  };
  for (const auto& c : cases) {
    // Both entry points are tried on each path. The loader starts with data {1,2} to show that a
    // refusal leaves it as it was.
    for (const bool forEditing : {false, true}) {
      CWavLoader wav;
      wav.data = {1, 2};
      WavLoadReport report;
      EXPECT_FALSE(forEditing ? wav.LoadForEditing(c.path, &report) : wav.Load(c.path, &report)) << c.path;
      EXPECT_EQ(wav.data, (std::vector<uint8_t>{1, 2}));
      EXPECT_EQ(report.messages, (Messages{{c.message, MessageIcon::Error}}));
    }
  }
  EXPECT_THAT(host_.Shown(), IsEmpty());
  EXPECT_FALSE(pipe.Rescued());  // nothing ever waited for a writer
}

TEST_F(WavLoaderTest, ReadsFormatRecordsOfEveryLength) {
  // 18-byte plain fmt: 16 bytes used, 2 skipped.
  CWavLoader wav = LoadBytes(
      WavBuilder().Chunk("fmt ", Cat({FmtRecord(1, 1, 44100, 16), LE16(0)})).Data(Pcm16({7})).Build());
  // The 18-byte record's last 2 bytes are skipped. The byte rate 44100 × 2 = 88200 and the block
  // alignment 2 come from the record itself.
  EXPECT_EQ(wav.format, (PcmFormat{1, 1, 44100, 88200, 2, 16}));
  EXPECT_EQ(wav.isExtensible, 0);
  EXPECT_THAT(Samples16(wav), ElementsAre(7));

  // 40-byte extensible fmt: the full copy is kept.
  const Bytes ext = ExtensibleFmtRecord(2, 48000, 24, 1);
  // The 40-byte extensible record sets isExtensible, and all 40 bytes are copied into
  // extensibleFormat, which the equal check below compares byte by byte.
  wav = LoadBytes(WavBuilder().Chunk("fmt ", ext).Data(Bytes(6, 0)).Build());
  EXPECT_EQ(wav.format.wFormatTag, 0xFFFE);
  EXPECT_EQ(wav.isExtensible, 1);
  EXPECT_TRUE(std::equal(ext.begin(), ext.end(), wav.extensibleFormat.begin()));

  // A 22-byte extensible fmt is too short for the copy.
  wav = LoadBytes(WavBuilder().Chunk("fmt ", Bytes(ext.begin(), ext.begin() + 22)).Data({}).Build());
  EXPECT_EQ(wav.format.wFormatTag, 0xFFFE);
  EXPECT_EQ(wav.isExtensible, 0);

  // A short fmt leaves the missing fields 0.
  wav = LoadBytes(WavBuilder().Chunk("fmt ", Cat({LE16(1), LE16(2)})).Data({}).Build());
  EXPECT_EQ(wav.format, (PcmFormat{1, 2, 0, 0, 0, 0}));
}

TEST_F(WavLoaderTest, KeepsOtherChunksInOrderAndTheFirstFmtAndDataChunks) {
  // A second format or audio chunk is ignored, as other readers ignore it:
  // the second "fmt " here would make the 16-bit samples read as 8-bit noise.
  CWavLoader wav;
  WavLoadReport report;
  ASSERT_TRUE(LoadReporting(WavBuilder()
                                .Chunk("LIST", Bytes(27, 'L'))
                                .Fmt(1, 1, 44100, 16)
                                .Data(Pcm16({1, 2}))
                                .Fmt(1, 2, 8000, 8)
                                .Chunk("smpl", Bytes(36, 0))
                                .Data(Pcm16({3}))
                                .Chunk("zzzz", Bytes{9})
                                .Build(),
                            wav, report));
  // Three chunks are kept: LIST, smpl and zzzz. Both fmt and both data chunks are absorbed into
  // format and data. The first of each supplies the values, and each later one is dropped with one
  // warning.
  ASSERT_EQ(wav.chunks.size(), 3u);
  EXPECT_TRUE(wav.chunks[0].Is("LIST"));
  EXPECT_EQ(wav.chunks[0].size, 27u);  // the pad byte is not part of the chunk
  EXPECT_EQ(wav.chunks[0].data.size(), 27u);
  EXPECT_TRUE(wav.chunks[1].Is("smpl"));
  EXPECT_TRUE(wav.chunks[2].Is("zzzz"));
  EXPECT_EQ(wav.format, (PcmFormat{1, 1, 44100, 88200, 2, 16}));
  EXPECT_THAT(Samples16(wav), ElementsAre(1, 2));
  EXPECT_THAT(report.warnings,
              ElementsAre("Warning: The file has 1 more \"fmt \" chunk after the first; only the first describes "
                          "the audio, the rest were ignored.",
                          "Warning: The file has 1 more \"data\" chunk after the first; only the first was read, "
                          "the rest were ignored."));
}

TEST_F(WavLoaderTest, AChunkOfOddSizeWithoutItsPadByteIsReadWhereItEnds) {
  const Bytes audio = Pcm16({100, -200, 300});
  const struct {
    const char* what;
    Bytes file;
    bool warned;
  } cases[] = {
      // The writer left the pad out before the next chunk: read at the
      // odd offset, the "fmt " header would be garbage claiming 252 MB.
      {"unpadded before fmt", WavBuilder().RawChunk("LIST", 27, Bytes(27, 'L')).Fmt(1, 1, 22050, 16).Data(audio).Build(),
       true},
      // An odd chunk that ends the file needs no pad to be read.
      {"unpadded at the end", WavBuilder().Fmt(1, 1, 22050, 16).Data(audio).RawChunk("zzzz", 3, Bytes{1, 2, 3}).Build(),
       false},
      // A proper pad byte is still skipped.
      {"padded", WavBuilder().Chunk("LIST", Bytes(27, 'L')).Fmt(1, 1, 22050, 16).Data(audio).Build(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CWavLoader wav;
    WavLoadReport report;
    // Each case holds the same audio at 22050 Hz, so a misread offset shows up as a wrong rate or
    // wrong samples.
    ASSERT_TRUE(LoadReporting(c.file, wav, report));
    EXPECT_EQ(wav.format.nSamplesPerSec, 22050u);
    EXPECT_THAT(Samples16(wav), ElementsAre(100, -200, 300));
    // Only the odd chunk written without its pad before another chunk warns. One that ends the
    // file, and one with a proper pad, read silently.
    EXPECT_EQ(report.warnings.size(), c.warned ? 1u : 0u);
  }
}

// Whether the pad byte after an odd chunk is there is decided on the chunk
// header at the odd offset alone. Every kind of chunk that can follow, with
// the low byte of its size (the byte a wrongly skipped pad brings into the
// identifier) outside and inside the printable range: twelve files whose
// writer left the pad out, each also written with a pad of 0 and with a pad
// of another value.
TEST_F(WavLoaderTest, AMissingPadByteIsDecidedTheSameWayWhateverChunkFollows) {
  // A 27-byte body: odd, so RIFF rules call for one pad byte after it.
  const Bytes odd(27, 'J');
  const std::vector<int16_t> few = {100, -200, 300};
  std::vector<int16_t> many(32);
  // Thirty-two distinct samples make the 64-byte data body distinguishable from the 6-byte one in
  // the sample check below.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int16_t>(37 * i - 500);
  // Builds an iXML body of exactly n bytes: 8 for the opening tag, n − 17 of filler and 9 for the
  // closing tag. For example, xml(130) is 8 + 113 + 9.
  auto xml = [](size_t n) { return Cat({Text("<BWFXML>"), Bytes(n - 17, 'x'), Text("</BWFXML>")}); };
  const struct {
    const char* id;
    Bytes body;
  } nextChunks[] = {
      {"fmt ", FmtRecord(1, 1, 22050, 16)},               // 16 bytes: 0x10
      {"fmt ", ExtensibleFmtRecord(1, 22050, 16, 1)},     // 40 bytes: '('
      {"data", Pcm16(few)},                                // 6 bytes: 0x06
      {"data", Pcm16(many)},                               // 64 bytes: '@'
      {"LIST", ListInfo({{"INAM", Text("abc")}})},         // 16 bytes: 0x10
      {"LIST", ListInfo({{"INAM", Bytes(33, 'n')}})},      // 46 bytes: '.'
      {"smpl", Cat({SmplBody(60), Bytes(96, 0)})},         // 132 bytes: 0x84
      {"smpl", SmplBody(60)},                              // 36 bytes: '$'
      {"cue ", Cat({LE32(1), Bytes(24, 0)})},              // 28 bytes: 0x1C
      {"cue ", Cat({LE32(2), Bytes(48, 0)})},              // 52 bytes: '4'
      {"iXML", xml(130)},                                  // 130 bytes: 0x82
      {"iXML", xml(100)},                                  // 100 bytes: 'd'
  };
  // kMissing declares 27 bytes and writes 27. kZero lets Chunk add a 0 pad. kOther declares 27 but
  // writes 28, the last being 0xAA, so the pad's value is not something the reader can rely on.
  enum class Pad { kMissing, kZero, kOther };
  for (const auto& next : nextChunks) {
    for (const Pad pad : {Pad::kMissing, Pad::kZero, Pad::kOther}) {
      const std::string_view id(next.id);
      SCOPED_TRACE(std::string(id) + " of " + std::to_string(next.body.size()) + " bytes, pad " +
                   (pad == Pad::kMissing ? "missing" : pad == Pad::kZero ? "0" : "0xAA"));
      WavBuilder file;
      auto addOdd = [&] {
        if (pad == Pad::kMissing) file.RawChunk("junk", 27, odd);
        else if (pad == Pad::kZero) file.Chunk("junk", odd);
        else file.RawChunk("junk", 27, Cat({odd, Bytes{0xAA}}));
      };
      const bool isFmt = id == "fmt ", isData = id == "data";
      // Every file holds exactly one fmt and one data chunk. fmt goes before the odd chunk unless
      // the chunk under test is itself fmt, and data goes last unless the chunk under test is
      // data.
      if (!isFmt) file.Fmt(1, 1, 22050, 16);
      addOdd();
      file.Chunk(id, next.body);
      if (!isData) file.Data(Pcm16(few));

      CWavLoader wav;
      WavLoadReport report;
      // A refusal is recorded as a failure and the case is skipped, so the checks below never run
      // on an empty loader.
      if (!LoadReporting(file.Build(), wav, report)) {
        ADD_FAILURE() << "refused: " << report.messages.front().text;
        continue;
      }
      EXPECT_EQ(wav.format.nChannels, 1);
      EXPECT_EQ(wav.format.nSamplesPerSec, 22050u);
      EXPECT_EQ(wav.format.wBitsPerSample, 16);
      // Only the 64-byte data body carries `many`; every other file's audio is `few`.
      EXPECT_EQ(Samples16(wav), id == "data" && next.body.size() == 64 ? many : few);
      // The odd chunk and the one after it come back whole.
      if (wav.chunks.size() != (isFmt || isData ? 1u : 2u)) {
        ADD_FAILURE() << wav.chunks.size() << " chunks kept";
        continue;
      }
      EXPECT_TRUE(wav.chunks[0].Is("junk"));
      EXPECT_EQ(wav.chunks[0].data, odd);
      if (!isFmt && !isData) {
        EXPECT_TRUE(wav.chunks[1].Is(id));
        EXPECT_EQ(wav.chunks[1].data, next.body);
      }
      if (pad == Pad::kMissing) {
        EXPECT_THAT(report.warnings, ElementsAre("Warning: A chunk of odd size lacks its pad byte; the chunks after "
                                                 "it were read where they start."));
      } else {
        EXPECT_THAT(report.warnings, IsEmpty());
      }
    }
  }
}

TEST_F(WavLoaderTest, ATruncatedDataChunkKeepsWhatTheFileHoldsInWholeFrames) {
  const auto path = dir_ / "short.wav";
  const struct {
    Bytes bytes;
    std::vector<int16_t> samples;
    const char* warning;
  } cases[] = {
      {WavBuilder().Fmt(1, 1, 8000, 16).RawChunk("data", 8, Pcm16({5, 6})).Build(), {5, 6},
       "Warning: The file lacks 4 bytes of the audio data its header declares; the audio ends where the file ends."},
      // Stereo: the half frame at the end goes.
      {WavBuilder().Fmt(1, 2, 8000, 16).RawChunk("data", 100, Pcm16({1, 2, 3})).Build(), {1, 2},
       "Warning: The file lacks 94 bytes of the audio data its header declares; the audio ends where the file ends."},
      // The size field of a damaged 8.8 KB file: no minutes of silence.
      {WavBuilder().Fmt(1, 1, 44100, 16).RawChunk("data", 0xFFFFFFFF, Pcm16(std::vector<int16_t>(4400, 7))).Build(),
       std::vector<int16_t>(4400, 7),
       "Warning: The file lacks 4294958495 bytes of the audio data its header declares; the audio ends where the file "
       "ends."},
  };
  // For the first case, 8 bytes are declared and 4 held, so 4 are lacking and {5,6} are kept.
  // Stereo 16-bit frames are 4 bytes, so of 6 held bytes 4 are kept ({1,2}) and 100 − 6 = 94 are
  // lacking. The last case holds 4400 samples, 8800 bytes, and 0xFFFFFFFF − 8800 = 4294958495.
  for (const auto& c : cases) {
    WriteFileBytes(path, c.bytes);
    CWavLoader wav;
    WavLoadReport report;
    ASSERT_TRUE(wav.Load(path, &report));
    EXPECT_EQ(Samples16(wav), c.samples);
    EXPECT_THAT(report.warnings, ElementsAre(c.warning));
  }

  // A whole file says nothing.
  WavLoadReport report;
  CWavLoader wav;
  // LoadFromMemory takes the bytes and a name for its messages. A complete file must leave
  // warnings empty.
  ASSERT_TRUE(wav.LoadFromMemory(MakePcm16Wav({1, 2}), "x.wav", &report));
  EXPECT_TRUE(report.warnings.empty());

  // Other chunks keep what the file holds of them, and say so.
  report = {};
  // Here the chunk that runs past the end comes after the data chunk. It is kept with its declared
  // size 6 in size, but only the 2 bytes present in data.
  ASSERT_TRUE(wav.LoadFromMemory(
      WavBuilder().Fmt(1, 1, 8000, 16).Data(Pcm16({5})).RawChunk("junk", 6, Text("ab")).Build(), "x.wav", &report));
  ASSERT_EQ(wav.chunks.size(), 1u);
  EXPECT_EQ(wav.chunks[0].data, Text("ab"));
  EXPECT_EQ(wav.chunks[0].size, 6u);
  EXPECT_THAT(report.warnings, ElementsAre("Warning: The \"junk\" chunk declares 6 bytes but the file ends after 2; it "
                                           "was cut short and only those bytes are kept."));

  // An incomplete chunk header ends the walk.
  wav = LoadBytes(WavBuilder().Fmt(1, 1, 8000, 16).Data(Pcm16({5})).Tail(Text("smp")).Build());
  EXPECT_TRUE(wav.chunks.empty());
  EXPECT_THAT(Samples16(wav), ElementsAre(5));
}

// Contrast with the previous test: a chunk that runs past the end after the data chunk is kept cut
// short, but one that does so before any data chunk has been found refuses the whole file.
TEST_F(WavLoaderTest, AChunkRunningPastTheEndBeforeAnyDataRefusesTheFile) {
  CWavLoader wav = LoadBytes(MakePcm16Wav({1, 2, 3}));
  const auto path = dir_ / "swallowed.wav";
  const struct {
    Bytes bytes;
    const char* message;
  } cases[] = {
      // The LIST chunk's size swallows the fmt and data chunks behind it.
      {WavBuilder().RawChunk("LIST", 5000, Text("INFO")).Fmt(1, 1, 8000, 16).Data(Pcm16({9, 9})).Build(),
       "Cannot open swallowed.wav: a chunk claims more bytes than the file holds (the \"LIST\" chunk declares 5000 "
       "bytes, the file holds 40 after its header), so the audio cannot be found."},
      {WavBuilder().Fmt(1, 1, 8000, 16).RawChunk("junk", 0xFFFFFFFF, Text("ab")).Build(),
       "Cannot open swallowed.wav: a chunk claims more bytes than the file holds (the \"junk\" chunk declares "
       "4294967295 bytes, the file holds 2 after its header), so the audio cannot be found."},
  };
  // In the first case, the 40 bytes after the LIST header are "INFO" (4), the fmt chunk (8 + 16)
  // and the data chunk (8 + 4). The second case has no data chunk before the oversized junk, so it
  // gets this message rather than the "no audio" one.
  for (const auto& c : cases) {
    WriteFileBytes(path, c.bytes);
    WavLoadReport report;
    EXPECT_FALSE(wav.Load(path, &report));
    EXPECT_EQ(report.messages, (Messages{{c.message, MessageIcon::Error}}));
    EXPECT_THAT(Samples16(wav), ElementsAre(1, 2, 3));  // unchanged
  }
  EXPECT_THAT(host_.Shown(), IsEmpty());
}

TEST_F(WavLoaderTest, AHugeDeclaredSizeDoesNotDriveTheAllocation) {
  CWavLoader wav = LoadBytes(WavBuilder()
                                 .Fmt(1, 1, 8000, 16)
                                 .Data(Pcm16({4}))
                                 .Chunk("LIST", Text("INFO"))
                                 .RawChunk("junk", 0xFFFFFFFF, Text("ab"))
                                 .Build());
  ASSERT_EQ(wav.chunks.size(), 2u);
  // The chunk keeps its declared 0xFFFFFFFF in size while data holds only the 2 bytes present.
  EXPECT_EQ(wav.chunks[1].size, 0xFFFFFFFFu);  // declared size kept for the report
  EXPECT_EQ(wav.chunks[1].data, Text("ab"));  // what the file holds, nothing made up

  // A data chunk declaring 0xFFFFFFF0 bytes yields just the 2 bytes that follow its header.
  wav = LoadBytes(WavBuilder().Fmt(1, 1, 8000, 16).RawChunk("data", 0xFFFFFFF0, Pcm16({1})).Build());
  EXPECT_EQ(wav.data.size(), 2u);
}

TEST_F(WavLoaderTest, MemoryAndFilePathsReadAndWriteTheSameBytes) {
  const Bytes file = WavBuilder()
                         .Fmt(1, 2, 22050, 16)
                         .Chunk("LIST", ListInfo({{"INAM", Text("name")}}))
                         .Data(Pcm16({1, -1, 300, -300, 7, 8}))
                         .Chunk("smpl", SmplBody(60))
                         .Build();
  CWavLoader fromFile = LoadBytes(file);
  CWavLoader fromMemory;
  // The bytes are the very same file, so format, audio and kept chunks must match field for field.
  ASSERT_TRUE(fromMemory.LoadFromMemory(file));
  EXPECT_EQ(fromMemory.format, fromFile.format);
  EXPECT_EQ(fromMemory.data, fromFile.data);
  EXPECT_EQ(fromMemory.chunks, fromFile.chunks);

  // A cap of 0.0001 s of 22050 Hz stereo 16-bit audio is under 9 bytes, less than the 12 bytes of
  // audio. The cap therefore really trims, and both loaders must end up trimmed alike.
  const Bytes written = SaveBytes(fromFile, 0.0001f);
  Bytes inMemory;
  ASSERT_TRUE(fromMemory.SaveToMemory(inMemory, 0.0001f));
  EXPECT_EQ(inMemory, written);
  EXPECT_EQ(fromMemory.data, fromFile.data);  // the cap applies the same way

  Bytes viaSink;
  MemoryByteSink sink(viaSink);
  // WriteTo takes the sink and the audio to write. Passing fromFile.data, already trimmed by the
  // save above, must reproduce Save's bytes.
  ASSERT_TRUE(fromFile.WriteTo(sink, fromFile.data));
  EXPECT_EQ(viaSink, written);

  // Refusals go the same way too.
  WavLoadReport report;
  // In-memory refusals use the given name and the same texts as file refusals.
  EXPECT_FALSE(fromMemory.LoadFromMemory(Text("RIFX"), "the file", &report));
  EXPECT_EQ(report.messages, Messages{{"This is not a valid RIFF file."}});
}

TEST_F(WavLoaderTest, AFileWithoutAudioDataIsRefused) {
  // libsndfile refuses these too; opening one as an empty document would
  // say nothing of why the sound is gone.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"format only", WavBuilder().Fmt(1, 1, 44100, 16).Build()},
      {"format and instrument data", WavBuilder().Fmt(1, 1, 44100, 16).Chunk("smpl", SmplBody(60)).Build()},
      {"no chunks at all", WavBuilder().Build()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CWavLoader wav;
    WavLoadReport report;
    // The file is written as empty.wav so the message names it. The LoadForEditing call below
    // reads that same file from disk.
    EXPECT_FALSE(LoadReporting(c.file, wav, report, "empty.wav"));
    EXPECT_EQ(report.messages,
              (Messages{{"Cannot open empty.wav: the file holds no audio (it has no \"data\" chunk).",
                         MessageIcon::Error}}));
    CWavLoader forEditing;
    EXPECT_FALSE(forEditing.LoadForEditing(dir_ / "empty.wav"));
  }
}

// ------------------------------------------------------------------ Save --

TEST_F(WavLoaderTest, EmptyLoaderSavesAs44Bytes) {
  CWavLoader wav;
  // 12 bytes of RIFF header, an 8 + 16 byte fmt chunk of zeros and an 8-byte data header with size
  // 0 make 44 bytes. The RIFF size is 44 − 8 = 36.
  EXPECT_EQ(SaveBytes(wav), Cat({Text("RIFF"), LE32(36), Text("WAVEfmt "), LE32(16), Bytes(16, 0), Text("data"), LE32(0)}));
}

TEST_F(WavLoaderTest, SavePadsOddChunksWritesKeptChunksFirstAndCountsThePads) {
  CWavLoader wav = LoadBytes(WavBuilder()
                                 .Fmt(1, 1, 8000, 8)
                                 .Data(Bytes{1, 2, 3})
                                 .Chunk("LIST", Bytes(27, 'L'))
                                 .Chunk("acid", Bytes(24, 'a'))
                                 .Build());
  const Bytes out = SaveBytes(wav);
  // 36 covers "WAVE", the fmt chunk and the data header. LIST adds 8 + 27 + 1 pad, acid adds 8 +
  // 24, and the 3 audio bytes take a pad to 4: 36 + 36 + 32 + 4 = 108. LIST and acid were read
  // after data but are written before it.
  const Bytes expected = Cat({Text("RIFF"), LE32(36 + (8 + 28) + (8 + 24) + 4), Text("WAVEfmt "), LE32(16),
                              FmtRecord(1, 1, 8000, 8), Text("LIST"), LE32(27), Bytes(27, 'L'), Bytes{0},
                              Text("acid"), LE32(24), Bytes(24, 'a'), Text("data"), LE32(3), Bytes{1, 2, 3, 0}});
  EXPECT_EQ(out, expected);
  // The RIFF size counts the pads: 116 bytes of file = 8 + 108.
  EXPECT_EQ(out.size(), 8u + ReadLE32(out.data() + 4));
}

TEST_F(WavLoaderTest, SaveCapsDataToMaxSeconds) {
  CWavLoader wav;
  wav.format = {1, 1, 44100, 88200, 2, 16};
  // Five seconds of mono 16-bit audio at 88200 bytes per second.
  wav.data.assign(5 * 88200, 1);
  // Both -1 and 0 mean no cap; data keeps all 441000 bytes.
  SaveBytes(wav, -1);
  EXPECT_EQ(wav.data.size(), 5u * 88200);
  SaveBytes(wav, 0);
  EXPECT_EQ(wav.data.size(), 5u * 88200);
  // 2 s × 88200 = 176400 bytes. The file is the 44-byte header plus that audio, and wav.data
  // itself is trimmed to match.
  const Bytes out = SaveBytes(wav, 2.0f);
  EXPECT_EQ(wav.data.size(), 176400u);
  EXPECT_EQ(out.size(), 44u + 176400);

  // The cap is rounded down to whole frames.
  wav.format = {1, 2, 44100, 176400, 4, 16};
  wav.data.assign(176400, 0);
  // 0.1f × 176400 is about 17640. The two checks together show the result lands on a 4-byte frame
  // boundary.
  SaveBytes(wav, 0.1f);
  EXPECT_EQ(wav.data.size() % 4, 0u);
  EXPECT_EQ(wav.data.size(), 17640u);
}

TEST_F(WavLoaderTest, SaveThatCannotCreateTheFileChangesNothing) {
  CWavLoader wav;
  wav.format = {1, 1, 44100, 88200, 2, 16};
  wav.data.assign(88200 * 3, 1);
  // Three seconds of audio with a 1 s cap, saved into a folder that does not exist.
  EXPECT_FALSE(wav.Save(dir_ / "no-such-folder" / "x.wav", 1.0f));
  // Unlike loading, saving reports through the message host, so the failure text is read from it.
  EXPECT_EQ(host_.Texts().back(), "Failed to create file for saving: the folder does not exist.\nNo file was created.");
  EXPECT_EQ(wav.data.size(), 88200u * 3);  // the cap applies only once the file opened
}

TEST_F(WavLoaderTest, AFailedWriteKeepsTheOldFileAndReportsFailure) {
  const auto path = dir_ / "song.wav";
  const Bytes original = MakePcm16Wav({1, 2, 3, 4});
  WriteFileBytes(path, original);
  // Runs in a death-test child so the file-size limit and the child's own host stay out of the
  // test process. The 100000 audio bytes exceed the 1024-byte limit. The child exits 0 only if
  // Save returned false and its last message starts with "Failed to save the file".
  const auto child = [&] {
    LimitFileSize(1024);
    ScriptedMessageHost host;
    CWavLoader wav;
    wav.format = {1, 1, 44100, 88200, 2, 16};
    wav.data.assign(100000, 7);
    const bool saved = wav.Save(path, -1);
    const bool told = !host.Texts().empty() && host.Texts().back().rfind("Failed to save the file", 0) == 0;
    std::exit(!saved && told ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  // Back in the test process, song.wav must still hold the original bytes.
  EXPECT_EQ(ReadFileBytes(path), original);
}

TEST_F(WavLoaderTest, ExtensibleAudioIsSavedWithThePlainTagItStandsFor) {
  CWavLoader wav =
      LoadBytes(WavBuilder().Chunk("fmt ", ExtensibleFmtRecord(1, 44100, 16, 1)).Data(Pcm16({1, 2})).Build());
  wav.ConvertTo16Bit();  // 16-bit extensible PCM is left as it is...
  EXPECT_EQ(wav.format.wFormatTag, 0xFFFE);
  const Bytes out = SaveBytes(wav);
  // Offset 20 is the format tag: 12 bytes of RIFF header plus the 8-byte fmt chunk header.
  EXPECT_EQ(ReadLE16(out.data() + 20), 1);  // ...but never written as 0xFFFE in a 16-byte fmt

  wav.isExtensible = 0;  // 0xFFFE without the extensible record counts as PCM
  // EffectiveFormatTag maps 0xFFFE to 1 once no extensible record backs it.
  EXPECT_EQ(wav.EffectiveFormatTag(), 1);
}

TEST_F(WavLoaderTest, SaveThenLoadRoundTrips) {
  CWavLoader wav = LoadBytes(
      WavBuilder().Fmt(1, 2, 48000, 16).Chunk("LIST", Text("INFOINAM\x03\0\0\0ab\0\0")).Data(Pcm16({1, -1, 300, -300})).Build());
  SaveBytes(wav);
  CWavLoader back;
  ASSERT_TRUE(back.Load(dir_ / "out.wav"));
  EXPECT_EQ(back.format, wav.format);
  EXPECT_EQ(back.data, wav.data);
  // chunks compares the LIST chunk too, so its body and declared size survive the save.
  EXPECT_EQ(back.chunks, wav.chunks);
}

// ------------------------------------------------------------ MixToMono --

TEST_F(WavLoaderTest, MixToMonoAveragesEachWidth) {
  CWavLoader wav;
  wav.format = {1, 2, 1000, 0, 4, 16};
  // The frames are (-3,0), (100,201) and (min,min). Their means -1.5, 150.5 and the minimum become
  // -1, 150 and -32768.
  wav.data = Pcm16({-3, 0, 100, 201, -32768, -32768});
  wav.MixToMono();
  EXPECT_THAT(Samples16(wav), ElementsAre(-1, 150, -32768));  // truncation toward zero
  // The byte rate is recomputed from 0 as 1000 × 2 = 2000, and the block alignment becomes 2.
  EXPECT_EQ(wav.format, (PcmFormat{1, 1, 1000, 2000, 2, 16}));

  wav.format = {1, 2, 1000, 0, 2, 8};
  wav.data = {0xFF, 0x00, 3, 4};
  wav.MixToMono();
  // Unsigned 8-bit samples: (255 + 0)/2 = 127.5 gives 0x7F, and (3 + 4)/2 = 3.5 gives 3.
  EXPECT_EQ(wav.data, (Bytes{0x7F, 3}));  // floor of the mean

  wav.format = {1, 2, 1000, 0, 6, 24};
  wav.data = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80};  // (-1,0), (min,min)
  wav.MixToMono();
  // -0.5 truncates to 0, and the two minimums give the minimum 0x800000, stored low byte first.
  EXPECT_EQ(wav.data, (Bytes{0, 0, 0, 0x00, 0x00, 0x80}));

  wav.format = {3, 2, 1000, 0, 8, 32};
  wav.data = Cat({FloatLE(0.5f), FloatLE(0.25f)});
  wav.MixToMono();
  // (0.5 + 0.25)/2 = 0.375, which a float holds exactly, so equality is a fair check.
  EXPECT_EQ(ReadLEFloat(wav.data.data()), 0.375f);

  wav.format = {1, 2, 1000, 0, 8, 32};
  wav.data = Cat({LE32(0x7FFFFFFF), LE32(0x7FFFFFFF)});
  wav.MixToMono();
  // Two maxima would overflow a 32-bit sum. The mean must still come out as the maximum.
  EXPECT_EQ(static_cast<int32_t>(ReadLE32(wav.data.data())), 0x7FFFFFFF);  // no overflow
}

TEST_F(WavLoaderTest, MixingAndConvertingALongFileInPlaceKeepsEveryFrame) {
  // Both passes reuse the loaded bytes: every later frame must still be read
  // before an earlier result overwrites it.
  CWavLoader wav;
  wav.format = {1, 2, 44100, 0, 6, 24};
  const int frames = 5000;
  std::vector<int32_t> left(frames), right(frames);
  for (int i = 0; i < frames; ++i) {
    // left stays within −4194304..4194302 and right within −4194303..4194303, both inside the
    // 24-bit range. The products i × 7919 and i × 104729 fit in int for i < 5000.
    left[i] = (i * 7919) % 8388607 - 4194304;
    right[i] = 4194303 - (i * 104729) % 8388607;
    // Each sample is stored in 3 bytes, low byte first, left then right.
    for (int32_t v : {left[i], right[i]})
      for (int b = 0; b < 3; ++b) wav.data.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  wav.MixToMono();
  wav.ConvertTo16Bit();
  ASSERT_EQ(wav.data.size(), 2u * frames);
  const std::vector<int16_t> got = Samples16(wav);
  for (int i = 0; i < frames; ++i) {
    const int32_t mean = (left[i] + right[i]) / 2;
    // The expected value is the integer mean, truncated toward zero, then narrowed from 24 to 16
    // bits by adding 128 and shifting right 8, capped at 32767. A mean of 300 gives 428 >> 8 = 1.
    ASSERT_EQ(got[i], std::min((mean + 128) >> 8, 32767)) << "frame " << i;
  }
  EXPECT_EQ(wav.format, (PcmFormat{1, 1, 44100, 88200, 2, 16}));
}

// Bytes of every value (noise, NaN and infinite floats, odd lengths).
Bytes NoiseBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  for (uint8_t& b : out) {
    // A linear congruential step. Taking the top byte avoids the short cycles of such a
    // generator's low bits. The same seed gives the same bytes, so every case is reproducible.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

TEST_F(WavLoaderTest, LoadingForEditingEqualsLoadingThenMixingAndConverting) {
  // The editor converts while it reads, a block of the file at a time; the
  // result must be what loading and the two passes make of the same file.
  // Long bodies cross several blocks and end in the middle of one, some in
  // the middle of a frame.
  const size_t kLong = 300001;
  const struct {
    Bytes file;
    const char* what;
  } cases[] = {
      {WavBuilder().Fmt(1, 2, 44100, 24).Data(NoiseBytes(kLong, 1)).Build(), "24-bit stereo"},
      {WavBuilder().Fmt(1, 2, 44100, 8).Data(NoiseBytes(kLong, 2)).Build(), "8-bit stereo"},
      {WavBuilder().Fmt(1, 2, 44100, 16).Data(NoiseBytes(kLong, 3)).Build(), "16-bit stereo"},
      {WavBuilder().Fmt(1, 2, 44100, 32).Data(NoiseBytes(kLong, 4)).Build(), "32-bit stereo"},
      {WavBuilder().Fmt(3, 2, 44100, 32).Data(NoiseBytes(kLong, 5)).Build(), "float stereo"},
      {WavBuilder().Fmt(1, 1, 44100, 24).Data(NoiseBytes(kLong, 6)).Build(), "24-bit mono"},
      {WavBuilder().Fmt(1, 1, 44100, 8).Data(NoiseBytes(kLong, 7)).Build(), "8-bit mono"},
      {WavBuilder().Fmt(3, 1, 44100, 32).Data(NoiseBytes(kLong, 8)).Build(), "float mono"},
      {WavBuilder().Fmt(1, 1, 44100, 32).Data(NoiseBytes(kLong, 9)).Build(), "32-bit mono"},
      {WavBuilder().Fmt(1, 4, 44100, 24).Data(NoiseBytes(kLong, 10)).Build(), "24-bit, four channels"},
      {WavBuilder().Fmt(1, 1, 44100, 16).Data(NoiseBytes(1001, 11)).Build(), "16-bit mono"},
      {WavBuilder().Chunk("fmt ", ExtensibleFmtRecord(2, 48000, 16, 1)).Data(NoiseBytes(999, 12)).Build(),
       "extensible 16-bit stereo"},
      {WavBuilder().Chunk("fmt ", ExtensibleFmtRecord(2, 48000, 32, 3)).Data(NoiseBytes(999, 13)).Build(),
       "extensible float stereo"},
      {WavBuilder().Fmt(1, 2, 8000, 24).RawChunk("data", 5000, NoiseBytes(1003, 14)).Build(),
       "truncated data chunk"},
      {WavBuilder().Fmt(1, 2, 8000, 24).Data({}).Build(), "empty data chunk"},
      {WavBuilder().Fmt(1, 2, 8000, 24).Data(NoiseBytes(5, 15)).Build(), "less than a frame"},
      {WavBuilder().Data(NoiseBytes(600, 16)).Fmt(1, 2, 8000, 24).Build(), "format after the audio"},
      {WavBuilder().Fmt(1, 2, 8000, 8).Data(NoiseBytes(64, 17)).Fmt(1, 2, 8000, 24).Data(NoiseBytes(66, 18)).Build(),
       "two formats, two data chunks"},
      {WavBuilder().Fmt(2, 2, 8000, 4).Data(NoiseBytes(600, 19)).Build(), "ADPCM, left as stored"},
      {WavBuilder().Fmt(1, 2, 8000, 24, 8).Data(NoiseBytes(600, 20)).Build(), "a block alignment of 8, read as 6"},
      {WavBuilder().Fmt(1, 2, 8000, 12).Data(NoiseBytes(600, 21)).Build(), "12-bit, left as stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir_ / "in.wav";
    WriteFileBytes(path, c.file);
    CWavLoader expected;
    WavLoadReport expectedReport;
    ASSERT_TRUE(expected.Load(path, &expectedReport));
    // The passes are applied to the expected loader only when UnsupportedFormatReason gives no
    // reason. The ADPCM and 12-bit cases stay as stored, and the editing loads must leave them so
    // too.
    if (UnsupportedFormatReason(expected).empty()) {
      expected.MixToMono();
      expected.ConvertTo16Bit();
    }

    CWavLoader fromFile, fromMemory;
    WavLoadReport fileReport, memoryReport;
    ASSERT_TRUE(fromFile.LoadForEditing(path, &fileReport));
    ASSERT_TRUE(fromMemory.LoadFromMemoryForEditing(c.file, "in.wav", &memoryReport));
    for (const CWavLoader* got : {&fromFile, &fromMemory}) {
      EXPECT_EQ(got->format, expected.format);
      EXPECT_EQ(got->isExtensible, expected.isExtensible);
      EXPECT_EQ(got->chunks, expected.chunks);
      ASSERT_EQ(got->data.size(), expected.data.size());
      // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both buffers of some
      // 300 KB. The size is asserted first so the byte comparison only runs on equal lengths.
      EXPECT_TRUE(got->data == expected.data);
    }
    // Both editing loads must raise the same warnings as the plain load, for example on the
    // truncated data chunk.
    EXPECT_EQ(fileReport.warnings, expectedReport.warnings);
    EXPECT_EQ(memoryReport.warnings, expectedReport.warnings);
  }
}

TEST_F(WavLoaderTest, LoadingForEditingRefusesWhatLoadingRefuses) {
  CWavLoader wav;
  WavLoadReport missing;
  // As with Load, a missing path refuses without any message.
  EXPECT_FALSE(wav.LoadForEditing(dir_ / "missing.wav", &missing));
  EXPECT_THAT(missing.messages, IsEmpty());
  const Bytes swallowed =
      WavBuilder().RawChunk("LIST", 5000, Text("INFO")).Fmt(1, 2, 8000, 24).Data(NoiseBytes(60, 1)).Build();
  WavLoadReport report;
  EXPECT_FALSE(wav.LoadFromMemoryForEditing(swallowed, "swallowed.wav", &report));
  ASSERT_EQ(report.messages.size(), 1u);
  EXPECT_THAT(report.messages[0].text, ::testing::StartsWith("Cannot open swallowed.wav: a chunk claims more"));
  // The same report is reused, so the RIFF refusal is read from the back of messages.
  EXPECT_FALSE(wav.LoadFromMemoryForEditing(Text("RIFX\x04\0\0\0WAVE"), "the file", &report));
  EXPECT_EQ(report.messages.back().text, "This is not a valid RIFF file.");
  // None of the refusals left audio in the loader.
  EXPECT_TRUE(wav.data.empty());
  EXPECT_THAT(host_.Shown(), IsEmpty());
}

// Every way into the reader refuses a broken file with the same boxes, handed
// back in the report; the reader shows none itself, since it also runs on
// worker threads.
TEST_F(WavLoaderTest, EveryWayOfReadingHandsItsRefusalsBackAndShowsNoBox) {
  NamedPipe pipe(dir_ / "pipe.wav");
  ASSERT_TRUE(pipe.Created());
  const struct {
    const char* name;
    Bytes bytes;
    bool onDiskOnly;  // a path with no bytes to read into memory
    bool opens;
    Messages messages;
  } files[] = {
      {"good.wav", MakePcm16Wav({1, 2}), false, true, {}},
      {"text.wav", Text("hello"), false, false, {{"This is not a valid RIFF file."}}},
      {"avi.wav", Cat({Text("RIFF"), LE32(4), Text("AVI ")}), false, false, {{"This is not a valid WAVE file."}}},
      {"swallowed.wav",
       WavBuilder().RawChunk("LIST", 5000, Text("INFO")).Fmt(1, 1, 8000, 16).Data(Pcm16({9})).Build(),
       false,
       false,
       {{"Cannot open swallowed.wav: a chunk claims more bytes than the file holds (the \"LIST\" chunk declares 5000 "
         "bytes, the file holds 38 after its header), so the audio cannot be found.",
         MessageIcon::Error}}},
      {"pipe.wav", {}, true, false, {{"Cannot open pipe.wav: it is not a regular file.", MessageIcon::Error}}},
      {"missing.wav", {}, true, false, {}},  // the caller knows why and says so
  };
  using Read = std::function<bool(const std::filesystem::path&, const Bytes&, WavLoadReport*)>;
  const struct {
    const char* way;
    bool fromMemory;
    Read read;
  } ways[] = {
      {"Load", false, [](const auto& path, const Bytes&, WavLoadReport* r) { return CWavLoader().Load(path, r); }},
      {"LoadForEditing", false,
       [](const auto& path, const Bytes&, WavLoadReport* r) { return CWavLoader().LoadForEditing(path, r); }},
      {"WavReading::Open", false,
       [](const auto& path, const Bytes&, WavLoadReport* r) { return WavReading::Open(path, r) != nullptr; }},
      {"LoadFromMemory", true,
       [](const auto& path, const Bytes& bytes, WavLoadReport* r) {
         return CWavLoader().LoadFromMemory(bytes, path.filename().string(), r);
       }},
      {"LoadFromMemoryForEditing", true,
       [](const auto& path, const Bytes& bytes, WavLoadReport* r) {
         return CWavLoader().LoadFromMemoryForEditing(bytes, path.filename().string(), r);
       }},
  };
  for (const auto& f : files) {
    const std::filesystem::path path = dir_ / f.name;
    // Disk-only entries are not written: pipe.wav already exists as the pipe, and missing.wav must
    // stay absent.
    if (!f.onDiskOnly) WriteFileBytes(path, f.bytes);
    for (const auto& w : ways) {
      // The in-memory ways need bytes, so they skip the disk-only entries.
      if (w.fromMemory && f.onDiskOnly) continue;
      SCOPED_TRACE(std::string(w.way) + " " + f.name);
      WavLoadReport report;
      // WavReading::Open counts as opening when it returns a non-null result. Every way must agree
      // on both the outcome and the exact messages.
      EXPECT_EQ(w.read(path, f.bytes, &report), f.opens);
      EXPECT_EQ(report.messages, f.messages);
    }
  }
  EXPECT_THAT(host_.Shown(), IsEmpty());
  EXPECT_FALSE(pipe.Rescued());
}

TEST_F(WavLoaderTest, MixToMonoLeavesOtherLayoutsAlone) {
  const struct {
    PcmFormat format;
    const char* why;
  } cases[] = {
      {{1, 1, 1000, 2000, 2, 16}, "mono"},
      {{1, 4, 1000, 8000, 8, 16}, "four channels"},
      {{1, 2, 1000, 0, 0, 16}, "block alignment 0"},
      {{1, 2, 1000, 0, 2, 16}, "block alignment smaller than two samples"},
      {{1, 2, 1000, 0, 4, 12}, "a width that is not whole bytes"},
      {{1, 2, 1000, 0, 16, 64}, "64-bit samples"},
  };
  // Each layout must come back with its format and all 16 data bytes unchanged.
  for (const auto& c : cases) {
    CWavLoader wav;
    wav.format = c.format;
    wav.data = Bytes(16, 1);
    wav.MixToMono();
    EXPECT_EQ(wav.format, c.format) << c.why;
    EXPECT_EQ(wav.data, Bytes(16, 1)) << c.why;
  }
}

// -------------------------------------------------------- ConvertTo16Bit --

TEST_F(WavLoaderTest, ConvertTo16BitMapsEverySupportedWidth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    PcmFormat format;
    Bytes samples;
    std::vector<int16_t> expected;
  } cases[] = {
      {{1, 1, 8000, 8000, 1, 8}, {0x80, 0xFF, 0x00}, {0, 32512, -32768}},
      {{1, 1, 8000, 24000, 3, 24},
       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF},  // 8388607, -8388608, 128, -129
       {32767, -32768, 1, -1}},
      {{3, 1, 8000, 32000, 4, 32},
       Cat({FloatLE(1.5f), FloatLE(1.0f), FloatLE(0.5f), FloatLE(-1.0f), FloatLE(nan), FloatLE(-7.0f)}),
       {32767, 32767, 16384, -32767, 0, -32767}},
      {{1, 1, 8000, 32000, 4, 32},
       Cat({LE32(0x7FFFFFFF), LE32(0x80000000), LE32(65536), LE32(static_cast<uint32_t>(-32769))}),
       {32767, -32768, 1, -1}},
  };
  // 8-bit samples are unsigned around 0x80: 0xFF gives 127 × 256 = 32512 and 0x00 gives -32768.
  // For 24-bit, 128 → 1 and -129 → -1 follow from adding 128 and shifting right 8, and 8388607
  // caps at 32767. Floats scale by 32767 (0.5 → 16384), NaN gives 0, and out-of-range values cap
  // at ±32767. For 32-bit, 65536 → 1 and -32769 → -1.
  for (const auto& c : cases) {
    CWavLoader wav;
    wav.format = c.format;
    wav.data = c.samples;
    wav.ConvertTo16Bit();
    EXPECT_THAT(Samples16(wav), ::testing::ElementsAreArray(c.expected)) << c.format.wBitsPerSample;
    EXPECT_EQ(wav.format.wFormatTag, 1);
    EXPECT_EQ(wav.format.wBitsPerSample, 16);
    EXPECT_EQ(wav.format.nBlockAlign, 2);
    // Every case is mono at 8000 Hz, so the new byte rate is 8000 × 2 = 16000 whatever the input
    // width.
    EXPECT_EQ(wav.format.nAvgBytesPerSec, 16000u);
  }
}

TEST_F(WavLoaderTest, ExtensibleFloatConvertsAsFloat) {
  CWavLoader wav = LoadBytes(WavBuilder()
                                 .Chunk("fmt ", ExtensibleFmtRecord(1, 44100, 32, 3))
                                 .Data(Cat({FloatLE(0.5f), FloatLE(-1.0f)}))
                                 .Build());
  wav.ConvertTo16Bit();
  // The extensible record's last argument, 3 here, makes the 32-bit samples read as float: 0.5 →
  // 16384, -1.0 → -32767.
  EXPECT_THAT(Samples16(wav), ElementsAre(16384, -32767));

  wav = LoadBytes(
      WavBuilder().Chunk("fmt ", ExtensibleFmtRecord(1, 44100, 32, 1)).Data(LE32(0x40000000)).Build());
  wav.ConvertTo16Bit();
  // With 1 instead, the same width reads as integer: 0x40000000 is 2^30, and 2^30 >> 16 = 16384.
  EXPECT_THAT(Samples16(wav), ElementsAre(16384));
}

TEST_F(WavLoaderTest, FourChannelsStayFourChannelsAfterConversion) {
  CWavLoader wav = LoadBytes(WavBuilder().Fmt(1, 4, 8000, 8).Data(Bytes{0x80, 0x80, 0xFF, 0x00}).Build());
  wav.MixToMono();
  wav.ConvertTo16Bit();
  EXPECT_EQ(wav.format.nChannels, 4);
  // MixToMono leaves four channels alone, and conversion widens each sample, so the block
  // alignment becomes 4 × 2 = 8.
  EXPECT_EQ(wav.format.nBlockAlign, 8);
  EXPECT_THAT(Samples16(wav), ElementsAre(0, 0, 32512, -32768));
}

TEST_F(WavLoaderTest, ConvertTo16BitLeavesFormatsWhoseHeaderWouldWrap) {
  // 8-bit with 65535 channels: 2 x 65535 does not fit the 16-bit block
  // alignment; a mono rate near 2^32 Hz makes a byte rate that does not fit.
  const PcmFormat cases[] = {{1, 65535, 8000, 8000u * 65535, 65535, 8}, {1, 40000, 8000, 8000u * 40000, 40000, 8},
                             {1, 1, 0xFFFFFFF0u, 0xFFFFFFF0u, 1, 8}};
  // 65535 × 2 = 131070 and 40000 × 2 = 80000 exceed 65535, and 0xFFFFFFF0 × 2 exceeds 32 bits.
  // Each such format, data included, must be left exactly as it was.
  for (const PcmFormat& f : cases) {
    EXPECT_FALSE(ConvertedFormatFits(f));
    CWavLoader wav;
    wav.format = f;
    wav.data.assign(f.nBlockAlign, 0x80);
    wav.ConvertTo16Bit();
    EXPECT_EQ(wav.format, f);
    EXPECT_EQ(wav.data.size(), f.nBlockAlign);
  }
  // 32767 × 2 = 65534 still fits the 16-bit block alignment.
  EXPECT_TRUE(ConvertedFormatFits({1, 32767, 8000, 8000u * 32767, 32767, 8}));
  // 0x7FFFFFF0 × 2 = 0xFFFFFFE0 fits in 32 bits. Kept stereo, the rate would need four times as
  // much.
  EXPECT_TRUE(ConvertedFormatFits({1, 2, 0x7FFFFFF0u, 0, 2, 8}));  // stereo becomes mono first
}

TEST_F(WavLoaderTest, ConvertTo16BitLeavesWhatItCannotInterpret) {
  const PcmFormat cases[] = {
      {1, 1, 8000, 16000, 2, 16},     // already 16-bit PCM
      {0xFFFE, 1, 8000, 16000, 2, 16},  // 16-bit with another tag
      {1, 1, 8000, 0, 4, 24},         // block alignment disagrees with the width
      {1, 0, 8000, 0, 3, 24},         // no channels
      {1, 1, 8000, 0, 0, 32},         // block alignment 0
      {1, 1, 8000, 0, 2, 12},         // 12-bit
      {3, 1, 8000, 0, 8, 64},         // 64-bit float
  };
  // Each format here must come back untouched, along with all 24 data bytes.
  for (const PcmFormat& f : cases) {
    CWavLoader wav;
    wav.format = f;
    wav.data = Bytes(24, 3);
    wav.ConvertTo16Bit();
    EXPECT_EQ(wav.format, f);
    EXPECT_EQ(wav.data, Bytes(24, 3));
  }
}

}  // namespace
}  // namespace zandrel
