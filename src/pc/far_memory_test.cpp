/*
 * Lends small buffers far addresses, resolves them again and checks the pointers and lengths that
 * come back, refusals included. The map of lent buffers is global, so the fixture empties it after
 * each test. The text buffers are reached without a map entry, and neither clearing the map nor
 * lending many buffers may cut them off.
 */
#include "pc/far_memory.h"

#include <gtest/gtest.h>

#include "pc/video.h"

namespace pc {
namespace {

class FarMemoryTest : public ::testing::Test {
 protected:
  // Entries point at the tests' stack buffers. If they stayed, a later 4-byte buffer at the
  // address of an earlier 40-byte one would match its entry and keep length 40.
  void TearDown() override { clearFarAddresses(); }
};

TEST_F(FarMemoryTest, StoreAndLoadAreLittleEndianOffsetFirst) {
  uint8_t bytes[4] = {};
  storeFarAddress(bytes, FarAddress{0x1234, 0xABCD});
  EXPECT_EQ(0x34, bytes[0]);
  EXPECT_EQ(0x12, bytes[1]);
  EXPECT_EQ(0xCD, bytes[2]);
  EXPECT_EQ(0xAB, bytes[3]);
  EXPECT_EQ((FarAddress{0x1234, 0xABCD}), loadFarAddress(bytes));
}

TEST_F(FarMemoryTest, LentBufferRoundTripsAtEveryOffset) {
  uint8_t buffer[40] = {};
  const FarAddress base = lendFarAddress(buffer, sizeof buffer);
  EXPECT_EQ(0, base.offset);
  EXPECT_NE(0, base.segment);
  for (uint16_t i = 0; i < sizeof buffer; ++i) {
    FarSpan span;
    ASSERT_TRUE(resolveFarAddress(farAddressPlus(base, i), &span)) << i;
    EXPECT_EQ(buffer + i, span.data) << i;
    EXPECT_EQ(sizeof buffer - i, span.length) << i;
  }
}

TEST_F(FarMemoryTest, RefusesOffsetsAtOrPastTheEnd) {
  uint8_t buffer[38] = {};
  const FarAddress base = lendFarAddress(buffer, sizeof buffer);
  FarSpan span;
  // Offset 37 is the last byte. FFFFh is added to offset 0, so it does not wrap back into the
  // buffer.
  EXPECT_FALSE(resolveFarAddress(farAddressPlus(base, 38), &span));
  EXPECT_FALSE(resolveFarAddress(farAddressPlus(base, 0xFFFF), &span));
}

TEST_F(FarMemoryTest, NullAndUnknownAddressesAreRefused) {
  FarSpan span;
  EXPECT_TRUE(lendFarAddress(nullptr, 10).isNull());
  EXPECT_FALSE(resolveFarAddress(FarAddress{}, &span));
  // The null lending made no entry, so 5000h, although lendable, lies beyond the count.
  EXPECT_FALSE(resolveFarAddress(FarAddress{0, 0x5000}, &span));
  uint8_t buffer[4] = {};
  // An empty buffer does get a segment, but even offset 0 is at its end.
  EXPECT_FALSE(resolveFarAddress(lendFarAddress(buffer, 0), &span));
}

TEST_F(FarMemoryTest, SameBufferSameSegmentDifferentBuffersDiffer) {
  uint8_t a[8] = {}, b[8] = {};
  const FarAddress first = lendFarAddress(a, sizeof a);
  EXPECT_EQ(first, lendFarAddress(a, sizeof a));
  EXPECT_NE(first.segment, lendFarAddress(b, sizeof b).segment);
}

TEST_F(FarMemoryTest, ClearForgetsLentBuffersButKeepsTextBuffers) {
  uint8_t buffer[8] = {};
  const FarAddress address = lendFarAddress(buffer, sizeof buffer);
  clearFarAddresses();
  FarSpan span;
  EXPECT_FALSE(resolveFarAddress(address, &span));
  EXPECT_TRUE(resolveFarAddress(FarAddress{0, kColourTextSegment}, &span));
}

TEST_F(FarMemoryTest, ScopeClearsOnExit) {
  uint8_t buffer[8] = {};
  FarAddress address;
  {
    FarCallScope scope;
    address = lendFarAddress(buffer, sizeof buffer);
    FarSpan span;
    EXPECT_TRUE(resolveFarAddress(address, &span));
  }
  FarSpan span;
  EXPECT_FALSE(resolveFarAddress(address, &span));
}

TEST_F(FarMemoryTest, TextBuffersResolveWithinTheirCells) {
  for (uint16_t segment : {kColourTextSegment, kMonoTextSegment}) {
    FarSpan span;
    ASSERT_TRUE(resolveFarAddress(FarAddress{160, segment}, &span)) << segment;
    // Offsets count bytes: 160 is cell 80, as a cell takes two.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(textBuffer(segment)) + 160, span.data);
    EXPECT_EQ(size_t{kScreenCells * 2 - 160}, span.length);
    EXPECT_FALSE(resolveFarAddress(FarAddress{kScreenCells * 2, segment}, &span));
  }
}

TEST_F(FarMemoryTest, ManyLentSegmentsNeverReachTheTextBuffers) {
  // Enough buffers to run the segment counter past B000h and B800h.
  static uint8_t buffers[0xC000][1];
  // The first 9000h buffers fill segments 1000h-9FFFh inline; the other 3000h go through lendAnew
  // and take C000h-EFFFh.
  for (auto& buffer : buffers) {
    const FarAddress address = lendFarAddress(buffer, 1);
    if (address.isNull()) break;
    ASSERT_TRUE(address.segment < 0xA000 || address.segment > 0xBFFF) << address.segment;
  }
  FarSpan span;
  ASSERT_TRUE(resolveFarAddress(FarAddress{0, kColourTextSegment}, &span));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(textBuffer(kColourTextSegment)), span.data);
}

}  // namespace
}  // namespace pc
