/*
 * Plans and builds the tuning remap. BuildPadMapping picks, for each of eight pad notes in a base
 * octave, the region whose root lies nearest, and records the semitone and cent shift that reaches
 * the tuning's pitch. The text helpers turn that plan into table cells, ratings and dialog
 * messages. BuildRemappedAudio resamples each chosen region by its pad's ratio into one new block
 * of audio, holding eight single-key regions laid back to back. Progress is shared among the pads
 * by source length, and a converter installed through SetRemapConverter replaces the built-in sinc
 * resampler for every later call.
 */
#include "notes/tuning_remap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>

#include "dsp/sinc_resampler.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

// Indexed by pitch class, 0 to 11, as NoteText computes it.
constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// One name per pad slot in pad order; the eighth is the upper C.
constexpr const char* kPadNames[8] = {"C", "D", "E", "F", "G", "A", "B", "C'"};

// "C4" for 60; notes outside the MIDI range keep counting octaves.
std::string NoteText(int64_t note) {
  // Floor division, so negative notes still get a pitch class of 0 to 11: for -1 the octave is (-1
  // - 11) / 12 = -1 and pc = 11, giving "B-2"; for 60 the octave is 5 and pc 0, giving "C4".
  const int64_t octave = (note >= 0 ? note / 12 : (note - 11) / 12);
  const int64_t pc = note - octave * 12;
  return Format("%s%lld", kNoteNames[pc], static_cast<long long>(octave - 1));
}

// For 60 this gives "C4 (60)".
std::string NoteWithNumber(int32_t note) { return Format("%s (%d)", NoteText(note).c_str(), note); }

// The byte range of |region| in the audio, or nullopt when it does not lie
// inside it or is empty.
std::optional<std::pair<size_t, size_t>> RegionBytes(const Region& region, const PcmFormat& format,
                                                     size_t dataSize) {
  // Bytes per frame; for example, stereo 16-bit gives 4. It is zero when there are no channels or
  // fewer than 8 bits per sample.
  const int64_t b = int64_t{format.nChannels} * (format.wBitsPerSample / 8);
  if (b <= 0) return std::nullopt;
  // Bounds first, so that a huge frame number cannot overflow the product.
  const int64_t maxFrame = static_cast<int64_t>(dataSize) / b;
  // The start must be a frame inside the data and the end may reach one past the last frame. With
  // 4000 bytes at 4 bytes a frame, maxFrame is 1000, so a region of 900 to 1000 gives bytes 3600
  // to 4000, and an empty or reversed region is refused.
  if (region.startSample < 0 || region.endSample < 0 || region.startSample >= maxFrame ||
      region.endSample > maxFrame || region.startSample >= region.endSample) {
    return std::nullopt;
  }
  // Both products are at most dataSize, since endSample is no more than dataSize / b.
  return std::make_pair(static_cast<size_t>(region.startSample * b), static_cast<size_t>(region.endSample * b));
}

// Only finite ratios within the resampler's limit in either direction count; RemapOutputFrames
// skips a row that fails this.
bool UsableRatio(double ratio) {
  return std::isfinite(ratio) && ratio >= 1.0 / kSincMaxRatio && ratio <= kSincMaxRatio;
}

}  // namespace

// Width in pixels and alignment per column (1 centre, 2 right, else left, as MappingTableDelegate
// reads it); the widths sum to 530.
const std::array<TableColumn, 8> kMappingColumns = {
    {{40, 1}, {70, 0}, {70, 0}, {70, 2}, {70, 2}, {70, 2}, {70, 1}, {70, 1}}};
// Same order as the cells from MappingRowCells.
const std::array<const char*, 8> kMappingHeader = {"Pad",  "Target", "Source", "Shift",
                                                   "Tune", "Total",  "Sound",  "Sample Q"};

