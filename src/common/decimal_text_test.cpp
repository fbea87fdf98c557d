/*
 * Runs tables of texts and numbers through the three conversions. readLong32 takes a leading
 * number and holds it at the ends of the 32-bit range, lowWord wraps to 16 bits, and readLimit
 * accepts or refuses a text as a whole. A failing row prints its input.
 */
#include "common/decimal_text.h"

#include <gtest/gtest.h>

namespace {

// The 29-digit rows would overflow even 64 bits. Once the magnitude passes 2^31 it is pinned at
// 2147483649, and another digit makes it at most 21474836499 before it is pinned again.
TEST(DecimalTextTest, ReadLong32) {
  static const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"30", 30},
      {"365", 365},
      {"+12", 12},
      {"-5", -5},
      {" -5x", -5},
      {"\t\n\v\f\r 42", 42},
      {"007", 7},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"- 5", 0},   // no blank between sign and digits
      {"+-5", 0},
      {"0x1F", 0},  // decimal only
      {"2147483647", 2147483647},
      {"-2147483647", -2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"4294967296", INT32_MAX},
      {"99999999999999999999999999999", INT32_MAX},
      {"-99999999999999999999999999999", INT32_MIN},
      {"000000000000000000000000000012", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, readLong32(c.text)) << '"' << c.text << '"';
  EXPECT_EQ(0, readLong32(nullptr));
}

// 40000 is 0x9C40 with its top bit set, so it reads as 40000 - 65536 = -25536.
TEST(DecimalTextTest, LowWordWraps) {
  static const struct {
    int32_t value;
    int16_t low;
  } cases[] = {
      {0, 0},           {1, 1},          {-1, -1},          {32767, 32767},
      {32768, -32768},  {40000, -25536}, {65535, -1},       {65536, 0},
      {70000, 4464},    {-32768, -32768}, {-32769, 32767},  {-65536, 0},
      {INT32_MAX, -1},  {INT32_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.low, lowWord(c.value)) << c.value;
}

TEST(DecimalTextTest, ReadLimitAcceptsWholeNumbersUpTo32767) {
  static const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"0", 0},       {"30", 30},          {"+365", 365},    {" \t\n\v\f\r7", 7},
      {"32767", 32767}, {"0000000000000000032767", 32767}, {"+0", 0},
  };
  for (const auto& c : cases) {
    // No accepted text gives -1, so a true result without a stored value is noticed.
    int16_t limit = -1;
    EXPECT_TRUE(readLimit(c.text, &limit)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, limit) << '"' << c.text << '"';
  }
}

TEST(DecimalTextTest, ReadLimitRefusesEverythingElse) {
  // The old reading made 40000 a negative limit and "abc" no limit at all.
  const char* const refused[] = {
      "",      " ",     "abc",   "1y",          "12 ",         "1 2",    "-5",   "-0",
      "+",     "++1",   "+-1",   "- 5",         "32768",       "40000",  "65536", "70000",
      "99999999999", "99999999999999999999999", "0x10", "1.5", "1e3",   ("\xEF" "1"),
  };
  for (const char* text : refused) {
    // "1y" fails after its digit has been read, so 123 survives only because the limit is stored
    // last.
    int16_t limit = 123;
    EXPECT_FALSE(readLimit(text, &limit)) << '"' << text << '"';
    EXPECT_EQ(123, limit) << '"' << text << '"';
  }
  int16_t limit = 123;
  EXPECT_FALSE(readLimit(nullptr, &limit));
}

}  // namespace
