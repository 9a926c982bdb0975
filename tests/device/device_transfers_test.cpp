// The link's file transfers: the payloads and chunk sizes on their own, then
// reads, previews, project downloads and uploads against the simulated
// device, with the bounds that keep a misbehaving device from driving them.
#include "device/device_transfers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "link_fixture.h"
#include "support/wav_builder.h"

namespace zandrel::test {
namespace {

// Fills a buffer with a pattern that does not repeat every 256 bytes. i*7 alone would repeat, but
// i/251 grows by 1 or 2 across any 256-byte step, so a slice taken from the wrong offset cannot
// match. For example, byte 251 is (1757 + 1) mod 256 = 222.
Bytes Ramp(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Each case maps a device message size to the data bytes per upload chunk. 512 gives 430, 4096
// gives 3566 and 65536 is capped at 4096. The small sizes 0, 20 and 21 take fixed values, and 22
// gives single-byte chunks, the size the wrapping case further down relies on.
TEST(TransferBytes, ChunkSizeFollowsTheMessageSize) {
  const std::pair<uint32_t, size_t> cases[] = {
      {512, 430}, {65536, 4096}, {20, 448}, {0, 448}, {21, 512}, {22, 1}, {4096, 3566},
  };
  // Streaming h names the failing message size in the report.
  for (const auto& [h, size] : cases) EXPECT_EQ(UploadChunkSize(h), size) << h;
}

// Sound upload inits are big-endian: 0x02 0x00, a byte that is 0x05 here and 0x02 for projects,
// the 16-bit file id (3), the 16-bit directory (5), the 32-bit size (1000 = 0x03E8), the name with
// a terminating zero, and then the metadata with its own zero only when the metadata is not empty.
TEST(TransferBytes, InitPayloads) {
  EXPECT_EQ(BuildSoundUploadInit(3, 5, 1000, "Kick", R"({"a":1})"),
            Cat({{0x02, 0x00, 0x05, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x03, 0xE8, 'K', 'i', 'c', 'k', 0x00},
                 {'{', '"', 'a', '"', ':', '1', '}', 0x00}}));
  EXPECT_EQ(BuildSoundUploadInit(3, 5, 1000, "Kick", ""),
            (Bytes{0x02, 0x00, 0x05, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x03, 0xE8, 'K', 'i', 'c', 'k', 0x00}));
  // The project init has the same layout with 0x02 in its third byte, and it ends with an extra
  // zero after the name even without metadata.
  EXPECT_EQ(BuildProjectUploadInit(0x0BB9, 0x0BB8, 0x01020304, "project"),
            (Bytes{0x02, 0x00, 0x02, 0x0B, 0xB9, 0x0B, 0xB8, 0x01, 0x02, 0x03, 0x04, 'p', 'r', 'o', 'j', 'e', 'c', 't',
                   0x00, 0x00}));
  const std::string longName(60, 'n');
  // A 60-character name is cut to 54 characters: 11 header bytes, 54 name bytes and the
  // terminator.
  EXPECT_EQ(BuildSoundUploadInit(1, 1, 0, longName, "").size(), 11u + 54 + 1);
  // A read init is 0x03 0x00, the 16-bit file id and four zero bytes.
  EXPECT_EQ(BuildReadInit(0x1234), (Bytes{0x03, 0x00, 0x12, 0x34, 0, 0, 0, 0}));
  // A preview init extends the read init of file 7 with eight zero bytes, then 0x01, the 16-bit
  // stride (4) and the 16-bit point count (2000 = 0x07D0).
  EXPECT_EQ(BuildPreviewInit(7, 4, 2000), Cat({{0x03, 0x00, 0x00, 0x07, 0, 0, 0, 0}, Bytes(8, 0), {0x01, 0x00, 0x04, 0x07, 0xD0}}));
  // Page requests are 0x03 0x01 followed by the 16-bit page number, here 300 = 0x012C.
  EXPECT_EQ(BuildReadPage(300), (Bytes{0x03, 0x01, 0x01, 0x2C}));
}

// The expectations fit a stride of size / (2 × channels) frames divided by the point count, with
// channels of zero or below counted as one and the stride capped at 0xFFFF. For example, 6000
// bytes in stereo are 1500 frames, and 1500 / 200 truncates to 7. 6000 and 100 bytes get 200
// points, while 16000 and the largest size get 2000; 100 bytes are 50 frames, so the stride is 0.
TEST(TransferBytes, PreviewPlan) {
  struct Case {
    uint32_t size;
    int channels;
    uint16_t stride;
    uint16_t points;
  };
  const Case cases[] = {
      {16000, 1, 4, 2000}, {6000, 2, 7, 200}, {6000, 0, 15, 200}, {6000, -3, 15, 200},
      {100, 1, 0, 200},    {4294967295u, 1, 0xFFFF, 2000},
  };
  for (const Case& c : cases) {
    const PreviewRequest plan = PlanPreview(c.size, c.channels);
    EXPECT_EQ(plan.stride, c.stride) << c.size;
    EXPECT_EQ(plan.points, c.points) << c.size;
    // Each point takes four bytes in the read that follows.
    EXPECT_EQ(plan.bytes, c.points * 4u);
  }
}

using TransferTest = SimLinkTest;

TEST_F(TransferTest, UploadSendsChunksThatFitTheMessageSize) {
  // Before any init the device's messages are 512 bytes: 430-byte chunks.
  const Bytes data = Ramp(1000);
  std::vector<int> progress;
  ASSERT_TRUE(link.UploadFile(data, "Kick", kSimSoundsDir, 3, R"({"name":"Kick"})",
                              [&](int percent) { progress.push_back(percent); }));
  const std::vector<Bytes> requests = Payloads(kCmdUpload);
  // The 1000 bytes go out as chunks 0, 1 and 2 of 430, 430 and 140 bytes, each behind 0x02 0x01
  // and its 16-bit number. A final message without data then carries the chunk count, 3.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], BuildSoundUploadInit(3, kSimSoundsDir, 1000, "Kick", R"({"name":"Kick"})"));
  EXPECT_EQ(requests[1], Cat({{0x02, 0x01, 0x00, 0x00}, Bytes(data.begin(), data.begin() + 430)}));
  EXPECT_EQ(requests[2], Cat({{0x02, 0x01, 0x00, 0x01}, Bytes(data.begin() + 430, data.begin() + 860)}));
  EXPECT_EQ(requests[3], Cat({{0x02, 0x01, 0x00, 0x02}, Bytes(data.begin() + 860, data.end())}));
  EXPECT_EQ(requests[4], (Bytes{0x02, 0x01, 0x00, 0x03}));
  // The callback's percentages differ from the console's, which follow the bytes sent: 430 of 1000
  // prints 43%.
  EXPECT_EQ(progress, (std::vector<int>{80, 91, 95}));
  EXPECT_EQ(out.Text(), "\rUploading: 43%\rUploading: 86%\rUploading: 100%\n");
  // The simulator's stored copy shows the chunks were joined in order, under the name and metadata
  // from the init.
  const SimFile stored = sim.WithState([](SimState& s) { return *s.files.Find(3); });
  EXPECT_EQ(stored.data, data);
  EXPECT_EQ(stored.name, "Kick");
  EXPECT_EQ(stored.metadata, R"({"name":"Kick"})");

  // An empty file: the init and the end marker with count 0.
  sim.ClearRequests();
  // No chunk is sent, so the end marker's count is 0.
  ASSERT_TRUE(link.UploadFile({}, "Empty", kSimSoundsDir, 4, ""));
  EXPECT_EQ(Payloads(kCmdUpload),
            (std::vector<Bytes>{BuildSoundUploadInit(4, kSimSoundsDir, 0, "Empty", ""), {0x02, 0x01, 0x00, 0x00}}));
}

TEST_F(TransferTest, UploadsAreBoundedBeforeAnythingIsSent) {
  // InitDevice follows the change because before an init the link works with 512-byte messages;
  // the 22-byte case below repeats both steps.
  sim.WithState([](SimState& s) { s.maxMessageSize = 65536; });
  ASSERT_TRUE(link.InitDevice());
  sim.ClearRequests();
  // One byte over kMaxUploadBytes is refused before any request goes out.
  EXPECT_FALSE(link.UploadFile(Bytes(kMaxUploadBytes + 1, 1), "big", kSimSoundsDir, 1, ""));
  EXPECT_EQ(err.Text(), "[Error] File size exceeds safety limit (4MB).\n");
  // Project archives are held to the same limit.
  EXPECT_FALSE(link.UploadProjectArchive(Bytes(kMaxUploadBytes + 1, 1), "project", kSimProjectsDir, 3001));

  // A device with 22-byte messages takes 1-byte chunks: the 16-bit chunk
  // numbers would run out (and wrap) long before 70000 bytes.
  err.Clear();
  sim.WithState([](SimState& s) { s.maxMessageSize = 22; });
  ASSERT_TRUE(link.InitDevice());
  sim.ClearRequests();
  EXPECT_FALSE(link.UploadFile(Bytes(70000, 1), "many", kSimSoundsDir, 1, ""));
  // At one byte per chunk, 70000 bytes need 70000 chunk numbers, more than the 65535 the message
  // allows.
  EXPECT_EQ(err.Text(), "[Error] Upload of 70000 bytes would need 70000 chunks of 1 bytes; the device numbers at "
                        "most 65535.\n");
  // Waiting for the simulator to go idle before checking its log shows that no request was sent at
  // all, not merely that none has been handled yet.
  EXPECT_TRUE(sim.WaitUntilIdle(kTestDeadline));
  EXPECT_TRUE(sim.Requests().empty());

  link.CloseLink();
  // Once the link is closed, an upload fails.
  EXPECT_FALSE(link.UploadFile(Bytes(10, 1), "closed", kSimSoundsDir, 1, ""));
}

TEST_F(TransferTest, FourMegabytesAreAllowed) {
  sim.WithState([](SimState& s) {
    s.maxMessageSize = 65536;
    s.files.Find(kSimSoundsDir)->metadata = SimFileSystem::DeviceInfoJson(100000000);
  });
  ASSERT_TRUE(link.InitDevice());
  // Exactly kMaxUploadBytes passes; only larger uploads are refused.
  const Bytes data = Ramp(kMaxUploadBytes);
  ASSERT_TRUE(link.UploadFile(data, "big", kSimSoundsDir, 9, ""));
  EXPECT_EQ(Payloads(kCmdUpload).size(), 1 + 1024 + 1u);  // init, 4096-byte chunks, end
  EXPECT_EQ(sim.WithState([](SimState& s) { return s.files.Find(9)->data; }), data);
}

// Each fault hits the upload command after skip matching requests have passed. Skip 2 lets the
// init and chunk 0 through, so chunk 1 fails and its offset, 430, is reported. Skip 4 hits the end
// marker, which fails the upload without any error text. A refused init stops everything after it,
// and a missing init reply is reported as status 0.
TEST_F(TransferTest, UploadStopsAtTheFirstRefusal) {
  struct Case {
    SimFault fault;
    std::string err;
    size_t requests;
  };
  const Case cases[] = {
      {{.kind = SimFaultKind::ErrorStatus, .command = kSimCmdUpload, .status = 7}, "Upload Init Failed. Status: 7\n", 1},
      {{.kind = SimFaultKind::NoReply, .command = kSimCmdUpload}, "Upload Init Failed. Status: 0\n", 1},
      {{.kind = SimFaultKind::ErrorStatus, .command = kSimCmdUpload, .skip = 2}, "Upload Chunk Failed at offset 430\n",
       3},
      {{.kind = SimFaultKind::NoReply, .command = kSimCmdUpload, .skip = 4}, "", 5},  // the end marker
  };
  for (const Case& c : cases) {
    err.Clear();
    sim.ClearRequests();
    sim.InjectFault(c.fault);
    SetWaits(c.fault);
    EXPECT_FALSE(link.UploadFile(Ramp(1000), "x", kSimSoundsDir, 3, ""));
    EXPECT_EQ(err.Text(), c.err);
    // The simulator must be idle before its request count is checked.
    ASSERT_TRUE(sim.WaitUntilIdle(kTestDeadline));
    EXPECT_EQ(Payloads(kCmdUpload).size(), c.requests);
  }
}

TEST_F(TransferTest, ProjectUploadWaitsLongerForTheUnpacking) {
  sim.WithState([](SimState& s) { s.files.AddDirectory(3001, kSimProjectsDir, "P01"); });
  const Bytes archive = Ramp(900);
  ASSERT_TRUE(link.UploadProjectArchive(archive, "project", kSimProjectsDir, 3001));
  // The end marker of a project upload is waited for with kProjectEndLimitMs, the last limit the
  // link used.
  EXPECT_EQ(link.LastWaitLimitMs(), CEPSysExLink::kProjectEndLimitMs);
  EXPECT_EQ(Payloads(kCmdUpload)[0], BuildProjectUploadInit(3001, kSimProjectsDir, 900, "project"));
  EXPECT_EQ(sim.WithState([](SimState& s) { return s.files.Find(3001)->data; }), archive);
  // 900 bytes in 430-byte chunks: 430/900 prints 47% and 860/900 prints 95%, so the percentage is
  // truncated, not rounded.
  EXPECT_EQ(out.Text(), "\rUploading: 47%\rUploading: 95%\rUploading: 100%\n");

  SetWaits(true);
  // Skip 4 is again the end marker. With no reply, the link reports a timeout that allows for
  // unpacking, while an error status on the end marker, below, fails without text.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdUpload, .skip = 4});
  EXPECT_FALSE(link.UploadProjectArchive(archive, "project", kSimProjectsDir, 3001));
  EXPECT_EQ(err.Text(), "Finalize Upload Timed Out (Device might still be unpacking)\n");
  err.Clear();
  SetWaits(false);
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdUpload, .skip = 4});
  EXPECT_FALSE(link.UploadProjectArchive(archive, "project", kSimProjectsDir, 3001));
  EXPECT_EQ(err.Text(), "");
}

TEST_F(TransferTest, FileReadGathersPagesUntilTheExpectedSize) {
  const Bytes data = Ramp(10000);
  sim.WithState([&](SimState& s) {
    s.readPageBytes = 4096;
    s.files.AddSound(12, "012.pcm", 10000).data = data;
  });
  EXPECT_EQ(link.ReadFile(12, 10000), data);
  // Pages of 4096 bytes take three page requests, 0 to 2 (4096, 4096 and 1808 bytes), after the
  // init naming file 12 = 0x0C.
  EXPECT_EQ(Payloads(kCmdRead), (std::vector<Bytes>{{0x03, 0x00, 0x00, 0x0C, 0, 0, 0, 0},
                                                    {0x03, 0x01, 0x00, 0x00},
                                                    {0x03, 0x01, 0x00, 0x01},
                                                    {0x03, 0x01, 0x00, 0x02}}));
  // The last page is kept whole.
  EXPECT_EQ(link.ReadFile(12, 5000), Bytes(data.begin(), data.begin() + 8192));
  // Nothing expected: no page is asked for.
  sim.ClearRequests();
  // With 0 bytes expected, only the init goes out.
  EXPECT_TRUE(link.ReadFile(12, 0).empty());
  EXPECT_EQ(Payloads(kCmdRead).size(), 1u);
  // More than there is: what the device has, then a page without data ends it.
  EXPECT_EQ(link.ReadFile(12, 20000), data);
}

TEST_F(TransferTest, FileReadStopsAtAFailureWithWhatItHas) {
  sim.WithState([](SimState& s) {
    s.readPageBytes = 1000;
    s.files.AddSound(12, "012.pcm", 5000).data = Ramp(5000);
  });
  struct Case {
    SimFault fault;
    size_t bytes;
  };
  // Faults count read requests and the init is request 0. Skip 3 lets pages 0 and 1 through and
  // leaves page 2 unanswered, which keeps 2000 bytes. Skip 2 breaks page 1, by an error status or
  // by a reply cut to 2 bytes, which keeps 1000. Faults on the init leave nothing.
  const Case cases[] = {
      {{.kind = SimFaultKind::NoReply, .command = kSimCmdRead}, 0},
      {{.kind = SimFaultKind::ErrorStatus, .command = kSimCmdRead}, 0},
      {{.kind = SimFaultKind::NoReply, .command = kSimCmdRead, .skip = 3}, 2000},
      {{.kind = SimFaultKind::ErrorStatus, .command = kSimCmdRead, .skip = 2}, 1000},
      {{.kind = SimFaultKind::TruncatePayload, .command = kSimCmdRead, .skip = 2, .size = 2}, 1000},
  };
  for (const Case& c : cases) {
    sim.InjectFault(c.fault);
    SetWaits(c.fault);
    // The fault kind is printed as a number on failure.
    EXPECT_EQ(link.ReadFile(12, 5000).size(), c.bytes) << int(c.fault.kind);
    ASSERT_TRUE(sim.WaitUntilIdle(kTestDeadline));
  }
  // A size no device file has is not read at all.
  sim.ClearRequests();
  // kMaxDownloadBytes + 1 is refused before the init is sent, and the error names both sizes.
  EXPECT_TRUE(link.ReadFile(12, kMaxDownloadBytes + 1).empty());
  EXPECT_TRUE(sim.WaitUntilIdle(kTestDeadline));
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_EQ(err.Text(), "[Error] File 12 is said to hold 134217729 bytes, more than a download may hold (134217728).\n");
}

// A device that answers inside Send(), on the sending thread. Without a
// thread hop per request a test can afford the 65536 requests of a read that
// runs out of page numbers.
class InlineDevice final : public MidiSystem {
 public:
  using Answer = std::function<Bytes(const Bytes& payload)>;
  // The answer function builds each reply payload from the request's unpacked payload.
  explicit InlineDevice(Answer answer) : answer_(std::move(answer)) {}

