/*
 * Finds the file on disk that a lossily decoded path stood for. Names are compared through
 * DecodedNameKey, which uses ValidSequenceLength to collapse each run of invalid bytes, and any
 * literal replacement character, into one replacement. RecoverDecodedPath recovers the parent
 * directory first, recursing toward the root. It then scans that directory for exactly one entry
 * whose key equals the wanted name's key.
 */
#include "platform/file_names.h"

#include <sys/stat.h>

#include <system_error>

namespace zandrel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the valid UTF-8 sequence at the start of |s|, 0 when none.
size_t ValidSequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check makes a sequence cut off at the end of the string yield 0 instead of reading
  // past it.
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so the range starts at
  // 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

bool Exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string DecodedNameKey(std::string_view bytes) {
  std::string key;
  key.reserve(bytes.size());
  bool inRun = false;  // the last thing written was a replacement
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = ValidSequenceLength(bytes.substr(i));
    // A replacement character already in the name counts as part of the same run as invalid bytes,
    // so mixed runs still collapse to one.
    const bool replacement = n == 0 || bytes.substr(i, n) == kReplacement;
    // An invalid byte advances by one, and the next invalid byte then joins the run through inRun.
    if (n == 0) n = 1;
    if (replacement) {
      if (!inRun) key += kReplacement;
      inRun = true;
    } else {
      key.append(bytes.substr(i, n));
      inRun = false;
    }
    i += n;
  }
  return key;
}

std::filesystem::path RecoverDecodedPath(const std::filesystem::path& path) {
  // lstat is used, so a dangling symbolic link counts as existing and is returned unchanged.
  if (path.empty() || Exists(path)) return path;
  const std::string name = path.filename().string();
  // Only a name the toolkit decoded lossily can be recovered.
  if (name.find(kReplacement) == std::string::npos) {
    const std::filesystem::path parent = path.parent_path();
    // The parent of the root is the root itself, which stops the recursion.
    if (parent.empty() || parent == path) return path;
    const std::filesystem::path recovered = RecoverDecodedPath(parent);
    // An unchanged parent means nothing was recovered, so the original path is kept.
    return recovered == parent ? path : recovered / path.filename();
  }
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) parent = RecoverDecodedPath(parent);
  const std::string want = DecodedNameKey(name);
  std::filesystem::path found;
  int matches = 0;
  std::error_code ec;
  // If the directory cannot be opened, ec stays set, the loop never runs, and the unchanged path
  // is returned.
  std::filesystem::directory_iterator it(parent.empty() ? std::filesystem::path(".") : parent, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (DecodedNameKey(candidate) != want) continue;
    found = parent / candidate;
    if (++matches > 1) return path;  // two files read alike: guess neither
  }
  return matches == 1 ? found : path;
}

}  // namespace zandrel
