// The record manager call: builds the parameter block, lends far addresses to
// the buffers for the length of the call, raises interrupt 7Bh.
#include "db/record_manager_call.h"

#include "common/byte_order.h"
#include "db/db_file.h"
#include "fatal/fatal.h"
#include "pc/far_memory.h"
#include "pc/interrupts.h"

namespace {

constexpr uint16_t kPositionBlockDataOffset = 38;
constexpr uint8_t kKeyLengthAlways = 255;

bool recordManagerChecked = false;

void requireRecordManager() {
  if (recordManagerChecked) return;
  // A resident record manager leaves its vector at this offset.
  if (pc::getInterruptVector(rm::kInterrupt).offset != rm::kVectorOffset) {
    fatalError("Run BTRIEVE /P:2048 first, before running this program!");
  }
  recordManagerChecked = true;
}

void buildBlock(RecordManagerBlock block, uint16_t operation, void* data,
                void* key, int16_t keyNumber, uint16_t dataLength,
                size_t dataCapacity, size_t keyCapacity) {
  namespace rmb = rm::block;
  pc::FarAddress position{};
  if (currentDbFile != nullptr) {
    position = pc::lendFarAddress(currentDbFile->positionBlock,
                                  sizeof currentDbFile->positionBlock);
  }
  pc::storeFarAddress(block + rmb::kDataAddress,
                      pc::lendFarAddress(data, data ? dataCapacity : 0));
  storeLe16(block + rmb::kDataLength, dataLength);
  pc::storeFarAddress(block + rmb::kPositionByte38,
                      position.isNull() ? position
                                        : pc::farAddressPlus(
                                              position, kPositionBlockDataOffset));
  pc::storeFarAddress(block + rmb::kPositionBlock, position);
  storeLe16(block + rmb::kOperation, operation);
  pc::storeFarAddress(block + rmb::kKeyAddress,
                      pc::lendFarAddress(key, key ? keyCapacity : 0));
  block[rmb::kKeyLength] = kKeyLengthAlways;
  block[rmb::kKeyNumber] =
      static_cast<uint8_t>(static_cast<uint16_t>(keyNumber) & 0xFF);
  pc::storeFarAddress(block + rmb::kStatusAddress,
                      pc::lendFarAddress(&dbStatus, sizeof dbStatus));
  storeLe16(block + rmb::kInterfaceId, rmb::kInterfaceIdValue);
}

}  // namespace

uint16_t recordManagerCall(uint16_t operation, void* data, void* key,
                           int16_t keyNumber, uint16_t dataLength,
                           size_t dataCapacity, size_t keyCapacity) {
  requireRecordManager();
  dbStatus = 0;
  {
    pc::FarCallScope scope;
    RecordManagerBlock block = {};
    buildBlock(block, operation, data, key, keyNumber, dataLength,
               dataCapacity, keyCapacity);
    pc::FarAddress blockAddress = pc::lendFarAddress(block, sizeof block);
    pc::Registers regs;
    regs.ds = blockAddress.segment;
    regs.dx = blockAddress.offset;
    pc::raiseInterrupt(rm::kInterrupt, regs);
  }
  if (dbStatus == rm::kDataBufferTooShort) {
    // The record was cut to fit: end it inside the buffer and take it. Only a
    // record buffer is ended so; the stat and position areas are no records.
    uint16_t recordLength = currentDbFile ? currentDbFile->recordLength : 0;
    if (data != nullptr && recordLength > 0 && dataLength == recordLength &&
        dataCapacity >= recordLength) {
      static_cast<uint8_t*>(data)[recordLength - 1] = 0;
    }
    dbStatus = rm::kOk;
  }
  return dbStatus;
}

void resetRecordManagerCallForTest() { recordManagerChecked = false; }
