// Tests of the stored date: its decoding, and the encoding that writers use.
#include "bbs/stored_date.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(DecodeStoredDateTest, Cases) {
  static const struct {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"1050916", "03/15/95"},
      {"1001130", "01/01/00"},
      {"0990130", "11/01/01"},
      {"1760030", "12/01/24"},
      {"0001130", "01/01/00"},  // 200 - 0 = 200, remainder 0
      {"105a916", "12/15/95"},  // "a9" has no leading digits: month part 0
      {"10509 6", "03/25/95"},  // " 6" reads 6 after the blank
      {"-120916", "03/15/12"},  // "-12": 212, remainder 12
      {"1052016", "-8/15/95"},
      {"2100916", "03/15/-1"},  // 200 - 210 = -10: the text is cut at 8
      {"9993099", "-18/-68/"},   // far out of range, still within the slot
      {"105091", ""},
      {"10509160", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.expected, decodeStoredDate(c.stored)) << c.stored;
  }
}

// Every year, month and day part that seven digits can hold, and parts
// with a minus sign, decode as printf's "%02d/%02d/%02d" of the parts does,
// cut to the slot's eight characters.
TEST(DecodeStoredDateTest, TextIsPrintfsForEveryPart) {
  auto expected = [](const char* stored) {
    StoredDateParts parts;
    EXPECT_TRUE(splitStoredDate(stored, &parts));
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", parts.month, parts.day, parts.year);
    return std::string(text).substr(0, 8);
  };
  std::vector<std::string> stored;
  char digits[8];
  for (int year = 0; year <= 999; ++year) {
    std::snprintf(digits, sizeof digits, "%03d0916", year);
    stored.push_back(digits);
  }
  for (int part = 0; part <= 99; ++part) {
    std::snprintf(digits, sizeof digits, "105%02d16", part);
    stored.push_back(digits);
    std::snprintf(digits, sizeof digits, "10509%02d", part);
    stored.push_back(digits);
  }
  for (const char* withSign : {"-99-9-9", "-1009-1", "1-91-99", "9-9-916"}) {
    stored.push_back(withSign);
  }
  for (const std::string& s : stored) {
    EXPECT_EQ(expected(s.c_str()), decodeStoredDate(s.c_str())) << s;
  }
}

TEST(DecodeStoredDateTest, FourSlotsInTurn) {
  const char* first = decodeStoredDate("1050916");
  const char* second = decodeStoredDate("1001130");
  const char* third = decodeStoredDate("0990130");
  const char* fourth = decodeStoredDate("1760030");
  const char* fifth = decodeStoredDate("105091");
  EXPECT_EQ(first, fifth);
  EXPECT_STREQ("", first);
  EXPECT_STREQ("01/01/00", second);
  EXPECT_STREQ("11/01/01", third);
  EXPECT_STREQ("12/01/24", fourth);
  EXPECT_STREQ("", fifth);
}

TEST(DecodeStoredDateTest, LongOutOfRangeTextThenShortOneLeavesNoTail) {
  decodeStoredDate("9993099");
  decodeStoredDate("1");
  decodeStoredDate("1");
  decodeStoredDate("1");
  EXPECT_STREQ("03/15/95", decodeStoredDate("1050916"));
}

// Every date of 1980-2099 encodes to seven digits that decode to it again.
TEST(EncodeStoredDateTest, RoundTripsEveryDay) {
  for (int year = 1980; year <= 2099; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        const std::string stored = encodeStoredDate(year, month, day);
        StoredDateParts parts;
        ASSERT_TRUE(splitStoredDate(stored.c_str(), &parts)) << stored;
        EXPECT_EQ(month, parts.month) << stored;
        EXPECT_EQ(day, parts.day) << stored;
        EXPECT_EQ(year % 100, parts.year) << stored;
      }
    }
  }
}

TEST(EncodeStoredDateTest, Digits) {
  EXPECT_EQ("1050916", encodeStoredDate(1995, 3, 15));
  EXPECT_EQ("0761130", encodeStoredDate(2024, 1, 1));
  EXPECT_EQ("0010000", encodeStoredDate(2099, 12, 31));
}

}  // namespace
