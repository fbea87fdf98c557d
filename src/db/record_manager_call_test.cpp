// The parameter block of one record manager call, byte for byte, the
// presence test, and the handling of status 22.
#include "db/record_manager_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/db_file.h"
#include "db/fake_record_manager.h"
#include "pc/interrupts.h"

namespace {

using ::testing::ExitedWithCode;

// Exercises recordManagerCall against a fake record manager that keeps a request for each call:
// the raw parameter block, the values in it and the buffers its addresses resolve to. Setup resets
// the interrupt vectors before installing the fake, since the reset would take the fake's vector
// away again. The tests then call once, or clear the requests between calls, and compare the
// request, dbStatus and the caller's buffers.
class RecordManagerCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetInterruptVectorsForTest();
    resetRecordManagerCallForTest();
    resetDbLayerForTest();
    fake_rm::install();
    std::memset(&file_, 0, sizeof file_);
    // The status 22 tests depend on this length: the byte that ends a record is at index 15.
    file_.recordLength = 16;
    currentDbFile = &file_;
  }
  void TearDown() override { resetDbLayerForTest(); }

  // Requests add up over a test, so a loop must clear them before each call.
  const fake_rm::Request& only() {
    EXPECT_EQ(1u, fake_rm::requests().size());
    return fake_rm::requests().back();
  }

  DbFile file_;
  fake_rm::ScratchDirectory dir_;
};

TEST_F(RecordManagerCallTest, BlockAddressesTheBuffersHandedOver) {
  uint8_t data[40] = {};
  uint8_t key[23] = {'K'};
  EXPECT_EQ(0, recordManagerCall(6, data, key, 3, 1007, sizeof data, sizeof key));
  const fake_rm::Request& r = only();

  EXPECT_EQ(data, r.data.data);
  EXPECT_EQ(sizeof data, r.data.length);
  // The length word goes out as given, 1007, even though the buffer holds 40 bytes.
  EXPECT_EQ(1007, r.dataLength);
  EXPECT_EQ(file_.positionBlock + 38, r.position38.data);
  EXPECT_EQ(file_.positionBlock, r.position.data);
  EXPECT_EQ(128u, r.position.length);
  EXPECT_EQ(6, r.operation);
  EXPECT_EQ(key, r.key.data);
  EXPECT_EQ(sizeof key, r.key.length);
  // The length byte is 255 while the key buffer has 23 bytes.
  EXPECT_EQ(255, r.keyLength);
  EXPECT_EQ(3, r.keyNumber);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&dbStatus), r.status.data);
  EXPECT_EQ(2u, r.status.length);
  EXPECT_EQ(0x6176, r.interfaceId);

  // Little-endian words; byte 38 of the position block is its segment at
  // offset 38.
  EXPECT_EQ(0xEF, r.block[4]);
  // 1007 is 0x03EF: low byte 0xEF first, then 0x03.
  EXPECT_EQ(0x03, r.block[5]);
  EXPECT_EQ(38, r.block[6]);
  EXPECT_EQ(0, r.block[7]);
  EXPECT_EQ(0, std::memcmp(r.block + 8, r.block + 12, 2));
  EXPECT_EQ(0, r.block[10]);
  EXPECT_EQ(0, r.block[11]);
  EXPECT_EQ(0x06, r.block[14]);
  EXPECT_EQ(0x00, r.block[15]);
  EXPECT_EQ(0x76, r.block[26]);
  EXPECT_EQ(0x61, r.block[27]);
}

TEST_F(RecordManagerCallTest, AbsentBuffersAreAddressZero) {
  recordManagerCall(1, nullptr, nullptr, 0, 0, 0, 0);
  const fake_rm::Request& r = only();
  for (size_t at : {0u, 16u}) {
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(0, r.block[at + i]) << at + i;
  }
  EXPECT_EQ(0, r.block[4]);
  EXPECT_EQ(0, r.block[5]);
  EXPECT_EQ(file_.positionBlock, r.position.data);
}

TEST_F(RecordManagerCallTest, KeyNumberIsItsLowByte) {
  // Only the low byte survives: -2 is 0xFFFE and goes out as 0xFE, 0x0102 loses its 0x01.
  static const struct {
    int16_t keyNumber;
    uint8_t sent;
  } cases[] = {{0, 0}, {1, 1}, {23, 23}, {-1, 0xFF}, {-2, 0xFE}, {0x0102, 0x02},
               {INT16_MIN, 0x00}};
  for (const auto& c : cases) {
    fake_rm::clearRequests();
    recordManagerCall(5, nullptr, nullptr, c.keyNumber, 0, 0, 0);
    EXPECT_EQ(c.sent, only().keyNumber) << c.keyNumber;
  }
}

