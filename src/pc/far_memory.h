// Far addresses: a 16-bit offset and a 16-bit segment, as the record manager's
// parameter block stores them (offset first, little-endian). Host buffers get
// far addresses for the length of one call: each buffer its own segment at
// offset 0, so byte 38 of a buffer is that segment, offset 38. The map knows
// each buffer's length, so a service can refuse to read or write past it.
// Segments B800h and B000h are the colour and monochrome text buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

struct FarAddress {
  uint16_t offset = 0;
  uint16_t segment = 0;

  bool isNull() const { return offset == 0 && segment == 0; }
  friend bool operator==(const FarAddress&, const FarAddress&) = default;
};

// Stores a far address into 4 bytes (offset low, offset high, segment low,
// segment high) and reads one back.
void storeFarAddress(uint8_t* bytes, FarAddress address);
FarAddress loadFarAddress(const uint8_t* bytes);

// The bytes a far address reaches: `data` points at the addressed byte and
// `length` counts the bytes from there to the end of its buffer.
struct FarSpan {
  uint8_t* data = nullptr;
  size_t length = 0;
};

// Lends `buffer` (of `length` bytes) a far address until the map is cleared.
// A null buffer gets 0000:0000. Lending the same buffer twice gives the same
// segment.
FarAddress lendFarAddress(void* buffer, size_t length);

// Adds `delta` to the offset of an address (wrapping in 16 bits, as a real
// far pointer does).
FarAddress farAddressPlus(FarAddress address, uint16_t delta);

// Resolves a far address. Returns false for 0000:0000, for a segment that is
// not lent or not a text buffer, and for an offset at or past the end of its
// buffer.
bool resolveFarAddress(FarAddress address, FarSpan* span);

// Forgets every lent buffer (the text buffers stay reachable).
void clearFarAddresses();

// Lends far addresses for the length of one call: clears the map when it goes
// out of scope.
class FarCallScope {
 public:
  FarCallScope() = default;
  ~FarCallScope() { clearFarAddresses(); }
  FarCallScope(const FarCallScope&) = delete;
  FarCallScope& operator=(const FarCallScope&) = delete;
};

}  // namespace pc
