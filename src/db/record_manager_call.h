// The single call into the record manager, a resident program reached through
// interrupt 7Bh. Each call builds a 28-byte parameter block (RecordManagerBlock
// below), lends far addresses to the buffers it hands over for the length of
// the call, and raises the interrupt with DS:DX addressing the block. The
// position block and record length are those of the current file
// (currentDbFile); the status lands in dbStatus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/record_manager_wire.h"

// The parameter block (its offsets are rm::block's in
// common/record_manager_wire.h, as are the operation codes and statuses).
using RecordManagerBlock = uint8_t[rm::block::kSize];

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