// A dark and a light colour per tuning group; TuningListDelegate picks the pair by group number
// modulo 8.
const std::array<ListColors, 8> kTuningListPalette = {{
    {MakeColorRef(41, 80, 130), MakeColorRef(230, 242, 255)},
    {MakeColorRef(140, 110, 40), MakeColorRef(255, 250, 230)},
    {MakeColorRef(40, 90, 60), MakeColorRef(235, 250, 235)},
    {MakeColorRef(150, 60, 70), MakeColorRef(255, 235, 240)},
    {MakeColorRef(90, 60, 120), MakeColorRef(248, 240, 255)},
    {MakeColorRef(160, 70, 30), MakeColorRef(255, 240, 230)},
    {MakeColorRef(0, 100, 100), MakeColorRef(225, 252, 252)},
    {MakeColorRef(60, 70, 80), MakeColorRef(240, 240, 245)},
}};

// The mean root is truncated, then its octave is clamped to 2..6: roots 48, 60 and 72 give mean 60
// and base octave 5, so the pad targets start at MIDI 60. No regions gives 4.
int32_t BaseOctave(const std::vector<Region>& regions) {
  if (regions.empty()) return 4;
  int64_t sum = 0;
  for (const Region& r : regions) sum += r.rootNote;
  const int64_t mean = sum / static_cast<int64_t>(regions.size());
  return static_cast<int32_t>(std::clamp<int64_t>(mean / 12, 2, 6));
}

// Note names count octaves one below this number, so base octave 5 reads "C4 - C5".
std::string BaseOctaveText(int32_t baseOctave) { return Format("C%d - C%d", baseOctave - 1, baseOctave); }

std::string RegionsText(const std::vector<Region>& regions) {
  std::string roots;
  for (size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) roots += ", ";
    roots += NoteText(regions[i].rootNote);
  }
  // Three regions rooted at 48, 60 and 72 read "3 (C3, C4, C5)".
  return Format("%d (%s)", static_cast<int>(regions.size()), roots.c_str());
}

// A pad within 1 cent scores 1.0. Beyond that the score falls by 1/2400 per cent of shift and is
// floored at 0.3, so 600 cents gives 0.75 and 1680 cents or more gives 0.3.
float PadQuality(float totalCents) {
  if (std::fabs(totalCents) < 1.0f) return 1.0f;
  return std::max(0.3f, 1.0f - std::fabs(totalCents) / 2400.0f);
}

// A plan is built only from the regions given; it is empty when there are none. A pad is left out
// only if no root lies within 999 semitones of its target, so BuildRemappedAudio, which needs
// exactly eight rows, refuses such a plan.
std::vector<PadMapping> BuildPadMapping(const std::vector<Region>& regions, int32_t baseOctave,
                                        const std::array<float, 8>& padCents) {
  std::vector<PadMapping> plan;
  if (regions.empty()) return plan;
  for (int32_t pad = 0; pad < 8; ++pad) {
    const int32_t target = baseOctave * 12 + kPadSemitones[pad];
    float best = 999.0f;
    int32_t source = -1;
    for (size_t i = 0; i < regions.size(); ++i) {
      const float distance = std::fabs(static_cast<float>(target) - static_cast<float>(regions[i].rootNote));
      if (distance < best) {  // strictly: the first of equally near regions wins
        best = distance;
        source = static_cast<int32_t>(i);
      }
    }
    if (source < 0) continue;
    PadMapping row;
    row.pad = pad;
    row.targetNote = target;
    row.sourceRegion = source;
    row.sourceRoot = regions[source].rootNote;
    // For a pad with target 60 and region roots 55 and 67, the distances are 5 and 7, so region 0
    // wins, with semitones +5; a tune of -13.7 cents then makes a total of 486.3 cents.
    row.semitones = static_cast<float>(target - row.sourceRoot);
    row.tuneCents = padCents[pad];
    row.totalCents = row.semitones * 100.0f + row.tuneCents;
    row.quality = PadQuality(row.totalCents);
    plan.push_back(row);
  }
  return plan;
}

