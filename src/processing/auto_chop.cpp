#include "processing/auto_chop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <type_traits>

#include "dsp/complex_fft.h"
#include "dsp/parallel.h"

namespace zandrel {
namespace {

// Blocks each side of the one whose onset test runs (61 blocks in all).
constexpr int64_t kContextBlocks = 30;
// Regions this short or shorter are not made.
constexpr int64_t kShortestDroppedRegion = 49;

// |sample| over full scale for the widths the level measure reads; 0 else.
float FrameValue(const uint8_t* frame, int channels, int bits) {
  const int bytes = bits / 8;
  float sum = 0.0f;
  for (int c = 0; c < channels; ++c) {
    const uint8_t* p = frame + static_cast<ptrdiff_t>(c) * bytes;
    switch (bits) {
      case 8:
        sum += static_cast<float>(std::abs(static_cast<int>(p[0]) - 128)) / 128.0f;
        break;
      case 16:  // little-endian, read here so that the loops over frames stay in registers
        sum += static_cast<float>(std::abs(int{static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)))})) /
               32768.0f;
        break;
      case 24: {
        const uint32_t u = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        sum += static_cast<float>(std::abs(static_cast<int32_t>(u << 8) >> 8)) / 8388608.0f;
        break;
      }
      default:
        break;
    }
  }
  return sum / static_cast<float>(channels);
}

