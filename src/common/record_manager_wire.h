// The record manager's interface as it crosses interrupt 7Bh: the 28-byte
// parameter block, the operation codes, the statuses and the layout of the
// stat (and create) buffer. Both sides use these names: the system's call
// layer (src/db) and the sweep send requests with them; the engine's handler
// (src/recman) reads them. All values are little-endian (common/byte_order.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rm {

// The interrupt the record manager serves, and the offset its vector holds
// once it is resident (the system checks it before its first request).
constexpr uint8_t kInterrupt = 0x7B;
constexpr uint16_t kVectorOffset = 0x33;

// Record manager statuses.
enum Status : uint16_t {
  kOk = 0,
  kInvalidOperation = 1,
  kIoError = 2,
  kFileNotOpen = 3,
  kKeyNotFound = 4,
  kDuplicateKey = 5,
  kInvalidKeyNumber = 6,
  kInvalidPositioning = 8,  // no current record
  kEndOfFile = 9,
  kKeyNotModifiable = 10,
  kInvalidFileName = 11,
  kFileNotFound = 12,
  kRecordManagerInactive = 20,  // bad interface identifier
  kDataBufferTooShort = 22,
  kCreateError = 25,
  kNotRecordManagerFile = 30,
  kInvalidRecordAddress = 43,  // get direct: no record at that position
  kAccessDenied = 46,
  kFileLocked = 85,
};

// Operation codes.
enum Operation : uint16_t {
  kOpen = 0,
  kClose = 1,
  kInsert = 2,
  kUpdate = 3,
  kDelete = 4,
  kGetEqual = 5,
  kGetNext = 6,
  kGetPrevious = 7,
  kGetGreater = 8,
  kGetGreaterOrEqual = 9,
  kGetLess = 10,
  kGetLessOrEqual = 11,
  kGetFirst = 12,
  kGetLast = 13,
  kCreate = 14,
  kStat = 15,
  kGetPosition = 22,
  kGetDirect = 23,
  kStepNext = 24,
  kStepFirst = 33,
  kKeyOnly = 50,  // added to a keyed get (5-13): move without returning data
};

// Open modes (the key number of the open request).
constexpr int kModeNormal = 0;
constexpr int kModeReadOnly = -2;

// The parameter block at DS:DX, 28 bytes. An address is a 16-bit offset then
// a 16-bit segment; an absent buffer is address 0.
namespace block {
constexpr size_t kDataAddress = 0;     // 4 bytes
constexpr size_t kDataLength = 4;      // 2 bytes; the handler writes the returned length
constexpr size_t kPositionByte38 = 6;  // 4 bytes: byte 38 of the position block
constexpr size_t kPositionBlock = 10;  // 4 bytes
constexpr size_t kOperation = 14;      // 2 bytes
constexpr size_t kKeyAddress = 16;     // 4 bytes
constexpr size_t kKeyLength = 20;      // 1 byte: the key buffer's length
constexpr size_t kKeyNumber = 21;      // 1 byte, signed: key number or open mode
constexpr size_t kStatusAddress = 22;  // 4 bytes: the status word
constexpr size_t kInterfaceId = 26;    // 2 bytes, kInterfaceIdValue
constexpr size_t kSize = 28;
constexpr uint16_t kInterfaceIdValue = 0x6176;
}  // namespace block

// The caller's position block: 128 bytes that only the record manager reads.
constexpr size_t kPositionBlockSize = 128;

// The stat/create layout: bytes 0-1 record length, 2-3 page size, 4-5 number
// of keys, 6-9 number of records, 10-11 flags, 12-15 reserved (0), then one
// 16-byte entry per segment: 0-1 position, 2-3 length, 4-5 flags, 6-9 number
// of unique values, 10 type, 11-14 reserved (0), 15 collating sequence
// number. The collating sequences follow, each 265 bytes: 0xAC, the name
// (8 bytes), the weights (256 bytes); as many as the highest number a segment
// with kSegAlternate names, plus one.
namespace stat_buffer {
constexpr size_t kRecordLength = 0;
constexpr size_t kPageSize = 2;
constexpr size_t kKeyCount = 4;
constexpr size_t kRecordCount = 6;
constexpr size_t kFlags = 10;
constexpr size_t kSegmentPosition = 0;  // within a segment entry
constexpr size_t kSegmentLength = 2;
constexpr size_t kSegmentFlags = 4;
constexpr size_t kSegmentUniqueValues = 6;
constexpr size_t kSegmentType = 10;
constexpr size_t kSegmentCollation = 15;
// The buffer the system hands a stat request: room for 40 segment entries.
constexpr uint16_t kBufferSize = 665;
}  // namespace stat_buffer
constexpr size_t kDefHeaderSize = 16;
constexpr size_t kDefSegmentSize = 16;
constexpr size_t kDefCollationSize = 265;
constexpr uint8_t kCollationMark = 0xAC;
constexpr size_t kMaxCollations = 24;

// Segment flags.
constexpr uint16_t kSegDuplicates = 0x01;
constexpr uint16_t kSegModifiable = 0x02;
constexpr uint16_t kSegBinary = 0x04;
constexpr uint16_t kSegMoreSegments = 0x10;  // another segment of the same key follows
constexpr uint16_t kSegAlternate = 0x20;      // ordered through a collating sequence
constexpr uint16_t kSegDescending = 0x40;
constexpr uint16_t kSegExtendedType = 0x100;
constexpr uint16_t kSegCaseInsensitive = 0x400;

// Segment types.
constexpr uint8_t kTypeString = 0;
constexpr uint8_t kTypeZString = 11;
constexpr uint8_t kTypeInteger = 1;           // signed, little-endian, 1, 2, 4 or 8 bytes
constexpr uint8_t kTypeUnsignedBinary = 14;   // unsigned, little-endian, any length
constexpr uint8_t kTypeAutoIncrement = 15;    // ordered as kTypeInteger

// File flags.
constexpr uint16_t kFileVariableLength = 0x01;

constexpr int kMaxKeys = 24;
constexpr int kMaxSegments = 40;  // what a 665-byte stat buffer holds

}  // namespace rm
