/*
 * Exercises the document's open and save paths end to end through the shared DocumentTest fixture,
 * which supplies the document, a frame whose log lines are read back, a scripted message host, an
 * event observer, settings and a temporary folder. Opens are checked for their log lines, their
 * refusals and for leaving the document untouched when they fail or are cancelled. Saves are
 * checked for the questions they ask before trimming audio, capping regions or narrowing a file's
 * format, and for the instrument and smpl loops they write. Every question a save asks must have
 * its answer queued with host.Answer() before the call, and PendingAnswers() of zero shows each
 * queued answer was used. Saves that must fail on permissions, a read-only mount or a full disk
 * run in child processes, so the parent's folder and identity stay as they were.
 */
#include "document/quorvel_doc.h"

#include <gmock/gmock.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "document/edit_transaction.h"
#include "document/instrument_chunks.h"
#include "document/region_edits.h"
#include "document_fixture.h"
#include "support/file_limits.h"
#include "support/generated_audio.h"
#include "support/named_pipe.h"
#include "support/snapshot_source.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using QuorvelDocEv = RecordingObserver::Event;

class OpenTest : public DocumentTest {};

TEST_F(OpenTest, ConvertsToMono16AndLogsTheFileProperties) {
  // The line logged beforehand is absent from the expected lines, so a successful open leaves only
  // its own lines in the log.
  frame.log.AppendLog("Load WAV");
  // Stereo 24-bit audio takes 6 bytes per frame, so 6 * 48000 bytes is one second; once converted
  // to mono 16-bit the same 48000 frames take 96000 bytes, which is the data size and byte rate
  // the log reports.
  const Bytes stereo24 = WavBuilder().Fmt(1, 2, 48000, 24).Data(Bytes(6 * 48000, 0)).Build();
  ASSERT_TRUE(Doc().LoadWav(Write("song.wav", stereo24)));
  EXPECT_THAT(frame.Lines(), ElementsAre("No 'smpl' chunk found in this WAV file.",
                                         "--- WAV File Information: song.wav ---", "File format: stereo 24-bit PCM",
                                         "Converted to mono 16-bit PCM for editing (the device's format); saving "
                                         "writes this format",
                                         "Audio Format: 1 (PCM)",
                                         "Channels: 1 (Mono)", "Sample Rate: 48000 Hz", "Bits Per Sample: 16-bit",
                                         "Block Align: 2 bytes", "Average Bytes/Sec: 96000",
                                         "Audio Data Size: 96000 bytes", "Duration: 1.000 seconds"));
  EXPECT_EQ(Doc().GetTitle(), "song.wav");
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_FALSE(Doc().CanRedo());
  // Significant() filters the recorded events; a successful open stops playback first and then
  // reports the whole document as replaced.
  EXPECT_EQ(observer.Significant(), (std::vector<QuorvelDocEv>{QuorvelDocEv::kStop, QuorvelDocEv::kReplaced}));
}

TEST_F(OpenTest, ExtensiblePcmBecomesPlainPcmAndFourChannelsStay) {
  // The extensible header names two channels, so the pair {2, 4} is one stereo frame that is mixed
  // to mono, and the stored tag becomes plain PCM (1) with the extensible flag cleared.
  ASSERT_TRUE(Doc().LoadWav(
      Write("ext.wav", WavBuilder().Chunk("fmt ", ExtensibleFmtRecord(2, 44100, 16, 1)).Data(Pcm16({2, 4})).Build())));
  EXPECT_THAT(frame.Lines(), Contains("Audio Format: 65534 (PCM (Extensible))"));
  EXPECT_THAT(frame.Lines(), Contains("Channels: 1 (Mono)"));
  EXPECT_EQ(Doc().audio.format.wFormatTag, 1);
  EXPECT_EQ(Doc().audio.isExtensible, 0);

  // With four channels the four values form a single frame, so FrameCount() is 1 and the channels
  // are kept instead of being mixed down.
  ASSERT_TRUE(Doc().LoadWav(Write("quad.wav", WavBuilder().Fmt(1, 4, 44100, 16).Data(Pcm16({1, 2, 3, 4})).Build())));
  EXPECT_THAT(frame.Lines(), Contains("Channels: 4 (Multichannel)"));
  EXPECT_EQ(Doc().audio.format.nChannels, 4);
  EXPECT_EQ(Doc().FrameCount(), 1);
}

// A header's block alignment is what its channels and sample width make,
// whatever the header says: the file opens with every sample where it is,
// and the log says what was mended.
TEST_F(OpenTest, AWrongBlockAlignmentIsDerivedFromTheFormat) {
  // Every case stores these same six samples, 12 bytes of data; only the header's channel count
  // and block alignment differ between cases.
  const std::vector<int16_t> mono = {100, -200, 300, -400, 500, -600};
  const struct {
    const char* name;
    uint16_t channels;
    uint16_t blockAlign;
    uint32_t byteRate;
    std::vector<int16_t> held;  // after the mix to mono
  } cases[] = {
      {"four.wav", 1, 4, 88200, mono},
      {"zero.wav", 1, 0, 0, mono},
      {"three.wav", 2, 3, 66150, {-50, -50, -50}},
      {"stereo zero.wav", 2, 0, 88200, {-50, -50, -50}},
  };
  // Mono cases read frames of 2 bytes and keep all six samples. Stereo cases read frames of 4
  // bytes, so the pairs (100, -200), (300, -400) and (500, -600) each average to -50, giving three
  // frames.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes fmt = Cat({LE16(1), LE16(c.channels), LE32(22050), LE32(c.byteRate), LE16(c.blockAlign), LE16(16)});
    frame.log.Clear();
    ASSERT_TRUE(Doc().LoadWav(Write(c.name, WavBuilder().Chunk("fmt ", fmt).Data(Pcm16(mono)).Build())));
    // Whatever the header claimed, the held format is rebuilt from the channel count and sample
    // width: mono 16-bit at 22050 Hz gives a block of 2 bytes and a byte rate of 44100.
    EXPECT_EQ(Doc().audio.format, (PcmFormat{1, 1, 22050, 44100, 2, 16}));
    std::vector<int16_t> held(Doc().audio.data.size() / 2);
    std::memcpy(held.data(), Doc().audio.data.data(), held.size() * 2);
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(Doc().FrameCount(), static_cast<int64_t>(c.held.size()));
    EXPECT_THAT(frame.Lines(),
                Contains(Format("Warning: The file's block alignment (%u bytes) does not match %u channel%s of 16-bit "
                                "samples; its audio was read in frames of %u bytes.",
                                c.blockAlign, c.channels, c.channels == 1 ? "" : "s", 2u * c.channels)));
  }
}

TEST_F(OpenTest, AFailedOpenLeavesTheDocumentAsItWas) {
  const Bytes json = TngeBody(R"({"regions":[{"sample.end":10},{"sample.start":10,"sample.end":20}]})");
  // The ramp carries a TNGE chunk with two regions, and the recorded edit leaves undo history
  // behind, so the test can show that neither is lost when a later open fails.
  OpenRamp(100, 44100, {{"LIST", ListInfo({{"TNGE", json}})}});
  ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoRegionsOnly, "edit"));
  const auto lines = frame.Lines();
  const auto data = Doc().audio.data;
  // Clearing the events here lets the final IsEmpty() prove that none of the failed opens notified
  // the observer.
  observer.events.clear();

  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"text.wav", Text("hello"), "This is not a valid RIFF file."},
      {"big.wav", Cat({Text("RF64"), LE32(0xFFFFFFFF), Text("WAVEds64"), LE32(28), Bytes(28, 0)}),
       "Cannot open big.wav: it is an RF64 file (the form of WAV for more than 4 GB of audio), which cannot be read."},
      {"nofmt.wav", WavBuilder().Data(Pcm16({1})).Build(), "Cannot open nofmt.wav: it has no format chunk."},
      {"alaw.wav", WavBuilder().Fmt(6, 1, 8000, 8).Data(Bytes{0xD5, 0x55}).Build(),
       "Cannot open alaw.wav: its audio is compressed or encoded (format 6), which cannot be edited."},
      {"adpcm.wav", WavBuilder().Fmt(2, 1, 8000, 4, 256).Data(Bytes(256, 1)).Build(),
       "Cannot open adpcm.wav: its audio is compressed or encoded (format 2), which cannot be edited."},
      {"zero-rate.wav", WavBuilder().Fmt(1, 1, 0, 16).Data(Pcm16({1})).Build(),
       "Cannot open zero-rate.wav: its format chunk names no channels or no sample rate."},
      {"double.wav", WavBuilder().Fmt(3, 1, 8000, 64).Data(Bytes(16, 0)).Build(),
       "Cannot open double.wav: 64-bit floating-point samples are not supported."},
      // Its 16-bit form would need a block alignment of 131070 bytes.
      {"wide.wav", WavBuilder().Fmt(1, 65535, 8000, 8).Data(Bytes(65535, 0x80)).Build(),
       "Cannot open wide.wav: 65535 channels at 8000 Hz are more than a 16-bit WAV header can describe."},
      {"swallowed.wav", WavBuilder().RawChunk("LIST", 5000, Text("INFO")).Fmt(1, 1, 8000, 16).Data(Pcm16({9})).Build(),
       "Cannot open swallowed.wav: a chunk claims more bytes than the file holds (the \"LIST\" chunk declares 5000 "
       "bytes, the file holds 38 after its header), so the audio cannot be found."},
  };
  // Each refused file must fail and leave its message as the last text shown by the host; the
  // document is checked only once, after all of them.
  for (const Case& c : cases) {
    EXPECT_FALSE(Doc().LoadWav(Write(c.name, c.bytes))) << c.name;
    EXPECT_EQ(host.Texts().back(), c.message);
  }
  // A missing file also fails without touching anything, and the log stays exactly as it was,
  // unlike a successful open, which replaces the log.
  EXPECT_FALSE(Doc().LoadWav(dir / "missing.wav"));
  EXPECT_EQ(Doc().audio.data, data);
  EXPECT_EQ(Doc().instrument.regions.size(), 2u);
  EXPECT_TRUE(Doc().CanUndo());
  EXPECT_EQ(frame.Lines(), lines);
  EXPECT_EQ(Doc().GetTitle(), "ramp.wav");
  EXPECT_THAT(observer.events, IsEmpty());
}