// The mean of the channels of frames [first, first + count), -1..1; frames
// outside the data read as 0.
std::vector<float> MonoFrames(const PcmSpan& audio, int64_t first, int64_t count) {
  std::vector<float> mono;
  const int64_t frames = audio.Frames();
  const int channels = std::max<int>(audio.channels, 1);
  const bool floats = audio.formatTag == 3 && audio.bitsPerSample == 32;
  if (channels == 1 && !floats && first >= 0) {
    // Integer samples are never -0: the mean of one channel is the channel.
    ChannelToFloat(audio.bytes, mono, first, count, 0, audio.bitsPerSample, audio.blockAlign);
    return mono;
  }
  mono.assign(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
  std::vector<float> channel;
  for (int c = 0; c < channels; ++c) {
    if (floats) {
      for (int64_t i = 0; i < count; ++i) {
        const int64_t f = first + i;
        if (f < 0 || f >= frames) continue;
        mono[static_cast<size_t>(i)] += FloatSampleAt(audio.bytes.data() + f * audio.blockAlign + 4 * c);
      }
      continue;
    }
    // ChannelToFloat reads from frame 0 on; frames before it stay silent.
    const int64_t skip = std::max<int64_t>(0, -first);
    ChannelToFloat(audio.bytes, channel, first + skip, count - skip, c, audio.bitsPerSample, audio.blockAlign);
    for (size_t i = 0; i < channel.size(); ++i) mono[static_cast<size_t>(skip) + i] += channel[i];
  }
  for (float& v : mono) v /= static_cast<float>(channels);
  return mono;
}

// The rising zero crossing nearest to |frame| within [lo, hi] (a frame
// whose sample is above 0 after one at or below 0; the earlier of two as
// near), else |frame|.
int64_t RisingZeroCrossingNear(const PcmSpan& audio, int64_t frame, int64_t lo, int64_t hi) {
  lo = std::max<int64_t>(lo, 1);
  hi = std::min(hi, audio.Frames() - 1);
  if (frame < lo || frame > hi) return frame;
  const std::vector<float> x = MonoFrames(audio, lo - 1, hi - lo + 2);
  const auto rises = [&](int64_t f) {
    const auto i = static_cast<size_t>(f - lo + 1);
    return x[i - 1] <= 0.0f && x[i] > 0.0f;
  };
  for (int64_t d = 0; frame - d >= lo || frame + d <= hi; ++d) {
    if (frame - d >= lo && rises(frame - d)) return frame - d;
    if (frame + d <= hi && rises(frame + d)) return frame + d;
  }
  return frame;
}

// The first frame after |from| and up to |to| whose sample no longer lies
// on the side of zero that |from|'s does (|from| itself where that one is
// 0), else |to|.
int64_t SideLeftAfter(const PcmSpan& audio, int64_t from, int64_t to) {
  if (to <= from) return from;
  const std::vector<float> x = MonoFrames(audio, from, to - from + 1);
  const bool above = x.front() > 0.0f;
  if (!above && !(x.front() < 0.0f)) return from;
  for (size_t i = 1; i < x.size(); ++i)
    if (above ? !(x[i] > 0.0f) : !(x[i] < 0.0f)) return from + static_cast<int64_t>(i);
  return to;
}

// How far back an attack is looked for: the slowest attacks are heard
// about a hundred milliseconds before their note is recognised.
int64_t AttackReach(uint32_t rate) { return int64_t{rate} * 120 / 1000; }

// How far back the start of a note recognised by its pitch is looked for: a
// low or slowly swelling note (a bass, a choir, an organ) is recognised up
// to a few hundred milliseconds after it began.
int64_t NoteReach(uint32_t rate) { return int64_t{rate} * 400 / 1000; }

// How far before the rise of an attack a cut comes: a sampled note starts
// with a few quiet milliseconds before anything shows in its envelope, the
// more so under the previous note.
int64_t AttackLead(uint32_t rate) { return int64_t{rate} * 12 / 1000; }

// A rise of the level by this factor (about 3 dB) is an attack.
constexpr float kClearRise = 1.4f;

// The frequency of a MIDI note.
double NoteHz(int32_t note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace

int64_t ChopBlockLength(uint32_t rate) { return std::max<int64_t>(1, rate / 200); }

std::vector<float> BlockLevels(const PcmSpan& audio, int64_t start, int64_t end, int64_t blockLength,
                               const WorkProgress& progress) {
  std::vector<float> levels;
  const int64_t frames = audio.Frames();
  start = std::max<int64_t>(start, 0);
  end = std::min(end, frames);
  if (blockLength < 1 || start >= end || audio.channels < 1) return levels;
  const int channels = audio.channels;
  const int bits = audio.bitsPerSample;
  const bool readable = (bits == 8 || bits == 16 || bits == 24) && audio.formatTag != 3 &&
                        audio.blockAlign >= channels * (bits / 8);
  const int64_t count = (end - start + blockLength - 1) / blockLength;
  levels.reserve(static_cast<size_t>(count));
  ProgressTicker ticker(progress, static_cast<uint64_t>(count), kBlocksPerReport);
  // One width per loop (|value| reads a frame): this reads every frame of a
  // long file.
  const uint8_t* data = audio.bytes.data();
  const int64_t stride = audio.blockAlign;
  const auto measure = [&](auto value) {
    for (int64_t b = start; b < end; b += blockLength) {
      const int64_t stop = std::min(b + blockLength, end);
      float sum = 0.0f;
      if (readable) {
        for (int64_t f = b; f < stop; ++f) {
          const float v = value(data + f * stride);
          sum += v * v;
        }
      }
      levels.push_back(std::sqrt(sum / static_cast<float>(stop - b)));
      if (!ticker.Step()) return false;
    }
    return true;
  };
  // The frame's channels as a constant where it is mono.
  const auto measureWidth = [&](auto mono) {
    constexpr bool kMono = decltype(mono)::value;
    switch (bits) {
      case 8:
        return measure([channels](const uint8_t* frame) { return FrameValue(frame, kMono ? 1 : channels, 8); });
      case 16:
        return measure([channels](const uint8_t* frame) { return FrameValue(frame, kMono ? 1 : channels, 16); });
      case 24:
        return measure([channels](const uint8_t* frame) { return FrameValue(frame, kMono ? 1 : channels, 24); });
      default:
        return measure([channels, bits](const uint8_t* frame) { return FrameValue(frame, channels, bits); });
    }
  };
  const bool going = channels == 1 ? measureWidth(std::true_type{}) : measureWidth(std::false_type{});
  if (!going) return {};
  return levels;
}

std::vector<int64_t> TransientOnsets(const PcmSpan& audio, float threshold, int minSpacingMs,
                                     const std::function<int64_t(int64_t)>& snap, const WorkProgress& progress) {
  std::vector<int64_t> onsets;
  const int64_t blockLength = ChopBlockLength(audio.sampleRate);
  const int64_t minGap = static_cast<int64_t>(audio.sampleRate) * minSpacingMs / 1000;
  // Stopped, the level pass returns no levels, and so no onsets are found.
  const std::vector<float> level = BlockLevels(audio, 0, audio.Frames(), blockLength, progress);
  const auto count = static_cast<int64_t>(level.size());
  if (count < 2 * kContextBlocks + 1) return onsets;

  // The window's sum slides with w; it is re-added from scratch at a jump.
  auto windowMean = [&](int64_t w) {
    double sum = 0.0;
    for (int64_t k = w - kContextBlocks; k <= w + kContextBlocks; ++k) sum += level[static_cast<size_t>(k)];
    return sum / static_cast<double>(2 * kContextBlocks + 1);
  };
  const int64_t skip = (minGap / blockLength) / 2;
  int64_t lastOnset = -minGap;
  for (int64_t w = kContextBlocks; w < count - kContextBlocks; ++w) {
    const float here = level[static_cast<size_t>(w)];
    if (!(here > level[static_cast<size_t>(w - 1)] && here > level[static_cast<size_t>(w + 1)])) continue;
    if (w * blockLength - lastOnset < minGap) continue;
    const double mean = windowMean(w);
    if (!(here > threshold * mean + 0.001)) continue;

    // Walk back to the quiet block before the rise.
    const int64_t stopAt = lastOnset > 0 ? lastOnset / blockLength : w - kContextBlocks;
    int64_t onsetBlock = w;
    float runningMin = here;
    for (int64_t i = w; i > stopAt; --i) {
      const float v = level[static_cast<size_t>(i)];
      if (v < runningMin) {
        runningMin = v;
        onsetBlock = i;
      } else if (v > 1.2f * runningMin) {
        break;
      }
    }
    int64_t onset = onsetBlock * blockLength;
    // The quietest block can lie inside a slow attack (or the walk stopped
    // at a louder block on its way): a cut there loses the strike. It then
    // moves before the rise, as the chop by frequency cuts. Only a cut
    // already louder than where the rise began is inside it; a rise before
    // a quiet block belongs to the sound before.
    const int64_t earliest = std::max({int64_t{0}, lastOnset + 1, onset - AttackReach(audio.sampleRate)});
    // The rise is looked for only when some block before the cut is that
    // much quieter (the test below could not pass otherwise), and when the
    // cut lies within reach of the peak: at a hit the cut is already the
    // quietest block, and a cut far before its peak is in the quiet before
    // the rise, not inside it.
    const bool nearPeak = w * blockLength - onset <= AttackReach(audio.sampleRate);
    bool quieter = false;
    for (int64_t b = earliest / blockLength; nearPeak && b < onsetBlock && !quieter; ++b)
      quieter = level[static_cast<size_t>(onsetBlock)] > kClearRise * level[static_cast<size_t>(b)];
    const int64_t rise = quieter ? AttackStartBefore(audio, w * blockLength, earliest, blockLength) : -1;
    if (rise >= 0 && rise < onset &&
        level[static_cast<size_t>(onsetBlock)] > kClearRise * level[static_cast<size_t>(rise / blockLength)])
      onset = std::max(earliest, rise - AttackLead(audio.sampleRate));
    if (snap) onset = snap(onset);
    onsets.push_back(onset);
    lastOnset = onset;
    w += skip;
  }
  return onsets;
}

std::vector<Region> RegionsFromOnsets(std::vector<int64_t> onsets, int64_t frames, uint32_t rate) {
  if (onsets.empty()) {
    onsets.push_back(0);
  } else if (onsets.front() > static_cast<int64_t>(rate / 50)) {
    onsets.insert(onsets.begin(), 0);
  } else {
    onsets.front() = 0;
  }
  std::vector<Region> regions;
  for (size_t i = 0; i < onsets.size(); ++i) {
    const int64_t start = onsets[i];
    const int64_t end = i + 1 < onsets.size() ? onsets[i + 1] : frames;
    if (end - start <= kShortestDroppedRegion) continue;
    Region r;
    r.startSample = start;
    r.endSample = end;
    regions.push_back(r);
  }
  return regions;
}

int32_t MajorScaleNote(size_t index) {
  static constexpr int32_t kSteps[7] = {0, 2, 4, 5, 7, 9, 11};
  const size_t octave = index / 7;
  if (octave > 20) return 127;
  return std::clamp<int32_t>(kSteps[index % 7] + 12 * static_cast<int32_t>(octave) + 60, 0, 127);
}

void KeyRangesFromRoots(std::vector<Region>& regions, size_t count) {
  count = std::min(count, regions.size());
  for (size_t i = 0; i < count; ++i) {
    Region& r = regions[i];
    const int32_t note = r.rootNote;
    r.loKey = i == 0 ? 0 : std::min(note, regions[i - 1].rootNote + 1);
    r.hiKey = i + 1 == regions.size() ? 127 : std::min(note + 1, 127);
  }
}

void MapMajorScale(std::vector<Region>& regions, size_t count) {
  count = std::min(count, regions.size());
  for (size_t i = 0; i < count; ++i) regions[i].rootNote = MajorScaleNote(i);
  KeyRangesFromRoots(regions, count);
}

namespace {

// A low note (a plucked bass above all) can be read as its octave every
// other tenth of a second: its hops make short segments of the note and its
// octave, none as long as a note must be, and the note would be lost. Next
// segments an octave or two apart (or of one note) with at most a short gap
// between them, one of them too short to be a note, are one note: the one
// read the longest, its octave in doubt where it was also read higher. A leap of
// an octave between two notes long enough to stand alone is kept.
std::vector<NoteSegment> JoinOctaveFlips(std::vector<NoteSegment> segments, uint32_t rate) {
  const auto shortest = static_cast<int64_t>(rate * 0.2);
  const auto gap = static_cast<int64_t>(rate * 0.15);
  std::vector<NoteSegment> out;
  size_t i = 0;
  while (i < segments.size()) {
    size_t j = i + 1;
    const auto joins = [&](const NoteSegment& a, const NoteSegment& b) {
      return (b.note - a.note) % 12 == 0 && b.start - a.end <= gap &&
             (a.end - a.start < shortest || b.end - b.start < shortest);
    };
    while (j < segments.size() && joins(segments[j - 1], segments[j])) ++j;
    NoteSegment joined = segments[i];
    if (j > i + 1) {
      std::vector<std::pair<int32_t, int64_t>> heard;  // note, frames read
      for (size_t k = i; k < j; ++k) {
        auto it = std::find_if(heard.begin(), heard.end(), [&](const auto& h) { return h.first == segments[k].note; });
        if (it == heard.end()) it = heard.insert(heard.end(), {segments[k].note, 0});
        it->second += segments[k].end - segments[k].start;
      }
      joined.note = std::max_element(heard.begin(), heard.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
      // Its octave is in doubt where the detector doubted it in a part that
      // read it, or where it was also read higher: a repair raises a note,
      // and only to an octave that was heard. A doubtful reading under it
      // only bears it out.
      joined.octaveInDoubt = std::any_of(segments.begin() + static_cast<std::ptrdiff_t>(i),
                                         segments.begin() + static_cast<std::ptrdiff_t>(j),
                                         [&](const NoteSegment& s) {
                                           return s.note > joined.note || (s.note == joined.note && s.octaveInDoubt);
                                         });
      joined.end = segments[j - 1].end;
      // Notes a fifth or a fourth apart ringing together repeat at their
      // common period, an octave or two under them: a short reading leading
      // in that far under the note before, and two octaves or more under
      // the note joined (further than a low note flips), is the notes before
      // ringing on before this one was played, not its start.
      if (!out.empty()) {
        const int32_t before = out.back().note;
        size_t k = i;
        while (k + 1 < j && segments[k].note <= before - 12 && segments[k].note >= before - 24 &&
               segments[k].note <= joined.note - 24 && segments[k].end - segments[k].start < shortest)
          ++k;
        joined.start = segments[k].start;
      }
    }
    out.push_back(joined);
    i = j;
  }
  return out;
}

// Whether the pitch detector doubted the octave of |note| in a reading of
// it among segments [first, last): a join of readings keeps that doubt.
bool DoubtedWhereRead(const std::vector<NoteSegment>& segments, size_t first, size_t last, int32_t note) {
  return std::any_of(segments.begin() + static_cast<std::ptrdiff_t>(first),
                     segments.begin() + static_cast<std::ptrdiff_t>(last),
                     [&](const NoteSegment& s) { return s.note == note && s.octaveInDoubt; });
}

// An organ with a strong twelfth drawbar, or a synth tone whose third
// harmonic outweighs its fundamental for a moment, is read as that harmonic
// (an octave and a fifth up) for some hops in the middle of a held note:
// the note's readings on either side are each shorter than a note must be,
// and the note is lost (every note of a detached wind phrase went so).
// Readings of a note and of the twelfth over it by turns, right against one
// another (a hop or two apart at most), every one of them too short to be a
// note and together as long as one, the twelfth read once and for less time
// than the note, are that note. A note read for a note's length on its own,
// before or after such a reading, is left as read, and so is a short
// reading a twelfth over a note it does not touch.
std::vector<NoteSegment> JoinTwelfthReadings(std::vector<NoteSegment> segments, uint32_t rate) {
  const auto shortest = static_cast<int64_t>(rate * 0.2);
  const auto touching = static_cast<int64_t>(rate * 0.025);
  const auto apart = static_cast<int64_t>(rate * 0.06);
  constexpr int32_t kTwelfth = 19;
  const auto isShort = [&](const NoteSegment& s) { return s.end - s.start < shortest; };
  std::vector<NoteSegment> out;
  size_t i = 0;
  while (i < segments.size()) {
    // The run of short readings from i on, each touching the one before
    // and a twelfth from it.
    size_t j = i + 1;
    while (j < segments.size() && isShort(segments[j - 1]) && isShort(segments[j]) &&
           std::abs(segments[j].note - segments[j - 1].note) == kTwelfth &&
           segments[j].start - segments[j - 1].end <= touching)
      ++j;
    // The twelfth is read once, for less time than the note under it: a
    // note read as the twelfth under it (a bowed string's low note read at
    // three periods) by turns names neither surely.
    const int32_t note = j > i + 1 ? std::min(segments[i].note, segments[i + 1].note) : segments[i].note;
    size_t twelfths = 0;
    int64_t heard = 0;  // frames read as |note| less those read as its twelfth
    for (size_t k = i; k < j; ++k) {
      twelfths += segments[k].note != note;
      heard += (segments[k].note == note ? 1 : -1) * (segments[k].end - segments[k].start);
    }
    // Notes a fifth apart ringing together repeat at their common period,
    // an octave under the lower one and a twelfth under the upper one: a
    // note struck a fifth over a ringing note reads so, and the note under
    // that twelfth is the ringing note's octave, no note of its own.
    const bool underTheNoteBefore = !out.empty() && segments[i].start - out.back().end <= apart &&
                                    out.back().note > note && (out.back().note - note) % 12 == 0;
    if (j == i + 1 || twelfths != 1 || heard <= 0 || underTheNoteBefore ||
        segments[j - 1].end - segments[i].start < shortest) {
      out.insert(out.end(), segments.begin() + static_cast<std::ptrdiff_t>(i),
                 segments.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
      continue;
    }
    NoteSegment joined = segments[i];
    joined.note = note;
    joined.end = segments[j - 1].end;
    joined.octaveInDoubt = DoubtedWhereRead(segments, i, j, joined.note);
    out.push_back(joined);
    i = j;
  }
  return out;
}

// A voice or a bow with a vibrato swinging across the middle between two
// semitones is read now as one and now as the other, each reading shorter
// than a note must be: the note would be lost (a voice sung at a note, its
// swing a little flat of it, got no region). Short readings of two notes a
// semitone apart by turns, four or more with at most a short gap between
// them, are one note: the one read the longest. A vibrato swings five or six
// times a second, so that a held note crosses over and back at least twice;
// a single swing there and back is a scoop or a breath (the murmur before a
// choir's first note), and a reading that does not swing back is the blur
// of a change: both are left alone. Swings that settle into a steady
// reading of one of the two notes are that note's start (a struck note
// beating with a ringing neighbour).
std::vector<NoteSegment> JoinSemitoneSwings(std::vector<NoteSegment> segments, uint32_t rate) {
  const auto shortest = static_cast<int64_t>(rate * 0.2);
  const auto gap = static_cast<int64_t>(rate * 0.06);
  constexpr size_t kTurns = 4;
  std::vector<NoteSegment> out;
  size_t i = 0;
  while (i < segments.size()) {
    // Segment k goes on the swing from i: a semitone from the one before,
    // the note read before that again, both short, close together.
    const auto swings = [&](size_t k) {
      const NoteSegment& a = segments[k - 1];
      const NoteSegment& b = segments[k];
      return std::abs(b.note - a.note) == 1 && b.start - a.end <= gap && a.end - a.start < shortest &&
             b.end - b.start < shortest && (k - 1 == i || segments[k - 2].note == b.note);
    };
    size_t j = i + 1;
    while (j < segments.size() && swings(j)) ++j;
    if (j - i < kTurns) {
      out.push_back(segments[i]);
      ++i;
      continue;
    }
    const int32_t one = segments[i].note, other = segments[i + 1].note;
    int64_t heard = 0;  // frames read as |other| less those read as |one|
    for (size_t k = i; k < j; ++k) heard += (segments[k].note == other ? 1 : -1) * (segments[k].end - segments[k].start);
    NoteSegment joined = segments[i];
    joined.note = heard > 0 ? other : one;
    joined.end = segments[j - 1].end;
    if (j < segments.size() && segments[j].start - joined.end <= gap &&
        segments[j].end - segments[j].start >= shortest && (segments[j].note == one || segments[j].note == other)) {
      joined.note = segments[j].note;
      joined.end = segments[j].end;
      ++j;
    }
    // Its octave is in doubt where the detector doubted it in a part that
    // read it.
    joined.octaveInDoubt = DoubtedWhereRead(segments, i, j, joined.note);
    out.push_back(joined);
    i = j;
  }
  return out;
}

// Whether a short reading is sure enough of its note to stand alone as one
// (with no pitch read around it): from 80 Hz up, where the 50 ms the pitch
// is read over hold four periods or more. A lower note's short reading may
// be an octave flip or the first periods of a slow pluck, which last a few
// hops; a low note read steadily for nine tenths of a note's length (a
// detached bass note let go a little early, read 0.19 s) is sure.
bool SureEnoughToStandAlone(const NoteSegment& seg, uint32_t rate) {
  return NoteHz(seg.note) >= 80.0 || seg.end - seg.start >= static_cast<int64_t>(rate * 0.18);
}

}  // namespace

MelodySegments PrepareMelodySegments(std::vector<NoteSegment> segments, uint32_t rate) {
  MelodySegments out;
  const auto shortest = static_cast<int64_t>(rate * 0.2);
  const std::vector<NoteSegment> read = segments;
  segments = JoinTwelfthReadings(std::move(segments), rate);
  segments = JoinOctaveFlips(std::move(segments), rate);
  segments = JoinSemitoneSwings(std::move(segments), rate);
  // A struck bar's pitch is recognised two hops into it and fades into no
  // clear pitch long before it stops sounding: a xylophone note played for a
  // quarter of a second reads as a segment of a tenth. A short segment with
  // no pitch read for 60 ms (as long as the shortest reading kept) before it
  // (or nothing before it) and after it, whose next segment starts 0.2 s or
  // more after it, is such a note, not a passing reading of the notes around
  // it (a scoop, an octave, the blur of a change lie right against them,
  // within the hop or two a change takes to be confirmed). Only a sure
  // reading: one note throughout (not octaves by turns, joined), its octave
  // not in doubt, and SureEnoughToStandAlone.
  const auto apart = static_cast<int64_t>(rate * 0.06);
  std::vector<NoteSegment> notes;
  for (size_t i = 0; i < segments.size(); ++i) {
    const NoteSegment& seg = segments[i];
    const auto earlier = [](const NoteSegment& a, const NoteSegment& b) {
      return a.start < b.start || (a.start == b.start && a.end < b.end);
    };
    // The last bar of a phrase fades as fast as the others, with no next
    // note to be measured against: it is kept where a note comes before it
    // (a single short reading on its own stays too short to be a note).
    const bool last = i > 0 && i + 1 == segments.size();
    const bool alone = (last || i + 1 < segments.size()) && !seg.octaveInDoubt &&
                       SureEnoughToStandAlone(seg, rate) &&
                       std::binary_search(read.begin(), read.end(), seg, earlier) &&
                       (i == 0 || seg.start - segments[i - 1].end >= apart) &&
                       (last || (segments[i + 1].start - seg.end >= apart &&
                                 segments[i + 1].start - seg.start >= shortest));
    (seg.end - seg.start >= shortest || alone ? notes : out.dropped).push_back(seg);
  }
  segments = std::move(notes);

  // Each repair raises a note an octave, judged against the notes detected
  // for its neighbours, never against notes already repaired (one repair
  // would otherwise carry into every later note), and only where the
  // detector itself was unsure of the octave: a clear reading is kept, be
  // it a falling melody. The first rule that fits a note repairs it.
  std::vector<NoteSegment>& s = segments;
  const size_t n = s.size();
  std::vector<int32_t> detected(n);
  for (size_t i = 0; i < n; ++i) detected[i] = s[i].note;
  for (size_t i = 1; i < n; ++i) {
    if (!s[i].octaveInDoubt) continue;
    const int32_t before = detected[i - 1];
    const int32_t here = detected[i];
    if (here == before - 12) {
      // An octave under the note before: the detector heard the octave below.
      // Not where it was joined from readings by turns whose first is this
      // very note, sure of its octave and as long as a note: the doubt then
      // comes only from the shorter readings after it. Notes a fifth apart
      // ringing together repeat at their common period, an octave under the
      // lower one, and a note plucked a fifth over the note before is read
      // there, surely and for a note's length, before the readings wander
      // (the second notes of arpeggios were lost into the first).
      const auto first =
          std::find_if(read.begin(), read.end(), [&](const NoteSegment& r) { return r.start == s[i].start; });
      if (first != read.end() && first->note == here && !first->octaveInDoubt &&
          first->end - first->start >= shortest && first->end < s[i].end)
        continue;
      s[i].note = before;
    } else if (i + 1 < n && here < before && here == detected[i + 1] - 12) {
      // A dip between a note and the octave above the next one.
      s[i].note = detected[i + 1];
    } else if (here < before) {
      // Still lower than the note before: an octave up.
      s[i].note = std::min(here + 12, 127);
    } else {
      continue;
    }
    ++out.corrections;
  }
  for (const NoteSegment& seg : s) {
    if (!out.segments.empty() && out.segments.back().note == seg.note) {
      out.segments.back().end = seg.end;
    } else {
      out.segments.push_back(seg);
    }
  }
  return out;
}

int64_t AttackStartBefore(const PcmSpan& audio, int64_t frame, int64_t earliest, int64_t period) {
  const int64_t frames = audio.Frames();
  const int64_t rate = audio.sampleRate;
  if (rate < 1000 || frame <= 0 || frame > frames) return -1;
  earliest = std::clamp<int64_t>(earliest, 0, frame);
  // The envelope at t is the largest |x| over the period before t: it holds
  // still over a steady note and rises with the first louder sample.
  const int64_t width = std::clamp<int64_t>(period, rate / 1000, rate / 40);
  const int64_t span = rate / 100;   // a rise is measured over 10 ms
  const int64_t latest = std::min(frames - span, frame + span);
  if (latest <= earliest) return -1;
  const int64_t first = earliest - width;
  const std::vector<float> x = MonoFrames(audio, first, latest + span - first);
  std::vector<float> env(static_cast<size_t>(latest + span - earliest + 1));
  const auto count = static_cast<int64_t>(x.size());
  std::vector<float> magnitude(x.size());
  bool unordered = false;  // a NaN sample: the peaks are taken as they come
  for (size_t i = 0; i < x.size(); ++i) {
    magnitude[i] = std::fabs(x[i]);
    unordered |= std::isnan(x[i]);
  }
  // env[t] covers x over [t - width, t), x[i] being frame first + i: from
  // t = earliest on (i = width) the window lies inside x.
  if (!unordered) {
    // Over blocks of |width| from x's start, the largest |x| from each
    // frame to its block's end (tail) and from its block's start to it
    // (head): a window of |width| spans the tail of one block and the head
    // of the next.
    std::vector<float> head(x.size()), tail(x.size());
    const auto w = static_cast<size_t>(width);
    for (size_t b = 0; b < x.size(); b += w) {
      const size_t e = std::min(x.size(), b + w);
      head[b] = magnitude[b];
      for (size_t i = b + 1; i < e; ++i) head[i] = std::max(head[i - 1], magnitude[i]);
      tail[e - 1] = magnitude[e - 1];
      for (size_t i = e - 1; i-- > b;) tail[i] = std::max(tail[i + 1], magnitude[i]);
    }
    for (size_t i = w; i <= x.size(); ++i) env[i - w] = std::max(tail[i - w], head[i - 1]);
  } else {
    // Indices into x with decreasing |x|, from peaks[front] to
    // peaks[back - 1]: each index comes in once, so the queue never wraps.
    std::vector<int64_t> peaks(x.size());
    size_t front = 0, back = 0;
    for (int64_t i = 0; i <= count; ++i) {
      const int64_t t = first + i;
      while (front < back && peaks[front] < i - width) ++front;
      if (t >= earliest)
        env[static_cast<size_t>(t - earliest)] = front == back ? 0.0f : magnitude[static_cast<size_t>(peaks[front])];
      if (i == count) break;
      const float here = magnitude[static_cast<size_t>(i)];
      while (front < back && magnitude[static_cast<size_t>(peaks[back - 1])] <= here) --back;
      peaks[back++] = i;
    }
  }
  const auto at = [&](int64_t t) { return env[static_cast<size_t>(t - earliest)]; };

  // The steepest rise: the largest growth of the envelope over 10 ms (the
  // later of equal ones).
  constexpr float kFloor = 1e-4f;  // -80 dBFS: silence is not divided by
  // growth[t - earliest] for t from earliest to latest, all divided at once.
  std::vector<float> growth(static_cast<size_t>(latest - earliest + 1));
  for (size_t k = 0; k < growth.size(); ++k)
    growth[k] = env[k + static_cast<size_t>(span)] / std::max(env[k], kFloor);
  const auto growthAt = [&](int64_t t) { return growth[static_cast<size_t>(t - earliest)]; };
  int64_t steepest = -1;
  float best = 0.0f;
  for (int64_t t = earliest; t <= latest; ++t) {
    if (growthAt(t) >= best) {
      best = growthAt(t);
      steepest = t;
    }
  }
  if (steepest < 0 || best < kClearRise) return -1;
  // The first rise nearly as steep (seven tenths of its growth) is the
  // attack; a later one is the note swelling on.
  constexpr float kSteepShare = 0.7f;
  for (int64_t t = earliest; t < steepest; ++t) {
    if (growthAt(t) >= std::max(kClearRise, kSteepShare * best)) {
      steepest = t;
      break;
    }
  }
  // The rise begins after the last frame still at the quiet level before it.
  const int64_t from = std::max(earliest, steepest - span);
  float quiet = at(steepest);
  for (int64_t t = from; t <= steepest; ++t) quiet = std::min(quiet, at(t));
  const float level = std::max(quiet * 1.1f, kFloor);
  int64_t start = steepest;
  for (int64_t t = steepest + span; t >= from; --t) {
    if (at(t) <= level) {
      start = t;
      break;
    }
  }
  return start;
}

namespace {

// The mismatch of a note with itself a lag earlier, on a grid of points:
// the window [t - width, t) against the one |lag| frames before it, as a
// share of their energy. 0 where only the note sounds; it grows with the
// square of anything else. Holds the audio's mono frames from |base| on.
class LagMismatch {
 public:
  // Lags measured in one pass over the audio. Each lag's running sum of
  // squared differences is a chain of additions that waits on the one
  // before; several lags side by side keep the processor busy while each
  // waits, and each lag's sums stay those it would get alone.
  static constexpr size_t kLanes = 8;

  LagMismatch(const PcmSpan& audio, int64_t base, int64_t last)
      : audio_(audio), base_(base), x_(MonoFrames(audio, base, last - base + 1)) {
    energy_.assign(x_.size() + 1, 0.0);
    for (size_t j = 0; j < x_.size(); ++j) energy_[j + 1] = energy_[j] + double{x_[j]} * x_[j];
  }

  // The energy of the window [t - width, t).
  double Energy(int64_t t, int64_t width) const { return energy_[t - base_] - energy_[t - base_ - width]; }

  // The mismatch at the lags lowest, lowest + 1, ... (|count| of them, at
  // most kLanes) at the points first, first + step, ... (as many as out[0]
  // holds; out[i] for lag lowest + i, each as long as out[0]); the
  // differences are summed only as far as the last.
  void At(int64_t lowest, size_t count, int64_t width, int64_t first, int64_t step,
          std::span<std::vector<double>> out) {
    if (count == 0 || out[0].empty()) return;
    const size_t points = out[0].size();
    const int64_t n = std::min(static_cast<int64_t>(x_.size()),
                               first + static_cast<int64_t>(points - 1) * step - base_);
    // Lane l holds the lag top - l, so that the lanes read the frames a
    // lag back side by side; lanes past |count| sum lags nobody reads.
    const int64_t top = lowest + static_cast<int64_t>(kLanes) - 1;
    const auto lagOf = [top](size_t l) { return top - static_cast<int64_t>(l); };
    // diff_[j * kLanes + l]: the sum of the squared differences at lag l
    // over [lag, j), 0 up to the lag.
    // Every sum read is written first (each lane from 0 to n): the buffer
    // is not cleared, a megabyte for a low note.
    const size_t size = (x_.size() + 1) * kLanes;
    if (diffSize_ < size) {
      diff_ = std::make_unique_for_overwrite<double[]>(size);
      diffSize_ = size;
    }
    const float* x = x_.data();
    double* diff = diff_.get();
    const int64_t joint = std::min(top, n);  // from here on every lane sums
    for (size_t l = 0; l < kLanes; ++l) {
      const int64_t lag = lagOf(l);
      for (int64_t j = 0; j <= std::min(lag, n); ++j) diff[j * kLanes + l] = 0.0;
      for (int64_t j = lag; j < joint; ++j) {
        const double d = double{x[j]} - x[j - lag];
        diff[(j + 1) * kLanes + l] = diff[j * kLanes + l] + d * d;
      }
    }
    double sum[kLanes];
    for (size_t l = 0; l < kLanes; ++l) sum[l] = diff[joint * kLanes + l];
    for (int64_t j = joint; j < n; ++j) {
      const double here = x[j];
      const float* back = x + (j - top);  // back[l] = x[j - lagOf(l)]
      double* next = diff + (j + 1) * kLanes;
      for (size_t l = 0; l < kLanes; ++l) {
        const double d = here - back[l];
        sum[l] = sum[l] + d * d;
        next[l] = sum[l];
      }
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t l = kLanes - 1 - i;
      const int64_t lag = lagOf(l);
      std::vector<double>& o = out[i];
      for (size_t k = 0; k < points; ++k) {
        const int64_t t = first + static_cast<int64_t>(k) * step - base_;
        if (t - lag - width < 0) {
          o[k] = Direct(t, width, lag);
          continue;
        }
        const double e = energy_[t] - energy_[t - width] + energy_[t - lag] - energy_[t - lag - width] + 1e-9;
        o[k] = (diff[t * kLanes + l] - diff[(t - width) * kLanes + l]) / e;
      }
    }
  }

 private:
  // The mismatch at a point whose earlier window begins before the frames
  // held (a lag at the top of the vibrato's range over several periods),
  // summed from the audio itself.
  double Direct(int64_t t, int64_t width, int64_t lag) const {
    const std::vector<float> y = MonoFrames(audio_, base_ + t - lag - width, lag + width);
    double diff = 0.0, energy = 1e-9;
    for (int64_t i = 0; i < width; ++i) {
      const double a = y[static_cast<size_t>(lag + i)], b = y[static_cast<size_t>(i)];
      diff += (a - b) * (a - b);
      energy += a * a + b * b;
    }
    return diff / energy;
  }

  PcmSpan audio_;
  int64_t base_;
  std::vector<float> x_;
  std::vector<double> energy_;
  std::unique_ptr<double[]> diff_;
  size_t diffSize_ = 0;
};

// Whether the level falls under a tenth (-20 dB) of its level at |from|
// somewhere before |to|, measured over 5 ms blocks.
bool FallsQuietBetween(const PcmSpan& audio, int64_t from, int64_t to) {
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  const std::vector<float> level = BlockLevels(audio, from, to, block);
  if (level.size() < 2) return false;
  for (const float v : level)
    if (v < 0.1f * level.front()) return true;
  return false;
}

// Whether the level falls under a tenth of its level at |from| somewhere
// before |to| and is still under it over the 10 ms before |to| (5 ms
// blocks): a note let go dies away and the sound stays quiet until the next
// note's rise. Where it comes back up before the rise, the dip was the note
// before cut off as the next one began, that note already sounding, only
// swelling in over its first periods (a low legato note, a synth bass whose
// filter opens): the rise then lies some way into it.
bool StaysQuietUntil(const PcmSpan& audio, int64_t from, int64_t to) {
  if (!FallsQuietBetween(audio, from, to)) return false;
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  const std::vector<float> level = BlockLevels(audio, from, to, block);
  if (level.size() < 3) return true;
  return std::max(level[level.size() - 1], level[level.size() - 2]) < 0.1f * level.front();
}

// The share of the energy of frames [from, to) that a scaled copy of the
// stretch one lag earlier explains, at the lag within 3% of |period| that
// explains the most: 1 for a sound repeating at that period however fast
// it dies away. 0 where the frames reach outside the data.
double ShareRepeatingAt(const PcmSpan& audio, int64_t from, int64_t to, int64_t period) {
  const int64_t lowest = std::max<int64_t>(1, period * 97 / 100), highest = period * 103 / 100 + 1;
  const int64_t first = from - highest;
  if (period < 2 || first < 0 || to > audio.Frames() || to <= from) return 0.0;
  const std::vector<float> x = MonoFrames(audio, first, to - first);
  const auto at = [&](int64_t t) { return double{x[static_cast<size_t>(t - first)]}; };
  double energy = 0.0;
  for (int64_t t = from; t < to; ++t) energy += at(t) * at(t);
  double best = 0.0;
  for (int64_t lag = lowest; lag <= highest; ++lag) {
    double cross = 0.0, earlier = 0.0;
    for (int64_t t = from; t < to; ++t) {
      cross += at(t) * at(t - lag);
      earlier += at(t - lag) * at(t - lag);
    }
    if (energy > 0.0 && earlier > 0.0) best = std::max(best, cross * cross / (energy * earlier));
  }
  return best;
}

// Whether the sound over the 20 ms before |rise| (up to 2 ms before it) is
// a note of |period| alone, however its level falls: scaled to match, it
// leaves less than a hundredth of its energy unlike itself one period
// earlier (at the lag within 3% that matches best). A note let go fades
// so until the next is plucked; a note come in under it well before its
// rise (tens of milliseconds) shows its own period in more than that by
// then.
bool FadesAloneBefore(const PcmSpan& audio, int64_t rise, int64_t period) {
  const int64_t ms = audio.sampleRate / 1000;
  return ShareRepeatingAt(audio, rise - 20 * ms, rise - 2 * ms, period) > 0.99;
}

// How far the sound rising at |rise| climbs: its loudest 5 ms block within
// 30 ms over the loudest of the 10 ms before the rise (0 where either lies
// outside the audio, 1 where it does not climb).
float RiseGain(const PcmSpan& audio, int64_t rise) {
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  const std::vector<float> before = BlockLevels(audio, rise - 2 * block, rise, block);
  const std::vector<float> after = BlockLevels(audio, rise, rise + 6 * block, block);
  if (before.empty() || after.empty()) return 0.0f;
  const float quiet = *std::max_element(before.begin(), before.end());
  const float loud = *std::max_element(after.begin(), after.end());
  return loud > quiet ? loud / std::max(quiet, 1e-9f) : 1.0f;
}

// Whether the sound rising at |rise| is struck: within 30 ms it is 12 dB
// above the 10 ms before the rise (5 ms blocks).
bool Struck(const PcmSpan& audio, int64_t rise) { return RiseGain(audio, rise) > 4.0f; }

// Whether the note before, of period |previous|, sounds on alone from where
// its period broke at |change| up to 2 ms before |rise|, and the next note,
// of period |own|, comes in only at that rise: over that stretch the sound
// still repeats at the note before's period (scaled to match, at the lag
// within 3% that matches best, it explains 95% of the energy or more, 90%
// where the note beat with itself while held) and
// at the new note's explains no more than half of it (or, the notes within
// a tone, leaves ten times as much unexplained as at the note before's),
// and at the rise the level climbs 6 dB or more within 30 ms. A release
// drifting in pitch or colour breaks the period comparison over several
// periods without any other note sounding; a note come in under the note
// before shows its own period in that stretch as well (a note on a
// harmonic of the note before repeats at both periods), and one swelling
// in climbs slower.
bool ReleaseAloneUntilRise(const PcmSpan& audio, int64_t change, int64_t rise, int64_t previous, int64_t own) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || rise - 2 * ms <= change) return false;
  const double alone = ShareRepeatingAt(audio, change, rise - 2 * ms, previous);
  if (alone < 0.95) {
    // A note of detuned oscillators beating with one another already leaves
    // 1.5% or more unlike itself while held (over as long a stretch before
    // the break), and as it dies away and drifts its release leaves more:
    // there 90% suffices (synth wind notes let go well before the next were
    // cut 60-110 ms before their note-on, into that release).
    const double held = ShareRepeatingAt(audio, change - (rise - 2 * ms - change), change, previous);
    if (alone < 0.9 || !(held > 0.0 && held < 0.985)) return false;
  }
  // Within a tone of each other the two periods lie so near that a smooth
  // wave (few partials) matches itself well at either: the note before
  // alone still explains most of its energy at the new note's period (a
  // soft string's release a semitone over the next note left 5% unlike
  // itself there, 0.35% at its own period, and its next note was cut 60 ms
  // early, into that release). There the new note shows only where its
  // period leaves less than ten times as much unexplained as the note
  // before's.
  const double ownShare = ShareRepeatingAt(audio, change, rise - 2 * ms, own);
  const bool withinATone = std::max(own, previous) * 8 <= std::min(own, previous) * 9;
  if (ownShare > 0.5 && !(withinATone && 1.0 - ownShare > 10.0 * (1.0 - alone))) return false;
  return RiseGain(audio, rise) >= 2.0f;
}

// Whether the sound rising at |rise| is struck hard over what rings before
// it: 16 dB up within 30 ms, and no more than 3 dB louder still over the
// 30 ms after that. A strike peaks at once; a reed, a voice or a bow coming
// in after a quieter stretch may climb as far but goes on swelling.
bool StruckHard(const PcmSpan& audio, int64_t rise) {
  if (RiseGain(audio, rise) < 6.3f) return false;
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  const std::vector<float> strike = BlockLevels(audio, rise, rise + 6 * block, block);
  const std::vector<float> after = BlockLevels(audio, rise + 6 * block, rise + 12 * block, block);
  if (strike.empty() || after.empty()) return false;
  return *std::max_element(after.begin(), after.end()) <= 1.41f * *std::max_element(strike.begin(), strike.end());
}

// Whether a note is struck at |rise| over one still ringing at |period|:
// what does not repeat at that period (the sound less its copy one period
// earlier, at the lag within 3% that repeats best over the 20 ms before)
// climbs 16 dB within 30 ms over the 10 ms before the rise, as a strike
// does, and falls by 15% or more over the 30 ms after that. The ringing
// note keeps the level up, so that the sound as a whole climbs only a few
// dB; a reed or a bow tongued in over the note before climbs as far but
// holds its level.
bool StruckOverRinging(const PcmSpan& audio, int64_t rise, int64_t period) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000, block = std::max<int64_t>(1, rate / 200);
  const int64_t lowest = std::max<int64_t>(1, period * 97 / 100), highest = period * 103 / 100 + 1;
  const int64_t first = rise - 20 * ms - highest;
  if (period < 2 || first < 0 || rise + 12 * block > audio.Frames()) return false;
  const std::vector<float> x = MonoFrames(audio, first, rise + 12 * block - first);
  const auto at = [&](int64_t t) { return x[static_cast<size_t>(t - first)]; };
  int64_t lag = period;
  double least = std::numeric_limits<double>::infinity();
  for (int64_t l = lowest; l <= highest; ++l) {
    double e = 0.0;
    for (int64_t t = rise - 20 * ms; t < rise - 2 * ms; ++t) {
      const double d = at(t) - at(t - l);
      e += d * d;
    }
    if (e < least) {
      least = e;
      lag = l;
    }
  }
  const auto peak = [&](int64_t from, int64_t to) {
    float m = 0.0f;
    for (int64_t t = from; t < to; ++t) m = std::max(m, std::fabs(at(t) - at(t - lag)));
    return m;
  };
  const float before = peak(rise - 2 * block, rise), strike = peak(rise, rise + 6 * block);
  const float after = peak(rise + 6 * block, rise + 12 * block);
  return strike >= 6.3f * std::max(before, 1e-9f) && after <= 0.85f * strike;
}

// Where a note was struck over the note before, of |period|, that rings on
// so loud that the level climbs too little to show a rise and its period
// breaks nowhere (a note on one of its harmonics, or one a pitch track
// reads so): the latest frame from |from| to |to| at which a strike shows
// over the ringing note (StruckOverRinging), -1 where none does. Looked at
// every millisecond, a strike shows from up to some 10 ms before its rise
// on, until the rise enters the stretch measured before it: the last
// frame of that run is the rise. A run reaching past |to| has not ended
// there; one under 5 ms long is a ripple of the ringing note, not a strike.
int64_t StrikeUnderRingingBefore(const PcmSpan& audio, int64_t from, int64_t to, int64_t period) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || period < 2 || to <= from) return -1;
  int64_t t = to;
  while (t >= from && StruckOverRinging(audio, t, period)) t -= ms;
  for (; t >= from; t -= ms) {
    if (!StruckOverRinging(audio, t, period)) continue;
    int64_t first = t;
    while (first - ms >= from && StruckOverRinging(audio, first - ms, period)) first -= ms;
    if (t - first >= 5 * ms) return t;
    t = first;
  }
  return -1;
}

