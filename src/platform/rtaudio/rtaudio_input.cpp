/*
 * Captures audio through RtAudio or a JackStream, trying back ends in BackendsToTry order.
 * Devices() lists each back end's probed input devices under an identity of the back end's display
 * name, ": " and the device name; Open() finds a device by that identity (or the default when it
 * is empty), picks a device rate and starts a Stream. On the driver's thread the Stream maps
 * device channels to the asked ones, converts the rate when the two differ, turns floats into
 * 16-bit samples and hands blocks to the caller's callback.
 */
#include "platform/rtaudio/rtaudio_input.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/rate_converter.h"
#include "platform/rtaudio/jack_stream.h"
#include "platform/rtaudio/rtaudio_backends.h"
#include "platform/rtaudio/stream_closer.h"

namespace zandrel {
namespace {

// Device frames converted per pass: bounds the conversion buffer.
constexpr size_t kConvertChunk = 256;

// ASCII letters only, whatever the process locale (under a Turkish one
// std::tolower leaves "I" as it is).
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void Fail(AudioInputError* error, int code, std::string detail) {
  if (error) {
    error->code = code;
    error->detail = std::move(detail);
  }
}

}  // namespace

// The message wins over the type: a "busy" or "in use" message reported as INVALID_DEVICE still
// gives kBusy, matched without regard to ASCII case. Any type not listed gives kNoDriver.
int AudioInputErrorCode(int rtErrorType, const std::string& message) {
  const std::string m = Lower(message);
  if (m.find("busy") != std::string::npos || m.find("in use") != std::string::npos) return AudioInputError::kBusy;
  switch (static_cast<RtAudioError::Type>(rtErrorType)) {
    case RtAudioError::INVALID_DEVICE: return AudioInputError::kBadDevice;
    case RtAudioError::NO_DEVICES_FOUND: return AudioInputError::kNoDriver;
    case RtAudioError::MEMORY_ERROR: return AudioInputError::kMemory;
    case RtAudioError::INVALID_PARAMETER:
    case RtAudioError::INVALID_USE: return AudioInputError::kFormat;
    case RtAudioError::DRIVER_ERROR:
    case RtAudioError::SYSTEM_ERROR:
    case RtAudioError::THREAD_ERROR: return AudioInputError::kBusy;
    default: break;
  }
  return AudioInputError::kNoDriver;
}

// One open capture stream: the device's float frames, converted to the asked
// rate and channels, gathered into blocks of at most maxBlockFrames.
class RtAudioInput::Stream final : public AudioInputStream {
 public:
  // Every buffer Deliver() uses is sized here, so the driver thread never allocates: spread_ holds
  // one chunk, converted_ the converter's largest output for a chunk, block_ one full block.
  // maxBlock_ is at least 1, so a block always fills and flushes.
  Stream(std::unique_ptr<RtAudio> audio, uint32_t rate, int channels, int deviceChannels, uint32_t deviceRate,
         size_t maxBlockFrames, AudioInputCallback callback)
      : audio_(std::move(audio)),
        rate_(rate),
        channels_(channels),
        deviceChannels_(deviceChannels),
        deviceRate_(deviceRate),
        maxBlock_(std::max<size_t>(1, maxBlockFrames)),
        callback_(std::move(callback)) {
    converter_.Reset(deviceRate_, rate_, channels_);
    spread_.assign(kConvertChunk * static_cast<size_t>(channels_), 0.0f);
    converted_.assign(converter_.MaxOutputFrames(kConvertChunk) * static_cast<size_t>(channels_), 0.0f);
    block_.assign(maxBlock_ * static_cast<size_t>(channels_), 0);
  }
  ~Stream() override { Close(); }

  uint32_t SampleRate() const override { return rate_; }
  int Channels() const override { return channels_; }

  // closing_ is set before teardown so a callback still running skips Deliver(), and closed_ after
  // it so Lost() reports false from then on. A JACK stream holds no audio_ (StartJack dropped it),
  // so it returns after the first branch.
  void Close() override {
    if (jack_) {
      closing_.store(true, std::memory_order_release);
      jack_->Close();
      jack_.reset();
      closed_.store(true, std::memory_order_release);
    }
    if (!audio_) return;
    closing_.store(true, std::memory_order_release);
    CloseRtAudioStream(audio_);
    closed_.store(true, std::memory_order_release);
  }

  bool Lost() const override {
    if (closed_.load(std::memory_order_acquire)) return false;
    if (jack_) return jack_->Lost();
    return audio_ && RtAudioStreamLost(*audio_, pulse_, quiet_);
  }

  static void JackProcess(void* user, const float* in, float*, size_t frames) {
    auto* self = static_cast<Stream*>(user);
    if (!self->closing_.load(std::memory_order_acquire)) self->Deliver(in, frames);
  }

