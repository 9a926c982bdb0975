#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/temp_folder.h"

namespace zandrel {
namespace fs = std::filesystem;

AtomicFileWriter::~AtomicFileWriter() { Abort(); }

bool AtomicFileWriter::Fail(const char* what) {
  if (!failed_) {
    const int err = errno;
    errorNumber_ = err;
    error_ = std::string(what) + ": " + std::strerror(err ? err : EIO);
  }
  failed_ = true;
  return false;
}

void AtomicFileWriter::Abort() {
  if (file_) {
    std::fclose(file_);  // an unnamed file vanishes with its last descriptor
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  unnamed_ = false;
}

namespace {

// The mode the written file gets: the mode the target had, or the mode a
// newly created file would get (private inside the private temporary folder).
mode_t TargetMode(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  // Undo snapshots hold the user's audio: private, whatever the umask.
  if (IsInProcessTempFolder(target)) return 0600;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The target's file name behind a dot: the hidden start of a temporary's
// name. Appended rather than written as "." + name, which GCC 12 at -O3
// takes for an overlapping copy (a false -Wrestrict, an error here).
std::string HiddenName(const fs::path& target) {
  std::string name = ".";
  name += target.filename().string();
  return name;
}

// A name beside the target that no other file has yet, for the moment
// between giving the unnamed file a name and renaming it over the target.
std::string SiblingName(const fs::path& target, unsigned attempt) {
  static unsigned counter = 0;
  return HiddenName(target) + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(attempt);
}

// A decimal number as std::to_string writes it (no sign, no leading zero),
// at most |maxDigits| digits long.
bool IsPlainNumber(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a name SiblingName() made: "." name "." pid "-" counter
// "-" attempt. 0 when |name| is not such a name.
pid_t WriterOfLeftover(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (name.size() < 2 || name[0] != '.' || dot == std::string_view::npos || dot < 2) return 0;
  const std::string_view target = name.substr(1, dot - 1);
  if (target == "." || target == "..") return 0;  // no file has such a name
  const std::string_view suffix = name.substr(dot + 1);
  const size_t first = suffix.find('-');
  const size_t second = first == std::string_view::npos ? first : suffix.find('-', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view pid = suffix.substr(0, first);
  const std::string_view counter = suffix.substr(first + 1, second - first - 1);
  const std::string_view attempt = suffix.substr(second + 1);
  if (!IsPlainNumber(pid, 9) || !IsPlainNumber(counter, 10) || !IsPlainNumber(attempt, 2)) return 0;
  if (pid == "0" || counter == "0") return 0;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// The target's name in a name that mkstemp() made of the named fallback's
// pattern: "." name "." and six letters or digits. Empty when |name| is not
// such a name, or when its six characters hold no capital and no digit: a
// person's own hidden copy (".song.wav.backup") has a word there, where
// mkstemp's six characters almost always hold one or the other.
std::string TargetOfNamedTemporary(std::string_view name) {
  if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return {};
  const std::string_view target = name.substr(1, name.size() - 8);
  if (target == "." || target == "..") return {};
  const std::string_view random = name.substr(name.size() - 6);
  bool mixed = false;
  for (char c : random) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool other = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!lower && !other) return {};
    mixed = mixed || other;
  }
  return mixed ? std::string(target) : std::string();
}

// How long a named temporary stays out of the sweep after its last change,
// though no writer holds its lock: the writer takes the lock just after
// mkstemp() made the file, and that moment must never count as a dead
// writer's, however long a loaded machine leaves the writer waiting.
constexpr time_t kUnlockedGraceSeconds = 60;

std::atomic<bool> g_namedOnly{false};

// True when the named temporary at |path| (already checked as a regular
// file of this user with one link, |st|) belongs to a writer that has ended:
// nobody holds its lock and it has not changed for a while. The sweep then
// holds the lock itself while it removes the file, so a writer cannot take
// it meanwhile.
bool RemoveIfNamedTemporaryOfEndedWriter(const fs::path& path, const struct stat& st) {
  if (std::time(nullptr) - st.st_mtime < kUnlockedGraceSeconds) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  // The very file that was looked at, and nobody's lock on it (a file
  // system without locks tells nothing: the file stays).
  if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_nlink == 1)
      removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

void UseNamedTemporariesOnly(bool on) { g_namedOnly.store(on); }

int RemoveLeftoversOfEndedWriters(const fs::path& folder) {
  int removed = 0;
  const uid_t me = ::geteuid();
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const pid_t writer = WriterOfLeftover(name);
    const std::string target = writer > 0 ? std::string() : TargetOfNamedTemporary(name);
    if (writer <= 0 && target.empty()) continue;
    // lstat: a link or a folder named like a leftover is not one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me || st.st_nlink != 1) continue;
    if (writer <= 0) {
      // The named fallback carries no process id: its writer holds a lock on
      // it while it lives. Only one beside the file it was to replace.
      struct stat replaced {};
      if (::lstat((path.parent_path() / target).c_str(), &replaced) != 0) continue;
      if (RemoveIfNamedTemporaryOfEndedWriter(path, st)) ++removed;
      continue;
    }
    // Only a process that is gone: one that runs (or that this user may not
    // signal) may still be about to rename its file.
    errno = 0;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

bool AtomicFileWriter::Open(const fs::path& target) {
  Abort();
  failed_ = false;
  error_.clear();
  errorNumber_ = 0;
  target_ = target;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target_ = resolved;
  }
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  const mode_t mode = TargetMode(target_);
  RemoveLeftoversOfEndedWriters(folder);

  // An unnamed file first: a process killed while it writes leaves nothing
  // behind, where a named temporary would stay beside the target for good.
  // Naming it later goes through /proc; without /proc the named file it is.
  errno = 0;
  int fd = !g_namedOnly.load() && ::access("/proc/self/fd", X_OK) == 0
               ? ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
               : -1;
  if (fd >= 0) {
    unnamed_ = true;
  } else {
    // File systems without unnamed files: a named one, removed on failure.
    // About one name in 190 that mkstemp() makes has only small letters in
    // its six characters, which the sweep takes for a person's own hidden
    // copy: a killed save's file of that name would stay for good. Such a
    // name is drawn again.
    for (int draw = 0;; ++draw) {
      std::string pattern = (folder / (HiddenName(target_) + ".XXXXXX")).string();
      errno = 0;
      fd = ::mkstemp(pattern.data());
      if (fd < 0) return Fail("cannot create a file in the target folder");
      if (draw == 15 || !TargetOfNamedTemporary(fs::path(pattern).filename().string()).empty()) {
        temp_ = pattern;
        break;
      }
      ::unlink(pattern.c_str());
      ::close(fd);
    }
    // Held until the file is the target: a later save's sweep leaves a
    // locked file alone (a killed writer's lock goes with it).
    ::flock(fd, LOCK_EX | LOCK_NB);
  }
  ::fchmod(fd, mode);

  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    Abort();
    return Fail("cannot open the temporary file");
  }
  return true;
}

bool AtomicFileWriter::LinkUnnamedFile() {
  // linkat() through /proc needs no privilege (AT_EMPTY_PATH would).
  const std::string self = "/proc/self/fd/" + std::to_string(::fileno(file_));
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = folder / SiblingName(target_, attempt);
    errno = 0;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return Fail("cannot give the written file its name");
}

bool AtomicFileWriter::Write(const void* bytes, size_t count) {
  if (failed_ || !file_) return false;
  if (count == 0) return true;
  errno = 0;
  if (std::fwrite(bytes, 1, count, file_) != count) return Fail("write failed");
  return true;
}

bool AtomicFileWriter::Commit() {
  if (failed_ || !file_) {
    Abort();
    return false;
  }
  errno = 0;
  if (std::fflush(file_) != 0) {
    Fail("write failed");
    Abort();
    return false;
  }
  if (::fsync(::fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) {
    Fail("cannot flush the file to disk");
    Abort();
    return false;
  }
  if (unnamed_ && !LinkUnnamedFile()) {
    Abort();
    return false;
  }
  if (!unnamed_) {
    // Renamed while still open, so still locked: a sweep never takes a
    // named temporary whose writer is about to rename it.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      Fail("cannot replace the target file");
      Abort();
      return false;
    }
    temp_.clear();
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) {
    Fail("write failed");
    Abort();
    return false;
  }
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    Fail("cannot replace the target file");
    Abort();
    return false;
  }
  temp_.clear();
  return true;
}

bool WriteFileAtomically(const fs::path& target, std::string_view bytes, std::string* error) {
  AtomicFileWriter writer;
  const bool ok = writer.Open(target) && writer.Write(bytes) && writer.Commit();
  if (!ok && error) *error = writer.Error();
  return ok;
}

}  // namespace zandrel
