#include "platform/rtmidi/rtmidi_system.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace zandrel {
namespace {

RtMidi::Api ToApi(RtMidiBackend backend) {
  switch (backend) {
    case RtMidiBackend::Alsa: return RtMidi::LINUX_ALSA;
    case RtMidiBackend::Jack: return RtMidi::UNIX_JACK;
    case RtMidiBackend::Default: break;
  }
  return RtMidi::UNSPECIFIED;
}

bool Compiled(RtMidiBackend backend) {
  for (RtMidiBackend b : CompiledRtMidiBackends()) {
    if (b == backend) return true;
  }
  return false;
}

// Collects what RtMidi reports through its error callback. Any report during
// a call, warnings included, means that call failed: a JACK output whose ring
// buffer is full or an open of a port that has gone only warn.
class ErrorTrap {
 public:
  static void Callback(RtMidiError::Type type, const std::string& text, void* user) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    auto* trap = static_cast<ErrorTrap*>(user);
    std::lock_guard lock(trap->mutex_);
    trap->raised_ = true;
    trap->text_ = text;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    raised_ = false;
  }
  void Raise(const std::string& text) { Callback(RtMidiError::UNSPECIFIED, text, this); }
  std::optional<std::string> Raised() const {
    std::lock_guard lock(mutex_);
    if (!raised_) return std::nullopt;
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  bool raised_ = false;
  std::string text_;
};

// Builds an RtMidi object and installs the error callback at once. The
// constructors themselves throw when the back end cannot start.
template <class T>
std::unique_ptr<T> MakeRt(RtMidi::Api api, const std::string& clientName, ErrorTrap& trap) {
  try {
    auto object = std::make_unique<T>(api, clientName);
    object->setErrorCallback(&ErrorTrap::Callback, &trap);
    return object;
  } catch (const std::exception& e) {
    trap.Raise(e.what());
  } catch (...) {
    trap.Raise("RtMidi could not start");
  }
  return nullptr;
}

std::vector<std::string> PortNames(RtMidi& rt) {
  std::vector<std::string> names;
  try {
    const unsigned count = rt.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(rt.getPortName(i));
  } catch (...) {
    names.clear();
  }
  return names;
}

// The index that |name| has now; the remembered index when it still holds it.
std::optional<unsigned> FindPort(RtMidi& rt, size_t index, const std::string& name) {
  const std::vector<std::string> names = PortNames(rt);
  if (index < names.size() && names[index] == name) return static_cast<unsigned>(index);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<unsigned>(i);
  }
  return std::nullopt;
}

class RtInPort final : public MidiInPort {
 public:
  explicit RtInPort(MidiInputCallback callback) : callback_(std::move(callback)) {}
  ~RtInPort() override { Close(); }

  // Makes the RtMidi object and switches system-exclusive input on; the
  // caller opens the port.
  RtMidiIn* Create(RtMidi::Api api, const std::string& clientName) {
    in_ = MakeRt<RtMidiIn>(api, clientName, trap_);
    if (!in_) return nullptr;
    try {
      in_->ignoreTypes(false, true, true);
      in_->setCallback(&RtInPort::OnMessage, this);
    } catch (...) {
      in_.reset();
    }
    return in_.get();
  }
  ErrorTrap& Trap() { return trap_; }

  void Close() override {
    if (!in_) return;
    // No new delivery reaches the callback from here on; one that is running
    // is waited for. Only then is the RtMidi object destroyed, which stops
    // its driver thread (RtMidi joins the ALSA thread and closes the JACK
    // client).
    closing_.store(true);
    for (int n = active_.load(); n != 0; n = active_.load()) active_.wait(n);
    try {
      in_->closePort();
    } catch (...) {
    }
    in_.reset();
  }

