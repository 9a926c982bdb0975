/*
 * Carries out the edits that change the audio's length or replace its region list, working on a
 * CWavLoader's bytes, an InstrumentData's regions and a ViewSelection. Each edit builds the new
 * audio in a vector of its own and hands it over through PutBytes together with the optional
 * |before|. It then moves the region bounds, loop points and the view's selection to follow the
 * audio. KeepRange and ExportSelection repeat their checks themselves, so a refused call returns
 * before anything changes. FindSilentSpans yields the ascending spans that RemoveSpans cuts, and
 * ExportSelection works only on copies and returns the file's bytes.
 */
#include "processing/audio_edits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "document/instrument_chunks.h"
#include "document/region_ops.h"
#include "platform/byte_sink.h"
#include "platform/text_format.h"
#include "processing/edit_positions.h"

namespace zandrel {
namespace {

// Bytes per frame as the length-changing edits count them; 0 without a
// usable format.
int64_t EditFrameBytes(const PcmFormat& f) { return static_cast<int64_t>(f.nChannels) * (f.wBitsPerSample / 8); }

// Only whole frames are counted, so a trailing partial frame is ignored; with no usable format (0
// bytes per frame) the count is 0 rather than a division by zero.
int64_t EditFrameCount(const CWavLoader& audio) {
  const int64_t fb = EditFrameBytes(audio.format);
  return fb ? static_cast<int64_t>(audio.data.size()) / fb : 0;
}

// A loop point that exists clamped into [lo, hi].
int64_t ClampLoop(int64_t p, int64_t lo, int64_t hi) { return p == kNoLoop ? kNoLoop : std::clamp(p, lo, hi); }

}  // namespace

// ------------------------------------------------------------ Add Silence --

// printf's "%.0f" rounds to the nearest whole number, ties to even, as
// nearbyint does in the default rounding mode.
float SilenceSeconds(float coarse, float fine) { return std::nearbyint(coarse) + fine; }

// The product is taken in single precision, as the seconds are, then widened and truncated: 44100
// Hz x 1.5 s gives 66150 frames, while a negative or NaN product fails the test and gives 0.
int64_t SilenceFrames(uint32_t rate, float seconds) {
  const double frames = std::trunc(static_cast<double>(static_cast<float>(rate) * seconds));
  return frames > 0 ? static_cast<int64_t>(frames) : 0;
}

std::string SilenceLogLine(float seconds, int64_t frames) {
  return Format("Inserted %.2f seconds (%lld samples) of silence", static_cast<double>(seconds),
                static_cast<long long>(frames));
}

int64_t InsertSilence(CWavLoader& audio, InstrumentData& instrument, ViewSelection& view, int64_t frames,
                      TakenBytes* before) {
  // This edit steps by the format's block align, not by channels x bytes per sample as the other
  // edits do; a block align of 0 changes nothing and only reports the clamped cursor.
  const int64_t blockAlign = audio.format.nBlockAlign;
  const int64_t n = audio.FrameCount();
  // After an undo of an append, or a cut, the cursor can lie past the end.
  const int64_t c = std::clamp<int64_t>(view.cursorFrame, 0, n);
  // A negative length counts as zero, so nothing here can move backward.
  const int64_t s = std::max<int64_t>(frames, 0);
  if (blockAlign == 0) return c;
  // Silence of 8-bit audio is 128, of the signed widths 0.
  const uint8_t zero = audio.format.wBitsPerSample == 8 ? 0x80 : 0x00;
  {
    const std::vector<uint8_t>& old = audio.data;
    const auto at = old.begin() + static_cast<ptrdiff_t>(c * blockAlign);
    std::vector<uint8_t> fresh;
    fresh.reserve(old.size() + static_cast<size_t>(s * blockAlign));
    fresh.insert(fresh.end(), old.begin(), at);
    fresh.insert(fresh.end(), static_cast<size_t>(s * blockAlign), zero);
    fresh.insert(fresh.end(), at, old.end());
    PutBytes(audio.data, std::move(fresh), before);
  }

  // A region starting at or after the cursor moves whole; one holding the cursor strictly inside
  // grows at its end, and its loop points move only if they lie at or after the cursor. Example
  // with cursor 100 and 50 frames: [100,200) becomes [150,250), and [50,200) with loop 60..150
  // becomes [50,250) with loop 60..200.
  for (Region& r : instrument.regions) {
    if (r.startSample >= c) {
      r.startSample = ShiftFrame(r.startSample, s);
      r.endSample = ShiftFrame(r.endSample, s);
      if (r.loopStart != kNoLoop) r.loopStart = ShiftFrame(r.loopStart, s);
      if (r.loopEnd != kNoLoop) r.loopEnd = ShiftFrame(r.loopEnd, s);
    } else if (c < r.endSample) {
      r.endSample = ShiftFrame(r.endSample, s);
      if (r.loopStart != kNoLoop && r.loopStart >= c) r.loopStart = ShiftFrame(r.loopStart, s);
      if (r.loopEnd != kNoLoop && r.loopEnd >= c) r.loopEnd = ShiftFrame(r.loopEnd, s);
    }
  }
  // A loopIn at the cursor moves with the audio after it, but a loopOut exactly at the cursor
  // stays, so a selection ending at the cursor does not take in the silence.
  if (view.loopIn >= c) view.loopIn += s;
  if (view.loopOut > c) view.loopOut += s;
  view.cursorFrame = c + s;
  return c;
}

// --------------------------------------------------------- Delete Outside --

std::optional<EditRefusal> CheckKeepRange(const CWavLoader& audio, int64_t a, int64_t b) {
  // The -1 sentinel is tested first, so an unset point gets its own message before the order of
  // the points is judged.
  if (a == -1 || b == -1) {
    return EditRefusal{"No loop points set. Please set loop start and loop end first.", MessageIcon::Warning};
  }
  if (a >= b) return EditRefusal{"Invalid loop range. Loop start must be before loop end.", MessageIcon::Warning};
  if (audio.data.empty()) return EditRefusal{kNoAudioText, MessageIcon::Warning};
  const int64_t n = EditFrameCount(audio);
  if (a < 0 || b > n) return EditRefusal{"Loop range exceeds file boundaries.", MessageIcon::Warning};
  // A range that already covers every frame is refused with an information icon rather than a
  // warning, since nothing would be deleted.
  if (a == 0 && b == n) {
    return EditRefusal{"Loop already spans the entire file. Nothing to delete.", MessageIcon::Information};
  }
  return std::nullopt;
}

std::string KeepRangeQuestion(int64_t a, int64_t b) {
  return Format(
      "This will delete:\n- Everything before sample %lld\n- Everything after sample %lld\n\nOnly the loop region "
      "(%lld samples) will remain.\n\nContinue?",
      static_cast<long long>(a), static_cast<long long>(b), static_cast<long long>(b - a));
}

void KeepRange(CWavLoader& audio, InstrumentData& instrument, ViewSelection& view, int64_t a, int64_t b,
               LogSink* log, TakenBytes* before) {
  // The checks run again here, so a direct call with a bad range returns before anything changes.
  if (CheckKeepRange(audio, a, b)) return;
  // The kept frames, in a buffer of their own before anything else changes.
  const int64_t fb = EditFrameBytes(audio.format);
  std::vector<uint8_t> kept(audio.data.begin() + static_cast<ptrdiff_t>(a * fb),
                            audio.data.begin() + static_cast<ptrdiff_t>(b * fb));
  std::vector<Region>& regions = instrument.regions;
  std::vector<bool> remove(regions.size(), false);
  for (size_t i = 0; i < regions.size(); ++i) {
    Region& r = regions[i];
    // Regions are judged in the original coordinates. Example with a=100 and b=300: [50,400)
    // becomes [100,300), [250,350) becomes [250,300), and [300,400) is marked for removal because
    // it starts at b.
    if (r.endSample <= a || r.startSample >= b) {
      remove[i] = true;
    } else if (r.startSample < a) {
      r.startSample = a;
      r.endSample = std::min(r.endSample, b);
      r.loopStart = ClampLoop(r.loopStart, a, b);
      r.loopEnd = ClampLoop(r.loopEnd, a, b);
    } else if (r.endSample > b) {
      r.endSample = b;
      if (r.loopStart != kNoLoop) r.loopStart = std::min(r.loopStart, b);
      if (r.loopEnd != kNoLoop) r.loopEnd = std::min(r.loopEnd, b);
    }
  }
  // Erasing from the back keeps each remaining index, and each logged one, the region's original
  // position.
  for (size_t i = regions.size(); i-- > 0;) {
    if (!remove[i]) continue;
    LogF(log, "Removing region %d (outside loop)", static_cast<int>(i));
    regions.erase(regions.begin() + static_cast<ptrdiff_t>(i));
  }

  PutBytes(audio.data, std::move(kept), before);

  // Every remaining region is rebased so that frame a becomes 0; in the example, [100,300) becomes
  // [0,200).
  for (Region& r : regions) {
    r.startSample -= a;
    r.endSample -= a;
    if (r.loopStart != kNoLoop) r.loopStart = ShiftFrame(r.loopStart, -a);
    if (r.loopEnd != kNoLoop) r.loopEnd = ShiftFrame(r.loopEnd, -a);
  }
  // A kept range that held no region still gets one over all the kept audio, and the instrument is
  // marked as present.
  if (regions.empty()) {
    Log(log, "WARNING: All regions were removed. Creating default region.");
    Region whole;
    whole.startSample = 0;
    whole.endSample = b - a;
    regions.push_back(whole);
    instrument.hasInstrument = true;
  }
  LogF(log, "Deleted audio outside loop. Kept %lld samples.", static_cast<long long>(b - a));
  LogF(log, "Remaining regions: %d", static_cast<int>(regions.size()));
  // The repairs run after the rebase, on the final coordinates.
  RemoveOrphanedRegions(instrument, log);
  SanitizeKeyRanges(instrument, log);

  view.selectedRegion = -1;
  view.loopIn = 0;
  view.loopOut = b - a;
  view.cursorFrame = 0;
}

// ---------------------------------------------------- Remove All Silences --

double SilenceThreshold(int bits) {
  // At 8 bits the threshold is 127 x 0.005 = 0.635, so only a peak of exactly 0 (byte 128) counts
  // as silent; at 24 bits it is about 41943.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0.0;
  return (std::ldexp(1.0, bits - 1) - 1.0) * 0.005;
}

// The rate times 0.05 is truncated: 44100 Hz gives 2205 frames, and 22050 Hz gives 1102.
int64_t MinimumSilentFrames(uint32_t rate) { return static_cast<int64_t>(rate * 0.05); }

std::vector<FrameSpan> FindSilentSpans(const PcmSpan& pcm, int64_t r0, int64_t r1) {
  std::vector<FrameSpan> spans;
  const int bits = pcm.bitsPerSample;
  const double threshold = SilenceThreshold(bits);
  const int bytes = bits / 8;
  // Unreadable widths (threshold 0), zero channels, or a frame too short to hold every channel's
  // sample yield no spans instead of a read past the frame.
  if (threshold <= 0.0 || pcm.channels == 0 || pcm.blockAlign < pcm.channels * bytes) return spans;
  const int64_t frames = pcm.Frames();
  r0 = std::clamp<int64_t>(r0, 0, frames);
  // The end is clamped to at least the start, so a reversed range scans nothing.
  r1 = std::clamp<int64_t>(r1, r0, frames);
  const int64_t minimum = MinimumSilentFrames(pcm.sampleRate);

  auto silent = [&](int64_t frame) {
    const uint8_t* p = pcm.bytes.data() + frame * pcm.blockAlign;
    int64_t peak = 0;
    for (int ch = 0; ch < pcm.channels; ++ch) {
      // RawSampleAt gives 8-bit samples as byte - 128.
      const int64_t v = RawSampleAt(p + ch * bytes, bits);
      peak = std::max(peak, v < 0 ? -v : v);
    }
    return static_cast<double>(peak) < threshold;
  };

  // A runStart of -1 means no silent run is open. A run is kept only when it lasts the minimum: at
  // 44100 Hz a run of 2204 frames is dropped and one of 2205 is kept.
  int64_t runStart = -1;
  for (int64_t f = r0; f < r1; ++f) {
    if (silent(f)) {
      if (runStart < 0) runStart = f;
    } else if (runStart >= 0) {
      if (f - runStart >= minimum) spans.push_back({runStart, f});
      runStart = -1;
    }
  }
  // A run still open at r1 is closed there.
  if (runStart >= 0 && r1 - runStart >= minimum) spans.push_back({runStart, r1});
  return spans;
}

// Positions inside the span, its end included, collapse onto its start, and later ones move back
// by its length. With span [100,150): 120 and 150 both become 100, and 200 becomes 150.
int64_t MapPositionAfterRemoval(int64_t p, const FrameSpan& span) {
  if (p <= span.start) return p;
  if (p <= span.end) return span.start;
  return p - (span.end - span.start);
}

void RemoveSpans(CWavLoader& audio, InstrumentData& instrument, ViewSelection& view,
                 const std::vector<FrameSpan>& spans, TakenBytes* before) {
  const int64_t fb = EditFrameBytes(audio.format);
  if (fb == 0) return;
  // The spans cut, last first, as each finds the audio the later ones left.
  std::vector<FrameSpan> cut;
  int64_t frames = EditFrameCount(audio);
  // The spans are walked from the last back, with |frames| shrinking by each accepted one, so
  // every span is checked against the audio the later cuts leave; an invalid span is skipped.
  for (size_t i = spans.size(); i-- > 0;) {
    const FrameSpan& span = spans[i];
    if (span.start < 0 || span.end <= span.start || span.end > frames) continue;
    cut.push_back(span);
    frames -= span.end - span.start;
  }
  if (cut.empty()) return;
  // What stays, in a buffer of its own. Spans in ascending order (the rule)
  // keep the places they had before any cut, so one pass gathers it; any
  // other order is cut span by span as given.
  {
    const std::vector<uint8_t>& old = audio.data;
    std::vector<uint8_t> fresh;
    bool ascending = true;
    // Because cut holds the spans last first, ascending input shows as each span ending at or
    // before the start of the one stored before it; touching spans still count as ascending.
    for (size_t i = 1; i < cut.size(); ++i) ascending = ascending && cut[i].end <= cut[i - 1].start;
    if (ascending) {
      fresh.reserve(old.size() - static_cast<size_t>((EditFrameCount(audio) - frames) * fb));
      int64_t from = 0;  // frames of the audio before the cuts
      // Walking cut in reverse visits the spans first to last, copying the gap before each one.
      for (auto span = cut.rbegin(); span != cut.rend(); ++span) {
        fresh.insert(fresh.end(), old.begin() + static_cast<ptrdiff_t>(from * fb),
                     old.begin() + static_cast<ptrdiff_t>(span->start * fb));
        from = span->end;
      }
      fresh.insert(fresh.end(), old.begin() + static_cast<ptrdiff_t>(from * fb), old.end());
    } else {
      // In any other order, each span is erased in turn from the shrinking copy, so its positions
      // refer to the audio the earlier erasures left.
      fresh = old;
      for (const FrameSpan& span : cut) {
        fresh.erase(fresh.begin() + static_cast<ptrdiff_t>(span.start * fb),
                    fresh.begin() + static_cast<ptrdiff_t>(span.end * fb));
      }
    }
    PutBytes(audio.data, std::move(fresh), before);
  }
  // Regions and the selection are mapped in the same last-first order, so the positions of each
  // span still match the coordinates they are applied to.
  for (const FrameSpan& span : cut) {
    const int64_t v = span.start, w = span.end, d = w - v;
    auto map = [&](int64_t p) { return p == kNoLoop ? kNoLoop : MapPositionAfterRemoval(p, span); };
    for (Region& r : instrument.regions) {
      if (r.endSample <= v) continue;
      if (r.startSample >= w) {
        r.startSample -= d;
        r.endSample -= d;
        if (r.loopStart != kNoLoop) r.loopStart = ShiftFrame(r.loopStart, -d);
        if (r.loopEnd != kNoLoop) r.loopEnd = ShiftFrame(r.loopEnd, -d);
      } else if (r.startSample < v && r.endSample > w) {
        r.endSample -= d;
        r.loopStart = map(r.loopStart);
        r.loopEnd = map(r.loopEnd);
      } else {
        // The region begins or ends inside the span (or lies wholly inside
        // it and is left empty). Its loop points land where the mapping
        // puts their audio, held inside the region.
        if (r.startSample < v) {
          r.endSample = v;
        } else {
          // For a region starting inside the span, the start moves to the span's start, and the
          // end either moves back by the span's length or, if it also ends inside, collapses
          // there. With span [100,150): [120,200) becomes [100,150), and [110,140) becomes the
          // empty [100,100).
          r.endSample = r.endSample > w ? r.endSample - d : v;
          r.startSample = v;
        }
        if (r.loopStart != kNoLoop) r.loopStart = std::clamp(map(r.loopStart), r.startSample, r.endSample);
        if (r.loopEnd != kNoLoop) r.loopEnd = std::clamp(map(r.loopEnd), r.startSample, r.endSample);
      }
    }
    // The view's points skip the kNoLoop test; an unset -1 lies before any valid span and so stays
    // -1.
    view.loopIn = MapPositionAfterRemoval(view.loopIn, span);
    view.loopOut = MapPositionAfterRemoval(view.loopOut, span);
  }
  // The cursor is only clamped, not mapped, so after a cut it keeps its frame number unless that
  // number lies past the new end.
  view.cursorFrame = std::min(view.cursorFrame, EditFrameCount(audio));
}

// ----------------------------------------------------- Remove All Regions --

void ClearRegions(InstrumentData& instrument, ViewSelection& view) {
  instrument.regions.clear();
  view.loopIn = view.loopOut = -1;
  view.selectedRegion = -1;
}

// ------------------------------------------------------- Export Selection --

std::optional<EditRefusal> CheckExportSelection(const CWavLoader& audio, int64_t loopIn, int64_t loopOut) {
  // The empty-audio check comes first, so its message wins over a bad selection.
  if (audio.data.empty()) return EditRefusal{"Please open a WAV file first.", MessageIcon::None};
  if (loopIn < 0 || loopIn >= loopOut) {
    return EditRefusal{"Please select a valid region first (loop start < loop end).", MessageIcon::None};
  }
  // loopOut is exclusive, so a selection ending exactly at the frame count passes.
  if (audio.FrameCount() < loopOut) return EditRefusal{"Selection end is beyond audio data.", MessageIcon::None};
  return std::nullopt;
}

ExportSelectionResult ExportSelection(const CWavLoader& audio, const InstrumentData& instrument, int64_t loopIn,
                                      int64_t loopOut, LogSink* log) {
  ExportSelectionResult result;
  // A refused result carries an empty file and 0 frames.
  if ((result.refusal = CheckExportSelection(audio, loopIn, loopOut))) return result;

  // The save's preparation, on copies: the open document keeps its regions
  // and chunks.
  InstrumentData inst = instrument;
  RemoveOrphanedRegions(inst, log);
  CWavLoader header;
  header.format = audio.format;
  header.extensibleFormat = audio.extensibleFormat;
  header.isExtensible = audio.isExtensible;
  header.chunks = audio.chunks;
  // The copies are prepared in this order: non-essential chunks are stripped, the smpl chunk is
  // updated, the loops for [loopIn, loopOut) are written, the acid chunk is updated, and then the
  // instrument chunk is written.
  StripNonEssentialChunks(header.chunks, log);
  UpdateSmplChunk(header.chunks, inst, audio.format.nSamplesPerSec, log);
  WriteSmplLoopsFor(inst, loopIn, loopOut, header.chunks, log);
  UpdateAcidChunk(header.chunks, inst, log);
  WriteInstrumentChunkFor(inst, loopIn, loopOut, header.chunks);

  const size_t blockAlign = audio.format.nBlockAlign;
  // The written audio is a span over the document's own bytes, not a copy, and the checks above
  // keep loopOut within the frame count.
  const std::span<const uint8_t> selection(audio.data.data() + static_cast<size_t>(loopIn) * blockAlign,
                                           static_cast<size_t>(loopOut - loopIn) * blockAlign);
  MemoryByteSink sink(result.file);
  WavWriteError error;
  if (!header.WriteTo(sink, selection, &error)) {
    // On a failed write the partial bytes are discarded, so a refusal never comes with a file.
    result.file.clear();
    result.refusal = EditRefusal{"Failed to export selection.", MessageIcon::Error};
    return result;
  }
  result.frames = loopOut - loopIn;
  return result;
}

std::string ExportSelectionDefaultName(const std::string& pathName, const std::string& title) {
  // Only a dot of the file name ends the stem, not one of a folder.
  auto stem = [](const std::string& s) {
    // A dot in a folder name is ignored: "/a.b/take" stays whole, while "/a/b.wav" becomes "/a/b".
    // With a path name of "/a/b.wav" and a title of "b.wav", the result is "/a/b_b_selection.wav".
    const size_t slash = s.find_last_of("/\\");
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return s;
    return s.substr(0, dot);
  };
  return stem(pathName) + "_" + stem(title) + "_selection.wav";
}

std::string ExportSelectionLogLine(const std::filesystem::path& file, int64_t frames, uint32_t rate) {
  // A zero rate prints 0 seconds instead of dividing by zero.
  return Format("Selection exported successfully to:\n%s\n(%lld samples, %.3f seconds)", file.string().c_str(),
                static_cast<long long>(frames), rate ? static_cast<double>(frames) / rate : 0.0);
}

}  // namespace zandrel
