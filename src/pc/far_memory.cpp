// The map of lent far addresses. Each lent buffer gets a segment of its own,
// handed out upwards from 1000h; the video area A000h-BFFFh is never lent, so
// B800h and B000h always reach the text buffers.
#include "pc/far_memory.h"

#include "common/byte_order.h"
#include "pc/video.h"

namespace pc {
namespace {

struct Lent {
  uint8_t* data;
  size_t length;
};

constexpr uint16_t kFirstLentSegment = 0x1000;
constexpr uint16_t kVideoAreaStart = 0xA000;
constexpr uint16_t kVideoAreaEnd = 0xBFFF;
constexpr size_t kVideoAreaSegments = kVideoAreaEnd - kVideoAreaStart + 1u;
constexpr size_t kLendableSegments = 0x10000u - kFirstLentSegment - kVideoAreaSegments;
constexpr size_t kTextBufferBytes = kScreenCells * 2;

// The buffers lent in the current call, in the order lent: entry i has the
// i-th lendable segment. Every record manager call lends a handful and looks
// them up again, so the map is a plain table with room for every lendable
// segment (its pages are touched only as far as a call fills it) rather than
// a container behind a function's guard.
Lent lent[kLendableSegments];
size_t lentCount = 0;

uint16_t segmentOfIndex(size_t index) {
  size_t segment = kFirstLentSegment + index;
  if (segment >= kVideoAreaStart) segment += kVideoAreaSegments;
  return static_cast<uint16_t>(segment);
}

// The index of a lent segment, or -1 for a segment that cannot be lent.
long indexOfSegment(uint16_t segment) {
  if (segment < kFirstLentSegment) return -1;
  if (segment < kVideoAreaStart) return segment - kFirstLentSegment;
  if (segment <= kVideoAreaEnd) return -1;
  return static_cast<long>(segment - kFirstLentSegment - kVideoAreaSegments);
}

bool resolveTextBuffer(FarAddress address, FarSpan* span) {
  uint16_t* cells = textBuffer(address.segment);
  if (cells == nullptr || address.offset >= kTextBufferBytes) return false;
  span->data = reinterpret_cast<uint8_t*>(cells) + address.offset;
  span->length = kTextBufferBytes - address.offset;
  return true;
}

}  // namespace

void storeFarAddress(uint8_t* bytes, FarAddress address) {
  storeLe16(bytes, address.offset);
  storeLe16(bytes + 2, address.segment);
}

FarAddress loadFarAddress(const uint8_t* bytes) {
  FarAddress address;
  address.offset = loadLe16(bytes);
  address.segment = loadLe16(bytes + 2);
  return address;
}

FarAddress lendFarAddress(void* buffer, size_t length) {
  if (buffer == nullptr) return FarAddress{};
  for (size_t i = 0; i < lentCount; ++i) {
    if (lent[i].data == buffer) {
      // A second lending may see a different length; the longer one holds.
      if (length > lent[i].length) lent[i].length = length;
      return FarAddress{0, segmentOfIndex(i)};
    }
  }
  if (lentCount >= kLendableSegments) return FarAddress{};
  lent[lentCount] = Lent{static_cast<uint8_t*>(buffer), length};
  return FarAddress{0, segmentOfIndex(lentCount++)};
}

FarAddress farAddressPlus(FarAddress address, uint16_t delta) {
  address.offset = static_cast<uint16_t>(address.offset + delta);
  return address;
}

bool resolveFarAddress(FarAddress address, FarSpan* span) {
  if (address.isNull()) return false;
  // Lent segments and the text buffers' segments never meet, so the lent
  // ones, which every record manager call uses, are looked at first.
  const long index = indexOfSegment(address.segment);
  if (index < 0 || static_cast<size_t>(index) >= lentCount) {
    return resolveTextBuffer(address, span);
  }
  const Lent& found = lent[static_cast<size_t>(index)];
  if (address.offset >= found.length) return false;
  span->data = found.data + address.offset;
  span->length = found.length - address.offset;
  return true;
}

void clearFarAddresses() { lentCount = 0; }

}  // namespace pc