// Whether the note before, of period |previous|, was let go where its period
// broke at |change| and the next note struck only at |rise|: from the break
// up to 2 ms before the rise (3 ms of it or more) the sound is still that
// note alone, however fast it now dies away (scaled to match, it leaves
// under half a hundredth of its energy unlike itself one period earlier, at
// the lag within 3% that matches best), and at the rise the envelope (the
// largest |x| over |width|) climbs 5 dB or more within 4 ms, as a strike
// does. A damper or a release speeds the note's decay and breaks its period
// without any other note sounding; a note come in legato under the note
// before shows in that stretch already, and one whose body swells in after
// a soft start climbs slower.
bool LetGoBeforeStrike(const PcmSpan& audio, int64_t change, int64_t rise, int64_t previous, int64_t width) {
  const int64_t ms = audio.sampleRate / 1000;
  const int64_t highest = previous * 103 / 100 + 1;
  if (ms < 1 || previous < 2 || width < 1 || rise - 2 * ms - change < 3 * ms || change < highest || rise < width ||
      rise + 4 * ms > audio.Frames())
    return false;
  if (!(ShareRepeatingAt(audio, change, rise - 2 * ms, previous) > 0.995)) return false;
  const std::vector<float> x = MonoFrames(audio, rise - width, width + 4 * ms);
  double before = 0.0, after = 0.0;
  for (int64_t j = 0; j < width + 4 * ms; ++j) {
    const double v = std::fabs(x[static_cast<size_t>(j)]);
    if (j < width) before = std::max(before, v);
    if (j >= 4 * ms) after = std::max(after, v);
  }
  return after >= 1.8 * std::max(before, 1e-4);
}

// The attack of a file's first note, given the rise |start| found before
// |frame|, where the note was recognised, with the envelope over |period|.
// The envelope of the file's first frames reads the frames before the file
// as silence, so that a recording's noise floor rises out of nothing at
// frame 0, steeper than a gentle attack: a phrase with a quiet lead-in got
// its first region at 0 instead of on its first note. A rise that close to
// the file's start is looked for again from there on, where the quiet
// before it lies in the file itself; the later rise is the attack where the
// sound before it stays under a tenth (-20 dB) of the note's up to where it
// was recognised (at least 30 ms on), each its loudest 5 ms block. A file
// that starts loud on its note keeps its rise at the start.
int64_t PastTheFilesOwnStart(const PcmSpan& audio, int64_t frame, int64_t start, int64_t period) {
  const int64_t rate = audio.sampleRate;
  const int64_t width = std::clamp<int64_t>(period, rate / 1000, rate / 40);  // as AttackStartBefore reads
  if (start >= width) return start;
  const int64_t later = AttackStartBefore(audio, frame, width, period);
  if (later <= start) return start;
  const int64_t block = std::max<int64_t>(1, rate / 200);
  const std::vector<float> before = BlockLevels(audio, 0, later, block);
  const std::vector<float> note = BlockLevels(audio, later, std::max(frame, later + 30 * rate / 1000), block);
  if (before.empty() || note.empty()) return start;
  const float quiet = *std::max_element(before.begin(), before.end());
  const float loud = *std::max_element(note.begin(), note.end());
  return quiet < 0.1f * loud ? later : start;
}

// Where a sound found rising at |rise| rises at all: the rise is measured
// over 10 ms, and its start taken where the envelope last stood as low as
// its lowest over the 10 ms before that, so that over a level that wavers
// by a few dB (beating partials, a tremolo) the start lands on a dip of the
// note before up to 20 ms before the next note comes in (synth, organ and
// electric piano notes were cut 20-30 ms before their note-on, into the
// note before). Over the envelope AttackStartBefore reads (the largest |x|
// over |period|) at 1 ms steps: where it stays within a tenth over its
// highest of the 10 ms before |rise| for 5 ms or more, then climbs 6 dB
// over that within 10 ms, the rise is the last step still within that
// band. |rise| itself where the sound grows at once (out of silence, a
// swell), or never climbs that far.
int64_t PastWaverBefore(const PcmSpan& audio, int64_t rise, int64_t period) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000;
  if (ms < 1 || rise < 0) return rise;
  const int64_t width = std::clamp<int64_t>(period, ms, rate / 40);
  constexpr size_t kBefore = 10, kSteps = 20, kClimb = 10, kLeast = 5;
  constexpr float kFloor = 1e-4f;
  const auto step = static_cast<size_t>(ms);
  const size_t steps = kBefore + kSteps + kClimb + 1;
  const std::vector<float> x =
      MonoFrames(audio, rise - static_cast<int64_t>(kBefore) * ms - width, width + static_cast<int64_t>(steps) * ms);
  if (x.size() < static_cast<size_t>(width) + steps * step) return rise;
  // env[k] is the envelope at rise + (k - kBefore) ms.
  std::vector<float> env(steps, 0.0f);
  for (size_t k = 0; k < steps; ++k)
    for (size_t j = k * step; j < k * step + static_cast<size_t>(width); ++j) env[k] = std::max(env[k], std::fabs(x[j]));
  const float top = *std::max_element(env.begin(), env.begin() + kBefore + 1);
  const float bottom = *std::min_element(env.begin(), env.begin() + kBefore + 1);
  if (top < kFloor || bottom < 0.5f * top) return rise;
  size_t last = kBefore;
  while (last < kBefore + kSteps && env[last + 1] <= 1.1f * top && env[last + 1] >= bottom) ++last;
  if (last < kBefore + kSteps && env[last + 1] < bottom) return rise;
  if (last - kBefore < kLeast || last == kBefore + kSteps) return rise;
  if (env[last + kClimb] < 2.0f * top) return rise;
  return rise + static_cast<int64_t>(last - kBefore) * ms;
}

// Where a sound found rising at |rise| jumps to its note: a stretch that
// only creeps up a few dB before an abrupt climb (out of the note before's
// release) reads as the start of the rise, up to 25 ms before the note is
// heard. Over the envelope AttackStartBefore reads (the largest |x| over
// |period|) at 1 ms steps: where it climbs 6 dB or more within 3 ms, at
// least four times as fast as it crept up before, having crept no more
// than 10 dB over the level at |rise| and for 5 ms or more, the rise is
// the last step before that climb. |rise| itself where the sound climbs
// steadily from there (a swell, a pluck's body growing out of its pick).
int64_t JumpAfterCreep(const PcmSpan& audio, int64_t rise, int64_t period) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000;
  if (ms < 1 || rise < 0) return rise;
  const int64_t width = std::clamp<int64_t>(period, ms, rate / 40);
  constexpr size_t kSteps = 25, kClimb = 3;
  constexpr float kFloor = 1e-4f;
  const std::vector<float> x = MonoFrames(audio, rise - width, width + static_cast<int64_t>(kSteps + kClimb) * ms);
  if (x.size() < static_cast<size_t>(width) + (kSteps + kClimb) * static_cast<size_t>(ms)) return rise;
  std::vector<float> env(kSteps + kClimb + 1, 0.0f);
  for (size_t k = 0; k < env.size(); ++k) {
    const size_t end = std::min(x.size(), static_cast<size_t>(width) + k * static_cast<size_t>(ms));
    for (size_t j = end - static_cast<size_t>(width); j < end; ++j) env[k] = std::max(env[k], std::fabs(x[j]));
  }
  size_t best = 0;
  float gain = 0.0f;
  for (size_t k = 1; k <= kSteps; ++k) {
    const float g = env[k + kClimb] / std::max(env[k], kFloor);
    if (g > gain) {
      gain = g;
      best = k;
    }
  }
  // The first step whose 3 ms take in the whole climb: on to the last
  // step still at the creeping level (under 1 dB up on the one before).
  while (best < kSteps && env[best + 1] <= 1.12f * env[best]) ++best;
  if (best < 5 || gain < 2.0f) return rise;
  // Crept, not struck and fallen back: never 6 dB louder before the climb
  // than where it sets off.
  if (*std::max_element(env.begin(), env.begin() + static_cast<std::ptrdiff_t>(best)) > 2.0f * env[best]) return rise;
  const double crept = 20.0 * std::log10(std::max(env[best], kFloor) / std::max(env[0], kFloor));
  const double climbed = 20.0 * std::log10(env[std::min(best + kClimb, kSteps + kClimb)] / std::max(env[best], kFloor));
  if (crept > 10.0 || climbed < 6.0) return rise;
  if (climbed / static_cast<double>(kClimb) < 4.0 * std::max(crept, 0.0) / static_cast<double>(best)) return rise;
  return rise + static_cast<int64_t>(best) * ms;
}

// Where a note that came in at once began, looking back from point |plain|
// (where it shows plainly) over |residual(k)|, the energy at points
// earliest + k * step that does not repeat at the note before's period,
// over windows of |width|: the last point before |plain| under a thirtieth
// (-15 dB) of the residual there, the climb from it to a third (-5 dB) of
// that taking no longer than a window and 2 ms. -1 where the climb is
// slower (a note swelling in) or not found.
template <typename Residual>
int64_t AbruptEntryBefore(const Residual& residual, size_t plain, int64_t earliest, int64_t step, int64_t width,
                          int64_t rate) {
  const double top = residual(plain);
  const double low = top / 30.0, high = top / 3.0;
  size_t foot = plain;
  while (foot > 0 && residual(foot) > low) --foot;
  if (residual(foot) > low) return -1;
  size_t up = foot;
  while (up < plain && residual(up) < high) ++up;
  if (static_cast<int64_t>(up - foot) * step > width + 2 * (rate / 1000)) return -1;
  return earliest + static_cast<int64_t>(foot) * step;
}

}  // namespace

int64_t NoteChangeBefore(const PcmSpan& audio, int64_t frame, int64_t earliest, int64_t period, double* unsteadiness) {
  const int64_t frames = audio.Frames();
  const int64_t rate = audio.sampleRate;
  if (unsteadiness) *unsteadiness = 0.0;
  if (period < 2 || rate < 1000 || frame <= 0 || frame > frames) return -1;
  // A note a semitone off drifts by 6% of a period a period: compared over
  // several periods (some 8 ms, at most four) it stands out from the note's
  // own vibrato, which drifts no more over several periods than over one.
  const int64_t repeats = std::clamp<int64_t>(rate * 8 / 1000 / period, 1, 4);
  const int64_t lagHigh = repeats * period * 105 / 100 + 2;
  const int64_t width = std::max<int64_t>(period, rate / 500);
  earliest = std::max(earliest, width + lagHigh);
  // The window of the hop that recognised the note reaches some 50 ms on.
  const int64_t last = std::min(frames, frame + rate / 20);
  if (last - earliest < 4 * width) return -1;
  const int64_t base = earliest - width - lagHigh;
  LagMismatch mismatchAt(audio, base, last);
  const int64_t step = std::max<int64_t>(1, rate / 2000);
  const auto points = static_cast<size_t>((last - earliest) / step + 1);
  const size_t at = std::min(points - 1, static_cast<size_t>((frame - earliest) / step));

  // The note's true period (its tuning is known to a semitone): the lag that
  // repeats best over the first quarter of the stretch, where it sounds alone.
  constexpr size_t kLanes = LagMismatch::kLanes;
  std::vector<double> curves[kLanes];
  for (std::vector<double>& c : curves) c.resize(at / 4 + 1);
  int64_t best = period;
  double bestSum = 1e300;
  const int64_t lowest = std::max<int64_t>(2, period * 96 / 100), highest = period * 104 / 100 + 1;
  for (int64_t lag = lowest; lag <= highest; lag += kLanes) {
    const auto batch = static_cast<size_t>(std::min<int64_t>(kLanes, highest - lag + 1));
    mismatchAt.At(lag, batch, width, earliest, step, curves);
    for (size_t i = 0; i < batch; ++i) {
      double sum = 0.0;
      for (const double v : curves[i]) sum += v;
      if (sum < bestSum) {
        bestSum = sum;
        best = lag + static_cast<int64_t>(i);
      }
    }
  }
  // The mismatch over one period and over |repeats|, each at its best lag
  // within 1.5% (vibrato); a new note mismatches in one or both.
  std::vector<double> mismatch(points, 0.0);
  for (std::vector<double>& c : curves) c.resize(points);
  for (const int64_t times : {int64_t{1}, repeats}) {
    std::vector<double> least(points, 2.0);
    const int64_t centre = times * best;
    const int64_t first = centre * 985 / 1000, end = centre * 1015 / 1000 + 1;
    for (int64_t lag = first; lag <= end; lag += kLanes) {
      const auto batch = static_cast<size_t>(std::min<int64_t>(kLanes, end - lag + 1));
      mismatchAt.At(lag, batch, width, earliest, step, curves);
      for (size_t i = 0; i < batch; ++i)
        for (size_t k = 0; k < points; ++k) least[k] = std::min(least[k], curves[i][k]);
    }
    for (size_t k = 0; k < points; ++k) mismatch[k] = std::max(mismatch[k], least[k]);
    if (repeats == 1) break;
  }
  // The note's own unsteadiness (breath, bow, vibrato, voices beating): the
  // median mismatch over the first third of the stretch, where it sounds
  // alone.
  std::vector<double> alone(mismatch.begin(), mismatch.begin() + static_cast<std::ptrdiff_t>(at / 3 + 1));
  std::nth_element(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(alone.size() / 2), alone.end());
  const double typical = alone[alone.size() / 2];
  if (unsteadiness) *unsteadiness = typical;
  double floor = 2.0;
  for (size_t k = 0; k <= at; ++k) floor = std::min(floor, mismatch[k]);
  // Where the new note shows plainly: at the recognition or in the window
  // that recognised it.
  const double changed = std::max(0.03, 8.0 * floor);
  size_t plain = at;
  while (plain < points && mismatch[plain] < changed) ++plain;
  if (plain == points) return -1;
  // Going back from there, the new note has come in as long as the note
  // before mismatches above its own unsteadiness and what mismatches is more
  // than a faint trace (-25 dB) of what mismatches there: a note dying into
  // the noise before the next one mismatches too.
  const double quiet = std::max({0.004, 3.0 * floor, 0.7 * typical});
  const auto residual = [&](size_t k) {
    return mismatch[k] * mismatchAt.Energy(earliest + static_cast<int64_t>(k) * step, width);
  };
  const double trace = 0.003 * residual(plain);
  int64_t found = -1;
  for (size_t k = plain; k-- > 0;) {
    if (mismatch[k] <= quiet || residual(k) <= trace) {
      found = earliest + static_cast<int64_t>(k) * step;
      break;
    }
  }
  // A note held on wavers more and more (a vibrato or a breath setting in),
  // more than it did at first: going back, that reads as the next note
  // come in long before it did. Where the next note came in at once,
  // though, and the note before repeated itself to within a twentieth of
  // its energy (-13 dB: a note wavering alone mismatches by a few
  // hundredths, the next note coming in by far more) all the way from
  // there back to the change found, for 20 ms or more, that stretch was
  // the note before alone, and the next note began where it came in
  // (trumpet, flute and bass notes were cut 20-100 ms before their
  // note-on, into the wavering end of the note before). A note that swells
  // in, or whose pick or breath comes before its body, mismatches by more
  // than that before its climb, or for a shorter while: the change found
  // stays.
  const int64_t entry = AbruptEntryBefore(residual, plain, earliest, step, width, rate);
  if (entry >= 0 && found >= 0 && entry - found >= 20 * (rate / 1000)) {
    double most = 0.0;
    for (auto k = static_cast<size_t>((found - earliest) / step); k < static_cast<size_t>((entry - earliest) / step); ++k)
      most = std::max(most, mismatch[k]);
    if (most <= 0.05) return entry;
  }
  return found;
}

namespace {

// Where a note of |period| that took over without a rise from the note
// before began, looking back from |frame|, where it was recognised: the
// start of the stretch up to there over which the sound repeats at that
// period (at the lag within 1.5% that repeats best, over windows of a
// period or 2 ms), -1 where the note before repeats about as well. Used
// for a note on a harmonic of the note before (its octave, or the octave
// and fifth, two octaves, two octaves and a third over it): the note
// before stops repeating at its own period nowhere, since a period of the
// new note repeats the same number of times within it, but the new note
// repeats at its shorter period where the note before does not (its
// partials between the new note's are out of step with themselves a period
// of the new note later).
// A window shows the note before once its earlier copy reaches into it:
// the change lies a window and a lag before the earliest point of the
// stretch.
int64_t HarmonicTakeoverBefore(const PcmSpan& audio, int64_t frame, int64_t earliest, int64_t period) {
  const int64_t frames = audio.Frames();
  const int64_t rate = audio.sampleRate;
  if (period < 2 || rate < 1000 || frame <= 0 || frame > frames) return -1;
  const int64_t width = std::max<int64_t>(period, rate / 500);
  const int64_t lagLow = std::max<int64_t>(2, period * 985 / 1000), lagHigh = period * 1015 / 1000 + 1;
  earliest = std::max(earliest, width + lagHigh);
  if (frame - earliest < 8 * width) return -1;
  LagMismatch mismatchAt(audio, earliest - width - lagHigh, frame);
  const int64_t step = std::max<int64_t>(1, rate / 2000);
  const auto points = static_cast<size_t>((frame - earliest) / step + 1);
  constexpr size_t kLanes = LagMismatch::kLanes;
  std::vector<double> curves[kLanes];
  for (std::vector<double>& c : curves) c.resize(points);
  std::vector<double> least(points, 2.0);
  for (int64_t lag = lagLow; lag <= lagHigh; lag += kLanes) {
    const auto batch = static_cast<size_t>(std::min<int64_t>(kLanes, lagHigh - lag + 1));
    mismatchAt.At(lag, batch, width, earliest, step, curves);
    for (size_t i = 0; i < batch; ++i)
      for (size_t k = 0; k < points; ++k) least[k] = std::min(least[k], curves[i][k]);
  }
  // The new note alone where it was recognised (its last 2 ms), and the
  // note before alone (the median over the first third of the stretch,
  // before the next can have begun).
  const size_t tail = std::min(points, static_cast<size_t>(std::max<int64_t>(1, rate / 500 / step)));
  const double settled = *std::min_element(least.end() - static_cast<std::ptrdiff_t>(tail), least.end());
  const double held = std::max(0.03, 4.0 * settled);
  std::vector<double> alone(least.begin(), least.begin() + static_cast<std::ptrdiff_t>(points / 3 + 1));
  std::nth_element(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(alone.size() / 2), alone.end());
  if (alone[alone.size() / 2] < 3.0 * held || least.back() > held) return -1;
  size_t k = points - 1;
  while (k > 0 && least[k - 1] <= held) --k;
  if (k == 0) return -1;
  return std::max<int64_t>(0, earliest + static_cast<int64_t>(k) * step - width - period);
}

// How well the window [t - width, t) repeats itself |lag| frames earlier,
// the best lag within 3% of |lag|: 0 when it repeats, 1 and more when not.
double RepeatMismatch(const std::vector<float>& x, int64_t t, int64_t width, int64_t lag) {
  double best = 4.0;
  for (int64_t l = std::max<int64_t>(1, lag * 97 / 100); l <= lag * 103 / 100 + 1; ++l) {
    if (t - width - l < 0 || t > static_cast<int64_t>(x.size())) continue;
    double diff = 0.0, energy = 1e-12;
    for (int64_t j = t - width; j < t; ++j) {
      const double a = x[static_cast<size_t>(j)], b = x[static_cast<size_t>(j - l)];
      diff += (a - b) * (a - b);
      energy += a * a + b * b;
    }
    best = std::min(best, diff / energy);
  }
  return best;
}

}  // namespace

namespace {

// The strikes from |from| to |to|: where the level (5 ms blocks) doubles
// within 15 ms while the sound before dies away, as struck or plucked notes
// do and held ones (a voice beating, a bow) do not. The frame of each
// strike's block, at least |apart| frames after the one before.
std::vector<int64_t> StrikesBetween(const PcmSpan& audio, int64_t from, int64_t to, int64_t apart) {
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  std::vector<int64_t> strikes;
  const std::vector<float> level = BlockLevels(audio, from - 2 * block, to + 3 * block, block);
  for (size_t b = 1; b + 2 < level.size(); ++b) {
    if (!(level[b + 2] > 2.0f * level[b - 1] && level[b + 2] > 0.01f)) continue;
    const int64_t attack = from - 2 * block + static_cast<int64_t>(b) * block;
    if (!strikes.empty() && attack - strikes.back() < apart) continue;
    const std::vector<float> tail = BlockLevels(audio, attack - 12 * block, attack, 6 * block);
    if (tail.size() == 2 && tail[1] < 0.95f * tail[0]) strikes.push_back(attack);
  }
  return strikes;
}

}  // namespace