// The reader hands its refusals back and the document shows them: every way
// of opening shows each once, with its icon, on the user-interface thread,
// also when the audio would be read on a worker.
TEST_F(OpenTest, EveryWayOfOpeningShowsTheReadersRefusal) {
  // A named pipe on disk is not a regular file, so opening it from disk must be refused before any
  // read could wait on it.
  NamedPipe pipe(dir / "pipe.wav");
  ASSERT_TRUE(pipe.Created());
  const struct {
    const char* name;
    Bytes bytes;
    bool onDiskOnly;
    const char* message;
    MessageIcon icon;
  } cases[] = {
      {"text.wav", Text("hello"), false, "This is not a valid RIFF file.", MessageIcon::None},
      {"avi.wav", Cat({Text("RIFF"), LE32(4), Text("AVI ")}), false, "This is not a valid WAVE file.",
       MessageIcon::None},
      {"swallowed.wav", WavBuilder().RawChunk("LIST", 5000, Text("INFO")).Fmt(1, 1, 8000, 16).Data(Pcm16({9})).Build(),
       false,
       "Cannot open swallowed.wav: a chunk claims more bytes than the file holds (the \"LIST\" chunk declares 5000 "
       "bytes, the file holds 38 after its header), so the audio cannot be found.",
       MessageIcon::Error},
      {"pipe.wav", {}, true, "Cannot open pipe.wav: it is not a regular file.", MessageIcon::Error},
  };
  // Stands in for the application's long-work runner: the read runs on a separate thread and is
  // joined, so any refusal has to reach the host from that thread's result and not from inside the
  // worker.
  const CQuorvelDoc::AudioReadRunner onAWorker = [](const std::function<bool(const WorkProgress&)>& read) {
    bool ok = false;
    std::thread([&] { ok = read({}); }).join();
    return ok;
  };
  const struct {
    const char* way;
    bool fromMemory;
    std::function<bool(CQuorvelDoc&, const std::filesystem::path&, const Bytes&)> open;
  } ways[] = {
      {"LoadWav", false, [](CQuorvelDoc& d, const auto& path, const Bytes&) { return d.LoadWav(path); }},
      {"LoadWav with a runner", false,
       [&](CQuorvelDoc& d, const auto& path, const Bytes&) { return d.LoadWav(path, onAWorker); }},
      {"LoadWavFromMemory", true,
       [](CQuorvelDoc& d, const auto& path, const Bytes& bytes) { return d.LoadWavFromMemory(bytes, path); }},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = dir / c.name;
    if (!c.onDiskOnly) WriteFileBytes(path, c.bytes);
    for (const auto& w : ways) {
      // A pipe has no bytes to hand to the in-memory open, so that way is skipped for cases that
      // exist only on disk.
      if (w.fromMemory && c.onDiskOnly) continue;
      SCOPED_TRACE(std::string(w.way) + " " + c.name);
      // Counting the shown messages before and after each attempt proves that each refusal is
      // shown exactly once per way of opening.
      const size_t before = host.Shown().size();
      EXPECT_FALSE(w.open(Doc(), path, c.bytes));
      ASSERT_EQ(host.Shown().size(), before + 1);
      EXPECT_EQ(host.Shown().back().text, c.message);
      EXPECT_EQ(host.Shown().back().icon, c.icon);
    }
  }
  EXPECT_FALSE(pipe.Rescued());
}

// Opening through a runner (the app runs the read as long work): the read
// reports its progress as it goes, and a cancel leaves the open document
// exactly as it was; a finished read opens what LoadWav() opens.
TEST_F(OpenTest, AnOpenReadAsLongWorkReportsProgressAndCanBeCancelled) {
  // 3 MB of 16-bit mono, read as stored, and 3 MB of 24-bit stereo, mixed
  // and converted on the way in.
  std::vector<int16_t> mono(1500000);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(i * 7);
  Bytes stereo24;
  // Each frame stores a left value of i * 3 and a right value of -i as 24-bit little-endian
  // triples; 500000 frames of 6 bytes make the 3 MB.
  for (int i = 0; i < 500000; ++i) {
    for (int v : {i * 3, -i}) {
      stereo24.push_back(static_cast<uint8_t>(v & 0xFF));
      stereo24.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      stereo24.push_back(static_cast<uint8_t>((v >> 16) & 0xFF));
    }
  }
  const struct {
    const char* name;
    Bytes bytes;
  } files[] = {
      {"mono16.wav", WavBuilder().Fmt(1, 1, 44100, 16).Data(Pcm16(mono)).Build()},
      {"stereo24.wav", WavBuilder().Fmt(1, 2, 48000, 24).Data(stereo24).Build()},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const auto path = Write(f.name, f.bytes);
    // Each file is tried against the same prepared document: a ramp with two regions and one
    // recorded edit, whose audio, instrument, log, title and undo state are captured so the
    // cancelled read can be compared with them.
    const Bytes json = TngeBody(R"({"regions":[{"sample.end":10},{"sample.start":10,"sample.end":20}]})");
    OpenRamp(100, 44100, {{"LIST", ListInfo({{"TNGE", json}})}});
    ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoRegionsOnly, "edit"));
    const auto lines = frame.Lines();
    const auto data = Doc().audio.data;
    const InstrumentData instrument = Doc().instrument;
    observer.events.clear();

    // Cancelled at the first report past half way.
    std::vector<double> reports;
    // The runner's progress callback returns whether reading should go on; returning false at the
    // first fraction of 0.5 or more stops the read, so the last report lies in [0.5, 1).
    const auto cancelHalfWay = [&](const std::function<bool(const WorkProgress&)>& read) {
      return read([&](double fraction) {
        reports.push_back(fraction);
        return fraction < 0.5;
      });
    };
    EXPECT_FALSE(Doc().LoadWav(path, cancelHalfWay));
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back(), 0.5);
    EXPECT_LT(reports.back(), 1.0);
    EXPECT_EQ(Doc().audio.data, data);
    EXPECT_EQ(Doc().instrument, instrument);
    EXPECT_TRUE(Doc().CanUndo());
    EXPECT_EQ(frame.Lines(), lines);
    EXPECT_EQ(Doc().GetTitle(), "ramp.wav");
    EXPECT_THAT(observer.events, IsEmpty());

    // Read to its end: progress rises to 1 in several steps, and the
    // document holds what a plain open gives.
    reports.clear();
    // Always going on lets the read finish, so the reports must be non-decreasing and end at
    // exactly 1.
    const auto watch = [&](const std::function<bool(const WorkProgress&)>& read) {
      return read([&](double fraction) {
        reports.push_back(fraction);
        return true;
      });
    };
    ASSERT_TRUE(Doc().LoadWav(path, watch));
    EXPECT_GE(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_DOUBLE_EQ(reports.back(), 1.0);
    EXPECT_EQ(Doc().GetTitle(), f.name);
    const std::vector<uint8_t> viaRunner = Doc().audio.data;
    const PcmFormat format = Doc().audio.format;
    // A plain open of the same file must give byte-for-byte the audio and format the runner gave.
    ASSERT_TRUE(Doc().LoadWav(path));
    EXPECT_EQ(viaRunner, Doc().audio.data);
    EXPECT_EQ(format, Doc().audio.format);
    // Mono 16-bit stores 1500000 frames of 2 bytes; the stereo 24-bit file stores 500000 frames of
    // 6 bytes, which stay 500000 frames after the mix to mono.
    EXPECT_EQ(Doc().FrameCount(), std::string(f.name) == "mono16.wav" ? 1500000 : 500000);
  }
}

TEST_F(OpenTest, ATruncatedDataChunkOpensWithWhatTheFileHoldsAndSaysSo) {
  // 8.8 KB of audio whose data chunk claims 4 GiB.
  const Bytes damaged =
      WavBuilder().Fmt(1, 1, 44100, 16).RawChunk("data", 0xFFFFFFFF, Pcm16(std::vector<int16_t>(4400, 5))).Build();
  const auto path = Write("damaged.wav", damaged);
  ASSERT_TRUE(Doc().LoadWav(path));
  EXPECT_EQ(Doc().FrameCount(), 4400);
  EXPECT_THAT(frame.Lines(), Contains("Duration: 0.100 seconds"));
  // Exactly one warning is expected, so the shortfall is reported once and not again by every
  // later step of the open.
  const auto warnings = std::count_if(frame.Lines().begin(), frame.Lines().end(),
                                      [](const std::string& l) { return l.rfind("Warning: ", 0) == 0; });
  EXPECT_EQ(warnings, 1);
  EXPECT_THAT(frame.Lines(), Contains(HasSubstr("lacks 4294958495 bytes")));

  // Saved in place, the file holds the audio it showed.
  ASSERT_TRUE(Doc().OnSaveDocument(path));
  CWavLoader back;
  ASSERT_TRUE(back.Load(path));
  EXPECT_EQ(back.data, Pcm16(std::vector<int16_t>(4400, 5)));
}

TEST_F(OpenTest, AChunkCutShortKeepsOnlyWhatTheFileHoldsAndSaysSo) {
  // 1000 frames of audio, then a last chunk that claims 2 GB and holds 8 bytes.
  const Bytes damaged = WavBuilder()
                            .Fmt(1, 1, 44100, 16)
                            .Data(Pcm16(std::vector<int16_t>(1000, 3)))
                            .RawChunk("junk", 0x80000000u, Text("8 bytes!"))
                            .Build();
  ASSERT_TRUE(Doc().LoadWav(Write("cut.wav", damaged)));
  EXPECT_EQ(Doc().FrameCount(), 1000);
  ASSERT_EQ(Doc().audio.chunks.size(), 1u);
  EXPECT_EQ(Doc().audio.chunks[0].data, Text("8 bytes!"));
  EXPECT_THAT(frame.Lines(), Contains(HasSubstr("\"junk\" chunk declares 2147483648 bytes but the file ends after 8")));

  // An undo snapshot weighs about what the document holds (2000 bytes of
  // audio), not megabytes of made-up zeros.
  ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoWithAudio, "edit"));
  EXPECT_LT(std::filesystem::file_size(Doc().undoHistory.undoStack.back().snapshotPath), 2100u);
}

TEST_F(OpenTest, ReadsTheTimeLimitFromTheSettings) {
  const struct {
    const char* value;
    float limit;
  } cases[] = {{nullptr, 20.0f}, {"1500", 15.0f}, {"100000", -1.0f}, {"99999", 999.99f}, {"junk", 20.0f}};
  for (const auto& c : cases) {
    MemorySettings s;
    if (c.value) s.SetString("Settings", "MaxCutoffTime", c.value);
    // The store is installed only while this scope lives, and the limit is read when the document
    // is built, so each case constructs a fresh CQuorvelDoc inside it.
    ScopedSettingsStore scope(&s);
    EXPECT_EQ(CQuorvelDoc().timeLimit, c.limit) << (c.value ? c.value : "missing");
  }
}

