// The machine's audio inputs and MIDI ports, each call waited for a bounded
// time (see server_wait.h).
//
// The app installs these around the real input and MIDI system, so that a
// sound server that is stopped or hangs costs a window that lists or opens a
// device about two seconds, not its life. A call that does not answer in
// time acts as one that found nothing: a listing is empty, an open fails
// (an audio input with AudioInputError::kNoDriver and kNoAnswerReason as
// the detail). The wrapped system is shared with the calls, which may
// outlive the wrapper.
//
// A stream or port opened for a caller that stopped waiting is closed on the
// open's own thread once the open returns, and its callback never reaches
// the caller's: the caller's callback runs only once its stream or port was
// handed over (the few blocks or messages before that are dropped).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "platform/midi_port.h"
#include "platform/server_wait.h"

namespace zandrel {

class AnsweringAudioInput final : public AudioInput {
 public:
  explicit AnsweringAudioInput(std::shared_ptr<AudioInput> input) : input_(std::move(input)) {}

  std::vector<AudioInputDevice> Devices() override;
  std::unique_ptr<AudioInputStream> Open(const std::string& identity, uint32_t rate, int channels,
                                         size_t maxBlockFrames, AudioInputCallback callback,
                                         AudioInputError* error = nullptr) override;

 private:
  std::shared_ptr<AudioInput> input_;
  ServerWait wait_;
};

class AnsweringMidiSystem final : public MidiSystem {
 public:
  explicit AnsweringMidiSystem(std::shared_ptr<MidiSystem> system) : system_(std::move(system)) {}

  std::vector<std::string> InputNames() override;
  std::vector<std::string> OutputNames() override;
  std::unique_ptr<MidiInPort> OpenInput(size_t index, MidiInputCallback callback) override;
  std::unique_ptr<MidiOutPort> OpenOutput(size_t index) override;

 private:
  std::shared_ptr<MidiSystem> system_;
  ServerWait wait_;
};

}  // namespace zandrel