  // JACK streams bypass RtAudio's own shutdown (see jack_stream.h).
  bool StartJack(const std::string& device, const std::string& clientName, std::string& error, int& code) {
    // Dropping the RtAudio object leaves Close() only the JACK path; on failure neither is held,
    // so the destructor's Close() does nothing.
    audio_.reset();
    auto jack = std::make_unique<JackStream>();
    if (!jack->Open(clientName, device, deviceChannels_, 0, &Stream::JackProcess, this, error)) {
      code = AudioInputError::kBadDevice;
      return false;
    }
    jack_ = std::move(jack);
    return true;
  }

  static int Callback(void*, void* input, unsigned int frames, double, unsigned int, void* user) {
    auto* self = static_cast<Stream*>(user);
    // The pulse beats on every call, even without input or while closing; Lost() hands it to
    // RtAudioStreamLost with quiet_. Returning 0 lets RtAudio keep the stream running.
    self->pulse_.Beat();
    if (input && !self->closing_.load(std::memory_order_acquire))
      self->Deliver(static_cast<const float*>(input), frames);
    return 0;
  }

  bool Start(unsigned int device, const std::string& clientName, std::string& error, int& code, bool alsaDefault) {
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = static_cast<unsigned int>(deviceChannels_);
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_SCHEDULE_REALTIME;
    if (alsaDefault) options.flags |= RTAUDIO_ALSA_USE_DEFAULT;
    options.streamName = clientName;
    unsigned int bufferFrames = kRtAudioBufferFrames;
    try {
      audio_->openStream(nullptr, &params, RTAUDIO_FLOAT32, deviceRate_, &bufferFrames, &Stream::Callback, this,
                         &options, &IgnoreRtAudioStreamError);
      // openStream may change bufferFrames to the size it really uses; quiet_ is derived from
      // that, and the pulse restarts just before the stream starts.
      quiet_ = QuietLimit(bufferFrames, deviceRate_);
      pulse_.Restart();
      audio_->startStream();
    } catch (const RtAudioError& e) {
      error = e.getMessage();
      code = AudioInputErrorCode(e.getType(), e.getMessage());
      try {
        // A stream opened but not started is closed here; an error while closing is dropped, so
        // the first error is the one reported.
        if (audio_->isStreamOpen()) audio_->closeStream();
      } catch (const RtAudioError&) {
      }
      return false;
    }
    return true;
  }

 private:
  // The driver's thread: no allocation, no lock.
  void Deliver(const float* in, size_t frames) {
    const size_t ch = static_cast<size_t>(channels_);
    const size_t dch = static_cast<size_t>(deviceChannels_);
    for (size_t done = 0; done < frames;) {
      // Input goes in chunks of at most kConvertChunk frames, so the fixed buffers suffice for any
      // driver period: 600 frames go as 256, 256 and 88.
      const size_t n = std::min(kConvertChunk, frames - done);
      // The device's channels to the asked ones: the first one or two, a
      // mono device on both.
      for (size_t f = 0; f < n; ++f)
        for (size_t c = 0; c < ch; ++c) spread_[f * ch + c] = in[(done + f) * dch + std::min(c, dch - 1)];
      size_t out = n;
      const float* src = spread_.data();
      if (deviceRate_ != rate_) {
        out = converter_.Process(spread_.data(), n, converted_.data());
        src = converted_.data();
      }
      for (size_t i = 0; i < out * ch; ++i) {
        // Scaled by 32768 and clamped: 1.0 becomes 32767, -1.0 becomes -32768. A frame counts once
        // its last channel is written; with ch 2 and maxBlock_ 3, i = 5 completes the third frame
        // and flushes.
        const float v = std::clamp(src[i] * 32768.0f, -32768.0f, 32767.0f);
        block_[filled_ * ch + i % ch] = static_cast<int16_t>(std::lrint(v));
        if (i % ch == ch - 1 && ++filled_ == maxBlock_) Flush();
      }
      done += n;
    }
    // The partial block left at the end of a delivery goes out at once, so blocks may be shorter
    // than maxBlock_ but never wait for the next call.
    if (filled_ > 0) Flush();
  }

  void Flush() {
    callback_(block_.data(), filled_);
    filled_ = 0;
  }

