/*
 * Checks the DOS date and time readings with the clock fixed, scripted from lists, and released to
 * the host's local time. The clock's setting outlives a single test, so the two tests that steer
 * it release it at their end, and the host test releases it first in order not to depend on what
 * ran before.
 */
#include "pc/dos_clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace pc {
namespace {

TEST(DosClockTest, FixedClockHoldsUntilReleased) {
  fixClockForTest(DosDate{1999, 12, 31, 5}, DosTime{23, 59, 59, 50});
  for (int i = 0; i < 2; ++i) {
    const DosDate date = dosGetDate();
    EXPECT_EQ(1999, date.year);
    EXPECT_EQ(12, date.month);
    EXPECT_EQ(31, date.day);
    EXPECT_EQ(5, date.dayOfWeek);
    const DosTime time = dosGetTime();
    EXPECT_EQ(23, time.hour);
    EXPECT_EQ(59, time.minute);
    EXPECT_EQ(59, time.second);
    EXPECT_EQ(50, time.hundredths);
  }
  releaseClockForTest();
  EXPECT_NE(1999, dosGetDate().year);
}

TEST(DosClockTest, ScriptedReadingsComeInTurnAndTheLastHolds) {
  scriptClockForTest({DosDate{2090, 12, 31, 0}, DosDate{2091, 1, 1, 1}},
                     {DosTime{23, 59, 59, 0}, DosTime{0, 0, 0, 0}});
  EXPECT_EQ(31, dosGetDate().day);
  EXPECT_EQ(59, dosGetTime().second);
  // The first entry of both lists is used up above, so the first pass reads the second entry and
  // the second pass shows that it holds.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(2091, dosGetDate().year);
    EXPECT_EQ(0, dosGetTime().hour);
  }
  releaseClockForTest();
  EXPECT_NE(2091, dosGetDate().year);
}

TEST(DosClockTest, HostReadingMatchesLocalTime) {
  releaseClockForTest();
  // Read the host before and after; a reading taken across midnight may
  // match either one.
  const time_t before = time(nullptr);
  const DosDate date = dosGetDate();
  const time_t after = time(nullptr);
  tm a{}, b{};
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  // tm_mon counts from 0 and tm_year from 1900: 31 December 1999 is held as month 11 and year 99
  // and has to read as 12 and 1999.
  const bool matchesA = date.day == a.tm_mday && date.month == a.tm_mon + 1 &&
                        date.year == a.tm_year + 1900 && date.dayOfWeek == a.tm_wday;
  const bool matchesB = date.day == b.tm_mday && date.month == b.tm_mon + 1 &&
                        date.year == b.tm_year + 1900 && date.dayOfWeek == b.tm_wday;
  EXPECT_TRUE(matchesA || matchesB);

  const DosTime time = dosGetTime();
  EXPECT_LT(time.hour, 24);
  EXPECT_LT(time.minute, 60);
  EXPECT_LT(time.second, 60);
  EXPECT_LT(time.hundredths, 100);
}

}  // namespace
}  // namespace pc
