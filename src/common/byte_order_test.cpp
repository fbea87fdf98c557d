// Tests of the little-endian loads and stores.
#include "common/byte_order.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteOrderTest, LowByteFirst) {
  // The value has four different bytes, so a swapped or repeated byte fails one of the checks
  // below.
  uint8_t bytes[4] = {};
  storeLe32(bytes, 0x12345678u);
  EXPECT_EQ(0x78, bytes[0]);
  EXPECT_EQ(0x56, bytes[1]);
  EXPECT_EQ(0x34, bytes[2]);
  EXPECT_EQ(0x12, bytes[3]);
  EXPECT_EQ(0x5678, loadLe16(bytes));
  EXPECT_EQ(0x1234, loadLe16(bytes + 2));
}

TEST(ByteOrderTest, RoundTripsEvery16BitValue) {
  uint8_t bytes[2] = {};
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end the
  // loop.
  for (uint32_t v = 0; v <= 0xFFFF; ++v) {
    storeLe16(bytes, static_cast<uint16_t>(v));
    EXPECT_EQ(v, loadLe16(bytes)) << v;
  }
}

TEST(ByteOrderTest, RoundTrips32BitValues) {
  uint8_t bytes[6] = {0xEE, 0, 0, 0, 0, 0xEE};
  // The values sit on both sides of the byte, word and sign-bit boundaries.
  for (uint32_t v : {0u, 1u, 0xFFu, 0x100u, 0xFFFFu, 0x10000u, 0x7FFFFFFFu, 0x80000000u,
                     0xFFFFFFFFu}) {
    storeLe32(bytes + 1, v);
    EXPECT_EQ(v, loadLe32(bytes + 1)) << v;
    EXPECT_EQ(0xEE, bytes[0]) << v;  // nothing outside the four bytes
    EXPECT_EQ(0xEE, bytes[5]) << v;
  }
}

}  // namespace