void KeepStruckShortNotes(const PcmSpan& audio, MelodySegments& melody) {
  const int64_t rate = audio.sampleRate;
  if (rate < 1000) return;
  const int64_t ms = rate / 1000;
  std::vector<NoteSegment>& kept = melody.segments;
  for (const NoteSegment& seg : melody.dropped) {
    if (seg.end - seg.start < 60 * ms) continue;
    // Its place among the kept notes: after one, before the next if any.
    const auto next = std::find_if(kept.begin(), kept.end(), [&](const NoteSegment& k) { return k.start >= seg.start; });
    if (next == kept.begin()) continue;
    const auto before = std::prev(next);
    const bool last = next == kept.end();
    if (before->end > seg.start || (!last && next->start < seg.end)) continue;
    // A reading within a semitone of a neighbour is that note bending into
    // tune (a voice's scoop, a vibrato), not a note of its own.
    if (std::abs(seg.note - before->note) < 2 || (!last && std::abs(seg.note - next->note) < 2)) continue;
    // Notes ringing together repeat at their common period, under all of
    // them: a reading an octave or more under its neighbours is that.
    if (seg.note <= std::min(before->note, last ? before->note : next->note) - 12) continue;
    // Its strike lies after the note before was recognised and before its
    // own recognition, at most 200 ms before it (a low pluck is recognised
    // that late); another strike follows before the next note is
    // recognised, else the strike is the next note's own.
    const int64_t from = std::max(before->start + 20 * ms, seg.start - 200 * ms);
    const std::vector<int64_t> strikes = StrikesBetween(audio, from, last ? seg.start : next->start, 30 * ms);
    const auto own = std::find_if(strikes.rbegin(), strikes.rend(), [&](int64_t s) { return s <= seg.start; });
    if (own == strikes.rend() || (!last && own == strikes.rbegin())) continue;
    kept.insert(next, seg);
  }
}

void KeepNotesStruckInsideANote(const PcmSpan& audio, const std::vector<NoteSegment>& read, MelodySegments& melody) {
  const int64_t rate = audio.sampleRate;
  if (rate < 1000 || read.size() < 2) return;
  const int64_t ms = rate / 1000;
  const int64_t block = std::max<int64_t>(1, rate / 200);
  const auto shortest = static_cast<int64_t>(rate * 0.2);
  // Whether a block starting between |from| and |to| begins a strike or a
  // pluck: the loudest of it and the next two 5 ms blocks at least twice
  // (6 dB over) the loudest of the four before. A held note's level does
  // not jump so, and the loudest over 20 ms rides over the dips of notes
  // beating together. A plucked string's level may still swell where the
  // next is plucked, so that no dying away before it is asked for. A
  // strike just after a reading began is the next note's, heard in the
  // blur of the change.
  const auto struck = [&](int64_t from, int64_t to) {
    const std::vector<float> level = BlockLevels(audio, from - 4 * block, to + 3 * block, block);
    for (size_t b = 4; b + 2 < level.size() && from + static_cast<int64_t>(b - 4) * block <= to; ++b) {
      const float before = std::max({level[b - 4], level[b - 3], level[b - 2], level[b - 1]});
      const float after = std::max({level[b], level[b + 1], level[b + 2]});
      if (after > 2.0f * before && after > 0.01f) return true;
    }
    return false;
  };
  std::vector<NoteSegment>& kept = melody.segments;
  for (size_t i = 1; i < read.size(); ++i) {
    const NoteSegment& before = read[i - 1];
    const NoteSegment& seg = read[i];
    // A short reading (a long one is a note anyway), sure of its octave,
    // right after a reading of the note it lies in, which goes on over it:
    // the readings around it were joined into that note.
    const int64_t length = seg.end - seg.start;
    if (length < 60 * ms || length >= shortest || seg.octaveInDoubt || seg.start - before.end > 30 * ms) continue;
    // The kept notes are in order: the one it lies in is the last to start
    // before it.
    auto host =
        std::partition_point(kept.begin(), kept.end(), [&](const NoteSegment& k) { return k.start < seg.start; });
    if (host == kept.begin()) continue;
    --host;
    if (seg.start >= host->end || host->note != before.note || seg.start - host->start < 60 * ms) continue;
    // Not the note's own octave (a flip of the reading), and not followed
    // by a reading of a period both notes share (the 2nd to 5th harmonics
    // of it: an octave, an octave and a fifth, two octaves, two octaves and
    // a third under each): the two then ring together, and the steps for
    // notes struck over ringing ones take those.
    if ((seg.note - host->note) % 12 == 0) continue;
    const auto shares = [](int32_t note, int32_t common) {
      const int32_t under = note - common;
      return under == 12 || under == 19 || under == 24 || under == 28;
    };
    if (i + 1 < read.size() && read[i + 1].start - seg.end <= 30 * ms && shares(seg.note, read[i + 1].note) &&
        shares(host->note, read[i + 1].note))
      continue;
    // Its strike lies within 60 ms before it was recognised (two or three
    // hops), after the note it lies in was.
    if (!struck(std::max(host->start + 20 * ms, seg.start - 60 * ms), seg.start)) continue;
    // The note lasts to where the note it lies in ended, or to where that
    // note is read again either long enough to be a note or after a strike
    // of its own: a reading that slides back to it for a while is this
    // note going flat as a plucked string's pitch settles.
    NoteSegment note = seg;
    note.end = host->end;
    NoteSegment rest = *host;
    size_t j = i + 1;
    while (j < read.size() && read[j].start < host->end && read[j].note != host->note) ++j;
    const bool again = j < read.size() && read[j].start < host->end &&
                       (read[j].end - read[j].start >= shortest ||
                        struck(std::max(seg.start + 20 * ms, read[j].start - 60 * ms), read[j].start));
    host->end = seg.start;
    if (again) {
      note.end = rest.start = read[j].start;
      kept.insert(std::next(host), {note, rest});
      continue;
    }
    // A run of one note is one region, as in a melody made ready.
    const auto next = std::next(host);
    if (next != kept.end() && next->note == note.note && next->start == note.end) {
      next->start = note.start;
      next->octaveInDoubt = false;
    } else {
      kept.insert(next, note);
    }
  }
}

namespace {

std::vector<double> NewPartialPower(const PcmSpan& audio, int64_t first, int64_t step, size_t count, int64_t width,
                                    int32_t oldNote, int32_t newNote);
// The power of the |partials| (Hz) over a Blackman window of |width| frames
// centred on the points first, first + step, ... (|count| of them).
std::vector<double> PartialPower(const PcmSpan& audio, int64_t first, int64_t step, size_t count, int64_t width,
                                 const std::vector<double>& partials);

// Whether the partials of |newNote| that |oldNote| lacks (and, if
// |fundamentalToo|, its first partial) grow fourfold or more from a window
// ending 5 ms before |strike| to one starting 15 ms after it. Windows of
// 40 ms, four periods of the new note or eight of the old where longer (so
// that next partials stand apart, and a partial of the new note stands
// apart from the old note's harmonics).
bool NewPartialsRise(const PcmSpan& audio, int64_t strike, int32_t oldNote, int32_t newNote, bool fundamentalToo) {
  const int64_t ms = audio.sampleRate / 1000;
  const double rate = audio.sampleRate;
  const int64_t width = std::max<int64_t>(
      {40 * ms, std::lround(4.0 * rate / NoteHz(newNote)), std::lround(8.0 * rate / NoteHz(oldNote))});
  const int64_t before = strike - 5 * ms - width / 2, after = strike + 15 * ms + width / 2;
  if (before - width / 2 < 0 || after + width / 2 > audio.Frames()) return false;
  const std::vector<double> power = NewPartialPower(audio, before, after - before, 2, width, oldNote, newNote);
  if (!(power.size() == 2 && power[1] >= 4.0 * power[0])) return false;
  if (!fundamentalToo) return true;
  const std::vector<double> own = PartialPower(audio, before, after - before, 2, width, {NoteHz(newNote)});
  return own.size() == 2 && own[1] >= 4.0 * own[0];
}

// The note struck at |strike| over a note of |ringing| still sounding, where
// the pitch reads |reading|, an octave or more under the ringing note: notes
// ringing together repeat only at their common period (a fifth over a note,
// an octave under that note; a fourth over it, an octave and a fifth under
// it), and the reading is that, not the note struck. Taking from the sound
// its copy one period of the ringing note earlier takes that note (and its
// octaves) away and leaves the struck one, whose period is a share of the
// common period: the shortest share it repeats at. Only where the ringing
// note sounds alone before the strike (it repeats itself there, nothing
// else is left after the subtraction) and the strike brings ten times the
// energy of what is left of it, or five times with its own partials rising
// at the strike; |reading| where not. |following|: the note the next
// reading names (-1: none).
int32_t NoteStruckUnderCommonPeriod(const PcmSpan& audio, int64_t strike, int32_t ringing, int32_t reading,
                                    int32_t following) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000;
  const int64_t old = std::lround(static_cast<double>(rate) / NoteHz(ringing));
  const int64_t common = std::lround(static_cast<double>(rate) / NoteHz(reading));
  // The reading lies an octave or more under the ringing note. Told by the
  // notes, not the periods: rounded to frames, an octave's period may fall
  // a frame short of twice the other (C2 and C3 at 22.05 kHz).
  if (old < 8 || reading > ringing - 12) return reading;
  // The ringing note's period to the frame (its tuning is known to a
  // semitone), over the 20 ms before the strike.
  const int64_t width = std::max<int64_t>(old, 20 * ms);
  const int64_t after = std::max<int64_t>(common, 20 * ms);
  const int64_t from = strike - 2 * ms - width - old * 106 / 100 - 1;
  const int64_t to = strike + 10 * ms + after + common + 1;
  if (from < 0 || to > audio.Frames()) return reading;
  const std::vector<float> x = MonoFrames(audio, from, to - from);
  const int64_t quietEnd = strike - 2 * ms - from;
  int64_t lag = old;
  double best = 4.0;
  for (int64_t l = old * 94 / 100; l <= old * 106 / 100 + 1; ++l) {
    const double m = RepeatMismatch(x, quietEnd, width, l);
    if (m < best) {
      best = m;
      lag = l;
    }
  }
  if (best > 0.15) return reading;
  std::vector<float> y(x.size(), 0.0f);
  for (size_t j = static_cast<size_t>(lag); j < x.size(); ++j) y[j] = x[j] - x[j - static_cast<size_t>(lag)];
  const auto energy = [&](int64_t end, int64_t span) {
    double e = 0.0;
    for (int64_t j = end - span; j < end; ++j) e += double{y[static_cast<size_t>(j)]} * y[static_cast<size_t>(j)];
    return e / static_cast<double>(span);
  };
  const int64_t end = strike + 10 * ms + after + common - from;
  const double brought = energy(end, after), left = energy(quietEnd, std::min(width, quietEnd - lag));
  if (!(brought > 5.0 * left)) return reading;
  // How well what the strike brought repeats at each share of the common
  // period (4: a share too short to read).
  double mismatch[9] = {};
  for (int k = 2; k <= 8; ++k) mismatch[k] = common / k < 8 ? 4.0 : RepeatMismatch(y, end, after, common / k);
  for (int k = 8; k >= 2; --k) {
    if (mismatch[k] > 0.1) continue;
    const int32_t note = reading + static_cast<int32_t>(std::lround(12.0 * std::log2(static_cast<double>(k))));
    // The ringing note or one of its octaves was taken away: it is not the
    // note struck.
    if ((note - ringing) % 12 == 0) return reading;
    // Under ten times, what is left of the ringing note (its pitch drifting
    // as it dies, its partials not quite harmonic) may be what repeats.
    // A note really struck brings its own partials, those the ringing note
    // lacks: they grow fourfold (6 dB) or more across the strike.
    if (!(brought > 10.0 * left) && !NewPartialsRise(audio, strike, ringing, note, false)) return reading;
    return std::min(note, 127);
  }
  // What is left of the ringing note roughens the struck note's repeat too
  // (a soft note over a stiff string). A share repeating roughly (under
  // 0.25) is taken where no share other than its own multiples repeats
  // half as well (notes beating together repeat roughly at several), and
  // where the note brings its own fundamental as well as its partials the
  // ringing note lacks: a note a twelfth under the one struck repeats at
  // the same share and brings the same partials but that fundamental. And
  // not where the next reading names that note: the reading changed
  // between them, so they are not one note.
  for (int k = 8; k >= 2; --k) {
    if (mismatch[k] > 0.25) continue;
    for (int other = 2; other <= 8; ++other)
      if (k % other != 0 && mismatch[other] < 2.0 * mismatch[k]) return reading;
    const int32_t note = reading + static_cast<int32_t>(std::lround(12.0 * std::log2(static_cast<double>(k))));
    if ((note - ringing) % 12 == 0) return reading;
    if (note == following || !NewPartialsRise(audio, strike, ringing, note, true)) return reading;
    return std::min(note, 127);
  }
  return reading;
}

// Whether a note was struck at |attack| an octave over |note| still ringing
// where the ringing note stays loud enough to hide the new note's period:
// every partial of the new note lies on an even harmonic of the ringing
// one. The second and fourth harmonics grow fourfold (6 dB) or more from
// the window before the attack to the one after it and carry a tenth or
// more of what the odd ones do, while the odd ones, the fundamental among
// them, do not grow (by 1 dB at most): the ringing note was not struck
// again, another came in on its harmonics. Windows of 40 ms, or four
// periods where that is longer (so that next harmonics stand apart).
bool OctaveStruckOnHarmonics(const PcmSpan& audio, int64_t attack, int32_t note) {
  const double rate = audio.sampleRate;
  const int64_t ms = audio.sampleRate / 1000;
  const double f = NoteHz(note);
  const int64_t width = std::max<int64_t>(40 * ms, std::lround(4.0 * rate / f));
  const int64_t before = attack - 5 * ms - width / 2, after = attack + 15 * ms + width / 2;
  if (before - width / 2 < 0 || after + width / 2 > audio.Frames()) return false;
  std::vector<double> even, odd;
  for (int h = 1; h <= 4 && h * f < 0.45 * rate; ++h) (h % 2 == 0 ? even : odd).push_back(h * f);
  if (even.empty()) return false;
  const std::vector<double> grow = PartialPower(audio, before, after - before, 2, width, even);
  const std::vector<double> stay = PartialPower(audio, before, after - before, 2, width, odd);
  return grow[1] >= 4.0 * grow[0] && grow[1] >= 0.1 * stay[1] && stay[1] <= 1.26 * stay[0];
}

}  // namespace

namespace {

// The power spectrum of the |width| frames from |first| under a Blackman
// window, padded with zeros to the plan's size.
std::vector<double> WindowedPowerSpectrum(const PcmSpan& audio, int64_t first, int64_t width, const FftPlan& plan) {
  std::vector<float> x = MonoFrames(audio, first, width);
  x.resize(plan.Size(), 0.0f);
  for (int64_t j = 0; j < width; ++j) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(width - 1);
    x[static_cast<size_t>(j)] *= static_cast<float>(0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a));
  }
  std::vector<float> re(plan.Bins()), im(plan.Bins());
  plan.RealForward(x.data(), re.data(), im.data());
  std::vector<double> power(plan.Bins());
  for (size_t k = 0; k < power.size(); ++k) power[k] = double{re[k]} * re[k] + double{im[k]} * im[k];
  return power;
}

// The rises from |from| to |to| where a note may be struck over notes
// ringing on: the loudest of a 5 ms block and the next two is 3 dB or more
// over the loudest of the four before (which rides over the ripple of notes
// ringing together; they keep the level up, so that it need not double),
// or the level of the sound's slope grows by half over the same blocks (a
// note struck high over a loud lower one that hides its rise in level; a
// pluck over a chord ringing long lifts it only so far, the chord's own
// upper partials keeping it up), and the sound over the 30 ms before is
// quieter than over the 30 ms before that (it dies away, or at least does
// not swell into the rise). The frame of each rise's first block, at least
// |apart| frames after the one before. Where |swelling| is given, it gets
// the rises the sound swelled into by under a quarter (2 dB), as apart
// from each other.
std::vector<int64_t> RisesOverRinging(const PcmSpan& audio, int64_t from, int64_t to, int64_t apart,
                                      std::vector<int64_t>* swelling = nullptr) {
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  std::vector<int64_t> rises;
  if (to <= from) return rises;
  const std::vector<float> level = BlockLevels(audio, from - 4 * block, to + 3 * block, block);
  // The level of the sound's slope (the difference from frame to frame) in
  // the same blocks: it weighs each partial by its frequency, so that a note
  // struck over a loud ringing one lower down shows there even where it
  // hardly lifts the level.
  const int64_t first = from - 4 * block;
  const std::vector<float> mono = MonoFrames(audio, first - 1, to + 3 * block - first + 1);
  std::vector<float> slope(level.size(), 0.0f);
  for (size_t b = 0; b < slope.size(); ++b) {
    const size_t lo = 1 + b * static_cast<size_t>(block);
    const size_t hi = std::min(mono.size(), lo + static_cast<size_t>(block));
    double sum = 0.0;
    for (size_t j = lo; j < hi; ++j) {
      const double d = double{mono[j]} - double{mono[j - 1]};
      sum += d * d;
    }
    if (hi > lo) slope[b] = static_cast<float>(std::sqrt(sum / static_cast<double>(hi - lo)));
  }
  for (size_t b = 4; b + 2 < level.size(); ++b) {
    const float before = std::max({level[b - 4], level[b - 3], level[b - 2], level[b - 1]});
    const float after = std::max({level[b], level[b + 1], level[b + 2]});
    const float slopeBefore = std::max({slope[b - 4], slope[b - 3], slope[b - 2], slope[b - 1]});
    const float slopeAfter = std::max({slope[b], slope[b + 1], slope[b + 2]});
    const bool rose = after > 1.41f * before || slopeAfter > 1.5f * slopeBefore;
    if (!(rose && after > 0.01f)) continue;
    const int64_t rise = from - 4 * block + static_cast<int64_t>(b) * block;
    const bool spaced = rises.empty() || rise - rises.back() >= apart;
    const bool spacedSwelling = swelling && (swelling->empty() || rise - swelling->back() >= apart);
    if (!spaced && !spacedSwelling) continue;
    const std::vector<float> tail = BlockLevels(audio, rise - 12 * block, rise, 6 * block);
    if (tail.size() == 2 && !(tail[1] < tail[0])) {
      if (spacedSwelling && tail[1] < 1.26f * tail[0]) swelling->push_back(rise);
      continue;
    }
    if (!spaced) continue;
    if (tail.size() == 2 && tail[1] < tail[0]) rises.push_back(rise);
  }
  return rises;
}

// The note struck at |strike| over notes ringing on, inside a stretch the
// pitch reads as |reading| throughout (the notes ringing together repeat at
// a period they share, or the ringing note stays the loudest), or -1 where
// no other note is heard coming in there. Windows of eight periods of the
// reading (60 to 150 ms), one ending 5 ms before the strike and one
// starting 10 ms after it. What the strike brought is the power that more
// than doubles (3 dB) between them, up to 6 kHz; the ringing notes die away
// and bring none. It must be a third or more of the power after the strike,
// and one note's partial series must hold half of it or more: the note
// whose first ten partials (from its fundamental, which must carry a tenth
// of its strongest) hold the most, its pitch read from where they peak (to
// a semitone of that note). A held note swelling or beating (a voice, a
// bow, an organ, a tremolo) brings back partials that were there before,
// and a note really struck brings its own from next to nothing: the note's
// partials must grow tenfold (10 dB) or more, and a thousandfold (30 dB)
// where they lie on the reading's own harmonics (an octave, a twelfth, two
// octaves ... over it), as a held note's upper partials swell with its
// vowel or its bow. Fourfold (6 dB) is enough there where no held note
// can be swelling: where the reading has no fundamental of its own before
// the strike (a twentieth of its strongest partial or less: it is the
// period the ringing notes share, and no note sounds at it), or for the
// octave over a note |struck| hard that still rings on (the level over the
// 20 ms before the strike half or more of that 60 ms earlier; a tremolo or
// a release dips further), where the ringing note's odd partials bring
// under a fiftieth of what the octave's do (they only die away; a held
// note swelling brings some there too). Both only where the reading's
// other partials bring under a tenth of what the note's do, for a note
// under three octaves over the reading (a synthesizer's arpeggiator steps
// so far), and not where the next segment reads an octave or more under
// the note (that reading is a shared period as well: the note would be
// taken for it, and the next note's start lost). And a reading struck
// again brings its own partials that the note lacks (its odd ones, for a
// note an octave over it): they bring under a fifth of what the note's do,
// and the note is neither the reading nor a semitone from it. Nor is it an
// octave or more under the reading: a note that low, struck, takes the
// pitch over (a synthesizer's arpeggiator playing under its note read so).
int32_t NoteStruckOverRinging(const PcmSpan& audio, int64_t strike, int32_t reading, bool struck, int32_t next,
                              bool overRinging) {
  const double rate = audio.sampleRate;
  const int64_t ms = audio.sampleRate / 1000;
  const int64_t width = std::clamp<int64_t>(std::lround(8.0 * rate / NoteHz(reading)), 60 * ms, 150 * ms);
  const int64_t before = strike - 5 * ms - width, after = strike + 10 * ms;
  if (before < 0 || after + width > audio.Frames()) return -1;
  size_t size = 1;
  while (size < static_cast<size_t>(4 * width)) size *= 2;
  const FftPlan plan(size);
  const std::vector<double> was = WindowedPowerSpectrum(audio, before, width, plan);
  const std::vector<double> is = WindowedPowerSpectrum(audio, after, width, plan);
  const double binHz = rate / static_cast<double>(size);
  const double top = std::min(0.45 * rate, 6000.0);
  const auto bins = static_cast<size_t>(top / binHz);
  std::vector<double> brought(bins, 0.0);
  double total = 0.0, all = 0.0;
  for (size_t k = static_cast<size_t>(40.0 / binHz); k < bins; ++k) {
    brought[k] = std::max(0.0, is[k] - 2.0 * was[k]);
    total += brought[k];
    all += is[k];
  }
  if (!(total > 0.0) || total < 0.3 * all) return -1;
  // A partial's band: the window's main lobe (two bins of the unpadded
  // window either side) and a sixth of a semitone for a stiff string. Only
  // a note whose partials lie three lobes apart or more is told from the
  // notes around it, and none in the bass range (under C3), whose partials
  // crowd together (low bass notes struck again were read as others).
  const double lobe = 2.0 * rate / static_cast<double>(width);
  const auto band = [&](double f) {
    const double half = lobe + 0.01 * f;
    return std::pair{static_cast<size_t>(std::max(0.0, (f - half) / binHz)),
                     std::min(bins, static_cast<size_t>((f + half) / binHz) + 1)};
  };
  const auto broughtAt = [&](double f) {
    const auto [lo, hi] = band(f);
    double sum = 0.0;
    for (size_t k = lo; k < hi; ++k) sum += brought[k];
    return sum;
  };
  int32_t best = -1;
  double bestScore = 0.0;
  for (int32_t n = 48; n <= 108 && NoteHz(n) < top; ++n) {
    const double f0 = NoteHz(n);
    if (f0 < 3.0 * lobe) continue;
    double score = 0.0, strongest = 0.0;
    for (int h = 1; h <= 10 && h * f0 < top; ++h) {
      const double partial = broughtAt(h * f0);
      score += partial;
      strongest = std::max(strongest, partial);
    }
    if (broughtAt(f0) < 0.1 * strongest) continue;
    if (score > bestScore) {
      bestScore = score;
      best = n;
    }
  }
  if (best < 0) return -1;
  double weighed = 0.0, weights = 0.0;
  for (int h = 1; h <= 10 && h * NoteHz(best) < top; ++h) {
    const auto [lo, hi] = band(h * NoteHz(best));
    size_t peak = lo;
    for (size_t k = lo; k < hi; ++k)
      if (brought[k] > brought[peak]) peak = k;
    if (!(brought[peak] > 0.0)) continue;
    weighed += brought[peak] * static_cast<double>(peak) * binHz / h;
    weights += brought[peak];
  }
  if (!(weights > 0.0)) return -1;
  const auto note = static_cast<int32_t>(std::lround(69.0 + 12.0 * std::log2(weighed / weights / 440.0)));
  if (std::abs(note - best) > 1 || NoteHz(note) < 3.0 * lobe || std::abs(note - reading) < 2 || note <= reading - 12 ||
      (note < reading && (reading - note) % 12 == 0))
    return -1;
  // The bins of a note's first ten partials.
  const auto partials = [&](double f0) {
    std::vector<uint8_t> in(bins, 0);
    for (int h = 1; h <= 10 && h * f0 < top; ++h) {
      const auto [lo, hi] = band(h * f0);
      std::fill(in.begin() + static_cast<std::ptrdiff_t>(lo), in.begin() + static_cast<std::ptrdiff_t>(hi), 1);
    }
    return in;
  };
  const std::vector<uint8_t> own = partials(NoteHz(note)), read = partials(NoteHz(reading));
  double mine = 0.0, theirs = 0.0, ownBefore = 0.0, ownAfter = 0.0;
  for (size_t k = 0; k < bins; ++k) {
    if (own[k]) {
      mine += brought[k];
      ownBefore += was[k];
      ownAfter += is[k];
    } else if (read[k]) {
      theirs += brought[k];
    }
  }
  const int32_t up = note - reading;
  const bool onHarmonic = up == 12 || up == 19 || up == 24 || up == 28 || up == 31 || up == 34 || up == 36;
  double growth = onHarmonic ? 1000.0 : 10.0;
  // Whether the next segment reads the note an octave or more under it.
  const bool nextOctavesUnder = next >= 0 && next < note && (note - next) % 12 == 0;
  // A note struck within an octave over the reading may find its partials
  // ringing there already, where the strike adds to what rings, so that
  // they grow only a few times over; fourfold is enough then:
  // - where the reading is itself a note struck over notes ringing on
  //   (|overRinging|): a struck note dying away, not a held one that may
  //   swell, and the chord rings on under it (the next step of a chord
  //   played up or down);
  // - where the note lies over the reading (a fifth's third partial on the
  //   root's fifth ...), nearly all the power the strike brought (nine
  //   tenths) lies on the note's own partials, and next to none (a
  //   twentieth of theirs) on the reading's: a held note swelling, or a
  //   chord beating, brings its own partials back with them.
  if (up < 12 && !nextOctavesUnder &&
      ((overRinging && theirs < 0.1 * mine) || (up > 0 && mine >= 0.9 * total && theirs < 0.05 * mine)))
    growth = 4.0;
  if (onHarmonic && up < 36 && theirs < 0.1 * mine && !nextOctavesUnder) {
    // The reading's own fundamental before the strike, beside the strongest
    // of its partials there.
    double fundamental = 0.0, strongestBefore = 0.0;
    for (int h = 1; h <= 10 && h * NoteHz(reading) < top; ++h) {
      const auto [lo, hi] = band(h * NoteHz(reading));
      double sum = 0.0;
      for (size_t k = lo; k < hi; ++k) sum += was[k];
      if (h == 1) fundamental = sum;
      strongestBefore = std::max(strongestBefore, sum);
    }
    const bool shared = fundamental < 0.05 * strongestBefore;
    const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
    const std::vector<float> level = BlockLevels(audio, strike - 16 * block, strike, 4 * block);
    const bool ringsOn = level.size() == 4 && level[3] >= 0.5f * level[0];
    if (shared || (up == 12 && struck && ringsOn && theirs < 0.02 * mine)) growth = 4.0;
  }
  if (mine < 0.5 * total || theirs >= 0.2 * mine || ownAfter < growth * ownBefore) return -1;
  return std::min(note, 127);
}