TEST_F(OpenTest, NewDocumentIsEmptyUntitledAndHasNoHistory) {
  // An undoable edit with audio and a set modified flag give OnNewDocument() history and state to
  // discard.
  OpenRamp(100);
  ASSERT_TRUE(RecordEarlierEdit(Doc(), kUndoWithAudio, "x"));
  Doc().SetModifiedFlag(true);
  observer.events.clear();
  ASSERT_TRUE(Doc().OnNewDocument());
  EXPECT_FALSE(Doc().HasAudio());
  EXPECT_EQ(Doc().audio.format, PcmFormat{});
  EXPECT_EQ(Doc().instrument, InstrumentData{});
  EXPECT_EQ(Doc().GetTitle(), "Untitled");
  EXPECT_TRUE(Doc().GetPathName().empty());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_FALSE(Doc().CanUndo());
  // Only the first and last significant events are checked: the new document stops playback first
  // and ends by reporting itself replaced.
  EXPECT_EQ(observer.Significant().front(), QuorvelDocEv::kStop);
  EXPECT_EQ(observer.Significant().back(), QuorvelDocEv::kReplaced);
}

// ------------------------------------------------------------------ Save --

class SaveTest : public DocumentTest {
 protected:
  // Setting hasInstrument makes the save treat the regions as an instrument to prepare and write,
  // not as stray data.
  void AddRegions(std::vector<Region> regions) {
    Doc().instrument.hasInstrument = true;
    Doc().instrument.regions = std::move(regions);
  }
  // Reads a saved file back through the same loader the document uses; a load failure is recorded
  // as a test failure but the loader is still returned.
  CWavLoader Reload(const std::filesystem::path& path) {
    CWavLoader wav;
    EXPECT_TRUE(wav.Load(path));
    return wav;
  }
};

TEST_F(SaveTest, AudioPastTheLimitIsCutOnlyAfterTheUserAgrees) {
  // Thirty seconds at 44100 Hz is 1323000 frames; the default 20 s limit keeps 882000. The regions
  // ending at 800000 and 882000 lie within the cut, while {881000, 900000} crosses it and {900000,
  // 1323000} lies past it, so both of those go.
  OpenRamp(30 * 44100);
  AddRegions({{0, 800000}, {800000, 882000}, {881000, 900000}, {900000, 1323000}});
  const auto path = dir / "out.wav";
  const std::string question =
      "The current audio duration is 30.00 seconds, which exceeds the maximum limit of 20.00 seconds for 44100 Hz "
      "Sample Rate.\n\nThe WAV file will be trimmed to 20.00 seconds when saved and the regions adjusted "
      "accordingly.\n\nDo you want to continue?";

  // No: nothing is written and the document is exactly as it was.
  Doc().SetModifiedFlag(true);
  const InstrumentData before = Doc().instrument;
  const auto chunksBefore = Doc().audio.chunks;
  // Answering No must abandon the save before anything is written: no file, the full audio, the
  // same instrument and chunks, and the document still modified.
  host.Answer(MessageAnswer::No);
  EXPECT_FALSE(Doc().OnSaveDocument(path));
  EXPECT_EQ(host.Shown().back().text, question);
  EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Doc().FrameCount(), 30 * 44100);
  EXPECT_EQ(Doc().instrument, before);
  EXPECT_EQ(Doc().audio.chunks, chunksBefore);
  EXPECT_TRUE(Doc().IsModified());

  // Yes: the file and the document hold 882000 frames; straddling regions go.
  host.Answer(MessageAnswer::Yes);
  observer.events.clear();
  ASSERT_TRUE(Doc().OnSaveDocument(path));
  const CWavLoader saved = Reload(path);
  EXPECT_EQ(saved.FrameCount(), 882000);
  EXPECT_EQ(Doc().FrameCount(), 882000);
  ASSERT_EQ(Doc().instrument.regions.size(), 2u);
  EXPECT_EQ(Doc().instrument.regions[1].endSample, 882000);
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(Doc().GetPathName(), path);
  // The cut is reported as an audio change after playback stops; the save does not report the
  // document as replaced.
  EXPECT_EQ(observer.Significant(), (std::vector<QuorvelDocEv>{QuorvelDocEv::kStop, QuorvelDocEv::kAudio}));
}

TEST_F(SaveTest, TheCutOfASaveCanBeUndone) {
  OpenRamp(30 * 44100);
  AddRegions({{0, 800000}, {800000, 1323000}});
  const InstrumentData before = Doc().instrument;
  const auto audioBefore = Doc().audio.data;
  frame.log.Clear();

  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "cut.wav"));
  EXPECT_EQ(Doc().FrameCount(), 882000);
  // After frame.log.Clear() the save's own log reports the trimmed duration, so the note about the
  // device limit comes from this save.
  EXPECT_THAT(frame.Lines(), Contains("Duration: 20.000 seconds (trimmed to the device limit)"));
  // The cut is recorded, and the document holds what the file holds.
  EXPECT_FALSE(Doc().IsModified());
  ASSERT_EQ(Doc().undoHistory.undoStack.size(), 1u);
  EXPECT_EQ(Doc().undoHistory.undoStack.back().description, "Trim to Device Limit");
  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, audioBefore);
  EXPECT_EQ(Doc().instrument, before);
  // After undoing the cut the document no longer matches the saved file, so it is marked modified
  // again.
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), Contains("Undo: Trim to Device Limit"));

  // A save that fails after the question leaves no entry behind.
  host.Answer(MessageAnswer::Yes);
  // The folder is missing, so the write fails after Yes is given, and the trim's undo entry and
  // the cut audio must both be rolled back.
  EXPECT_FALSE(Doc().OnSaveDocument(dir / "no-such-folder" / "cut.wav"));
  EXPECT_FALSE(Doc().CanUndo());
  EXPECT_EQ(Doc().audio.data, audioBefore);

  // When the undo step cannot be stored and the user will not go on, nothing
  // is written or cut.
  Doc().undoHistory.snapshotFolder = "/dev/null/cannot-exist";
  // The first answer accepts the trim, the second refuses to continue without an undo step;
  // PendingAnswers() of zero below shows both questions were asked.
  host.Answer(MessageAnswer::Yes).Answer(MessageAnswer::No);
  EXPECT_FALSE(Doc().OnSaveDocument(dir / "kept.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "kept.wav"));
  EXPECT_EQ(Doc().audio.data, audioBefore);
  EXPECT_EQ(host.PendingAnswers(), 0u);
}

// The cut hands the audio before it to the undo entry as it lies: the
// window's thread copies only what the file keeps, not the whole audio.
TEST_F(SaveTest, TheCutHandsTheAudioItselfToItsUndoStep) {
  OpenRamp(30 * 44100);
  AddRegions({{0, 800000}, {800000, 1323000}});
  const std::vector<uint8_t> audioBefore = Doc().audio.data;
  const InstrumentData before = Doc().instrument;
  // The buffer's address is taken before the save so the probe can be checked against it: the
  // snapshot must be made from this very buffer, not from a copy.
  const uint8_t* const held = Doc().audio.data.data();
  test::SnapshotSourceProbe probe(Doc().undoHistory);

  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "cut.wav"));
  EXPECT_THAT(probe.Sources(), ElementsAre(held));
  const std::vector<uint8_t> audioAfter = Doc().audio.data;
  const InstrumentData after = Doc().instrument;
  ASSERT_EQ(audioAfter.size(), 882000u * 2);
  // The audio after the cut is the first 882000 frames (1764000 bytes) of the audio before it.
  EXPECT_TRUE(std::equal(audioAfter.begin(), audioAfter.end(), audioBefore.begin()));

  Doc().Undo();
  EXPECT_EQ(Doc().audio.data, audioBefore);
  EXPECT_EQ(Doc().instrument, before);
  Doc().Redo();
  EXPECT_EQ(Doc().audio.data, audioAfter);
  EXPECT_EQ(Doc().instrument, after);
}

// Takes |budget| bytes, then fails as a disk that has filled up.
class FillingSink final : public ByteSink {
 public:
  explicit FillingSink(size_t budget) : budget_(budget) {}
  bool Write(const void* /*bytes*/, size_t count) override {
    // failed_ latches, so once a write has failed no later write can succeed.
    failed_ = failed_ || count > budget_;
    if (!failed_) budget_ -= count;
    return !failed_;
  }

 private:
  size_t budget_;
  bool failed_ = false;
};

TEST_F(SaveTest, ATrimmedSaveThatFailsLeavesTheHistoryAsItWas) {
  OpenRamp(30 * 44100);
  // Two edits of the first sample, the second undone: one entry each way.
  for (const int16_t value : {1, 2}) {
    std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, "Sample");
    ASSERT_TRUE(edit);
    WriteLE16(Doc().audio.data.data(), static_cast<uint16_t>(value));
    edit->Commit(DocumentChange::kAudio);
  }
  Doc().Undo();
  // Clearing the flag lets the loop show that a failed save does not mark the document modified.
  Doc().SetModifiedFlag(false);
  const std::deque<UndoState> undoBefore = Doc().undoHistory.undoStack;
  const std::deque<UndoState> redoBefore = Doc().undoHistory.redoStack;
  const std::vector<std::filesystem::path> filesBefore = SnapshotFolderFiles();
  ASSERT_EQ(filesBefore.size(), 2u);
  const auto audioBefore = Doc().audio.data;

  const struct {
    const char* what;
    std::function<bool()> save;
  } failures[] = {
      {"no folder", [&] { return Doc().OnSaveDocument(dir / "no-such-folder" / "cut.wav"); }},
      {"disk full mid-way", [&] {
         FillingSink sink(100000);
         return Doc().OnSaveDocument(sink, dir / "full.wav");
       }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    // The 30 s ramp exceeds the 20 s limit, so each save first asks about the cut and must use
    // this answer before failing.
    host.Answer(MessageAnswer::Yes);  // to the cut
    EXPECT_FALSE(f.save());
    EXPECT_EQ(host.PendingAnswers(), 0u);
    EXPECT_EQ(Doc().audio.data, audioBefore);
    EXPECT_EQ(Doc().undoHistory.undoStack, undoBefore);
    EXPECT_EQ(Doc().undoHistory.redoStack, redoBefore);
    EXPECT_EQ(SnapshotFolderFiles(), filesBefore);  // the trim's own snapshot is gone
    EXPECT_FALSE(Doc().IsModified());
  }

  // The kept entries restore what they did.
  Doc().Redo();
  EXPECT_EQ(ReadLE16(Doc().audio.data.data()), 2);
  Doc().Undo();
  Doc().Undo();
  EXPECT_EQ(ReadLE16(Doc().audio.data.data()), 0);
  EXPECT_EQ(Doc().FrameCount(), 30 * 44100);

  // Without the time limit nothing is cut, and the save records nothing.
  Doc().timeLimit = -1.0f;
  const size_t entries = Doc().undoHistory.undoStack.size();
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "whole.wav"));
  EXPECT_EQ(Doc().FrameCount(), 30 * 44100);
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), entries);
  EXPECT_TRUE(Doc().CanRedo());
  EXPECT_FALSE(Doc().IsModified());
}