  std::vector<std::string> InputNames() override { return {"EP-133"}; }
  std::vector<std::string> OutputNames() override { return {"EP-133"}; }
  // The input callback is kept so that Send can hand replies straight back to the link.
  std::unique_ptr<MidiInPort> OpenInput(size_t, MidiInputCallback callback) override {
    deliver_ = std::move(callback);
    return std::make_unique<In>();
  }
  std::unique_ptr<MidiOutPort> OpenOutput(size_t) override { return std::make_unique<Out>(*this); }

  // Every unpacked request payload, in sending order; messages that Send leaves unanswered are not
  // recorded.
  std::vector<Bytes> payloads;

 private:
  struct In final : MidiInPort {
    void Close() override {}
  };
  struct Out final : MidiOutPort {
    explicit Out(InlineDevice& device) : device(device) {}
    bool Send(std::span<const uint8_t> m) override {
      // Messages under 11 bytes, or with a second byte other than 0x00, are accepted but get no
      // reply.
      if (m.size() < 11 || m[1] != 0x00) return true;  // the identity request goes unanswered
      // The sequence number is the low 5 bits of byte 6 placed above the 7 bits of byte 7. For
      // example, bytes 0x02 and 0x05 give (2 << 7) | 5 = 261.
      const auto sequence = static_cast<uint16_t>(((m[6] & 0x1F) << 7) | m[7]);
      // The packed payload runs from byte 9 up to, but not including, the last byte.
      device.payloads.push_back(Unpack7Bit(m.subspan(9, m.size() - 10)));
      // The reply carries the request's sequence and is delivered through the input callback
      // before Send returns, so it is already there when the link starts waiting.
      device.deliver_(SimDevice::ReplyFrame(0, sequence, 0, device.answer_(device.payloads.back())));
      return true;
    }
    // Reports 65536-byte messages.
    size_t MaxMessageBytes() const override { return 65536; }
    void Close() override {}
    InlineDevice& device;
  };

