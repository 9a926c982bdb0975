// Measures the root-note estimate on a folder of single-note renders
// (scripts/render_note_sets.py), beside aubio's YIN. Not part of the tests:
// it prints counts, it judges nothing.
//
// For every note it analyses five regions, as Find Root Note sees them: the
// whole file, from 10 ms before the note-on, from the note-on, from the
// note-on for 0.6 s, and from 0.3 s after the note-on; a region's note is
// right, wrong (another note) or not detected. With --more it analyses three
// regions more: from 20 ms before, 50 ms after and 150 ms after the note-on. With --odd it analyses,
// instead, regions that start at other places in the note and regions cut short: from 0.5, 0.8 and 1.2 s
// after the note-on to the end, 0.1 s and 0.2 s from the note-on, 5-300 ms (the strike), 0.5-0.7 s (the
// decay), and one start and length drawn per file (start 0-1.2 s after the note-on, 0.1-0.3 s long, the
// same on every run). aubio's answer for a region
// is the median of its YIN frames (2048 frames, hop 256, -40 dB silence
// gate) whose confidence is at least 0.85.
//
// Build (from the work tree, after the project's build):
//   g++ -O2 -std=c++20 -I. scripts/pitch_root_eval.cpp build/src/dsp/libzandrel_dsp.a \
//     build/src/document/libzandrel_document.a build/src/platform/libzandrel_platform.a \
//     $(pkg-config --cflags --libs aubio fftw3f rubberband) -o /tmp/pitch_root_eval
// Run: /tmp/pitch_root_eval FOLDER [--files] [--more | --odd]   (--files: one line per region)
#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/pitch.h"

using namespace zandrel;

namespace {

struct Wav {
  std::vector<uint8_t> bytes;
  uint32_t rate = 0;
};

bool ReadWav(const std::string& path, Wav& wav) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
  if (all.size() < 12 || std::memcmp(all.data(), "RIFF", 4) != 0) return false;
  size_t p = 12;
  while (p + 8 <= all.size()) {
    uint32_t size;
    std::memcpy(&size, &all[p + 4], 4);
    if (std::memcmp(&all[p], "fmt ", 4) == 0) {
      uint16_t channels, bits;
      std::memcpy(&channels, &all[p + 10], 2);
      std::memcpy(&wav.rate, &all[p + 12], 4);
      std::memcpy(&bits, &all[p + 22], 2);
      if (channels != 1 || bits != 16) return false;
    } else if (std::memcmp(&all[p], "data", 4) == 0) {
      wav.bytes.assign(all.begin() + p + 8, all.begin() + std::min<size_t>(all.size(), p + 8 + size));
      return true;
    }
    p += 8 + size + (size & 1);
  }
  return false;
}

int TruncatedNote(double hz) { return static_cast<int>(std::floor(12.0 * std::log2(hz / 440.0) + 69.0 + 0.5)); }

double AubioYin(const Wav& wav, int64_t start, int64_t end) {
  const uint_t buf = 2048, hop = 256;
  aubio_pitch_t* pitch = new_aubio_pitch("yin", buf, hop, wav.rate);
  aubio_pitch_set_unit(pitch, "Hz");
  aubio_pitch_set_silence(pitch, -40.0f);
  fvec_t* in = new_fvec(hop);
  fvec_t* out = new_fvec(1);
  std::vector<double> found;
  const auto* s = reinterpret_cast<const int16_t*>(wav.bytes.data());
  for (int64_t p = start; p + hop <= end; p += hop) {
    for (uint_t i = 0; i < hop; ++i) in->data[i] = s[p + i] / 32768.0f;
    aubio_pitch_do(pitch, in, out);
    // The first frames still hold the zeros the buffer started with.
    if (p - start + hop < buf) continue;
    if (out->data[0] > 0 && aubio_pitch_get_confidence(pitch) >= 0.85f) found.push_back(out->data[0]);
  }
  del_fvec(in);
  del_fvec(out);
  del_aubio_pitch(pitch);
  if (found.empty()) return 0.0;
  std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
  return found[found.size() / 2];
}

