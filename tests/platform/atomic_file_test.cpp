#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/file_limits.h"
#include "support/wav_builder.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFileWriterTest, ReplacesTheTargetOnlyOnCommit) {
  TempDir dir;
  const fs::path target = dir / "a.txt";
  ASSERT_TRUE(WriteFileAtomically(target, "old", nullptr));
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(target));
    ASSERT_TRUE(writer.Write("new content"));
    // Dropped without Commit: the old file stays and no temporary is left.
  }
  EXPECT_EQ(test::Text("old"), ReadFileBytes(target));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(target));
  ASSERT_TRUE(writer.Write("new"));
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(test::Text("new"), ReadFileBytes(target));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFileWriterTest, KeepsTheModeOfAReplacedFile) {
  TempDir dir;
  const fs::path target = dir / "mode.txt";
  ASSERT_TRUE(WriteFileAtomically(target, "x", nullptr));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(target, "y", nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicFileWriterTest, WritesThroughASymbolicLink) {
  TempDir dir;
  const fs::path real = dir / "real.txt";
  const fs::path link = dir / "link.txt";
  ASSERT_TRUE(WriteFileAtomically(real, "one", nullptr));
  fs::create_symlink(real, link);
  ASSERT_TRUE(WriteFileAtomically(link, "two", nullptr));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::Text("two"), ReadFileBytes(real));
}

TEST(AtomicFileWriterTest, ReportsAFolderThatCannotBeWritten) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir / "missing" / "a.txt", "x", &error));
  EXPECT_FALSE(error.empty());
}

// A write that fails part-way (a full disk) must leave the old file as it
// was. A file-size limit in a child process makes the write fail for real.
TEST(AtomicFileWriterTest, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  const fs::path target = dir / "keep.txt";
  ASSERT_TRUE(WriteFileAtomically(target, "precious", nullptr));
  const auto child = [&] {
    test::LimitFileSize(4096);
    std::string error;
    const bool ok = WriteFileAtomically(target, std::string(100000, 'x'), &error);
    std::exit(!ok && !error.empty() ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::Text("precious"), ReadFileBytes(target));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A save killed half-way (the user kills the editor, the session ends) must
// leave neither a changed target nor a temporary file beside it.
TEST(AtomicFileWriterTest, AProcessKilledMidWriteLeavesNothingBesideTheTarget) {
  TempDir dir;
  const fs::path target = dir / "song.wav";
  ASSERT_TRUE(WriteFileAtomically(target, "precious", nullptr));
  for (const bool newFile : {false, true}) {
    const fs::path file = newFile ? dir / "new.wav" : target;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AtomicFileWriter writer;
      const std::string chunk(1 << 20, 'x');
      const bool ok = writer.Open(file) && writer.Write(chunk) && writer.Write(chunk);
      const char state = ok ? 'w' : 'f';
      (void)!::write(ready[1], &state, 1);
      for (;;) ::pause();  // mid-write: the data is written, Commit() not reached
    }
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(state, 'w');
    EXPECT_EQ(test::Text("precious"), ReadFileBytes(target));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"song.wav"});
  }
}

// A process killed between naming its written file and renaming it leaves
// that file (the target's full size) beside the target. The next save into
// the folder removes it when its process has ended, and nothing else.
TEST(AtomicFileWriterTest, ASaveRemovesLeftoversOfEndedWritersAndNothingElse) {
  TempDir dir;
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string live = std::to_string(::getpid());

  const struct {
    std::string name;
    bool removed;
  } files[] = {
      {".song.wav." + dead + "-1-0", true},
      {".other take.wav." + dead + "-12-3", true},  // another target's leftover in the folder
      {".song.wav." + live + "-2-0", false},        // this process may still rename it
      {".song.wav.1-1-0", false},                   // init runs (or may not be signalled)
      {".song.wav.Ab12Cd", false},                  // the named fallback: no process in the name
      {"song.wav." + dead + "-1-0", false},         // not hidden
      {".song.wav." + dead + "-1-0.bak", false},
      {".song.wav.0" + dead + "-1-0", false},  // not a number the writer writes
      {".song.wav." + dead + "-0-0", false},
      {".song.wav." + dead + "-1-100", false},
      {"." + dead + "-1-0", false},  // no target name
      {"..." + dead + "-1-0", false},
  };
  const std::string fullSize(1 << 20, 'x');
  for (const auto& f : files) std::ofstream(dir / f.name, std::ios::binary) << fullSize;
  // Named like a leftover, but a folder, a link, and a file with a second name.
  fs::create_directory(dir / (".folder.wav." + dead + "-1-0"));
  fs::create_symlink(dir / files[0].name, dir / (".link.wav." + dead + "-1-0"));
  fs::create_hard_link(dir / ".song.wav.Ab12Cd", dir / (".linked.wav." + dead + "-1-0"));

  ASSERT_TRUE(WriteFileAtomically(dir / "song.wav", "saved", nullptr));
  EXPECT_EQ(test::Text("saved"), ReadFileBytes(dir / "song.wav"));
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), !f.removed) << f.name;
  EXPECT_TRUE(fs::is_directory(dir / (".folder.wav." + dead + "-1-0")));
  EXPECT_TRUE(fs::is_symlink(dir / (".link.wav." + dead + "-1-0")));
  EXPECT_TRUE(fs::exists(dir / (".linked.wav." + dead + "-1-0")));
  EXPECT_EQ(RemoveLeftoversOfEndedWriters(dir.path()), 0);
}


