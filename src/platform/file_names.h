// File names that are not valid UTF-8.
//
// A Linux file name is any bytes; the user-interface toolkit holds names as
// Unicode text and decodes them as UTF-8, turning each byte that is no UTF-8
// (a Latin-1 "café.wav" written by an older system) into U+FFFD. The path it
// hands back then names no file. RecoverDecodedPath() finds the file such a
// decoded path stood for. Any thread; reads directories, nothing else.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zandrel {

// |bytes| decoded as UTF-8 the way the toolkit decodes a file name: every
// run of bytes that is no UTF-8 becomes one U+FFFD, so that two decoders that
// disagree on how many replacement characters a run is worth still agree.
std::string DecodedNameKey(std::string_view bytes);

// |path| when it names something on disk; otherwise the path whose
// components, decoded as the toolkit decodes them, read as |path| does,
// when exactly one such path exists; otherwise |path| unchanged (the caller
// then reports the file as missing, as before).
std::filesystem::path RecoverDecodedPath(const std::filesystem::path& path);

}  // namespace zandrel
