/*
 * Drives the timer and speaker through outp and inp and checks the counts, byte order and tones
 * that result. The fixture mutes the host and fixes the clock at tick 1000, so a divisor loaded in
 * a test counts from there and expected counts follow by arithmetic. Tests pass time by fixing a
 * later tick. The port state is shared by the whole process, so each test begins and ends with a
 * reset.
 */
#include "pc/ports.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetPortsForTest();
    muteSpeakerForTest(true);
    fixTimerTicksForTest(1000);
  }
  void TearDown() override {
    // Reset comes before unmuting: with the sound on, resetting during a tone would send a
    // tone-off to the host.
    resetPortsForTest();
    releaseTimerForTest();
    muteSpeakerForTest(false);
  }
  // Relies on the low-then-high access that a reset leaves; the second write loads the divisor and
  // stamps the tick.
  static void load(uint16_t divisor) {
    outp(0x42, static_cast<uint8_t>(divisor & 0xFF));
    outp(0x42, static_cast<uint8_t>(divisor >> 8));
  }
  static uint16_t readCount() {
    // Two statements fix the order of the reads, which a single expression would leave open.
    const uint8_t low = inp(0x42);
    const uint8_t high = inp(0x42);
    return static_cast<uint16_t>(low | (high << 8));
  }
};

TEST_F(PortsTest, Port61ReadsBackWhatWasWritten) {
  outp(0x61, 0x4F);
  EXPECT_EQ(0x4F, inp(0x61));
  outp(0x61, 0x00);
  EXPECT_EQ(0x00, inp(0x61));
}

TEST_F(PortsTest, CountsDownFromTheDivisorAndStartsOver) {
  load(1792);
  // The count is 1792 - elapsed % 1792, so it goes from 1 straight to 1792 and never shows 0; 10 *
  // 1792 + 5 ticks leave a remainder of 5, hence 1787.
  const struct {
    uint64_t tick;
    uint16_t count;
  } cases[] = {
      {1000, 1792}, {1001, 1791}, {1000 + 1791, 1}, {1000 + 1792, 1792}, {1000 + 1793, 1791},
      {1000 + 10 * 1792 + 5, 1787},
  };
  for (const auto& c : cases) {
    fixTimerTicksForTest(c.tick);
    EXPECT_EQ(c.count, readCount()) << c.tick;
  }
}

TEST_F(PortsTest, BothBytesOfAReadingBelongToOneMoment) {
  load(0x0200);
  fixTimerTicksForTest(1001);  // count 01FFh
  const uint8_t low = inp(0x42);
  fixTimerTicksForTest(1000 + 0x100);  // count 0100h by now
  const uint8_t high = inp(0x42);
  EXPECT_EQ(0xFF, low);
  EXPECT_EQ(0x01, high);
}

TEST_F(PortsTest, RealTimeCountStaysWithinTheDivisor) {
  // Released before the load, so that the load's tick and the later readings come from the same
  // clock.
  releaseTimerForTest();
  load(1792);
  for (int i = 0; i < 1000; ++i) {
    const uint16_t count = readCount();
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 1792);
  }
}

TEST_F(PortsTest, LatchCommandHoldsTheCount) {
  load(1000);
  fixTimerTicksForTest(1100);
  outp(0x43, 0x80);  // channel 2, latch
  fixTimerTicksForTest(1500);
  // The latched count is 1000 - 100; reading its high byte drops the latch, so the next pair is
  // live at 1000 - 500.
  EXPECT_EQ(900, readCount());
  EXPECT_EQ(500, readCount());
}

TEST_F(PortsTest, UnloadedChannelReadsZero) { EXPECT_EQ(0, readCount()); }

TEST_F(PortsTest, ToneStartsOnlyWithGateSpeakerAndDivisor) {
  outp(0x61, 0x03);  // nothing loaded yet
  EXPECT_TRUE(tonesStartedForTest().empty());
  // Both bits are already on, so the load itself starts the first recorded tone.
  load(1792);
  outp(0x61, 0x01);  // speaker off, gate on
  outp(0x61, 0x02);  // speaker on, gate off
  EXPECT_EQ((std::vector<uint16_t>{1792}), tonesStartedForTest());
  outp(0x61, 0x03);
  outp(0x61, 0x03);  // still on: no second start
  outp(0x61, 0x01);  // off, gate left open
  EXPECT_EQ((std::vector<uint16_t>{1792, 1792}), tonesStartedForTest());
}

TEST_F(PortsTest, ReloadWhileSoundingStartsANewTone) {
  outp(0x61, 0x03);
  load(1792);
  load(1000);
  EXPECT_EQ((std::vector<uint16_t>{1792, 1000}), tonesStartedForTest());
}

TEST_F(PortsTest, HalfWrittenDivisorDoesNotSound) {
  outp(0x61, 0x03);
  outp(0x42, 0x00);
  EXPECT_TRUE(tonesStartedForTest().empty());
  outp(0x42, 0x07);
  EXPECT_EQ((std::vector<uint16_t>{0x0700}), tonesStartedForTest());
}

TEST_F(PortsTest, ControlWordRestartsTheByteOrder) {
  outp(0x42, 0x34);    // a stray low byte
  // Drops the stray 34h; otherwise it would pair with the next byte and load 3434h, leaving 12h
  // pending.
  outp(0x43, 0xB6);    // channel 2, low then high, square wave
  load(0x1234);
  fixTimerTicksForTest(1000);
  EXPECT_EQ(0x1234, readCount());
}

TEST_F(PortsTest, ResetForgetsTones) {
  outp(0x61, 0x03);
  load(100);
  resetPortsForTest();
  EXPECT_TRUE(tonesStartedForTest().empty());
  EXPECT_EQ(0, inp(0x61));
}

}  // namespace
}  // namespace pc
