// The interrupt 7Bh handler: the parameter block, the handle in the position
// block, file names through DOS paths, and writes bounded by each buffer.
#include "recman/interrupt_7b.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "recman/engine.h"

namespace recman {
namespace {

namespace fs = std::filesystem;

// Works in a fresh temporary folder holding GALFILX.DAT, whose key 0 is the first two bytes of a
// 6-byte record. Setup fills the file through the engine directly; the tests then reach it through
// interrupt 7Bh, by way of call().
class Interrupt7bTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/int7b_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    old_ = fs::current_path();
    // The tests send bare file names, so the current directory has to be the temporary folder for
    // them to be found or created there.
    fs::current_path(dir_);
    pc::resetInterruptVectorsForTest();
    start(Options());
    installRecordManager();
    FileDef def;
    def.recordLength = 6;
    def.segments = {SegmentDef{1, 2, kSegDuplicates, 0, kTypeString}};
    ASSERT_EQ(kOk, create((dir_ / "GALFILX.DAT").string(), def));
    Handle h = 0;
    ASSERT_EQ(kOk, open((dir_ / "GALFILX.DAT").string(), &h));
    // Inserted against key order: bb0001 becomes position 1 and aa0002 position 2, so a walk along
    // key 0 meets them the other way round.
    for (const char* r : {"bb0001", "aa0002"}) {
      ASSERT_EQ(kOk, insert(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r), 6)));
    }
    // Closes the setup's own handle, so a test has no file open until it sends an open request.
    closeAll();
  }
  void TearDown() override {
    closeAll();
    // Leaves the temporary folder before it is deleted.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // Sends one request as the system's record manager call does.
  uint16_t call(uint16_t op, void* data, size_t dataCapacity, uint16_t dataLength, void* key,
                size_t keyCapacity, int8_t keyNumber, uint16_t interfaceId = 0x6176) {
    pc::FarCallScope scope;
    uint8_t block[28] = {};
    // A start value that no test expects, so a status the handler failed to write shows up as a
    // mismatch.
    uint16_t status = 0xFFFF;
    pc::storeFarAddress(block, pc::lendFarAddress(data, data ? dataCapacity : 0));
    block[4] = static_cast<uint8_t>(dataLength & 0xFF);
    block[5] = static_cast<uint8_t>(dataLength >> 8);
    pc::FarAddress pos = pc::lendFarAddress(position_, sizeof position_);
    pc::storeFarAddress(block + 6, pc::farAddressPlus(pos, 38));
    pc::storeFarAddress(block + 10, pos);
    block[14] = static_cast<uint8_t>(op & 0xFF);
    block[15] = static_cast<uint8_t>(op >> 8);
    pc::storeFarAddress(block + 16, pc::lendFarAddress(key, key ? keyCapacity : 0));
    // The claimed key length is 255 whatever the buffer holds, so the lent size is what has to
    // bound a returned key.
    block[20] = 255;
    block[21] = static_cast<uint8_t>(keyNumber);
    pc::storeFarAddress(block + 22, pc::lendFarAddress(&status, sizeof status));
    block[26] = static_cast<uint8_t>(interfaceId & 0xFF);
    block[27] = static_cast<uint8_t>(interfaceId >> 8);
    pc::FarAddress at = pc::lendFarAddress(block, sizeof block);
    pc::Registers regs;
    regs.ds = at.segment;
    regs.dx = at.offset;
    pc::raiseInterrupt(0x7B, regs);
    // The handler writes the returned data length over the length that was sent, in the same two
    // bytes.
    returnedLength_ = static_cast<uint16_t>(block[4] | (block[5] << 8));
    return status;
  }

  uint16_t openNamed(const char* name) {
    char key[64] = {};
    // Copies at most 63 characters into the zeroed buffer, so the name keeps its ending NUL.
    std::strncpy(key, name, sizeof key - 1);
    return call(kOpen, nullptr, 0, 6, key, sizeof key, 0);
  }

  fs::path dir_, old_;
  // Kept from call to call, because an open leaves the file's handle here for the requests that
  // follow.
  uint8_t position_[128] = {};
  uint16_t returnedLength_ = 0;
};

TEST_F(Interrupt7bTest, VectorAndInterfaceId) {
  EXPECT_EQ(kVectorOffset, pc::getInterruptVector(0x7B).offset);
  EXPECT_EQ(kRecordManagerInactive, call(kOpen, nullptr, 0, 0, nullptr, 0, 0, 0x1234));
}

TEST_F(Interrupt7bTest, OpenByDosNameThenWalk) {
  ASSERT_EQ(kOk, openNamed("galfilx.dat"));
  uint8_t data[6] = {}, key[8] = {};
  ASSERT_EQ(kOk, call(kGetFirst, data, 6, 6, key, 8, 0));
  EXPECT_EQ(0, std::memcmp(data, "aa0002", 6));
  EXPECT_EQ(0, std::memcmp(key, "aa\0", 3));  // exactly the key's length
  EXPECT_EQ(6, returnedLength_);
  ASSERT_EQ(kOk, call(kGetNext, data, 6, 6, key, 8, 0));
  EXPECT_EQ(0, std::memcmp(data, "bb0001", 6));
  EXPECT_EQ(kEndOfFile, call(kGetNext, data, 6, 6, key, 8, 0));
  uint8_t pos[4] = {};
  ASSERT_EQ(kOk, call(kGetPosition, pos, 4, 4, nullptr, 0, 0));
  // The get-next that ran off the end left bb0001 current, and it was inserted first.
  EXPECT_EQ(1, pos[0]);
  // The wanted position goes in through the first four bytes of the data buffer, which the record
  // then overwrites.
  uint8_t direct[6] = {2, 0, 0, 0};
  ASSERT_EQ(kOk, call(kGetDirect, direct, 6, 6, key, 8, 0));
  EXPECT_EQ(0, std::memcmp(direct, "aa0002", 6));
  EXPECT_EQ(kOk, call(kClose, nullptr, 0, 0, nullptr, 0, 0));
  EXPECT_EQ(kFileNotOpen, call(kGetFirst, data, 6, 6, key, 8, 0));
}

