// Tests of the calendar: day numbers against a Gregorian count, the texts of
// packed dates and times, the parser against the standard library's formatted
// input, and today's date and time from a fixed clock.

#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "pc/dos_clock.h"

namespace {

// Fields are added, not masked, so an oversized one carries into the next: month 12 with day 57
// packs like month 13 with day 25. The year wraps modulo 128, which lets expected values be
// written for years far past 2107.
PackedDate pack(unsigned year, unsigned month, unsigned day) {
  return static_cast<PackedDate>(((year - 1980u) * 512u + month * 32u + day) & 0xFFFFu);
}

// The last argument counts two-second steps: 13:05:06 is packTime(13, 5, 3).
PackedTime packTime(unsigned hour, unsigned minute, unsigned halfSeconds) {
  return static_cast<PackedTime>(hour * 2048u + minute * 32u + halfSeconds);
}

// The day number as a count of days, 0 to 65535.
uint16_t dayCount(PackedDate d) { return static_cast<uint16_t>(dayNumber(d)); }

// Month lengths by the calendar's own rule: every fourth year is a leap year.
unsigned daysInMonth(unsigned year, unsigned month) {
  static const unsigned kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This makes 2100 a leap year, as dayNumber does, so the walk over all dates includes a 29
  // February that the Gregorian calendar lacks.
  return month == 2 && year % 4 == 0 ? 29 : kLength[month - 1];
}

// Days from 1 January 1980 in the Gregorian calendar.
long gregorianDays(unsigned year, unsigned month, unsigned day) {
  // The chrono calendar treats 2100 as a common year. From March 2100 its count is therefore one
  // lower than dayNumber's, and callers have to allow for that.
  std::chrono::sys_days date{std::chrono::year(int(year)) / std::chrono::month(month) /
                             std::chrono::day(day)};
  std::chrono::sys_days epoch{std::chrono::year(1980) / std::chrono::January / 1};
  return (date - epoch).count();
}

void fixClock(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 12,
              uint8_t minute = 0, uint8_t second = 0, uint8_t hundredths = 0) {
  // dateToday uses just the year, month and day, so the constant 3 does not affect any result
  // here.
  pc::fixClockForTest(pc::DosDate{year, month, day, 3},
                      pc::DosTime{hour, minute, second, hundredths});
}

// For tests whose result depends on today. The clock stands at noon on 15 June 2024 unless a test
// sets another time, so a date without a year is read as 2024. TearDown releases the clock even
// after a failed assertion, so no later test inherits the fixed time.
class CalendarClockTest : public ::testing::Test {
 protected:
  void SetUp() override { fixClock(2024, 6, 15); }
  void TearDown() override { pc::releaseClockForTest(); }
};

// For 1 January 1984, four years give 1460 days and (4 + 3) / 4 adds one leap day, making 1461.
// September 2069 holds the step from 32767 to -32768, where the signed 16-bit number wraps.
TEST(DayNumberTest, KnownDates) {
  static const struct {
    unsigned year, month, day;
    int expected;
  } cases[] = {
      {1980, 1, 1, 0},        {1980, 2, 29, 59},     {1980, 3, 1, 60},
      {1980, 12, 31, 365},    {1981, 1, 1, 366},     {1981, 3, 1, 425},
      {1984, 1, 1, 1461},     {2000, 3, 1, 7365},    {2069, 9, 17, 32767},
      {2069, 9, 18, -32768},  {2107, 12, 31, 46751 - 65536},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, dayNumber(pack(c.year, c.month, c.day)))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DayNumberTest, DaysOutsideTheMonthRunOn) {
  // Day 0 is the day before the 1st; no day is compared with the month's length.
  EXPECT_EQ(-1, dayNumber(pack(1980, 1, 0)));
  // Subtracting 1 in int is right here because none of these dates lies at the wrap from 32767 to
  // -32768.
  EXPECT_EQ(dayNumber(pack(1995, 12, 1)) - 1, dayNumber(pack(1995, 12, 0)));
  EXPECT_EQ(dayNumber(pack(2001, 3, 1)) - 1, dayNumber(pack(2001, 3, 0)));
  EXPECT_EQ(dayNumber(pack(2004, 5, 1)), dayNumber(pack(2004, 4, 31)));
  // February 1981 has 28 days, so its day 31 lies three days past the end and equals 3 March.
  EXPECT_EQ(dayNumber(pack(1981, 3, 3)), dayNumber(pack(1981, 2, 31)));
}

TEST(DayNumberTest, TwentyOneHundredIsALeapYear) {
  EXPECT_EQ(dayNumber(pack(2100, 2, 28)) + 2, dayNumber(pack(2100, 3, 1)));
  // Day numbers of 2100 are negative as signed values, so the comparison with the Gregorian count
  // goes through dayCount: 43890 against 43889 for 1 March.
  EXPECT_EQ(gregorianDays(2100, 3, 1) + 1, dayCount(pack(2100, 3, 1)));
  EXPECT_EQ(gregorianDays(2100, 2, 28), dayCount(pack(2100, 2, 28)));
}

TEST(DayNumberTest, MonthFieldsWithoutAMonthCountNoDaysBeforeIt) {
  for (unsigned year : {1980u, 1983u, 2000u, 2107u}) {
    for (unsigned month : {0u, 13u, 14u, 15u}) {
      for (unsigned day : {0u, 1u, 17u, 31u}) {
        // January is the reference because it too has no days before it.
        EXPECT_EQ(dayNumber(pack(year, 1, day)), dayNumber(pack(year, month, day)))
            << year << "-" << month << "-" << day;
      }
    }
  }
  // The parser's marker is 31st of month 15 of 2107.
  EXPECT_EQ(-19119, dayNumber(kUnreadableDate));
}

// Every valid date from 1980 to 2107: each day one more than the day before
// (modulo 65536), the Gregorian count with one day added from March 2100, and
// a date text that reads back to the same fields.
TEST(DayNumberTest, WalksEveryValidDate) {
  // A separate copy of the names, so that an error in monthAbbreviations is not compared with
  // itself.
  static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // One less than day 0 modulo 65536, so the first step of the loop expects 0 for 1 January 1980.
  uint16_t previous = 0xFFFF;
  int count = 0;
  for (unsigned year = 1980; year <= 2107; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned day = 1; day <= daysInMonth(year, month); ++day) {
        PackedDate d = pack(year, month, day);
        uint16_t n = dayCount(d);
        // The sum is cut back to 16 bits because previous + 1u is computed as unsigned int, where
        // 0xFFFF would become 65536 instead of 0.
        ASSERT_EQ(static_cast<uint16_t>(previous + 1u), n) << year << "-" << month << "-" << day;
        previous = n;
        ++count;
        // 29 February 2100 has no Gregorian count to compare with. The check against the day
        // before and the check of its text still apply.
        bool gregorian = !(year == 2100 && month == 2 && day == 29);
        if (gregorian) {
          long expected = gregorianDays(year, month, day) +
                          (year > 2100 || (year == 2100 && month > 2) ? 1 : 0);
          ASSERT_EQ(static_cast<uint16_t>(expected), n) << year << "-" << month << "-" << day;
        }
        unsigned shownDay = 0, shownYear = 0;
        // Room for three letters and the NUL that the scan set appends.
        char shownMonth[4] = {};
        const char* text = dateText(d);
        ASSERT_EQ(9u, std::strlen(text)) << text;
        // %2u reads decimal even with a leading zero, so days 08 and 09 are read whole.
        ASSERT_EQ(3, std::sscanf(text, "%2u-%3[A-Z]-%2u", &shownDay, shownMonth, &shownYear))
            << text;
        ASSERT_EQ(day, shownDay) << text;
        ASSERT_STREQ(kMonths[month - 1], shownMonth) << text;
        ASSERT_EQ(year % 100, shownYear) << text;
      }
    }
  }
  // 128 years of 365 days make 46720, and 32 leap days bring that to 46752. The last day number is
  // one less because counting starts at 0.
  EXPECT_EQ(46752, count);
  EXPECT_EQ(46751, previous);
}

