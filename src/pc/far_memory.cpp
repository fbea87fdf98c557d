// The map of lent far addresses. Each lent buffer gets a segment of its own,
// handed out upwards from 1000h; the video area A000h-BFFFh is never lent, so
// B800h and B000h always reach the text buffers.
#include "pc/far_memory.h"

#include "pc/video.h"

namespace pc {
namespace far_map {

constexpr uint16_t kVideoAreaEnd = 0xBFFF;
constexpr size_t kVideoAreaSegments = kVideoAreaEnd - kVideoAreaStart + 1u;
constexpr size_t kLendableSegments = 0x10000u - kFirstLentSegment - kVideoAreaSegments;

// Room for every lendable segment (its pages are touched only as far as a
// call fills it), rather than a container behind a function's guard.
Lent lent[kLendableSegments];
size_t lentCount = 0;

}  // namespace far_map

namespace {

using namespace far_map;

constexpr size_t kTextBufferBytes = kScreenCells * 2;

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

namespace far_map {

// Lending once the segments below the video area are all taken: a buffer
// already lent keeps its segment, else it gets the next one past the area.
FarAddress lendAnew(void* buffer, size_t length) {
  for (size_t i = 0; i < lentCount; ++i) {
    if (lent[i].data == buffer) {
      if (length > lent[i].length) lent[i].length = length;
      return FarAddress{0, segmentOfIndex(i)};
    }
  }
  if (lentCount >= kLendableSegments) return FarAddress{};
  lent[lentCount] = Lent{static_cast<uint8_t*>(buffer), length};
  return FarAddress{0, segmentOfIndex(lentCount++)};
}

// The addresses resolveFarAddress does not settle inline: 0000:0000, lent
// segments past the video area and the text buffers.
bool resolveElsewhere(FarAddress address, FarSpan* span) {
  if (address.isNull()) return false;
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

}  // namespace far_map

void clearFarAddresses() { lentCount = 0; }

}  // namespace pc