// Whether the octave over |reading| was struck at |rise| while the reading
// rings on so loud that the pitch stays on it: the octave's partials all lie
// on the reading's even harmonics, so that their power against that of the
// odd ones (the fundamental, the third, ...) steps up at the strike and
// stays up, while a tremolo, a vibrato or the ringing note's own beating
// moves even and odd harmonics alike. Windows of 30 ms, or four periods
// where that is longer, 10 ms apart: five ending 5 ms before the rise or
// earlier, six starting 10 ms after it or later. The ratio after stays
// threefold (5 dB) or more over the highest it reached before, and steady
// (its highest under three times its lowest: a vowel or a bow moving the
// even harmonics swings it far more); the even harmonics grow twofold or
// more, the odd ones by a quarter at most (the reading was not struck
// again).
bool OctaveStruckOverRinging(const PcmSpan& audio, int64_t rise, int32_t reading) {
  const double rate = audio.sampleRate;
  const int64_t ms = audio.sampleRate / 1000;
  const double f = NoteHz(reading);
  const double top = std::min(0.45 * rate, 6000.0);
  const int64_t width = std::max<int64_t>(30 * ms, std::lround(4.0 * rate / f));
  const int64_t step = 10 * ms;
  const int64_t firstBefore = rise - 5 * ms - width / 2 - 4 * step, firstAfter = rise + 10 * ms + width / 2;
  if (firstBefore - width / 2 < 0 || firstAfter + 5 * step + width / 2 > audio.Frames()) return false;
  std::vector<double> even, odd;
  for (int h = 1; h <= 8 && h * f < top; ++h) (h % 2 == 0 ? even : odd).push_back(h * f);
  if (even.empty()) return false;
  const std::vector<double> evenBefore = PartialPower(audio, firstBefore, step, 5, width, even);
  const std::vector<double> oddBefore = PartialPower(audio, firstBefore, step, 5, width, odd);
  const std::vector<double> evenAfter = PartialPower(audio, firstAfter, step, 6, width, even);
  const std::vector<double> oddAfter = PartialPower(audio, firstAfter, step, 6, width, odd);
  double ratioWas = 0.0, evenWas = 0.0, oddWas = 0.0;
  for (size_t k = 0; k < evenBefore.size(); ++k) {
    if (!(oddBefore[k] > 0.0)) return false;
    ratioWas = std::max(ratioWas, evenBefore[k] / oddBefore[k]);
    evenWas = std::max(evenWas, evenBefore[k]);
    oddWas = std::max(oddWas, oddBefore[k]);
  }
  double lowest = std::numeric_limits<double>::max(), highest = 0.0, evenIs = 0.0, oddIs = 0.0;
  for (size_t k = 0; k < evenAfter.size(); ++k) {
    if (!(oddAfter[k] > 0.0)) return false;
    lowest = std::min(lowest, evenAfter[k] / oddAfter[k]);
    highest = std::max(highest, evenAfter[k] / oddAfter[k]);
    evenIs = std::max(evenIs, evenAfter[k]);
    oddIs = std::max(oddIs, oddAfter[k]);
  }
  return lowest >= 3.0 * ratioWas && highest <= 3.0 * lowest && evenIs >= 2.0 * evenWas && oddIs <= 1.26 * oddWas;
}

// Splits |segments| where a note other than the one read is struck inside
// one over notes ringing on: at the rises of RisesOverRinging from 100 ms
// into a segment (its own attack lies before its start) to 150 ms before
// its end (a rise that close is the next note's own, recognised a hop or
// two after it, whatever note is heard there: a marimba's strong partials
// may read a semitone off), where NoteStruckOverRinging hears a new note
// come in. The part from the rise on gets that note (the next segment's
// where it is an octave of it: the reading names the octave surer) and
// starts a hop after the rise, as where a note is recognised, so that its
// start is moved onto the attack with the others'. It joins the next
// segment where that reads the same note. Whether the segment's own note
// was struck hard (at its attack, up to 150 ms before its start) is weighed
// once, at the first rise, and holds only up to the first split.
void SplitAtNotesStruckOverRinging(const PcmSpan& audio, std::vector<NoteSegment>& segments) {
  const int64_t rate = audio.sampleRate;
  if (rate < 8000) return;
  const int64_t ms = rate / 1000;
  std::vector<std::vector<NoteSegment>> parts(segments.size());
  ParallelFor(segments.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      NoteSegment current = segments[i];
      const int32_t next = i + 1 < segments.size() ? segments[i + 1].note : -1;
      int struck = -1;  // whether the segment's own note began with a hard strike; -1: not yet known
      int64_t lastRise = std::numeric_limits<int64_t>::min() / 2;  // the rise before, split at or not
      int64_t lastAny = lastRise;  // the rise before, swelling or not
      std::vector<int64_t> swelling;
      const std::vector<int64_t> dying =
          RisesOverRinging(audio, current.start + 40 * ms, current.end - 150 * ms, 60 * ms, &swelling);
      // The rises in time order, each marked whether the sound swelled into it.
      std::vector<std::pair<int64_t, bool>> rises;
      for (const int64_t rise : dying) rises.emplace_back(rise, false);
      for (const int64_t rise : swelling) rises.emplace_back(rise, true);
      std::sort(rises.begin(), rises.end());
      for (const auto& [rise, swelled] : rises) {
        const int64_t sinceAny = rise - lastAny;
        lastAny = rise;
        if (swelled) {
          // A soft octave struck over a loud note swelling on (an electric
          // piano's tremolo) rises out of no dying tail. Only the octave is
          // heard there, where the balance of the reading's even harmonics
          // against its odd ones steps up (a swell moves both alike), where
          // nothing rose in the 200 ms before, and where no other note is
          // heard coming in (a fifth struck there lifts the even ones too).
          if (rise - current.start < 100 * ms || sinceAny < 200 * ms) continue;
          if (!OctaveStruckOverRinging(audio, rise, current.note)) continue;
        }
        const int64_t sinceRise = rise - lastRise;
        if (!swelled) lastRise = rise;
        if (rise - current.start < 100 * ms) continue;
        if (struck < 0) {
          const NoteSegment& seg = segments[i];
          const int64_t period = std::lround(static_cast<double>(rate) / NoteHz(seg.note));
          const int64_t own = AttackStartBefore(audio, seg.start, std::max<int64_t>(0, seg.start - 150 * ms), period);
          struck = own >= 0 && StruckHard(audio, own) ? 1 : 0;
        }
        int32_t note =
            NoteStruckOverRinging(audio, rise, current.note, struck == 1, next, current.struckOverRinging >= 0);
        if (swelled && note >= 0 && note != std::min(current.note + 12, 127)) continue;
        // An octave over the reading only where it has rung on alone for
        // 200 ms: a synthesizer's arpeggiator steps faster than that. It is
        // named from the reading, not from the next segment (that may read
        // its own note octaves off, and the octave would join it).
        if (note >= 0 && next >= 0 && (note - next) % 12 == 0) note = next;
        if (swelled || (note < 0 && sinceRise >= 200 * ms && OctaveStruckOverRinging(audio, rise, current.note)))
          note = std::min(current.note + 12, 127);
        if (note < 0) continue;
        const int64_t start = rise + 30 * ms;
        NoteSegment piece = current;
        piece.end = start;
        parts[i].push_back(piece);
        current.start = start;
        current.note = note;
        current.octaveInDoubt = false;
        current.struckOverRinging = rise;
        struck = 0;  // struck over the notes ringing, not out of quiet
      }
      parts[i].push_back(current);
    }
  });
  std::vector<NoteSegment> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (parts[i].size() > 1 && i + 1 < segments.size() && parts[i].back().note == parts[i + 1].front().note) {
      parts[i + 1].front().start = parts[i].back().start;
      parts[i + 1].front().struckOverRinging = parts[i].back().struckOverRinging;
      parts[i].pop_back();
    }
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  segments = std::move(out);
}

}  // namespace

void SplitAtLeapsOverRingingNotes(const PcmSpan& audio, std::vector<NoteSegment>& segments) {
  const int64_t rate = audio.sampleRate;
  if (rate < 1000) return;
  const int64_t block = std::max<int64_t>(1, rate / 200);
  const int64_t ms = rate / 1000;
  // Each segment is split on its own (on all cores), into one or two.
  std::vector<std::array<NoteSegment, 2>> parts(segments.size());
  std::vector<uint8_t> partCount(segments.size(), 0);
  const auto split = [&](size_t i) {
    const NoteSegment& seg = segments[i];
    std::array<NoteSegment, 2>& out = parts[i];
    uint8_t& made = partCount[i];
    NoteSegment current = seg;
    const int64_t period = std::lround(static_cast<double>(rate) / NoteHz(seg.note));
    // Struck notes only: the level jumps by 6 dB or more within 15 ms, well
    // inside the segment (a recognised start lies a hop or two after its
    // own attack), and the note leapt to lasts as long as a note must, up to
    // where the next note was recognised: a strike shortly before that is
    // the next note's own (a marimba's strong partial two octaves up can
    // read as a leap at it).
    const int64_t first = seg.start + 100 * ms, last = seg.end - static_cast<int64_t>(rate * 0.2);
    if (last - first < 4 * block || period < 8) {
      out[made++] = current;
      return;
    }
    const std::vector<float> level = BlockLevels(audio, first - 2 * block, last + 4 * block, block);
    const int64_t span = 80 * ms + 2 * period;
    size_t harmonicsFrom = 0;  // the block from which the harmonics are weighed again
    int struckNote = -1;       // whether the ringing note began with a strike; -1: not yet known
    for (size_t b = 2; b + 3 < level.size(); ++b) {
      if (!(level[b + 2] > 1.25f * level[b - 1] && level[b + 2] > 0.01f)) continue;
      const bool doubled = level[b + 2] > 2.0f * level[b - 1];
      const int64_t attack = first - 2 * block + static_cast<int64_t>(b) * block;
      // The note before dies away (a struck or plucked note ringing on), as
      // a held note does not. And the strike adds a note to it: the sound
      // grows louder than the ringing note was 30-60 ms before (by 2.3 dB).
      // A held note whose level dips and comes back (voices beating, a
      // breath) climbs only back to where it was. A synthesizer's pluck
      // settles at a level it holds, so that the note before does not die
      // away there; a note struck over it still doubles the level within
      // 15 ms, to twice (6 dB over) the loudest the held note reached over
      // the 60 ms before, which a dip coming back does not.
      const std::vector<float> tail = BlockLevels(audio, attack - 12 * block, attack, 6 * block);
      if (tail.size() < 2) continue;
      const bool dying = tail[1] < 0.95f * tail[0];
      if (!dying && !(doubled && level[b + 2] > 2.0f * std::max(tail[0], tail[1]))) continue;
      int32_t leap = 0;
      // The note rings on under the new one: before the attack it does not
      // repeat at a share of its period; after it, the new note does.
      const std::vector<float> x =
          doubled && level[b + 2] > 1.3f * tail[0] ? MonoFrames(audio, attack - span, 2 * span) : std::vector<float>{};
      const int64_t width = std::max<int64_t>(period, 10 * ms);
      // A note before that holds its level (a synthesizer's pluck settled)
      // sounds on under the new one as loud as before the attack: its share
      // of the power after it mismatches the lag as much as it did alone
      // before, and that much of the mismatch after is the ringing note's,
      // not a sign that no new note repeats there (an octave struck over a
      // held synth note that kept an eighth of the power was folded into
      // it). The level at least doubled, so that share is a quarter at most.
      const double held =
          dying ? 0.0 : std::pow(static_cast<double>(std::max(tail[0], tail[1]) / level[b + 2]), 2.0);
      for (const auto& [share, semitones] : {std::pair{4, 24}, std::pair{3, 19}, std::pair{2, 12}}) {
        if (x.empty()) break;
        const int64_t lag = period / share;
        if (lag < 2) continue;
        const double before = RepeatMismatch(x, span - 2 * ms, width, lag);
        const double after = RepeatMismatch(x, span + 20 * ms + width, width, lag);
        // A ringing note (near a sine as it dies away) mismatches a share of
        // its period by 1 - cos(2 pi / share): 2 at a half, 1.5 at a third.
        const double ringing = 0.75 * (1.0 - std::cos(2.0 * std::numbers::pi / share));
        if (before > ringing && after - held * before < 0.4 && after < 0.25 * before) {
          leap = semitones;
          break;
        }
      }
      // An octave struck more softly (the level up by a quarter within
      // 15 ms) under a note that stays loud: what it brings lies on the
      // ringing note's even harmonics. Only over a note that began with a
      // hard strike (a voice, a bow or a reed swells in) and has died away
      // steadily over the 80 ms before (voices beating, a release under a
      // next note do not), and where the rise peaks at once; weighed once
      // for a rise that spans several blocks.
      if (leap == 0 && dying && b >= harmonicsFrom) {
        harmonicsFrom = b + 3;
        const std::vector<float> decay = BlockLevels(audio, attack - 16 * block, attack, 4 * block);
        bool struck = decay.size() == 4;
        for (size_t k = 1; struck && k < decay.size(); ++k) struck = decay[k] <= 0.97f * decay[k - 1];
        const std::vector<float> strike = BlockLevels(audio, attack, attack + 6 * block, block);
        const std::vector<float> on = BlockLevels(audio, attack + 6 * block, attack + 12 * block, block);
        struck = struck && !strike.empty() && !on.empty() &&
                 *std::max_element(on.begin(), on.end()) <= *std::max_element(strike.begin(), strike.end());
        if (struck && struckNote < 0) {
          const int64_t own = AttackStartBefore(audio, seg.start, std::max<int64_t>(0, seg.start - 150 * ms), period);
          struckNote = own >= 0 && StruckHard(audio, own) ? 1 : 0;
        }
        if (struck && struckNote == 1 && OctaveStruckOnHarmonics(audio, attack, seg.note)) leap = 12;
      }
      if (leap == 0) continue;
      if (attack - current.start > static_cast<int64_t>(rate * 0.06)) {
        current.end = attack;
        out[made++] = current;
        current.start = attack;
        current.octaveInDoubt = false;
      }
      current.note = std::min(seg.note + leap, 127);
      current.end = seg.end;
      break;  // one leap per segment: the new note's own period differs
    }
    out[made++] = current;
  };
  ParallelFor(segments.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) split(i);
  });
  std::vector<NoteSegment> out;
  // The note each one rings over: a note leapt to over a ringing note has
  // that note sounding on under it; any other, its own.
  std::vector<int32_t> ringing;
  for (size_t i = 0; i < segments.size(); ++i) {
    out.insert(out.end(), parts[i].begin(), parts[i].begin() + partCount[i]);
    for (uint8_t k = 0; k < partCount[i]; ++k)
      ringing.push_back(parts[i][k].note != segments[i].note ? segments[i].note : parts[i][k].note);
  }
  segments = std::move(out);
  // A note struck over a ringing one and read an octave or more under it
  // (at the notes' common period) gets the note struck. Its strike is the
  // steepest rise from 150 ms before the reading began (a low reading is
  // recognised that late) to its start; the note before was heard up to
  // 150 ms before the reading (a short reading between them was dropped).
  // After a leap over a ringing note, the note leapt from may still ring
  // under the one leapt to, whose period is a share of its own: where a
  // copy one period of the note leapt to earlier leaves the note leapt from
  // (and the reading stands), a copy one period of the note leapt from
  // earlier takes both away.
  std::vector<int32_t> struck(segments.size(), -1);
  ParallelFor(segments.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = std::max<size_t>(begin, 1); i < end; ++i) {
      const NoteSegment& seg = segments[i];
      if (seg.start - segments[i - 1].end > 150 * ms) continue;
      const int32_t ringers[2] = {segments[i - 1].note, ringing[i - 1]};
      for (size_t k = 0; k < (ringers[1] != ringers[0] ? 2u : 1u); ++k) {
        const int32_t before = ringers[k];
        if (seg.note > before - 12) continue;
        const int64_t period = std::lround(static_cast<double>(rate) / NoteHz(before));
        const int64_t rise = AttackStartBefore(
            audio, seg.start, std::max(segments[i - 1].start + 100 * ms, seg.start - 150 * ms), period);
        if (rise < 0) continue;
        struck[i] = NoteStruckUnderCommonPeriod(audio, rise, before, seg.note,
                                                i + 1 < segments.size() ? segments[i + 1].note : -1);
        if (struck[i] != seg.note) break;
      }
    }
  });
  for (size_t i = 1; i < segments.size(); ++i)
    if (struck[i] >= 0) segments[i].note = struck[i];
  SplitAtNotesStruckOverRinging(audio, segments);
}