// The year is shown modulo 100, so 2107 gives 07. The unreadable marker has all bits set: day 31,
// month field 15 and year field 127, which is 2107.
TEST(DateTextTest, Formats) {
  static const struct {
    PackedDate date;
    const char* expected;
  } cases[] = {
      {pack(1995, 12, 25), "25-DEC-95"}, {pack(2000, 1, 1), "01-JAN-00"},
      {pack(2107, 12, 31), "31-DEC-07"}, {pack(1980, 0, 5), "05-000-80"},
      {pack(1999, 13, 1), "01-XXX-99"},  {pack(1999, 14, 1), "01-XXX-99"},
      {pack(1999, 15, 1), "01-XXX-99"},  {0x0000, "00-000-80"},
      {kUnreadableDate, "31-XXX-07"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.expected, dateText(c.date)) << c.date;
}

// Fields are shown without a range check: 0xFFFF holds hour 31, minute 63 and 31 two-second steps,
// shown as 62.
TEST(TimeTextTest, Formats) {
  static const struct {
    PackedTime time;
    const char* expected;
  } cases[] = {
      {packTime(13, 5, 3), "13:05:06"}, {packTime(0, 0, 0), "00:00:00"},
      {packTime(23, 59, 29), "23:59:58"}, {packTime(9, 30, 1), "09:30:02"},
      {0xFFFF, "31:63:62"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.expected, timeText(c.time)) << c.time;
}

// The pointers are kept across calls on purpose. `date` must survive a call of timeText, and after
// the second dateText call the same address must hold the new text.
TEST(TextBufferTest, EachOperationKeepsItsOwnBuffer) {
  const char* date = dateText(pack(1995, 12, 25));
  const char* time = timeText(packTime(13, 5, 3));
  EXPECT_STREQ("25-DEC-95", date);
  EXPECT_STREQ("13:05:06", time);
  // A second call of the same operation replaces its text.
  EXPECT_EQ(date, dateText(pack(2000, 1, 1)));
  EXPECT_STREQ("01-JAN-00", date);
  EXPECT_STREQ("13:05:06", time);
}

// Every 16-bit value has a text of full length and a day number.
TEST(TextBufferTest, EveryPackedValueFormats) {
  // The counter is wider than 16 bits because a uint16_t would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (uint32_t v = 0; v <= 0xFFFF; ++v) {
    auto value = static_cast<uint16_t>(v);
    ASSERT_EQ(9u, std::strlen(dateText(value))) << v;
    ASSERT_EQ(8u, std::strlen(timeText(value))) << v;
    (void)dayNumber(value);
  }
}

TEST_F(CalendarClockTest, TodayAndNowComeFromTheClock) {
  // Second 7 is stored as 7 / 2 = 3 and comes back as 6; the hundredths are dropped.
  fixClock(1995, 12, 25, 13, 5, 7, 99);
  EXPECT_EQ(pack(1995, 12, 25), dateToday());
  EXPECT_EQ(packTime(13, 5, 3), timeNow());
  EXPECT_STREQ("13:05:06", timeText(timeNow()));
  EXPECT_STREQ("25-DEC-95", dateText(dateToday()));

  fixClock(1980, 1, 1, 0, 0, 1);
  // Year field 0, month 1 and day 1 pack to 32 + 1 = 33.
  EXPECT_EQ(33, dateToday());
  EXPECT_EQ(0, timeNow());

  fixClock(2099, 12, 31, 23, 59, 59);
  EXPECT_EQ(pack(2099, 12, 31), dateToday());
  EXPECT_STREQ("23:59:58", timeText(timeNow()));
}

// parseDate first tries three numbers, then two with the current year. A slash has to follow its
// number directly, so "12/25 /95" loses its year and becomes 2024, while "12 /25/95" fails both
// attempts. Blanks before a number are skipped.
TEST_F(CalendarClockTest, ParsesDates) {
  static const struct {
    const char* text;
    // Expected values follow the 16-bit wrap. In "12/25/1995", 1995 is not below 80, so 1900 is
    // added: 3895 - 1980 = 1915, which is 123 modulo 128, the year 2103. A year of -5 is below 80
    // and gives 2000 - 5 = 1995.
    PackedDate expected;
  } cases[] = {
      {"12/25/95", pack(1995, 12, 25)},
      {"12/25/05", pack(2005, 12, 25)},
      {"12/25/79", pack(2079, 12, 25)},
      {"1/2/80", pack(1980, 1, 2)},
      {"01/02/1980", pack(3880, 1, 2)},  // four digits are not a year
      {"12/25/1995", pack(2103, 12, 25)},
      {" 12/\t25/ 95", pack(1995, 12, 25)},
      {"12/25/95 and more", pack(1995, 12, 25)},
      {"+12/+25/-5", pack(1995, 12, 25)},
      {"12/57/95", pack(1995, 13, 25)},  // the day runs into the month
      {"16/1/80", pack(1981, 0, 1)},     // the month runs into the year
      {"0/0/80", 0x0000},
      {"65548/25/95", pack(1995, 12, 25)},  // numbers wrap to 16 bits
      {"100000000000000000000/1/80", pack(1980, 0, 1)},    // 10^20 = 0 (mod 65536)
      {"99999999999999999999/2/80", 0xFFE2},               // 10^20 - 1 = -1
      {"12/25", pack(2024, 12, 25)},
      {"12/25/", pack(2024, 12, 25)},
      {"12/25/x95", pack(2024, 12, 25)},
      {"12/25 /95", pack(2024, 12, 25)},
      {"7/4x", pack(2024, 7, 4)},
      {"", kUnreadableDate},
      {"   ", kUnreadableDate},
      {"12", kUnreadableDate},
      {"12/", kUnreadableDate},
      {"12 /25/95", kUnreadableDate},
      {"12/-", kUnreadableDate},
      {"Dec 25", kUnreadableDate},
      {"x12/25/95", kUnreadableDate},
      {"/12/25", kUnreadableDate},
      {"- 12/25", kUnreadableDate},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, parseDate(c.text)) << '"' << c.text << '"';
}

// The current year is first reduced to two digits, then read by the same rule as a typed one. A
// clock in 2085 gives 85, which is not below 80, and so 1985.
TEST_F(CalendarClockTest, CurrentYearGoesThroughTheCenturyWindow) {
  static const struct {
    uint16_t clockYear;
    unsigned expectedYear;
  } cases[] = {{1980, 1980}, {1999, 1999}, {2000, 2000}, {2079, 2079}, {2085, 1985}};
  for (const auto& c : cases) {
    // Replaces the date set by SetUp for this case.
    fixClock(c.clockYear, 3, 1);
    EXPECT_EQ(pack(c.expectedYear, 12, 25), parseDate("12/25")) << c.clockYear;
  }
}

// The parser as the standard library's formatted input would read the text.
PackedDate parseWithFormattedInput(const char* text) {
  short month = 0, day = 0, year = 0;
  if (std::sscanf(text, "%hd/%hd/%hd", &month, &day, &year) != 3) {
    // The year has to be filled in before the second scan, which reads just month and day. The
    // shift by 9 leaves the years since 1980.
    year = static_cast<short>((1980 + (dateToday() >> 9)) % 100);
    if (std::sscanf(text, "%hd/%hd", &month, &day) != 2) return kUnreadableDate;
  }
  // Negative numbers pass through uint16_t so that they wrap as in the parser. Year -5 becomes
  // 65531, plus 2000 less 1980 is 65551, and modulo 128 that leaves 15, which is 1995.
  unsigned full = (year < 80 ? 2000u : 1900u) + static_cast<uint16_t>(year);
  return static_cast<PackedDate>(((full - 1980u) * 512u + static_cast<uint16_t>(month) * 32u +
                                  static_cast<uint16_t>(day)) & 0xFFFFu);
}

// Numbers of more than four digits leave the range where formatted input is
// defined, so the comparison skips them.
bool hasLongNumber(const std::string& text) {
  int run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    // Four digits reach at most 9999, which fits a short, while five can exceed 32767. Leading
    // zeros count as well, so 00001 is also skipped.
    if (run > 4) return true;
  }
  return false;
}