TEST_F(Interrupt7bTest, Statuses) {
  EXPECT_EQ(kFileNotFound, openNamed("nofile.dat"));
  EXPECT_EQ(kInvalidFileName, openNamed(""));
  // The hex escape ends before the n, which is no hex digit, so the name holds a control character
  // of value 1.
  EXPECT_EQ(kInvalidFileName, openNamed("bad\x01name"));
  // Fills the position block with bytes that are no open file's handle.
  std::memset(position_, 0x5A, sizeof position_);
  uint8_t data[6];
  EXPECT_EQ(kFileNotOpen, call(kGetFirst, data, 6, 6, nullptr, 0, 0));
  ASSERT_EQ(kOk, openNamed("GALFILX.DAT"));
  // The file is open by now, so these codes are refused for themselves and not for want of a file.
  for (uint16_t op : {16, 19, 34, 35, 54, 64, 200}) {
    EXPECT_EQ(kInvalidOperation, call(op, data, 6, 6, nullptr, 0, 0)) << op;
  }
  EXPECT_EQ(kInvalidKeyNumber, call(kGetFirst, data, 6, 6, nullptr, 0, -1));
}

// A claimed length past the lent buffer never writes past it.
TEST_F(Interrupt7bTest, WritesStayInsideTheBuffers) {
  ASSERT_EQ(kOk, openNamed("GALFILX.DAT"));
  uint8_t data[8];
  std::memset(data, 0xEE, sizeof data);
  uint8_t key[8];
  std::memset(key, 0xEE, sizeof key);
  // The block claims 1000 bytes of data but 4 are lent: four of the record's six bytes arrive, the
  // next byte keeps its 0xEE, and the returned length is 4. The one-byte key buffer likewise gets
  // just the first a.
  EXPECT_EQ(kDataBufferTooShort, call(kGetFirst, data, 4, 1000, key, 1, 0));
  EXPECT_EQ(0, std::memcmp(data, "aa00", 4));
  EXPECT_EQ(0xEE, data[4]);
  EXPECT_EQ('a', key[0]);
  EXPECT_EQ(0xEE, key[1]);
  EXPECT_EQ(4, returnedLength_);
  // Stat as the database layer sends it, and into a buffer too short.
  uint8_t def[665] = {};
  // The checks read record length 6 at offset 0, one key at 4, two records at 6 and segment length
  // 2 at 18. A 16-byte header and one 16-byte segment make the 32 bytes returned.
  ASSERT_EQ(kOk, call(kStat, def, sizeof def, 665, key, 8, 0));
  EXPECT_EQ(6, def[0]);
  EXPECT_EQ(1, def[4]);
  EXPECT_EQ(2, def[6]);
  EXPECT_EQ(2, def[16 + 2]);
  EXPECT_EQ(32, returnedLength_);
  uint8_t small[20];
  std::memset(small, 0xEE, sizeof small);
  // Needs 32 bytes and has 18, so byte 18 must stay untouched.
  EXPECT_EQ(kDataBufferTooShort, call(kStat, small, 18, 665, key, 8, 0));
  EXPECT_EQ(0xEE, small[18]);
  // An insert whose claimed length is past its buffer is refused.
  uint8_t record[6] = {'c', 'c', '0', '0', '0', '3'};
  // Here the bound guards reading: the block claims 6 bytes where 4 are lent. The same record lent
  // whole goes in.
  EXPECT_EQ(kDataBufferTooShort, call(kInsert, record, 4, 6, key, 8, 0));
  EXPECT_EQ(kOk, call(kInsert, record, 6, 6, key, 8, 0));
}

TEST_F(Interrupt7bTest, CreateThroughTheInterrupt) {
  FileDef def;
  def.recordLength = 10;
  def.segments = {SegmentDef{1, 4, 0, 0, kTypeString}};
  uint8_t layout[64] = {};
  // The length the whole layout needs, sent as the data length in place of the 64-byte buffer's
  // size.
  size_t n = encodeFileDef(def, layout);
  char name[] = "NEW.DAT";
  EXPECT_EQ(kOk, call(kCreate, layout, sizeof layout, static_cast<uint16_t>(n), name, 8, 0));
  EXPECT_TRUE(fs::exists(dir_ / "NEW.DAT"));
  // The file now exists, and a second create must not replace it.
  EXPECT_EQ(kCreateError, call(kCreate, layout, sizeof layout, static_cast<uint16_t>(n), name, 8, 0));
  EXPECT_EQ(kOk, openNamed("new.dat"));
}

}  // namespace
}  // namespace recman
