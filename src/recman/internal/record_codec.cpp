// The stored form of a record; see record_codec.h.
#include "recman/internal/record_codec.h"

#include <cstring>

namespace recman {

// Drops and restores the zero tail of fixed-length records by length arithmetic alone: storedSize
// finds the cut, and expand refills up to the size fullSize gives. Both follow trims_, settled
// once here.
RecordCodec::RecordCodec(const FileDef& def, uint32_t schemaVersion)
    : variable_((def.flags & kFileVariableLength) != 0), recordLength_(def.recordLength) {
  trims_ = !variable_ && schemaVersion >= kTrimmedRecordsVersion;
}

size_t RecordCodec::storedSize(std::span<const uint8_t> record) const {
  size_t size = record.size();
  if (!trims_) return size;
  while (size > 0 && record[size - 1] == 0) --size;
  return size;
}

bool RecordCodec::holds(size_t storedSize) const {
  if (variable_) return storedSize >= recordLength_;
  return trims_ ? storedSize <= recordLength_ : storedSize == recordLength_;
}

Status RecordCodec::expand(std::span<const uint8_t> stored, std::span<uint8_t> data,
                           size_t* dataLength) const {
  const size_t full = fullSize(stored.size());
  const size_t written = full < data.size() ? full : data.size();
  // With trimming on, a record length of 8, 2 stored bytes and a 5-byte buffer, `written` is 5 and
  // `copied` is 2, so three zeros follow and the status is kDataBufferTooShort.
  const size_t copied = stored.size() < written ? stored.size() : written;
  if (copied > 0) std::memcpy(data.data(), stored.data(), copied);
  if (written > copied) std::memset(data.data() + copied, 0, written - copied);
  *dataLength = written;
  return full > data.size() ? kDataBufferTooShort : kOk;
}

}  // namespace recman
