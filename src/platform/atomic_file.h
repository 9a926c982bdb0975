// Writes a file so that the old content survives any failure.
//
// The bytes go to a new unnamed file in the target's folder (O_TMPFILE);
// Commit() flushes them to disk, gives the file a name beside the target and
// renames it over the target. Until then the file has no name, so even a
// process killed mid-write leaves nothing behind. Where the file system has no
// unnamed files, a hidden named temporary file is used instead. A writer
// destroyed without a successful Commit() removes its temporary file, so a
// full disk, a failed write or an exception leaves the target exactly as it
// was. A target that is a symbolic link is written through the link.
//
// With an unnamed file, only a process killed in the instant between naming
// the written file and renaming it leaves that file behind
// (".name.wav.PID-N-A", the full size of the target, which itself is
// intact); with the named fallback, a killed process leaves its temporary
// file (".name.wav.XXXXXX"), which it holds locked while it lives. Open()
// removes such leftovers of writers that no longer run from the folder it
// writes into.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"

namespace zandrel {

class AtomicFileWriter final : public ByteSink {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file beside |target|. False (with Error()) when it
  // cannot be created.
  bool Open(const std::filesystem::path& target);
  // Appends bytes; after the first failure every call returns false.
  bool Write(const void* bytes, size_t count) override;
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  // Flushes, syncs, closes and renames over the target.
  bool Commit();

  const std::string& Error() const { return error_; }
  // The system's error number behind Error() (EACCES, EROFS, ENOSPC...); 0
  // when there was none.
  int ErrorNumber() const { return errorNumber_; }

 private:
  void Abort();
  bool Fail(const char* what);
  bool LinkUnnamedFile();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  bool unnamed_ = false;  // file_ has no name yet (temp_ is empty until Commit)
  bool failed_ = false;
  std::string error_;
  int errorNumber_ = 0;
};

// Removes from |folder| the leftovers of writers that have ended: regular
// files of this user with no other link, named as the writer names a written
// file before its rename (".<name>.<pid>-<n>-<attempt>", whose process no
// longer runs), or as its named fallback (".<name>.XXXXXX" beside <name>,
// whose writer's lock is gone and which has not changed for a minute).
// Returns how many it removed. Anything else, a leftover of a live writer
// included, stays.
int RemoveLeftoversOfEndedWriters(const std::filesystem::path& folder);

// Makes every writer of this process use the named fallback, as on a file
// system without unnamed files (tests).
void UseNamedTemporariesOnly(bool on);

// Convenience: the whole content at once.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error);

}  // namespace zandrel
