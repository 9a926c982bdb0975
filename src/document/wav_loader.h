// CWavLoader: one RIFF/WAVE file held in memory.
//
// It keeps the 16-byte PCM format record, the bytes of the "data" chunk and
// every other top-level chunk verbatim, in file order. The loader never
// interprets the kept chunks (the instrument chunks are read and written by
// instrument_chunks.h). Lengths are never stored: frames = data.size() /
// nBlockAlign, and FrameCount() guards a zero block alignment.
//
// The editor's reading sequence is Load, MixToMono, ConvertTo16Bit, after
// which `data` holds 16-bit PCM at the file's own rate; LoadForEditing does
// all three in one pass over the audio. Save writes the
// format record, the kept chunks in list order and then "data"; every WAV file
// the system writes goes out through it, so it fixes their layout.
//
// A loader holds whole files of audio: copying one is explicit (Clone()),
// moving is cheap. It has no lock; the user-interface thread owns it, and the
// playback of the document's loader is stopped before it is replaced.
//
// Reading shows no message box: it also runs on worker threads (kit imports,
// uploads). Why a file was refused comes back in the WavLoadReport, as the
// boxes the caller shows on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/riff.h"
#include "platform/byte_sink.h"
#include "platform/message_host.h"
#include "platform/work_progress.h"

namespace zandrel {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatIeeeFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Exactly the first 16 bytes of a "fmt " chunk.
struct PcmFormat {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;  // bytes per frame, all channels
  uint16_t wBitsPerSample = 0;

  bool operator==(const PcmFormat&) const = default;
};

// The block alignment and byte rate the samples themselves make: channels
// times bytes per sample, and that times the rate. The header's own two
// fields are never trusted over them for plain samples (PCM, float,
// extensible): a file may say anything there. Lengths, durations and the
// save's cut use these, and the writer writes them. For other (encoded)
// formats only the header can say, and its fields are returned as they are.
uint64_t BlockAlignOf(const PcmFormat& format);
uint64_t ByteRateOf(const PcmFormat& format);

// A kept top-level chunk. `size` is the size field as read from the file (or
// as the code that built the chunk set it); it serves the WAV report only.
// The writer always writes data.size(), padded to an even length.
struct RiffChunk {
  FourCC id{};
  uint32_t size = 0;
  std::vector<uint8_t> data;

  bool Is(std::string_view fourcc) const { return FourCCIs(id, fourcc); }
  bool operator==(const RiffChunk&) const = default;
};

// Why a WAV file could not be written.
struct WavWriteError {
  bool couldNotCreate = false;  // the file could not even be created
  std::string reason;
  int errorNumber = 0;  // the system's error number behind |reason|, 0 when none
  bool cancelled = false;  // the user stopped the write: nothing failed
};

// What a load has to tell its caller.
struct WavLoadReport {
  // Why the load failed, as the boxes the caller shows (ShowMessages), in
  // order. Empty after a success, and after a file that could not be opened
  // at all (the caller knows the path and says why).
  std::vector<PendingMessage> messages;
  // Why the load failed, in words that follow the file's name ("it is not a
  // regular file", "it is not a valid RIFF file"), for a caller that says
  // it of many files at once. Set together with |messages|.
  std::string refusal;
  // What the load noticed about a file it could still read (a truncated
  // audio chunk, ...): one line each, starting "Warning: ", for the log.
  std::vector<std::string> warnings;
  // The file's own format as read, before any mixing or conversion, and the
  // sample format it stands for (kWaveFormatPcm, kWaveFormatIeeeFloat, ...).
  PcmFormat fileFormat;
  uint16_t fileSampleFormat = 0;
};

// True when 16-bit PCM of this format (stereo mixed to mono first) still
// fits the header: its block alignment in 16 bits, its byte rate in 32.
bool ConvertedFormatFits(const PcmFormat& format);

// Shows the message box for a failed write: "Failed to create file for
// saving" with why (a folder the user may not write in, a read-only file
// system, ...) when the file could not be created, else the reason; and
// whether the file that was there before is unchanged (|replacing|) or none
// was made.
void ShowWavWriteError(const WavWriteError& error, bool replacing = true);

// The message for a path that names something other than a regular file
// (a named pipe, a device): %s is the file name.
inline constexpr char kNotRegularFileFormat[] = "Cannot open %s: it is not a regular file.";

class CWavLoader {
 public:
  CWavLoader() = default;
  virtual ~CWavLoader() = default;
  CWavLoader(CWavLoader&&) noexcept = default;
  CWavLoader& operator=(CWavLoader&&) noexcept = default;
  CWavLoader(const CWavLoader&) = delete;
  CWavLoader& operator=(const CWavLoader&) = delete;
  CWavLoader Clone() const;

  PcmFormat format;
  // Verbatim first 40 bytes of an extensible "fmt " chunk; valid when
  // isExtensible is 1. SubFormat GUID at byte 24, its first u16 is the
  // format tag it stands for (1 PCM, 3 IEEE float).
  std::array<uint8_t, 40> extensibleFormat{};
  int32_t isExtensible = 0;
  std::vector<uint8_t> data;     // interleaved little-endian samples
  std::vector<RiffChunk> chunks;  // every other top-level chunk, in order