TEST_F(SaveTest, TheByteBudgetDecidesTheCut) {
  const struct {
    const char* cutoff;
    uint32_t rate;
    size_t bytes;
  } cases[] = {{"3000", 44100, 1875000}, {"2000", 48000, 937500 * 2}, {"100000", 44100, 25 * 88200}};
  for (const auto& c : cases) {
    settings.SetString("Settings", "MaxCutoffTime", c.cutoff);
    DestroyDoc();
    OpenRamp(25 * c.rate, c.rate);
    // Only the limited cases cut and therefore ask; queuing an answer for the unlimited case would
    // leave it pending and fail the final check.
    if (std::string(c.cutoff) != "100000") host.Answer(MessageAnswer::Yes);
    ASSERT_TRUE(Doc().OnSaveDocument(dir / "cut.wav"));
    EXPECT_EQ(Reload(dir / "cut.wav").data.size(), c.bytes) << c.cutoff << " at " << c.rate;
  }
  EXPECT_EQ(host.PendingAnswers(), 0u);
}

// Regions past the device's count go only once the user agrees: the
// question says how many stay and that the last of them takes over the rest
// of the audio.
TEST_F(SaveTest, RegionsAreCappedToTheDeviceLimit) {
  OpenRamp(12000);
  std::vector<Region> regions;
  // Twelve back-to-back regions of 1000 frames with key ranges i*10 to i*10+9, so eight of them
  // end at frame 8000 and the last four must go.
  for (int i = 0; i < 12; ++i) regions.push_back({i * 1000, i * 1000 + 1000, -1, -1, i * 10, i * 10 + 9, i * 10});
  AddRegions(regions);
  Doc().SetModifiedFlag(true);
  const auto path = dir / "cap.wav";
  // The target already holds different bytes, so refusing the cap can be shown to leave that file
  // untouched.
  const Bytes before = MakePcm16Wav({1, 2, 3});
  WriteFileBytes(path, before);
  const InstrumentData instrumentBefore = Doc().instrument;
  const auto chunksBefore = Doc().audio.chunks;

  // No: the file and the document stay as they were.
  frame.log.Clear();
  host.Answer(MessageAnswer::No);
  EXPECT_FALSE(Doc().OnSaveDocument(path));
  ASSERT_FALSE(host.Shown().empty());
  EXPECT_EQ(host.Shown().back().text,
            "The instrument has 12 regions, which exceeds the maximum of 8 regions the device holds.\n\nThe first 8 "
            "regions will be kept when saved, the last of them running to the end of the audio; the other 4 regions "
            "will be removed.\n\nDo you want to continue?");
  EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
  EXPECT_EQ(host.Shown().back().buttons, MessageButtons::YesNo);
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(Doc().instrument, instrumentBefore);
  EXPECT_EQ(Doc().audio.chunks, chunksBefore);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), Not(Contains(HasSubstr("Trimmed"))));

  // Yes: the first 8 stay, the eighth running to the end of the audio.
  host.Answer(MessageAnswer::Yes);
  ASSERT_TRUE(Doc().OnSaveDocument(path));
  EXPECT_EQ(host.PendingAnswers(), 0u);
  // The kept eighth region is stretched to the end of the 12000-frame audio and its key range to
  // key 127, so the kept regions still cover the audio and the keys.
  ASSERT_EQ(Doc().instrument.regions.size(), 8u);
  EXPECT_EQ(Doc().instrument.regions[7].endSample, 12000);
  EXPECT_EQ(Doc().instrument.regions[7].hiKey, 127);
  EXPECT_THAT(frame.Lines(), Contains("Save: Trimmed 4 regions to meet EP limit of 8 regions."));
  const CWavLoader saved = Reload(path);
  InstrumentData back;
  // Parsing the saved chunks back must give exactly the capped regions the document now holds.
  ParseInstrumentChunk(saved.chunks, saved.FrameCount(), back, nullptr);
  EXPECT_EQ(back.regions, Doc().instrument.regions);

  // Without a main frame the cap is 1000 and nothing is logged.
  DestroyDoc();
  frame.log.Clear();
  OpenRamp(12000);
  Doc().SetFrame(nullptr);
  AddRegions(regions);
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "nocap.wav"));
  EXPECT_EQ(Doc().instrument.regions.size(), 12u);
}

TEST_F(SaveTest, PreparesTheInstrumentForTheDevice) {
  OpenRamp(1000, 44100,
           {{"acid", AcidBody(60, 4, 120.0f)},
            {"LIST", ListInfo({{"INAM", Text("no tnge")}})},
            {"cue ", Bytes(28, 0)},
            {"smpl", SmplBody(60)}});
  // The region {10, 15} spans only 5 frames and is removed as orphaned; the first region's hiKey
  // of 40 is then raised to 50, the loKey of the region after it, so the key ranges meet without a
  // gap.
  AddRegions({{0, 10, -1, -1, 0, 40, 20}, {10, 15}, {15, 600, -1, -1, 50, 80, 60}, {600, 1000, -1, -1, 81, 127, 100}});
  Doc().instrument.params.playMode = "oneshot";
  frame.log.Clear();
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "prep.wav"));
  EXPECT_THAT(frame.Lines(), ElementsAre("Removed orphaned region: startSample=10, endSample=15 (size=5 samples)",
                                         "Adjusted region 0 hiKey from 40 to 50 (Closing gap to be adjacent)",
                                         "MIDI key ranges sanitized to ensure continuous coverage.",
                                         "Stripped non-essential chunks. Kept 1 chunks (LIST/INFO/TNGE and smpl).",
                                         "No LIST INFO chunk found. Creating new one.", "Adding TNGE chunk.",
                                         "Updated smpl chunk: dwMIDIUnityNote = 60 (C4)"));
  const InstrumentData& inst = Doc().instrument;
  ASSERT_EQ(inst.regions.size(), 3u);
  EXPECT_EQ(inst.regions[0].hiKey, 50);
  EXPECT_EQ(inst.regions[1].loKey, 50);
  EXPECT_EQ(inst.regions[1].hiKey, 81);
  // With the play mode set to "oneshot" the saved instrument carries a release of 255.
  EXPECT_EQ(inst.params.release, 255);

  // The file: smpl kept, acid and cue gone, a new LIST/INFO with the TNGE.
  const CWavLoader saved = Reload(dir / "prep.wav");
  // Of the original chunks only smpl survives, in first place; the LIST carrying the TNGE
  // instrument is written after it.
  ASSERT_EQ(saved.chunks.size(), 2u);
  EXPECT_TRUE(saved.chunks[0].Is("smpl"));
  EXPECT_TRUE(saved.chunks[1].Is("LIST"));
  // The document keeps what the save kept of its chunks; the instrument's
  // own are written anew from the instrument at every save.
  ASSERT_EQ(Doc().audio.chunks.size(), 1u);
  EXPECT_TRUE(Doc().audio.chunks[0].Is("smpl"));
  InstrumentData back;
  ParseInstrumentChunk(saved.chunks, saved.FrameCount(), back, nullptr);
  EXPECT_EQ(back.regions, inst.regions);
  EXPECT_EQ(back.params.release, 255);
}

TEST_F(SaveTest, AFailedWriteLeavesTheDocumentExactlyAsItWas) {
  // The acid and cue chunks would be stripped by a successful save, so their presence afterwards
  // shows the failed save changed nothing.
  OpenRamp(1000, 44100, {{"acid", AcidBody(60, 4, 120.0f)}, {"cue ", Bytes(28, 0)}});
  AddRegions({{0, 5}, {5, 1000, -1, -1, 10, 20, 15}});
  Doc().SetModifiedFlag(true);
  const InstrumentData before = Doc().instrument;
  const auto chunks = Doc().audio.chunks;
  observer.events.clear();
  EXPECT_FALSE(Doc().OnSaveDocument(dir / "missing-folder" / "x.wav"));
  EXPECT_EQ(host.Texts().back(), "Failed to create file for saving: the folder does not exist.\nNo file was created.");
  EXPECT_EQ(Doc().instrument, before);
  EXPECT_EQ(Doc().audio.chunks, chunks);
  EXPECT_EQ(Doc().FrameCount(), 1000);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(Doc().GetTitle(), "ramp.wav");
  // A save that fails before writing sends no significant event to the observer.
  EXPECT_THAT(observer.Significant(), IsEmpty());
}