  std::unique_ptr<RtAudio> audio_;  // ALSA and PulseAudio
  std::unique_ptr<JackStream> jack_;
  const uint32_t rate_;
  const int channels_;
  const int deviceChannels_;
  const uint32_t deviceRate_;
  const size_t maxBlock_;
  AudioInputCallback callback_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  StreamPulse pulse_;
  std::chrono::milliseconds quiet_{500};
  CubicRateConverter converter_;
  std::vector<float> spread_;     // one chunk in the asked channels
  std::vector<float> converted_;  // one chunk at the asked rate
  std::vector<int16_t> block_;    // what the callback gets
  size_t filled_ = 0;
};

RtAudioInput::RtAudioInput(AudioBackend backend, std::string clientName)
    : backend_(backend), clientName_(std::move(clientName)) {}

RtAudioInput::~RtAudioInput() = default;

std::vector<AudioInputDevice> RtAudioInput::Devices() {
  std::vector<AudioInputDevice> out;
  // A back end that throws, and a device whose info throws, is not probed or has no inputs, is
  // skipped; the identity built here is what Open() matches.
  for (AudioBackend b : BackendsToTry(backend_)) {
    const RtAudio::Api api = RtAudioApiOf(b);
    try {
      RtAudio audio(api);
      audio.showWarnings(false);
      const unsigned int count = audio.getDeviceCount();
      for (unsigned int d = 0; d < count; ++d) {
        RtAudio::DeviceInfo info;
        try {
          info = audio.getDeviceInfo(d);
        } catch (const RtAudioError&) {
          continue;
        }
        if (!info.probed || info.inputChannels == 0) continue;
        out.push_back({info.name, RtAudio::getApiDisplayName(api) + ": " + info.name,
                       static_cast<int>(info.inputChannels)});
      }
    } catch (const RtAudioError&) {
    }
  }
  return out;
}

std::unique_ptr<AudioInputStream> RtAudioInput::Open(const std::string& identity, uint32_t rate, int channels,
                                                     size_t maxBlockFrames, AudioInputCallback callback,
                                                     AudioInputError* error) {
  // Checked before any back end is touched; Fail() accepts a null error pointer.
  if (rate == 0 || channels < 1 || channels > 2 || maxBlockFrames == 0 || !callback) {
    Fail(error, AudioInputError::kFormat, "unsupported format");
    return nullptr;
  }
  bool anyBackEnd = false;
  std::string lastError;
  int lastCode = AudioInputError::kBadDevice;
  for (AudioBackend b : BackendsToTry(backend_)) {
    const RtAudio::Api api = RtAudioApiOf(b);
    std::unique_ptr<RtAudio> audio;
    unsigned int count = 0;
    try {
      audio = std::make_unique<RtAudio>(api);
      audio->showWarnings(false);
      count = audio->getDeviceCount();
    } catch (const RtAudioError& e) {
      lastError = e.getMessage();
      continue;
    }
    // A back end without devices does not count as answering, so the final error stays kNoDriver
    // when no back end has any.
    if (count == 0) continue;
    anyBackEnd = true;
    const std::string prefix = RtAudio::getApiDisplayName(api) + ": ";
    unsigned int device = count;
    RtAudio::DeviceInfo info;
    const unsigned int preferred = audio->getDefaultInputDevice();
    // The loop stops at the first match: with no identity, the first probed input device that is
    // the back end's default input or flags itself as default; otherwise the one whose prefix and
    // name equal the identity.
    for (unsigned int d = 0; d < count && device == count; ++d) {
      RtAudio::DeviceInfo candidate;
      try {
        candidate = audio->getDeviceInfo(d);
      } catch (const RtAudioError&) {
        continue;
      }
      if (!candidate.probed || candidate.inputChannels == 0) continue;
      const bool wanted = identity.empty() ? d == preferred || candidate.isDefaultInput : prefix + candidate.name == identity;
      if (wanted) {
        device = d;
        info = candidate;
      }
    }
    if (device == count) continue;
    // The asked rate when the device lists it, else its preferred rate, else its last listed one:
    // asking 44100 of a device listing 48000 and 96000 with 48000 preferred captures at 48000 and
    // converts.
    const bool hasRate = std::find(info.sampleRates.begin(), info.sampleRates.end(), rate) != info.sampleRates.end();
    uint32_t deviceRate = hasRate ? rate : info.preferredSampleRate;
    if (deviceRate == 0 && !info.sampleRates.empty()) deviceRate = info.sampleRates.back();
    if (deviceRate == 0) {
      Fail(error, AudioInputError::kFormat, "the device reports no sample rate");
      return nullptr;
    }
    // A stereo request on a mono device opens one device channel and spreads it over both.
    const int deviceChannels = std::min(channels, static_cast<int>(info.inputChannels));
    std::unique_ptr<Stream> stream;
    try {
      stream = std::make_unique<Stream>(std::move(audio), rate, channels, deviceChannels, deviceRate, maxBlockFrames,
                                        std::move(callback));
    } catch (const std::bad_alloc&) {
      Fail(error, AudioInputError::kMemory, "out of memory");
      return nullptr;
    }
    std::string why;
    int code = AudioInputError::kNone;
    const bool alsaDefault = api == RtAudio::LINUX_ALSA && device == preferred;
    const bool started = api == RtAudio::UNIX_JACK ? stream->StartJack(info.name, clientName_, why, code)
                                                    : stream->Start(device, clientName_, why, code, alsaDefault);
    // A found device that fails to start ends the search with no later back end tried; the Stream
    // is destroyed on return and closes itself.
    if (!started) {
      Fail(error, code, why);
      return nullptr;
    }
    return stream;
  }
  // With no back end that had devices, the last back end's own error is reported when there was
  // one; otherwise the device was simply not found.
  if (!anyBackEnd)
    Fail(error, AudioInputError::kNoDriver, lastError.empty() ? "no audio input system answers" : lastError);
  else
    Fail(error, lastCode, "no input device \"" + identity + "\"");
  return nullptr;
}

}  // namespace zandrel