 private:
  static void OnMessage(double, std::vector<unsigned char>* message, void* user) {
    auto* self = static_cast<RtInPort*>(user);
    // The count is raised before closing_ is read and Close() sets closing_
    // before it reads the count, so the two never miss each other.
    self->active_.fetch_add(1);
    if (!self->closing_.load() && message && !message->empty()) {
      try {
        self->callback_(std::span<const uint8_t>(message->data(), message->size()));
      } catch (...) {
        // An exception must not unwind into the driver's thread.
      }
    }
    self->active_.fetch_sub(1);
    self->active_.notify_all();
  }

  MidiInputCallback callback_;
  ErrorTrap trap_;
  std::atomic<bool> closing_{false};
  std::atomic<int> active_{0};
  std::unique_ptr<RtMidiIn> in_;
};

// A JACK MIDI output through libjack directly. RtMidi 5.0.0's JACK output
// frees the ring buffers its process callback reads before it closes its
// client, so the server's process thread could read freed memory while the
// port closed. Here the client is deactivated and closed first (which ends
// its process callback for good), and only then is the ring buffer freed.
//
// A send only queues the message for the server's next period, so it would
// succeed into the void once the server or the destination has gone: the
// server's shutdown raises a flag, and the destination is looked up in the
// server's port table before each send.
class JackOutPort final : public MidiOutPort {
 public:
  ~JackOutPort() override { Close(); }

  // Opens a client named |clientName| on the running server (never starts
  // one) with an output port |portName|, connected to the port called
  // |destination| unless that is empty (a virtual port, which others
  // connect to). The reason it failed, or nothing; nothing is left open then.
  std::optional<std::string> Open(const std::string& clientName, const std::string& portName,
                                  const std::string& destination) {
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client_) return "the JACK server is not running";
    destination_ = destination;
    ring_ = jack_ringbuffer_create(kRingBytes);
    port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!ring_ || !port_) return Fail("cannot register the JACK MIDI port " + portName);
    jack_set_process_callback(client_, &JackOutPort::Process, this);
    jack_on_info_shutdown(
        client_,
        [](jack_status_t, const char*, void* self) {
          // libjack's own thread: only raise the flag. The owner closes.
          static_cast<JackOutPort*>(self)->gone_.store(true, std::memory_order_release);
        },
        this);
    if (jack_activate(client_) != 0) return Fail("cannot start the JACK client");
    active_ = true;
    if (!destination.empty()) {
      const int connected = jack_connect(client_, jack_port_name(port_), destination.c_str());
      if (connected != 0 && connected != EEXIST) return Fail("MIDI port " + destination + " is gone");
    }
    return std::nullopt;
  }

  bool Send(std::span<const uint8_t> message) override {
    if (!client_ || message.empty() || message.size() > RtMidiSystem::kMaxMessageBytes) return false;
    if (gone_.load(std::memory_order_acquire)) return false;  // the server has stopped
    if (!destination_.empty() && !jack_port_by_name(client_, destination_.c_str())) return false;
    // One writer at a time: the length and the bytes go in together.
    std::lock_guard lock(sendMutex_);
    const auto size = static_cast<uint32_t>(message.size());
    if (jack_ringbuffer_write_space(ring_) < sizeof size + size) return false;  // the queue is full
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(message.data()), size);
    return true;
  }
  size_t MaxMessageBytes() const override { return RtMidiSystem::kMaxMessageBytes; }

  void Close() override {
    if (client_) {
      // What was sent before the close still goes out (a note-off, a
      // transfer's last message): the queue is given up to a second to drain
      // into the port, and the period that took the last of it to end.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      const auto waiting = [&] {
        return active_ && !gone_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline;
      };
      while (jack_ringbuffer_read_space(ring_) > 0 && waiting())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const uint64_t drained = periods_.load(std::memory_order_acquire);
      while (periods_.load(std::memory_order_acquire) == drained && waiting())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Deactivating joins the process thread; a client the server has shut
      // down has none left to join, and its server cannot answer.
      if (!gone_.load(std::memory_order_acquire)) jack_deactivate(client_);
      jack_client_close(client_);
      client_ = nullptr;
      port_ = nullptr;
      active_ = false;
    }
    // No process callback runs any more: what it read may go now.
    if (ring_) jack_ringbuffer_free(ring_);
    ring_ = nullptr;
  }

 private:
  // Room for a few of the longest messages, each behind its 4-byte length.
  static constexpr size_t kRingBytes = size_t{1} << 16;

  std::string Fail(std::string why) {
    Close();
    return why;
  }

  // JACK's process thread: moves whole queued messages into this period's
  // port buffer. No allocation, no lock.
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackOutPort*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    jack_midi_clear_buffer(buffer);
    jack_ringbuffer_t* ring = self->ring_;
    uint32_t size = 0;
    while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size) == sizeof size &&
           jack_ringbuffer_read_space(ring) >= sizeof size + size) {
      jack_midi_data_t* at = jack_midi_event_reserve(buffer, 0, size);
      if (!at && jack_midi_get_event_count(buffer) > 0) break;  // the period is full: the rest goes next period
      jack_ringbuffer_read_advance(ring, sizeof size);
      if (at) {
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(at), size);
      } else {
        jack_ringbuffer_read_advance(ring, size);  // larger than a whole period holds: it can never go
      }
    }
    self->periods_.fetch_add(1, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  std::string destination_;
  std::mutex sendMutex_;
  bool active_ = false;  // processing started
  std::atomic<bool> gone_{false};
  std::atomic<uint64_t> periods_{0};  // process calls so far, for Close()
};

