#include "support/rendered_audio.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace zandrel::test {

std::filesystem::path RenderedAudioPath(const std::string& file) {
  return std::filesystem::path(ZANDREL_RENDERED_AUDIO_DIR) / file;
}

std::vector<RenderedNote> RenderedNotes(const std::string& file) {
  // notes.txt: a line per recording, its file name and then "onset:note"
  // for every note.
  std::ifstream in(RenderedAudioPath("notes.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, item;
    words >> name;
    if (name != file) continue;
    std::vector<RenderedNote> notes;
    while (words >> item) {
      // from_chars reads the same whatever the locale.
      RenderedNote n;
      const char* end = item.data() + item.size();
      const auto [colon, error] = std::from_chars(item.data(), end, n.onset);
      if (error != std::errc() || colon == end || *colon != ':') break;
      std::from_chars(colon + 1, end, n.note);
      notes.push_back(n);
    }
    return notes;
  }
  return {};
}

}  // namespace zandrel::test
