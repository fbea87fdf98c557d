#include "common/copy_padded.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs copyPadded into a field of `n` bytes that sits inside a larger buffer
// filled with 'X', and returns the whole buffer, so that a write outside the
// field shows up as a changed guard byte.
std::string padded(const char* source, int n, int guard = 4) {
  std::string buffer(static_cast<size_t>(guard + (n > 0 ? n : 0) + guard), 'X');
  char* field = buffer.data() + guard;
  EXPECT_EQ(field, copyPadded(field, source, n));
  return buffer;
}

std::string field(const std::string& bytes) { return "XXXX" + bytes + "XXXX"; }

TEST(CopyPaddedTest, FillsTheFieldExactly) {
  using std::string;
  EXPECT_EQ(field(string("abc\0\0\0\0\0", 8)), padded("abc", 8));
  EXPECT_EQ(field(string("abcdefg\0", 8)), padded("abcdefg", 8));
  EXPECT_EQ(field(string("abcdefg\0", 8)), padded("abcdefgh", 8));  // cut to n - 1
  EXPECT_EQ(field(string("abcdefg\0", 8)), padded("abcdefghijkl", 8));
  EXPECT_EQ(field(string("\0\0\0", 3)), padded("", 3));
  EXPECT_EQ(field(string("\0", 1)), padded("abc", 1));
  EXPECT_EQ(field(string("a\0", 2)), padded("ab", 2));
}

TEST(CopyPaddedTest, NothingWrittenForNoRoom) {
  EXPECT_EQ("XXXXXXXX", padded("abc", 0));
  EXPECT_EQ("XXXXXXXX", padded("abc", -5));
}

TEST(CopyPaddedTest, ReadsNoFurtherThanTheSourceNul) {
  // A source of two characters in a three-byte array: a read past its NUL
  // would be caught by AddressSanitizer.
  static const char kShort[3] = {'h', 'i', '\0'};
  EXPECT_EQ(field(std::string("hi\0\0\0\0\0\0\0\0\0\0\0", 13)), padded(kShort, 13));
}

TEST(CopyPaddedTest, OverwritesOldFieldContent) {
  char buffer[6] = {'o', 'l', 'd', 'o', 'l', 'd'};
  copyPadded(buffer, "ne", 6);
  EXPECT_EQ(std::string("ne\0\0\0\0", 6), std::string(buffer, 6));
}

}  // namespace
