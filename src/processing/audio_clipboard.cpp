/*
 * Packs audio copied from a document into a self-describing byte block (a fixed header followed by
 * raw PCM) and reads such blocks back with full validation. Copying takes the loop selection's
 * frames and the instrument region around its midpoint. A block headed for a document is first
 * fitted to it: channels and width must match, and a differing rate is converted with the sinc
 * resampler for 16-bit audio only. It is then pasted either by insertion, which shifts the regions
 * after the cursor and adds or extends one, or by overwriting in place. Appending a WAV file runs
 * through PrepareAppendSource and then AppendAudio, which adds a region with a fresh key.
 */
#include "processing/audio_clipboard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "document/region_ops.h"
#include "dsp/sinc_resampler.h"
#include "platform/text_format.h"
#include "processing/edit_positions.h"

namespace zandrel {
namespace {

// Writes |value| little-endian at |offset|; |out| must already hold offset + sizeof(T) bytes.
// Going through the unsigned type keeps the shifts defined for negative values: int32 -1 becomes
// FF FF FF FF.
template <typename T>
void Put(std::vector<uint8_t>& out, size_t offset, T value) {
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Reverse of Put with no bounds check, so callers must first make sure offset + sizeof(T) lies
// inside |in|.
template <typename T>
T Get(std::span<const uint8_t> in, size_t offset) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(in[offset + i]) << (8 * i));
  return static_cast<T>(u);
}

// Only these widths are accepted from a block, since each is a whole number of bytes and the
// length check below multiplies by bits / 8.
bool ReadableWidth(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// A frame position multiplied by |factor| and truncated toward zero, held
// inside the int64 range.
int64_t ScalePosition(int64_t p, double factor) {
  const double v = std::trunc(static_cast<double>(p) * factor);
  // Written as negated comparisons so that NaN also falls here and gives the minimum. The bounds
  // sit just inside the int64 limits, so the cast below is always defined. For example, p = 44100
  // with factor 0.5 gives 22050, and p = -3 gives -1.
  if (!(v > -9.2e18)) return std::numeric_limits<int64_t>::min();
  if (!(v < 9.2e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

// Frame size of interleaved PCM as the pastes count it; 0 for a format
// without one.
int64_t FrameBytes(uint16_t channels, uint16_t bits) {
  // Integer division of the width: stereo 24-bit gives 2 * 3 = 6 bytes, while a width below 8 bits
  // gives 0, which every caller refuses.
  return static_cast<int64_t>(channels) * (bits / 8);
}

}  // namespace

// Layout: tag at 0, version at 4, channels at 8, rate at 10, width at 14, source start and end at
// 16 and 24, frame count at 32, region flag at 40 with its fields from 44 to 87, and PCM length at
// 92. The header must be at least 96 bytes for that last field to fit.
std::vector<uint8_t> EncodeAudioClipboardBlock(const AudioClipboardBlock& block) {
  // Zero-filled, so the region fields and bytes 88 to 91 read as zero when no region is stored.
  std::vector<uint8_t> out(kClipboardHeaderBytes + block.pcm.size(), 0);
  std::memcpy(out.data(), "QRVL", 4);
  Put<uint32_t>(out, 4, kClipboardVersion);
  Put<uint16_t>(out, 8, block.channels);
  Put<uint32_t>(out, 10, block.sampleRate);
  Put<uint16_t>(out, 14, block.bitsPerSample);
  Put<int64_t>(out, 16, block.sourceStart);
  Put<int64_t>(out, 24, block.sourceEnd);
  Put<int64_t>(out, 32, block.frameCount);
  if (block.region) {
    const Region& r = *block.region;
    Put<uint32_t>(out, 40, 1);
    Put<int64_t>(out, 44, r.startSample);
    Put<int64_t>(out, 52, r.endSample);
    Put<int64_t>(out, 60, r.loopStart);
    Put<int64_t>(out, 68, r.loopEnd);
    Put<int32_t>(out, 76, r.loKey);
    Put<int32_t>(out, 80, r.hiKey);
    Put<int32_t>(out, 84, r.rootNote);
  }
  // The length is stored in 32 bits, so a block whose PCM reaches 2^32 bytes would not decode
  // again. CopyAudioSelection and FitBlockToDocument refuse such sizes.
  Put<uint32_t>(out, 92, static_cast<uint32_t>(block.pcm.size()));
  if (!block.pcm.empty()) std::memcpy(out.data() + kClipboardHeaderBytes, block.pcm.data(), block.pcm.size());
  return out;
}

std::optional<AudioClipboardBlock> DecodeAudioClipboardBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < kClipboardHeaderBytes) return std::nullopt;
  if (std::memcmp(bytes.data(), "QRVL", 4) != 0) return std::nullopt;
  if (Get<uint32_t>(bytes, 4) != kClipboardVersion) return std::nullopt;
  // Widened to 64 bits so that adding the header size cannot wrap. Any bytes past header plus n
  // are ignored.
  const uint64_t n = Get<uint32_t>(bytes, 92);
  if (static_cast<uint64_t>(bytes.size()) < kClipboardHeaderBytes + n) return std::nullopt;

  AudioClipboardBlock block;
  block.channels = Get<uint16_t>(bytes, 8);
  block.sampleRate = Get<uint32_t>(bytes, 10);
  block.bitsPerSample = Get<uint16_t>(bytes, 14);
  block.sourceStart = Get<int64_t>(bytes, 16);
  block.sourceEnd = Get<int64_t>(bytes, 24);
  block.frameCount = Get<int64_t>(bytes, 32);
  if (block.channels == 0 || block.sampleRate == 0 || !ReadableWidth(block.bitsPerSample)) return std::nullopt;
  // Every frame holds at least one byte, so a count above n cannot match and
  // the product below stays far inside 64 bits.
  if (block.frameCount < 0 || static_cast<uint64_t>(block.frameCount) > n) return std::nullopt;
  // The PCM length must equal the declared frames times the frame size. For example, 100 frames of
  // stereo 16-bit need n = 100 * 2 * 2 = 400.
  if (static_cast<uint64_t>(block.frameCount) * block.channels * (block.bitsPerSample / 8u) != n) return std::nullopt;

  // Any nonzero flag counts as a stored region. The source positions and region values are taken
  // as they are, without range checks.
  if (Get<uint32_t>(bytes, 40) != 0) {
    Region r;
    r.startSample = Get<int64_t>(bytes, 44);
    r.endSample = Get<int64_t>(bytes, 52);
    r.loopStart = Get<int64_t>(bytes, 60);
    r.loopEnd = Get<int64_t>(bytes, 68);
    r.loKey = Get<int32_t>(bytes, 76);
    r.hiKey = Get<int32_t>(bytes, 80);
    r.rootNote = Get<int32_t>(bytes, 84);
    block.region = r;
  }
  block.pcm.assign(bytes.begin() + kClipboardHeaderBytes, bytes.begin() + kClipboardHeaderBytes + n);
  return block;
}

// |loopOut| is exclusive, and the selection must lie within the whole frames of the data. The
// result carries either a refusal or a block together with its log line.
CopyResult CopyAudioSelection(const CWavLoader& audio, const InstrumentData& instrument, int64_t loopIn,
                              int64_t loopOut) {
  CopyResult result;
  if (loopIn < 0 || loopIn >= loopOut) {
    result.refusal = {"No valid playback loop region selected. Please set loop start and end points.",
                      MessageIcon::Information};
    return result;
  }
  if (audio.data.empty()) {
    result.refusal = {"No audio data available to copy.", MessageIcon::Warning};
    return result;
  }
  // Both bounds in the check below need frameBytes to be nonzero, which is why it is tested first.
  const int64_t frameBytes = FrameBytes(audio.format.nChannels, audio.format.wBitsPerSample);
  const int64_t frames = loopOut - loopIn;
  // A block holds at most 2^32 - 1 PCM bytes (its n is 32 bits).
  if (frameBytes == 0 || loopOut > static_cast<int64_t>(audio.data.size()) / frameBytes ||
      frames * frameBytes > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    // For example, 1000 bytes of stereo 16-bit hold 250 frames, so loopOut = 250 passes and 251 is
    // refused.
    result.refusal = {"Invalid loop region. Please check loop boundaries.", MessageIcon::Warning};
    return result;
  }
  AudioClipboardBlock block;
  block.channels = audio.format.nChannels;
  block.sampleRate = audio.format.nSamplesPerSec;
  block.bitsPerSample = audio.format.wBitsPerSample;
  block.sourceStart = loopIn;
  block.sourceEnd = loopOut;
  block.frameCount = frames;
  if (instrument.hasInstrument) {
    // The region stored is the first one whose half-open span contains the midpoint. For example,
    // loop 100 to 300 has midpoint 200, which matches a region from 150 to 250.
    const int64_t middle = (loopIn + loopOut) / 2;
    for (const Region& r : instrument.regions) {
      if (r.startSample <= middle && middle < r.endSample) {
        block.region = r;
        break;
      }
    }
  }
  // Cannot overflow, since loopOut is at most data.size() / frameBytes.
  const auto begin = audio.data.begin() + static_cast<ptrdiff_t>(loopIn * frameBytes);
  block.pcm.assign(begin, begin + static_cast<ptrdiff_t>(frames * frameBytes));
  result.logLine = Format("Copied %lld samples to clipboard%s", static_cast<long long>(frames),
                          block.region ? " (with region metadata)" : "");
  result.block = std::move(block);
  return result;
}

std::string ClipboardRateRefusal(uint32_t blockRate, uint32_t documentRate) {
  return Format("Cannot paste: the clipboard audio's sample rate of %u Hz cannot be converted to the document's "
                "%u Hz.",
                blockRate, documentRate);
}

// Returns nothing when the block now matches the document, whether it needed no change or was
// resampled in place. A refusal leaves the block as it was. |scalePositions| moves the source
// start and loop points to the new rate.
std::optional<EditRefusal> FitBlockToDocument(AudioClipboardBlock& block, const PcmFormat& document,
                                              bool scalePositions, std::vector<std::string>& logLines,
                                              unsigned threads) {
  if (block.channels != document.nChannels || block.bitsPerSample != document.wBitsPerSample) {
    return EditRefusal{Format("Audio format mismatch!\n\nClipboard: %d channels, %d-bit\nDocument: %d channels, "
                              "%d-bit\n\nCannot paste audio with different channel count or bit depth.",
                              block.channels, block.bitsPerSample, document.nChannels, document.wBitsPerSample),
                       MessageIcon::Warning};
  }
  // Same format and rate means nothing needs converting.
  if (block.sampleRate == document.nSamplesPerSec) return std::nullopt;
  if (document.wBitsPerSample != 16) {
    return EditRefusal{Format("Sample rate mismatch: Clipboard is %u Hz, Document is %u Hz.\n\nAutomatic resampling "
                              "is only supported for 16-bit audio.\nCurrent document is %d-bit.",
                              block.sampleRate, document.nSamplesPerSec, document.wBitsPerSample),
                       MessageIcon::Warning};
  }
  // Counted from the PCM bytes rather than frameCount, and rounded down to whole 16-bit frames.
  const uint64_t inFrames = block.pcm.size() / (block.channels * 2u);
  // A document rate of 0 gives an infinite ratio, which the range check below refuses. For
  // example, a 48000 Hz block going into a 44100 Hz document gives a ratio of about 1.088.
  const double ratio = document.nSamplesPerSec == 0
                           ? std::numeric_limits<double>::infinity()
                           : static_cast<double>(block.sampleRate) / document.nSamplesPerSec;
  // The converter serves rates at most 256 times apart; converting any
  // other block would paste nothing after the undo entry was recorded, so it
  // is refused here, saying why.
  if (!(ratio <= kSincMaxRatio && ratio >= 1.0 / kSincMaxRatio) || block.channels > kSincMaxChannels) {
    return EditRefusal{ClipboardRateRefusal(block.sampleRate, document.nSamplesPerSec), MessageIcon::Warning};
  }
  logLines.push_back(
      Format("Resampling clipboard audio: %u Hz to %u Hz...", block.sampleRate, document.nSamplesPerSec));
  std::vector<int16_t> in(inFrames * block.channels);
  if (!in.empty()) std::memcpy(in.data(), block.pcm.data(), in.size() * sizeof(int16_t));
  std::vector<int16_t> out;
  SincFilterSpec spec = SincFilterSpec::Best();
  ResampleSinc(spec, out, in.data(), inFrames, block.channels, ratio, threads);
  // Empty output counts as a failure only when the input should have produced at least one frame.
  // One input frame at ratio 2 gives 0.5 frames, so an empty result is accepted there.
  if (out.empty() && inFrames > 0 && static_cast<double>(inFrames) / ratio >= 1.0) {
    return EditRefusal{kClipboardDecodeFailed, MessageIcon::Error};
  }
  // The result must still fit the block's 32-bit PCM length.
  if (out.size() * sizeof(int16_t) > std::numeric_limits<uint32_t>::max()) {
    return EditRefusal{kClipboardDecodeFailed, MessageIcon::Error};
  }
  const int64_t oldFrames = block.frameCount;
  block.pcm.resize(out.size() * sizeof(int16_t));
  if (!out.empty()) std::memcpy(block.pcm.data(), out.data(), block.pcm.size());
  block.frameCount = static_cast<int64_t>(out.size() / block.channels);
  if (scalePositions) {
    // The inverse of the conversion ratio. For example, a 44100 Hz block in a 48000 Hz document
    // gives about 1.088, so a source start of 44100 becomes 48000.
    const double back = static_cast<double>(document.nSamplesPerSec) / block.sampleRate;
    block.sourceStart = ScalePosition(block.sourceStart, back);
    if (block.region) {
      // kNoLoop is a marker rather than a position, so it is never scaled.
      if (block.region->loopStart != kNoLoop) block.region->loopStart = ScalePosition(block.region->loopStart, back);
      if (block.region->loopEnd != kNoLoop) block.region->loopEnd = ScalePosition(block.region->loopEnd, back);
    }
  }
  // Changed only after |back| has been computed from the block's old rate.
  block.sampleRate = document.nSamplesPerSec;
  logLines.push_back(Format("Resampling complete: %lld samples to %lld samples", static_cast<long long>(oldFrames),
                            static_cast<long long>(block.frameCount)));
  return std::nullopt;
}

// A cursor equal to the frame count is allowed, which makes the paste an append at the end.
std::optional<EditRefusal> CheckPasteCursor(int64_t cursor, int64_t frames) {
  if (cursor < 0) {
    return EditRefusal{"No valid cursor position. Please click on the waveform to set the paste location.",
                       MessageIcon::Information};
  }
  if (cursor > frames) return EditRefusal{"Cursor position is beyond audio data bounds.", MessageIcon::Warning};
  return std::nullopt;
}

// Overwriting needs at least one existing frame under the cursor, so the last valid cursor is
// frames - 1.
std::optional<EditRefusal> CheckPasteInPlaceCursor(int64_t cursor, int64_t frames) {
  if (cursor < 0) {
    return EditRefusal{"No valid cursor position. Please click on the waveform to set the paste location.",
                       MessageIcon::Information};
  }
  if (cursor >= frames) {
    return EditRefusal{"Cursor position is at or beyond audio data bounds. Cannot paste in place.",
                       MessageIcon::Warning};
  }
  return std::nullopt;
}

namespace {

// The block's PCM must be the document's format and hold exactly its frames;
// a decoded and fitted block always does.
std::optional<EditRefusal> CheckBlockMatches(const CWavLoader& audio, const AudioClipboardBlock& block) {
  // Checked again at paste time, because a block that was built or changed outside decode and fit
  // reaches the pastes too.
  const int64_t frameBytes = FrameBytes(audio.format.nChannels, audio.format.wBitsPerSample);
  if (block.channels != audio.format.nChannels || block.bitsPerSample != audio.format.wBitsPerSample ||
      frameBytes == 0 || block.frameCount < 0 ||
      static_cast<uint64_t>(block.frameCount) * static_cast<uint64_t>(frameBytes) != block.pcm.size()) {
    return EditRefusal{kClipboardDecodeFailed, MessageIcon::Error};
  }
  return std::nullopt;
}

}  // namespace

// Refusals come before any change. When none applies, the data grows by the block's frames at the
// cursor, regions are shifted, and a region is either extended or added. The result reports the
// pasted span as the new selection.
PasteResult PasteInsert(CWavLoader& audio, InstrumentData& instrument, int64_t cursor,
                        const AudioClipboardBlock& block, LogSink* log, TakenBytes* before) {
  PasteResult result;
  if ((result.refusal = CheckBlockMatches(audio, block))) return result;
  const int64_t frameBytes = FrameBytes(audio.format.nChannels, audio.format.wBitsPerSample);
  // Whole frames only. frameBytes is nonzero here because CheckBlockMatches has passed.
  const int64_t n = static_cast<int64_t>(audio.data.size()) / frameBytes;
  if ((result.refusal = CheckPasteCursor(cursor, n))) return result;
  const int64_t c = cursor;
  const int64_t f = block.frameCount;

  bool inside = false;
  // Inside means strictly within a region and before the last frame. For a region from 100 to 200,
  // a cursor at 150 extends it, while a cursor at 100 creates a new region in front of it.
  if (c < n - 1) {
    for (const Region& r : instrument.regions) {
      if (r.startSample < c && c < r.endSample) {
        inside = true;
        break;
      }
    }
  }

  // A document whose byte count is not whole frames keeps its odd tail at
  // the end.
  {
    const std::vector<uint8_t>& old = audio.data;
    // Within the data, since the cursor is at most n.
    const auto at = old.begin() + static_cast<ptrdiff_t>(c * frameBytes);
    std::vector<uint8_t> fresh;
    fresh.reserve(old.size() + block.pcm.size());
    fresh.insert(fresh.end(), old.begin(), at);
    fresh.insert(fresh.end(), block.pcm.begin(), block.pcm.end());
    fresh.insert(fresh.end(), at, old.end());
    PutBytes(audio.data, std::move(fresh), before);
  }

  // Regions ending at or before the cursor stay put. Regions starting at or after it move by f. A
  // region that straddles the cursor grows by f, and only its loop points at or after the cursor
  // move.
  for (Region& r : instrument.regions) {
    if (r.endSample <= c) continue;
    if (r.startSample >= c) {
      r.startSample = ShiftFrame(r.startSample, f);
      r.endSample = ShiftFrame(r.endSample, f);
      if (r.loopStart != kNoLoop) r.loopStart = ShiftFrame(r.loopStart, f);
      if (r.loopEnd != kNoLoop) r.loopEnd = ShiftFrame(r.loopEnd, f);
    } else if (c < n - 1) {  // startSample < c < endSample
      r.endSample = ShiftFrame(r.endSample, f);
      if (r.loopStart != kNoLoop && r.loopStart >= c) r.loopStart = ShiftFrame(r.loopStart, f);
      if (r.loopEnd != kNoLoop && r.loopEnd >= c) r.loopEnd = ShiftFrame(r.loopEnd, f);
    }
  }

  if (!inside) {
    Region added;
    added.startSample = c;
    added.endSample = c + f;
    if (block.region) {
      const Region& src = *block.region;
      // Maps a loop point of the block to the pasted span relative to sourceStart. The clamp keeps
      // it within c to c + f, so a loop that started before the copied audio begins at the cursor.
      auto place = [&](int64_t p) {
        if (p == kNoLoop) return kNoLoop;
        return std::clamp(ShiftFrame(c, FrameDistance(p, block.sourceStart)), c, c + f);
      };
      added.loopStart = place(src.loopStart);
      added.loopEnd = place(src.loopEnd);
      // A block may carry a loop whose start lies after its end; such a loop
      // is no loop, and the region comes out without one.
      if (added.loopStart != kNoLoop && added.loopEnd != kNoLoop && added.loopStart > added.loopEnd)
        added.loopStart = added.loopEnd = kNoLoop;
      added.loKey = src.loKey;
      added.hiKey = src.hiKey;
      added.rootNote = src.rootNote;
    }
    instrument.regions.push_back(added);
    // Set because the data now holds at least one region.
    instrument.hasInstrument = true;
  }

  SortRegions(instrument.regions);
  RemoveOrphanedRegions(instrument, log);
  SanitizeKeyRanges(instrument, log);

  result.inside = inside;
  result.frames = f;
  result.selStart = c;
  result.selEnd = c + f;
  result.logLine = Format(inside ? "Pasted %lld samples at position %lld. Extended existing region."
                                 : "Pasted %lld samples at position %lld. Created new region.",
                          static_cast<long long>(f), static_cast<long long>(c));
  return result;
}

// Overwrites frames without changing the document's length or any region. For example, n = 1000,
// cursor 900 and a block of 300 frames give k = 100, with 200 frames clipped.
PasteResult PasteInPlace(CWavLoader& audio, int64_t cursor, const AudioClipboardBlock& block) {
  PasteResult result;
  if ((result.refusal = CheckBlockMatches(audio, block))) return result;
  const int64_t frameBytes = FrameBytes(audio.format.nChannels, audio.format.wBitsPerSample);
  const int64_t n = static_cast<int64_t>(audio.data.size()) / frameBytes;
  if ((result.refusal = CheckPasteInPlaceCursor(cursor, n))) return result;
  const int64_t k = std::min(block.frameCount, n - cursor);
  if (k > 0) std::memcpy(audio.data.data() + cursor * frameBytes, block.pcm.data(), static_cast<size_t>(k * frameBytes));
  result.frames = k;
  result.clipped = block.frameCount - k;
  result.selStart = cursor;
  result.selEnd = cursor + k;
  result.logLine =
      k < block.frameCount
          ? Format("Pasted in place %lld samples at position %lld (clipped %lld samples at end).",
                   static_cast<long long>(k), static_cast<long long>(cursor), static_cast<long long>(result.clipped))
          : Format("Pasted in place %lld samples at position %lld.", static_cast<long long>(k),
                   static_cast<long long>(cursor));
  return result;
}

namespace {

// Only mono 16-bit PCM with a two-byte frame qualifies, judged by the tag the caller passes in.
bool IsMono16Pcm(const PcmFormat& f, uint16_t effectiveTag) {
  return f.nChannels == 1 && f.wBitsPerSample == 16 && f.nBlockAlign == 2 && effectiveTag == kWaveFormatPcm;
}

}  // namespace

std::optional<EditRefusal> PrepareAppendSource(CWavLoader& file, const PcmFormat& document, const std::string& name,
                                               std::vector<std::string>& logLines, unsigned threads) {
  const EditRefusal failed{kAppendConversionFailed, MessageIcon::None};
  // Anything else would append bytes the document reads as other samples.
  const uint16_t documentTag = document.wFormatTag == kWaveFormatExtensible ? kWaveFormatPcm : document.wFormatTag;
  if (!IsMono16Pcm(file.format, file.EffectiveFormatTag()) || !IsMono16Pcm(document, documentTag)) return failed;
  if (file.format.nSamplesPerSec == document.nSamplesPerSec) return std::nullopt;

  logLines.push_back(Format("Resampling %s from %u Hz to %u Hz...", name.c_str(), file.format.nSamplesPerSec,
                            document.nSamplesPerSec));
  // Any odd trailing byte is left out of the conversion.
  const uint64_t frames = file.data.size() / 2;
  std::vector<int16_t> in(frames);
  if (frames) std::memcpy(in.data(), file.data.data(), frames * 2);
  std::vector<int16_t> out;
  SincFilterSpec spec = SincFilterSpec::Best();
  const double ratio = document.nSamplesPerSec == 0
                           ? std::numeric_limits<double>::infinity()
                           : static_cast<double>(file.format.nSamplesPerSec) / document.nSamplesPerSec;
  ResampleSinc(spec, out, in.data(), frames, 1, ratio, threads);
  // Here any empty output from non-empty input is a failure, with none of the small-input
  // allowance that FitBlockToDocument makes.
  if (out.empty() && frames > 0) return failed;
  file.data.resize(out.size() * 2);
  if (!out.empty()) std::memcpy(file.data.data(), out.data(), file.data.size());
  file.format.nSamplesPerSec = document.nSamplesPerSec;
  // Mono 16-bit means two bytes per frame, so the byte rate is twice the sample rate.
  file.format.nAvgBytesPerSec = document.nSamplesPerSec * 2;
  logLines.push_back("Resampling complete.");
  return std::nullopt;
}

// The file is expected to be in the document's frame format already, for example after
// PrepareAppendSource, and only equal frame sizes are checked. Each append adds one region
// covering the new frames.
AppendResult AppendAudio(CWavLoader& audio, InstrumentData& instrument, const CWavLoader& file,
                         const std::string& name, TakenBytes* before) {
  AppendResult result;
  const uint16_t blockSize = audio.format.nBlockAlign;
  if (blockSize == 0 || file.format.nBlockAlign != blockSize) {
    result.refusal = EditRefusal{kAppendConversionFailed, MessageIcon::None};
    return result;
  }
  const int64_t start = audio.FrameCount();
  // Whole frames only: a stray odd byte would shift every later sample.
  const size_t kept = static_cast<size_t>(start) * blockSize;
  // Rounded down to whole frames. For example, with 4-byte frames a 1003-byte file appends 1000
  // bytes, which is 250 frames.
  const size_t appended = file.data.size() / blockSize * blockSize;
  std::vector<uint8_t> fresh;
  fresh.reserve(kept + appended);
  fresh.insert(fresh.end(), audio.data.begin(), audio.data.begin() + static_cast<ptrdiff_t>(kept));
  fresh.insert(fresh.end(), file.data.begin(), file.data.begin() + static_cast<ptrdiff_t>(appended));
  PutBytes(audio.data, std::move(fresh), before);
  const int64_t frames = static_cast<int64_t>(appended / blockSize);

  Region r;
  r.startSample = start;
  r.endSample = start + frames;
  // The first region spans keys 60 to 127 with root 60. Each later one takes the single key above
  // the highest hiKey, capped at 127: with hiKeys 64 and 70 it gets key 71.
  if (instrument.regions.empty()) {
    r.loKey = 60;
    r.hiKey = 127;
    r.rootNote = 60;
  } else {
    int32_t highest = 0;
    for (const Region& x : instrument.regions) highest = std::max(highest, x.hiKey);
    const int32_t k = std::min(highest + 1, 127);
    r.loKey = r.hiKey = r.rootNote = k;
  }
  instrument.regions.push_back(r);
  instrument.hasInstrument = true;

  const uint32_t rate = audio.format.nSamplesPerSec;
  result.start = start;
  result.frames = frames;
  result.region = r;
  result.logLines.push_back(Format("--- Appended WAV: %s ---", name.c_str()));
  result.logLines.push_back(Format("Appended %lld samples (%.3f seconds)", static_cast<long long>(frames),
                                   rate ? static_cast<double>(frames) / rate : 0.0));
  result.logLines.push_back(Format("New region created: samples %lld - %lld, MIDI keys %d - %d",
                                   static_cast<long long>(start), static_cast<long long>(start + frames), r.loKey,
                                   r.hiKey));
  result.logLines.push_back(Format("Total audio duration: %.3f seconds",
                                   rate ? static_cast<double>(audio.data.size() / blockSize) / rate : 0.0));
  return result;
}

}  // namespace zandrel
