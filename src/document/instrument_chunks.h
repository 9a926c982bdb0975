// The instrument as it travels inside a WAV file.
//
// Three places carry it among the kept chunks of a CWavLoader:
//  - a JSON text in a "TNGE" sub-chunk of the first "LIST" chunk of type
//    "INFO": the EP devices' instrument data (global settings and regions);
//  - the "smpl" chunk: its unity note (the root note) and, for an instrument
//    of one region, that region's loop;
//  - the "acid" chunk: tempo, number of beats and root note.
// The readers fill an InstrumentData after a file was opened (after the audio
// became mono 16-bit); the writers store it back before a save or an export.
// They touch only the chunk list and the instrument, never the audio, and log
// through an optional sink (no sink: no main frame, no log lines).
//
// TNGE JSON: one flat object whose keys contain dots ("sound.rootnote" is one
// key), written compactly with the keys in a fixed order. Values read from a
// file are kept as read (no range checks on frames or keys); a value of the
// wrong type or out of range for its field is skipped with a log line. The
// instrument's root note (0..127) and tempo (1..9999 BPM), which the smpl and
// acid chunks carry too, are brought into range with a warning.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/instrument.h"
#include "document/wav_loader.h"
#include "platform/log_sink.h"

namespace zandrel {

// The most regions a read takes from a file: the document's own limit when
// no device sets one. Hostile data may hold millions.
constexpr size_t kMaxRegionsRead = 1000;
// The largest TNGE text a read parses, in bytes, and the deepest nesting of
// arrays and objects in it. An instrument is a flat object whose regions
// array holds flat objects (3 levels, under 200 bytes a region), so 1000
// regions fit many times over; beyond either bound the text is refused with
// the parse-error line and the file opens as plain audio.
constexpr size_t kMaxInstrumentTextBytes = size_t{1} << 20;
constexpr int kMaxInstrumentTextDepth = 16;

// Reads every "TNGE" sub-chunk of the first LIST/INFO chunk into |instrument|
// (reset first). frameCount sizes the one region made from a global loop or
// from the single-sample form ("sample.mode" "single" without regions).
// Reading stops after kMaxRegionsRead regions, with one warning; warnings of
// one kind are written for the first few entries and then summed up.
void ParseInstrumentChunk(const std::vector<RiffChunk>& chunks, int64_t frameCount,
                          InstrumentData& instrument, LogSink* log);
// smplUnityNote from the first "smpl" chunk; also the root note when no
// instrument data was read.
void ReadSmplChunk(const std::vector<RiffChunk>& chunks, InstrumentData& instrument, LogSink* log);
// beats, and the tempo when the instrument's own is the default, from the
// first "acid" chunk.
void ReadAcidChunk(const std::vector<RiffChunk>& chunks, InstrumentData& instrument, LogSink* log);

// The TNGE JSON of the document (regions must be sorted already).
std::string BuildInstrumentJson(const InstrumentData& instrument);
// The TNGE JSON of the regions inside [selStart, selEnd), rebased to selStart.
std::string BuildSelectionInstrumentJson(const InstrumentData& instrument, int64_t selStart, int64_t selEnd);

// Sorts the regions, then stores their JSON in the first LIST/INFO chunk,
// creating it when missing. Without instrument data the chunks hold none:
// every LIST/INFO chunk that holds a TNGE sub-chunk goes, with a log line.
void WriteInstrumentChunk(std::vector<RiffChunk>& chunks, InstrumentData& instrument, LogSink* log);
// Export of a selection: the JSON of the regions inside the selection, stored
// in |chunks| without log lines. Does nothing without instrument data.
void WriteInstrumentChunkFor(const InstrumentData& instrument, int64_t selStart, int64_t selEnd,
                             std::vector<RiffChunk>& chunks);
// Sets (or creates) the "smpl" chunk's unity note; a created chunk also gets
// the sample period of |sampleRate|.
void UpdateSmplChunk(std::vector<RiffChunk>& chunks, const InstrumentData& instrument, uint32_t sampleRate,
                     LogSink* log);
// Makes every kept "smpl" chunk true of the audio it is saved with, whether
// or not there is instrument data: its sample period names |sampleRate|
// (unless that is 0), a loop that starts past the last of |frameCount|
// frames is dropped and one that ends past it ends on it, each with a log
// line. Other samplers play these loops; a cut to the device's limit leaves
// them past the end.
void FitSmplChunksToAudio(std::vector<RiffChunk>& chunks, uint32_t sampleRate, int64_t frameCount, LogSink* log);
// The loops of the first "smpl" chunk as the instrument defines them: an
// instrument of one region (the device's single-sample form) saves that
// region's loop, forward, in frames of the saved audio, or none when the
// region has no loop; the loops the chunk held before go, with a log line
// when there were any. Other samplers read these loops, the device the TNGE
// text. Does nothing without instrument data or with several regions (the
// smpl chunk has no loops per region): their kept loops stay.
void WriteSmplLoops(std::vector<RiffChunk>& chunks, const InstrumentData& instrument, int64_t frameCount,
                    LogSink* log);
// The same for an export of frames [selStart, selEnd): the loops of every
// "smpl" chunk that lie wholly inside the selection are rebased to it, the
// others go with a log line; then the one region the selection keeps, if
// one, gives the loop as above.
void WriteSmplLoopsFor(const InstrumentData& instrument, int64_t selStart, int64_t selEnd,
                       std::vector<RiffChunk>& chunks, LogSink* log);
// Moves the loops of every "smpl" chunk with their audio: |map| takes an old
// frame position to its new one (a rate conversion scales them). A loop's
// end is mapped as the frame after it, so a loop keeps covering the same
// audio.
void MapSmplLoops(std::vector<RiffChunk>& chunks, const std::function<int64_t(int64_t)>& map);

// What an edit did to the places of the audio's frames, one step at a time:
// |count| frames inserted or removed at frame |at| of the audio as that step
// found it, or the audio replaced (no frame is where it was). An edit that
// changes samples but keeps every frame where it was (gain, fades, filters)
// has no step at all.
struct FrameChange {
  enum class Kind { kInserted, kRemoved, kReplaced };
  Kind kind = Kind::kReplaced;
  int64_t at = 0;
  int64_t count = 0;
  bool operator==(const FrameChange&) const = default;
};

// The loops of the kept smpl chunks (another program's loops) as they were
// before an edit of the audio, with the audio's frame count.
struct SmplLoopAnchor {
  std::vector<RiffChunk> smplChunks;
  int64_t frameCount = 0;
};
// Nothing when no "smpl" chunk holds a loop.
std::optional<SmplLoopAnchor> AnchorSmplLoops(const CWavLoader& audio);
// After an edit that did |changes| to the frames: a loop moves with frames
// inserted or removed before it and stays where it is for changes after it;
// it goes when frames inside it are inserted or removed or the audio is
// replaced. Loops that go are taken out of their chunk with the log line
// "Dropped the N loop(s) of the smpl chunk: an edit changed the audio under
// them.". An edit that set the smpl chunks itself (a rate conversion scales
// the loops) has said where they belong: they stay as it left them.
void FollowSmplLoops(const SmplLoopAnchor& anchor, const std::vector<FrameChange>& changes, CWavLoader& audio,
                     LogSink* log);

// Sets the "acid" chunk's root note, beats and tempo, its one-shot flag
// (only for play mode "oneshot") and its root-note flag; creates one for a
// loop or a tempo other than 120.
void UpdateAcidChunk(std::vector<RiffChunk>& chunks, const InstrumentData& instrument, LogSink* log);

// One sub-chunk of a LIST/INFO chunk: its id and body (size bytes, no pad).
struct InfoSubChunk {
  FourCC id{};
  std::span<const uint8_t> body;
};
struct InfoSubChunks {
  std::vector<InfoSubChunk> entries;
  bool malformed = false;  // a sub-chunk ran past the chunk: it and what follows are left out
};
// The sub-chunks of a LIST/INFO chunk in order, from data offset 4. The walk
// stops when fewer than 8 bytes remain for a header or at the first sub-chunk
// whose body runs past the data.
InfoSubChunks WalkInfoSubChunks(const RiffChunk& list);

// The first LIST chunk whose data begins with "INFO", or nullptr.
const RiffChunk* FindListInfo(const std::vector<RiffChunk>& chunks);
RiffChunk* FindListInfo(std::vector<RiffChunk>& chunks);

}  // namespace zandrel
