// Auto-chop: cutting a sample into regions at its volume transients or where
// its detected pitch changes, and mapping the regions onto keys.
//
// Levels are measured over blocks of ChopBlockLength(rate) frames (5 ms). A
// frame's value is the mean over its channels of |sample| (8-bit
// |byte - 128| / 128, 16-bit / 32768, 24-bit / 8388608; other formats count
// as 0); a block's level is the root of the mean of its frames' values
// squared. All functions are pure and may run on any thread.
//
// The level pass grows with the audio: BlockLevels and TransientOnsets report
// through an optional WorkProgress every kBlocksPerReport blocks and return
// an empty result as soon as it answers false.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "document/instrument.h"
#include "dsp/pitch.h"
#include "dsp/sample_access.h"
#include "platform/work_progress.h"

namespace zandrel {

// Frames per level block: rate / 200, at least 1 (rates below 200 Hz).
int64_t ChopBlockLength(uint32_t rate);

// Blocks measured between two progress reports: about 2.5 s of audio, well
// under a millisecond of work on one core.
constexpr int64_t kBlocksPerReport = 512;

// The levels of the blocks of |blockLength| frames that cut [start, end)
// from |start| on; the last block may be shorter. Empty when |progress|
// stopped the work.
std::vector<float> BlockLevels(const PcmSpan& audio, int64_t start, int64_t end, int64_t blockLength,
                               const WorkProgress& progress = {});

// Transient onsets, ascending, as frames. A block is an onset peak when it is
// louder than both neighbours, louder than threshold x the mean of the 61
// blocks around it (+0.001), and at least |minSpacingMs| after the last
// onset; the onset then walks back to the quietest block before the rise
// and, when that block already lies inside the rise (a slow attack), on to
// 12 ms before the rise begins (AttackStartBefore).
// |snap| (when set) moves each onset, e.g. to a zero crossing. Audio of fewer
// than 61 blocks has no onsets. |progress| follows the level pass, which is
// nearly all of the work; empty when it stopped the work.
std::vector<int64_t> TransientOnsets(const PcmSpan& audio, float threshold, int minSpacingMs,
                                     const std::function<int64_t(int64_t)>& snap = {},
                                     const WorkProgress& progress = {});

// One region per onset up to the next one (the last up to |frames|), keys
// 0..127, root 60, no loop; the first region always starts at frame 0 (a
// first onset within rate / 50 frames moves there, a later one gets a region
// before it). Regions of 49 frames or fewer are not made.
std::vector<Region> RegionsFromOnsets(std::vector<int64_t> onsets, int64_t frames, uint32_t rate);

// The note of region |index| on the C major scale from C4 (60, 62, 64, 65,
// ...), at most 127.
int32_t MajorScaleNote(size_t index);

// Gives the first |count| regions the major-scale roots and key ranges
// (KeyRangesFromRoots over them); the others are left as they are.
void MapMajorScale(std::vector<Region>& regions, size_t count);

// Key ranges from the roots of regions[0 .. count): the first starts at key 0,
// each next at min(root, previous root + 1); each ends at root + 1, the last
// of the whole list at 127. Neighbours share their boundary key.
void KeyRangesFromRoots(std::vector<Region>& regions, size_t count);

// The segments of a melody made ready for regions: segments shorter than
// trunc(rate x 0.2) frames dropped, octave errors repaired, runs of one note
// merged. A short segment is kept as a note of its own (a struck bar whose
// pitch fades within a tenth of a second) where no pitch is read for 60 ms
// before it (or nothing before it) nor after it, the next segment starts 0.2
// s or more after its start (the last segment needs one before it instead:
// a phrase's last bar fades like the others), it was read as one note
// throughout (not joined from octaves by turns), its octave is not in doubt
// and its note lies at 80 Hz or higher or it lasts nine tenths of 0.2 s (a
// low note's brief reading may be an octave flip or the start of a slow
// pluck). Only a segment whose octave is in doubt is repaired, and against
// the notes detected for its neighbours (not their repaired notes):
// one an octave under its predecessor takes its note; a dip between a
// predecessor and an octave above the next note takes the next note; any
// other note under its predecessor goes an octave up.
struct MelodySegments {
  std::vector<NoteSegment> segments;
  int corrections = 0;  // octave repairs made
  std::vector<NoteSegment> dropped;  // the segments dropped as too short
};
MelodySegments PrepareMelodySegments(std::vector<NoteSegment> segments, uint32_t rate);

// A note plucked or struck over notes still ringing (an arpeggio) may be
// heard at its own pitch only briefly, shorter than a note must be, before
// the next one is struck: a dropped segment of 60 ms or more after a kept
// one (and before the next, if any) is put back among them when its note
// is two semitones or more from theirs and not an octave or more under
// them (the common period of the notes ringing), and a strike comes
// between 20 ms after the note before was recognised and its own
// recognition, at most 200 ms before it (the level doubles within 15 ms
// while the sound before dies away), followed by another before the next
// note is recognised (else the strike is the next note's).
void KeepStruckShortNotes(const PcmSpan& audio, MelodySegments& melody);

// A note plucked or struck a step or a leap from a note still ringing can
// be read at its own pitch only briefly (60 ms or more, shorter than a note
// must be) before the reading slides back to the note before, and the
// readings are joined into that one: a short reading, sure of its octave,
// lying in a kept note that was read right before it (30 ms at most apart,
// recognised 60 ms or more before it), not that note's octave and not
// followed within 30 ms by a reading of a period both share (12, 19, 24 or
// 28 semitones under each: the two ring together), is put back as a note
// where it was struck: in the 60 ms before it (from 20 ms after the kept
// note was recognised), the loudest of three 5 ms blocks is twice the
// loudest of the four before. It lasts to the end of the kept note, or to
// the first later reading of the kept note's own pitch inside it that lasts
// 0.2 s or more or has such a strike in the 60 ms before it; from there the
// kept note goes on. |read| holds the segments as detected, before
// PrepareMelodySegments.
void KeepNotesStruckInsideANote(const PcmSpan& audio, const std::vector<NoteSegment>& read, MelodySegments& melody);

// A note struck an octave, an octave and a fifth or two octaves over a note
// still ringing shares that note's period, and the pitch reads on as the
// ringing note: a segment is split at a struck attack well inside it after
// which the sound repeats at a half, a third or a quarter of the note's
// period where it did not before the attack; the part after it gets the
// higher note. A softer rise (by a quarter within 15 ms) over a note that
// began with a hard strike and has died away steadily for 80 ms, peaking at
// once, is an octave where the ringing note's second and fourth harmonics
// grow fourfold while its odd ones stay. A segment read an octave or more
// under the one before it, at a rise within 150 ms before its start, is the
// notes' common period when, with the note before (which repeats itself alone
// before the rise) taken away, what the rise brought repeats at a share of
// the reading's period: it gets the note of the shortest such share.
// Last, a segment is split at a rise (3 dB within 15 ms over a sound dying
// away) well inside it where what the rise brought is the partial series of
// another note, grown from next to nothing, and not the reading's own
// partials coming back (a note struck again, a tremolo, a voice or a bow
// swelling): the notes of a ringing arpeggio that the pitch reads at the
// chord's common period or as the note ringing on get their own parts.
void SplitAtLeapsOverRingingNotes(const PcmSpan& audio, std::vector<NoteSegment>& segments);

// Moves the start of every segment back to the start of its note's attack.
// A segment starts where its note was confirmed, a hop or two into the note
// (a few hundred milliseconds into a low or slowly swelling one): played
// from there, the note lacks its strike and the region before ends with it.
// The attack is looked for before the segment's start, no further back than
// 400 ms before the previous note was last heard (where its segment ended)
// and not before halfway into the previous segment: the first steep rise of
// the level envelope, or where the previous note stops repeating itself (a
// note played legato, without a rise; NoteChangeBefore), which wins over a
// rise well before it (the previous note swelling) and over a rise after
// it unless the sound falls quiet between them (a detached note) or the rise
// is a strike (12 dB within 30 ms) more than 60 ms after it. The start
// moves 12 ms before a rise (a sampled note begins quietly, under what its
// envelope shows) and 18 ms before a change (the new note shows in the
// mismatch only once some way up). Where the previous note does not
// repeat itself (its median mismatch above 0.02: several voices beating,
// a choir, a string section), the change is no guide: the cut comes 8 ms
// before the partials of the next note that the previous one lacks come
// in, unless the start is a struck rise; where a steadier note's change
// (with no rise, or more than 25 ms from a gentle one) comes more than
// 5 ms before those partials and they rise with an attack (15 dB within
// 15 ms), they set the cut likewise. The start moves
// on to the nearest
// rising zero crossing from 6 ms before to 10 ms after it when
// |snapToZeroCrossing| is set. A start never moves later, nor before the
// previous segment's start; without an attack it stays. The previous
// segment's end follows its neighbour's new start.
// |progress| hears after every few segments; false when it stopped the work
// (the segments are then partly moved).
bool MoveSegmentStartsToAttacks(const PcmSpan& audio, std::vector<NoteSegment>& segments, bool snapToZeroCrossing,
                                const WorkProgress& progress = {});

// The frame where the attack of a note heard at |frame| begins: the first
// rise of the level envelope nearly as steep as the steepest from
// |earliest| up to 10 ms past |frame|, followed back to the quiet level
// before it. |period| (frames; the longest period of the notes around it)
// smooths the envelope. -1 when no rise of 3 dB or more in 10 ms is found.
int64_t AttackStartBefore(const PcmSpan& audio, int64_t frame, int64_t earliest, int64_t period);

// Where another sound begins to come in under the note of |period| frames
// that sounds before |frame| (a note played legato after it), looked for
// back from |frame| (or from where the other sound shows plainly, up to
// 50 ms after it: the window of the hop that recognised it) to |earliest|.
// The note is compared with itself one period and several periods (some
// 8 ms) earlier, so that a step of a semitone shows through vibrato; the
// result is the last point where it still repeated itself about as well as
// over the first third of the stretch, or where what does not repeat was
// still 25 dB under its level there. -1 when no other sound shows.
// |unsteadiness| (when set) gets the note's own median mismatch over the
// first third of the stretch (0 when nothing was compared).
int64_t NoteChangeBefore(const PcmSpan& audio, int64_t frame, int64_t earliest, int64_t period,
                         double* unsteadiness = nullptr);

// One region per segment up to the next segment's start (the last up to
// |frames|), root = its note; regions of 49 frames or fewer are not made.
// |descending| is set when a region's root is below the previous region's.
std::vector<Region> RegionsFromSegments(const std::vector<NoteSegment>& segments, int64_t frames,
                                        bool* descending);

}  // namespace zandrel
