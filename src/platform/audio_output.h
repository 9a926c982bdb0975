// The machine's audio output, shared by everything that plays.
//
// The editor's playback and the tools' previews each play through the
// process's current AudioOutput as an AudioSource. The output mixes every
// source that joined it into one stream: a source that plays at another
// sample rate or channel count than the device is converted on the way (cubic
// interpolation, mono spread to both channels, stereo averaged for a mono
// device), so nothing ever needs a second stream. The device is opened when
// the first source joins and closed when the last one leaves.
//
// Threads: Join and Leave run on the user-interface thread. Sources render on
// the output's own thread (a driver callback). Leave is the stop contract:
// once it has returned, the output is not inside the source's Render and
// never calls it again, so the caller may change whatever the source reads.
// The output's thread takes no lock and allocates nothing: a joined source
// reaches it through an atomic slot, and Leave waits for the mix under way
// to finish instead of the mix waiting for Join or Leave. Join opens the
// device on a thread of its own and waits for it a bounded time, so that a
// sound server that does not answer never holds the window.
//
// The app installs the RtAudio output (platform/rtaudio); without one
// installed, joining fails. MemoryAudioOutput mixes on demand without a
// device: tests pull frames from it on their own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/server_wait.h"

namespace zandrel {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Both stay the same while the source is joined.
  virtual uint32_t SampleRate() const = 0;
  virtual int Channels() const = 0;  // 1 or 2
  // Writes the next |frames| frames, interleaved, -1..1, into |out|, with
  // silence where it has nothing to play. Runs on the output's thread: it
  // must not block for long, allocate or call back into the output.
  virtual void Render(float* out, size_t frames) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Starts mixing |source|, opening the device when nothing else plays. On
  // failure returns false and sets |error| (when given) to the reason.
  virtual bool Join(std::shared_ptr<AudioSource> source, std::string* error = nullptr) = 0;
  // Stops mixing |source| (the stop contract above); closes the device when
  // it was the last one. Does nothing for a source that is not joined.
  virtual void Leave(const AudioSource* source) = 0;
  virtual bool Joined(const AudioSource* source) const = 0;
  // How long a rendered frame takes to be heard, in seconds (0 when unknown).
  virtual double LatencySeconds() const = 0;
  // True when the open device stopped playing though sources are joined:
  // the audio server went away, the device was unplugged. The sources stay
  // joined until they leave; the last Leave closes the device and the next
  // Join opens it anew. The user-interface thread.
  virtual bool DeviceLost() const { return false; }
  // Stops mixing every source (the stop contract above) and closes the
  // device: what remains to do once a lost device's own users have had
  // their turn. The user-interface thread.
  virtual void LeaveAll() {}
};

// Watches the shared output for a device that stopped while sources that
// nobody checks keep it open (previews, monitors). Playback and the
// instrument player notice a lost device themselves and leave; when the
// device is still lost after |kChecks| checks in a row, Check makes every
// remaining source leave, which closes the device so that the next Join
// opens it anew, and returns true: the caller then says so.
class OutputLossWatch {
 public:
  static constexpr int kChecks = 3;
  static constexpr const char* kLogLine = "Audio output stopped: the audio device stopped playing.";
  static constexpr const char* kMessage =
      "The audio output stopped: the device is gone or its server stopped.\n\nPreviews play again once the "
      "device is back.";
  // The user-interface thread, every quarter second or so.
  bool Check(AudioOutput& output);

 private:
  int lostChecks_ = 0;
};

// The output sources join. Never null: without an installed output, one
// that refuses every source.
AudioOutput& CurrentAudioOutput();
// Installs |output| (not owned); nullptr restores the refusing one. Returns
// the previously installed output (nullptr for none).
AudioOutput* SetAudioOutput(AudioOutput* output);

class LogSink;