// The named temporary of file systems without unnamed files
// (".name.XXXXXX") in |folder| for |target|, or an empty path.
fs::path NamedTemporaryOf(const fs::path& folder, const std::string& target) {
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() == target.size() + 8 && name.rfind("." + target + ".", 0) == 0) return e.path();
  }
  return {};
}

// As on a file system without unnamed files, for one test.
struct NamedTemporariesOnly {
  NamedTemporariesOnly() { UseNamedTemporariesOnly(true); }
  ~NamedTemporariesOnly() { UseNamedTemporariesOnly(false); }
};

void MakeOld(const fs::path& path) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Starts a save of |target| in a child process that writes two megabytes and
// then waits, as a save under way; returns its process id.
pid_t SaveUnderWay(const fs::path& target) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    AtomicFileWriter writer;
    const std::string chunk(1 << 20, 'x');
    const bool ok = writer.Open(target) && writer.Write(chunk) && writer.Write(chunk);
    const char state = ok ? 'w' : 'f';
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  char state = 0;
  const bool written = child > 0 && ::read(ready[0], &state, 1) == 1 && state == 'w';
  ::close(ready[0]);
  ::close(ready[1]);
  return written ? child : -1;
}

void Kill(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// On a file system without unnamed files the writer uses a named temporary,
// which a killed save leaves beside the target at full size. The next save
// into the folder removes it, and the other kind of leftover, once their
// writers have ended; the temporary of a save still under way stays, however
// old it looks, and so do a brand-new unlocked one (its writer may be about to
// lock it) and a person's own hidden copy.
TEST(AtomicFileWriterTest, ASaveRemovesBothKindsOfLeftoversOfEndedWritersButNotALiveOne) {
  const NamedTemporariesOnly namedOnly;
  TempDir dir;
  for (const char* name : {"song.wav", "take.wav", "loop.wav"})
    ASSERT_TRUE(WriteFileAtomically(dir / name, "precious", nullptr));
  ASSERT_EQ(EntriesIn(dir.path()), 3u);  // the named temporaries went with their saves

  const pid_t live = SaveUnderWay(dir / "song.wav");
  ASSERT_GT(live, 0);
  const pid_t killed = SaveUnderWay(dir / "take.wav");
  ASSERT_GT(killed, 0);
  Kill(killed);
  const fs::path liveTemp = NamedTemporaryOf(dir.path(), "song.wav");
  const fs::path killedTemp = NamedTemporaryOf(dir.path(), "take.wav");
  ASSERT_FALSE(liveTemp.empty());
  ASSERT_FALSE(killedTemp.empty());
  EXPECT_EQ(fs::file_size(killedTemp), 2u << 20);
  MakeOld(liveTemp);
  MakeOld(killedTemp);
  // The other kind, of a process that has ended.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path linkedLeftover = dir / (".loop.wav." + std::to_string(ended) + "-1-0");
  const fs::path fresh = dir / ".loop.wav.Qz81kP";
  const fs::path copy = dir / ".loop.wav.backup";
  const fs::path noTarget = dir / ".gone.wav.Qz81kP";
  for (const fs::path& p : {linkedLeftover, fresh, copy, noTarget}) std::ofstream(p, std::ios::binary) << "x";
  MakeOld(copy);
  MakeOld(noTarget);

  ASSERT_TRUE(WriteFileAtomically(dir / "loop.wav", "saved", nullptr));
  EXPECT_FALSE(fs::exists(killedTemp)) << killedTemp;
  EXPECT_FALSE(fs::exists(linkedLeftover));
  EXPECT_TRUE(fs::exists(liveTemp));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(noTarget));
  EXPECT_EQ(test::Text("precious"), ReadFileBytes(dir / "song.wav"));
  EXPECT_EQ(test::Text("precious"), ReadFileBytes(dir / "take.wav"));
  EXPECT_EQ(test::Text("saved"), ReadFileBytes(dir / "loop.wav"));

  // Once the live save is killed too, its temporary goes with the next save.
  Kill(live);
  EXPECT_EQ(RemoveLeftoversOfEndedWriters(dir.path()), 1);
  EXPECT_FALSE(fs::exists(liveTemp));
}

// The sweep tells a save's named temporary from a person's hidden copy by a
// capital or a digit among its six characters; mkstemp() alone gives a name of
// small letters about once in 190 files, which a killed save would leave for
// good. Two thousand saves give such a name with near certainty.
TEST(AtomicFileWriterTest, EveryNamedTemporaryHasANameTheSweepTakesForOne) {
  const NamedTemporariesOnly namedOnly;
  TempDir dir;
  ASSERT_TRUE(WriteFileAtomically(dir / "song.wav", "precious", nullptr));
  int smallLettersOnly = 0;
  for (int save = 0; save < 2000; ++save) {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(dir / "song.wav"));
    const std::string name = NamedTemporaryOf(dir.path(), "song.wav").filename().string();
    ASSERT_FALSE(name.empty());
    const std::string six = name.substr(name.size() - 6);
    if (std::none_of(six.begin(), six.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); }))
      ++smallLettersOnly;
  }  // each writer that is not committed removes its file
  EXPECT_EQ(smallLettersOnly, 0);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  EXPECT_EQ(test::Text("precious"), ReadFileBytes(dir / "song.wav"));
}

}  // namespace
}  // namespace zandrel
