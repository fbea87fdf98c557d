/*
 * Checks the emulated text screen in two ways: directly through its buffers and state, and through
 * interrupt 10h with register values, as a PC program would call it. The buffers and the video
 * state are shared by the whole process, so the fixture resets them around each test.
 */
#include "pc/video.h"

#include <gtest/gtest.h>

#include "pc/interrupts.h"

namespace pc {
namespace {

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { resetVideoForTest(); }
  void TearDown() override { resetVideoForTest(); }
  // Works on its own register set and returns it, so a test reads a service's answer from the
  // result.
  static Registers video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    raiseInterrupt(0x10, regs);
    return regs;
  }
};

TEST_F(VideoTest, BuffersStartBlankAndAreSeparate) {
  uint16_t* colour = textBuffer(kColourTextSegment);
  uint16_t* mono = textBuffer(kMonoTextSegment);
  ASSERT_NE(nullptr, colour);
  ASSERT_NE(nullptr, mono);
  EXPECT_EQ(nullptr, textBuffer(0xB100));
  EXPECT_EQ(nullptr, textBuffer(0));
  for (int i = 0; i < kScreenCells; ++i) {
    ASSERT_EQ(0x0720, colour[i]) << i;
    ASSERT_EQ(0x0720, mono[i]) << i;
  }
  colour[kScreenCells - 1] = 0x1F41;
  EXPECT_EQ(0x0720, mono[kScreenCells - 1]);
  resetVideoForTest();
  // The reset refills the same array, so the pointer taken earlier still reads the live cell.
  EXPECT_EQ(0x0720, colour[kScreenCells - 1]);
}

TEST_F(VideoTest, GetModeReportsColourOrMonochrome) {
  // BH goes in as 07h, so the zero expected below must come from the service.
  Registers regs = video(0x0F00, 0x0705);
  EXPECT_EQ(3, Registers::low(regs.ax));
  EXPECT_EQ(80, Registers::high(regs.ax));
  EXPECT_EQ(0, Registers::high(regs.bx));
  setVideoModeForTest(7);
  EXPECT_EQ(7, Registers::low(video(0x0F00).ax));
  EXPECT_EQ(7, videoState().mode);
}

TEST_F(VideoTest, CursorShapeAndPositionRoundTrip) {
  video(0x0100, 0, 0x2000);         // hidden: start line with bit 5
  video(0x0200, 0x0000, 0, 0x1804);  // row 24, column 4
  Registers regs = video(0x0300);
  EXPECT_EQ(0x1804, regs.dx);
  EXPECT_EQ(0x2000, regs.cx);
  const VideoState state = videoState();
  EXPECT_EQ(24, state.cursorRow);
  EXPECT_EQ(4, state.cursorColumn);
  EXPECT_EQ(0x20, state.cursorStart);
  EXPECT_EQ(0x00, state.cursorEnd);
}

TEST_F(VideoTest, CursorOfAnotherPageIsIgnored) {
  // BH = 1 makes the handler return before it stores row 10, column 10.
  video(0x0200, 0x0100, 0, 0x0A0A);
  EXPECT_EQ(0x0000, video(0x0300).dx);
}

TEST_F(VideoTest, ResetRestoresStartState) {
  setVideoModeForTest(7);
  video(0x0100, 0, 0x0007);
  video(0x0200, 0, 0, 0x0505);
  resetVideoForTest();
  const VideoState state = videoState();
  EXPECT_EQ(3, state.mode);
  EXPECT_EQ(0, state.cursorRow);
  EXPECT_EQ(0, state.cursorColumn);
  EXPECT_EQ(6, state.cursorStart);
  EXPECT_EQ(7, state.cursorEnd);
}

}  // namespace
}  // namespace pc