namespace {

// The power of the partials of |newNote| that |oldNote| lacks (the first
// six of its first twelve, up to 6 kHz, that lie 3.5 bins or more from
// every partial of the old note),
// over a Blackman window of |width| frames centred on the points first,
// first + step, ... (|count| of them). Empty when every partial of the new
// note is one of the old note's (a leap of an octave up).
std::vector<double> NewPartialPower(const PcmSpan& audio, int64_t first, int64_t step, size_t count, int64_t width,
                                    int32_t oldNote, int32_t newNote) {
  const double rate = audio.sampleRate;
  const double f0 = NoteHz(oldNote), f1 = NoteHz(newNote);
  const double bin = rate / static_cast<double>(width);
  std::vector<double> partials;
  for (int h = 1; h <= 12 && partials.size() < 6 && h * f1 < std::min(0.45 * rate, 6000.0); ++h) {
    const double f = h * f1;
    if (std::fabs(f - std::max(1.0, std::round(f / f0)) * f0) >= 3.5 * bin) partials.push_back(f);
  }
  return PartialPower(audio, first, step, count, width, partials);
}

std::vector<double> PartialPower(const PcmSpan& audio, int64_t first, int64_t step, size_t count, int64_t width,
                                 const std::vector<double>& partials) {
  const double rate = audio.sampleRate;
  const double bin = rate / static_cast<double>(width);
  if (partials.empty() || count == 0) return {};
  const int64_t n = static_cast<int64_t>(count - 1) * step + width;
  const std::vector<float> x = MonoFrames(audio, first - width / 2, n);
  // The window's sum at a frequency is taken from running sums at it and
  // one and two bins either side: 0.42 - 0.5 cos(2 pi m / W) + 0.08 cos(4 pi m / W).
  static constexpr double kWeight[3] = {0.42, -0.25, 0.04};
  std::vector<double> power(count, 0.0);
  std::vector<std::complex<double>> sums[5];
  for (const double f : partials) {
    for (int d = 0; d < 5; ++d) {
      const double w = 2.0 * std::numbers::pi * (f + (d - 2) * bin) / rate;
      std::vector<std::complex<double>>& sum = sums[d];
      sum.assign(static_cast<size_t>(n) + 1, 0.0);
      const std::complex<double> turn = std::polar(1.0, -w);
      std::complex<double> e = 1.0;
      for (int64_t j = 0; j < n; ++j) {
        if (j % 1024 == 0) e = std::polar(1.0, -w * static_cast<double>(j));  // no drift
        sum[static_cast<size_t>(j) + 1] = sum[static_cast<size_t>(j)] + static_cast<double>(x[static_cast<size_t>(j)]) * e;
        e *= turn;
      }
    }
    for (size_t k = 0; k < count; ++k) {
      const auto a = static_cast<size_t>(k) * static_cast<size_t>(step);
      const size_t b = a + static_cast<size_t>(width);
      const double theta = 2.0 * std::numbers::pi * static_cast<double>(a) / static_cast<double>(width);
      std::complex<double> v = kWeight[0] * (sums[2][b] - sums[2][a]);
      for (int m = 1; m <= 2; ++m)
        v += kWeight[m] * (std::polar(1.0, -m * theta) * (sums[2 - m][b] - sums[2 - m][a]) +
                           std::polar(1.0, m * theta) * (sums[2 + m][b] - sums[2 + m][a]));
      power[k] += std::norm(v);
    }
  }
  return power;
}

// Where partials whose power (|power|, a value a millisecond) first stood
// over |low| at |in| truly came in: where they climb on from there to
// |high| only after sinking back to |low| or under, and leap from that
// last dip to |high| within |leap| values, they came in just after the
// dip. Before it they only hovered a little over what the note before
// holds of them (its beating voices, its release spreading into their
// bins, up to 100 ms before the next note's onset), and a note's own
// partials that sound in full at once do not hover first. |in| otherwise.
size_t LeapOutOfHover(const std::vector<double>& power, size_t in, double low, double high, size_t leap) {
  size_t top = in;
  while (top < power.size() && power[top] < high) ++top;
  if (top == power.size()) return in;
  for (size_t k = top; k-- > in;)
    if (power[k] <= low) return top - k <= leap ? k + 1 : in;
  return in;
}

// Where |newNote|, recognised at |frame|, comes in under |oldNote|, looked
// for back to |earliest|: the partials of the new note that the old one
// lacks, over 40 ms windows a millisecond apart, rise from their level over
// the first third of the stretch (where the old note sounds alone) to 20 dB
// above it by |frame| or within 50 ms after it; the arrival is where they
// were last under 6 dB above that level for 15 ms on end (a dip of the new
// note's voices beating is no arrival). -1 when they do not rise so.
// |sharp| (when set) tells whether they rise 15 dB above that level within
// 15 ms of the arrival (an attack, not a slow swell).
// |swellStart| (when set) gets where they began to swell, read from how
// long they took to climb on from 6 dB to 20 dB above that level: partials
// swelling steadily in amplitude from nothing grow in power with the square
// of the time since they began, so that they climb from 4 to 100 times the
// level in four times as long as they took to reach 4 times it. A note that
// sounds in full within some ten milliseconds climbs so in up to 16 ms
// through the 40 ms windows (5-9 ms of it their own blur), already seen
// early enough: only the climb beyond that is a swell's, and the start lies
// a quarter of it before the arrival (at most 12 ms: a climb slower still
// is a note swelling on, not a steady rise from its start). Where they
// never reach 20 dB above that level, it is the arrival itself.
// |climb| (when set) gets that climb from 6 dB to 20 dB above that level,
// in frames (-1 where they never reach 20 dB above it).
// |leapOutOfHover|: where they then sink back under 6 dB above that level
// and leap from there to 20 dB above it within 5 ms, the arrival is that
// leap (see LeapOutOfHover).
int64_t NoteArrivalBefore(const PcmSpan& audio, int64_t frame, int64_t earliest, int32_t oldNote, int32_t newNote,
                          bool* sharp = nullptr, int64_t* swellStart = nullptr, int64_t* climb = nullptr,
                          bool leapOutOfHover = false) {
  if (sharp) *sharp = false;
  if (swellStart) *swellStart = -1;
  if (climb) *climb = -1;
  const int64_t rate = audio.sampleRate;
  if (rate < 8000 || frame <= earliest) return -1;
  const int64_t ms = rate / 1000;
  const int64_t width = 40 * ms;
  const int64_t last = std::min(audio.Frames() - width / 2, frame + 50 * ms);
  if (last - earliest < 30 * ms) return -1;
  const auto count = static_cast<size_t>((last - earliest) / ms + 1);
  const std::vector<double> power = NewPartialPower(audio, earliest, ms, count, width, oldNote, newNote);
  if (power.empty()) return -1;
  const size_t at = std::min(count - 1, static_cast<size_t>((frame - earliest) / ms));
  std::vector<double> alone(power.begin(), power.begin() + static_cast<std::ptrdiff_t>(at / 3 + 1));
  std::nth_element(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(alone.size() / 2), alone.end());
  const double level = alone[alone.size() / 2] + 1e-12;
  const auto peak = std::max_element(power.begin() + static_cast<std::ptrdiff_t>(at), power.end());
  if (*peak < 100.0 * level) return -1;
  size_t quiet = 0;
  for (auto k = static_cast<size_t>(peak - power.begin()); k-- > 0;) {
    quiet = power[k] <= 4.0 * level ? quiet + 1 : 0;
    if (quiet == 15) {
      const size_t in = leapOutOfHover ? LeapOutOfHover(power, k + quiet, 4.0 * level, 100.0 * level, 5) : k + quiet;
      if (sharp) {
        const size_t until = std::min(power.size(), in + 16);
        *sharp = *std::max_element(power.begin() + static_cast<std::ptrdiff_t>(in),
                                   power.begin() + static_cast<std::ptrdiff_t>(until)) >= 30.0 * level;
      }
      if (swellStart || climb) {
        size_t top = in;
        while (top < power.size() && power[top] < 100.0 * level) ++top;
        const size_t rising = top - in;
        const size_t back = top < power.size() && rising > 16 ? std::min<size_t>({(rising - 16) / 4, 12, in}) : 0;
        if (swellStart) *swellStart = earliest + static_cast<int64_t>(in - back) * ms;
        if (climb && top < power.size()) *climb = static_cast<int64_t>(rising) * ms;
      }
      return earliest + static_cast<int64_t>(in) * ms;
    }
  }
  return -1;
}

// How far the partials of |newNote| that |oldNote| lacks swell over their
// level where the note before sounds alone, as NoteArrivalBefore reads them
// with the same |frame| and |earliest|: the power ratio of their loudest
// from |arrival| on to that level (0 where they are not read).
double SwellOverAlone(const PcmSpan& audio, int64_t frame, int64_t earliest, int32_t oldNote, int32_t newNote,
                      int64_t arrival) {
  const int64_t rate = audio.sampleRate;
  if (rate < 8000 || frame <= earliest || arrival < earliest) return 0.0;
  const int64_t ms = rate / 1000;
  const int64_t width = 40 * ms;
  const int64_t last = std::min(audio.Frames() - width / 2, frame + 50 * ms);
  if (last - earliest < 30 * ms) return 0.0;
  const auto count = static_cast<size_t>((last - earliest) / ms + 1);
  const std::vector<double> power = NewPartialPower(audio, earliest, ms, count, width, oldNote, newNote);
  const auto in = static_cast<size_t>((arrival - earliest) / ms);
  if (power.empty() || in >= count) return 0.0;
  const size_t at = std::min(count - 1, static_cast<size_t>((frame - earliest) / ms));
  std::vector<double> alone(power.begin(), power.begin() + static_cast<std::ptrdiff_t>(at / 3 + 1));
  std::nth_element(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(alone.size() / 2), alone.end());
  const double level = alone[alone.size() / 2] + 1e-12;
  return *std::max_element(power.begin() + static_cast<std::ptrdiff_t>(in), power.end()) / level;
}

// Where |newNote| swells in under |oldNote|, looked for from |earliest| to
// |frame| (where it was recognised): the last point before |frame| where
// its own partials (those of its first sixteen, up to 5 kHz, at most eight,
// that lie 3.5 bins or more from every partial of the old note) were no
// louder than 9 dB over their level in the steady middle of the note before
// (windows centred from |steady| to |earliest|), or 30 dB under their
// loudest up to |frame|: from there on they stood clearly above what the
// note before holds of them. 100 ms windows 5 ms apart: a window that long
// parts the partials of notes a semitone apart from the second or third
// partial on, where a voice's own spread blurs them in a shorter one, and
// its centre, 50 ms before its end, already lies before the new partials
// show in it. -1 where they never stood so low after |earliest|, or where
// the note before has no partials of its own.
int64_t SwellArrivalBefore(const PcmSpan& audio, int64_t frame, int64_t steady, int64_t earliest, int32_t oldNote,
                           int32_t newNote) {
  const int64_t rate = audio.sampleRate;
  if (rate < 8000 || steady < 0 || earliest <= steady || frame <= earliest) return -1;
  const int64_t ms = rate / 1000;
  const int64_t width = 100 * ms, step = 5 * ms;
  const double apart = 3.5 * static_cast<double>(rate) / static_cast<double>(width);
  const double top = std::min(0.45 * static_cast<double>(rate), 5000.0);
  const auto ownPartials = [&](double f1, double f0) {
    std::vector<double> own;
    for (int h = 1; h <= 16 && own.size() < 8 && h * f1 < top; ++h) {
      const double f = h * f1;
      if (std::fabs(f - std::max(1.0, std::round(f / f0)) * f0) >= apart) own.push_back(f);
    }
    return own;
  };
  const std::vector<double> own = ownPartials(NoteHz(newNote), NoteHz(oldNote));
  // Where every partial of the note before lies near one of the new note's
  // (low notes a fourth or a fifth apart), these windows do not part the
  // two notes, and the note before's own spread reads as the new note.
  if (ownPartials(NoteHz(oldNote), NoteHz(newNote)).empty()) return -1;
  const auto count = static_cast<size_t>((frame - steady) / step + 1);
  const std::vector<double> power = PartialPower(audio, steady, step, count, width, own);
  if (power.empty()) return -1;
  const auto from = static_cast<size_t>((earliest - steady) / step);
  std::vector<double> before(power.begin(), power.begin() + static_cast<std::ptrdiff_t>(from + 1));
  std::nth_element(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(before.size() / 2), before.end());
  const double loudest = *std::max_element(power.begin() + static_cast<std::ptrdiff_t>(from), power.end());
  const double low = std::max(8.0 * before[before.size() / 2], 1e-3 * loudest);
  for (size_t k = count; k-- > from;)
    if (power[k] <= low) return steady + static_cast<int64_t>(k) * step;
  return -1;
}

// Where a note whose own partials (those the note before, of |oldNote|,
// lacks) come in sharply began, when it was found only at |cut| or later:
// a steady note swelling in, or taken over legato, under a note before
// that still sounds, lifts the level and breaks the note before's period
// only once it is loud, some tens of milliseconds into it (synth pads,
// strings and voices were cut 20-90 ms late, and their keys played the
// note before's sound at their start). Its partials climb 15 dB within
// 15 ms of their |arrival| (NoteArrivalBefore's, |sharp| where they do):
// that climb is the note's own attack, seen at once. Only an arrival from 20 ms to an attack's reach
// (120 ms) before |cut| is taken, the cut then coming |lead| before it; -1
// otherwise: a slow swell of the partials, one no earlier than the cut, or
// one further back, where a breath or a hiss growing in under the note
// before fills them too.
int64_t SharpArrivalBefore(const PcmSpan& audio, int64_t arrival, bool sharp, int64_t cut, int64_t lead) {
  const int64_t ms = audio.sampleRate / 1000;
  if (arrival < 0 || !sharp || cut - arrival < 20 * ms || cut - arrival > AttackReach(audio.sampleRate)) return -1;
  return arrival - lead;
}

// Where the note before's period broke at |change| and the next note's own
// partials (those the note before lacks) arrive at once (|sharp|) only 10
// ms or more later, at most 20 ms before the level rises at |rise|: the
// break was the note before's release (its pitch or colour sliding as it
// dies away, or its voices beating), and the note came in with its
// partials (detached string, wind and voice notes were cut 30-80 ms before
// their note-on, at the break, into the note before). The cut then comes
// |arrivalLead| before the arrival, but no earlier than that lead on top
// of the attack's |lead| before the rise: the 40 ms windows see partials
// coming up to half their width before the note is heard. -1 otherwise: a
// note come in at the break brings its partials with it there.
int64_t CutOnArrivalWellAfterBreak(const PcmSpan& audio, int64_t arrival, bool sharp, int64_t change, int64_t rise,
                                   int64_t lead, int64_t arrivalLead) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || !sharp || arrival < 0 || change < 0 || rise < 0) return -1;
  if (arrival - change < 10 * ms || arrival > rise || rise - arrival > 20 * ms) return -1;
  return std::max(arrival - arrivalLead, rise - lead - arrivalLead);
}

// Where a note swelling in slowly under the release of the note before
// began, when it was found only at |cut| or later: its own partials (those
// the note before, of |oldNote|, lacks) climb too slowly for an attack
// (SharpArrivalBefore), and where they stand 6 dB over what the note before
// held of them (|arrival|, not |sharp|), and its period and level tell, the note
// is some tens of milliseconds in (synth pads were cut 13-56 ms late, and
// their keys played the note before's release). What the note before holds
// of those partials dies away with it, and the new note's grow from
// nothing: they are lowest where the one overtakes the other, about the
// note-on, and climb from there. That trough is the lowest point over 40 ms
// windows a millisecond apart from 60 ms before the arrival to it. Taken
// only where the sound around it falls quietly on (each of three 40 ms
// stretches from 60 ms before it to 60 ms after it a tenth softer than the
// one before), as the note before's release does while the next swells in
// under it, and where those partials sank into it without climbing more
// than 5 dB on the way (a voice's vibrato or a tremolo swings them up and
// down: a trough of theirs is no note-on). -1 otherwise, or where the
// trough lies less than 20 ms before |cut|.
int64_t SwellOutOfReleaseBefore(const PcmSpan& audio, int64_t arrival, bool sharp, int64_t cut, int64_t earliest,
                                int32_t oldNote, int32_t newNote) {
  if (arrival < 0 || sharp) return -1;
  const int64_t ms = audio.sampleRate / 1000;
  const int64_t width = 40 * ms;
  const int64_t from = std::max(earliest, arrival - 60 * ms);
  const int64_t first = std::max(earliest, from - 100 * ms);
  if (arrival - first < 20 * ms) return -1;
  const auto count = static_cast<size_t>((arrival - first) / ms + 1);
  const std::vector<double> power = NewPartialPower(audio, first, ms, count, width, oldNote, newNote);
  if (power.empty()) return -1;
  size_t trough = static_cast<size_t>((from - first) / ms);
  for (size_t k = trough; k < count; ++k)
    if (power[k] < power[trough]) trough = k;
  const int64_t at = first + static_cast<int64_t>(trough) * ms;
  if (cut - at < 20 * ms) return -1;
  // The largest climb of the partials over the 50 ms up to the trough.
  constexpr double kSwing = 3.1623;  // 5 dB
  const size_t climbFrom = trough >= 50 ? trough - 50 : 0;
  double lowest = power[climbFrom];
  for (size_t k = climbFrom; k <= trough; ++k) {
    lowest = std::min(lowest, power[k]);
    if (power[k] > kSwing * lowest) return -1;
  }
  constexpr double kFalling = 0.912;  // 0.4 dB
  const int64_t block = 40 * ms;
  const std::vector<float> x = MonoFrames(audio, at - 60 * ms, 3 * block);
  double energy[3] = {0.0, 0.0, 0.0};
  for (size_t j = 0; j < x.size(); ++j) energy[j / static_cast<size_t>(block)] += double{x[j]} * x[j];
  if (!(energy[1] < kFalling * energy[0] && energy[2] < kFalling * energy[1])) return -1;
  return at;
}

// Where a note swelling in slowly under a note before that sounds on
// steadily began, when its own partials (those the note before, of
// |oldNote|, lacks) stand 6 dB over what the note before holds of them
// only at |arrival| (not |sharp|), some way into the note, and neither
// climb like an attack (SharpArrivalBefore) nor out of a release
// (SwellOutOfReleaseBefore): a wind or pad note swelling in from far under
// the note before hides under its level and period for a tenth of a second
// (wind notes played legato were cut 100-140 ms late, where the note
// before's period broke, and their keys played the note before). Those
// partials leave the floor they hold over the note before (their median
// over the first third of the stretch from |earliest| to |frame|, as
// NoteArrivalBefore reads it) at the note-on and climb on from there: the
// start is the last point, up to 60 ms before the arrival, where they were
// no louder than that floor. Only where, from the arrival on, they climb
// steadily to 20 dB over the floor by |frame| (where the note was
// recognised), never sinking 3 dB under the loudest they had reached and
// never leaping 10 dB within 15 ms: a voice wavering or a breath under the
// note before comes and goes, and a leap is the note's own attack, the
// climb before it a slide of the note before into it. -1 otherwise, where
// they stood over the floor all along those 60 ms, or where that point
// lies less than 20 ms before |cut|.
int64_t SwellFromFloorBefore(const PcmSpan& audio, int64_t arrival, bool sharp, int64_t cut, int64_t frame,
                             int64_t earliest, int32_t oldNote, int32_t newNote) {
  const int64_t ms = audio.sampleRate / 1000;
  if (arrival < 0 || sharp || arrival <= earliest || frame <= earliest || cut - arrival < 20 * ms) return -1;
  const int64_t last = std::min(audio.Frames() - 20 * ms, std::max(frame, cut + 20 * ms));
  if (last <= cut) return -1;
  const auto all = static_cast<size_t>((last - earliest) / ms + 1);
  const std::vector<double> power = NewPartialPower(audio, earliest, ms, all, 40 * ms, oldNote, newNote);
  if (power.empty()) return -1;
  const auto alone = static_cast<size_t>((frame - earliest) / ms) / 3 + 1;
  const auto in = static_cast<size_t>((arrival - earliest) / ms);
  if (alone >= all) return -1;
  std::vector<double> quiet(power.begin(), power.begin() + static_cast<std::ptrdiff_t>(alone));
  std::nth_element(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(quiet.size() / 2), quiet.end());
  const double floor = quiet[quiet.size() / 2] + 1e-12;
  double loudest = power[in];
  size_t k = in;
  for (; k < all && power[k] < 100.0 * floor; ++k) {
    loudest = std::max(loudest, power[k]);
    if (power[k] < 0.5 * loudest) return -1;
  }
  if (k == all) return -1;
  for (size_t j = in; j + 15 < all; ++j)
    if (power[j + 15] >= 10.0 * power[j]) return -1;
  for (size_t j = in; j-- > 0 && in - j <= 60;)
    if (power[j] <= floor) {
      const int64_t left = earliest + static_cast<int64_t>(j) * ms;
      return cut - left >= 20 * ms ? left : -1;
    }
  return -1;
}

// Where a note came in swelling under a note before that sounds on
// steadily, when the cut still lies on the break of that note's period
// (|change|, the cut |cut| the leads before it): its own partials (those
// the note before lacks) arrived before that break (|arrival|) and climbed
// 15 dB within 15 ms of it (|sharp|: no breath or hiss growing in), yet
// took 16 ms or more to climb from 6 dB to 20 dB over the note before
// (|climb|), the most a note sounding in full at once takes through the
// 40 ms windows. The note swelled in, and the note before's period broke
// only once it was loud, some 20-40 ms in (string and synth notes played
// over a held note were cut 7-22 ms after their note-on); windows see a
// swell no earlier than it begins, unlike a note sounding at once, which
// windows centred up to half their width before its onset already hold.
// The swell shows in the level too: it rises (|rise|) after the break.
// Where it does not, partials read as arriving early are the note before's
// pitch swinging into their bins (a wide vibrato), not a note coming in.
// The cut comes |lead| before the arrival then. Only where that arrival
// lies less than 20 ms before |cut| (further back, SharpArrivalBefore
// weighs it); |cut| otherwise.
int64_t SwellArrivalBeforeBreak(const PcmSpan& audio, int64_t arrival, bool sharp, int64_t climb, int64_t change,
                                int64_t rise, int64_t cut, int64_t lead) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || arrival < 0 || !sharp || change < 0 || arrival >= change || climb < 16 * ms || rise <= change)
    return cut;
  if (cut - arrival >= 20 * ms || arrival - lead >= cut) return cut;
  return arrival - lead;
}

// Where the sound rising at |rise| out of silence (the 10 ms before it under
// -50 dBFS) is a breath or a consonant, and the note's tone comes in only
// with a strike 25 to 120 ms later (no later than |latest|), the start of
// that strike; otherwise |rise|. The strike climbs at least 12 dB within
// 30 ms over the loudest of the stretch before it, and that stretch is noise
// rather than the note of period |own|: it repeats at that period for less
// than half its energy and crosses zero upward at least twice as often as
// the note does (sung notes were cut 40-100 ms before their note-on, on the
// breath before the vowel). A pick, a hammer or a reed sounds the note's
// period from its first rise, and a bass note's body swells in over its
// first periods after its pluck.
int64_t PastQuietLeadIn(const PcmSpan& audio, int64_t rise, int64_t latest, int64_t period, int64_t own) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || rise < 0 || own < 2 || latest - rise < 25 * ms) return rise;
  if (static_cast<double>(audio.sampleRate) / static_cast<double>(own) < 150.0) return rise;
  const int64_t block = std::max<int64_t>(1, audio.sampleRate / 200);
  const std::vector<float> before = BlockLevels(audio, rise - 2 * block, rise, block);
  constexpr float kSilence = 0.00316f;  // -50 dBFS
  if (before.size() != 2 || *std::max_element(before.begin(), before.end()) > kSilence) return rise;
  const int64_t strike = AttackStartBefore(audio, latest, rise + 25 * ms, period);
  if (strike < 0 || strike > latest || strike - rise > 120 * ms) return rise;
  const std::vector<float> leadIn = BlockLevels(audio, rise, strike, block);
  const std::vector<float> after = BlockLevels(audio, strike, strike + 6 * block, block);
  if (leadIn.empty() || after.empty()) return rise;
  const float quiet = *std::max_element(leadIn.begin(), leadIn.end());
  const float loud = *std::max_element(after.begin(), after.end());
  if (!(loud > 4.0f * quiet)) return rise;
  const int64_t from = rise + 3 * ms, to = strike - 2 * ms;
  if (ShareRepeatingAt(audio, from, to, own) >= 0.5) return rise;
  const std::vector<float> x = MonoFrames(audio, from, to - from);
  int64_t crossings = 0;
  for (size_t k = 1; k < x.size(); ++k) crossings += x[k - 1] < 0.0f && x[k] >= 0.0f ? 1 : 0;
  return crossings * own >= 2 * (to - from) ? strike : rise;
}

