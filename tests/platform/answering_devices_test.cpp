#include "platform/answering_devices.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

#include "platform/audio_output.h"
#include "platform/memory_midi.h"

namespace zandrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The limit of the calls into a server that does not answer: short, since
// the server never answers in time anyway. Calls into a server that answers
// get the editor's own limit, so that a busy machine does not make it look
// stopped.
constexpr milliseconds kShortLimit{250};

// A sound server that can stop answering (a JACK server under SIGSTOP):
// every call into it, and every close of what it opened, waits while it is
// stopped.
struct FakeServer {
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  int waiting = 0;        // calls and closes inside the server now
  int closesWaiting = 0;  // of them, closes
  std::atomic<int> opened{0};  // opens that returned

  void Enter(bool closing = false) {
    std::unique_lock<std::mutex> hold(lock);
    ++waiting;
    if (closing) ++closesWaiting;
    changed.notify_all();
    changed.wait(hold, [&] { return !stopped; });
    --waiting;
    if (closing) --closesWaiting;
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
  int Waiting() {
    std::lock_guard<std::mutex> hold(lock);
    return waiting;
  }
  template <class Done>
  bool WaitUntil(Done done) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), done);
  }
};

// Should a call wait on the stopped server after all (a wait that lost its
// limit), the server goes on after 8 s, so that the test fails with what it
// sees then instead of hanging until ctest's timeout.
class Rescue {
 public:
  explicit Rescue(std::shared_ptr<FakeServer> server)
      : server_(std::move(server)), thread_([this] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!ended_.wait_for(hold, std::chrono::seconds(8), [&] { return done_; })) {
            rescued_ = true;
            server_->Continue();
          }
        }) {}
  ~Rescue() { End(); }
  // Ends the watch; true when the server had to be rescued.
  bool End() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

// What the server opened: its close goes through the server too.
class ServedStream final : public AudioInputStream {
 public:
  ServedStream(std::shared_ptr<FakeServer> server, std::unique_ptr<AudioInputStream> stream)
      : server_(std::move(server)), stream_(std::move(stream)) {}
  ~ServedStream() override { Close(); }
  uint32_t SampleRate() const override { return stream_ ? stream_->SampleRate() : 0; }
  int Channels() const override { return stream_ ? stream_->Channels() : 0; }
  void Close() override {
    if (!stream_) return;
    server_->Enter(true);
    stream_->Close();
    stream_.reset();
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::unique_ptr<AudioInputStream> stream_;
};

class ServedInPort final : public MidiInPort {
 public:
  ServedInPort(std::shared_ptr<FakeServer> server, std::unique_ptr<MidiInPort> port)
      : server_(std::move(server)), port_(std::move(port)) {}
  ~ServedInPort() override { Close(); }
  void Close() override {
    if (!port_) return;
    server_->Enter(true);
    port_->Close();
    port_.reset();
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::unique_ptr<MidiInPort> port_;
};

// The memory input and MIDI system behind that server. The fakes own the
// server and the memory systems by shared_ptr, as calls that outlive their
// caller must. The device sends as soon as a stream or port opens, before
// the open has returned.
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
    if (!stream) return nullptr;
    input_->Push(std::vector<int16_t>(16, 100));  // the first block, while the open returns
    return std::make_unique<ServedStream>(server_, std::move(stream));
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::shared_ptr<MemoryAudioInput> input_;
};

class ServedMidi final : public MidiSystem {
 public:
  ServedMidi(std::shared_ptr<FakeServer> server, std::shared_ptr<MemoryMidiSystem> midi,
             std::shared_ptr<MemoryMidiLine> toHost)
      : server_(std::move(server)), midi_(std::move(midi)), toHost_(std::move(toHost)) {}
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
    if (!port) return nullptr;
    const uint8_t clock[] = {0xF8};
    toHost_->Post(clock);  // the first message, while the open returns
    toHost_->WaitUntilDelivered(std::chrono::seconds(10));
    return std::make_unique<ServedInPort>(server_, std::move(port));
  }
  std::unique_ptr<MidiOutPort> OpenOutput(size_t index) override {
    server_->Enter();
    return midi_->OpenOutput(index);
  }

