#include "pc/sleep.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(SleepTest, SkippedSleepsAddUpWithoutWaiting) {
  skipSleepsForTest(true);
  const uint64_t before = millisecondsSleptForTest();
  sleepMilliseconds(3600u * 1000u);  // an hour: the test would hang if it waited
  sleepMilliseconds(250);
  EXPECT_EQ(before + 3600u * 1000u + 250u, millisecondsSleptForTest());
  skipSleepsForTest(false);
}

TEST(SleepTest, RealSleepCountsToo) {
  skipSleepsForTest(false);
  const uint64_t before = millisecondsSleptForTest();
  sleepMilliseconds(1);
  sleepMilliseconds(0);
  EXPECT_EQ(before + 1u, millisecondsSleptForTest());
}

}  // namespace
}  // namespace pc