// Where the note before's period breaks (at |change|) a few milliseconds
// before a clear rise of the level (10 dB within 30 ms) that follows it
// within 25 ms, the break is that note let go or the next one coming in,
// and the rise the next note's attack: a cut the attack's lead on top of
// the change's lead before the break lies in the note before (wind, organ
// and voice notes were cut 20-30 ms before their note-on). The cut comes
// no earlier than the change's lead before the break. Not where break and
// rise lie within 4 ms of each other (both then mark the attack), nor
// under some 150 Hz, where a plucked or fingered note's body swells in over
// its first periods and shows in the level only well after the break.
int64_t CutNoEarlierThanBreakBeforeClearRise(const PcmSpan& audio, int64_t cut, int64_t change, int64_t latest,
                                             int64_t period, int64_t changeLead, double hz) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || change < 0 || hz < 150.0 || cut >= change - changeLead) return cut;
  const int64_t rise = AttackStartBefore(audio, latest, change, period);
  if (rise < 0 || rise > latest || rise - change < 5 * ms || rise - change > 25 * ms) return cut;
  return RiseGain(audio, rise) >= 3.2f ? change - changeLead : cut;
}

// Where a note rising out of silence at |rise| is heard: the first
// millisecond whose level comes within 60 dB of the note's loudest (over the
// 300 ms from |rise|, no further than |end|), where that comes 5 ms or more
// after |rise| and no later than |latest|; otherwise |rise|, and |rise| too
// where the 10 ms before it are not that quiet. A synth voice whose attack
// approaches its level exponentially creeps up out of silence for some
// 20-40 ms before it is heard, and the rise was read where that creep
// crossed the envelope's floor (-80 dBFS), however loud the note: notes of
// such voices out of silence were cut 20-35 ms before their note-on. A
// struck, plucked or sampled note stands that loud within its first few
// milliseconds.
int64_t PastFaintApproach(const PcmSpan& audio, int64_t rise, int64_t latest, int64_t end) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || rise < 0 || latest <= rise) return rise;
  const std::vector<float> note = BlockLevels(audio, rise, std::min(end, rise + 300 * ms), ms);
  if (note.empty()) return rise;
  const float heard = 0.001f * *std::max_element(note.begin(), note.end());  // -60 dB
  const std::vector<float> before = BlockLevels(audio, rise - 10 * ms, rise, ms);
  if (!before.empty() && *std::max_element(before.begin(), before.end()) > heard) return rise;
  for (size_t k = 0; k < note.size(); ++k) {
    if (note[k] > heard) {
      const int64_t at = rise + static_cast<int64_t>(k) * ms;
      return k >= 5 && at <= latest ? at : rise;
    }
  }
  return rise;
}

// Where |segment|, starting at |start|, was heard struck over notes ringing
// on: the frame of that strike, where the segment still starts the hop
// after it that the split gave it; otherwise -1.
int64_t StrikeOverRingingBefore(const NoteSegment& segment, int64_t start, int64_t ms) {
  const int64_t strike = segment.struckOverRinging;
  return strike >= 0 && strike <= start && start - strike <= 40 * ms ? strike : -1;
}

// Where the cut at |cut| comes the attack's lead before a rise out of a
// silent gap (10 ms or more under -60 dBFS), and the burst of sound
// before that gap rose out of silence itself after |earliest| and repeats
// at the note's own period |own| but not at the note before's |previous|:
// that burst was already this note, and its rise the attack. A gated or
// stuttering voice sounds each note as a train of bursts, and the pitch
// reads the note only some bursts in (notes of such a voice were cut on
// their second or third burst, 70-200 ms after their note-on). The cut
// moves back burst by burst while each is the note's own; otherwise it
// stays.
int64_t FirstBurstOfGatedNote(const PcmSpan& audio, int64_t cut, int64_t earliest, int64_t lead, int64_t own,
                              int64_t previous) {
  const int64_t ms = audio.sampleRate / 1000;
  if (ms < 1 || cut < 0 || own < 2 || previous < 2 || own == previous) return cut;
  constexpr float kSilence = 0.001f;  // -60 dBFS
  const int64_t gap = 10 * ms;
  const int64_t longest = 200 * ms;
  // 1 ms peaks from |from| on.
  const auto peaks = [&](int64_t from, int64_t to) {
    std::vector<float> level;
    from = std::max<int64_t>(0, from);
    to = std::min(to, audio.Frames());
    if (to <= from) return level;
    const std::vector<float> x = MonoFrames(audio, from, to - from);
    for (size_t b = 0; b < x.size(); b += static_cast<size_t>(ms)) {
      float top = 0.0f;
      for (size_t k = b; k < std::min(x.size(), b + static_cast<size_t>(ms)); ++k) top = std::max(top, std::fabs(x[k]));
      level.push_back(top);
    }
    return level;
  };
  int64_t moved = cut;
  for (int step = 0; step < 4; ++step) {
    // The rise: the first loud millisecond after the cut, within the lead
    // and a little more, right after a gap.
    const int64_t from = moved - longest - gap;
    const std::vector<float> level = peaks(from, moved + lead + 4 * ms);
    const auto at = [&](int64_t t) { return level[static_cast<size_t>((t - from) / ms)]; };
    if (from < 0 || level.size() * static_cast<size_t>(ms) < static_cast<size_t>(moved + lead + 4 * ms - from)) break;
    int64_t rise = -1;
    for (int64_t t = moved; t < moved + lead + 4 * ms; t += ms) {
      if (at(t) > 10.0f * kSilence) {
        rise = t;
        break;
      }
    }
    if (rise < 0) break;
    // The gap before the rise, and the burst before the gap.
    int64_t t = rise - ms;
    while (t >= from && at(t) < kSilence) t -= ms;
    if (rise - ms - t < gap || t < from) break;
    const int64_t burstEnd = t + ms;
    while (t >= from && at(t) >= kSilence) t -= ms;
    if (t < from) break;
    const int64_t burst = t + ms;
    int64_t quiet = t;
    while (quiet >= from && at(quiet) < kSilence && t - quiet < 5 * ms) quiet -= ms;
    if (t - quiet < 5 * ms || burst < earliest + lead) break;
    // Its pitch, over 30 ms past four of the longer periods: the note or
    // an octave or two under it (a voice may stack a sub-octave on some
    // bursts), and no octave of the note before.
    const int64_t a = burst + 4 * std::max(own, previous) + 2 * ms;
    const int64_t b = std::min(burstEnd, a + 30 * ms);
    if (b - a < 10 * ms) break;
    const auto share = [&](int64_t period) {
      double best = 0.0;
      for (int64_t k = 1; k <= 4; k *= 2) best = std::max(best, ShareRepeatingAt(audio, a, b, k * period));
      return best;
    };
    if (share(own) < 0.75 || share(previous) > 0.5) break;
    moved = burst - lead;
  }
  return moved;
}

// The levels in dB of the windows of |width| frames, |step| frames apart
// from the first, of the sound whose running sum of energy (one entry more
// than its frames, from 0) is |running|.
std::vector<double> WindowLevelsDb(const std::vector<double>& running, int64_t width, int64_t step) {
  std::vector<double> level;
  for (int64_t t = 0; t + width < static_cast<int64_t>(running.size()); t += step)
    level.push_back(10.0 * std::log10((running[static_cast<size_t>(t + width)] - running[static_cast<size_t>(t)]) /
                                          static_cast<double>(width) + 1e-20));
  return level;
}

// How long the voice's attack creeps up, as its first note shows it out of
// the silence before it: from where that note's level (4 ms windows, a
// millisecond apart) first comes within 60 dB of its loudest over the
// 300 ms that follow to where it comes within 6 dB of it. Only where that
// takes 25 ms or more and climbs about as fast in dB over the first 30 dB
// as over the rest (within half or twice as long), as an attack growing
// exponentially from nothing does; -1 otherwise (a struck note stands near
// its loudest at once, and a note swelling in climbs fast at first and
// ever slower).
int64_t FirstNoteCreep(const PcmSpan& audio) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000;
  const int64_t width = 4 * ms;
  const int64_t frames = audio.Frames();
  if (ms < 1 || frames < 300 * ms) return -1;
  int64_t first = 0;
  {
    // The first frame above -80 dBFS.
    constexpr int64_t kChunk = 1 << 14;
    bool found = false;
    for (int64_t at = 0; at < frames && !found; at += kChunk) {
      const std::vector<float> x = MonoFrames(audio, at, std::min(kChunk, frames - at));
      for (size_t j = 0; j < x.size(); ++j) {
        if (std::fabs(x[j]) > 1e-4f) {
          first = at + static_cast<int64_t>(j);
          found = true;
          break;
        }
      }
    }
    if (!found) return -1;
  }
  const int64_t from = std::max<int64_t>(0, first - 20 * ms);
  const int64_t to = std::min(frames, first + 300 * ms);
  if (to - from < 60 * ms) return -1;
  const std::vector<float> x = MonoFrames(audio, from, to - from);
  std::vector<double> sum(x.size() + 1, 0.0);
  for (size_t j = 0; j < x.size(); ++j) sum[j + 1] = sum[j] + double{x[j]} * x[j];
  const std::vector<double> level = WindowLevelsDb(sum, width, ms);
  const double loudest = *std::max_element(level.begin(), level.end());
  const auto reaches = [&](double under) {
    const auto within = [&](double v) { return v > loudest - under; };
    return static_cast<int64_t>(std::find_if(level.begin(), level.end(), within) - level.begin());
  };
  const int64_t t60 = reaches(60.0), t30 = reaches(30.0), t6 = reaches(6.0);
  if (t6 - t60 < 25 || t30 <= t60 || t6 <= t30) return -1;
  const double ratio = static_cast<double>(t30 - t60) / static_cast<double>(t6 - t30);
  if (ratio < 0.5 || ratio > 1.5) return -1;
  return (t6 - t60) * ms;
}

// Where a note of a voice whose attack creeps up for |creep| frames
// (FirstNoteCreep) began, its cut found at |cut|, when it came in under a
// note before of period |previous| that hid its attack: what does not
// repeat at that period (the sound less its copy one period earlier, at
// the lag within 3% that repeats best over the 20 ms before the look)
// rises from the note before's floor (the median over the first 15 ms
// of the look, from 40 ms before the cut) to its loudest from the cut up
// to 50 ms after |frame|, where the note was recognised, by 20 to 40 dB
// over 4 ms windows a millisecond apart: the rest of the note's attack,
// 40 dB or more of it, lay under the note before and showed neither in the
// level nor in the period. The note came within 6 dB of its loudest the
// creep after its start; the cut comes a third of the attack's lead before
// that. -1 where the rise is not so or lies outside the look, where the
// note before was cut off into silence on the way, or where the rise
// climbs faster than a creep (below).
int64_t CreepHiddenUnderNoteBefore(const PcmSpan& audio, int64_t cut, int64_t frame, int64_t previous,
                                   int64_t creep, int64_t lead) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000;
  const int64_t from = cut - 40 * ms, to = std::min(audio.Frames(), frame + 50 * ms);
  const int64_t highest = previous * 103 / 100 + 1, lowest = std::max<int64_t>(1, previous * 97 / 100);
  const int64_t width = std::max<int64_t>(previous, 4 * ms);
  const int64_t first = from - 20 * ms - highest;
  if (ms < 1 || previous < 2 || first < 0 || to - from < 60 * ms) return -1;
  const std::vector<float> x = MonoFrames(audio, first, to - first);
  const auto at = [&](int64_t t) { return double{x[static_cast<size_t>(t - first)]}; };
  int64_t lag = previous;
  double least = std::numeric_limits<double>::max();
  for (int64_t l = lowest; l <= highest; ++l) {
    double d = 0.0;
    for (int64_t t = from - 20 * ms; t < from; ++t) d += (at(t) - at(t - l)) * (at(t) - at(t - l));
    if (d < least) {
      least = d;
      lag = l;
    }
  }
  std::vector<double> sum(static_cast<size_t>(to - from + 1), 0.0), plain(sum);
  for (int64_t t = from; t < to; ++t) {
    const double d = at(t) - at(t - lag);
    sum[static_cast<size_t>(t - from + 1)] = sum[static_cast<size_t>(t - from)] + d * d;
    plain[static_cast<size_t>(t - from + 1)] = plain[static_cast<size_t>(t - from)] + at(t) * at(t);
  }
  const std::vector<double> level = WindowLevelsDb(sum, width, ms), sound = WindowLevelsDb(plain, width, ms);
  if (level.size() < 60) return -1;
  const auto median15 = [](const std::vector<double>& v) {
    std::vector<double> first15(v.begin(), v.begin() + 15);
    std::nth_element(first15.begin(), first15.begin() + 7, first15.end());
    return first15[7];
  };
  const double floor = median15(level), before = median15(sound);
  const double loudest = *std::max_element(level.begin() + 40, level.end());
  if (loudest - floor < 20.0 || loudest - floor > 40.0) return -1;
  size_t near = 40;
  while (near < level.size() && level[near] < loudest - 6.0) ++near;
  if (near == level.size()) return -1;
  // The note before sounds on up to there, if dying away (never 30 dB
  // under its level at first): one cut off into silence leaves its copy a
  // period later as the whole of what does not repeat, however quietly the
  // next note comes in.
  if (*std::min_element(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(near) + 1) < before - 30.0)
    return -1;
  // And the rise creeps up no faster than twice as fast as the first
  // note's attack did (54 dB over the creep): a note taking over at full
  // level climbs out of the floor within a window.
  size_t low = near;
  while (low > 0 && level[low] > floor + 6.0) --low;
  const double climbed = (level[near] - level[low]) / static_cast<double>(std::max<size_t>(1, near - low));
  if (climbed > 2.0 * 54.0 / static_cast<double>(creep / ms)) return -1;
  return from + static_cast<int64_t>(near) * ms - creep - lead / 3;
}

}  // namespace

