// The layer of open database files. Every operation addresses the current
// file; dbSelect and dbRestore, in pairs, switch to another file and back.
// Each request is one record manager call. Found returns 1, not found 0; any
// other status ends the run through the fatal error report.
//
// A record longer than recordLength reaches these operations as found
// (status 22 becomes 0 in recordManagerCall), cut to the buffer, with its
// byte recordLength - 1 made zero. Only a record buffer is ended so: the
// stat area of dbOpen and the position of dbGetPosition are left as the
// record manager filled them.
#pragma once

#include <cstdint>

struct DbFile {
  uint8_t positionBlock[128];  // the record manager's own area
  char* fileName;              // copy of the name given to dbOpen; null once closed
  uint16_t recordLength;       // size of dataBuffer
  uint8_t* keyBuffer;          // longest key length + 1 bytes
  uint8_t* dataBuffer;         // recordLength bytes
  int16_t currentKey;          // key number used when none is named
  int16_t keyLengths[24];      // length of each key, the sum of its segments
};

constexpr int kDbMaxKeys = 24;
constexpr int kDbFileStackSize = 10;

extern DbFile* currentDbFile;
// Entry 0 is the top.
extern DbFile* dbFileStack[kDbFileStackSize];
// The status of the last request.
extern uint16_t dbStatus;

// Opens `name` with records of `recordLength` bytes and learns its key
// lengths. The new file is current and on top of the selection stack; its
// current key is 0. A failed request ends the run naming the file.
DbFile* dbOpen(const char* name, uint16_t recordLength);
void dbSelect(DbFile* file);
void dbRestore();
// `key` holds at least the length of the key it is for, or is null to keep
// the key buffer as the last request left it. A negative keyNumber means the
// file's current key; any other becomes the current key.
int dbQuery(const void* key, int16_t keyNumber, uint16_t operation);
// Sends operation - 50 into the file's own data buffer along the current key.
int dbQueryNext(uint16_t operation);
// `record` holds at least recordLength bytes, or is null for dataBuffer.
int dbObtain(void* record, const void* key, int16_t keyNumber, uint16_t operation);
uint32_t dbGetPosition();
void dbReadByPosition(void* record, uint32_t position, int16_t keyNumber);
void dbDelete();
// Makes `file` current, then closes and releases it; afterwards no file is
// current. Null, or a file whose name is already gone, sends nothing.
void dbClose(DbFile* file);

// Test steering: forgets every file (without closing or releasing it) and
// empties the stack.
void resetDbLayerForTest();
