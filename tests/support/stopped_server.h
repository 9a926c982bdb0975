// A MIDI system and an audio input whose server stopped (a JACK server under
// SIGSTOP): every listing waits until the test releases the server. The
// stand-ins share the server, so that the calls an answering wrapper gave up
// on can all return when the test ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_input.h"
#include "platform/midi_port.h"

namespace zandrel::test {

struct StoppedServer {
  std::mutex lock;
  std::condition_variable released;
  bool open = false;
  void Wait() {
    std::unique_lock<std::mutex> hold(lock);
    released.wait(hold, [&] { return open; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    released.notify_all();
  }
};

class StoppedMidi final : public MidiSystem {
 public:
  explicit StoppedMidi(std::shared_ptr<StoppedServer> server) : server_(std::move(server)) {}
  std::vector<std::string> InputNames() override { return Wait(); }
  std::vector<std::string> OutputNames() override { return Wait(); }
  std::unique_ptr<MidiInPort> OpenInput(size_t, MidiInputCallback) override { return nullptr; }
  std::unique_ptr<MidiOutPort> OpenOutput(size_t) override { return nullptr; }

 private:
  std::vector<std::string> Wait() {
    server_->Wait();
    return {};
  }
  std::shared_ptr<StoppedServer> server_;
};

class StoppedInput final : public AudioInput {
 public:
  explicit StoppedInput(std::shared_ptr<StoppedServer> server) : server_(std::move(server)) {}
  std::vector<AudioInputDevice> Devices() override {
    server_->Wait();
    return {};
  }
  std::unique_ptr<AudioInputStream> Open(const std::string&, uint32_t, int, size_t, AudioInputCallback,
                                         AudioInputError*) override {
    return nullptr;
  }

 private:
  std::shared_ptr<StoppedServer> server_;
};

}  // namespace zandrel::test
