// The layer of open database files. Every operation addresses the current
// file; dbSelect and dbRestore, in pairs, switch to another file and back.
// Each request is one record manager call. Found returns 1, not found 0; any
// other status ends the run through the fatal error report.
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

extern DbFile* currentDbFile;
extern uint16_t dbStatus;

DbFile* dbOpen(const char* name, uint16_t recordLength);
void dbSelect(DbFile* file);
void dbRestore();
int dbQuery(const void* key, int16_t keyNumber, uint16_t operation);
int dbQueryNext(uint16_t operation);
int dbObtain(void* record, const void* key, int16_t keyNumber, uint16_t operation);
uint32_t dbGetPosition();
void dbReadByPosition(void* record, uint32_t position, int16_t keyNumber);
void dbDelete();
void dbClose(DbFile* file);
