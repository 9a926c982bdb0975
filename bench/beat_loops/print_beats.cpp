// Prints DetectBeats' markers for each WAV given, a line per file (path,
// then seconds), for score_grids.py. Build against a build tree, e.g.
//   g++ -O2 -std=c++20 -Isrc bench/beat_loops/print_beats.cpp -Wl,--start-group build/src/dsp/libzandrel_dsp.a \
//     build/src/platform/libzandrel_platform.a build/src/document/libzandrel_document.a \
//     build/src/notes/libzandrel_notes.a -Wl,--end-group $(pkg-config --libs fftw3f rubberband sndfile)
#include <sndfile.h>
#include <cstdio>
#include <vector>
#include "dsp/beat_tracker.h"
using namespace zandrel;
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[i], SFM_READ, &info);
    if (!f) continue;
    std::vector<short> s(info.frames * info.channels);
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    std::vector<uint8_t> pcm(s.size() * 2);
    for (size_t k = 0; k < s.size(); ++k) { pcm[2*k] = uint8_t(s[k]); pcm[2*k+1] = uint8_t(uint16_t(s[k]) >> 8); }
    BeatDetector d;
    auto b = DetectBeats(d, pcm, info.channels, info.samplerate, 16, 1);
    printf("%s", argv[i]);
    for (double t : b) printf(" %.5f", t);
    printf("\n");
  }
}
