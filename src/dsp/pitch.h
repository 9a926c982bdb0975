// Pitch analysis: the fundamental frequency of a stretch of audio (YIN), the
// stretches of stable MIDI note over a whole file, and the text of the
// Estimate Pitch report.
//
// The routines read PCM through a PcmSpan (mono or multichannel; 8-, 16- and
// 24-bit integer or 32-bit float samples) and change nothing; commands copy
// what an estimate reads (PitchEstimateInput) and estimate off the
// user-interface thread. Frequencies are
// in Hz, positions in frames. They hold no state and may run on any thread;
// DetectNoteSegments spreads its analysis hops over the machine's cores, with
// a result that does not depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/complex_fft.h"
#include "dsp/sample_access.h"
#include "platform/work_progress.h"

namespace zandrel {

// One stretch of stable pitch.
struct NoteSegment {
  int32_t note = 0;   // MIDI note number
  int64_t start = 0;  // first frame
  int64_t end = 0;    // frame after the last one (exclusive)
  // A quarter or more of the hops heard in it (those with a pitch) read
  // another octave of its note: the detector was not sure of the octave.
  bool octaveInDoubt = false;
  // Where the note was heard struck over notes ringing on (the frame of the
  // rise that showed it; -1: it was not). Its segment then starts a hop
  // after that strike, and the sound before it holds the ringing notes.
  int64_t struckOverRinging = -1;

  bool operator==(const NoteSegment&) const = default;
};

// YIN's difference function: d(tau) = sum over j < n - tauMax of
// (x[j] - x[j + tau])^2 for tau = 0 .. tauMax, every lag over the same
// n - tauMax terms. It is computed through an FFT autocorrelation,
// d(tau) = e(0) + e(tau) - 2 r(tau) with e(tau) the energy of the terms from
// tau on, which equals the direct sum up to rounding (a few parts in 1e7 of
// the signal's energy) and is never negative. The object keeps its arrays
// and FFT plan, so that repeated calls of similar size allocate nothing; it
// belongs to one thread at a time.
class YinDifference {
 public:
  // d for x[0 .. n), 0 <= tauMax < n; the returned array (tauMax + 1
  // values) stays valid until the next call.
  const std::vector<double>& Compute(const float* x, int64_t n, int64_t tauMax);

 private:
  FftPlan plan_{0};
  std::vector<float> padded_, spectrumRe_, spectrumIm_, prefixRe_, prefixIm_, correlation_;
  std::vector<double> energy_, d_;
};

// The YIN estimate of the fundamental around [startFrame, endFrame), or 0 when
// none is found (no audio, a start outside the data or not before the end, an
// unsupported sample format, a window quieter than -40 dBFS, no reliable
// period). A note is read over up to ten windows of its steady part (from
// 25 ms after the range's loudest block, within the range), weighed by their
// level; without agreement of most of them (or of a note and the octave
// below it, which has no partial of its own: then the note) the result is
// 0, and the spectrum of that stretch checks the answer (a struck bar is
// read at its fundamental; a sound that repeats below the lag range, or at
// a lag where neither the reading nor its octave has a partial, gives 0).
// When the range is too short for three such windows, or none of them reads
// a pitch, one window is read as follows (the period it reads is checked by
// the spectrum from the window on, within the range when the period is
// clear). The window is min(rate / 20, 8192) frames;
// it starts at startFrame, or at the loudest of nine probes when the range is
// long, and may run past endFrame up to the end of the data. When the
// probes' window is under the loudness gate, a long range is searched for its
// loudest stretch and the window, inside the range, starts just past it.
// Periods from rate / 3000 up to rate / 40 frames are considered (about 40 Hz
// to 3150 Hz at 44100 Hz); a period still longer is no answer.
// |progress| hears the steps of the estimate (the window read, its difference
// function, the lag chosen); when it asks to stop the result is 0.
double EstimatePitchYin(const PcmSpan& audio, int64_t startFrame, int64_t endFrame,
                        const WorkProgress& progress = {});

// A copy of the few frames an estimate of [startFrame, endFrame) reads, so
// that the estimate can run on another thread while the audio may change.
// Copy() makes the estimate's choice of window (nine probes of 256 frames,
// and when they find no sound at most 4096 blocks of 256 frames, on the
// calling thread) and copies that window and what follows it, up to 60 ms
// past it or a fifth of a second (rounded down to a power of two frames)
// from its start (read when the window holds no clear period), and the
// note's steady part with the tenth of a second before its strike: some
// 0.6 s in all at 44100 Hz, whatever the length of the range. Estimate()
// then gives exactly what EstimatePitchYin gives for the same range of the
// original audio.
class PitchEstimateInput {
 public:
  static PitchEstimateInput Copy(const PcmSpan& audio, int64_t startFrame, int64_t endFrame);
  double Estimate(const WorkProgress& progress = {}) const;

 private:
  std::vector<uint8_t> steady_;  // the note from a little before its strike, read over several windows
  std::array<int64_t, 3> stretch_{};  // in steady_: its strike, its steady part's start and limit
  std::vector<uint8_t> window_;  // empty: the estimate is 0 without reading anything
  int64_t windowFrames_ = 0;     // the analysed window; the frames after it follow
  int64_t rangeEnd_ = 0;         // in window_: the end of the range estimated
  int64_t rangeFrames_ = 0;      // the length of the range estimated
  float gate_ = 0.01f;           // the loudness gate, set by the level of the whole audio
  PcmSpan format_;               // the original's format; its bytes are not used
};

// The segments of stable note over the whole audio, in ascending order of
// start, never overlapping, possibly with gaps. The pitch is estimated every
// 512 frames; a new note (or silence) must be heard on two hops in a row to end
// the current segment, and segments not longer than 60 ms are dropped. A
// segment's octave is in doubt when the hops from its start up to its end
// often read its note an octave or more away. A wide vibrato that makes the
// hops read a note and its neighbour by turns, for two cycles or more and
// none of them for 0.2 s, is read as the note at the centre of its swing
// (where that centre is not on the very middle between the two).
// |progress| hears after each range of hops (a sixty-fourth of the audio, at
// most some 20 to 30 ms of work on one core); when it answers false the
// analysis stops there and the result is empty.
std::vector<NoteSegment> DetectNoteSegments(const PcmSpan& audio, unsigned threads = 0,
                                            const WorkProgress& progress = {});

// The Estimate Pitch report for |hz|: "Pitch not detected." for hz <= 0.
std::string FormatPitchReport(double hz);

}  // namespace zandrel