  Answer answer_;
  MidiInputCallback deliver_;
};

TEST(TransferBounds, PagesNeverWrapToPageZero) {
  // One data byte per page and a file said to be larger than 65536 pages.
  InlineDevice device([](const Bytes& payload) {
    // The init, whose second payload byte is 0x00, gets one fixed reply. Each page gets a single
    // data byte, the low byte of its page number (payload[3]).
    return payload[1] == 0x00 ? Bytes{0, 0, 12, 0, 1, 0, 0} : Bytes{0, 0, payload[3]};
  });
  ConsoleCapture err;
  CEPSysExLink link(&device);
  link.SetConsole(&err, &err);
  link.SetTimeScale(0);  // every reply is there before its wait begins
  ASSERT_TRUE(link.OpenLink());
  // 70000 bytes are asked for, but at one byte a page the read stops after kMaxTransferPages
  // pages, the last being 0xFFFF, instead of wrapping to page 0.
  const Bytes data = link.ReadFile(12, 70000);
  EXPECT_EQ(data.size(), kMaxTransferPages);
  EXPECT_EQ(device.payloads.size(), 1 + kMaxTransferPages);
  EXPECT_EQ(device.payloads.back(), (Bytes{0x03, 0x01, 0xFF, 0xFF}));
  EXPECT_EQ(err.Text(), "[Error] Read of file 12 stopped after 65536 pages: page numbers end there.\n");
}

TEST_F(TransferTest, PreviewAsksForPointsAndReadsTheirBytes) {
  Bytes pcm;
  // Sample i is (i % 4) × 100 − i, stored little-endian: 8000 mono samples in 16000 bytes.
  for (int i = 0; i < 8000; ++i) {
    const int16_t v = static_cast<int16_t>((i % 4) * 100 - i);
    pcm.push_back(static_cast<uint8_t>(v));
    pcm.push_back(static_cast<uint8_t>(v >> 8));
  }
  sim.WithState([&](SimState& s) {
    s.readPageBytes = 3000;
    s.files.AddSound(20, "020.pcm", 16000).data = pcm;
  });
  const Bytes preview = link.ReadPreview(20, 16000, 1);
  ASSERT_EQ(preview.size(), 8000u);
  // 2000 points of 4 bytes are 8000 bytes, read in pages of 3000, 3000 and 2000.
  EXPECT_EQ(Payloads(kCmdRead), (std::vector<Bytes>{BuildPreviewInit(20, 4, 2000), BuildReadPage(0), BuildReadPage(1),
                                                    BuildReadPage(2)}));
  // Point 1 covers frames 4..7: samples -4, 95, 194, 293.
  EXPECT_EQ(Bytes(preview.begin() + 4, preview.begin() + 8), (Bytes{0xFC, 0xFF, 0x25, 0x01}));

  // 200 points: the read ends once their 800 bytes are there.
  sim.ClearRequests();
  sim.WithState([](SimState& s) { s.readPageBytes = 500; });
  // In stereo, 6000 bytes give stride 7 and 200 points. With 500-byte pages the 800 bytes arrive
  // in pages 0 and 1, and no third page is requested.
  EXPECT_EQ(link.ReadPreview(20, 6000, 2).size(), 800u);
  EXPECT_EQ(Payloads(kCmdRead), (std::vector<Bytes>{BuildPreviewInit(20, 7, 200), BuildReadPage(0), BuildReadPage(1)}));

  // An error on the init ends the preview with nothing.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdRead});
  EXPECT_TRUE(link.ReadPreview(20, 16000, 1).empty());
  EXPECT_EQ(err.Text(), "[Error] Preview Init Failed\n");
}

class ProjectDownloadTest : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    // The archive is stored as directory 3001's data and read in 1000-byte pages, 26 of them for
    // 25500 bytes.
    sim.WithState([this](SimState& s) {
      s.readPageBytes = 1000;
      s.files.AddDirectory(3001, kSimProjectsDir, "P01").data = archive;
    });
  }
  // The member is initialized when the fixture is constructed, before SetUp copies it into the
  // simulator.
  const Bytes archive = Ramp(25500);
};