struct Count {
  int right = 0, wrong = 0, none = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  bool perFile = false, more = false, odd = false;
  for (int i = 2; i < argc; ++i) {
    perFile = perFile || std::string(argv[i]) == "--files";
    more = more || std::string(argv[i]) == "--more";
    odd = odd || std::string(argv[i]) == "--odd";
  }
  std::ifstream list(folder + "/notes.txt");
  std::string line;
  std::map<std::string, std::pair<Count, Count>> families;  // ours, aubio
  std::map<std::string, std::pair<Count, Count>> variants;
  const char* usual[] = {"file", "pre10", "onset", "onset0.6", "late0.3", "pre20", "on+50", "on+150"};
  const char* unusual[] = {"on+500", "on+800", "on+1200", "short0.1", "short0.2", "strike", "decay", "drawn"};
  const char* const* names = odd ? unusual : usual;
  while (std::getline(list, line)) {
    std::istringstream in(line);
    std::string file, family;
    int program, note;
    double onset;
    if (!(in >> file >> family >> program >> note >> onset)) continue;
    Wav wav;
    if (!ReadWav(folder + "/" + file, wav)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      continue;
    }
    PcmSpan span{.bytes = wav.bytes, .formatTag = 1, .channels = 1, .sampleRate = wav.rate, .blockAlign = 2,
                 .bitsPerSample = 16};
    const int64_t frames = span.Frames();
    const auto on = static_cast<int64_t>(onset * wav.rate);
    int64_t starts[] = {0, on - wav.rate / 100, on, on, on + wav.rate * 3 / 10,
                        on - wav.rate / 50, on + wav.rate / 20, on + wav.rate * 3 / 20};
    int64_t ends[] = {frames, frames, frames, on + wav.rate * 6 / 10, frames, frames, frames, frames};
    if (odd) {
      // A small hash of the file name draws the same region on every run.
      uint32_t h = 2166136261u;
      for (char c : file) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
      const double drawnStart = 1.2 * (h % 1000) / 1000.0, drawnLength = 0.1 + 0.2 * ((h / 1000) % 1000) / 1000.0;
      const double s[] = {0.5, 0.8, 1.2, 0.0, 0.0, 0.005, 0.5, drawnStart};
      const double e[] = {-1, -1, -1, 0.1, 0.2, 0.3, 0.7, drawnStart + drawnLength};
      for (int v = 0; v < 8; ++v) {
        starts[v] = on + static_cast<int64_t>(s[v] * wav.rate);
        ends[v] = e[v] < 0 ? frames : std::min(frames, on + static_cast<int64_t>(e[v] * wav.rate));
      }
    }
    for (int v = 0; v < (more || odd ? 8 : 5); ++v) {
      const double ours = EstimatePitchYin(span, starts[v], ends[v]);
      const double theirs = AubioYin(wav, starts[v], ends[v]);
      const auto judge = [&](double hz, Count& c) {
        if (!(hz > 0)) return ++c.none, 'n';
        return TruncatedNote(hz) == note ? (++c.right, 'r') : (++c.wrong, 'W');
      };
      const char a = judge(ours, families[family].first), b = judge(theirs, families[family].second);
      judge(ours, variants[names[v]].first);
      judge(theirs, variants[names[v]].second);
      if (perFile)
        std::printf("%-28s %-9s %3d  ours %c %8.2f (%3d)  aubio %c %8.2f (%3d)\n", file.c_str(), names[v], note, a,
                    ours, ours > 0 ? TruncatedNote(ours) : -1, b, theirs, theirs > 0 ? TruncatedNote(theirs) : -1);
    }
  }
  Count all[2], nonOrgan[2];
  std::printf("%-14s %17s   %17s\n", "family", "ours r/W/nd", "aubio r/W/nd");
  for (const auto& [family, counts] : families) {
    std::printf("%-14s %5d %5d %5d   %5d %5d %5d\n", family.c_str(), counts.first.right, counts.first.wrong,
                counts.first.none, counts.second.right, counts.second.wrong, counts.second.none);
    const Count* both[2] = {&counts.first, &counts.second};
    for (int i = 0; i < 2; ++i) {
      all[i].right += both[i]->right, all[i].wrong += both[i]->wrong, all[i].none += both[i]->none;
      if (family.find("organ") == std::string::npos)
        nonOrgan[i].right += both[i]->right, nonOrgan[i].wrong += both[i]->wrong, nonOrgan[i].none += both[i]->none;
    }
  }
  for (const auto& [name, counts] : variants)
    std::printf("region %-7s %5d %5d %5d   %5d %5d %5d\n", name.c_str(), counts.first.right, counts.first.wrong,
                counts.first.none, counts.second.right, counts.second.wrong, counts.second.none);
  std::printf("%-14s %5d %5d %5d   %5d %5d %5d\n", "all", all[0].right, all[0].wrong, all[0].none, all[1].right,
              all[1].wrong, all[1].none);
  const auto share = [](const Count& c) { return 100.0 * c.right / std::max(1, c.right + c.wrong + c.none); };
  std::printf("%-14s %5d %5d %5d   %5d %5d %5d   right %.1f%% / aubio %.1f%%\n", "non-organ", nonOrgan[0].right,
              nonOrgan[0].wrong, nonOrgan[0].none, nonOrgan[1].right, nonOrgan[1].wrong, nonOrgan[1].none,
              share(nonOrgan[0]), share(nonOrgan[1]));
  return 0;
}
