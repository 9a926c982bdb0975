#include "platform/answering_devices.h"

#include <atomic>
#include <span>

#include "platform/audio_output.h"

namespace zandrel {
namespace {

// Between a device's callback and the caller's. It opens once the caller
// holds the stream or port: until then nothing is passed on, so that a
// stream opened after its caller stopped waiting never reaches the caller.
// It shuts when the caller closes: from then on nothing is passed on either,
// and Shut waits for a callback under way, so that the caller may free what
// its callback touches while the device itself may still be closing.
class Gate {
 public:
  template <class Deliver>
  void Pass(Deliver&& deliver) {
    // The count goes up before the state is read and Shut changes the state
    // before it reads the count, so the two never miss each other.
    busy_.fetch_add(1);
    if (open_.load()) deliver();
    busy_.fetch_sub(1);
    // Only a shut gate has someone to wake: a count that went down before
    // Shut changed the state is seen by Shut's own read of it.
    if (!open_.load()) busy_.notify_all();
  }
  void Open() { open_.store(true); }
  // Once it has returned, no callback is inside the caller's or will enter.
  // Never from inside the callback.
  void Shut() {
    open_.store(false);
    for (int n = busy_.load(); n != 0; n = busy_.load()) busy_.wait(n);
  }

 private:
  std::atomic<bool> open_{false};
  std::atomic<int> busy_{0};
};

// Closes |device| (a stream or port shared with nobody else) on a thread of
// its own, waiting at most |limit|; a close that takes longer ends there.
template <class Device>
void CloseWithin(std::chrono::milliseconds limit, std::shared_ptr<Device> device) {
  if (!device) return;
  ServerWait::RunWithin(limit, [device = std::move(device)]() mutable {
    device->Close();
    device.reset();
  });
}

class AnsweredStream final : public AudioInputStream {
 public:
  AnsweredStream(std::unique_ptr<AudioInputStream> stream, std::shared_ptr<Gate> gate, std::chrono::milliseconds limit)
      : rate_(stream->SampleRate()), channels_(stream->Channels()), stream_(std::move(stream)),
        gate_(std::move(gate)), limit_(limit) {}
  ~AnsweredStream() override { Close(); }

  uint32_t SampleRate() const override { return rate_; }
  int Channels() const override { return channels_; }
  void Close() override {
    if (!stream_) return;
    gate_->Shut();
    CloseWithin(limit_, std::move(stream_));
  }
  bool Lost() const override { return stream_ && stream_->Lost(); }

 private:
  const uint32_t rate_;
  const int channels_;
  std::shared_ptr<AudioInputStream> stream_;
  std::shared_ptr<Gate> gate_;
  std::chrono::milliseconds limit_;
};

class AnsweredInPort final : public MidiInPort {
 public:
  AnsweredInPort(std::unique_ptr<MidiInPort> port, std::shared_ptr<Gate> gate, std::chrono::milliseconds limit)
      : port_(std::move(port)), gate_(std::move(gate)), limit_(limit) {}
  ~AnsweredInPort() override { Close(); }

  void Close() override {
    if (!port_) return;
    gate_->Shut();
    CloseWithin(limit_, std::move(port_));
  }

 private:
  std::shared_ptr<MidiInPort> port_;
  std::shared_ptr<Gate> gate_;
  std::chrono::milliseconds limit_;
};

class AnsweredOutPort final : public MidiOutPort {
 public:
  AnsweredOutPort(std::unique_ptr<MidiOutPort> port, std::chrono::milliseconds limit)
      : maxBytes_(port->MaxMessageBytes()), port_(std::move(port)), limit_(limit) {}
  ~AnsweredOutPort() override { Close(); }

  bool Send(std::span<const uint8_t> message) override { return port_ && port_->Send(message); }
  size_t MaxMessageBytes() const override { return maxBytes_; }
  void Close() override { CloseWithin(limit_, std::move(port_)); }