TEST_F(ProjectDownloadTest, TheArchiveComesWhole) {
  bool complete = false;
  EXPECT_EQ(link.DownloadProjectTar(3001, &complete), archive);
  EXPECT_TRUE(complete);
  // One init and 26 pages, the last of which holds 500 bytes.
  EXPECT_EQ(Payloads(kCmdRead).size(), 1 + 26u);
  EXPECT_EQ(out.Text(), "[*] Downloading Project TAR (25500 bytes)...\n\r    11000 / 25500 bytes\r    21000 / 25500 "
                        "bytes\n[+] Download complete.\n");
  EXPECT_EQ(err.Text(), "");
}

TEST_F(ProjectDownloadTest, PagesPastTheAnnouncedSizeAreCut) {
  // Skip 26 passes the init and pages 0 to 24, so page 25, the last, comes with 700 extra bytes of
  // 9. The download is cut at the announced 25500.
  sim.InjectFault({.kind = SimFaultKind::ExtendPayload, .command = kSimCmdRead, .skip = 26, .size = 700, .fill = 9});
  EXPECT_EQ(link.DownloadProjectTar(3001), archive);
}

TEST_F(ProjectDownloadTest, AStoppedDownloadReturnsWhatCameAndSaysSo) {
  SetWaits(true);
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdRead, .skip = 4});  // page 3
  bool complete = true;
  // With only pages 0 to 2 in, 3000 bytes come back and complete is set false.
  EXPECT_EQ(link.DownloadProjectTar(3001, &complete), Bytes(archive.begin(), archive.begin() + 3000));
  EXPECT_FALSE(complete);
  EXPECT_EQ(err.Text(), "\n[Error] Timeout waiting for page 3\n[Error] Incomplete download! Expected 25500, got 3000\n");

  err.Clear();
  SetWaits(false);
  // Skip 2 breaks page 1 with status 4, leaving only page 0's 1000 bytes.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdRead, .skip = 2, .status = 4});
  EXPECT_EQ(link.DownloadProjectTar(3001).size(), 1000u);
  EXPECT_EQ(err.Text(), "\n[Error] Device reported error on page 1 Status: 4\n"
                        "[Error] Incomplete download! Expected 25500, got 1000\n");
}