// What a player says when the output refuses its source.
constexpr const char* kJoinFailedMessage = "Failed to open audio device.";
constexpr const char* kJoinFailedLogPrefix = "Failed to open audio device: ";
// Join's reason when the device did not answer in time (its server is
// stopped or hangs), and what a player says then.
constexpr const char* kNoAnswerReason = "the audio device does not answer";
constexpr const char* kNoAnswerMessage =
    "The audio device does not answer: its server may be stopped or busy.\n\nTry again once it runs.";

// Joins |source| to the current output, as every player and preview does.
// When the output refuses it (the device is gone, its server stopped or does
// not answer, too many sounds play), the log gets kJoinFailedLogPrefix and
// the reason (when |log| is given) and a message box says kJoinFailedMessage
// (kNoAnswerMessage for a device that does not answer), so that nothing the
// user asked to hear stays silent without a word. Returns whether the source
// plays. The user-interface thread.
bool JoinOrReport(std::shared_ptr<AudioSource> source, LogSink* log = nullptr);

class ScopedAudioOutput {
 public:
  explicit ScopedAudioOutput(AudioOutput* output) : previous_(SetAudioOutput(output)) {}
  ~ScopedAudioOutput() { SetAudioOutput(previous_); }
  ScopedAudioOutput(const ScopedAudioOutput&) = delete;
  ScopedAudioOutput& operator=(const ScopedAudioOutput&) = delete;

 private:
  AudioOutput* previous_;
};

// The mixer behind every output. A subclass says how its device opens
// (MakeOpener); the stream it opens calls MixFeed::Mix from the device's
// thread.
//
// Opening a device can wait on a sound server for as long as the server
// wishes (a stopped JACK server never answers), so Join opens through a
// ServerWait: on a thread of its own, waited for at most
// ServerWait::kDeviceAnswerWait. A device that has not opened by then makes
// Join fail with kNoAnswerReason; the open goes on without the output and
// closes whatever it opens once it returns, and until it has returned every
// Join fails at once with the same reason. Closing is bounded the same way:
// the last Leave disconnects the stream from the mixer at once (the stop
// contract holds as ever) and waits for the device to close a bounded time.
class MixingAudioOutput : public AudioOutput {
 public:
  MixingAudioOutput();
  ~MixingAudioOutput() override;

  bool Join(std::shared_ptr<AudioSource> source, std::string* error = nullptr) override;
  void Leave(const AudioSource* source) override;
  bool Joined(const AudioSource* source) const override;
  void LeaveAll() override;

  bool IsOpen() const { return open_; }
  // The stream's rate and channel count while open.
  uint32_t DeviceRate() const { return deviceRate_; }
  int DeviceChannels() const { return deviceChannels_; }
  // Why the last open failed (empty after one that worked).
  const std::string& LastOpenError() const { return lastOpenError_; }

 protected:
  struct DeviceConfig {
    uint32_t rate = 0;
    int channels = 0;  // 1 or 2
  };
  // Where an open stream's callback mixes. The output and its stream share
  // it: a stream whose open the output stopped waiting for plays silence
  // through it until it is closed, whether or not the output still exists.
  class MixFeed {
   public:
    // Fills |frames| frames of |out| (|channels| interleaved, the channels
    // the device was opened with) with the mix of the joined sources, clipped
    // to -1..1; silence while the stream is not the output's. The device's
    // thread only; one atomic load on top of the mix.
    void Mix(float* out, size_t frames, int channels) noexcept;