// On a full disk the message says what became of the file: one that was
// there is unchanged, a new name got no file at all.
TEST_F(SaveTest, AFailedWriteOnAFullDiskSaysWhatBecameOfTheFile) {
  // 4000 frames of mono 16-bit are 8000 bytes, more than the 1024-byte file size the child process
  // is limited to.
  OpenRamp(4000);  // 8 KB of audio: more than the disk takes below
  const struct {
    const char* name;
    bool existing;
    const char* ending;
  } cases[] = {
      {"existing.wav", true, "\nThe file on disk was not changed."},
      {"new name.wav", false, "\nNo file was created."},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    const Bytes original = MakePcm16Wav({1, 2, 3});
    if (c.existing) WriteFileBytes(path, original);
    // Runs inside EXPECT_EXIT's child process, so the file size limit applies only there; the exit
    // code carries the verdict back to the parent.
    const auto child = [&] {
      LimitFileSize(1024);
      const bool saved = Doc().OnSaveDocument(path);
      const std::string text = host.Texts().empty() ? std::string() : host.Texts().back();
      // Writing the shown text to stderr puts it in the death test's output when the exit code
      // check fails.
      std::fprintf(stderr, "[%s]", text.c_str());
      const bool starts = text.rfind("Failed to save the file: ", 0) == 0;
      const bool ends = text.size() >= std::strlen(c.ending) &&
                        text.compare(text.size() - std::strlen(c.ending), std::string::npos, c.ending) == 0;
      // _Exit: the exit handlers would clear away the temporary folder this
      // process shares with the parent.
      std::_Exit(!saved && starts && ends ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.name;
    // The parent checks the disk after the child has exited: an existing file keeps its old bytes,
    // and a new name leaves no file behind.
    if (c.existing) {
      EXPECT_EQ(ReadFileBytes(path), original);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// What a save run in a child process showed, and what became of the file.
struct ChildSave {
  bool setUp = false;  // the child could make the folder unwritable
  bool saved = false;
  // Stays -1 unless the child sends a report.
  int icon = -1;
  bool fileKept = false;  // the old bytes are still there, or (a new name) no file is
  std::string text;
};

// Runs |save| in a child process once |lockUp| made the folder unwritable
// there: what the child does to itself (giving up root, a mount of its own)
// stays with it.
ChildSave SaveInChild(const std::function<bool()>& lockUp, const std::function<bool()>& save,
                      const std::function<bool()>& fileKept, const ScriptedMessageHost& host) {
  // The pipe carries the child's report back to the parent, since the child's state is lost when
  // it exits.
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // "0" tells the parent that lockUp failed and nothing was saved; the report otherwise starts
    // with '1'.
    std::string report = "0";
    if (lockUp()) {
      const bool saved = save();
      const ShownMessage last = host.Shown().empty() ? ShownMessage{} : host.Shown().back();
      // The report is '1', then one character each for the save result, the icon and whether the
      // file was kept, followed by the text of the last message shown.
      report = Format("1%d%d%d", saved ? 1 : 0, static_cast<int>(last.icon), fileKept() ? 1 : 0) + last.text;
    }
    (void)!::write(out[1], report.data(), report.size());
    // _Exit: the exit handlers would clear away the temporary folder this
    // process shares with the parent.
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  // read() returns 0 only once every write end is closed: the parent closed its own copy above,
  // and the child's copy closes when the child exits.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  ChildSave result;
  // A report shorter than the four leading characters, or one starting with '0', means the child
  // never set up its unwritable folder, so setUp stays false.
  if (report.size() < 4 || report[0] != '1') return result;
  result.setUp = true;
  result.saved = report[1] == '1';
  // The icon is read back from the single character after the save result.
  result.icon = report[2] - '0';
  result.fileKept = report[3] == '1';
  result.text = report.substr(4);
  return result;
}

// Makes the read-only |folder| one this process may not write in: root
// ignores a folder's permissions, so root gives up root first.
bool CannotWriteIn(const std::filesystem::path& folder) {
  // The groups are dropped before the group id, and the group id before the user id, because once
  // the user id is no longer root the process may no longer change its groups.
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      return false;
  }
  // access() confirms the folder is really unwritable for whoever the process now is; if it is
  // still writable the caller treats setup as failed.
  return ::access(folder.c_str(), W_OK) != 0;
}

// |folder| becomes a read-only file system holding |file| with |bytes|, seen
// only by this process: a mount namespace of its own (a user namespace too
// when it is not root).
bool MountReadOnly(const std::filesystem::path& folder, const std::filesystem::path& file, const Bytes& bytes) {
  // The ids are taken before unsharing, because inside a new user namespace geteuid() and
  // getegid() return the mapped ids, not the caller's.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // A plain mount namespace needs privilege; when that fails, a user namespace is created along
  // with it so an unprivileged process can still mount.
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* path, const std::string& text) {
      std::ofstream f(path);
      f << text;
      return static_cast<bool>(f.flush());
    };
    // An unprivileged process must deny setgroups before writing its gid map; each map makes the
    // caller's own id root inside the namespace, which is what allows the mounts below.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", Format("0 %u 1", uid)) ||
        !put("/proc/self/gid_map", Format("0 %u 1", gid)))
      return false;
  }
  // Marking every mount private first keeps the tmpfs mounted below from propagating into the
  // parent's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
    return false;
  // The file is written while the tmpfs is still writable, and only then is the tmpfs remounted
  // read-only.
  WriteFileBytes(file, bytes);
  return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Saving where the file cannot be created says why, and what became of the
// file, with the error icon, as the full disk does. Root (as in CI) writes in
// any folder: the permission case gives up root in a child process, the
// read-only file system is a mount of the child's own.
TEST_F(SaveTest, ASaveThatCannotCreateItsFileSaysWhyAndWhatBecameOfTheFile) {
  OpenRamp(1000);
  AddRegions({{0, 500}, {500, 1000}});
  const Bytes original = MakePcm16Wav({1, 2, 3});
  const auto locked = dir / "locked";
  const auto readOnly = dir / "read-only";
  std::filesystem::create_directory(locked);
  std::filesystem::create_directory(readOnly);
  WriteFileBytes(locked / "existing.wav", original);
  // Another user reaches the folder but may not write in it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // Restores a writable mode on scope exit, even after a failed assertion, so the temporary folder
  // can still be removed.
  struct Unlock {
    std::filesystem::path folder;
    ~Unlock() { ::chmod(folder.c_str(), 0755); }
  } unlock{locked};

  const struct {
    std::filesystem::path folder;
    const char* name;
    const char* text;
  } cases[] = {
      {locked, "existing.wav",
       "Failed to create file for saving: permission denied: this user may not write in the folder.\nThe file on "
       "disk was not changed."},
      {locked, "new name.wav",
       "Failed to create file for saving: permission denied: this user may not write in the folder.\nNo file was "
       "created."},
      {readOnly, "existing.wav",
       "Failed to create file for saving: the folder is on a read-only file system.\nThe file on disk was not "
       "changed."},
      {readOnly, "new name.wav",
       "Failed to create file for saving: the folder is on a read-only file system.\nNo file was created."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto path = c.folder / c.name;
    const bool existing = std::string(c.name) == "existing.wav";
    // Each case runs in its own child, so dropping root or mounting over the folder ends with that
    // child.
    const ChildSave child = SaveInChild(
        [&] {
          return c.folder == locked ? CannotWriteIn(locked)
                                    : MountReadOnly(readOnly, readOnly / "existing.wav", original);
        },
        [&] { return Doc().OnSaveDocument(path); },
        [&] { return existing ? ReadFileBytes(path) == original : !std::filesystem::exists(path); }, host);
    // If the child could not make the folder unwritable, a non-root user may simply lack a mount
    // namespace and the test is skipped; for root that is a test failure.
    if (!child.setUp) {
      // Only root is sure to have a mount namespace of its own.
      ASSERT_NE(::geteuid(), 0u) << "the folder could not be made unwritable";
      GTEST_SKIP() << "no mount namespace for this user";
    }
    EXPECT_FALSE(child.saved);
    EXPECT_EQ(child.text, c.text);
    EXPECT_EQ(child.icon, static_cast<int>(MessageIcon::Error));
    EXPECT_TRUE(child.fileKept);
  }
  // This process saw nothing of it.
  EXPECT_EQ(ReadFileBytes(locked / "existing.wav"), original);
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

// An editor killed between naming its written file and renaming it left a
// hidden copy of the whole file beside it; the next save into the folder
// clears it away, while a running editor's stays.
TEST_F(SaveTest, ASaveClearsAwayWhatAKilledSaveLeftBeside) {
  OpenRamp(1000);
  // A child that exits at once and is reaped leaves a process id that names no running process,
  // standing for an editor killed mid-save.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) std::_Exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // The two hidden names differ only in the process id: one of a process that has ended, one of
  // this running process.
  const auto killed = dir / Format(".song.wav.%d-1-0", static_cast<int>(ended));
  const auto running = dir / Format(".song.wav.%d-1-0", static_cast<int>(::getpid()));
  const Bytes copy = MakePcm16Wav(std::vector<int16_t>(1000, 7));
  WriteFileBytes(killed, copy);
  WriteFileBytes(running, copy);
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "song.wav"));
  // The save removes the copy left by the ended process but leaves the one named for a process
  // that is still running.
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_EQ(ReadFileBytes(running), copy);
}

TEST_F(SaveTest, ARegionWithExtremeBoundsIsRemovedAsOrphanedOnSave) {
  const Bytes json = TngeBody(
      R"({"regions":[{"sample.start":-1,"sample.end":9223372036854775807},{"sample.start":0,"sample.end":500}]})");
  OpenRamp(1000, 44100, {{"LIST", ListInfo({{"TNGE", json}})}});
  const auto path = dir / "saved.wav";
  ASSERT_TRUE(Doc().OnSaveDocument(path));
  EXPECT_THAT(frame.Lines(), Contains("Removed orphaned region: startSample=-1, endSample=9223372036854775807 "
                                      "(size=9223372036854775808 samples)"));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  EXPECT_EQ(Doc().instrument.regions[0].endSample, 500);
}

TEST_F(SaveTest, SavedFileReopensWithTheSameInstrument) {
  OpenRamp(44100);
  // One region loops 100 to 20000 over the first half and one spans the second half; bpm 93.5
  // checks that a fractional tempo survives the save.
  AddRegions({{0, 22050, 100, 20000, 0, 60, 48}, {22050, 44100, -1, -1, 60, 127, 72}});
  Doc().instrument.params.playMode = "loop";
  Doc().instrument.params.bpm = 93.5f;
  const auto path = dir / "again.wav";
  ASSERT_TRUE(Doc().OnSaveDocument(path));
  const InstrumentData saved = Doc().instrument;
  ASSERT_TRUE(Doc().LoadWav(path));
  EXPECT_EQ(Doc().instrument.regions, saved.regions);
  EXPECT_EQ(Doc().instrument.params.bpm, 93.5f);
  // The reopened file carries a smpl unity note of 60, the instrument's root note, which was left
  // at its default.
  EXPECT_EQ(Doc().instrument.params.smplUnityNote, 60);
}

TEST_F(SaveTest, InMemoryOpenSaveAndExportGiveTheBytesOfTheFiles) {
  // Stereo 24-bit with 6 bytes per frame, so 6000 bytes are 1000 frames, the range the two regions
  // cover.
  const Bytes file = WavBuilder().Fmt(1, 2, 44100, 24).Data(Bytes(6 * 1000, 0x11)).Build();
  ASSERT_TRUE(Doc().LoadWav(Write("disk.wav", file)));
  const std::vector<std::string> fromDisk = frame.Lines();
  AddRegions({{0, 500}, {500, 1000}});
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "disk-saved.wav"));
  ASSERT_TRUE(Doc().ExportWavWithoutLimits(dir / "disk-export.wav"));

  // A second document with its own frame, so the in-memory open can be compared line by line with
  // the log of the disk open.
  CQuorvelDoc memory;
  FakeFrame memoryFrame;
  memory.SetFrame(&memoryFrame);
  ASSERT_TRUE(memory.LoadWavFromMemory(file, dir / "disk.wav"));
  EXPECT_EQ(memoryFrame.Lines(), fromDisk);
  EXPECT_EQ(memory.GetTitle(), "disk.wav");
  memory.instrument.hasInstrument = true;
  memory.instrument.regions = {{0, 500}, {500, 1000}};
  memory.SetModifiedFlag(true);
  Bytes saved;
  MemoryByteSink sink(saved);
  ASSERT_TRUE(memory.OnSaveDocument(sink, dir / "memory-saved.wav"));
  // The bytes handed to the sink must equal the file a disk save wrote for the same document.
  EXPECT_EQ(saved, ReadFileBytes(dir / "disk-saved.wav"));
  EXPECT_FALSE(memory.IsModified());
  EXPECT_EQ(memory.GetPathName(), dir / "memory-saved.wav");
  // Saving to a sink takes the path as the document's new name but writes nothing at that path.
  EXPECT_FALSE(std::filesystem::exists(dir / "memory-saved.wav"));
  Bytes exported;
  MemoryByteSink exportSink(exported);
  ASSERT_TRUE(memory.ExportWavWithoutLimits(exportSink));
  EXPECT_EQ(exported, ReadFileBytes(dir / "disk-export.wav"));

  // Bytes that are no WAV file leave the document as it was.
  EXPECT_FALSE(memory.LoadWavFromMemory(Text("hello"), "text.wav"));
  EXPECT_EQ(memory.GetPathName(), dir / "memory-saved.wav");
  EXPECT_EQ(memory.instrument.regions.size(), 2u);
}

