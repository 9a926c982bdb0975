#include "kits/kit_text.h"

#include <algorithm>
#include <limits>

#include "document/note_names.h"

namespace zandrel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();

}  // namespace

bool ParseSaturatedInt(std::string_view text, int64_t& value, bool skipSpace) {
  size_t i = 0;
  if (skipSpace)
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
      ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t start = i;
  int64_t v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) v = std::min<int64_t>(v * 10 + (text[i] - '0'), kMax + 1);
  if (i == start) return false;
  value = negative ? std::max(-v, kMin) : std::min(v, kMax);
  return true;
}

std::string FoldAsciiCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

bool FileNameLess(std::string_view a, std::string_view b) {
  const int folded = FoldAsciiCase(a).compare(FoldAsciiCase(b));
  return folded != 0 ? folded < 0 : a < b;
}

std::string_view FileNamePart(std::string_view reference) {
  const size_t slash = reference.find_last_of("/\\");
  return slash == std::string_view::npos ? reference : reference.substr(slash + 1);
}

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsTokenChar(char c) { return IsLetter(c) || IsDigit(c) || c == '#'; }

// The note a whole token names, or -1: a letter A to G, an optional '#' or
// 'b', and one octave digit ("C3", "F#2", "Eb1"); or "Note" and a number
// below 128, the way the AKAI export names its files ("Pad01_Note060").
int TokenNote(std::string_view token) {
  if (token.size() > 4 && EqualsIgnoringAsciiCase(token.substr(0, 4), "note") &&
      std::all_of(token.begin() + 4, token.end(), IsDigit)) {
    int64_t value = 0;
    ParseSaturatedInt(token.substr(4), value);
    return value < 128 ? static_cast<int>(value) : -1;
  }
  if (token.size() < 2 || token.size() > 3 || !IsDigit(token.back())) return -1;
  std::string text(token);
  for (char& c : text) c = UpperAscii(c);
  if (text[0] < 'A' || text[0] > 'G') return -1;
  if (text.size() == 3 && text[1] != '#' && text[1] != 'B') return -1;
  const int note = ParseNoteName(text);
  return note >= 0 && note <= 127 ? note : -1;
}

}  // namespace

int ParseNoteFromFileName(std::string_view name) {
  const std::string_view text = FileNamePart(name);

  // Tokens are runs of letters, digits and '#', split where a capital follows
  // a small letter ("PianoC3" reads as "Piano" and "C3"). A note name inside
  // a word is no note: "PAD01" holds "D0" but names none.
  for (size_t i = 0; i < text.size();) {
    if (!IsTokenChar(text[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && IsTokenChar(text[end]) && !(IsLower(text[end - 1]) && IsUpper(text[end]))) ++end;
    const int note = TokenNote(text.substr(i, end - i));
    if (note >= 0) return note;
    i = end;
  }

  for (size_t i = 0; i < text.size();) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) value = std::min<int64_t>(value * 10 + (text[i] - '0'), kMax);
    if (value < 128) return static_cast<int>(value);
  }
  return -1;
}

}  // namespace zandrel