bool MoveSegmentStartsToAttacks(const PcmSpan& audio, std::vector<NoteSegment>& segments, bool snapToZeroCrossing,
                                const WorkProgress& progress) {
  const int64_t rate = audio.sampleRate;
  const int64_t ms = rate / 1000;
  const int64_t reach = NoteReach(audio.sampleRate);
  // The cut comes that much before the rise, as the percussive chop cuts on
  // the quiet block before a hit.
  const int64_t lead = AttackLead(audio.sampleRate);
  // A break of the previous note's period this much before the rise is its
  // release (a detached note), not the next note coming in.
  const int64_t releaseGap = 25 * ms;
  // A picked note's pick already breaks the period of the note before; its
  // body swells in up to some 40 ms later and reads as a strike of its own.
  // A strike later than that after a change is a pluck of its own, and the
  // change the note before let go (a detached note).
  const int64_t pickToBody = 44 * ms;
  const int64_t changeLead = 6 * ms;
  // The window of the hop that last heard a note reaches this far on.
  const int64_t window = 50 * ms;
  // How far before the arrival of a note's own partials a cut comes: the
  // 40 ms window sees them some milliseconds before they are heard, a
  // swelling voice some milliseconds after.
  const int64_t arrivalLead = 8 * ms;
  // The note before repeats itself no better than this (its median
  // mismatch with itself a period earlier) when several voices beat in it:
  // a single voice or instrument stays under a hundredth.
  constexpr double kUnsteady = 0.02;
  // A voice whose attack creeps up from nothing for tens of milliseconds
  // (a synth voice's exponential attack) shows it on its first note.
  const int64_t creep = FirstNoteCreep(audio);
  std::vector<int64_t> starts, ends;
  for (const NoteSegment& s : segments) {
    starts.push_back(s.start);
    ends.push_back(s.end);
  }
  // The new start of segment i, or -1 where it stays: it reads only the
  // segments' notes and where they began and ended before any moved, so
  // that segments are measured on all cores and in any order.
  const auto startOf = [&](size_t i) -> int64_t {
    const int64_t p = starts[i];
    int64_t earliest = std::max<int64_t>(0, p - reach);
    double lowestHz = NoteHz(segments[i].note);
    int64_t heard = p;
    if (i > 0) {
      // The note before was last heard where its segment ended (a hop reads
      // the window after it): the next note began before that, though it
      // may have been recognised only after a stretch of no clear pitch.
      heard = std::min(p, ends[i - 1]);
      earliest = std::max<int64_t>(0, heard - reach);
      earliest = std::max(earliest, starts[i - 1] + (heard - starts[i - 1]) / 2);
      lowestHz = std::min(lowestHz, NoteHz(segments[i - 1].note));
    }
    const auto period = static_cast<int64_t>(std::ceil(static_cast<double>(rate) / lowestHz));
    int64_t start = AttackStartBefore(audio, p, earliest, period);
    if (i == 0 && start >= 0) start = PastTheFilesOwnStart(audio, p, start, period);
    // A note heard struck over notes ringing on was struck where it was
    // heard, a hop before its start: a rise found far before that is the
    // ringing notes beating, which lifts their envelope again and again
    // nearly as steeply as the strike (arpeggio notes ringing long were cut
    // 70-200 ms early, into the note before). The rise is looked for from
    // the strike on.
    const int64_t strikeOverRinging = StrikeOverRingingBefore(segments[i], p, ms);
    if (strikeOverRinging >= 0 && start >= 0 && start < strikeOverRinging - 50 * ms)
      start = AttackStartBefore(audio, p, strikeOverRinging, period);
    // A breath or a consonant before a sung note's tone is no attack: the
    // tone's strike is. The partials of the note arriving with that breath
    // then show no earlier start either (below).
    const int64_t breathOrRise = start;
    start = PastQuietLeadIn(audio, start, p + lead, period,
                            std::lround(static_cast<double>(rate) / NoteHz(segments[i].note)));
    const bool pastBreath = start != breathOrRise;
    // The first rise found, and where the note before stops repeating (-1:
    // nowhere found).
    const int64_t firstRise = start;
    int64_t changeFound = -1;
    bool struckStart = false, unsteadyBefore = false;
    bool letGo = false;  // the note before was let go and sounded alone up to the rise
    bool released = false;  // the note before's release sounded alone from its break up to the rise
    int64_t changeAt = -1;  // the change the start follows, if it does
    bool onChange = false;  // the start is taken from where the note before stopped repeating
    int64_t strikeAfterChange = -1;  // the change a strike well after it was taken over
    // A rise that begins after the note was recognised is a later swell of
    // the note, not its attack.
    if (start > p + lead) start = -1;
    if (i > 0) {
      // Played legato, the next note may come in under the previous one
      // without a rise: the previous note stops repeating itself there.
      const int64_t previous = std::lround(static_cast<double>(rate) / NoteHz(segments[i - 1].note));
      double unsteadiness = 0.0;
      int64_t change = NoteChangeBefore(audio, p, earliest, previous, &unsteadiness);
      // Nor does the note before, where it was heard struck over notes
      // ringing on, sound alone: they beat with it, and its period breaks
      // up well before this note's rise (longer before it than a pick
      // before its body) without this note come in (an electric piano's
      // note after an octave struck over a ringing one was cut 110 ms
      // early, into that octave).
      if (change >= 0 && start >= 0 && start - change > pickToBody &&
          StrikeOverRingingBefore(segments[i - 1], starts[i - 1], ms) >= 0)
        change = -1;
      changeFound = change;
      bool struck = start >= 0 && Struck(audio, start);
      if (change >= 0 && start >= 0 && start < change - releaseGap) {
        // The note before kept its period through that rise: it was that
        // note struck again or swelling, or another note ringing with it,
        // not this one. A strike after the change is this note's own
        // attack (the change is then the note before let go).
        const int64_t later = AttackStartBefore(audio, p, change, period);
        if (later >= 0 && later <= p + lead && Struck(audio, later)) {
          start = later;
          struck = true;
        }
      }
      // A change well before the rise is the previous note dying away (a
      // detached note) when the sound falls quiet between them and stays
      // quiet up to the rise (a dip it comes back up from before the rise
      // is the note before cut off as this one began), or when up to the
      // rise it holds nothing but that note fading: let go, a note
      // repeats itself less and less loud until the next is plucked,
      // however little its level falls, where a note come in under it that
      // long before its rise shows its own period by then. A rise well
      // before the change is the note before swelling (a tremolo, a
      // breath), not the next note: its strike breaks the period at once.
      // Unless that rise is a strike after the note before was last heard
      // (within the window of the hop that heard it): then the note before
      // was let go and this one plucked, even where a low note a semitone
      // over it reads in the period comparison as the note before for a
      // while.
      // The new note shows in the change only once some way up: the cut
      // comes a little earlier than before a rise.
      // Except where the change comes with a strike of a note over 200 Hz,
      // within the lead before its rise: both are the strike, which shows
      // in the envelope at once, and the cut the usual lead before the rise
      // already lies before the change (the change's lead on top of it
      // would cut into the note before). A low note's pluck swells in over
      // its first periods, its rise showing later than the change.
      const bool strikeIsChange =
          struck && change >= 0 && start - change <= lead && NoteHz(segments[i].note) >= 200.0;
      // Nor where the note before was let go at the change and sounds on
      // alone, dying away, up to a rise that climbs at once: the rise is
      // this note's attack, and a cut the change's lead before the break
      // lay 20-40 ms before the note-on, in the note before's release
      // (electric piano, mallet and tine notes played detached). Partials
      // of this note read as arriving before that rise are the note
      // before's release seen through long windows, not this note.
      letGo = change >= 0 && start > change && start - change <= releaseGap && start <= p + lead &&
              LetGoBeforeStrike(audio, change, start, previous, std::clamp<int64_t>(period, ms, rate / 40));
      // Nor where a rise that climbs but is no strike comes well after the
      // change, and up to it the note before sounds on alone: the change was
      // that note's release, and the rise is this note's attack (plucked and
      // electric piano notes were cut 60-110 ms before their note-on, into
      // the note before's release). Partials read as arriving before that
      // rise are the release, its pitch or colour sliding, not this note.
      released = change >= 0 && !struck && start > change + releaseGap && start <= p + lead &&
                 ReleaseAloneUntilRise(audio, change, start, previous,
                                       std::lround(static_cast<double>(rate) / NoteHz(segments[i].note)));
      if (change >= 0 && (start < 0 ||
                          (change < start && !strikeIsChange && !letGo && !released &&
                           (start - change <= releaseGap ||
                            (!StaysQuietUntil(audio, change, start) && !(start - change > pickToBody && struck) &&
                             !FadesAloneBefore(audio, start, previous)))) ||
                          (start < change - releaseGap && !(struck && start >= heard - window)))) {
        // A rise within 25 ms of the change (or a struck one) already shows
        // the next note coming in there; a change far from a gentle rise,
        // or with none, may be the note before wavering.
        if (start < 0 || (!struck && std::abs(start - change) > releaseGap)) changeAt = change;
        start = std::max<int64_t>(0, change - changeLead);
        onChange = true;
        struckStart = false;
      } else {
        struckStart = struck;
        if (struck && change >= 0 && start - change > pickToBody) strikeAfterChange = change;
      }
      unsteadyBefore = unsteadiness > kUnsteady;
    }
    // Neither a rise nor a break of the note before's period, although a
    // note was struck over it: the strike shows in what no longer repeats
    // at that note's period (electric piano notes an octave over a ringing
    // note were cut 13-36 ms after their note-on, where their own shorter
    // period took over or the pitch first read them).
    if (start < 0 && i > 0 && changeFound < 0) {
      const int64_t previous = std::lround(static_cast<double>(rate) / NoteHz(segments[i - 1].note));
      start = StrikeUnderRingingBefore(audio, earliest, std::min(p + lead, audio.Frames()), previous);
      struckStart = start >= 0;
    }
    if (start < 0 && i > 0) {
      // Neither a rise nor a break of the note before's period: a note on
      // one of its harmonics, taken over legato, shows only in its own
      // shorter period.
      const int32_t up = segments[i].note - segments[i - 1].note;
      if (up == 12 || up == 19 || up == 24 || up == 28) {
        const int64_t own = std::lround(static_cast<double>(rate) / NoteHz(segments[i].note));
        const int64_t takeover = HarmonicTakeoverBefore(audio, p, earliest, own);
        if (takeover >= 0) {
          start = takeover;
          onChange = true;
        }
      }
    }
    // Nor a note on a harmonic, but no note was read for longer than a
    // hop's window between the note before and this one while the sound
    // went on (a level falling away and coming back would be a rise): the
    // note before stopped reading where the new note came in and blurred
    // the pitch, and it began about there. Where it was recognised lies
    // that stretch later, all of it the new note (an octave over a held
    // note, both read two octaves under, was cut 113 ms into it, and the
    // key before played its start). The cut comes where the note before
    // was last read. Only over a stretch shorter than a note must be to be
    // kept (0.2 s): a longer one may hold a note of its own that was not
    // read, whose start that would be.
    int64_t lastRead = -1;
    if (start < 0 && i > 0 && p - heard > window && p - heard < rate / 5) {
      lastRead = heard;
      start = heard;
      onChange = true;
    }
    if (start < 0) return -1;
    // A strike taken from where the level only crept up before it (out of
    // the note before's release) is cut on the climb itself: synth notes'
    // creep began 12-17 ms before them, and their cuts fell 21-30 ms before
    // their note-on, into the note before. Over some 150 Hz only: a lower
    // note's body grows out of its pick over periods that long.
    if (!onChange && struckStart && start == firstRise && NoteHz(segments[i].note) >= 150.0)
      start = JumpAfterCreep(audio, start, period);
    // A gentle rise taken as found lies on a dip of a wavering note before
    // where that level only wavers on up to the next note's climb: the
    // rise is that climb (PastWaverBefore). A strike keeps its rise.
    if (!onChange && !struckStart && start == firstRise) start = PastWaverBefore(audio, start, period);
    // A rise out of silence may be a faint creep well before the note is
    // heard (PastFaintApproach).
    if (!onChange && start == firstRise) start = PastFaintApproach(audio, start, p + lead, ends[i]);
    const int64_t rise = start;
    start = std::clamp(lastRead >= 0 ? lastRead : start - lead, earliest, p);
    // A cut on a break of the note before's period that a clear rise
    // follows: no earlier than the change's lead before the break. A rise
    // up to 15 ms after the note was recognised still counts, the break
    // already showing the note.
    if (onChange && lastRead < 0 && changeFound >= 0 && rise == std::max<int64_t>(0, changeFound - changeLead))
      start = std::clamp(CutNoEarlierThanBreakBeforeClearRise(audio, start, changeFound, p + 15 * ms, period,
                                                              changeLead, NoteHz(segments[i].note)),
                         earliest, p);
    const int64_t cutOnChange = onChange ? start : -1;
    // Where the note before stops repeating at the very frame (within 2 ms)
    // the level rises, period and envelope both put the next note there:
    // not a blur of voices read as a change, nor a note come in unheard.
    const bool changeOnRise = changeFound >= 0 && firstRise >= 0 && std::abs(changeFound - firstRise) <= 2 * ms;
    if (unsteadyBefore && !struckStart && !changeOnRise && !letGo && !released) {
      // A note sung or bowed by several voices beating does not repeat
      // itself: the next note shows in the period comparison only once it
      // is loud, and a passing blur of the voices reads as a change. The
      // partials of the next note that this one lacks show where it comes
      // in (a struck attack still wins).
      // Partials that hover a little over what the note before held of them
      // and only then leap up at once arrive at the leap: the hover is the
      // note before's voices beating as they die away (wind and voice notes
      // were cut 35-110 ms early, into the note before).
      int64_t swellStart = -1, climb = -1;
      const int64_t arrival =
          NoteArrivalBefore(audio, p, earliest, segments[i - 1].note, segments[i].note, nullptr, &swellStart, &climb,
                            true);
      // The arrival is read over 40 ms windows, and one centred up to half
      // its width before a note's onset already holds the new partials: a
      // rise of the level (the start found, not a change) that follows the
      // arrival within those 20 ms is the attack the windows saw coming,
      // and the cut comes no earlier than the usual lead before it
      // (celesta, music-box and vibraphone notes over a blur of voices
      // were cut 20-25 ms early, into the notes before).
      int64_t slowSwellLead = 0;  // the extra lead of a slow swell (below)
      if (arrival >= 0) {
        int64_t cut = arrival - arrivalLead;
        // Partials that leap from 6 dB to 20 dB over the note before within
        // a few milliseconds belong to a note sounding loud from its first
        // period: the front edge of the 40 ms windows already lifts them
        // that far as it meets the note-on, up to half their width before
        // it, and no lead is owed on top (wind, voice and pad notes coming
        // in at once over beating voices were cut 20-30 ms early, into the
        // note before). Never later than the cut a break of the note
        // before's period or a rise of the level after the arrival gives
        // (the change's lead and the attack's before the break, the
        // attack's before the rise): either shows the note heard, and a
        // plucked or struck note whose sound begins some milliseconds after
        // its note-on keeps the cut it had there.
        if (climb >= 0 && climb <= 4 * ms) {
          int64_t atOnce = arrival;
          if (changeFound > arrival) atOnce = std::min(atOnce, changeFound - changeLead - lead);
          if (firstRise > arrival) atOnce = std::min(atOnce, firstRise - lead);
          cut = std::max(cut, atOnce);
        }
        const int64_t ownLead = arrival - cut;
        // Partials swelling in slowly stand 6 dB over the note before only
        // some way into the note (strings and voices were cut 5-12 ms
        // late): the cut comes the usual lead before where they began to
        // swell. Not where the level rises within 20 ms of the arrival (that
        // rise is the attack the windows saw), and never before where the
        // note before's period breaks less the change's lead, when that is
        // earlier than the arrival's cut: up to there the note before
        // repeats itself unbroken, and the new note was not yet there.
        if (!(firstRise >= 0 && std::abs(firstRise - arrival) <= 20 * ms)) {
          int64_t swellCut = swellStart - ownLead;
          if (changeFound >= 0) swellCut = std::max(swellCut, std::min(cut, changeFound - changeLead));
          cut = std::min(cut, swellCut);
        }
        const int64_t unbound = cut;
        if (!onChange && rise > arrival && rise - arrival <= 20 * ms) cut = std::max(cut, rise - lead);
        // Where the note before's period broke some milliseconds (8 to 25)
        // before a clear rise (6 dB within 30 ms) that follows it, that
        // break is the note before's release (its pitch or its filter
        // sliding as it dies away) and the rise the next note's attack:
        // partials read as arriving earlier still are the release and the
        // beating voices, not the new note, and the cut comes no earlier
        // than the change's lead before the break (voice notes were cut
        // 29-39 ms early, into the note before's tail).
        if (onChange && changeFound >= 0 && lastRead < 0) {
          const int64_t after = AttackStartBefore(audio, p, changeFound, period);
          if (after >= changeFound + 8 * ms && after - changeFound <= releaseGap && after <= p + lead &&
              RiseGain(audio, after) >= 2.0f)
            cut = std::max(cut, changeFound - changeLead);
        }
        start = std::clamp(cut, earliest, p);
        // Partials that take 25 ms or more to climb from 6 dB to 20 dB over
        // the note before, and swell to no more than 45 dB over what it
        // holds of them, belong to voices or bows swelling in slowly under
        // a note that still fills their bins (a breath, a bow's noise): they
        // stand 6 dB over it only some 10-15 ms into the note, and the
        // arrival's lead left the cut after the note-on (string, choir and
        // synth voice notes were cut 2-5 ms late). A note standing clear of
        // a quiet note before shows in those windows nearer its start.
        // Where a rise or a break held the cut back, it stays.
        if (cut == unbound && climb >= 25 * ms) {
          constexpr double kFullOver = 31623.0;  // 45 dB
          const double over = SwellOverAlone(audio, p, earliest, segments[i - 1].note, segments[i].note, arrival);
          if (over > 0.0 && over <= kFullOver) slowSwellLead = 6 * ms;
        }
      }
      // Voices swelling slowly into a note a semitone or a tone away are
      // recognised a few hundred milliseconds late, and neither the period
      // comparison nor 40 ms windows set off against the stretch just
      // before tell them from the note before. Set off against the steady
      // middle of the note before (from 100 ms before its segment's middle,
      // well before the next note can sound), longer windows show where
      // the new note's own partials rise out of it. Taken only where that
      // lies well before the start found so far, so that every start
      // already found on an attack or a change stays.
      const int64_t middle = (starts[i - 1] + ends[i - 1]) / 2;
      const int64_t swell = SwellArrivalBefore(audio, p, std::max<int64_t>(0, middle - 100 * ms), earliest,
                                               segments[i - 1].note, segments[i].note);
      if (swell >= 0 && swell < start - 40 * ms)
        start = std::clamp(swell, earliest, p);
      else if (slowSwellLead > 0)
        start = std::clamp(start - slowSwellLead, earliest, p);
    } else if (strikeAfterChange >= 0 && !pastBreath) {
      // A strike well after the note before stopped repeating is the next
      // note's own pluck only where that note was not already there: where
      // its own partials (those the note before lacks) came in well before
      // the strike, the note began there (a voice swelling in, loudest
      // later) and the change was no release. The note before is measured
      // alone over the 100 ms before the change.
      const int64_t arrival = NoteArrivalBefore(audio, p, std::max(earliest, strikeAfterChange - 100 * ms),
                                                segments[i - 1].note, segments[i].note);
      if (arrival >= 0 && arrival < rise - pickToBody) start = std::clamp(arrival - arrivalLead, earliest, p);
    } else if (changeAt >= 0) {
      // A single voice wavering (a breath, a vibrato, a bow) can read as a
      // change well before the next note: where that note's own partials
      // then come in with an attack of their own, they show its start.
      // Only an arrival after the change matters: the note before is
      // measured alone over the 100 ms before the change.
      bool sharp = false;
      const int64_t arrival = NoteArrivalBefore(audio, p, std::max(earliest, changeAt - 100 * ms), segments[i - 1].note,
                                                segments[i].note, &sharp);
      if (arrival >= 0 && sharp && changeAt < arrival - 5 * ms) start = std::clamp(arrival - arrivalLead, earliest, p);
    }
    // A steady note before, and no strike: the start found from a break of
    // its period or a gentle rise may lie some way into the next note,
    // unless both put it at the same frame.
    if (i > 0 && !unsteadyBefore && !struckStart && !changeOnRise && !letGo && !released) {
      // Where the note's own partials arrive (NoteArrivalBefore), weighed
      // once for both steps below.
      bool arrivesSharply = false;
      int64_t arrivesClimb = -1;
      const int64_t arrives = NoteArrivalBefore(audio, p, earliest, segments[i - 1].note, segments[i].note,
                                                &arrivesSharply, nullptr, &arrivesClimb);
      const int64_t entry = SharpArrivalBefore(audio, arrives, arrivesSharply, start, arrivalLead);
      const int64_t afterBreak =
          start == cutOnChange
              ? CutOnArrivalWellAfterBreak(audio, arrives, arrivesSharply, changeFound, firstRise, lead, arrivalLead)
              : -1;
      if (afterBreak >= 0) {
        start = std::clamp(afterBreak, earliest, p);
      } else if (entry >= 0) {
        start = std::clamp(entry, earliest, p);
      } else {
        // A note swelling in too slowly for that, out of the note before's
        // release: the cut comes the arrival's lead before where its own
        // partials turn to climb.
        const int64_t swell =
            SwellOutOfReleaseBefore(audio, arrives, arrivesSharply, start, earliest, segments[i - 1].note,
                                    segments[i].note);
        if (swell >= 0) {
          start = std::clamp(swell - arrivalLead, earliest, p);
        } else {
          // Nor that: a note swelling in from nothing under a note before
          // that sounds on steadily.
          const int64_t left = SwellFromFloorBefore(audio, arrives, arrivesSharply, start, p, earliest,
                                                    segments[i - 1].note, segments[i].note);
          if (left >= 0) start = std::clamp(left - arrivalLead, earliest, start);
          else if (start == cutOnChange)
            start = std::clamp(SwellArrivalBeforeBreak(audio, arrives, arrivesSharply, arrivesClimb, changeFound,
                                                       firstRise, start, arrivalLead),
                               earliest, start);
        }
      }
    }
    // A note over the bass range struck hard over the note before, that
    // note's period breaking at most as long before the strike's rise as a
    // pick comes before its body (or not found to break): the break is the
    // strike shaking the ringing note (its decay, its partials beating with
    // the new ones) or the note before let go, and a strike shows in the
    // envelope at once: a hard strike that peaks at once is no body
    // swelling in after a pick. Its cut is the usual lead before the rise,
    // however the change, the arrival of its partials or its swell read it
    // earlier (marimba and pizzicato notes were cut 20-45 ms early, into
    // the note before). Under some 150 Hz a pluck's body swells in over its
    // first periods and its rise shows later than the change.
    if (i > 0 && firstRise >= 0 && firstRise <= p + lead && start < firstRise - lead &&
        NoteHz(segments[i].note) >= 150.0 &&
        (changeFound < 0 || (changeFound <= firstRise && firstRise - changeFound <= pickToBody)) &&
        StruckHard(audio, firstRise))
      start = std::clamp(firstRise - lead, earliest, p);
    // The same for a note struck over one that rings on loud, however long
    // before the rise that note's period broke (its decay, its partials
    // beating, a damper): the level climbs only a few dB, but what the
    // strike brought shows at once in what no longer repeats at the ringing
    // note's period, and dies away as a struck note's does (vibraphone,
    // marimba, harp and guitar notes were cut 20-55 ms early, into the note
    // before).
    if (i > 0 && firstRise >= 0 && firstRise <= p + lead && start < firstRise - lead &&
        NoteHz(segments[i].note) >= 150.0 && changeFound >= 0 && changeFound <= firstRise &&
        StruckOverRinging(audio, firstRise, std::lround(static_cast<double>(rate) / NoteHz(segments[i - 1].note))))
      start = std::clamp(firstRise - lead, earliest, p);
    // A note of a gated voice read only some bursts in starts on its first
    // burst (FirstBurstOfGatedNote).
    if (i > 0)
      start = FirstBurstOfGatedNote(audio, start, earliest, lead,
                                    std::lround(static_cast<double>(rate) / NoteHz(segments[i].note)),
                                    std::lround(static_cast<double>(rate) / NoteHz(segments[i - 1].note)));
    // A note of such a voice come in under a note before that still sounds
    // loud hides the first 40 dB or more of its attack: neither the level
    // nor the note before's period shows it until it is within some 30 dB
    // of its loudest, some 20-40 ms in (synth notes played over the note
    // before's release were cut 13-32 ms after their note-on). It came
    // within 6 dB of its loudest the creep after it began. Taken only
    // where that lies 8 to 50 ms before the cut found.
    if (i > 0 && creep >= 0) {
      const int64_t previous = std::lround(static_cast<double>(rate) / NoteHz(segments[i - 1].note));
      const int64_t hidden = CreepHiddenUnderNoteBefore(audio, start, p, previous, creep, lead);
      if (hidden >= 0 && hidden <= start - 8 * ms && hidden >= start - 50 * ms) start = std::max(hidden, earliest);
    }
    // The nearest rising zero crossing from half the lead before the cut
    // to 10 ms after it: the cut stays before the rise, and no further
    // before it than a sampled note's quiet start (a low note rises through
    // zero only every few tens of milliseconds; the crossing before the cut
    // would often lie in the end of the note before). A cut still where the
    // note before stopped repeating already lies the change's lead on top
    // of the attack's before that break: there the crossing is looked for
    // no more than a third of the lead earlier, so that the two leads and
    // the snap together stay within a sampled note's quiet start (a legato
    // bass note's cut fell 20-22 ms before its note-on, into the note before),
    // unless only the usual reach finds a crossing at all (the cut itself is
    // one, or is given back, where none is found).
    // Under some 150 Hz a pluck's body swells in over its first periods, so
    // that a cut the lead before its rise lies only a few milliseconds
    // before its note-on, if at all: a crossing up to 10 ms later would lie
    // inside the note. There the crossing is looked for up to half the lead
    // either way, then up to one period of the note earlier (at most the
    // lead), where the note's own first period lies (a synth bass note's cut
    // fell 3 ms after its note-on, and acoustic bass notes' 2-5 ms after).
    // Where that rise is a pluck's (the level jumps at it), the body may
    // have swelled in for longer than the lead before it shows, the cut then
    // lying at or after the note-on already: a crossing up to half the lead
    // earlier is taken before any later one, which would lie inside the
    // note however near it is (fingered bass notes whose rise shows 14-18 ms
    // after their note-on were cut 2-9 ms after it, on the nearer crossing).
    if (snapToZeroCrossing) {
      // Where the sound holds one side of zero (never at it) from the
      // earliest crossing looked for on past the cut, for longer than a
      // period of the lower of the two notes, no note swings about zero
      // there: the note before was cut off and left an offset drifting
      // back, and the next note's first rising crossing comes only once it
      // outgrows the offset, some way into the note (synth notes played
      // legato after a note cut off were snapped 4-10 ms on, to 4-6 ms
      // after their note-on). A crossing after the cut is not taken there:
      // the cut stays, a small step on a faint offset rather than the key
      // before playing the note's start.
      const auto snap = [&](int64_t back, int64_t last) {
        const int64_t lo = std::max(earliest, start - back);
        const int64_t crossing = RisingZeroCrossingNear(audio, start, lo, std::min({p, start + 10 * ms, last}));
        if (crossing > start) {
          const int64_t left = SideLeftAfter(audio, lo, crossing);
          if (left > start && left - lo > period) return start;
        }
        return crossing;
      };
      // Where the note before stops repeating within a few milliseconds of
      // the rise (a voice switching at once to the next note: its rise
      // shows once its largest swing over a period outgrows the note
      // before's, up to a few milliseconds after the break), both mark the
      // attack, and the cut on the change already lies both leads before
      // it, as early as a sampled note's quiet start allows: a crossing
      // from there on to the usual lead before the rise is taken before
      // any nearer one earlier, and where none lies near the cut either
      // way, the cut stays rather than going further back (legato synth,
      // organ and electric piano notes were snapped 2-6 ms further back,
      // 20-24 ms before their note-on, into the note before).
      const bool cutOnAttack = start == cutOnChange && changeFound >= 0 && firstRise >= 0 &&
                               std::abs(changeFound - firstRise) <= 4 * ms;
      int64_t snapped = cutOnAttack ? snap(0, std::max(start, firstRise - lead)) : start;
      if (snapped == start && start == cutOnChange) snapped = snap(lead / 3, p);
      const double hz = NoteHz(segments[i].note);
      if (start != cutOnChange && hz < 150.0 && struckStart)
        snapped = RisingZeroCrossingNear(audio, start, std::max(earliest, start - lead / 2), start);
      if (snapped == start && start != cutOnChange && hz < 150.0) {
        snapped =
            RisingZeroCrossingNear(audio, start, std::max(earliest, start - lead / 2), std::min(p, start + lead / 2));
        if (snapped == start) {
          const int64_t period = std::min<int64_t>(lead, std::lround(static_cast<double>(rate) / hz));
          snapped = RisingZeroCrossingNear(audio, start, std::max(earliest, start - period), start);
        }
      }
      if (snapped == start && !cutOnAttack) snapped = snap(lead / 2, p);
      start = snapped;
    }
    return start;
  };
  // A segment costs up to some tens of milliseconds (a low note's period
  // compared over a few tenths of a second). Progress is heard before
  // every sixteenth segment; the segments up to it are measured together
  // and moved in order before it.
  constexpr size_t kPerReport = 16;
  const size_t count = segments.size();
  ProgressTicker ticker(progress, count, kPerReport);
  std::vector<int64_t> moved(count, -1);
  size_t measured = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!ticker.Step()) return false;
    if (i < measured) continue;
    // Up to the next segment before which progress is heard.
    measured = std::min(count, (i + 1) / kPerReport * kPerReport + kPerReport - 1);
    const size_t first = i;
    ParallelFor(measured - first, 1, [&](size_t begin, size_t end) {
      for (size_t k = first + begin; k < first + end; ++k) moved[k] = startOf(k);
    });
    for (size_t k = first; k < measured; ++k) {
      const int64_t start = moved[k];
      if (start < 0) continue;
      segments[k].start = start;
      if (k > 0) segments[k - 1].end = std::min(segments[k - 1].end, start);
    }
  }
  return true;
}

std::vector<Region> RegionsFromSegments(const std::vector<NoteSegment>& segments, int64_t frames,
                                        bool* descending) {
  std::vector<Region> regions;
  bool down = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const int64_t start = segments[i].start;
    const int64_t end = i + 1 < segments.size() ? segments[i + 1].start : frames;
    if (end - start <= kShortestDroppedRegion) continue;
    Region r;
    r.startSample = start;
    r.endSample = end;
    r.rootNote = std::clamp(segments[i].note, 0, 127);
    if (!regions.empty() && r.rootNote < regions.back().rootNote) down = true;
    regions.push_back(r);
  }
  if (descending) *descending = down;
  return regions;
}

}  // namespace zandrel