TEST_F(SaveTest, TempCopyAndExportNeverChangeTheDocument) {
  // In hundredths of a second, "100" is a 1 s limit, so the 2 s ramp exceeds it.
  settings.SetString("Settings", "MaxCutoffTime", "100");  // 1 s
  OpenRamp(2 * 44100, 44100, {{"cue ", Bytes(28, 0)}});
  AddRegions({{0, 3}, {3, 60000}, {60000, 88200}});
  Doc().SetModifiedFlag(true);
  const InstrumentData before = Doc().instrument;
  const auto chunks = Doc().audio.chunks;

  const auto copy = Doc().SaveTempCopy();
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(copy.filename(), "ramp.wav");
  // The temporary copy is cut to 44100 frames without any question; PendingAnswers() of zero below
  // confirms none was asked.
  EXPECT_EQ(Reload(copy).FrameCount(), 44100);  // cut without asking
  const auto second = Doc().SaveTempCopy();
  // The second copy has the same file name in a different folder, which is why its parent folder
  // is removed afterwards.
  EXPECT_NE(second, copy);  // never over an existing file
  EXPECT_EQ(second.filename(), "ramp.wav");
  EXPECT_TRUE(std::filesystem::exists(copy));

  ASSERT_TRUE(Doc().ExportWavWithoutLimits(dir / "full.wav"));
  EXPECT_EQ(Reload(dir / "full.wav").FrameCount(), 2 * 44100);
  EXPECT_THAT(frame.Lines(), Contains("WAV file exported successfully to:"));

  // Neither the copies nor the export change the instrument, the chunks, the audio length or the
  // modified flag.
  EXPECT_EQ(Doc().instrument, before);
  EXPECT_EQ(Doc().audio.chunks, chunks);
  EXPECT_EQ(Doc().FrameCount(), 2 * 44100);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(host.PendingAnswers(), 0u);
  std::filesystem::remove_all(second.parent_path());
  std::filesystem::remove(copy);

  // An untitled document's copy is "Untitled.wav"; one without a file but
  // with a title of its own (a downloaded sound) is named after the title.
  Doc().OnNewDocument();
  const auto untitled = Doc().SaveTempCopy();
  EXPECT_EQ(untitled.filename(), "Untitled.wav");
  std::filesystem::remove(untitled);
  Doc().SetTitle("Snare Long.wav");
  const auto titled = Doc().SaveTempCopy();
  EXPECT_EQ(titled.filename(), "Snare Long.wav");
  std::filesystem::remove(titled);
}

TEST_F(SaveTest, ExportCommandsAskForAFileWithTheirDefaultNames) {
  // With no audio open, the command only shows a message and asks for no file.
  Doc().OnExportWavWithoutLimits();
  EXPECT_EQ(host.Texts().back(), "Please open a WAV file first.");
  OpenRamp(100);
  // An empty answer stands for a cancelled dialog, so nothing is written, but the request records
  // the default path and filter offered.
  dialogs.Answer(std::nullopt);
  Doc().OnExportWavWithoutLimits();
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].defaultPath, dir / "ramp_ramp_nocrop.wav");
  EXPECT_EQ(dialogs.saveRequests[0].filter, "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*||");

  dialogs.Answer(dir / "e.wav");
  Doc().OnExportWavWithoutLimits();
  EXPECT_TRUE(std::filesystem::exists(dir / "e.wav"));
  // A target in a missing folder makes the export fail and show an error that starts with the
  // expected text.
  dialogs.Answer(dir / "no-folder" / "e.wav");
  Doc().OnExportWavWithoutLimits();
  EXPECT_THAT(host.Texts().back(), ::testing::StartsWith("Failed to export WAV file."));
}

TEST_F(SaveTest, TransposeMovesEveryKeyAndMarksModified) {
  OpenRamp(100);
  AddRegions({{0, 50, -1, -1, 120, 127, 124}, {50, 100, -1, -1, 0, 119, 60}});
  // Moving by 12 clamps at 127: region 0's keys 120..127 become 127..127 and its root 124 becomes
  // 127; region 1's keys 0..119 become 12..127 and its root 60 becomes 72.
  Doc().TransposeRegions(12);
  EXPECT_EQ(Doc().instrument.regions[0], (Region{0, 50, -1, -1, 127, 127, 127}));
  EXPECT_EQ(Doc().instrument.regions[1], (Region{50, 100, -1, -1, 12, 127, 72}));
  EXPECT_EQ(Doc().instrument.params.rootNote, 60);  // two regions: the global root stays
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_THAT(frame.Lines(), Contains("Transposed all MIDI notes by 12 semitones (2 regions updated)"));
}


// A smpl chunk with loops (start and end frames, the end inclusive) and four
// bytes of sampler data after them.
Bytes SmplWithLoops(uint32_t period, const std::vector<std::pair<uint32_t, uint32_t>>& loops) {
  // In the smpl layout the loop count sits at byte 28 and the sampler data size at byte 32; 4
  // matches the four bytes appended at the end.
  Bytes body = SmplBody(60, period);
  WriteLE32(body.data() + 28, static_cast<uint32_t>(loops.size()));
  WriteLE32(body.data() + 32, 4);
  // Each loop record is 24 bytes: an id and a type of 0, the start and end frames, then a fraction
  // and a play count of 0.
  for (const auto& [start, end] : loops) body = Cat({body, LE32(0), LE32(0), LE32(start), LE32(end), LE32(0), LE32(0)});
  return Cat({body, Text("abcd")});
}