 private:
  std::shared_ptr<FakeServer> server_;
  std::shared_ptr<MemoryMidiSystem> midi_;
  std::shared_ptr<MemoryMidiLine> toHost_;
};

struct Served {
  Served() {
    memoryInput->AddDevice("Mic", 1);
    toHost = memoryMidi->AddInput("EP-133 in");
    fromHost = memoryMidi->AddOutput("EP-133 out");
  }
  std::shared_ptr<AudioInput> Input() { return std::make_shared<ServedInput>(server, memoryInput); }
  std::shared_ptr<MidiSystem> Midi() { return std::make_shared<ServedMidi>(server, memoryMidi, toHost); }

  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::shared_ptr<MemoryAudioInput> memoryInput = std::make_shared<MemoryAudioInput>();
  std::shared_ptr<MemoryMidiSystem> memoryMidi = std::make_shared<MemoryMidiSystem>();
  std::shared_ptr<MemoryMidiLine> toHost, fromHost;
};

// Every listing and open, while the server does not answer: each comes back
// after the limit as "nothing found", the listings saying they were not
// answered; the next calls, while the first still hangs, come back at once
// without entering the server again. Once the server goes on, what the
// forsaken calls opened is closed, and nothing the device sent reached the
// callers, whose state is gone by then.
TEST(AnsweringDevices, EveryCallIntoAServerThatDoesNotAnswerIsGivenUpAndWhatItOpensClosed) {
  Served s;
  int blocksSeen = 0, messagesSeen = 0;
  {
    // The listings work while the server answers (given the editor's own
    // limit, so that a busy machine does not make the server look stopped).
    ASSERT_TRUE(AnsweringAudioInput(s.Input()).ListDevices().answered);
    ASSERT_EQ(AnsweringMidiSystem(s.Midi()).ListOutputs().names.size(), 1u);
    AnsweringAudioInput input(s.Input(), kShortLimit);
    AnsweringMidiSystem midi(s.Midi(), kShortLimit);

    s.server->Stop();
    Rescue rescue(s.server);
    Clock::time_point start = Clock::now();
    AudioInputError error;
    EXPECT_EQ(input.Open("", 44100, 1, 256, [&](const int16_t*, size_t) { ++blocksSeen; }, &error), nullptr);
    EXPECT_GE(Clock::now() - start, kShortLimit);
    // Given up on: the open waits in the server (once its thread got there).
    EXPECT_TRUE(s.server->WaitUntil([&] { return s.server->waiting == 1; }));
    EXPECT_EQ(error.code, AudioInputError::kNoDriver);
    EXPECT_EQ(error.detail, "the audio device does not answer");
    const AudioInputListing devices = input.ListDevices();  // the open still hangs
    EXPECT_FALSE(devices.answered);
    EXPECT_TRUE(devices.devices.empty());

    EXPECT_EQ(midi.OpenInput(0, [&](std::span<const uint8_t>) { ++messagesSeen; }), nullptr);
    EXPECT_TRUE(s.server->WaitUntil([&] { return s.server->waiting == 2; }));
    EXPECT_EQ(midi.OpenOutput(0), nullptr);
    const MidiPortListing inputs = midi.ListInputs();
    const MidiPortListing outputs = midi.ListOutputs();
    EXPECT_FALSE(inputs.answered);
    EXPECT_FALSE(outputs.answered);
    EXPECT_TRUE(inputs.names.empty());
    EXPECT_TRUE(outputs.names.empty());
    EXPECT_TRUE(midi.OutputNames().empty());
    EXPECT_EQ(s.server->Waiting(), 2);  // none of these entered the server
    EXPECT_FALSE(rescue.End()) << "a call waited on the server beyond its limit";
  }
  s.server->Continue();
  ASSERT_TRUE(s.server->WaitUntil([&] { return s.server->waiting == 0; }));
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
// the device sends once the stream or port is the caller's, not what it sent
// while the open was still on its way.
TEST(AnsweringDevices, AServerThatAnswersIsPassedThrough) {
  Served s;
  AnsweringAudioInput input(s.Input());
  AnsweringMidiSystem midi(s.Midi());
  const AudioInputListing devices = input.ListDevices();
  EXPECT_TRUE(devices.answered);
  ASSERT_EQ(devices.devices.size(), 1u);
  std::atomic<int> blocks{0};
  AudioInputError error;
  std::unique_ptr<AudioInputStream> stream =
      input.Open("Memory: Mic", 44100, 1, 256, [&](const int16_t*, size_t) { ++blocks; }, &error);
  ASSERT_NE(stream, nullptr) << error.detail;
  EXPECT_EQ(stream->SampleRate(), 44100u);
  EXPECT_EQ(stream->Channels(), 1);
  EXPECT_EQ(blocks.load(), 0);  // the block sent during the open
  EXPECT_TRUE(s.memoryInput->Push(std::vector<int16_t>(16, 100)));
  EXPECT_EQ(blocks.load(), 1);
  stream->Close();
  EXPECT_EQ(s.memoryInput->OpenStreams(), 0);

  const MidiPortListing inputs = midi.ListInputs();
  EXPECT_TRUE(inputs.answered);
  ASSERT_EQ(inputs.names, std::vector<std::string>{"EP-133 in"});
  ASSERT_EQ(midi.OutputNames(), std::vector<std::string>{"EP-133 out"});
  std::mutex lock;
  std::condition_variable heard;
  std::vector<uint8_t> firsts;
  std::unique_ptr<MidiInPort> in = midi.OpenInput(0, [&](std::span<const uint8_t> message) {
    std::lock_guard<std::mutex> hold(lock);
    firsts.push_back(message[0]);
    heard.notify_all();
  });
  ASSERT_NE(in, nullptr);
  const uint8_t note[] = {0x90, 60, 100};
  ASSERT_TRUE(s.toHost->Post(note));
  {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(heard.wait_for(hold, std::chrono::seconds(10), [&] { return !firsts.empty(); }));
  }
  ASSERT_TRUE(s.toHost->WaitUntilDelivered(std::chrono::seconds(10)));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_THAT(firsts, testing::ElementsAre(0x90));  // not the clock sent during the open
  }
  in->Close();
  EXPECT_FALSE(s.toHost->Connected());
  std::unique_ptr<MidiOutPort> out = midi.OpenOutput(0);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Send(note));
  out->Close();
  EXPECT_FALSE(out->Send(note));
}

