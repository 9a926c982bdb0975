#include "platform/answering_devices.h"

#include <atomic>
#include <span>

#include "platform/audio_output.h"

namespace zandrel {
namespace {

// Between a device's callback and the caller's: it opens once the caller
// holds the stream or port, and until then nothing is passed on, so that a
// stream opened after its caller stopped waiting never reaches the caller.
using Gate = std::shared_ptr<std::atomic<bool>>;

Gate ClosedGate() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

std::vector<AudioInputDevice> AnsweringAudioInput::Devices() {
  return wait_.Call<std::vector<AudioInputDevice>>([input = input_] { return input->Devices(); })
      .value_or(std::vector<AudioInputDevice>{});
}

std::unique_ptr<AudioInputStream> AnsweringAudioInput::Open(const std::string& identity, uint32_t rate,
                                                            int channels, size_t maxBlockFrames,
                                                            AudioInputCallback callback, AudioInputError* error) {
  struct Opened {
    std::unique_ptr<AudioInputStream> stream;
    AudioInputError error;
  };
  const Gate gate = ClosedGate();
  AudioInputCallback gated = [gate, callback = std::move(callback)](const int16_t* frames, size_t count) {
    if (gate->load(std::memory_order_acquire)) callback(frames, count);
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
  if (opened->stream) gate->store(true, std::memory_order_release);
  return std::move(opened->stream);
}

std::vector<std::string> AnsweringMidiSystem::InputNames() {
  return wait_.Call<std::vector<std::string>>([system = system_] { return system->InputNames(); })
      .value_or(std::vector<std::string>{});
}

std::vector<std::string> AnsweringMidiSystem::OutputNames() {
  return wait_.Call<std::vector<std::string>>([system = system_] { return system->OutputNames(); })
      .value_or(std::vector<std::string>{});
}

std::unique_ptr<MidiInPort> AnsweringMidiSystem::OpenInput(size_t index, MidiInputCallback callback) {
  const Gate gate = ClosedGate();
  MidiInputCallback gated = [gate, callback = std::move(callback)](std::span<const uint8_t> message) {
    if (gate->load(std::memory_order_acquire)) callback(message);
  };
  std::unique_ptr<MidiInPort> port =
      wait_.Call<std::unique_ptr<MidiInPort>>([system = system_, index, gated = std::move(gated)] {
        return system->OpenInput(index, gated);
      }).value_or(nullptr);
  if (port) gate->store(true, std::memory_order_release);
  return port;
}

std::unique_ptr<MidiOutPort> AnsweringMidiSystem::OpenOutput(size_t index) {
  return wait_.Call<std::unique_ptr<MidiOutPort>>([system = system_, index] { return system->OpenOutput(index); })
      .value_or(nullptr);
}

}  // namespace zandrel
