// How a record's bytes are kept in the `data` column of the records table
// (internal to the engine). From schema version 3 on, a fixed-length
// record is stored without its trailing zero bytes and given back at the
// file's record length, the missing bytes zero; a record of all zero bytes
// is an empty value. Files of earlier versions store every record whole,
// and a variable-length record is always stored exactly as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recman/types.h"

namespace recman {

// The first schema version that stores fixed-length records without their
// zero tail.
constexpr uint32_t kTrimmedRecordsVersion = 3;

class RecordCodec {
 public:
  RecordCodec() = default;
  RecordCodec(const FileDef& def, uint32_t schemaVersion);

  // The number of leading bytes of `record` (a record of its stored length:
  // the record length for a fixed-length file) that go into the column.
  size_t storedSize(std::span<const uint8_t> record) const;

  // The record's length as a get returns it, from its stored bytes.
  size_t fullSize(size_t storedSize) const { return trims_ ? recordLength_ : storedSize; }

  // Whether `storedSize` bytes can be a stored record of this file.
  bool holds(size_t storedSize) const;

  // Writes the record stored as `stored` into `data`, never past its end,
  // zero-filling what its zero tail was. Sets *dataLength to the bytes
  // written; kDataBufferTooShort when the whole record does not fit.
  Status expand(std::span<const uint8_t> stored, std::span<uint8_t> data,
                size_t* dataLength) const;

  bool trims() const { return trims_; }

 private:
  bool trims_ = false;
  bool variable_ = false;
  size_t recordLength_ = 0;
};

}  // namespace recman