TEST_F(SaveTest, TheKeptSmplChunkFollowsTheSavedAudio) {
  // Written for 2000 frames at 44100 Hz; then the audio was converted to
  // another rate, or cut.
  const Bytes smpl = SmplWithLoops(22675, {{100, 499}, {900, 1999}, {1500, 1899}});
  const struct {
    uint32_t rate;
    int64_t frames;
    uint32_t period;
    std::vector<std::pair<uint32_t, uint32_t>> loops;
    std::vector<std::string> lines;
  } cases[] = {
      {44100, 2000, 22675, {{100, 499}, {900, 1999}, {1500, 1899}}, {}},
      {22050, 1000, 45351, {{100, 499}, {900, 999}},
       {"Clamped smpl loop 2 (900 to 1999) to end at frame 999, the end of the saved audio.",
        "Dropped smpl loop 3 (1500 to 1899): it lies past the end of the saved audio (1000 frames)."}},
      {48000, 50, 20833, {},
       {"Dropped smpl loop 1 (100 to 499): it lies past the end of the saved audio (50 frames).",
        "Dropped smpl loop 2 (900 to 1999): it lies past the end of the saved audio (50 frames).",
        "Dropped smpl loop 3 (1500 to 1899): it lies past the end of the saved audio (50 frames)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    OpenRamp(2000, 44100, {{"smpl", smpl}});
    // The document is told of the change before its format and data are altered by hand, as an
    // edit would do.
    Doc().NotifyAudioAboutToChange();
    Doc().audio.format.nSamplesPerSec = c.rate;
    Doc().audio.format.nAvgBytesPerSec = 2 * c.rate;
    // Cutting to 1000 frames clamps the loop 900..1999 to end at frame 999 and drops 1500..1899;
    // cutting to 50 frames drops all three loops.
    Doc().audio.data.resize(static_cast<size_t>(2 * c.frames));
    frame.log.Clear();
    ASSERT_TRUE(Doc().OnSaveDocument(dir / "smpl.wav"));

    const CWavLoader saved = Reload(dir / "smpl.wav");
    EXPECT_EQ(saved.FrameCount(), c.frames);
    ASSERT_FALSE(saved.chunks.empty());
    ASSERT_TRUE(saved.chunks[0].Is("smpl"));
    EXPECT_EQ(saved.chunks[0].data, SmplWithLoops(c.period, c.loops));
    for (const std::string& line : c.lines) EXPECT_THAT(frame.Lines(), Contains(line));
    const auto loopLines = std::count_if(frame.Lines().begin(), frame.Lines().end(), [](const std::string& l) {
      return l.find("smpl loop") != std::string::npos;
    });
    // The number of log lines about smpl loops must equal the expected lines, so unchanged loops
    // are never logged.
    EXPECT_EQ(loopLines, static_cast<std::ptrdiff_t>(c.lines.size()));
  }
}

// The loops (first and last frame) of the first smpl chunk of a saved file.
std::vector<std::pair<uint32_t, uint32_t>> SavedSmplLoops(const CWavLoader& saved) {
  // Only the first smpl chunk is read; a file without one gives no loops.
  for (const RiffChunk& c : saved.chunks)
    if (c.Is("smpl")) return SmplLoopsIn(c.data);
  return {};
}

TEST_F(SaveTest, ASingleRegionsLoopIsTheLoopOtherSamplersRead) {
  using Loops = std::vector<std::pair<uint32_t, uint32_t>>;
  const struct {
    const char* name;
    bool sourceSmpl;  // the file came with a smpl chunk holding the loop 100..499
    std::vector<Region> regions;
    Loops saved;
    const char* line;
  } cases[] = {
      {"re-looped", true, {{0, 2000, 1000, 1800}}, {{1000, 1799}}, "Updated smpl chunk: loop from frame 1000 to frame 1799 (forward)"},
      {"looped, no smpl before", false, {{0, 2000, 10, 20}}, {{10, 19}}, "Updated smpl chunk: loop from frame 10 to frame 19 (forward)"},
      {"loop removed", true, {{0, 2000}}, {}, "Dropped the 1 loop(s) of the smpl chunk: the instrument's single region has no loop."},
      {"several regions keep the file's loops", true, {{0, 1000, 200, 900}, {1000, 2000}}, {{100, 499}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyDoc();
    if (c.sourceSmpl) {
      OpenRamp(2000, 44100, {{"smpl", SmplWithLoops(22675, {{100, 499}})}});
    } else {
      OpenRamp(2000);
    }
    AddRegions(c.regions);
    frame.log.Clear();
    ASSERT_TRUE(Doc().OnSaveDocument(dir / "looped.wav"));
    EXPECT_EQ(SavedSmplLoops(Reload(dir / "looped.wav")), c.saved);
    if (c.line) {
      EXPECT_THAT(frame.Lines(), Contains(c.line));
    }
  }
}

TEST_F(SaveTest, KeptSmplLoopsFollowWhatAnEditDidToTheFrames) {
  using Loops = std::vector<std::pair<uint32_t, uint32_t>>;
  const Loops source = {{100, 499}, {900, 1199}};
  using Bytes8 = std::vector<uint8_t>;
  // Each edit changes the audio bytes as the editing commands do and says
  // what it did to the places of the frames (or says nothing).
  const struct {
    const char* name;
    std::function<void(Bytes8&, EditTransaction&)> edit;
    Loops saved;
    int dropped;
  } cases[] = {
      {"ten frames cut at the start",
       [](Bytes8& d, EditTransaction& e) {
         // Removing 20 bytes removes 10 mono 16-bit frames from the start, so both loops move 10
         // frames earlier.
         d.erase(d.begin(), d.begin() + 20);
         e.FramesRemoved(0, 10);
       },
       {{90, 489}, {890, 1189}}, 0},
      {"a cut through the first loop",
       [](Bytes8& d, EditTransaction& e) {
         // Frames 450..549 are cut, through the loop 100..499, which is dropped; the loop
         // 900..1199 lies after the cut and moves back 100 to 800..1099.
         d.erase(d.begin() + 2 * 450, d.begin() + 2 * 550);
         e.FramesRemoved(450, 100);
       },
       {{800, 1099}}, 1},
      {"silence inserted inside a loop",
       [](Bytes8& d, EditTransaction& e) {
         // 200 bytes are 100 frames inserted at frame 300, inside the first loop, which is
         // dropped; the second loop moves 100 later to 1000..1299.
         d.insert(d.begin() + 2 * 300, 200, 0);
         e.FramesInserted(300, 100);
       },
       {{1000, 1299}}, 1},
      {"silence inserted at a loop's first frame",
       [](Bytes8& d, EditTransaction& e) {
         // Insertion at a loop's first frame moves that loop whole to 1000..1299 instead of
         // dropping it; the loop before it is unchanged.
         d.insert(d.begin() + 2 * 900, 200, 0);
         e.FramesInserted(900, 100);
       },
       {{100, 499}, {1000, 1299}}, 0},
      {"a frame changed at the last loop's end", [](Bytes8& d, EditTransaction&) { d[2 * 1199] ^= 1; }, source, 0},
      {"every sample changed in place",
       [](Bytes8& d, EditTransaction&) {
         for (uint8_t& b : d) b = static_cast<uint8_t>(b / 2);
       },
       source, 0},
      {"the tail after the loops cut",
       [](Bytes8& d, EditTransaction& e) {
         // Keeping 1500 frames cuts only audio after both loops, which end by 1199, so both loops
         // stay.
         d.resize(2 * 1500);
         e.FramesRemoved(1500, 500);
       },
       source, 0},
      {"audio appended",
       [](Bytes8& d, EditTransaction& e) {
         d.insert(d.end(), 400, 0);
         e.FramesInserted(2000, 200);
       },
       source, 0},
      {"the audio replaced", [](Bytes8&, EditTransaction& e) { e.AudioReplaced(); }, {}, 2},
      {"the length changed without a word", [](Bytes8& d, EditTransaction&) { d.insert(d.end(), 400, 0); }, {}, 2},
      {"steps that do not add up",
       [](Bytes8& d, EditTransaction& e) {
         // 400 bytes add 200 frames but the step reports only 100, so the reported steps do not
         // explain the new length and both loops are dropped.
         d.insert(d.end(), 400, 0);
         e.FramesInserted(2000, 100);
       },
       {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyDoc();
    // Each case starts from a fresh document so the loops start as the source pair.
    OpenRamp(2000, 44100, {{"smpl", SmplWithLoops(22675, source)}});
    frame.log.Clear();
    std::optional<EditTransaction> edit = EditTransaction::Begin(Doc(), kUndoWithAudio, "Edit");
    ASSERT_TRUE(edit);
    Doc().NotifyAudioAboutToChange();
    c.edit(Doc().audio.data, *edit);
    edit->Commit(DocumentChange::kAudio);
    const std::string line =
        Format("Dropped the %d loop(s) of the smpl chunk: an edit changed the audio under them.", c.dropped);
    // A case that drops loops logs the line exactly once, naming how many loops were dropped.
    EXPECT_EQ(std::count(frame.Lines().begin(), frame.Lines().end(), line), c.dropped ? 1 : 0);
    if (c.dropped == 0) {
      EXPECT_THAT(frame.Lines(), Not(Contains(HasSubstr("an edit changed the audio under them"))));
    }
    ASSERT_TRUE(Doc().OnSaveDocument(dir / "edited.wav"));
    EXPECT_EQ(SavedSmplLoops(Reload(dir / "edited.wav")), c.saved);
    // Undo brings the audio back, and the loops with it.
    Doc().Undo();
    ASSERT_TRUE(Doc().OnSaveDocument(dir / "undone.wav"));
    EXPECT_EQ(SavedSmplLoops(Reload(dir / "undone.wav")), source);
  }
}

TEST_F(SaveTest, TheHeadersByteRateNeverDecidesTheCut) {
  // 30 s of mono 16-bit audio at 44100 Hz, whose header claims a byte rate.
  const std::string question =
      "The current audio duration is 30.00 seconds, which exceeds the maximum limit of 20.00 seconds for 44100 Hz "
      "Sample Rate.\n\nThe WAV file will be trimmed to 20.00 seconds when saved and the regions adjusted "
      "accordingly.\n\nDo you want to continue?";
  // The claimed byte rates are too small, too large, zero, and correct; the log shows 44100 * 2 =
  // 88200 for each, derived from the rate and block size.
  for (const uint32_t claimed : {8820u, 882000u, 0u, 88200u}) {
    SCOPED_TRACE(claimed);
    DestroyDoc();
    WavBuilder b;
    b.Chunk("fmt ", Cat({LE16(1), LE16(1), LE32(44100), LE32(claimed), LE16(2), LE16(16)}));
    b.Data(Bytes(2 * 30 * 44100, 0));
    ASSERT_TRUE(Doc().LoadWav(Write("claims.wav", b.Build())));
    EXPECT_THAT(frame.Lines(), Contains("Average Bytes/Sec: 88200"));

    host.Answer(MessageAnswer::Yes);
    ASSERT_TRUE(Doc().OnSaveDocument(dir / "cut.wav"));
    ASSERT_FALSE(host.Shown().empty());
    EXPECT_EQ(host.Shown().back().text, question);
    const CWavLoader saved = Reload(dir / "cut.wav");
    // The cut is always 20 s * 44100 = 882000 frames, and the saved header carries the derived
    // byte rate and block size.
    EXPECT_EQ(saved.FrameCount(), 20 * 44100);
    EXPECT_NEAR(saved.DurationSeconds(), 20.0, 1e-9);
    EXPECT_EQ(saved.format.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(saved.format.nBlockAlign, 2u);
  }
  EXPECT_EQ(host.PendingAnswers(), 0u);
}

TEST_F(SaveTest, OutOfRangeRootAndTempoReachNoChunkUnbounded) {
  // The root note 2147483647 and the tempo 1e38 are far beyond what the chunks hold; the save must
  // bound them to 127 and 9999.
  const Bytes json = TngeBody(R"({"sound.playmode":"loop","sound.rootnote":2147483647,"sound.bpm":1e38})");
  OpenRamp(1000, 44100, {{"LIST", ListInfo({{"TNGE", json}})}});
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "bounded.wav"));
  const CWavLoader saved = Reload(dir / "bounded.wav");
  const auto find = [&](const char* id) -> const RiffChunk* {
    for (const RiffChunk& c : saved.chunks)
      if (c.Is(id)) return &c;
    return nullptr;
  };
  const RiffChunk* smpl = find("smpl");
  const RiffChunk* acid = find("acid");
  ASSERT_TRUE(smpl && acid);
  // In the smpl layout the MIDI unity note is at byte 12.
  EXPECT_EQ(ReadLE32(smpl->data.data() + 12), 127u);  // unity note
  EXPECT_EQ(ReadLE16(acid->data.data() + 4), 127u);   // acid root
  EXPECT_EQ(ReadLEFloat(acid->data.data() + 20), 9999.0f);
}

// ------------------------------------------------- the file's own format --

class OverwriteTest : public SaveTest {
 protected:
  // Opens a one-second file of |channels| x |bits| at 8000 Hz (tag 3 for
  // float) and makes an edit.
  std::filesystem::path OpenAndEdit(uint16_t tag, uint16_t channels, uint16_t bits) {
    // One second of audio at 8000 Hz: stereo 24-bit, for example, is 8000 * 2 * 24 / 8 = 48000
    // bytes.
    const size_t bytes = size_t{8000} * channels * bits / 8;
    const auto path = Write("take.wav", WavBuilder().Fmt(tag, channels, 8000, bits).Data(Bytes(bytes, 0)).Build());
    EXPECT_TRUE(Doc().LoadWav(path));
    Doc().SetModifiedFlag(true);
    return path;
  }
  // Reads the channel count back from the file on disk, so it shows what a save really wrote.
  static uint16_t FileChannels(const std::filesystem::path& path) {
    CWavLoader wav;
    EXPECT_TRUE(wav.Load(path));
    return wav.format.nChannels;
  }
};

TEST_F(OverwriteTest, TheOpenLogSaysWhatTheFileHeldAndWhatItBecame) {
  constexpr const char* kToDevice =
      "Converted to mono 16-bit PCM for editing (the device's format); saving writes this format";
  const struct {
    uint16_t tag, channels, bits;
    const char* file;  // nullptr: kept as it is, no lines
    const char* held;
  } cases[] = {
      {1, 2, 24, "File format: stereo 24-bit PCM", kToDevice},
      {3, 1, 32, "File format: mono 32-bit float", kToDevice},
      {1, 1, 8, "File format: mono 8-bit PCM", kToDevice},
      // More than two channels are kept: not what the device plays.
      {1, 4, 24, "File format: 4-channel 24-bit PCM",
       "Converted to 4-channel 16-bit PCM for editing (not the device's format, which is mono 16-bit PCM); "
       "saving writes this format"},
      {1, 1, 16, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    OpenAndEdit(c.tag, c.channels, c.bits);
    const auto lines = frame.Lines();
    // The two lines after the header say what the file held and what it was converted to; a mono
    // 16-bit file has neither, so the header is followed directly by its format line.
    const auto header = std::find(lines.begin(), lines.end(), "--- WAV File Information: take.wav ---");
    ASSERT_NE(header, lines.end());
    if (c.file) {
      EXPECT_THAT(std::vector<std::string>(header + 1, header + 3), ElementsAre(c.file, c.held));
    } else {
      EXPECT_EQ(*(header + 1), "Audio Format: 1 (PCM)");
    }
  }
}

TEST_F(OverwriteTest, SavingOverAFileWithMoreChannelsOrBitsAsksOnce) {
  const struct {
    uint16_t tag, channels, bits;
    // Widening mono 8-bit to 16-bit loses nothing, so only files with more channels, more bits or
    // float samples bring a question.
    const char* question;  // nullptr: nothing is lost, no question
  } cases[] = {
      {1, 2, 24, "take.wav was stereo 24-bit PCM; saving writes mono 16-bit PCM. Replace it?"},
      {1, 2, 16, "take.wav was stereo 16-bit PCM; saving writes mono 16-bit PCM. Replace it?"},
      {1, 1, 24, "take.wav was mono 24-bit PCM; saving writes mono 16-bit PCM. Replace it?"},
      {3, 1, 32, "take.wav was mono 32-bit float; saving writes mono 16-bit PCM. Replace it?"},
      {1, 1, 8, nullptr},
      {1, 1, 16, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const auto path = OpenAndEdit(c.tag, c.channels, c.bits);
    const size_t asked = host.Shown().size();
    if (c.question) {
      // No: the file keeps its format and the document stays modified.
      host.Answer(MessageAnswer::No);
      EXPECT_FALSE(Doc().OnSaveDocument(path));
      ASSERT_EQ(host.Shown().size(), asked + 1);
      EXPECT_EQ(host.Shown().back().text, c.question);
      EXPECT_EQ(host.Shown().back().icon, MessageIcon::Warning);
      EXPECT_EQ(FileChannels(path), c.channels);
      EXPECT_TRUE(Doc().IsModified());
      // Queued for the next save, which asks the same question again.
      host.Answer(MessageAnswer::Yes);
    }
    ASSERT_TRUE(Doc().OnSaveDocument(path));
    EXPECT_EQ(FileChannels(path), 1);
    // Asked once: the file now holds the document's format.
    Doc().SetModifiedFlag(true);
    // The file now holds mono 16-bit, so a further save asks nothing: the count grows only by the
    // question refused and the one accepted.
    ASSERT_TRUE(Doc().OnSaveDocument(path));
    EXPECT_EQ(host.Shown().size(), asked + (c.question ? 2u : 0u));
  }
}

// The question guards only overwriting the opened file; another name is written in mono 16-bit
// without asking, and the original keeps its two channels.
TEST_F(OverwriteTest, ASaveUnderANewNameDoesNotAsk) {
  const auto path = OpenAndEdit(1, 2, 24);
  ASSERT_TRUE(Doc().OnSaveDocument(dir / "new name.wav"));
  EXPECT_THAT(host.Shown(), IsEmpty());
  EXPECT_EQ(FileChannels(path), 2);  // the original is untouched
  EXPECT_EQ(FileChannels(dir / "new name.wav"), 1);
}


// ----------------------------------------------------------- round trip --

class RoundTripTest : public SaveTest {
 protected:
  // One second of a 440 Hz tone at 44100 Hz with |tnge| as its instrument:
  // mono 16-bit, or stereo 24-bit (left and right at different levels).
  std::filesystem::path Generate(const std::string& tnge, bool stereo24) {
    // A 440 Hz sine at 0.6 of full scale, one second long at 44100 Hz.
    const std::vector<int16_t> tone =
        RenderMono(44100, 44100, [](double t) { return 0.6 * std::sin(2 * std::numbers::pi * 440.0 * t); });
    WavBuilder b;
    Bytes audio;
    if (stereo24) {
      b.Fmt(1, 2, 44100, 24);
      for (int16_t v : tone) {
        // Each tone value v becomes a 24-bit left sample v * 256 + 77 and a right sample v * 128 -
        // 5, so the channels differ in level; v = 1000, for example, gives 256077 and 127995.
        for (int32_t s : {v * 256 + 77, v * 128 - 5}) {
          audio.push_back(static_cast<uint8_t>(s));
          audio.push_back(static_cast<uint8_t>(s >> 8));
          audio.push_back(static_cast<uint8_t>(s >> 16));
        }
      }
    } else {
      b.Fmt(1, 1, 44100, 16);
      audio = Pcm16(tone);
    }
    b.Chunk("LIST", ListInfo({{"TNGE", TngeBody(tnge)}}));
    b.Data(audio);
    return Write("generated.wav", b.Build());
  }
};

TEST_F(RoundTripTest, OpenSaveOpenKeepsAudioRegionsLoopsRootsAndKeys) {
  // Three regions covering 0..44100 with keys meeting at 50 and 81; the middle region has no loop.
  const std::string several =
      R"({"sound.playmode":"key","sound.rootnote":60,"sample.mode":"multi","regions":[)"
      R"({"sample.start":0,"sample.end":11025,"sample.lokey":0,"sample.hikey":50,"sound.rootnote":48,)"
      R"("sound.loopstart":2000,"sound.loopend":9000},)"
      R"({"sample.start":11025,"sample.end":30000,"sample.lokey":50,"sample.hikey":81,"sound.rootnote":64,)"
      R"("sound.loopstart":-1,"sound.loopend":-1},)"
      R"({"sample.start":30000,"sample.end":44100,"sample.lokey":81,"sample.hikey":127,"sound.rootnote":100,)"
      R"("sound.loopstart":31000,"sound.loopend":44000}]})";
  // Region i spans i*5000 to i*5000+5000 and keys i*16 to i*16+16, with root i*16+5 and a loop
  // from i*5000+100 to i*5000+4000; the last region runs to 44100 and key 127. For i = 2 that is
  // 10000..15000, keys 32..48, root 37, loop 10100..14000.
  std::string eight = R"({"sound.playmode":"key","sound.rootnote":60,"sample.mode":"multi","regions":[)";
  for (int i = 0; i < 8; ++i) {
    eight += Format(R"(%s{"sample.start":%d,"sample.end":%d,"sample.lokey":%d,"sample.hikey":%d,"sound.rootnote":%d,)"
                    R"("sound.loopstart":%d,"sound.loopend":%d})",
                    i ? "," : "", i * 5000, i == 7 ? 44100 : i * 5000 + 5000, i * 16, i == 7 ? 127 : i * 16 + 16,
                    i * 16 + 5, i * 5000 + 100, i * 5000 + 4000);
  }
  eight += "]}";
  const struct {
    const char* name;
    std::string tnge;
    bool stereo24;
    size_t regions;
  } cases[] = {
      {"one region with a loop",
       R"({"sound.loopstart":1000,"sound.loopend":30000,"sound.playmode":"loop","sound.rootnote":64,)"
       R"("sound.bpm":93.5,"sample.mode":"single"})",
       false, 1},
      {"one region without a loop", R"({"sound.rootnote":71,"sample.mode":"single"})", false, 1},
      {"one region, stereo 24-bit file",
       R"({"sound.loopstart":500,"sound.loopend":40000,"sound.rootnote":57,"sample.mode":"single"})", true, 1},
      {"three regions", several, false, 3},
      {"three regions, stereo 24-bit file", several, true, 3},
      {"eight regions", eight, false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Doc().LoadWav(Generate(c.tnge, c.stereo24)));
    ASSERT_EQ(Doc().instrument.regions.size(), c.regions);
    const std::vector<uint8_t> audio = Doc().audio.data;
    const PcmFormat format = Doc().audio.format;
    const InstrumentData opened = Doc().instrument;

    // Saved under a new name (no question), then opened again.
    const auto path = dir / "round trip.wav";
    // A new name brings no format question even for the stereo 24-bit files, and the final check
    // confirms nothing was shown.
    ASSERT_TRUE(Doc().OnSaveDocument(path));
    ASSERT_TRUE(Doc().LoadWav(path));
    // The reopened audio matches the audio as first converted, so a stereo 24-bit source survives
    // as the same mono 16-bit data.
    EXPECT_EQ(Doc().audio.format, format);
    EXPECT_EQ(Doc().audio.data, audio);
    EXPECT_EQ(Doc().instrument.regions, opened.regions);
    EXPECT_EQ(Doc().instrument.params.rootNote, opened.params.rootNote);
    EXPECT_EQ(Doc().instrument.params.playMode, opened.params.playMode);
    EXPECT_EQ(Doc().instrument.params.bpm, opened.params.bpm);
  }
  EXPECT_THAT(host.Shown(), IsEmpty());
}

TEST_F(RoundTripTest, ASoleRegionsRootSetOnTheRegionPageSurvivesSaveAndReopen) {
  ASSERT_TRUE(Doc().LoadWav(Generate(
      R"({"sound.loopstart":1000,"sound.loopend":30000,"sound.rootnote":64,"sample.mode":"single"})", false)));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  // A copy of the region as the region page would edit it, with only its root changed.
  Region page = Doc().instrument.regions[0];
  page.rootNote = 67;
  ViewSelection view;
  view.selectedRegion = 0;
  // The edit is applied through the region edit command so it takes the document's normal editing
  // path.
  ASSERT_TRUE(EditRegion(Doc(), view, page).changed);

  const auto path = dir / "root.wav";
  ASSERT_TRUE(Doc().OnSaveDocument(path));
  ASSERT_TRUE(Doc().LoadWav(path));
  ASSERT_EQ(Doc().instrument.regions.size(), 1u);
  EXPECT_EQ(Doc().instrument.regions[0].rootNote, 67);
  // After the reopen the instrument's root note and the smpl unity note both follow the sole
  // region's root of 67.
  EXPECT_EQ(Doc().instrument.params.rootNote, 67);
  EXPECT_EQ(Doc().instrument.params.smplUnityNote, 67);
}

TEST_F(SaveTest, WhatASoleRegionLosesInTheSingleSampleFormIsLoggedBeforeWriting) {
  const struct {
    Region region;
    int32_t instrumentRoot;
    std::vector<std::string> lines;
  } cases[] = {
      {{0, 44100, 1000, 9000, 0, 127, 60}, 60, {}},
      {{1000, 30000, 2000, 9000, 0, 127, 60},
       60,
       {"Warning: The single region (1000 to 30000) is saved in the device's single-sample form, which spans the "
        "whole audio (0 to 44100): its own bounds are not kept."}},
      {{0, 44100, 1000, 9000, 0, 127, 72},
       60,
       {"Warning: The single region's root note 72 (C5) is not kept: the single-sample form carries the "
        "instrument's root note 60 (C4)."}},
  };
  for (const auto& c : cases) {
    OpenRamp(44100);
    AddRegions({c.region});
    Doc().instrument.params.rootNote = c.instrumentRoot;
    frame.log.Clear();
    // A write that fails still finds the warning in the log.
    EXPECT_FALSE(Doc().OnSaveDocument(dir / "no folder" / "single.wav"));
    const auto warnings = [&] {
      std::vector<std::string> w;
      // Only lines beginning with "Warning: The single region" are collected, so other log lines
      // do not count.
      for (const std::string& l : frame.Lines())
        if (l.rfind("Warning: The single region", 0) == 0) w.push_back(l);
      return w;
    };
    EXPECT_EQ(warnings(), c.lines);
  }
}

}  // namespace
}  // namespace zandrel
