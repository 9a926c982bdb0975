// Prints the regions Auto Chop (Melodic by Frequency) makes of a mono 16-bit
// WAV, one line each: start in seconds, root note. It takes the command's
// steps (note segments on all cores, the melody's repairs, short struck notes
// kept, short notes struck inside a note kept, leaps over ringing
// notes split, starts moved to the attacks with the view's default
// zero-crossing snap on) so that scripts/score_chops.py measures what a user
// gets. Not part of the tests: it judges nothing.
//
//   NOSNAP=1   starts not snapped to rising zero crossings
//   "perc"     as a second argument: Auto Chop (Percussive Simple)'s onsets
//
// Build (from the work tree, after the project's build):
//   g++ -O2 -std=c++20 -Isrc -Ibuild/src scripts/chop_eval.cpp -Wl,--start-group \
//     build/src/processing/libzandrel_processing.a build/src/commands/libzandrel_commands.a \
//     build/src/document/libzandrel_document.a build/src/dsp/libzandrel_dsp.a \
//     build/src/platform/libzandrel_platform.a -Wl,--end-group \
//     $(pkg-config --libs fftw3f rubberband samplerate) -lpthread -o /tmp/chop_eval
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "dsp/pitch.h"
#include "dsp/snapping.h"
#include "processing/auto_chop.h"

using namespace zandrel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chop_eval FILE.wav [perc]\n");
    return 2;
  }
  const bool perc = argc > 2 && std::strcmp(argv[2], "perc") == 0;
  const bool snap = !std::getenv("NOSNAP");
  std::ifstream f(argv[1], std::ios::binary);
  const std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
  size_t pos = 12;
  uint32_t rate = 0;
  uint16_t channels = 0, bits = 0;
  std::vector<uint8_t> data;
  while (pos + 8 <= all.size()) {
    uint32_t len = 0;
    std::memcpy(&len, &all[pos + 4], 4);
    if (pos + 8 + len > all.size()) break;
    if (!std::memcmp(&all[pos], "fmt ", 4) && len >= 16) {
      std::memcpy(&channels, &all[pos + 10], 2);
      std::memcpy(&rate, &all[pos + 12], 4);
      std::memcpy(&bits, &all[pos + 22], 2);
    }
    if (!std::memcmp(&all[pos], "data", 4)) data.assign(all.begin() + pos + 8, all.begin() + pos + 8 + len);
    pos += 8 + len + (len & 1);
  }
  if (channels != 1 || bits != 16 || rate == 0) {
    std::fprintf(stderr, "%s: not a mono 16-bit WAV\n", argv[1]);
    return 1;
  }
  PcmSpan s;
  s.bytes = data;
  s.channels = 1;
  s.sampleRate = rate;
  s.blockAlign = 2;
  s.bitsPerSample = 16;
  if (perc) {
    std::function<int64_t(int64_t)> snapTo;
    if (snap) snapTo = [&s](int64_t frame) { return FindRisingZeroCrossing(s, frame); };
    for (const int64_t o : TransientOnsets(s, 1.9f, 200, snapTo)) std::printf("%.5f 60\n", double(o) / rate);
    return 0;
  }
  const std::vector<NoteSegment> read = DetectNoteSegments(s, 0);
  MelodySegments m = PrepareMelodySegments(read, rate);
  KeepStruckShortNotes(s, m);
  KeepNotesStruckInsideANote(s, read, m);
  SplitAtLeapsOverRingingNotes(s, m.segments);
  MoveSegmentStartsToAttacks(s, m.segments, snap);
  bool descending = false;
  for (const Region& r : RegionsFromSegments(m.segments, s.Frames(), &descending))
    std::printf("%.5f %d\n", double(r.startSample) / rate, r.rootNote);
  return 0;
}
