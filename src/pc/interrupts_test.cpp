/*
 * Sets, reads and raises vectors in the one interrupt table of the process, and calls the DOS
 * services through interrupt 21h with raw register values. The fixture puts the table back before
 * and after each test, so a handler installed at 7Bh in one test is gone in the next.
 */
#include "pc/interrupts.h"

#include <gtest/gtest.h>

#include "pc/dos_clock.h"

namespace pc {
namespace {

int handlerCalls = 0;
uint16_t seenDx = 0;

// A vector holds a plain function pointer, which can carry no state, so the handler records its
// calls in globals. Its AX value shows that changes reach the caller's registers.
void countingHandler(Registers& regs) {
  ++handlerCalls;
  seenDx = regs.dx;
  regs.ax = 0x1234;
}

class InterruptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetInterruptVectorsForTest();
    handlerCalls = 0;
  }
  void TearDown() override {
    resetInterruptVectorsForTest();
    releaseClockForTest();
  }
};

TEST_F(InterruptsTest, UnsetVectorReadsNullAndIsInert) {
  // getInterruptVector itself raises 21h, so this read relies on the start-up DOS entry.
  EXPECT_TRUE(getInterruptVector(0x7B).isNull());
  EXPECT_TRUE(getInterruptVector(0xFF).isNull());
  Registers regs;
  regs.ax = 0x5555;
  regs.dx = 0x6666;
  raiseInterrupt(0x7B, regs);
  EXPECT_EQ(0x5555, regs.ax);
  EXPECT_EQ(0x6666, regs.dx);
}

TEST_F(InterruptsTest, StartupServicesArePresent) {
  EXPECT_FALSE(getInterruptVector(0x10).isNull());
  EXPECT_FALSE(getInterruptVector(0x16).isNull());
  EXPECT_FALSE(getInterruptVector(0x21).isNull());
}

TEST_F(InterruptsTest, SetVectorIsReportedAndCalled) {
  setInterruptVector(0x7B, FarAddress{0x0033, 0x2F00}, countingHandler);
  EXPECT_EQ((FarAddress{0x0033, 0x2F00}), getInterruptVector(0x7B));
  Registers regs;
  regs.dx = 0x00AB;
  raiseInterrupt(0x7B, regs);
  EXPECT_EQ(1, handlerCalls);
  EXPECT_EQ(0x00AB, seenDx);
  EXPECT_EQ(0x1234, regs.ax);
}

TEST_F(InterruptsTest, NullHandlerKeepsAddressButDoesNothing) {
  setInterruptVector(0x60, FarAddress{0x0010, 0x0200}, nullptr);
  // The stored address is only reported, never jumped to; the handler alone decides what runs.
  EXPECT_EQ((FarAddress{0x0010, 0x0200}), getInterruptVector(0x60));
  Registers regs;
  regs.ax = 0x4242;
  raiseInterrupt(0x60, regs);
  EXPECT_EQ(0x4242, regs.ax);
}

TEST_F(InterruptsTest, ResetRemovesInstalledVectors) {
  setInterruptVector(0x7B, FarAddress{0x0033, 0x2F00}, countingHandler);
  resetInterruptVectorsForTest();
  EXPECT_TRUE(getInterruptVector(0x7B).isNull());
}

TEST_F(InterruptsTest, GetVectorGoesThroughDosInEsBx) {
  setInterruptVector(0x7B, FarAddress{0x0033, 0x2F00}, countingHandler);
  Registers regs;
  // AH=35h selects get vector and AL=7Bh names the vector to read.
  regs.ax = 0x357B;
  raiseInterrupt(0x21, regs);
  EXPECT_EQ(0x2F00, regs.es);
  EXPECT_EQ(0x0033, regs.bx);
  EXPECT_EQ(0, handlerCalls);
}

TEST_F(InterruptsTest, DosDateAndTimeRegisters) {
  // Fixed values make the registers predictable; 29 February 2024 is a Thursday, day 4 counting
  // from Sunday as 0.
  fixClockForTest(DosDate{2024, 2, 29, 4}, DosTime{23, 59, 58, 99});
  Registers date;
  date.ax = 0x2A00;
  raiseInterrupt(0x21, date);
  EXPECT_EQ(2024, date.cx);
  EXPECT_EQ(0x021D, date.dx);  // DH month 2, DL day 29
  // Only AL carries the weekday; AH still holds the function number 2Ah.
  EXPECT_EQ(4, Registers::low(date.ax));

  Registers time;
  time.ax = 0x2C00;
  raiseInterrupt(0x21, time);
  EXPECT_EQ(0x173B, time.cx);  // CH 23, CL 59
  EXPECT_EQ(0x3A63, time.dx);  // DH 58, DL 99
}

TEST_F(InterruptsTest, UnknownDosFunctionSetsCarry) {
  Registers regs;
  // AH=4Ch is not among the handled functions, so it takes the default branch.
  regs.ax = 0x4C00;
  raiseInterrupt(0x21, regs);
  EXPECT_EQ(1, regs.flags & 1);
}

}  // namespace
}  // namespace pc
