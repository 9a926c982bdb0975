#include "platform/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace zandrel {
namespace {

TEST(JsonNestingTest, CountsOnlyTheBracketsThatNest) {
  struct Case {
    std::string text;
    int maxDepth;
    bool within;
  };
  const Case cases[] = {
      {"", 0, true},
      {R"({"a":1})", 1, true},
      {R"({"a":[1]})", 1, false},
      {R"({"a":[1]})", 2, true},
      {"[][][][]", 1, true},  // siblings, not nesting
      {R"(["[[[[", "{{{{"])", 1, true},  // brackets inside strings
      {R"(["\"[[[["])", 1, true},  // an escaped quote does not end the string
      {"]]]][[[[[", 4, false},  // stray closers buy no room
      {std::string(100000, '['), 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(JsonNestingWithin(c.text, c.maxDepth), c.within);
  }
}

}  // namespace
}  // namespace zandrel
