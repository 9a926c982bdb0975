// Shared pieces of the device tests: a thread-safe console capture, an event
// recorder, and a fixture that joins a CEPSysExLink to a simulated device
// over MIDI ports in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "device/sysex_link.h"
#include "platform/memory_midi.h"
#include "support/sim_device/sim_device.h"

namespace zandrel::test {

using namespace std::chrono_literals;

// Every wait in a test that expects a reply or a message is bounded by this:
// a rescue against a hang, far beyond what a loaded machine needs.
inline constexpr auto kTestDeadline = 20s;
// Time scale for tests that wait out a limit: 5000 ms become 100 ms. Only
// for calls where a wait must run out: a reply that is expected would get no
// more than that to arrive, which a loaded machine can exceed, so the replies
// that do come in such a call are kept in step (SteppedMidi below).
inline constexpr double kShortScale = 0.02;
// Time scale for calls whose replies are all expected: 500 ms become 10 s.
// A reply ends its wait at once, so this costs nothing while the simulated
// device answers, however slowly the machine runs.
inline constexpr double kLongScale = 20;

// Whether a request hit by |fault| waits its limit out: its reply never
// comes, or comes too late or in a form the link does not take as the
// answer to that request.
inline bool WaitRunsOut(const SimFault& fault) {
  switch (fault.kind) {
    case SimFaultKind::NoReply:
    case SimFaultKind::LateReply:
    case SimFaultKind::WrongSequence:
    case SimFaultKind::ReplyFlags:
    case SimFaultKind::Unplug:
    case SimFaultKind::HeldReply:
      return true;
    default:
      return false;
  }
}

// The time scale for a call: short when one of its waits must run out, long
// when every reply it waits for is expected.
inline double ScaleFor(bool aWaitRunsOut) { return aWaitRunsOut ? kShortScale : kLongScale; }
inline double ScaleFor(const SimFault& fault) { return ScaleFor(WaitRunsOut(fault)); }

// An output stream the link writes console lines into from any thread.
class ConsoleCapture : public std::ostream {
 public:
  ConsoleCapture() : std::ostream(&buffer_) {}

  std::string Text() const {
    std::lock_guard lock(buffer_.mutex);
    return buffer_.text;
  }
  // Waits (bounded) until the text contains |part|.
  bool WaitFor(const std::string& part, std::chrono::milliseconds limit = kTestDeadline) const {
    std::unique_lock lock(buffer_.mutex);
    return buffer_.grew.wait_for(lock, limit, [&] { return buffer_.text.find(part) != std::string::npos; });
  }
  void Clear() {
    std::lock_guard lock(buffer_.mutex);
    buffer_.text.clear();
  }

 private:
  struct Buffer : std::streambuf {
    mutable std::mutex mutex;
    mutable std::condition_variable grew;
    std::string text;

    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard lock(mutex);
        text.push_back(static_cast<char>(c));
        grew.notify_all();
      }
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mutex);
      text.append(s, static_cast<size_t>(n));
      grew.notify_all();
      return n;
    }
  };
  mutable Buffer buffer_;
};

class EventRecorder {
 public:
  void Record(const EPDeviceEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    grew_.notify_all();
  }
  std::vector<EPDeviceEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool WaitForCount(size_t count, std::chrono::milliseconds limit = kTestDeadline) const {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grew_;
  std::vector<EPDeviceEvent> events_;
};

// The payloads of the requests |sim| received for |command|, in order.
inline std::vector<Bytes> RequestPayloads(const SimDevice& sim, int command) {
  std::vector<Bytes> payloads;
  for (const SimRequest& request : sim.Requests()) {
    if (request.Command() == command) payloads.push_back(request.payload);
  }
  return payloads;
}

// A MIDI system over |midi| that can keep a simulated device in step with the
// host: while in step, a message sent to |device| returns only once the device
// has handled it and everything it sent back has reached the host's input
// callback. A reply then never races the wait for it, so a call in which
// every reply arrives but one that is lost can run on the short time scale
// however slowly the machine runs: only the lost reply's wait runs out. Not
// for replies the device delays on purpose (LateReply): this would wait for
// them and hand them over before the wait begins.
class SteppedMidi final : public MidiSystem {
 public:
  SteppedMidi(MidiSystem& midi, SimDevice& device) : midi_(midi), device_(device) {}

  void SetInStep(bool inStep) { inStep_.store(inStep); }