std::array<std::string, 8> MappingRowCells(const PadMapping& row) {
  std::array<std::string, 8> cells;
  // A pad outside 0..7 shows an empty name rather than reading past kPadNames.
  cells[0] = row.pad >= 0 && row.pad < 8 ? kPadNames[row.pad] : "";
  cells[1] = NoteWithNumber(row.targetNote);
  cells[2] = NoteWithNumber(row.sourceRoot);
  cells[3] = Format("%+.1fst", row.semitones);
  cells[4] = Format("%+.1fc", row.tuneCents);
  cells[5] = Format("%+.0fc", row.totalCents);
  // p is the pitch that sounds, in fractional MIDI notes. For root 55 and 486.3 cents, p = 59.863,
  // n = 60 and d = -13.7, so the cell reads "*C4". A star before the name marks flat and after it
  // marks sharp; under 5 cents shows the plain name.
  const float p = row.totalCents / 100.0f + static_cast<float>(row.sourceRoot);
  const float n = std::round(p);  // halves away from zero
  const float d = (p - n) * 100.0f;
  const std::string name = NoteText(static_cast<int64_t>(n));
  cells[6] = std::fabs(d) < 5.0f ? name : d > 0 ? name + "*" : "*" + name;
  // Truncated, so a quality of 0.7499 shows as 74%.
  cells[7] = Format("%d%%", static_cast<int>(row.quality * 100.0f));
  return cells;
}

// The overall percent is the mean quality, truncated. Qualities of 1.0 and 0.75 give 87, rated
// "Very Good". The maximum shift uses whole semitones, without the tuning's cents.
std::string QualityText(const std::vector<PadMapping>& plan) {
  if (plan.empty()) return "N/A";
  double sum = 0;
  float maxShift = 0;
  for (const PadMapping& row : plan) {
    sum += row.quality;
    maxShift = std::max(maxShift, std::fabs(row.semitones));
  }
  const int q = static_cast<int>(100.0 * sum / static_cast<double>(plan.size()));
  const char* rating = q >= 90 ? "Excellent"
                       : q >= 80 ? "Very Good"
                       : q >= 70 ? "Good"
                       : q >= 60 ? "Acceptable"
                       : q >= 50 ? "Fair"
                                 : "Poor";
  return Format("Overall quality: %d%% (%s), Max pitch shift: \u00B1%.0f semitones", q, rating,
                static_cast<double>(maxShift));
}

// A tuning row stands as it is. A header moves to the first tuning below it, or else to the
// nearest one above. An out-of-range row, or a list made only of headers, gives nullopt.
std::optional<int32_t> SelectableRow(const std::vector<TuningPreset>& rows, int32_t row) {
  const auto count = static_cast<int32_t>(rows.size());
  if (row < 0 || row >= count) return std::nullopt;
  if (!rows[row].isCategory) return row;
  for (int32_t i = row + 1; i < count; ++i)
    if (!rows[i].isCategory) return i;
  for (int32_t i = row - 1; i >= 0; --i)
    if (!rows[i].isCategory) return i;
  return std::nullopt;
}

// The group is the number of headers at or above the row, less one: for header, tuning, tuning,
// header, tuning, row 4 is in group 1. Rows under the first header, and any rows before it, share
// group 0.
int32_t TuningGroup(const std::vector<TuningPreset>& rows, int32_t row) {
  int32_t headers = 0;
  for (int32_t i = 0; i <= row && i < static_cast<int32_t>(rows.size()); ++i)
    if (rows[i].isCategory) ++headers;
  return std::max(0, headers - 1);
}

