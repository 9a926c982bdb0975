// Whole sounds and projects between files and the simulated device: upload
// at the device's rate with its metadata, download into a WAV file that
// reopens with the same regions, deletion, project backup, and what each of
// them refuses.
#include "device/sound_transfers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client_fixture.h"
#include "dsp/sinc_resampler.h"
#include "platform/text_format.h"

namespace zandrel::test {
namespace {

// A WAV file whose instrument chunk has |regionCount| regions (the document
// itself keeps at most 8).
Bytes WavWithRegions(int regionCount, uint32_t rate = 46875) {
  // The JSON starts with the instrument's mode and opens the regions array; each region is
  // appended below and the array and object are closed after the loop.
  std::string json = R"({"sample.mode":"multi","regions":[)";
  for (int i = 0; i < regionCount; ++i) {
    // Region i spans samples i*10 to i*10+10 and keys i*12 to i*12+11, so i=7 gives samples 70-80
    // and keys 84-95; only the first region has no leading comma.
    json += (i ? "," : "") + Format(R"({"sample.start":%d,"sample.end":%d,"sample.lokey":%d,"sample.hikey":%d})",
                                    i * 10, i * 10 + 10, i * 12, i * 12 + 11);
  }
  json += "]}";
  // Format tag 1 is integer PCM, here mono at |rate| with 16-bit samples; the JSON travels as the
  // TNGE entry of a LIST INFO chunk ahead of the audio.
  return WavBuilder()
      .Fmt(1, 1, rate, 16)
      .Chunk("LIST", ListInfo({{"TNGE", TngeBody(json)}}))
      .Data(Pcm16(Sine(200, 440, rate)))
      .Build();
}

// Each test talks to a simulated device through |client|; |sim| holds the device's files and
// records every request the client sends.
class SoundTransferTest : public SimClientTest {
 protected:
  // Writes |bytes| as dir/|name| and returns the path.
  std::filesystem::path File(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(dir / name, bytes);
    return dir / name;
  }
  // Returns a copy of the simulated file with |id|, or a default SimFile when there is none, which
  // the deletion tests read as an id of 0.
  SimFile Stored(uint16_t id) {
    return sim.WithState([&](SimState& s) { return s.files.Find(id) ? *s.files.Find(id) : SimFile{}; });
  }
  // The init JSON of the latest upload.
  std::string InitJson() const {
    // Walks the recorded upload payloads from newest to oldest, so a test that uploads several
    // times sees only its latest init frame.
    const std::vector<Bytes> uploads = Payloads(kCmdUpload);
    for (auto it = uploads.rbegin(); it != uploads.rend(); ++it) {
      // Payloads whose second byte is not zero are skipped; only a zero there marks the init frame
      // that carries the name and JSON.
      if ((*it)[1] != 0x00) continue;
      // From offset 11 on, the first NUL ends the sound's name; the JSON runs from the byte after
      // it to the next NUL or the end of the payload.
      const auto name = std::find(it->begin() + 11, it->end(), uint8_t{0});
      return std::string(name + 1, std::find(name + 1, it->end(), uint8_t{0}));
    }
    // No init frame was sent, so there is no JSON to return.
    return {};
  }
};

TEST_F(SoundTransferTest, UploadArrivesAtTheDeviceRateWithItsRegions) {
  ASSERT_TRUE(SaveThreeRegionSample(dir / "Kick.wav"));

  // Loading the slots first lets the upload pick its slot and lets the test read the slot back
  // afterwards.
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  std::vector<int> progress;
  ASSERT_EQ(client.UploadSound(dir / "Kick.wav", 0, false, [&](int p) { progress.push_back(p); }),
            EPUploadResult::Uploaded)
      << client.LastError();
  EXPECT_EQ(client.LastError(), "");

  // The audio went through the shared converter to 46875 Hz.
  const std::vector<int16_t> source = Sine(20000, 440, 44100);
  std::vector<int16_t> converted;
  SincFilterSpec spec = SincFilterSpec::Best();
  ResampleSinc(spec, converted, source.data(), source.size(), 1, 44100.0 / 46875.0);
  // 20000 frames times 46875/44100 is 21258.5, and the converter yields 21258 frames.
  ASSERT_EQ(converted.size(), 21258u);
  const SimFile stored = Stored(1);
  EXPECT_EQ(stored.data, Pcm16(converted));
  EXPECT_EQ(stored.name, "Kick");
  // 42516 is 21258 mono frames of 2 bytes; the first upload payload is the init frame with the
  // target slot, directory, size, name and a short JSON.
  EXPECT_EQ(Payloads(kCmdUpload)[0],
            BuildSoundUploadInit(1, kSimSoundsDir, 42516, "Kick",
                                 R"({"name":"Kick","format":"pcm","channels":1,"samplerate":46875,"sample.mode":"multi"})"));
  // The full metadata written after the audio: every region bound is in 46875 Hz frames, and the
  // last region ends at 21258, the converted frame count.
  EXPECT_EQ(stored.metadata,
            R"({"sound.playmode":"key","sound.pitch":2,"sound.pan":-3,"sound.amplitude":90,"envelope.attack":10,)"
            R"("envelope.release":20,"time.mode":"off","sample.mode":"multi","sound.rootnote":60,"regions":[)"
            R"({"sample.start":0,"sample.end":7440,"sound.loopstart":1062,"sound.loopend":6377,"sample.lokey":0,)"
            R"("sample.hikey":59,"sound.rootnote":48},)"
            R"({"sample.start":7440,"sample.end":14880,"sample.lokey":60,"sample.hikey":71,"sound.rootnote":60},)"
            R"({"sample.start":14880,"sample.end":21258,"sound.loopstart":15943,"sound.loopend":20195,)"
            R"("sample.lokey":72,"sample.hikey":127,"sound.rootnote":84}],)"
            R"("format":"pcm","channels":1,"samplerate":46875,"name":"Kick"})");
  // The callback reports percentages that never go down, begin at 70 or above and stop at 95.
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(progress.front(), 70);
  EXPECT_EQ(progress.back(), 95);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The slot was read back from the device.
  EXPECT_TRUE(client.Slots()[0].occupied);
  EXPECT_EQ(client.Slots()[0].displayName, "Kick");
  EXPECT_EQ(client.Slots()[0].size, 42516u);

  // Downloaded again, the file reopens with the same regions at 46875 Hz.
  ASSERT_TRUE(client.DownloadSound(1, dir / "down.wav")) << client.LastError();
  CWavLoader down;
  ASSERT_TRUE(down.Load(dir / "down.wav"));
  // 46875 Hz mono 16-bit gives a byte rate of 93750 and a block alignment of 2.
  EXPECT_EQ(down.format, (PcmFormat{kWaveFormatPcm, 1, 46875, 93750, 2, 16}));
  EXPECT_EQ(down.data, stored.data);
  InstrumentData reopened;
  // The regions are rebuilt from the downloaded file's chunks using its frame count, proving the
  // round trip keeps them.
  ParseInstrumentChunk(down.chunks, down.FrameCount(), reopened, nullptr);
  EXPECT_EQ(reopened.regions, ThreeRegionsAt46875());
  EXPECT_EQ(reopened.params.pitch, 2);
  EXPECT_EQ(reopened.params.pan, -3);
  EXPECT_EQ(reopened.params.release, 20);
}

TEST_F(SoundTransferTest, TheSlotIsChosenOrChecked) {
  // Slots 1 and 2 are taken, so an automatic choice must land on slot 3.
  AddSound(1, "001.pcm", Bytes(10), R"({"name":"One"})");
  AddSound(2, "002.pcm", Bytes(10), R"({"name":"Two"})");
  ASSERT_TRUE(client.Connect());
  const auto wav = File("Snare.wav", MakePcm16Wav(Sine(100, 440, 46875), 1, 46875));

  // Slot 0 means "choose": the first slot not seen occupied, here 3.
  ASSERT_EQ(client.UploadSound(wav, 0, false), EPUploadResult::Uploaded);
  EXPECT_EQ(Stored(3).name, "Snare");
  EXPECT_TRUE(client.Slots()[2].occupied);

  struct Case {
    int slot;
    std::string error;
  };
  // Slots outside 0-999 are refused, and an occupied slot is refused by its display name unless
  // overwriting is asked for.
  const Case cases[] = {
      {1000, "Invalid slot ID. Must be between 1 and 999, or 0 for auto-assign."},
      {-1, "Invalid slot ID. Must be between 1 and 999, or 0 for auto-assign."},
      {2, "Slot 2 is already occupied by 'Two'. Set overwriteIfOccupied=true to replace it."},
  };
  // Clearing the log first proves each refusal happens before any request goes to the device.
  sim.ClearRequests();
  for (const Case& c : cases) {
    EXPECT_EQ(client.UploadSound(wav, c.slot, false), EPUploadResult::Failed);
    EXPECT_EQ(client.LastError(), c.error);
  }
  EXPECT_TRUE(sim.Requests().empty());
  // With overwriteIfOccupied the sound in slot 2 is replaced.
  EXPECT_EQ(client.UploadSound(wav, 2, true), EPUploadResult::Uploaded);
  EXPECT_EQ(Stored(2).name, "Snare");
}

TEST_F(SoundTransferTest, AListCutShortWritesNoSlotThatWasNotSeenEmpty) {
  // Slots 1-20 hold sounds, 8 to a listing page; the reply to the sounds
  // directory's second page is lost (the root's two pages come first).
  sim.WithState([](SimState& s) {
    // Twenty sounds fill three listing pages of the sounds directory: 1-8, 9-16 and 17-20.
    for (uint16_t slot = 1; slot <= 20; ++slot) s.files.AddSound(slot, "s" + std::to_string(slot), 2);
  });
  SetWaits(true);
  // The first three list replies get through and the fourth, the sounds directory's second page,
  // is dropped.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdList, .skip = 3});
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  ASSERT_TRUE(sim.WaitUntilIdle(kTestDeadline));
  EXPECT_FALSE(client.SoundListComplete());
  // Slot 9 is on the lost page, so the client holds it as empty although the device has a sound
  // there.
  EXPECT_FALSE(client.Slots()[8].occupied);  // slot 9 was never listed
  SetWaits(false);

  const auto wav = File("Snare.wav", MakePcm16Wav(Sine(100, 440, 46875), 1, 46875));
  struct Case {
    int slot;
    EPUploadResult result;
    std::string error;
  };
  // Without a complete list no slot is chosen automatically; slot 9 is looked up on the device and
  // refused as occupied, while slot 21 is reported empty and taken.
  const Case cases[] = {
      {0, EPUploadResult::Failed, kSoundListIncomplete},
      {9, EPUploadResult::Failed, "Slot 9 is already occupied by 's9'. Set overwriteIfOccupied=true to replace it."},
      {21, EPUploadResult::Uploaded, ""},  // the device says it is empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.UploadSound(wav, c.slot, false), c.result) << c.slot;
    EXPECT_EQ(client.LastError(), c.error) << c.slot;
  }
  // The refused upload to slot 9 left its sound in place.
  EXPECT_EQ(Stored(9).name, "s9");
  EXPECT_EQ(Stored(21).name, "Snare");

  // Read whole, the list shows slot 9 taken and 22 free again.
  client.Disconnect();
  // A fresh, complete listing shows slots 1-21 taken, so the next automatic choice is 22.
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  EXPECT_TRUE(client.SoundListComplete());
  ASSERT_EQ(client.UploadSound(wav, 0, false), EPUploadResult::Uploaded);
  EXPECT_EQ(Stored(22).name, "Snare");
}

TEST_F(SoundTransferTest, AFullDeviceHasNoSlotToChoose) {
  sim.WithState([](SimState& s) {
    // Every one of the 999 slots is filled.
    for (uint16_t slot = 1; slot <= 999; ++slot) s.files.AddSound(slot, "x", 2);
  });
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  EXPECT_EQ(client.UploadSound(File("a.wav", MakePcm16Wav({1, 2})), 0, false), EPUploadResult::Failed);
  EXPECT_EQ(client.LastError(), "No empty slots available (all 999 slots are occupied)");
}

TEST_F(SoundTransferTest, AnUnansweredSlotIsNeverChosenAsFree) {
  AddSound(1, "001.pcm", Bytes(10), R"({"name":"One"})");
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  SetWaits(true);
  // The file-info request goes unanswered; slot 1 must stay marked occupied rather than be taken
  // as free.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdFileInfo});
  client.ProcessAsyncEvents(1);
  EXPECT_TRUE(client.Slots()[0].occupied);
  SetWaits(false);
  ASSERT_EQ(client.UploadSound(File("b.wav", MakePcm16Wav({1, 2}, 1, 46875)), 0, false), EPUploadResult::Uploaded);
  // Slot 1's file keeps its own name, and the automatic choice moved on to slot 2.
  EXPECT_EQ(Stored(1).name, "001.pcm");  // untouched
  EXPECT_EQ(Stored(2).name, "b");
}

TEST_F(SoundTransferTest, TheDeviceFormatDecidesTheRate) {
  struct Case {
    const char* deviceInfo;
    Bytes wav;
    uint32_t rate;
    Bytes data;  // empty: resampled
  };
  const Bytes pcm = Pcm16(Sine(300, 440, 44100, 2));
  // Four 24-bit frames; the upload keeps the upper two bytes of each, so {0,1,2} becomes {1,2}, as
  // the expected data of that case shows.
  const Bytes pcm24 = Cat({{0, 1, 2}, {0, 3, 4}, {0, 0xFF, 0xFF}, {0, 0x00, 0x80}});
  // Without "formats" the rate is 46875; a 22050-48000 range admits 44100 stereo unchanged; a
  // native rate of -1 still sends 46875 audio as it is.
  const Case cases[] = {
      // No "formats": 46875 Hz; a file at that rate goes unchanged.
      {R"({"free_space_in_bytes":9000000})", MakePcm16Wav(Sine(300, 440, 46875), 1, 46875), 46875,
       Pcm16(Sine(300, 440, 46875))},
      {R"({"free_space_in_bytes":9000000})", MakePcm16Wav(Sine(300, 440, 44100), 1, 44100), 46875, {}},
      // A 24-bit stereo file at the device's rate: 16-bit stereo, no conversion of the rate.
      {R"({"free_space_in_bytes":9000000})", WavBuilder().Fmt(1, 2, 46875, 24).Data(pcm24).Build(), 46875,
       Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0x00, 0x80}},
      {R"({"free_space_in_bytes":9000000,"formats":[{"type":"pcm","formats":[{"samplerate.range":[22050,48000]}]}]})",
       MakePcm16Wav(Sine(300, 440, 44100, 2), 2, 44100), 44100, pcm},
      {R"({"free_space_in_bytes":9000000,"formats":[{"type":"pcm","formats":[{"samplerate.native":-1}]}]})",
       MakePcm16Wav(Sine(300, 440, 46875), 1, 46875), 46875, Pcm16(Sine(300, 440, 46875))},
  };
  // Each case uploads to its own slot so no earlier result is overwritten.
  int slot = 1;
  for (const Case& c : cases) {
    SetDeviceInfo(c.deviceInfo);
    // Reconnecting makes the client read the device info just set.
    client.Disconnect();
    ASSERT_TRUE(client.ConnectAndLoadSlots());
    ASSERT_EQ(client.UploadSound(File("s.wav", c.wav), slot, false), EPUploadResult::Uploaded) << client.LastError();
    EXPECT_EQ(ParseDeviceJson(InitJson())["samplerate"], c.rate) << c.deviceInfo;
    // Cases with empty expected data were resampled and only their rate is checked.
    if (!c.data.empty()) {
      EXPECT_EQ(Stored(static_cast<uint16_t>(slot)).data, c.data) << c.deviceInfo;
    }
    ++slot;
  }
  // The last case was mono, so the latest init JSON reports one channel.
  EXPECT_EQ(ParseDeviceJson(InitJson())["channels"], 1);
}

TEST_F(SoundTransferTest, TheDeviceChannelListDoesNotRefuseAFile) {
  struct Case {
    const char* deviceInfo;
    int channels;
  };
  const Case cases[] = {
      {R"({"free_space_in_bytes":9000000,"formats":[{"formats":[{"samplerate.native":46875,"channels":[1]}]}]})", 2},
      {R"({"free_space_in_bytes":9000000})", 6},
  };
  uint16_t slot = 1;
  for (const Case& c : cases) {
    SetDeviceInfo(c.deviceInfo);
    client.Disconnect();
    ASSERT_TRUE(client.ConnectAndLoadSlots());
    const Bytes pcm = Pcm16(Sine(50, 440, 46875, c.channels));
    ASSERT_EQ(client.UploadSound(File("c.wav", WavBuilder().Fmt(1, static_cast<uint16_t>(c.channels), 46875, 16)
                                                   .Data(pcm)
                                                   .Build()),
                                 slot, false),
              EPUploadResult::Uploaded)
        << client.LastError();
    EXPECT_EQ(ParseDeviceJson(InitJson())["channels"], c.channels);
    // The samples are stored exactly as the file held them, interleaved for every channel.
    EXPECT_EQ(Stored(slot).data, pcm);
    ++slot;
  }
}

TEST_F(SoundTransferTest, AudioThatCannotBeSentHonestlyIsRefused) {
  const Bytes mono = Pcm16({1, 2, 3, 4});
  struct Case {
    Bytes wav;
    std::string error;
  };
  // Refused before sending: no channels, a rate of 0, format tag 3 (IEEE float) at 64 bits, format
  // tag 2 (ADPCM) at 4 bits, and a 4 Hz rate the converter cannot handle.
  const Case cases[] = {
      {WavBuilder().Fmt(1, 0, 46875, 16, 2).Data(mono).Build(), "Invalid WAV file: it declares no channels."},
      {WavBuilder().Fmt(1, 1, 0, 16).Data(mono).Build(), "Invalid WAV file: it declares a sample rate of 0 Hz."},
      {WavBuilder().Fmt(3, 1, 46875, 64).Data(Bytes(32, 0)).Build(),
       "Unsupported audio format: only PCM audio that converts to 16-bit samples can be uploaded."},
      {WavBuilder().Fmt(2, 1, 46875, 4, 256).Data(Bytes(256, 0)).Build(),
       "Unsupported audio format: only PCM audio that converts to 16-bit samples can be uploaded."},
      {WavBuilder().Fmt(1, 1, 4, 16).Data(mono).Build(), "Failed to convert the audio from 4 Hz to 46875 Hz."},
  };
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  for (const Case& c : cases) {
    sim.ClearRequests();
    EXPECT_EQ(client.UploadSound(File("bad.wav", c.wav), 0, false), EPUploadResult::Failed);
    EXPECT_EQ(client.LastError(), c.error);
    // No case may send an upload frame.
    EXPECT_EQ(Count(kCmdUpload), 0u) << c.error;
  }

  // A header whose block alignment is wrong (4 for mono 16-bit) is mended by
  // the reader: the samples go up as they are, not every other one.
  ASSERT_EQ(client.UploadSound(File("align.wav", WavBuilder().Fmt(1, 1, 46875, 16, 4).Data(mono).Build()), 5, false),
            EPUploadResult::Uploaded)
      << client.LastError();
  EXPECT_EQ(Stored(5).data, mono);

  // Not a WAV file: the loader's box comes back for the caller to show (the
  // upload may run on a worker, which shows none), the upload says so in its
  // error.
  EXPECT_EQ(client.UploadSound(File("text.wav", Text("hello")), 0, false), EPUploadResult::Failed);
  EXPECT_EQ(client.LastError(), "Failed to load WAV file. Ensure it's a valid RIFF WAVE file.");
  EXPECT_EQ(client.LastFileMessages(), std::vector<PendingMessage>{{"This is not a valid RIFF file."}});
  EXPECT_TRUE(host.Texts().empty());
  // The next upload starts with none, also when it fails for another reason.
  EXPECT_EQ(client.UploadSound(File("bad.wav", WavBuilder().Fmt(1, 1, 0, 16).Data(mono).Build()), 0, false),
            EPUploadResult::Failed);
  // Messages are cleared when an upload starts, so a later failure of another kind reports none.
  EXPECT_TRUE(client.LastFileMessages().empty());


  // Formats without variants, or not readable.
  for (const char* info : {R"({"formats":[{"type":"pcm"}]})", R"({"formats":[{"formats":[{"samplerate.range":["a",1]}]}]})"}) {
    SetDeviceInfo(info);
    client.Disconnect();
    ASSERT_TRUE(client.ConnectAndLoadSlots());
    EXPECT_EQ(client.UploadSound(File("m.wav", MakePcm16Wav({1, 2}, 1, 46875)), 0, false), EPUploadResult::Failed);
    EXPECT_EQ(client.LastError(), "Failed to get device audio format capabilities");
  }
}

TEST_F(SoundTransferTest, StrictAdherenceLimitsTheLength) {
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  // 937500 frames at 46875 Hz is exactly 20.0 s, the limit; one frame more is over it.
  const auto exact = File("exact.wav", MakePcm16Wav(std::vector<int16_t>(937500, 7), 1, 46875));  // 20.0 s
  const auto over = File("over.wav", MakePcm16Wav(std::vector<int16_t>(937501, 7), 1, 46875));
  EXPECT_EQ(client.UploadSound(exact, 0, false), EPUploadResult::Uploaded) << client.LastError();
  // 937500 mono 16-bit frames take 1875000 bytes.
  EXPECT_EQ(Stored(1).data.size(), 1875000u);
  EXPECT_EQ(client.UploadSound(over, 0, false), EPUploadResult::Failed);
  // The message prints 937501 frames as 20.0s because of its one-decimal rounding.
  EXPECT_EQ(client.LastError(),
            "Sample too long! Duration: 20.0s. Maximum allowed: 20s.\nDisable strict adherence to bypass this check.");
  client.SetStrictAdherence(false);
  // With strict adherence off, the same file goes up in full, two bytes longer.
  EXPECT_EQ(client.UploadSound(over, 0, false), EPUploadResult::Uploaded);
  EXPECT_EQ(Stored(2).data.size(), 1875002u);
}

TEST_F(SoundTransferTest, FreeSpaceIsCheckedFirst) {
  SetDeviceInfo(R"({"free_space_in_bytes":400})");
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  // 200 mono 16-bit frames need 400 bytes; a free space of exactly 400 is still refused, before
  // any upload frame is sent.
  EXPECT_EQ(client.UploadSound(File("a.wav", MakePcm16Wav(std::vector<int16_t>(200), 1, 46875)), 0, false),
            EPUploadResult::Failed);
  EXPECT_EQ(client.LastError(), "Insufficient space on device. Required: 400 bytes\nCheck free space with GetFreeMemory().");
  EXPECT_EQ(Count(kCmdUpload), 0u);
}

TEST_F(SoundTransferTest, AFailedMetadataWriteIsReportedAsSuch) {
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  // The first metadata reply, for the free space, goes through; the second, writing the regions,
  // returns an error status.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdMetadata, .skip = 1});  // after the free space
  // The audio arrived, so the result is UploadedWithoutMetadata rather than Failed.
  EXPECT_EQ(client.UploadSound(File("Pad.wav", WavWithRegions(2)), 0, false), EPUploadResult::UploadedWithoutMetadata);
  EXPECT_EQ(client.LastError(), "Failed to update extended metadata (regions)");
  // The audio is there, with the init JSON the device took as its metadata.
  EXPECT_EQ(Stored(1).name, "Pad");
  // The stored metadata is only the init JSON, with no regions.
  EXPECT_EQ(Stored(1).metadata, R"({"name":"Pad","format":"pcm","channels":1,"samplerate":46875,"sample.mode":"multi"})");
  EXPECT_TRUE(client.Slots()[0].occupied);
}

TEST_F(SoundTransferTest, AnUploadCutOffHalfWaySaysWhy) {
  // Half a megabyte: many upload requests, cut off part way.
  const std::vector<int16_t> pcm(250000, 1000);
  struct Case {
    const char* name;
    bool pullPorts;  // the cable is pulled; else the device just falls silent
    const char* error;
  };
  // The pulled cable goes last: the device never sees the requests it
  // refused, and would count the gap as a sequence error in a later case.
  const Case cases[] = {
      {"no answer", false, "Failed to upload file to device: the device stopped answering."},
      {"port gone", true,
       "Failed to upload file to device: the MIDI port is gone (the device was unplugged or its port closed)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both kinds of cut are undone first, since the earlier case leaves its own in place.
    sim.UnplugPorts(false);
    sim.SetUnplugged(false);
    // Every request before the cut is answered; only the waits after it
    // must run out.
    SetWaits(false);
    // The silent-device case may leave the client connected, so connect only when it is not.
    ASSERT_TRUE(client.IsConnected() || client.ConnectAndLoadSlots());
    // Cut off once the audio is under way (progress past 70%).
    bool cut = false;
    const auto progress = [&](int percent) {
      // Cuts once, on the first report above 72 percent, while audio frames are still being sent.
      if (percent <= 72 || cut) return;
      cut = true;
      SetWaits(true);
      if (c.pullPorts)
        sim.UnplugPorts(true);
      else
        sim.SetUnplugged(true);
    };
    EXPECT_EQ(client.UploadSound(File("long.wav", MakePcm16Wav(pcm, 1, 46875)), 0, false, progress),
              EPUploadResult::Failed);
    EXPECT_TRUE(cut);
    EXPECT_EQ(client.LastError(), c.error);
  }
}

TEST_F(SoundTransferTest, AFailedUploadSendsNothingMore) {
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  // The first upload request is answered and the second gets an error status.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdUpload, .skip = 1});
  sim.ClearRequests();
  EXPECT_EQ(client.UploadSound(File("a.wav", MakePcm16Wav({1, 2, 3}, 1, 46875)), 0, false), EPUploadResult::Failed);
  EXPECT_EQ(client.LastError(), "Failed to upload file to device.");
  ASSERT_TRUE(sim.WaitUntilIdle(kTestDeadline));
  const std::vector<SimRequest> requests = sim.Requests();
  ASSERT_FALSE(requests.empty());
  // After the failed upload request nothing else goes to the device: no further data, metadata or
  // list.
  EXPECT_EQ(requests.back().Command(), kCmdUpload);
  // The failed upload leaves slot 1 shown as empty.
  EXPECT_FALSE(client.Slots()[0].occupied);
}

TEST_F(SoundTransferTest, AtMostTheDeviceRegionCountIsSent) {
  ASSERT_TRUE(client.ConnectAndLoadSlots());
  // The file's JSON has ten regions; only kMaxDeviceRegions reach the device.
  ASSERT_EQ(client.UploadSound(File("Many.wav", WavWithRegions(10)), 0, false), EPUploadResult::Uploaded);
  const EPJson metadata = ParseDeviceJson(Stored(1).metadata);
  ASSERT_EQ(metadata["regions"].size(), CEPDeviceClient::kMaxDeviceRegions);
  // The eighth region sent ends at 200 with hikey 127, though the file's JSON gave it 80 and 95.
  EXPECT_EQ(metadata["regions"][7]["sample.end"], 200);
  EXPECT_EQ(metadata["regions"][7]["sample.hikey"], 127);
}

TEST_F(SoundTransferTest, EveryTransferNeedsAConnection) {
  const auto wav = File("a.wav", MakePcm16Wav({1, 2}));
  EXPECT_EQ(client.UploadSound(wav, 0, false), EPUploadResult::Failed);
  EXPECT_EQ(client.LastError(), "Not connected to device");
  // All three calls run, in order, before the loop starts, so each pass checks the error left by
  // the last call; they all fail with the same message.
  for (const bool ok : {client.DownloadSound(1, dir / "x.wav"), client.DeleteSound(1),
                        client.DownloadProject(3001, dir / "x.tar")}) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(client.LastError(), "Not connected to device");
  }
  // None of the refused calls reached the device.
  EXPECT_TRUE(sim.Requests().empty());
}

// ---- Download ----

TEST(DeviceWav, Layout) {
  TempDir dir;
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  // Mono 16-bit at 46875 Hz with a five-byte JSON, written as a LIST INFO chunk whose TNGE entry
  // is padded to an even length.
  ASSERT_TRUE(WriteDeviceWav(dir / "a.wav", data, 1, 46875, "{\"a\"}"));
  // 62 is "WAVE" (4), the fmt chunk (24), the LIST chunk (8+18) and the data header (8); the LIST
  // body is INFO, TNGE, size, 5 bytes and 1 pad byte.
  EXPECT_EQ(ReadFileBytes(dir / "a.wav"),
            Cat({Text("RIFF"), LE32(8 + 62), Text("WAVE"), Text("fmt "), LE32(16), LE16(1), LE16(1), LE32(46875),
                 LE32(93750), LE16(2), LE16(16), Text("LIST"), LE32(18), Text("INFO"), Text("TNGE"), LE32(5),
                 Text("{\"a\"}"), {0}, Text("data"), LE32(8), data}));
  // Stereo with empty JSON writes no LIST chunk, so the RIFF size is 8+36.
  ASSERT_TRUE(WriteDeviceWav(dir / "b.wav", data, 2, 46875, ""));
  const Bytes b = ReadFileBytes(dir / "b.wav");
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), LE32(8 + 36));
  // Bytes 28-33 are the byte rate and block alignment: 46875*4 = 187500 and 4 for stereo 16-bit.
  EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 34), Cat({LE32(187500), LE16(4)}));
  EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 40), Text("data"));
  // A path into a missing directory cannot be written.
  EXPECT_FALSE(WriteDeviceWav(dir / "missing" / "c.wav", data, 1, 46875, ""));
}