 private:
  const size_t maxBytes_;
  std::shared_ptr<MidiOutPort> port_;
  std::chrono::milliseconds limit_;
};

}  // namespace

AudioInputListing AnsweringAudioInput::ListDevices() {
  std::optional<std::vector<AudioInputDevice>> devices =
      wait_.Call<std::vector<AudioInputDevice>>([input = input_] { return input->Devices(); });
  if (!devices) return {{}, false};
  return {std::move(*devices), true};
}

std::unique_ptr<AudioInputStream> AnsweringAudioInput::Open(const std::string& identity, uint32_t rate,
                                                            int channels, size_t maxBlockFrames,
                                                            AudioInputCallback callback, AudioInputError* error) {
  struct Opened {
    std::unique_ptr<AudioInputStream> stream;
    AudioInputError error;
  };
  std::shared_ptr<Gate> gate;
  try {
    gate = std::make_shared<Gate>();
  } catch (const std::bad_alloc&) {
    if (error) *error = AudioInputError{AudioInputError::kMemory, "out of memory"};
    return nullptr;
  }
  AudioInputCallback gated = [gate, callback = std::move(callback)](const int16_t* frames, size_t count) {
    gate->Pass([&] { callback(frames, count); });
  };
  std::optional<Opened> opened =
      wait_.Call<Opened>([input = input_, identity, rate, channels, maxBlockFrames, gated = std::move(gated)] {
        Opened o;
        o.stream = input->Open(identity, rate, channels, maxBlockFrames, gated, &o.error);
        return o;
      });
  if (!opened) {
    if (error) *error = AudioInputError{AudioInputError::kNoDriver, kNoAnswerReason};
    return nullptr;
  }
  if (error) *error = opened->error;
  if (!opened->stream) return nullptr;
  std::unique_ptr<AudioInputStream> stream;
  try {
    stream = std::make_unique<AnsweredStream>(std::move(opened->stream), gate, limit_);
  } catch (const std::bad_alloc&) {
    if (error) *error = AudioInputError{AudioInputError::kMemory, "out of memory"};
    return nullptr;  // the stream closes with |opened|
  }
  gate->Open();
  return stream;
}

MidiPortListing AnsweringMidiSystem::ListInputs() {
  std::optional<std::vector<std::string>> names =
      wait_.Call<std::vector<std::string>>([system = system_] { return system->InputNames(); });
  if (!names) return {{}, false};
  return {std::move(*names), true};
}

MidiPortListing AnsweringMidiSystem::ListOutputs() {
  std::optional<std::vector<std::string>> names =
      wait_.Call<std::vector<std::string>>([system = system_] { return system->OutputNames(); });
  if (!names) return {{}, false};
  return {std::move(*names), true};
}

std::unique_ptr<MidiInPort> AnsweringMidiSystem::OpenInput(size_t index, MidiInputCallback callback) {
  std::shared_ptr<Gate> gate;
  try {
    gate = std::make_shared<Gate>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  MidiInputCallback gated = [gate, callback = std::move(callback)](std::span<const uint8_t> message) {
    gate->Pass([&] { callback(message); });
  };
  std::unique_ptr<MidiInPort> port =
      wait_.Call<std::unique_ptr<MidiInPort>>([system = system_, index, gated = std::move(gated)] {
        return system->OpenInput(index, gated);
      }).value_or(nullptr);
  if (!port) return nullptr;
  std::unique_ptr<MidiInPort> answered;
  try {
    answered = std::make_unique<AnsweredInPort>(std::move(port), gate, limit_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  gate->Open();
  return answered;
}

std::unique_ptr<MidiOutPort> AnsweringMidiSystem::OpenOutput(size_t index) {
  std::unique_ptr<MidiOutPort> port =
      wait_.Call<std::unique_ptr<MidiOutPort>>([system = system_, index] { return system->OpenOutput(index); })
          .value_or(nullptr);
  if (!port) return nullptr;
  try {
    return std::make_unique<AnsweredOutPort>(std::move(port), limit_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace zandrel
