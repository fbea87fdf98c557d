// SIZE texts: bytes and powers of 1024, and everything else refused.
#include "tools/shelf/plan/size_text.h"

#include <gtest/gtest.h>

namespace shelf {
namespace {

// 16777215T is the largest count of T that fits in 64 bits, and the last case is the largest count
// of bytes.
TEST(SizeText, ReadsBytesAndPowersOf1024) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"1K", 1024},
      {"512M", 512ull << 20},
      {"50G", 50ull << 30},
      {"50g", 50ull << 30},
      {"2T", 2ull << 40},
      {"16777215T", 16777215ull << 40},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    // Starts at 1, so that the case of 0 passes only if the result is really written.
    uint64_t bytes = 1;
    std::string error;
    EXPECT_TRUE(parseSize(c.text, &bytes, &error)) << c.text << " " << error;
    EXPECT_EQ(c.bytes, bytes) << c.text;
  }
}

// 16777216T is exactly 2^64, one byte too many, as is the long number after it.
TEST(SizeText, RefusesAnythingElse) {
  for (const char* bad : {"", "G", "-1", "+5", " 5", "5 ", "1.5G", "50GB", "50GiB", "5P", "5x",
                          "16777216T", "18446744073709551616", "0x10", "1e9"}) {
    // A value no case would give, to show that a refusal leaves it alone.
    uint64_t bytes = 7;
    std::string error;
    EXPECT_FALSE(parseSize(bad, &bytes, &error)) << bad;
    EXPECT_EQ(7u, bytes) << bad;
    EXPECT_NE(std::string::npos, error.find("K, M, G or T")) << bad;
  }
}

// 2^50 comes out as 1024T because there is no suffix above T; 1000 is no multiple of 1024 and
// stays in bytes.
TEST(SizeText, WritesWhatItReads) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0"}, {1000, "1000"}, {1024, "1K"}, {1536 * 1024, "1536K"}, {50ull << 30, "50G"},
      {1ull << 50, "1024T"}, {18446744073709551615ull, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, sizeText(c.bytes)) << c.bytes;
    uint64_t back = 0;
    std::string error;
    // Each text must read back to the same count, so no rounding is allowed.
    EXPECT_TRUE(parseSize(sizeText(c.bytes), &back, &error)) << c.bytes;
    EXPECT_EQ(c.bytes, back) << c.bytes;
  }
}

TEST(SizeText, HumanBytes) {
  EXPECT_EQ("17 bytes", humanBytes(17));
  EXPECT_EQ("1.0 KiB", humanBytes(1024));
  // 3 times 2^29 is one and a half times 2^30.
  EXPECT_EQ("1.5 GiB", humanBytes(3ull << 29));
  EXPECT_EQ("312 KiB", humanBytes(312 * 1024));
}

}  // namespace
}  // namespace shelf