TEST_F(ProjectDownloadTest, PagesWithoutDataEndTheDownload) {
  // The device keeps answering page after page with nothing in it.
  sim.SetHandler(kSimCmdRead, [](const SimRequest& request, SimState&) {
    // The init reply announces 4096 bytes, the size the error text repeats. Every page reply has
    // only two bytes and no data.
    if (request.payload[1] == 0x00) return SimReply::Ok(Bytes{0, 0x0B, 0xB9, 0, 0, 0x10, 0});
    return SimReply::Ok(Bytes{0, 0});
  });
  EXPECT_TRUE(link.DownloadProjectTar(3001).empty());
  // After kMaxEmptyProjectPages empty pages in a row, 64, the download gives up.
  EXPECT_EQ(Payloads(kCmdRead).size(), 1 + kMaxEmptyProjectPages);
  EXPECT_EQ(err.Text(), "\n[Error] No data in 64 pages in a row; download stopped.\n"
                        "[Error] Incomplete download! Expected 4096, got 0\n");
}

TEST_F(ProjectDownloadTest, TheInitReplyIsChecked) {
  struct Case {
    SimFault fault;
    std::string err;
  };
  // A 6-byte init reply is rejected as too short, an announced size of 0 only warns, and
  // 0xFFFFFFFF is over kMaxDownloadBytes. In every case only the init is sent and nothing comes
  // back.
  const Case cases[] = {
      {{.kind = SimFaultKind::NoReply}, "[Error] Project TAR Init Failed or Timed Out\n"},
      {{.kind = SimFaultKind::ErrorStatus}, "[Error] Project TAR Init Failed or Timed Out\n"},
      {{.kind = SimFaultKind::TruncatePayload, .size = 6}, "[Error] Invalid Init Response length\n"},
      {{.kind = SimFaultKind::ReplacePayload, .bytes = {0, 0, 0, 0, 0, 0, 0}},
       "[Warning] Project appears to be empty (Size 0)\n"},
      // An announced 4 GB is neither reserved nor asked for.
      {{.kind = SimFaultKind::ReplacePayload, .bytes = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
       "[Error] Project 3001 is said to hold 4294967295 bytes, more than a download may hold (134217728).\n"},
  };
  for (const Case& c : cases) {
    err.Clear();
    sim.ClearRequests();
    sim.InjectFault(c.fault);
    SetWaits(c.fault);
    EXPECT_TRUE(link.DownloadProjectTar(3001).empty());
    EXPECT_EQ(err.Text(), c.err);
    ASSERT_TRUE(sim.WaitUntilIdle(kTestDeadline));
    EXPECT_EQ(Payloads(kCmdRead).size(), 1u);
  }
}

// ---- Job control ----

TEST_F(TransferTest, AStoppedJobReadsNothingMoreButWritesGoOn) {
  sim.WithState([](SimState& s) {
    s.files.AddSound(1, "a", 4000, R"({"name":"a"})").data = Bytes(4000, 1);
    s.files.AddDirectory(3001, kSimProjectsDir, "P01").data = Bytes(100, 2);
  });
  // With cancel requested, every read (files, previews, project archives, directory listings and
  // metadata) returns empty without sending a request.
  link.RequestCancel();
  ASSERT_TRUE(link.CancelRequested());
  EXPECT_TRUE(link.ReadFile(1, 4000).empty());
  EXPECT_TRUE(link.ReadPreview(1, 4000, 1).empty());
  EXPECT_TRUE(link.DownloadProjectTar(3001).empty());
  EXPECT_TRUE(link.ListDirectory(0).empty());
  EXPECT_EQ(link.GetMetadataPages(1), "");
  // The request log is empty, so no read reached the simulator.
  EXPECT_TRUE(sim.Requests().empty());

  // The device knows no abort: writes, deletion and file information ignore the flag.
  EXPECT_TRUE(link.SetMetadata(1, R"({"name":"b"})"));
  EXPECT_EQ(link.GetFileInfo(1).id, 1);
  EXPECT_TRUE(link.UploadFile(Bytes(100, 3), "c", kSimSoundsDir, 2, "{}"));
  EXPECT_TRUE(link.DeleteFile(1));
  // 100 bytes fit in one chunk.
  EXPECT_EQ(Payloads(kCmdUpload).size(), 3u);  // init, one chunk, end marker

  link.ClearCancel();
  // After ClearCancel, reads work again; file 2 is the one just uploaded.
  EXPECT_EQ(link.ReadFile(2, 100), Bytes(100, 3));
  // Progress counts the bytes of the last read: 100 expected and 100 done.
  const CEPSysExLink::JobProgress progress = link.Progress();
  EXPECT_EQ(progress.expected, 100u);
  EXPECT_EQ(progress.done, 100u);
  // ResetProgress clears the counters.
  link.ResetProgress();
  EXPECT_EQ(link.Progress().expected, 0u);
}

}  // namespace
}  // namespace zandrel::test