TEST_F(CalendarClockTest, ReadsLikeFormattedInputOnShortTexts) {
  // Digits, the separator, both signs, two kinds of white space and one letter that no number can
  // contain.
  static const char kAlphabet[] = "019/ +-x\t";
  // Leaves out the terminating NUL, giving nine letters.
  const size_t letters = sizeof kAlphabet - 1;
  for (size_t length = 0; length <= 6; ++length) {
    size_t total = 1;
    for (size_t i = 0; i < length; ++i) total *= letters;
    for (size_t code = 0; code < total; ++code) {
      std::string text;
      // Reads `code` as a number in base 9, lowest digit first, so each code gives a different
      // text. With length 2, code 10 is 1 + 1 x 9 and gives "11". Length 0 has one code, the empty
      // text.
      for (size_t rest = code, i = 0; i < length; ++i, rest /= letters)
        text += kAlphabet[rest % letters];
      if (hasLongNumber(text)) continue;
      ASSERT_EQ(parseWithFormattedInput(text.c_str()), parseDate(text.c_str()))
          << '"' << text << '"';
    }
  }
}

TEST_F(CalendarClockTest, JunkTextsAreReadSafely) {
  // The constant seed repeats the same texts on each run with the same library, so a failure can
  // be reproduced.
  std::mt19937 random(1995);
  // Bytes start at 1 because a NUL would end the text early.
  std::uniform_int_distribution<int> length(0, 40), byte(1, 255), pick(0, 3);
  static const char kLikely[] = "0123456789/ -";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) {
      // About three characters in four come from the likely set, so many texts get past the first
      // number.
      bool likely = pick(random) != 0;
      text += likely ? kLikely[std::size_t(byte(random)) % (sizeof kLikely - 1)]
                     : static_cast<char>(byte(random));
    }
    // Parsing comes before the length check, so texts with long numbers are still run through the
    // parser although their result is not compared.
    PackedDate parsed = parseDate(text.c_str());
    if (!hasLongNumber(text)) {
      ASSERT_EQ(parseWithFormattedInput(text.c_str()), parsed) << '"' << text << '"';
    }
  }
  // Null is checked on its own because sscanf cannot be given a null text for comparison.
  EXPECT_EQ(kUnreadableDate, parseDate(nullptr));
}

}  // namespace