TEST_F(SoundTransferTest, DownloadTakesTheFormatFromTheMetadata) {
  // The rate 44100.7 is written as 44100 with its fraction dropped; the audio is not resampled on
  // download.
  AddSound(5, "005.pcm", Pcm16(Sine(100, 440, 46875, 2)), R"({"name":"St","channels":2,"samplerate":44100.7})");
  // Five bytes: the odd last byte is dropped, leaving a 4-byte data chunk, and with no format in
  // the metadata the file is mono at 46875 Hz.
  AddSound(6, "006.pcm", Bytes{1, 2, 3, 4, 5}, R"({"name":"Plain"})");  // an odd byte at the end
  // Id 1200 lies above the 999 user slots and still downloads.
  AddSound(1200, "1200.pcm", Bytes{9, 9}, "");
  // An empty file on the device makes the download fail.
  AddSound(8, "008.pcm", Bytes{}, "");
  ASSERT_TRUE(client.Connect());

  ASSERT_TRUE(client.DownloadSound(5, dir / "st.wav"));
  CWavLoader stereo;
  ASSERT_TRUE(stereo.Load(dir / "st.wav"));
  EXPECT_EQ(stereo.format, (PcmFormat{kWaveFormatPcm, 2, 44100, 176400, 4, 16}));
  EXPECT_EQ(stereo.data, Pcm16(Sine(100, 440, 46875, 2)));
  EXPECT_TRUE(stereo.chunks.empty());  // nothing of the instrument in the metadata

  ASSERT_TRUE(client.DownloadSound(6, dir / "plain.wav"));
  EXPECT_EQ(ReadFileBytes(dir / "plain.wav"), Cat({Text("RIFF"), LE32(4 + 36), Text("WAVE"), Text("fmt "), LE32(16),
                                                   LE16(1), LE16(1), LE32(46875), LE32(93750), LE16(2), LE16(16),
                                                   Text("data"), LE32(4), {1, 2, 3, 4}}));
  ASSERT_TRUE(client.DownloadSound(1200, dir / "extra.wav"));
  EXPECT_FALSE(client.DownloadSound(8, dir / "empty.wav"));
  EXPECT_EQ(client.LastError(), "Failed to download file from device.");
  // Id 7 is not in the client's file list, so nothing is requested.
  EXPECT_FALSE(client.DownloadSound(7, dir / "none.wav"));
  EXPECT_EQ(client.LastError(), "Sound file not found in cache. Try refreshing the file list.");
  EXPECT_FALSE(client.DownloadSound(6, dir / "missing" / "x.wav"));
  EXPECT_EQ(client.LastError(), "Failed to save WAV file.");
}

