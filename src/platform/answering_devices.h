// The machine's audio inputs and MIDI ports, each call waited for a bounded
// time (see server_wait.h).
//
// The app installs these around the real input and MIDI system, so that a
// sound server that is stopped or hangs costs a window that lists, opens or
// closes a device about two seconds, not its life. A call that does not
// answer in time acts as one that found nothing: a listing is empty (and
// says it was not answered: ListDevices, ListInputs, ListOutputs), an open
// fails (an audio input with AudioInputError::kNoDriver and kNoAnswerReason
// as the detail). The wrapped system is shared with the calls, which may
// outlive the wrapper.
//
// A stream or port opened for a caller that stopped waiting is closed on the
// open's own thread once the open returns, and its callback never reaches
// the caller's: the caller's callback runs only once its stream or port was
// handed over (the few blocks or messages before that are dropped).
//
// Closing a stream or port keeps the contract of its interface (once Close
// has returned, the caller's callback runs no more and never will) and is
// waited for the same bound: the callback is cut off from the caller first,
// then the device closes on a thread of its own. A close that does not
// finish in time finishes there, without the caller, whose state may be gone
// by then.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "platform/midi_port.h"
#include "platform/server_wait.h"

namespace zandrel {

class AnsweringAudioInput final : public AudioInput {
 public:
  explicit AnsweringAudioInput(std::shared_ptr<AudioInput> input,
                               std::chrono::milliseconds limit = ServerWait::kDeviceAnswerWait)
      : input_(std::move(input)), limit_(limit), wait_(limit) {}

  std::vector<AudioInputDevice> Devices() override { return ListDevices().devices; }
  AudioInputListing ListDevices() override;
  std::unique_ptr<AudioInputStream> Open(const std::string& identity, uint32_t rate, int channels,
                                         size_t maxBlockFrames, AudioInputCallback callback,
                                         AudioInputError* error = nullptr) override;

 private:
  std::shared_ptr<AudioInput> input_;
  std::chrono::milliseconds limit_;
  ServerWait wait_;
};

class AnsweringMidiSystem final : public MidiSystem {
 public:
  explicit AnsweringMidiSystem(std::shared_ptr<MidiSystem> system,
                               std::chrono::milliseconds limit = ServerWait::kDeviceAnswerWait)
      : system_(std::move(system)), limit_(limit), wait_(limit) {}

  std::vector<std::string> InputNames() override { return ListInputs().names; }
  std::vector<std::string> OutputNames() override { return ListOutputs().names; }
  MidiPortListing ListInputs() override;
  MidiPortListing ListOutputs() override;
  std::unique_ptr<MidiInPort> OpenInput(size_t index, MidiInputCallback callback) override;
  std::unique_ptr<MidiOutPort> OpenOutput(size_t index) override;

 private:
  std::shared_ptr<MidiSystem> system_;
  std::chrono::milliseconds limit_;
  ServerWait wait_;
};

}  // namespace zandrel