class RtOutPort final : public MidiOutPort {
 public:
  ~RtOutPort() override { Close(); }

  RtMidiOut* Create(RtMidi::Api api, const std::string& clientName) {
    out_ = MakeRt<RtMidiOut>(api, clientName, trap_);
    return out_.get();
  }
  ErrorTrap& Trap() { return trap_; }

  bool Send(std::span<const uint8_t> message) override {
    if (!out_ || message.empty() || message.size() > RtMidiSystem::kMaxMessageBytes) return false;
    trap_.Reset();
    try {
      out_->sendMessage(message.data(), message.size());
    } catch (...) {
      return false;
    }
    return !trap_.Raised();
  }
  size_t MaxMessageBytes() const override { return RtMidiSystem::kMaxMessageBytes; }
  void Close() override {
    if (!out_) return;
    try {
      out_->closePort();
    } catch (...) {
    }
    out_.reset();
  }

 private:
  ErrorTrap trap_;
  std::unique_ptr<RtMidiOut> out_;
};

}  // namespace

std::vector<RtMidiBackend> CompiledRtMidiBackends() {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  std::vector<RtMidiBackend> backends;
  for (RtMidi::Api api : apis) {
    if (api == RtMidi::LINUX_ALSA) backends.push_back(RtMidiBackend::Alsa);
    if (api == RtMidi::UNIX_JACK) backends.push_back(RtMidiBackend::Jack);
  }
  return backends;
}

RtMidiSystem::RtMidiSystem(RtMidiBackend backend, std::string clientName)
    : backend_(backend), clientName_(std::move(clientName)) {
  if (backend_ == RtMidiBackend::Default) {
    // Asking RtMidi to pick would throw on a machine without the ALSA
    // sequencer device instead of trying JACK.
    std::error_code ec;
    const bool alsa = Compiled(RtMidiBackend::Alsa) && std::filesystem::exists("/dev/snd/seq", ec);
    backend_ = alsa ? RtMidiBackend::Alsa : RtMidiBackend::Jack;
  }
}

RtMidiSystem::~RtMidiSystem() = default;

void RtMidiSystem::SetError(const std::string& text) {
  std::lock_guard lock(mutex_);
  lastError_ = text;
}

std::string RtMidiSystem::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::vector<std::string> RtMidiSystem::InputNames() {
  ErrorTrap trap;
  auto in = MakeRt<RtMidiIn>(ToApi(backend_), clientName_, trap);
  std::vector<std::string> names = in ? PortNames(*in) : std::vector<std::string>{};
  if (auto error = trap.Raised()) SetError(*error);
  std::lock_guard lock(mutex_);
  listedInputs_ = names;
  return names;
}

