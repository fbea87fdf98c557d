// The map of lent far addresses. Each lent buffer gets a segment of its own,
// handed out upwards from 1000h; the video area A000h-BFFFh is never lent, so
// B800h and B000h always reach the text buffers.
#include "pc/far_memory.h"

#include <unordered_map>
#include <vector>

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
constexpr size_t kTextBufferBytes = kScreenCells * 2;

struct FarMap {
  std::unordered_map<uint16_t, Lent> bySegment;
  std::unordered_map<const void*, uint16_t> byBuffer;
  uint32_t nextSegment = kFirstLentSegment;
};

FarMap& farMap() {
  static FarMap map;
  return map;
}

// The next free segment, or 0 when every one is lent.
uint16_t takeSegment(FarMap& map) {
  if (map.nextSegment >= kVideoAreaStart && map.nextSegment <= kVideoAreaEnd) {
    map.nextSegment = kVideoAreaEnd + 1u;
  }
  if (map.nextSegment > 0xFFFFu) return 0;
  return static_cast<uint16_t>(map.nextSegment++);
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
  bytes[0] = static_cast<uint8_t>(address.offset & 0xFF);
  bytes[1] = static_cast<uint8_t>(address.offset >> 8);
  bytes[2] = static_cast<uint8_t>(address.segment & 0xFF);
  bytes[3] = static_cast<uint8_t>(address.segment >> 8);
}

FarAddress loadFarAddress(const uint8_t* bytes) {
  FarAddress address;
  address.offset = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  address.segment = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
  return address;
}

FarAddress lendFarAddress(void* buffer, size_t length) {
  if (buffer == nullptr) return FarAddress{};
  FarMap& map = farMap();
  auto known = map.byBuffer.find(buffer);
  if (known != map.byBuffer.end()) {
    // A second lending may see a different length; the longer one holds.
    Lent& lent = map.bySegment[known->second];
    if (length > lent.length) lent.length = length;
    return FarAddress{0, known->second};
  }
  const uint16_t segment = takeSegment(map);
  if (segment == 0) return FarAddress{};
  map.bySegment[segment] = Lent{static_cast<uint8_t*>(buffer), length};
  map.byBuffer[buffer] = segment;
  return FarAddress{0, segment};
}

FarAddress farAddressPlus(FarAddress address, uint16_t delta) {
  address.offset = static_cast<uint16_t>(address.offset + delta);
  return address;
}

bool resolveFarAddress(FarAddress address, FarSpan* span) {
  if (address.isNull()) return false;
  if (resolveTextBuffer(address, span)) return true;
  const FarMap& map = farMap();
  auto found = map.bySegment.find(address.segment);
  if (found == map.bySegment.end()) return false;
  const Lent& lent = found->second;
  if (address.offset >= lent.length) return false;
  span->data = lent.data + address.offset;
  span->length = lent.length - address.offset;
  return true;
}

void clearFarAddresses() {
  FarMap& map = farMap();
  map.bySegment.clear();
  map.byBuffer.clear();
  map.nextSegment = kFirstLentSegment;
}

}  // namespace pc
