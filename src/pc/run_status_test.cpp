/*
 * Checks the terminal test and the clock with the host's answers and with steered ones, which are
 * process-wide and so released again.
 */
#include "pc/run_status.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

TEST(RunStatusTest, FilesAreNoTerminals) {
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  EXPECT_FALSE(pc::streamIsTerminal(file));
  std::fclose(file);
  // Null is answered before fileno could be called on it.
  EXPECT_FALSE(pc::streamIsTerminal(nullptr));
}

TEST(RunStatusTest, MonotonicClockNeverGoesBack) {
  int64_t before = pc::monotonicMilliseconds();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = pc::monotonicMilliseconds();
    // Equality is allowed because many readings fall within one millisecond.
    EXPECT_LE(before, now);
    before = now;
  }
}

TEST(RunStatusTest, Steering) {
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  pc::answerStreamIsTerminalForTest(true);
  pc::setMonotonicClockForTest(1234);
  EXPECT_TRUE(pc::streamIsTerminal(file));
  EXPECT_EQ(1234, pc::monotonicMilliseconds());
  pc::releaseRunStatusForTest();
  EXPECT_FALSE(pc::streamIsTerminal(file));
  EXPECT_NE(1234, pc::monotonicMilliseconds());
  std::fclose(file);
}

}  // namespace