std::vector<std::string> RtMidiSystem::OutputNames() {
  ErrorTrap trap;
  auto out = MakeRt<RtMidiOut>(ToApi(backend_), clientName_, trap);
  std::vector<std::string> names = out ? PortNames(*out) : std::vector<std::string>{};
  if (auto error = trap.Raised()) SetError(*error);
  std::lock_guard lock(mutex_);
  listedOutputs_ = names;
  return names;
}

std::optional<std::string> RtMidiSystem::Listed(const std::vector<std::string>& names, size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= names.size()) return std::nullopt;
  return names[index];
}

namespace {

// Opens the RtMidi object |rt| of |port|: on the port that was called |name|
// at |index| of the latest listing, or, without an index, as a virtual port
// named |name|. The error RtMidi reported, or nothing on success.
template <class Port, class Rt>
std::optional<std::string> OpenRt(Port& port, Rt* rt, std::optional<size_t> index, const std::string& name,
                                  const std::string& ownPortName) {
  if (!rt) return port.Trap().Raised().value_or("RtMidi could not start");
  port.Trap().Reset();
  try {
    if (!index) {
      rt->openVirtualPort(name);
    } else if (std::optional<unsigned> now = FindPort(*rt, *index, name)) {
      rt->openPort(*now, ownPortName);
    } else {
      port.Trap().Raise("MIDI port " + name + " is gone");
    }
  } catch (...) {
    port.Trap().Raise("RtMidi could not open " + name);
  }
  return port.Trap().Raised();
}

}  // namespace

std::unique_ptr<MidiInPort> RtMidiSystem::OpenInput(size_t index, MidiInputCallback callback) {
  const std::optional<std::string> name = Listed(listedInputs_, index);
  if (!name) return nullptr;
  return OpenIn(index, *name, std::move(callback));
}

std::unique_ptr<MidiInPort> RtMidiSystem::OpenVirtualInput(const std::string& portName, MidiInputCallback callback) {
  return OpenIn(std::nullopt, portName, std::move(callback));
}

std::unique_ptr<MidiInPort> RtMidiSystem::OpenIn(std::optional<size_t> index, const std::string& name,
                                                 MidiInputCallback callback) {
  auto port = std::make_unique<RtInPort>(std::move(callback));
  RtMidiIn* in = port->Create(ToApi(backend_), clientName_);
  if (auto error = OpenRt(*port, in, index, name, clientName_ + " in")) {
    SetError(*error);
    return nullptr;
  }
  return port;
}

std::unique_ptr<MidiOutPort> RtMidiSystem::OpenOutput(size_t index) {
  const std::optional<std::string> name = Listed(listedOutputs_, index);
  if (!name) return nullptr;
  return OpenOut(index, *name);
}

std::unique_ptr<MidiOutPort> RtMidiSystem::OpenVirtualOutput(const std::string& portName) {
  return OpenOut(std::nullopt, portName);
}

std::unique_ptr<MidiOutPort> RtMidiSystem::OpenOut(std::optional<size_t> index, const std::string& name) {
  if (backend_ == RtMidiBackend::Jack) {
    // A listed port is found by its full name, which is what JACK connects
    // by; a virtual port is ours, named |name|.
    auto port = std::make_unique<JackOutPort>();
    const std::string ownName = index ? clientName_ + " out" : name;
    if (auto error = port->Open(clientName_, ownName, index ? name : std::string())) {
      SetError(*error);
      return nullptr;
    }
    return port;
  }
  auto port = std::make_unique<RtOutPort>();
  RtMidiOut* out = port->Create(ToApi(backend_), clientName_);
  if (auto error = OpenRt(*port, out, index, name, clientName_ + " out")) {
    SetError(*error);
    return nullptr;
  }
  return port;
}

}  // namespace zandrel
