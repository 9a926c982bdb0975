// Short recordings of real instruments for the analysis tests: mono 16-bit
// WAVs in tests/data/rendered, rendered by scripts/render_test_audio.py from
// the General MIDI sound font, with the notes each holds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zandrel::test {

struct RenderedNote {
  double onset = 0.0;  // seconds to the MIDI note-on (the sound follows 2 to 3 ms later)
  int note = 0;        // MIDI note played
};

// The recording's path.
std::filesystem::path RenderedAudioPath(const std::string& file);

// The notes of the recording, in order; empty when it is not listed.
std::vector<RenderedNote> RenderedNotes(const std::string& file);

}  // namespace zandrel::test
