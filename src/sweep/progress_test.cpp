// Tests of the progress line against a steered clock, written to a file.
#include "sweep/progress.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "pc/run_status.h"

namespace {

// Steps a steered clock from 5000 ms and compares the exact bytes the progress line writes to a
// temporary file. The clock is set before a line is constructed, because construction fixes its
// start; at() then moves the time and updates, and written() gives what was added.
class ProgressLineTest : public testing::Test {
 protected:
  void SetUp() override {
    stream_ = std::tmpfile();
    ASSERT_NE(nullptr, stream_);
    pc::setMonotonicClockForTest(5000);
  }
  void TearDown() override {
    std::fclose(stream_);
    pc::releaseRunStatusForTest();
  }
  // What was written since the last call.
  std::string written() {
    std::fflush(stream_);
    std::string text;
    std::fseek(stream_, static_cast<long>(read_), SEEK_SET);
    for (int c; (c = std::fgetc(stream_)) != EOF;) text += static_cast<char>(c);
    read_ += text.size();
    // Back to the end, so that the next drawing is appended and the stream may switch from reading
    // to writing.
    std::fseek(stream_, 0, SEEK_END);
    return text;
  }
  void at(int64_t sinceStart, ProgressLine& line, uint32_t records) {
    pc::setMonotonicClockForTest(5000 + sinceStart);
    line.update({records, records / 2, records / 4});
  }

  FILE* stream_ = nullptr;
  size_t read_ = 0;
};

TEST_F(ProgressLineTest, DrawnAfterASecondAtMostFourTimesASecondAndErased) {
  ProgressLine line(stream_, true);
  at(0, line, 1);
  at(999, line, 2);
  EXPECT_EQ("", written());
  at(1000, line, 8);
  EXPECT_EQ("\r8 records walked, 4 candidates, 2 removed", written());
  at(1249, line, 9);
  EXPECT_EQ("", written());
  at(1250, line, 100);
  EXPECT_EQ("\r100 records walked, 50 candidates, 25 removed", written());
  line.erase();
  // 45 is the width of the line with 100, 50 and 25.
  EXPECT_EQ("\r" + std::string(45, ' ') + "\r", written());
  line.erase();
  EXPECT_EQ("", written());
  // Erasing kept the drawing time of 1250, so nothing appears before 1500.
  at(1300, line, 101);  // made way for other text; back at the next quarter second
  EXPECT_EQ("", written());
  at(1500, line, 102);
  EXPECT_EQ("\r102 records walked, 51 candidates, 25 removed", written());
}

TEST_F(ProgressLineTest, NeverWrittenWhereTheStreamIsNoTerminal) {
  ProgressLine line(stream_, false);
  // Runs a full minute, far past both time limits, so only the terminal flag can keep it silent.
  for (int64_t t = 0; t <= 60000; t += 100) at(t, line, static_cast<uint32_t>(t));
  line.erase();
  EXPECT_EQ("", written());
}

}  // namespace