  std::vector<std::string> InputNames() override { return midi_.InputNames(); }
  std::vector<std::string> OutputNames() override { return midi_.OutputNames(); }
  MidiPortListing ListInputs() override { return midi_.ListInputs(); }
  MidiPortListing ListOutputs() override { return midi_.ListOutputs(); }
  std::unique_ptr<MidiInPort> OpenInput(size_t index, MidiInputCallback callback) override {
    return midi_.OpenInput(index, [this, callback = std::move(callback)](std::span<const uint8_t> message) {
      if (message.size() == kMarkerBytes && message[1] == kMarkerId) {
        std::lock_guard lock(mutex_);
        lastMarker_ = MarkerNumber(message);
        markerCame_.notify_all();
        return;
      }
      callback(message);
    });
  }
  std::unique_ptr<MidiOutPort> OpenOutput(size_t index) override {
    std::unique_ptr<MidiOutPort> port = midi_.OpenOutput(index);
    if (!port) return nullptr;
    return std::make_unique<Out>(*this, std::move(port));
  }

 private:
  // A system-exclusive message of the non-commercial id 7D, numbered, which
  // the device sends after its answer and which the host never sees.
  static constexpr size_t kMarkerBytes = 6;
  static constexpr uint8_t kMarkerId = 0x7D;
  static Bytes Marker(int number) {
    return {0xF0, kMarkerId, static_cast<uint8_t>(number & 0x7F), static_cast<uint8_t>((number >> 7) & 0x7F),
            static_cast<uint8_t>((number >> 14) & 0x7F), 0xF7};
  }
  static int MarkerNumber(std::span<const uint8_t> m) { return m[2] | (m[3] << 7) | (m[4] << 14); }

  // Whether the device has taken |message| in: an identity request counted
  // after |identities|, a request in its log, or a message it could not read
  // counted after |unreadable|. (An identity request sent out of step, when
  // the link opened, may still be on its way, so identities are told apart.)
  bool TookIn(std::span<const uint8_t> message, int identities, int unreadable) const {
    if (message.size() >= 2 && message[1] == 0x7E) return device_.IdentityRequests() > identities;
    if (device_.FramingErrors() > unreadable) return true;
    const std::vector<SimRequest> requests = device_.Requests();
    return std::any_of(requests.rbegin(), requests.rend(),
                       [&](const SimRequest& r) { return std::ranges::equal(r.frame, message); });
  }

  bool Send(MidiOutPort& port, std::span<const uint8_t> message) {
    if (!inStep_.load()) return port.Send(message);
    const int identities = device_.IdentityRequests();
    const int unreadable = device_.FramingErrors();
    if (!port.Send(message)) return false;
    const auto deadline = std::chrono::steady_clock::now() + kTestDeadline;
    while (!TookIn(message, identities, unreadable) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);  // until the device has taken the message in
    }
    EXPECT_TRUE(device_.WaitUntilIdle(kTestDeadline));
    const int number = (nextMarker_ = (nextMarker_ + 1) & 0x1FFFFF);
    device_.SendRaw(Marker(number));
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(markerCame_.wait_for(lock, kTestDeadline, [&] { return lastMarker_ == number; }));
    return true;
  }

  class Out final : public MidiOutPort {
   public:
    Out(SteppedMidi& system, std::unique_ptr<MidiOutPort> port) : system_(system), port_(std::move(port)) {}
    bool Send(std::span<const uint8_t> message) override { return system_.Send(*port_, message); }
    size_t MaxMessageBytes() const override { return port_->MaxMessageBytes(); }
    void Close() override { port_->Close(); }

   private:
    SteppedMidi& system_;
    std::unique_ptr<MidiOutPort> port_;
  };

  MidiSystem& midi_;
  SimDevice& device_;
  std::atomic<bool> inStep_{false};
  std::mutex mutex_;
  std::condition_variable markerCame_;
  int lastMarker_ = -1;
  int nextMarker_ = 0;
};

// A link opened on a simulated device (standard tree) through memory ports.
class SimLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AttachTo(midi);
    link.SetConsole(&out, &err);
    link.SetEventCallback([this](const EPDeviceEvent& event) { events.Record(event); });
    ASSERT_TRUE(link.OpenLink());
  }
  void TearDown() override {
    link.CloseLink();
    EXPECT_EQ(sim.FramingErrors(), 0);
    EXPECT_EQ(sim.SequenceErrors(), 0);
  }

  std::vector<Bytes> Payloads(int command) const { return RequestPayloads(sim, command); }

  // The waits of the next calls: on the short time scale when one of them
  // must run out, then in step with the device (see SteppedMidi) unless it
  // answers late on purpose; on the long one when every reply is expected.
  void SetWaits(bool aWaitRunsOut, bool inStep = true) {
    stepped.SetInStep(aWaitRunsOut && inStep);
    link.SetTimeScale(ScaleFor(aWaitRunsOut));
  }
  void SetWaits(const SimFault& fault) { SetWaits(WaitRunsOut(fault), fault.kind != SimFaultKind::LateReply); }

  MemoryMidiSystem midi;
  SimDevice sim;
  ConsoleCapture out;
  ConsoleCapture err;
  EventRecorder events;
  SteppedMidi stepped{midi, sim};
  CEPSysExLink link{&stepped};  // last: closed before everything it uses goes
};

}  // namespace zandrel::test