TEST_F(SoundTransferTest, DownloadChecksWhatTheDeviceSends) {
  const Bytes audio = Pcm16(Sine(3000, 440, 46875));
  AddSound(5, "005.pcm", audio, R"({"name":"A"})");
  // Reads come back 1000 bytes at a time, so the 6000-byte file takes several pages.
  sim.WithState([](SimState& s) { s.readPageBytes = 1000; });
  ASSERT_TRUE(client.Connect());

  // A last page that runs past the file is cut.
  sim.InjectFault({.kind = SimFaultKind::ExtendPayload, .command = kSimCmdRead, .skip = 6, .size = 300, .fill = 7});
  ASSERT_TRUE(client.DownloadSound(5, dir / "a.wav"));
  CWavLoader a;
  ASSERT_TRUE(a.Load(dir / "a.wav"));
  EXPECT_EQ(a.data, audio);

  // A read that stops early is a failure, and no file is written.
  SetWaits(true);
  // The fourth read is never answered and the download stops with 2000 of its 6000 bytes.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdRead, .skip = 3});
  EXPECT_FALSE(client.DownloadSound(5, dir / "b.wav"));
  EXPECT_EQ(client.LastError(), "Failed to download file from device.");
  EXPECT_EQ(err.Text(), "[Error] Download of file 5 incomplete: 2000 of 6000 bytes.\n");
  // No partial WAV file is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.wav"));
  SetWaits(false);
  // A read answered with an error status also fails the download.
  sim.InjectFault({.kind = SimFaultKind::ErrorStatus, .command = kSimCmdRead});
  EXPECT_FALSE(client.DownloadSound(5, dir / "b.wav"));
  EXPECT_EQ(client.LastError(), "Failed to download file from device.");
}

