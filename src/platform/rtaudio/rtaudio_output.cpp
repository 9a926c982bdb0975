/*
 * Opens the machine's audio output for the mixer. The opener from MakeOpener builds a Stream and
 * tries each back end that BackendsToTry yields, and within each back end every probed output
 * device, with the default device first. A Stream keeps either an RtAudio object (PulseAudio,
 * ALSA) or a JackStream from the attempt that succeeded. Its static callbacks get the Stream as
 * user data and mix through the shared MixFeed. The output's accessors read the current stream and
 * give 0, empty or false while none is open.
 */
#include "platform/rtaudio/rtaudio_output.h"

#include <RtAudio.h>

#include <algorithm>

#include "platform/rtaudio/jack_stream.h"
#include "platform/rtaudio/rtaudio_backends.h"
#include "platform/rtaudio/stream_closer.h"

namespace zandrel {

// The fixed order is JACK, PulseAudio, ALSA, minus any back end this RtAudio build lacks; kAny is
// never listed.
std::vector<AudioBackend> CompiledAudioBackends() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::vector<AudioBackend> out;
  for (AudioBackend b : {AudioBackend::kJack, AudioBackend::kPulse, AudioBackend::kAlsa})
    if (std::find(apis.begin(), apis.end(), RtAudioApiOf(b)) != apis.end()) out.push_back(b);
  return out;
}

// One open stream and what it tells about itself. The callbacks get the
// stream, never the output: they mix through the feed.
class RtAudioOutput::Stream final : public DeviceStream {
 public:
  explicit Stream(std::shared_ptr<MixFeed> feed) : feed_(std::move(feed)) {}
  // The JACK stream is closed through its own Close before the RtAudio stream.
  ~Stream() override {
    if (jack_) jack_->Close();
    CloseRtAudioStream(audio_);
  }

  // Tries the back ends |backend| asks for, in turn.
  bool Open(AudioBackend backend, const std::string& clientName, uint32_t wantedRate, DeviceConfig& got,
            std::string& error) {
    // The first device that opens wins. The error kept is the message from the last failed attempt
    // across every back end tried.
    for (AudioBackend b : BackendsToTry(backend))
      if (TryOpen(RtAudioApiOf(b), clientName, wantedRate, got)) return true;
    // lastError_ stays empty when nothing failed with a message, for example when every back end
    // listed zero devices.
    error = lastError_.empty() ? "no audio output device" : lastError_;
    return false;
  }

  double latencySeconds = 0.0;
  std::string deviceName;

  bool Lost() const {
    if (jack_) return jack_->Lost();
    // An RtAudio stream is judged lost by its pulse, which only Callback beats, against quiet_.
    return audio_ && RtAudioStreamLost(*audio_, pulse_, quiet_);
  }

 private:
  // Runs on the driver's thread. The beat lets Lost tell a stalled stream; returning 0 keeps
  // RtAudio running the stream.
  static int Callback(void* output, void*, unsigned int frames, double, unsigned int, void* user) {
    auto* self = static_cast<Stream*>(user);
    self->pulse_.Beat();
    self->feed_->Mix(static_cast<float*>(output), frames, self->channels_);
    return 0;
  }
  // No pulse beat here: a JACK stream reports its own loss.
  static void JackProcess(void* user, const float*, float* out, size_t frames) {
    auto* self = static_cast<Stream*>(user);
    self->feed_->Mix(out, frames, self->channels_);
  }
  bool TryOpen(RtAudio::Api api, const std::string& clientName, uint32_t wantedRate, DeviceConfig& got);

  std::shared_ptr<MixFeed> feed_;
  std::unique_ptr<RtAudio> audio_;  // ALSA and PulseAudio
  std::unique_ptr<JackStream> jack_;
  // Set before the stream starts, because both callbacks read it.
  int channels_ = 0;
  StreamPulse pulse_;  // the driver's callback beats it
  // Replaced for each RtAudio stream by QuietLimit of its buffer size and rate.
  std::chrono::milliseconds quiet_{500};
  std::string lastError_;
};

RtAudioOutput::RtAudioOutput(AudioBackend backend, std::string clientName)
    : backend_(backend), clientName_(std::move(clientName)) {}

RtAudioOutput::~RtAudioOutput() = default;

MixingAudioOutput::DeviceOpener RtAudioOutput::MakeOpener() const {
  // Copies are captured, not this, so the opener may outlive or run apart from the output.
  return [backend = backend_, clientName = clientName_](uint32_t wantedRate, const std::shared_ptr<MixFeed>& feed,
                                                         DeviceConfig& got,
                                                         std::string& error) -> std::unique_ptr<DeviceStream> {
    auto stream = std::make_unique<Stream>(feed);
    if (!stream->Open(backend, clientName, wantedRate, got, error)) return nullptr;
    return stream;
  };
}

