#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace zandrel {
namespace {

using test::TempDir;

// What the toolkit hands back for a name that is no UTF-8: each stray byte
// decoded as U+FFFD.
const std::string kFffd = "\xEF\xBF\xBD";

void Touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

TEST(FileNamesTest, DecodedNameKeyReplacesEachRunOfStrayBytesOnce) {
  const struct {
    std::string bytes, key;
  } cases[] = {
      {"caf\xE9.wav", "caf" + kFffd + ".wav"},          // Latin-1
      {"caf" + kFffd + ".wav", "caf" + kFffd + ".wav"},  // already decoded
      {"caf\xC3\xA9.wav", "caf\xC3\xA9.wav"},            // UTF-8 stays
      {"\xE9\xE8x", kFffd + "x"},                        // a run of two
      {kFffd + kFffd + "x", kFffd + "x"},                // decoded one per byte
      {"a\xE2\x82", "a" + kFffd},                        // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(DecodedNameKey(c.bytes), c.key) << c.bytes;
}

TEST(FileNamesTest, FindsTheFileADecodedPathStoodFor) {
  TempDir dir;
  const std::filesystem::path folder = dir / "d\xE9mos";
  std::filesystem::create_directory(folder);
  const std::filesystem::path file = folder / "caf\xE9.wav";
  Touch(file);
  Touch(dir / "plain.wav");

  // Both the folder and the file name arrive decoded.
  EXPECT_EQ(RecoverDecodedPath(dir / ("d" + kFffd + "mos") / ("caf" + kFffd + ".wav")), file);
  EXPECT_EQ(RecoverDecodedPath(file), file);
  EXPECT_EQ(RecoverDecodedPath(dir / "plain.wav"), dir / "plain.wav");
  // No such file: the path comes back as it was, for the caller's message.
  const auto missing = dir / ("gone" + kFffd + ".wav");
  EXPECT_EQ(RecoverDecodedPath(missing), missing);
  EXPECT_EQ(RecoverDecodedPath(dir / "absent.wav"), dir / "absent.wav");
}

TEST(FileNamesTest, TwoFilesThatDecodeAlikeAreNotGuessedBetween) {
  TempDir dir;
  Touch(dir / "caf\xE9.wav");
  Touch(dir / "caf\xE8.wav");
  const auto decoded = dir / ("caf" + kFffd + ".wav");
  EXPECT_EQ(RecoverDecodedPath(decoded), decoded);
}

}  // namespace
}  // namespace zandrel