  // Parses the file into this loader. Returns false (and leaves the loader as
  // it was) when the file cannot be opened (silently), is not RIFF/WAVE, or
  // is damaged so that its audio cannot be found: a chunk before any "data"
  // chunk claims more bytes than the file holds (each with a box in
  // |report|'s messages).
  // Only a regular file is read: a named pipe, a device or a socket is
  // refused with kNotRegularFileFormat at once, without waiting on it.
  // A chunk cut short by the end of the file keeps what the file holds (the
  // "data" chunk in whole frames) and adds a warning to |report|; a kept
  // chunk's `size` still says what it declared.
  bool Load(const std::filesystem::path& path, WavLoadReport* report = nullptr);
  // The same for a file held in memory; |name| names it in messages.
  bool LoadFromMemory(std::span<const uint8_t> bytes, std::string_view name = "the file",
                      WavLoadReport* report = nullptr);
  // Load() followed by MixToMono() and ConvertTo16Bit(), with the same
  // result, but the audio is mixed and converted while it is read, a block
  // at a time, straight into `data`: the file's own samples are never held
  // whole beside the result. Audio of a format UnsupportedFormatReason()
  // names is loaded as stored, neither mixed nor converted.
  bool LoadForEditing(const std::filesystem::path& path, WavLoadReport* report = nullptr);
  bool LoadFromMemoryForEditing(std::span<const uint8_t> bytes, std::string_view name = "the file",
                                WavLoadReport* report = nullptr);

  // Writes the loader as a WAV file. A positive maxSeconds first shortens
  // `data` to at most that duration (the loader loses the tail), but only
  // once the output file could be created. The file is written beside the
  // target and renamed over it, so a failed save leaves any existing file
  // untouched; failures show a message box and return false.
  bool Save(const std::filesystem::path& path, float maxSeconds);

  // Averages a stereo file into mono; any other channel count, an unusual
  // sample width or a block alignment too small for the frame is left alone.
  void MixToMono();
  // Converts 8-, 24- and 32-bit integer and 32-bit float samples to 16-bit
  // PCM in place. 16-bit audio and anything it cannot interpret safely is
  // left alone.
  void ConvertTo16Bit();

  // Frames in `data`; 0 when the block alignment is 0.
  int64_t FrameCount() const { return format.nBlockAlign ? static_cast<int64_t>(data.size() / format.nBlockAlign) : 0; }
  // Duration in seconds; 0 when the format cannot say.
  double DurationSeconds() const;

  // The format tag this audio really has: an extensible file stands for the
  // tag of its SubFormat; 0xFFFE without the extensible copy counts as PCM.
  uint16_t EffectiveFormatTag() const;
  bool IsFloat() const { return EffectiveFormatTag() == kWaveFormatIeeeFloat; }

  // Writes this loader's format and kept chunks with |audioData| as the
  // "data" chunk, the layout Save() writes, without touching the loader.
  // Lets a caller write a shortened or prepared copy of a document without
  // copying its audio. Shows no box; |error| says what failed.
  bool WriteTo(const std::filesystem::path& path, std::span<const uint8_t> audioData,
               WavWriteError* error = nullptr) const;
  // The same layout into any sink (no commit, no box). WriteTo() and Save()
  // go through it, so the bytes are the same as a file's.
  bool WriteTo(ByteSink& sink, std::span<const uint8_t> audioData, WavWriteError* error = nullptr) const;
  // Save() into memory: applies the cap to `data` the same way and appends
  // the file's bytes to |out|. False (no box) when the file would not fit.
  bool SaveToMemory(std::vector<uint8_t>& out, float maxSeconds, WavWriteError* error = nullptr);
  // The byte count Save() keeps for maxSeconds (data.size() when uncapped).
  size_t CappedDataBytes(float maxSeconds) const;
};

// |audio| without its samples: format and chunks, small to copy.
CWavLoader AudioHeader(const CWavLoader& audio);

// A file opened for editing in two steps, so that the audio of a large file
// (gigabytes take minutes) can be read off the user-interface thread with
// progress and Cancel. Open() walks the chunks on the calling thread;
// ReadAudio() then reads, mixes and converts the audio exactly as
// LoadForEditing() does, and may run on a worker thread. The reading owns the
// open file until it ends.
class WavReading {
 public:
  // Nothing when LoadForEditing() would fail (with the same messages in
  // |report|).
  static std::unique_ptr<WavReading> Open(const std::filesystem::path& path, WavLoadReport* report = nullptr);
  ~WavReading();
  WavReading(const WavReading&) = delete;
  WavReading& operator=(const WavReading&) = delete;

  // The bytes of the file's audio that ReadAudio() reads.
  uint64_t AudioBytes() const;
  // Reads the audio into Loaded(), reporting 0..1 to |progress|; false as
  // soon as |progress| says stop (Loaded() holds no audio then).
  bool ReadAudio(const WorkProgress& progress);
  // The file's format and chunks, and once ReadAudio() returned true its
  // audio: what LoadForEditing() would have loaded.
  CWavLoader& Loaded();

 private:
  struct State;
  explicit WavReading(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Why the editor cannot turn this file's audio into 16-bit PCM, or "" when it
// can. Compressed formats (A-law, ADPCM, ...) would otherwise be converted as
// if they were plain samples and come out as noise.
std::string UnsupportedFormatReason(const CWavLoader& wav);

}  // namespace zandrel
