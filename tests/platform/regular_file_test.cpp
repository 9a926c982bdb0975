/*
 * Checks that the readers take only regular files. A file within maxBytes is read, a larger one
 * gives kTooLarge but still opens, and a pipe, /dev/null or a directory gives kNotRegular without
 * blocking.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace zandrel::test {
namespace {

TEST(RegularFile, OnlyARegularFileIsReadAndNothingWaitsForAWriter) {
  TempDir dir;
  WriteFileBytes(dir / "five.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  NamedPipe pipe(dir / "pipe.txt", 3000);
  ASSERT_TRUE(pipe.Created());
  struct Case {
    std::filesystem::path path;
    size_t maxBytes;
    std::optional<std::string> text;
    FileReadError error;
  };
  const Case cases[] = {
      {dir / "five.txt", 5, "hello", FileReadError::kNone},
      {dir / "five.txt", 4, std::nullopt, FileReadError::kTooLarge},
      {pipe.Path(), 100, std::nullopt, FileReadError::kNotRegular},
      {"/dev/null", 100, std::nullopt, FileReadError::kNotRegular},
      {dir.path(), 100, std::nullopt, FileReadError::kNotRegular},
      {dir / "missing.txt", 100, std::nullopt, FileReadError::kCannotOpen},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a match proves the call set it.
    FileReadError error = FileReadError::kReadFailed;
    EXPECT_EQ(ReadRegularFileText(c.path, c.maxBytes, &error), c.text) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(ReadRegularFile(c.path, c.maxBytes).has_value(), c.text.has_value()) << c.path;
    EXPECT_EQ(OpenRegularFile(c.path).IsOpen(), c.error == FileReadError::kNone || c.error == FileReadError::kTooLarge)
        << c.path;
  }
  // The pipe was never rescued, so no call waited on it.
  EXPECT_FALSE(pipe.Rescued());
  EXPECT_EQ(NotRegularFileMessage("pipe.txt"), "Cannot open pipe.txt: it is not a regular file.");
}

}  // namespace
}  // namespace zandrel::test
