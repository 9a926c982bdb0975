#include "platform/answering_devices.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "platform/audio_output.h"
#include "platform/memory_midi.h"

namespace zandrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A sound server that can stop answering (a JACK server under SIGSTOP):
// every call into it waits while it is stopped.
struct FakeServer {
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  int waiting = 0;
  std::atomic<int> opened{0};  // opens that returned

  void Enter() {
    std::unique_lock<std::mutex> hold(lock);
    ++waiting;
    changed.wait(hold, [&] { return !stopped; });
    --waiting;
    changed.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> hold(lock);
    stopped = true;
  }
  void Continue() {
    std::lock_guard<std::mutex> hold(lock);
    stopped = false;
    changed.notify_all();
  }
  bool WaitUntilNobodyWaits() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return waiting == 0; });
  }
};

// The memory input and MIDI system behind that server. The fakes own the
// server and the memory systems by shared_ptr, as calls that outlive their
// caller must.
class ServedInput final : public AudioInput {
 public:
  ServedInput(std::shared_ptr<FakeServer> server, std::shared_ptr<MemoryAudioInput> input)
      : server_(std::move(server)), input_(std::move(input)) {}
  std::vector<AudioInputDevice> Devices() override {
    server_->Enter();
    return input_->Devices();
  }
  std::unique_ptr<AudioInputStream> Open(const std::string& identity, uint32_t rate, int channels,
                                         size_t maxBlockFrames, AudioInputCallback callback,
                                         AudioInputError* error) override {
    server_->Enter();
    std::unique_ptr<AudioInputStream> stream =
        input_->Open(identity, rate, channels, maxBlockFrames, std::move(callback), error);
    ++server_->opened;
    return stream;
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::shared_ptr<MemoryAudioInput> input_;
};

class ServedMidi final : public MidiSystem {
 public:
  ServedMidi(std::shared_ptr<FakeServer> server, std::shared_ptr<MemoryMidiSystem> midi)
      : server_(std::move(server)), midi_(std::move(midi)) {}
  std::vector<std::string> InputNames() override {
    server_->Enter();
    return midi_->InputNames();
  }
  std::vector<std::string> OutputNames() override {
    server_->Enter();
    return midi_->OutputNames();
  }
  std::unique_ptr<MidiInPort> OpenInput(size_t index, MidiInputCallback callback) override {
    server_->Enter();
    std::unique_ptr<MidiInPort> port = midi_->OpenInput(index, std::move(callback));
    ++server_->opened;
    return port;
  }
  std::unique_ptr<MidiOutPort> OpenOutput(size_t index) override {
    server_->Enter();
    return midi_->OpenOutput(index);
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::shared_ptr<MemoryMidiSystem> midi_;
};

struct Served {
  Served() {
    memoryInput->AddDevice("Mic", 1);
    toHost = memoryMidi->AddInput("EP-133 in");
    fromHost = memoryMidi->AddOutput("EP-133 out");
  }
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::shared_ptr<MemoryAudioInput> memoryInput = std::make_shared<MemoryAudioInput>();
  std::shared_ptr<MemoryMidiSystem> memoryMidi = std::make_shared<MemoryMidiSystem>();
  std::shared_ptr<MemoryMidiLine> toHost, fromHost;
};

// Takes about two seconds: more is a window that waits, much less a wait
// that did not happen.
void ExpectGivenUpInAboutTwoSeconds(Clock::time_point start, const char* what) {
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(1900)) << what;
  EXPECT_LE(waited, milliseconds(3000)) << what;
}

// Every listing and open, while the server does not answer: each comes back
// after about two seconds as "nothing found"; the next calls, while the
// first still hangs, come back at once. Once the server goes on, what the
// forsaken calls opened is closed, and nothing the device sent reached the
// callers, whose state is gone by then.
TEST(AnsweringDevices, EveryCallIntoAServerThatDoesNotAnswerIsGivenUpAndWhatItOpensClosed) {
  Served s;
  int blocksSeen = 0, messagesSeen = 0;
  {
    AnsweringAudioInput input(std::make_shared<ServedInput>(s.server, s.memoryInput));
    AnsweringMidiSystem midi(std::make_shared<ServedMidi>(s.server, s.memoryMidi));
    // The listings work while the server answers; an open then names a port.
    ASSERT_EQ(input.Devices().size(), 1u);
    ASSERT_EQ(midi.InputNames().size(), 1u);
    ASSERT_EQ(midi.OutputNames().size(), 1u);

    s.server->Stop();
    Clock::time_point start = Clock::now();
    AudioInputError error;
    EXPECT_EQ(input.Open("", 44100, 1, 256, [&](const int16_t*, size_t) { ++blocksSeen; }, &error), nullptr);
    ExpectGivenUpInAboutTwoSeconds(start, "audio input open");
    EXPECT_EQ(error.code, AudioInputError::kNoDriver);
    EXPECT_EQ(error.detail, "the audio device does not answer");
    start = Clock::now();
    EXPECT_TRUE(input.Devices().empty());  // the open still hangs: at once
    EXPECT_LE(Clock::now() - start, milliseconds(500));

    start = Clock::now();
    EXPECT_EQ(midi.OpenInput(0, [&](std::span<const uint8_t>) { ++messagesSeen; }), nullptr);
    ExpectGivenUpInAboutTwoSeconds(start, "MIDI input open");
    start = Clock::now();
    EXPECT_EQ(midi.OpenOutput(0), nullptr);
    EXPECT_TRUE(midi.InputNames().empty());
    EXPECT_TRUE(midi.OutputNames().empty());
    EXPECT_LE(Clock::now() - start, milliseconds(500));
  }
  s.server->Continue();
  ASSERT_TRUE(s.server->WaitUntilNobodyWaits());
  // The forsaken opens return and close their stream and port on their own
  // threads; the device sends, and nobody hears it.
  auto closed = [&] { return s.server->opened == 2 && s.memoryInput->OpenStreams() == 0 && !s.toHost->Connected(); };
  for (int i = 0; i < 1000 && !closed(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(s.server->opened.load(), 2);
  EXPECT_EQ(s.memoryInput->Opens(), 1);
  EXPECT_EQ(s.memoryInput->OpenStreams(), 0);
  EXPECT_FALSE(s.memoryInput->Push(std::vector<int16_t>(16, 100)));
  EXPECT_FALSE(s.toHost->Connected());
  EXPECT_EQ(blocksSeen, 0);
  EXPECT_EQ(messagesSeen, 0);
}

// A server that answers: the calls pass through, and the callbacks get what
// the device sends once the stream or port is the caller's.
TEST(AnsweringDevices, AServerThatAnswersIsPassedThrough) {
  Served s;
  AnsweringAudioInput input(std::make_shared<ServedInput>(s.server, s.memoryInput));
  AnsweringMidiSystem midi(std::make_shared<ServedMidi>(s.server, s.memoryMidi));
  ASSERT_EQ(input.Devices().size(), 1u);
  std::atomic<int> blocks{0};
  AudioInputError error;
  std::unique_ptr<AudioInputStream> stream =
      input.Open("Memory: Mic", 44100, 1, 256, [&](const int16_t*, size_t) { ++blocks; }, &error);
  ASSERT_NE(stream, nullptr) << error.detail;
  EXPECT_TRUE(s.memoryInput->Push(std::vector<int16_t>(16, 100)));
  EXPECT_EQ(blocks.load(), 1);
  stream->Close();

  ASSERT_EQ(midi.InputNames(), std::vector<std::string>{"EP-133 in"});
  ASSERT_EQ(midi.OutputNames(), std::vector<std::string>{"EP-133 out"});
  std::mutex lock;
  std::condition_variable heard;
  int messages = 0;
  std::unique_ptr<MidiInPort> in = midi.OpenInput(0, [&](std::span<const uint8_t>) {
    std::lock_guard<std::mutex> hold(lock);
    ++messages;
    heard.notify_all();
  });
  ASSERT_NE(in, nullptr);
  const uint8_t note[] = {0x90, 60, 100};
  ASSERT_TRUE(s.toHost->Post(note));
  {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(heard.wait_for(hold, std::chrono::seconds(10), [&] { return messages == 1; }));
  }
  in->Close();
  std::unique_ptr<MidiOutPort> out = midi.OpenOutput(0);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Send(note));
}

}  // namespace
}  // namespace zandrel