std::string TuningRemapHelpText() {
  static const char* const kLines[] = {
      "# Microtonal & Historical Tuning Mode",
      "",
      "This tool remaps your samples to play **non-standard tunings** (like Just Intonation or Arabic scales) on "
      "the EP hardware.",
      "",
      "## IMPORTANT Requirement",
      "You must set your EP pads to **Scale: Major** and **Root: C**.",
      "",
      "## How it Works",
      "1. The EP supports only 8 specific note slots in this mode (C, D, E, F, G, A, B, C').",
      "2. We cleverly repitch the root notes from your existing regions for these 8 slots to achieve the target "
      "tuning. The tuning will be correct only if the pads are set in C Major and will be mapped to pads 1 to 8.",
      "",
      "## Important Note",
      "This process **replaces** your current regions with 8 micro tuned regions.",
      "",
      "## Suggestion",
      "Start with a rich sampled instrument. (Ideal would be to sample every semitone in an octave to minimise "
      "secondary resampling).",
  };
  // The lines are joined with newlines, with none after the last.
  std::string text;
  for (size_t i = 0; i < std::size(kLines); ++i) {
    if (i > 0) text += '\n';
    text += kLines[i];
  }
  return text;
}

// The octave shows one lower than baseOctave, to match the note names.
std::string TuningRemapQuestion(const std::string& tuningName, int32_t baseOctave, const std::string& qualityText) {
  return Format(
      "This will replace all current regions with 8 new regions optimized for EP Major Scale mode.\n\nTuning: "
      "%s\nBase octave: C%d\nQuality: %s\n\nContinue?",
      tuningName.c_str(), baseOctave - 1, qualityText.c_str());
}

// The global root is MIDI baseOctave * 12: base octave 5 reads "C4 (MIDI 60)".
std::string TuningRemapDoneText(int32_t baseOctave, const std::string& tuningName) {
  return Format(
      "Successfully created 8 microtuned regions for EP Major Scale mode.\n\nBase octave: C%d-C%d\nGlobal root: "
      "C%d (MIDI %d)\nTuning: %s",
      baseOctave - 1, baseOctave, baseOctave - 1, baseOctave * 12, tuningName.c_str());
}

std::string TuningRemapErrorText(const char* what) {
  // A null message becomes an empty one.
  return Format("Error during resampling: %s\n\nOriginal data preserved. You can undo if needed.", what ? what : "");
}

namespace {

// Built on first use and empty until SetRemapConverter fills it; ResampleRegionAudio falls back to
// the sinc resampler while it is empty.
RemapConverter& InstalledConverter() {
  static RemapConverter converter;
  return converter;
}

}  // namespace

// The previous converter is handed back so that the caller can restore it later.
RemapConverter SetRemapConverter(RemapConverter converter) {
  RemapConverter previous = std::move(InstalledConverter());
  InstalledConverter() = std::move(converter);
  return previous;
}

// The same cents as totalCents, as a frequency ratio: 1200 cents gives 2.0 and 486.3 cents about
// 1.324.
double PadRatio(const PadMapping& row) {
  const float cents = row.semitones * 100.0f + row.tuneCents;
  return std::pow(2.0, static_cast<double>(cents) / 1200.0);
}