// The server stops while an audio input and a MIDI input are open: closing
// them returns once the limit has passed, the closes still waiting in the
// server, and from then on nothing the device sends reaches the callers,
// whose state goes right after. Once the server goes on, the closes finish
// on their own threads.
TEST(AnsweringDevices, ClosingWhileTheServerDoesNotAnswerReturnsAndNothingReachesTheCaller) {
  Served s;
  auto blocks = std::make_unique<std::atomic<int>>(0);
  auto messages = std::make_unique<std::atomic<int>>(0);
  {
    AnsweringAudioInput input(s.Input());
    AnsweringMidiSystem midi(s.Midi());
    ASSERT_EQ(midi.InputNames().size(), 1u);
    std::unique_ptr<AudioInputStream> stream =
        input.Open("Memory: Mic", 44100, 1, 256, [counter = blocks.get()](const int16_t*, size_t) { ++*counter; });
    std::unique_ptr<MidiInPort> in =
        midi.OpenInput(0, [counter = messages.get()](std::span<const uint8_t>) { ++*counter; });
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(s.memoryInput->Push(std::vector<int16_t>(16, 100)));
    EXPECT_EQ(blocks->load(), 1);

    s.server->Stop();
    Rescue rescue(s.server);
    stream->Close();
    in->Close();
    EXPECT_FALSE(rescue.End()) << "a close waited on the server beyond its limit";
    // Both closes wait in the server still (once their threads got there).
    EXPECT_TRUE(s.server->WaitUntil([&] { return s.server->closesWaiting == 2; }));
    stream.reset();
    in.reset();
    // The device still runs and sends: the callers hear nothing of it.
    EXPECT_TRUE(s.memoryInput->Push(std::vector<int16_t>(16, 100)));
    const uint8_t note[] = {0x90, 60, 100};
    EXPECT_TRUE(s.toHost->Post(note));
    EXPECT_TRUE(s.toHost->WaitUntilDelivered(std::chrono::seconds(10)));
  }
  EXPECT_EQ(blocks->load(), 1);
  EXPECT_EQ(messages->load(), 0);
  blocks.reset();  // what the callbacks touched is gone
  messages.reset();
  s.server->Continue();
  ASSERT_TRUE(s.server->WaitUntil([&] { return s.server->waiting == 0; }));
  auto closed = [&] { return s.memoryInput->OpenStreams() == 0 && !s.toHost->Connected(); };
  for (int i = 0; i < 1000 && !closed(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(s.memoryInput->OpenStreams(), 0);
  EXPECT_FALSE(s.toHost->Connected());
}

// Collects the device failure log's lines for a test.
class FailureLines {
 public:
  FailureLines() {
    SetDeviceFailureLog([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
      added_.notify_all();
    });
  }
  ~FailureLines() { SetDeviceFailureLog({}); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return added_.wait_for(hold, std::chrono::seconds(10), [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// A back end that throws out of a call (RtAudio and RtMidi report errors by
// throwing): the call is a failure with the exception's text in the log, and
// the process goes on; so does a close that throws, and a call that throws
// after its caller gave up on it.
TEST(ServerWait, ACallThatThrowsIsAFailureWithItsTextInTheLog) {
  FailureLines log;
  ServerWait wait;
  EXPECT_EQ(wait.Call<int>([]() -> int { throw std::runtime_error("RtApiJack: the server is gone"); }), std::nullopt);
  EXPECT_EQ(wait.Call<std::string>([]() -> std::string { throw 42; }), std::nullopt);
  EXPECT_EQ(wait.Call<int>([] { return 7; }), 7);  // not hanging: the next call runs
  EXPECT_TRUE(ServerWait::RunWithin(ServerWait::kDeviceAnswerWait,
                                    [] { throw std::runtime_error("RtMidiIn: cannot close"); }));
  EXPECT_THAT(log.Lines(), testing::ElementsAre("Error: the audio or MIDI system failed: RtApiJack: the server is gone",
                                                "Error: the audio or MIDI system failed: an unknown error",
                                                "Error: the audio or MIDI system failed: RtMidiIn: cannot close"));

  auto server = std::make_shared<FakeServer>();
  server->Stop();
  Rescue rescue(server);
  ServerWait shortWait(kShortLimit);
  EXPECT_EQ(shortWait.Call<int>([server]() -> int {
    server->Enter();
    throw std::runtime_error("RtApiPulse: late error");
  }),
            std::nullopt);
  EXPECT_FALSE(rescue.End()) << "the call was waited for beyond its limit";
  server->Continue();
  ASSERT_TRUE(log.WaitFor(4));
  EXPECT_EQ(log.Lines()[3], "Error: the audio or MIDI system failed: RtApiPulse: late error");
}

// Through the answering systems: a listing or an open that throws fails
// like one without an answer, and the text is logged.
TEST(ServerWait, AThrowingBackEndFailsItsListingsAndOpens) {
  class Throwing final : public MidiSystem {
   public:
    std::vector<std::string> InputNames() override { throw std::runtime_error("no sequencer"); }
    std::vector<std::string> OutputNames() override { throw std::bad_alloc(); }
    std::unique_ptr<MidiInPort> OpenInput(size_t, MidiInputCallback) override {
      throw std::runtime_error("cannot open input");
    }
    std::unique_ptr<MidiOutPort> OpenOutput(size_t) override { throw std::runtime_error("cannot open output"); }
  };
  FailureLines log;
  AnsweringMidiSystem midi(std::make_shared<Throwing>());
  EXPECT_TRUE(midi.InputNames().empty());
  EXPECT_TRUE(midi.OutputNames().empty());
  EXPECT_EQ(midi.OpenInput(0, [](std::span<const uint8_t>) {}), nullptr);
  EXPECT_EQ(midi.OpenOutput(0), nullptr);
  EXPECT_THAT(log.Lines(), testing::ElementsAre("Error: the audio or MIDI system failed: no sequencer",
                                                "Error: the audio or MIDI system failed: std::bad_alloc",
                                                "Error: the audio or MIDI system failed: cannot open input",
                                                "Error: the audio or MIDI system failed: cannot open output"));
}

}  // namespace
}  // namespace zandrel