TEST_F(RecordManagerCallTest, StatusStartsAtZeroAndComesBack) {
  for (uint16_t status : {0, 4, 9, 12, 0x1234}) {
    // A stale value, so that a zero seen by the fake proves the call cleared it first.
    dbStatus = 77;
    fake_rm::clearRequests();
    fake_rm::queueStatus(status);
    EXPECT_EQ(status, recordManagerCall(5, nullptr, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(status, dbStatus);
    EXPECT_EQ(0, only().statusAtCall) << status;
  }
}

TEST_F(RecordManagerCallTest, AddressesLastOnlyForTheCall) {
  uint8_t data[8];
  recordManagerCall(6, data, nullptr, 0, 8, sizeof data, 0);
  pc::FarSpan span;
  // The block still holds the old address, but it no longer resolves once the call has returned.
  EXPECT_FALSE(pc::resolveFarAddress(pc::loadFarAddress(only().block), &span));
}

TEST_F(RecordManagerCallTest, RecordTooLongEndsItAndCountsAsDone) {
  uint8_t data[16];
  std::memset(data, 'x', sizeof data);
  fake_rm::queueReply({22, std::vector<uint8_t>(16, 'r')});
  EXPECT_EQ(0, recordManagerCall(6, data, nullptr, 0, 16, sizeof data, 0));
  EXPECT_EQ(0, dbStatus);
  // Byte 15, the last of the record, becomes the terminator; byte 14 keeps what the reply wrote.
  EXPECT_EQ(0, data[15]);
  EXPECT_EQ('r', data[14]);
}

TEST_F(RecordManagerCallTest, RecordTooLongNeverWritesPastAShortBuffer) {
  // A four-byte buffer on a file of 16-byte records: nothing to end.
  auto* data = new uint8_t[4]{1, 2, 3, 4};
  fake_rm::queueStatus(22);
  // The first 22 is the operation, not the status. Index 15 would lie outside these four bytes.
  EXPECT_EQ(0, recordManagerCall(22, data, nullptr, 0, 4, 4, 0));
  EXPECT_EQ(4, data[3]);
  delete[] data;
}

TEST_F(RecordManagerCallTest, RecordTooLongLeavesOtherAreasAlone) {
  // A stat area is longer than the 16-byte records but holds no record.
  uint8_t stat[665];
  std::memset(stat, 'x', sizeof stat);
  fake_rm::queueStatus(22);
  // The area is large enough for a write at index 15, so the operation has to rule it out, not the
  // size.
  EXPECT_EQ(0, recordManagerCall(15, stat, nullptr, 0, 665, sizeof stat, 0));
  EXPECT_EQ('x', stat[15]);
}

TEST_F(RecordManagerCallTest, PresenceIsTestedOnTheFirstCallOnly) {
  recordManagerCall(1, nullptr, nullptr, 0, 0, 0, 0);
  // Offset 0 fails the presence test, as the cases below show, so a repeated test would end the
  // run here.
  fake_rm::install(0x0000);  // the vector changes; the test is not repeated
  recordManagerCall(1, nullptr, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(1u, fake_rm::requests().size());
}

TEST_F(RecordManagerCallTest, MissingRecordManagerEndsTheRun) {
  static const char kMessage[] =
      "Run BTRIEVE /P:2048 first, before running this program!";
  struct Case {
    const char* what;
    void (*prepare)();
  };
  const Case cases[] = {
      {"vector never set", [] { pc::resetInterruptVectorsForTest(); }},
      {"offset 0x34", [] { fake_rm::install(0x34); }},
      {"offset 0", [] { fake_rm::install(0); }},
  };
  for (const Case& c : cases) {
    // Removed so that the line read back can't come from an earlier case.
    std::remove("CATASTRO.TXT");
    c.prepare();
    // The call exits in a child process, so the parent never records a presence result and the
    // next case tests afresh.
    EXPECT_EXIT(recordManagerCall(0, nullptr, nullptr, 0, 0, 0, 0),
                ExitedWithCode(90), "")
        << c.what;
    std::string line = dir_.lastCatastroLine();
    EXPECT_TRUE(line.ends_with(std::string(" ") + kMessage)) << c.what << ": " << line;
  }
}

}  // namespace
