// Reading a file the user chose, when it is a regular file and only then.
//
// A name the user picks in a file dialog may be a named pipe, a device or a
// socket. Opening a named pipe for reading waits for a writer, for ever if
// none comes, and a device may never end: a reader that opens such a name
// freezes the thread that called it. Every reader of a user-chosen file opens
// it through OpenRegularFile, which opens without waiting (O_NONBLOCK), asks
// the open descriptor what it is (so the answer is about the very file that
// will be read, not a name that may have changed meanwhile) and keeps it only
// for a regular file.
//
// Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zandrel {

// Why a file was not read.
enum class FileReadError {
  kNone,
  kCannotOpen,   // missing or unreadable
  kNotRegular,   // a named pipe, a device, a socket, a folder
  kTooLarge,     // more than the reader takes
  kReadFailed,   // an error while reading
};

// The message for a name that is something other than a regular file.
// |fileName| is the name as shown to the user (usually the last part).
std::string NotRegularFileMessage(const std::string& fileName);

// An open descriptor, closed on destruction.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // The size when opened, in bytes.
  uint64_t Size() const { return size_; }
  // Reads up to |count| bytes at the current position; the bytes read (fewer
  // only at the end of the file), or -1 on an error.
  long long Read(void* into, size_t count);
  // Hands the descriptor over to the caller, who then closes it.
  int Release();

 private:
  friend RegularFile OpenRegularFile(const std::filesystem::path&, FileReadError*);
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Opens |path| for reading when it names a regular file (a symbolic link to
// one counts); otherwise a closed RegularFile with |error| (when given) set.
// Never waits for a writer.
RegularFile OpenRegularFile(const std::filesystem::path& path, FileReadError* error = nullptr);

// The whole of the regular file at |path|, when it is at most |maxBytes|
// long; nothing otherwise, with |error| set.
std::optional<std::vector<uint8_t>> ReadRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                                    FileReadError* error = nullptr);
std::optional<std::string> ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes,
                                               FileReadError* error = nullptr);

}  // namespace zandrel
