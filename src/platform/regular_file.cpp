/*
 * Opens a user-chosen path without waiting, keeps the descriptor only when fstat on it reports a
 * regular file, and reads whole files through it. OpenRegularFile is the one place a RegularFile
 * gets its descriptor and size. ReadAll builds both whole-file readers on it, and each failure is
 * reported through the caller's optional FileReadError.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zandrel {
namespace {

template <class Buffer>
std::optional<Buffer> ReadAll(const std::filesystem::path& path, size_t maxBytes, FileReadError* error) {
  auto fail = [error](FileReadError why) -> std::optional<Buffer> {
    if (error) *error = why;
    return std::nullopt;
  };
  FileReadError opening = FileReadError::kNone;
  RegularFile file = OpenRegularFile(path, &opening);
  if (!file.IsOpen()) return fail(opening);
  // Checked against the size seen at open, so an oversized file is refused before its buffer is
  // allocated; a maxBytes of 0 admits only empty files.
  if (file.Size() > maxBytes) return fail(FileReadError::kTooLarge);
  Buffer bytes(static_cast<size_t>(file.Size()), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const long long got = file.Read(bytes.data() + done, bytes.size() - done);
    if (got < 0) return fail(FileReadError::kReadFailed);
    if (got == 0) break;  // shrank since it was opened
    done += static_cast<size_t>(got);
  }
  // A file that grew since it was opened yields only the bytes it had then; one that shrank is cut
  // to what was actually read.
  bytes.resize(done);
  if (error) *error = FileReadError::kNone;
  return bytes;
}

}  // namespace

std::string NotRegularFileMessage(const std::string& fileName) {
  return "Cannot open " + fileName + ": it is not a regular file.";
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken over; the self-check keeps
    // a self-move from closing the very descriptor it would keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

long long RegularFile::Read(void* into, size_t count) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, count);
    if (got >= 0) return got;
    // A read interrupted by a signal is retried; any other error gives -1.
    if (errno != EINTR) return -1;
  }
}

int RegularFile::Release() {
  size_ = 0;
  return std::exchange(fd_, -1);
}

RegularFile OpenRegularFile(const std::filesystem::path& path, FileReadError* error) {
  auto fail = [error](FileReadError why) {
    if (error) *error = why;
    return RegularFile();
  };
  // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(FileReadError::kCannotOpen);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return fail(FileReadError::kCannotOpen);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(FileReadError::kNotRegular);
  }
  // A regular file never blocks; the flag goes so that reads behave as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RegularFile file;
  file.fd_ = fd;
  // Size() reports this open-time size from now on, and ReadAll sizes its buffer from it.
  file.size_ = static_cast<uint64_t>(st.st_size);
  if (error) *error = FileReadError::kNone;
  return file;
}

std::optional<std::vector<uint8_t>> ReadRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                                    FileReadError* error) {
  return ReadAll<std::vector<uint8_t>>(path, maxBytes, error);
}

std::optional<std::string> ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes,
                                               FileReadError* error) {
  return ReadAll<std::string>(path, maxBytes, error);
}

}  // namespace zandrel
