// Far addresses: a 16-bit offset and a 16-bit segment, as the record manager's
// parameter block stores them (offset first, little-endian). Host buffers get
// far addresses for the length of one call: each buffer its own segment at
// offset 0, so byte 38 of a buffer is that segment, offset 38. The map knows
// each buffer's length, so a service can refuse to read or write past it.
// Segments B800h and B000h are the colour and monochrome text buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

namespace pc {

struct FarAddress {
  uint16_t offset = 0;
  uint16_t segment = 0;

  bool isNull() const { return offset == 0 && segment == 0; }
  friend bool operator==(const FarAddress&, const FarAddress&) = default;
};

// Stores a far address into 4 bytes (offset low, offset high, segment low,
// segment high) and reads one back. Inline: every record manager call
// stores and loads a handful.
inline void storeFarAddress(uint8_t* bytes, FarAddress address) {
  storeLe16(bytes, address.offset);
  storeLe16(bytes + 2, address.segment);
}

inline FarAddress loadFarAddress(const uint8_t* bytes) {
  return FarAddress{loadLe16(bytes), loadLe16(bytes + 2)};
}

// The bytes a far address reaches: `data` points at the addressed byte and
// `length` counts the bytes from there to the end of its buffer.
struct FarSpan {
  uint8_t* data = nullptr;
  size_t length = 0;
};

// The map behind lendFarAddress and resolveFarAddress, whose common cases
// are inline (every record manager call lends and resolves a handful):
// the buffers lent in the current call, in the order lent, entry i holding
// the i-th lendable segment. far_memory.cpp has the rest.
namespace far_map {
struct Lent {
  uint8_t* data;
  size_t length;
};
constexpr uint16_t kFirstLentSegment = 0x1000;
constexpr uint16_t kVideoAreaStart = 0xA000;  // A000h-BFFFh is never lent
extern Lent lent[];
extern size_t lentCount;
FarAddress lendAnew(void* buffer, size_t length);  // once the first segments are taken
bool resolveElsewhere(FarAddress address, FarSpan* span);
}  // namespace far_map

// Lends `buffer` (of `length` bytes) a far address until the map is cleared.
// A null buffer gets 0000:0000. Lending the same buffer twice gives the same
// segment.
inline FarAddress lendFarAddress(void* buffer, size_t length) {
  using namespace far_map;
  if (buffer == nullptr) return FarAddress{};
  const size_t count = lentCount;  // read once: the table's stores cannot change it
  if (count >= kVideoAreaStart - kFirstLentSegment) return lendAnew(buffer, length);
  for (size_t i = 0; i < count; ++i) {
    if (lent[i].data == buffer) {
      // A second lending may see a different length; the longer one holds.
      if (length > lent[i].length) lent[i].length = length;
      return FarAddress{0, static_cast<uint16_t>(kFirstLentSegment + i)};
    }
  }
  lent[count] = Lent{static_cast<uint8_t*>(buffer), length};
  lentCount = count + 1;
  return FarAddress{0, static_cast<uint16_t>(kFirstLentSegment + count)};
}

// Adds `delta` to the offset of an address (wrapping in 16 bits, as a real
// far pointer does).
inline FarAddress farAddressPlus(FarAddress address, uint16_t delta) {
  address.offset = static_cast<uint16_t>(address.offset + delta);
  return address;
}

// Resolves a far address. Returns false for 0000:0000, for a segment that is
// not lent or not a text buffer, and for an offset at or past the end of its
// buffer.
inline bool resolveFarAddress(FarAddress address, FarSpan* span) {
  using namespace far_map;
  // Lent segments below the video area, which every record manager call
  // uses, are looked at first; they never meet the text buffers' segments.
  const size_t index = static_cast<size_t>(address.segment) - kFirstLentSegment;
  if (address.segment < kFirstLentSegment || address.segment >= kVideoAreaStart ||
      index >= lentCount) {
    return resolveElsewhere(address, span);
  }
  const Lent& found = lent[index];
  if (address.offset >= found.length) return false;
  span->data = found.data + address.offset;
  span->length = found.length - address.offset;
  return true;
}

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
