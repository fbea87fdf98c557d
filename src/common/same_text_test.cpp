// Tests of sameText.
#include "common/same_text.h"

#include <gtest/gtest.h>

namespace {

TEST(SameTextTest, Cases) {
  static const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"", "", 1},
      {"0000000", "0000000", 1},
      {"README.TXT", "readme.txt", 1},
      {"AbC", "aBc", 1},
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"", "a", 0},
      {"@", "`", 0},  // the neighbours of the capitals are not letters
      {"[", "{", 0},
      {"\xC4", "\xE4", 0},  // only ASCII capitals are folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, sameText(c.a, c.b)) << c.a << " / " << c.b;
  }
}

}  // namespace