// The cast holds only because each stream this output opens comes from MakeOpener as a Stream.
const RtAudioOutput::Stream* RtAudioOutput::Current() const { return static_cast<const Stream*>(CurrentStream()); }

double RtAudioOutput::LatencySeconds() const {
  const Stream* stream = Current();
  return stream ? stream->latencySeconds : 0.0;
}

std::string RtAudioOutput::DeviceName() const {
  const Stream* stream = Current();
  return stream ? stream->deviceName : std::string();
}

bool RtAudioOutput::DeviceLost() const {
  const Stream* stream = Current();
  return stream && stream->Lost();
}

bool RtAudioOutput::Stream::TryOpen(RtAudio::Api api, const std::string& clientName, uint32_t wantedRate,
                                    DeviceConfig& got) {
  try {
    auto audio = std::make_unique<RtAudio>(api);
    audio->showWarnings(false);
    const unsigned int count = audio->getDeviceCount();
    // Returns false without setting lastError_.
    if (count == 0) return false;
    // The default output device first, then the others.
    std::vector<unsigned int> order;
    const unsigned int preferred = audio->getDefaultOutputDevice();
    // A default index out of range adds nothing, and the devices go in index order.
    if (preferred < count) order.push_back(preferred);
    for (unsigned int d = 0; d < count; ++d)
      if (d != preferred) order.push_back(d);

    for (unsigned int device : order) {
      RtAudio::DeviceInfo info;
      try {
        info = audio->getDeviceInfo(device);
      } catch (const RtAudioError& e) {
        lastError_ = e.getMessage();
        continue;
      }
      // Unprobed and input-only devices are skipped.
      if (!info.probed || info.outputChannels == 0) continue;
      const bool hasRate =
          std::find(info.sampleRates.begin(), info.sampleRates.end(), wantedRate) != info.sampleRates.end();
      unsigned int rate = hasRate ? wantedRate : info.preferredSampleRate;
      // Example: wantedRate 44100 with a device listing {48000, 96000} and preferring 48000 gives
      // 48000; if it prefers 0, the last listed rate, 96000, is used.
      if (rate == 0 && !info.sampleRates.empty()) rate = info.sampleRates.back();
      if (rate == 0) continue;

      RtAudio::StreamParameters params;
      params.deviceId = device;
      // A mono device stays at 1 channel; a 6-channel device gets 2.
      params.nChannels = std::min(2u, info.outputChannels);
      if (api == RtAudio::UNIX_JACK) {
        // JACK streams bypass RtAudio's own shutdown (see jack_stream.h).
        channels_ = static_cast<int>(params.nChannels);
        auto jack = std::make_unique<JackStream>();
        // The server's own rate is used, whatever wantedRate asks for.
        if (!jack->Open(clientName, info.name, 0, channels_, &Stream::JackProcess, this, lastError_))
          continue;
        got.rate = jack->SampleRate();
        got.channels = channels_;
        // Example: 1024 frames at 48000 Hz give about 0.0213 s.
        latencySeconds = static_cast<double>(jack->LatencyFrames()) / got.rate;
        deviceName = RtAudio::getApiDisplayName(api) + ": " + info.name;
        jack_ = std::move(jack);
        return true;
      }
      RtAudio::StreamOptions options;
      options.flags = RTAUDIO_SCHEDULE_REALTIME;
      // ALSA's default device is the "default" PCM (usually the sound server).
      if (api == RtAudio::LINUX_ALSA && device == preferred) options.flags |= RTAUDIO_ALSA_USE_DEFAULT;
      options.streamName = clientName;
      unsigned int bufferFrames = kRtAudioBufferFrames;
      channels_ = static_cast<int>(params.nChannels);
      try {
        audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &bufferFrames, &Stream::Callback, this,
                          &options, &IgnoreRtAudioStreamError);
        // The limit and pulse are reset before startStream, so an early Lost check never sees a
        // stale beat.
        quiet_ = QuietLimit(bufferFrames, rate);
        pulse_.Restart();
        audio->startStream();
      } catch (const RtAudioError& e) {
        lastError_ = e.getMessage();
        try {
          // A half-opened stream is closed so that the same RtAudio object can try the next
          // device.
          if (audio->isStreamOpen()) audio->closeStream();
        } catch (const RtAudioError&) {
        }
        continue;
      }
      const unsigned int streamRate = audio->getStreamSampleRate();
      // Falls back to the requested rate when the stream reports 0.
      got.rate = streamRate ? streamRate : rate;
      got.channels = channels_;
      latencySeconds = static_cast<double>(audio->getStreamLatency()) / got.rate;
      deviceName = RtAudio::getApiDisplayName(api) + ": " + info.name;
      audio_ = std::move(audio);
      return true;
    }
  } catch (const RtAudioError& e) {
    // Catches errors from the constructor and from device listing.
    lastError_ = e.getMessage();
  }
  return false;
}

}  // namespace zandrel