// Only 16-bit audio is resampled; other widths return empty samples with a warning, and a format
// with no channels returns empty samples without one. The loop points are then carried over in
// proportion to the new length.
ResampledPiece ResampleRegionAudio(std::span<const uint8_t> piece, const Region& source, double ratio,
                                   const PcmFormat& format, unsigned threads, const WorkProgress& progress) {
  ResampledPiece result;
  if (format.wBitsPerSample != 16) {
    result.warning = "Resampling only supports 16-bit audio. Please convert your audio first.";
    return result;
  }
  const int channels = format.nChannels;
  if (channels < 1) return result;
  // A trailing partial frame is dropped, and only whole frames are copied.
  const uint64_t frames = piece.size() / (static_cast<size_t>(channels) * 2);
  std::vector<int16_t> in(frames * channels);
  if (!in.empty()) std::memcpy(in.data(), piece.data(), in.size() * sizeof(int16_t));
  if (const RemapConverter& installed = InstalledConverter()) {
    installed(result.samples, in.data(), frames, channels, ratio, threads, progress);
  } else {
    // The resampler filters with its best table whatever descriptor it gets.
    SincFilterSpec spec = SincFilterSpec::Medium();
    ResampleSinc(spec, result.samples, in.data(), frames, channels, ratio, threads, progress);
  }
  // Empty samples tell BuildRemappedAudioUnguarded that this piece failed.
  if (result.samples.empty()) return result;

  const auto n = static_cast<int64_t>(result.samples.size() / channels);
  const int64_t length = source.endSample - source.startSample;
  // Without a loop, or for an empty source region, the piece keeps its default loop values.
  if (source.loopStart < 0 || source.loopEnd < 0 || length < 1) return result;
  const float span = static_cast<float>(length);
  // The loop keeps its place as a fraction of the region. For region 1000..3000 with loop
  // 1500..2900 and 1510 output frames, ls = 0.25 * 1510 = 377 and le = 0.95 * 1510 = 1434.
  int64_t ls = static_cast<int64_t>(static_cast<float>(source.loopStart - source.startSample) / span *
                                    static_cast<float>(n));
  int64_t le = static_cast<int64_t>(static_cast<float>(source.loopEnd - source.startSample) / span *
                                    static_cast<float>(n));
  // The loop start stays on a real frame, the end stays within the piece, and the loop is at least
  // one frame long.
  ls = std::clamp<int64_t>(ls, 0, n - 1);
  le = std::min(le, n);
  if (le <= ls) le = ls + 1;
  result.loopStart = ls;
  result.loopEnd = le;
  return result;
}

// Each valid row adds its source length divided by its ratio: 2000 frames at ratio 1.324 gives
// 1510. Rows with a bad index, a region outside the audio, or an unusable ratio add nothing.
uint64_t RemapOutputFrames(const std::vector<Region>& regions, const std::vector<PadMapping>& plan,
                           uint64_t audioFrames) {
  uint64_t total = 0;
  for (const PadMapping& row : plan) {
    if (row.sourceRegion < 0 || row.sourceRegion >= static_cast<int32_t>(regions.size())) continue;
    const Region& r = regions[row.sourceRegion];
    if (r.startSample < 0 || r.endSample > static_cast<int64_t>(audioFrames) || r.startSample >= r.endSample)
      continue;
    const double ratio = PadRatio(row);
    if (!UsableRatio(ratio)) continue;
    total += static_cast<uint64_t>(static_cast<double>(r.endSample - r.startSample) / ratio);
  }
  return total;
}

std::optional<std::string> RemapLengthWarning(uint64_t outputFrames, uint32_t sampleRate) {
  // With a sample rate of zero, any non-empty output warns, and the warning reports 0 seconds.
  if (static_cast<double>(outputFrames) <= kMaxRemapSeconds * sampleRate) return std::nullopt;
  const double seconds = sampleRate > 0 ? static_cast<double>(outputFrames) / sampleRate : 0.0;
  return Format("The tuned instrument would be %.0f seconds long; the limit is %.0f seconds.", seconds,
                kMaxRemapSeconds);
}