TEST_F(SoundTransferTest, DownloadRefusesAFormatNoFileCanHold) {
  // Zero, negative and oversized channel counts; rates of 0, 2^32 (too large for the 32-bit header
  // field) and a negative rate.
  const char* cases[] = {
      R"({"channels":0})", R"({"channels":-2})", R"({"channels":100})", R"({"samplerate":0})",
      R"({"samplerate":4294967296})", R"({"samplerate":-46875})",
  };
  uint16_t id = 1;
  for (const char* metadata : cases) AddSound(id++, "x.pcm", Bytes(8, 1), metadata);
  ASSERT_TRUE(client.Connect());
  for (uint16_t i = 1; i < id; ++i) {
    EXPECT_FALSE(client.DownloadSound(i, dir / "bad.wav")) << cases[i - 1];
    // Every case fails the same way and leaves no file.
    EXPECT_NE(client.LastError().find("The sound's metadata gives an unusable audio format"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.wav"));
  }
  // In the last case the missing channel count defaults to 1, which the message prints with the
  // bad rate.
  EXPECT_EQ(client.LastError(), "The sound's metadata gives an unusable audio format (1 channels at -46875 Hz).");
}

// ---- Deletion ----

TEST_F(SoundTransferTest, DeletionRemovesUserSoundsOnly) {
  AddSound(4, "004.pcm", Bytes(10), R"({"name":"Mine"})");
  AddSound(5, "005.pcm", Bytes(10), R"({"name":"Factory"})");
  // With its flags cleared, slot 5 is treated as factory content.
  sim.WithState([](SimState& s) { s.files.Find(5)->flags = 0x00; });
  ASSERT_TRUE(client.Connect());
  std::vector<EPDeviceEvent> calls;
  client.SetChangeListener([&](uint8_t code, uint16_t slot) { calls.push_back({code, slot}); });

  ASSERT_TRUE(client.DeleteSound(4));
  EXPECT_FALSE(client.Slots()[3].occupied);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fileId, 4);
  // The sound is gone from the simulated device, so the lookup returns a default file.
  EXPECT_EQ(Stored(4).id, 0);

  sim.ClearRequests();
  EXPECT_FALSE(client.DeleteSound(5));
  EXPECT_EQ(client.LastError(),
            "This file is protected (Factory Content) and cannot be deleted.\nDisable strict adherence to bypass this "
            "check.");
  // The protected sound is refused without a delete request.
  EXPECT_EQ(Count(kCmdDelete), 0u);
  // Slot 4 is already cleared in the client's list.
  EXPECT_FALSE(client.DeleteSound(4));
  EXPECT_EQ(client.LastError(), "Slot is already empty.");

  // Without strict adherence the device itself refuses.
  client.SetStrictAdherence(false);
  EXPECT_FALSE(client.DeleteSound(5));
  EXPECT_EQ(client.LastError(), "Failed to delete file from device. File may be protected or invalid.");
  EXPECT_EQ(Count(kCmdDelete), 1u);
  EXPECT_TRUE(client.Slots()[4].occupied);
}

TEST_F(SoundTransferTest, DeletionNeedsAnAnswerThatTheSoundIsTheUsers) {
  AddSound(4, "004.pcm", Bytes(10), R"({"name":"Mine"})");
  ASSERT_TRUE(client.Connect());
  SetWaits(true);
  // With no file-info answer the client cannot show the sound belongs to the user, so it treats it
  // as protected and keeps it.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdFileInfo});
  EXPECT_FALSE(client.DeleteSound(4));
  EXPECT_NE(client.LastError().find("This file is protected"), std::string::npos);
  EXPECT_EQ(Stored(4).id, 4);
}

// ---- Projects ----

TEST_F(SoundTransferTest, ProjectBackupIsByteForByte) {
  Bytes archive(70000);
  // A 70000-byte pattern that does not repeat every 256 bytes, so a misplaced page would not
  // match.
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  // Project 3001 is a directory whose data is the archive read back as the TAR file.
  sim.WithState([&](SimState& s) { s.files.AddDirectory(3001, kSimProjectsDir, "P01").data = archive; });
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.DownloadProject(3001, dir / "p01.tar")) << client.LastError();
  EXPECT_EQ(ReadFileBytes(dir / "p01.tar"), archive);

  // Project 3005 is not in the client's list.
  EXPECT_FALSE(client.DownloadProject(3005, dir / "x.tar"));
  EXPECT_EQ(client.LastError(), "Project not found in cache. Try refreshing the file list.");
  EXPECT_FALSE(client.DownloadProject(3001, dir / "missing" / "x.tar"));
  EXPECT_EQ(client.LastError(), "Failed to create TAR file.");

  // A backup cut short is not saved as one.
  SetWaits(true);
  // The sixth read goes unanswered; the download fails, writes no TAR file and leaves the earlier
  // backup untouched.
  sim.InjectFault({.kind = SimFaultKind::NoReply, .command = kSimCmdRead, .skip = 5});
  EXPECT_FALSE(client.DownloadProject(3001, dir / "short.tar"));
  EXPECT_EQ(client.LastError(), "Failed to download project from device.");
  EXPECT_FALSE(std::filesystem::exists(dir / "short.tar"));
  EXPECT_EQ(ReadFileBytes(dir / "p01.tar"), archive);
}

}  // namespace
}  // namespace zandrel::test
