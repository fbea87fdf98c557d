// The single call into the record manager, a resident program reached through
// interrupt 7Bh. Each call builds a 28-byte parameter block (RecordManagerBlock
// below), lends far addresses to the buffers it hands over for the length of
// the call, and raises the interrupt with DS:DX addressing the block. The
// position block and record length are those of the current file
// (currentDbFile); the status lands in dbStatus.
#pragma once

#include <cstddef>
#include <cstdint>

// Layout of the parameter block, little-endian; an address is a 16-bit
// offset then a 16-bit segment, and an absent buffer is address 0.
namespace record_manager_block {
constexpr size_t kDataAddress = 0;       // 4 bytes
constexpr size_t kDataLength = 4;        // 2 bytes
constexpr size_t kPositionByte38 = 6;    // 4 bytes: byte 38 of the position block
constexpr size_t kPositionBlock = 10;    // 4 bytes
constexpr size_t kOperation = 14;        // 2 bytes
constexpr size_t kKeyAddress = 16;       // 4 bytes
constexpr size_t kKeyLength = 20;        // 1 byte, always 255
constexpr size_t kKeyNumber = 21;        // 1 byte, low byte of the key number
constexpr size_t kStatusAddress = 22;    // 4 bytes: the status word
constexpr size_t kInterfaceId = 26;      // 2 bytes, 0x6176
constexpr size_t kSize = 28;
constexpr uint16_t kInterfaceIdValue = 0x6176;
}  // namespace record_manager_block

using RecordManagerBlock = uint8_t[record_manager_block::kSize];

// Operation codes this system sends.
constexpr uint16_t kRmOpen = 0;
constexpr uint16_t kRmClose = 1;
constexpr uint16_t kRmDelete = 4;
constexpr uint16_t kRmGetEqual = 5;
constexpr uint16_t kRmGetNext = 6;
constexpr uint16_t kRmStat = 15;
constexpr uint16_t kRmGetPosition = 22;
constexpr uint16_t kRmGetDirect = 23;
constexpr uint16_t kRmGetLowestKeyOnly = 62;

// Statuses this system looks at.
constexpr uint16_t kRmStatusDone = 0;
constexpr uint16_t kRmStatusKeyNotFound = 4;
constexpr uint16_t kRmStatusEndOfFile = 9;
constexpr uint16_t kRmStatusBufferTooShort = 22;

// Sends one request and returns its status (also left in dbStatus). `data`
// and `key` may be null (address 0); dataCapacity and keyCapacity are the
// real sizes of those buffers, so that the record manager can never write
// past them whatever dataLength says. Status 22 (record longer than the
// buffer) ends the record with a zero byte at recordLength - 1, when the data
// buffer is a record buffer of the current file, and comes back as 0. The first call of the run checks
// that the record manager is resident; when it is not, the run ends through
// the fatal error report.
uint16_t recordManagerCall(uint16_t operation, void* data, void* key,
                           int16_t keyNumber, uint16_t dataLength,
                           size_t dataCapacity, size_t keyCapacity);

// Test steering: the next call checks for the record manager again.
void resetRecordManagerCallForTest();
