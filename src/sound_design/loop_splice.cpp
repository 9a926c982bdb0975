#include "sound_design/loop_splice.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/sample_access.h"
#include "dsp/snapping.h"

namespace zandrel {
namespace {

// Frames [at, at + count) of |audio|'s 16-bit samples, interleaved.
std::vector<int16_t> ReadFrames(const CWavLoader& audio, int64_t at, int64_t count, int channels) {
  std::vector<int16_t> out(static_cast<size_t>(count * channels));
  const uint8_t* p = audio.data.data() + at * channels * 2;
  for (size_t i = 0; i < out.size(); ++i, p += 2)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  return out;
}

// Writes the equal-power crossfade from |from| to |to| (|count| frames each)
// over frames [at, at + count) of |audio|: the first frame is mostly |from|,
// the last mostly |to|, and neither end is a whole step from its neighbour.
void WriteCrossfade(CWavLoader& audio, int64_t at, int64_t count, int channels, const std::vector<int16_t>& from,
                    const std::vector<int16_t>& to) {
  uint8_t* p = audio.data.data() + at * channels * 2;
  for (int64_t m = 0; m < count; ++m) {
    const double theta = static_cast<double>(m + 1) / static_cast<double>(count + 1) * 1.57079632679;
    const double in = std::sin(theta);
    const double out = std::cos(theta);
    for (int c = 0; c < channels; ++c, p += 2) {
      const auto i = static_cast<size_t>(m * channels + c);
      const double v = std::round(from[i] * out + to[i] * in);
      const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
      p[0] = static_cast<uint8_t>(sample & 0xFF);
      p[1] = static_cast<uint8_t>(sample >> 8);
    }
  }
}

// Frames of |samples| from |first| on, |count| of them, read as a loop.
std::vector<int16_t> ResultLoopFrames(std::span<const int16_t> samples, int channels, int64_t frames, int64_t first,
                                int64_t count) {
  std::vector<int16_t> out(static_cast<size_t>(count * channels));
  for (int64_t m = 0; m < count; ++m) {
    const int64_t k = ((first + m) % frames + frames) % frames;
    std::copy_n(samples.begin() + k * channels, channels, out.begin() + m * channels);
  }
  return out;
}

// The Vocoder's and the clouds' results are loops: the audio before the
// range fades into the result's last frames, which run on into its first,
// and the result's first frames, as the loop would go on after its last,
// fade into the audio after the range. The loop itself stays as the tool
// made it and both edges join without a step. A fade stops at the nearest
// region boundary (it never reaches into another region's sound) and at the
// ends of the audio.
void CrossfadeLoopEdges(CWavLoader& audio, const InstrumentData& instrument, const LoopSpliceMove& move,
                        int64_t oldFrames, std::span<const int16_t> result) {
  const int channels = audio.format.nChannels;
  if (audio.format.wBitsPerSample != 16 || channels < 1 || audio.format.nBlockAlign != 2 * channels) return;
  const int64_t n = move.newLength;
  if (n <= 0) return;
  const int64_t wanted = std::llround(kSpliceFadeMs / 1000.0 * audio.format.nSamplesPerSec);
  int64_t before = 0;           // the nearest boundary at or before the range's start
  int64_t after = oldFrames;    // the nearest boundary at or after its end (old frames)
  for (const Region& r : instrument.regions) {
    for (const int64_t x : {r.startSample, r.endSample}) {
      if (x <= move.start) before = std::max(before, x);
      if (x >= move.end) after = std::min(after, x);
    }
  }
  const int64_t head = std::min({wanted, move.start - before, n});
  if (head > 0)
    WriteCrossfade(audio, move.start - head, head, channels, ReadFrames(audio, move.start - head, head, channels),
                   ResultLoopFrames(result, channels, n, n - head, head));
  // The audio after the range now starts at start + n.
  const int64_t tail = std::min({wanted, after - move.end, n});
  if (tail > 0)
    WriteCrossfade(audio, move.start + n, tail, channels, ResultLoopFrames(result, channels, n, 0, tail),
                   ReadFrames(audio, move.start + n, tail, channels));
}

}  // namespace

int64_t LoopSpliceMove::Move(int64_t x) const {
  if (x <= start) return x;
  if (x >= end) return x + Delta();
  return std::min(x, start + newLength);
}

LoopSpliceMove LoopSpliceMoveOf(int64_t frames, int64_t block, int64_t start, int64_t end,
                                const LoopSpliceResult& result) {
  start = std::clamp<int64_t>(start, 0, frames);
  end = std::clamp<int64_t>(end, start, frames);
  const int64_t resultBytes = block > 0 ? static_cast<int64_t>(result.samples.size_bytes()) / block * block : 0;
  return {start, end, block > 0 ? resultBytes / block : 0};
}

LoopSpliceMove SpliceLoopResult(LoopTool tool, CWavLoader& audio, InstrumentData& instrument, LoopPoints& selection,
                                int64_t start, int64_t end, const LoopSpliceResult& result) {
  const int64_t block = audio.format.nBlockAlign;
  const int64_t frames = audio.FrameCount();
  const LoopSpliceMove move = LoopSpliceMoveOf(frames, block, start, end, result);

  // One remove and one insert: the bytes after the range move once.
  const auto* bytes = reinterpret_cast<const uint8_t*>(result.samples.data());
  auto at = audio.data.begin() + move.start * block;
  at = audio.data.erase(at, audio.data.begin() + move.end * block);
  audio.data.insert(at, bytes, bytes + move.newLength * block);

  FinishLoopSplice(tool, audio, instrument, selection, move, frames, result);
  return move;
}

void FinishLoopSplice(LoopTool tool, CWavLoader& audio, InstrumentData& instrument, LoopPoints& selection,
                      const LoopSpliceMove& move, int64_t frames, const LoopSpliceResult& result) {
  const int64_t block = audio.format.nBlockAlign;
  const int64_t resultBytes = move.newLength * block;
  const int64_t start = move.start;
  if (tool == LoopTool::kVocoder || tool == LoopTool::kGranularCloud || tool == LoopTool::kFrequencyCloud)
    CrossfadeLoopEdges(audio, instrument, move, frames, result.samples.first(static_cast<size_t>(resultBytes / 2)));

  const bool snap = tool == LoopTool::kGranularCloud && move.Delta() != 0;
  const PcmSpan pcm = PcmSpan::Of(audio);
  // A loop point moved with the audio after the range; the Granular Cloud
  // puts it on a rising zero crossing so the moved loop does not click.
  auto moveLoopPoint = [&](int64_t& x) {
    if (x == kNoLoop) return;
    const bool shifted = x >= move.end;
    x = move.Move(x);
    if (snap && shifted) x = FindRisingZeroCrossing(pcm, x);
  };
  for (Region& r : instrument.regions) {
    r.startSample = move.Move(r.startSample);
    r.endSample = move.Move(r.endSample);
    moveLoopPoint(r.loopStart);
    moveLoopPoint(r.loopEnd);
    // A crossing can lie just outside the region: the loop stays inside it.
    if (snap) r = r.WithLoopInside();
  }
  moveLoopPoint(instrument.params.loopStart);
  moveLoopPoint(instrument.params.loopEnd);

  const bool body = (tool == LoopTool::kMorphLoop || tool == LoopTool::kInfiniteSustain) && result.loopStart >= 0 &&
                    result.loopEnd > result.loopStart;
  selection.loopIn = start + (body ? result.loopStart : 0);
  selection.loopOut = start + (body ? result.loopEnd : move.newLength);
}

}  // namespace zandrel