namespace {

RemapOutcome BuildRemappedAudioUnguarded(std::span<const uint8_t> audio, const PcmFormat& format,
                                         const std::vector<Region>& regions, const std::vector<PadMapping>& plan,
                                         const WorkProgress& progress, unsigned threads) {
  RemapOutcome out;
  // A failure clears the audio and regions built so far, so a failed outcome holds only its
  // failure entries.
  auto fail = [&out](std::string text, bool warning = false) {
    out.failures.emplace_back(std::move(text), warning);
    out.audio.clear();
    out.regions.clear();
    return std::move(out);
  };
  // BuildPadMapping can give fewer than eight rows; that plan stops here.
  if (plan.size() != 8) return fail("Invalid mapping - expected 8 regions.");

  // Frames are taken as 16-bit samples; for other widths the reserve is skipped and
  // ResampleRegionAudio reports the warning.
  const size_t blockBytes = static_cast<size_t>(format.nChannels) * 2;
  // The new audio is allocated once, at its final size.
  if (format.wBitsPerSample == 16 && blockBytes > 0)
    out.audio.reserve(RemapOutputFrames(regions, plan, audio.size() / blockBytes) * blockBytes);
  out.regions.reserve(8);
  // Each pad's share of the progress: its source's length over all of them.
  std::array<double, 9> shareEnd{};
  {
    std::array<double, 8> weight{};
    double total = 0.0;
    for (int i = 0; i < 8; ++i) {
      const int32_t s = plan[i].sourceRegion;
      if (s >= 0 && s < static_cast<int32_t>(regions.size()))
        weight[i] = static_cast<double>(std::max<int64_t>(0, regions[s].endSample - regions[s].startSample));
      total += weight[i];
    }
    for (int i = 0; i < 8; ++i)
      shareEnd[i + 1] = total > 0 ? shareEnd[i] + weight[i] / total : (i + 1) / 8.0;
  }
  bool going = true;
  // Records whether the caller wants to go on; a null progress always does. Because going is
  // captured, a Cancel reported inside the resampler is still seen after it returns.
  const WorkProgress watched = [&](double f) { return going = (!progress || progress(f)); };
  int64_t position = 0;
  for (int i = 0; i < 8; ++i) {
    const PadMapping& row = plan[i];
    const int32_t s = row.sourceRegion;
    if (s < 0 || s >= static_cast<int32_t>(regions.size())) return fail(Format("Invalid source region index %d", s));
    const Region& source = regions[s];
    const auto bytes = RegionBytes(source, format, audio.size());
    if (!bytes) return fail(Format("Failed to extract audio for region %d", i));
    ResampledPiece piece = ResampleRegionAudio(audio.subspan(bytes->first, bytes->second - bytes->first), source,
                                               PadRatio(row), format, threads,
                                               SubProgress(watched, shareEnd[i], shareEnd[i + 1]));
    // A Cancel returns at once with the pieces built before it and no failure entry.
    if (!going) return out;
    if (piece.samples.empty()) {
      // The resampler's warning is kept as a warning entry ahead of the failure itself.
      if (piece.warning) out.failures.emplace_back(*piece.warning, true);
      return fail(Format("Resampling failed for region %d", i));
    }
    const auto frames = static_cast<int64_t>(piece.samples.size() / format.nChannels);
    Region r;
    r.startSample = position;
    r.endSample = position + frames;
    // The piece's loop offsets become positions in the new audio.
    r.loopStart = piece.loopStart < 0 ? kNoLoop : position + piece.loopStart;
    r.loopEnd = piece.loopEnd < 0 ? kNoLoop : position + piece.loopEnd;
    // Each new region plays only its pad's target note, at that note's own pitch.
    r.loKey = r.hiKey = r.rootNote = row.targetNote;
    out.regions.push_back(r);
    const auto* raw = reinterpret_cast<const uint8_t*>(piece.samples.data());
    out.audio.insert(out.audio.end(), raw, raw + piece.samples.size() * sizeof(int16_t));
    // The next piece starts where this one's resampled frames end, so the
    // regions lie back to back inside the new audio.
    position += frames;
    if (!watched(shareEnd[i + 1])) return out;
  }
  return out;
}

}  // namespace

// Any exception from the build, including a failed allocation, becomes a single failure entry, and
// the partly built outcome is discarded with it.
RemapOutcome BuildRemappedAudio(std::span<const uint8_t> audio, const PcmFormat& format,
                                const std::vector<Region>& regions, const std::vector<PadMapping>& plan,
                                const WorkProgress& progress, unsigned threads) {
  // Whatever was built so far is dropped with the outcome: the document is
  // never touched here.
  RemapOutcome failed;
  try {
    return BuildRemappedAudioUnguarded(audio, format, regions, plan, progress, threads);
  } catch (const std::exception& e) {
    failed.failures.emplace_back(TuningRemapErrorText(e.what()), false);
  } catch (...) {
    failed.failures.emplace_back(kTuningRemapUnknownError, false);
  }
  return failed;
}

}  // namespace zandrel