   private:
    friend class MixingAudioOutput;
    // Disconnects the output: once it returns, no call of Mix is inside the
    // output or will enter it. The user-interface thread.
    void Detach();
    std::atomic<MixingAudioOutput*> output_{nullptr};
    std::atomic<int> busy_{0};  // calls of Mix under way
  };
  // An open, started device stream. Destroying it stops and closes the
  // device: once the destructor has returned, no callback runs or will. The
  // output destroys it on a thread of its own, after disconnecting the feed.
  class DeviceStream {
   public:
    virtual ~DeviceStream() = default;
  };
  // Opens and starts a device, preferring |wantedRate| (the first source's)
  // and at most two channels, and fills |got| with what the stream runs at;
  // nullptr with |error| set on failure.
  using DeviceOpener = std::function<std::unique_ptr<DeviceStream>(
      uint32_t wantedRate, const std::shared_ptr<MixFeed>& feed, DeviceConfig& got, std::string& error)>;
  // The opener Join runs on its own thread. It must hold copies of whatever
  // it reads, not this output: an open that does not answer may return long
  // after Join gave up on it, when the output may be gone.
  virtual DeviceOpener MakeOpener() const = 0;
  // The open stream, nullptr while closed. The user-interface thread.
  const DeviceStream* CurrentStream() const { return stream_.get(); }
  // Closes the stream, the sources staying joined: for a subclass whose
  // stream uses its members, from its own destructor. Safe when closed. The
  // close is waited for at most ServerWait::kDeviceAnswerWait; a stream
  // whose close takes longer must not use the output or its subclass.
  void CloseDevice();
  // Mixes the joined sources into |out|: MixFeed::Mix's work, for a stream
  // that is always this output's (an output without a device).
  void Mix(float* out, size_t frames, int channels);

 private:
  struct Voice;
  void RenderVoice(Voice& voice, float* out, size_t frames, int channels);
  void WaitForRunningMix() const;
  bool OpenDevice(uint32_t wantedRate, std::string& error);

  // Sources that play at once, at most.
  static constexpr size_t kMaxVoices = 32;
  // What Mix reads: a voice is published by storing it into a free slot and
  // withdrawn by storing nullptr (Leave then waits for `mixCycle_` to move).
  std::array<std::atomic<Voice*>, kMaxVoices> slots_{};
  // Odd while Mix runs, even between runs; only Mix changes it.
  std::atomic<uint64_t> mixCycle_{0};
  // The voices' owners, by slot. Join, Leave and Joined only: Mix never
  // takes ownerLock_.
  mutable std::mutex ownerLock_;
  std::array<std::unique_ptr<Voice>, kMaxVoices> owned_;
  // The rest: the user-interface thread.
  bool open_ = false;
  uint32_t deviceRate_ = 0;
  int deviceChannels_ = 0;
  std::unique_ptr<DeviceStream> stream_;
  std::shared_ptr<MixFeed> feed_;
  ServerWait wait_;
  std::string lastOpenError_;
};

// An output without a device: the mix is produced when the caller pulls it
// and kept in `played`. Pull may run on any one thread.
class MemoryAudioOutput final : public MixingAudioOutput {
 public:
  ~MemoryAudioOutput() override;

  // What the "device" runs at: rate 0 takes the first source's rate.
  uint32_t rate = 0;
  int channels = 1;
  double latencySeconds = 0.0;
  // When not empty, opening fails with this reason.
  std::string openError;
  // Set to make the open device count as lost (a test's stopped server).
  std::atomic<bool> lost{false};

  // Mixes |frames| more frames into `played`; false (and nothing) while the
  // device is closed.
  bool Pull(size_t frames);
  // A copy of what was played so far.
  std::vector<float> Played() const;
  int Opens() const { return opens_; }
  int Closes() const { return closes_; }

  double LatencySeconds() const override { return latencySeconds; }
  bool DeviceLost() const override { return IsOpen() && lost.load(); }

 protected:
  // Opens at once, never waiting: the opener may use this output.
  DeviceOpener MakeOpener() const override;

 private:
  class Stream;
  mutable std::mutex pullLock_;  // Pull against CloseDevice and Played
  bool running_ = false;
  int runningChannels_ = 1;
  std::vector<float> played_;
  std::vector<float> block_;
  std::atomic<int> opens_{0};  // counted by the opener's thread
  std::atomic<int> closes_{0};
};

}  // namespace zandrel
