// The database-file layer: one DbFile per open file, the current file, the
// ten-entry selection stack, and the operations that turn a record manager
// status into found (1), not found (0) or the end of the run.
#include "db/db_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/record_manager_wire.h"
#include "db/record_manager_call.h"
#include "fatal/fatal.h"

DbFile* currentDbFile = nullptr;
DbFile* dbFileStack[kDbFileStackSize] = {};
uint16_t dbStatus = 0;

namespace {

namespace sb = rm::stat_buffer;  // the stat buffer's offsets
constexpr uint16_t kStatBufferSize = sb::kBufferSize;
// Keeps the key buffer size (longest key + 1) within the signed 16-bit range.
constexpr uint32_t kLongestKey = 0x7FFE;

// Scratch key buffer of the stat request; its contents are not used.
uint8_t statKeyScratch[64];

[[noreturn]] void dbFail(const char* label) {
  char text[40];
  std::snprintf(text, sizeof text, "%s ERROR %d", label, dbStatus);
  const char* name = currentDbFile && currentDbFile->fileName
                         ? currentDbFile->fileName : "";
  fatalError("BTRIEVE %s ON FILE \"%s\"", text, name);
}

// The length of key `k` of the current file; 0 for a number it has no
// entry for.
int16_t keyLengthOf(int16_t k) {
  if (k < 0 || k >= kDbMaxKeys) return 0;
  return currentDbFile->keyLengths[k];
}

// Size of the current file's key buffer: its longest key + 1.
size_t keyBufferSize() {
  int16_t longest = 0;
  for (int16_t length : currentDbFile->keyLengths) {
    if (length > longest) longest = length;
  }
  return static_cast<size_t>(longest) + 1;
}

// Sends a request on the current file's key buffer.
uint16_t keyedCall(uint16_t operation, void* data, int16_t keyNumber,
                   size_t dataCapacity) {
  return recordManagerCall(operation, data, currentDbFile->keyBuffer, keyNumber,
                           currentDbFile->recordLength, dataCapacity,
                           keyBufferSize());
}

// The key number rule of dbQuery and dbObtain: settles the number and copies
// the given key's bytes into the key buffer.
int16_t settleKey(const void* key, int16_t keyNumber) {
  if (keyNumber >= 0) currentDbFile->currentKey = keyNumber;
  int16_t k = currentDbFile->currentKey;
  int16_t length = keyLengthOf(k);
  if (key != nullptr && length > 0) {
    std::memcpy(currentDbFile->keyBuffer, key, static_cast<size_t>(length));
  }
  return k;
}

int foundOrNot(const char* label) {
  if (dbStatus == rm::kOk) return 1;
  if (dbStatus == rm::kKeyNotFound || dbStatus == rm::kEndOfFile) return 0;
  dbFail(label);
}

// Walks the segment entries of a stat buffer into keyLengths. Returns the
// longest key, or -1 when the description does not fit the buffer or the
// table of key lengths.
int32_t parseKeyLengths(const uint8_t* statBuffer, int16_t keyLengths[kDbMaxKeys]) {
  uint16_t keyCount = loadLe16(statBuffer + sb::kKeyCount);
  if (keyCount > kDbMaxKeys) return -1;
  constexpr size_t kSegmentRoom = (kStatBufferSize - rm::kDefHeaderSize) / rm::kDefSegmentSize;
  size_t s = 0;
  uint32_t longest = 0;
  for (uint16_t k = 0; k < keyCount; ++k) {
    uint32_t sum = 0;
    for (;;) {
      if (s >= kSegmentRoom) return -1;
      const uint8_t* segment = statBuffer + rm::kDefHeaderSize + s * rm::kDefSegmentSize;
      sum += loadLe16(segment + sb::kSegmentLength);
      if (sum > kLongestKey) return -1;
      if (!(loadLe16(segment + sb::kSegmentFlags) & rm::kSegMoreSegments)) break;
      ++s;
    }
    ++s;
    keyLengths[k] = static_cast<int16_t>(sum);
    if (sum > longest) longest = sum;
  }
  return static_cast<int32_t>(longest);
}

// Learns the current file's key lengths. Returns the key buffer size.
uint16_t dbReadKeyLengths() {
  auto* stat = static_cast<uint8_t*>(allocOrDie(kStatBufferSize));
  std::memset(stat, 0, kStatBufferSize);
  if (recordManagerCall(rm::kStat, stat, statKeyScratch, 0, kStatBufferSize,
                        kStatBufferSize, sizeof statKeyScratch) != rm::kOk) {
    dbFail("STAT");
  }
  int32_t longest = parseKeyLengths(stat, currentDbFile->keyLengths);
  std::free(stat);
  if (longest < 0) dbFail("STAT");
  return static_cast<uint16_t>(longest + 1);
}

char* copyName(const char* name) {
  // A DOS path is far shorter; the cut only keeps the size in 16 bits.
  size_t length = std::strlen(name);
  if (length > 0xFFFE) length = 0xFFFE;
  auto* copy = static_cast<char*>(allocOrDie(static_cast<uint16_t>(length + 1)));
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

DbFile* dbOpen(const char* name, uint16_t recordLength) {
  auto* file = static_cast<DbFile*>(allocOrDie(sizeof(DbFile)));
  std::memset(file, 0, sizeof *file);
  currentDbFile = file;
  file->fileName = copyName(name);
  file->recordLength = recordLength;
  file->dataBuffer = static_cast<uint8_t*>(allocOrDie(recordLength));
  std::memset(file->dataBuffer, 0, recordLength);
  // The name goes over as the key buffer; our copy holds the same bytes and,
  // unlike a caller's literal, may be written.
  if (recordManagerCall(rm::kOpen, nullptr, file->fileName, 0, recordLength, 0,
                        std::strlen(file->fileName) + 1) != rm::kOk) {
    dbFail("OPEN");
  }
  uint16_t keySize = dbReadKeyLengths();
  file->keyBuffer = static_cast<uint8_t*>(allocOrDie(keySize));
  std::memset(file->keyBuffer, 0, keySize);
  dbSelect(file);
  return file;
}

void dbSelect(DbFile* file) {
  std::memmove(&dbFileStack[1], &dbFileStack[0],
               (kDbFileStackSize - 1) * sizeof dbFileStack[0]);
  dbFileStack[0] = file;
  currentDbFile = file;
}

void dbRestore() {
  // Entry 9 keeps its value, so it is then held twice.
  std::memmove(&dbFileStack[0], &dbFileStack[1],
               (kDbFileStackSize - 1) * sizeof dbFileStack[0]);
  currentDbFile = dbFileStack[0];
}

int dbQuery(const void* key, int16_t keyNumber, uint16_t operation) {
  int16_t k = settleKey(key, keyNumber);
  recordManagerCall(operation, nullptr, currentDbFile->keyBuffer, k,
                    currentDbFile->recordLength, 0, keyBufferSize());
  return foundOrNot("QUERY");
}

int dbQueryNext(uint16_t operation) {
  keyedCall(static_cast<uint16_t>(operation - rm::kKeyOnly),
            currentDbFile->dataBuffer, currentDbFile->currentKey,
            currentDbFile->recordLength);
  return foundOrNot("QUERY-NP");
}

int dbObtain(void* record, const void* key, int16_t keyNumber, uint16_t operation) {
  if (record == nullptr) record = currentDbFile->dataBuffer;
  int16_t k = settleKey(key, keyNumber);
  keyedCall(operation, record, k, currentDbFile->recordLength);
  return foundOrNot("OBTAIN");
}

uint32_t dbGetPosition() {
  uint8_t position[4] = {};
  if (recordManagerCall(rm::kGetPosition, position, nullptr, 0, sizeof position,
                        sizeof position, 0) != rm::kOk) {
    dbFail("ABSOLUTE");
  }
  return loadLe32(position);
}

void dbReadByPosition(void* record, uint32_t position, int16_t keyNumber) {
  if (record == nullptr) record = currentDbFile->dataBuffer;
  storeLe32(static_cast<uint8_t*>(record), position);
  currentDbFile->currentKey = keyNumber;
  if (keyedCall(rm::kGetDirect, record, keyNumber, currentDbFile->recordLength) !=
      rm::kOk) {
    dbFail("GET-ABSOLUTE");
  }
}

void dbDelete() {
  if (recordManagerCall(rm::kDelete, nullptr, nullptr, currentDbFile->currentKey,
                        currentDbFile->recordLength, 0, 0) != rm::kOk) {
    dbFail("DELETE");
  }
}

void dbClose(DbFile* file) {
  currentDbFile = file;
  if (file == nullptr || file->fileName == nullptr) return;
  char* name = file->fileName;
  file->fileName = nullptr;
  if (recordManagerCall(rm::kClose, nullptr, nullptr, 0, 0, 0, 0) != rm::kOk) {
    fatalError("BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", dbStatus, name);
  }
  std::free(file->keyBuffer);
  std::free(file->dataBuffer);
  std::free(name);
  std::free(file);
  // The record is gone: leave no reference to it as the current file.
  currentDbFile = nullptr;
}

void resetDbLayerForTest() {
  currentDbFile = nullptr;
  std::memset(dbFileStack, 0, sizeof dbFileStack);
  dbStatus = 0;
}
