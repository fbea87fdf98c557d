// The ordered form of key segments (see key_order.h).
#include "recman/internal/key_order.h"

#include <cstring>

namespace recman {
namespace {

uint8_t upper(uint8_t b) { return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 32) : b; }

// Strings: the bytes, with a zstring's bytes from its first zero on set to
// zero, then in upper case or through the collating sequence.
void orderString(const SegmentDef& seg, const Collation* collation, const uint8_t* in,
                 uint8_t* out) {
  bool ended = false;
  for (size_t j = 0; j < seg.length; ++j) {
    uint8_t b = in[j];
    ended = ended || (seg.type == kTypeZString && b == 0);
    if (ended) {
      out[j] = 0;
      continue;
    }
    if (seg.flags & kSegCaseInsensitive) b = upper(b);
    if ((seg.flags & kSegAlternate) && collation != nullptr) b = collation->table[b];
    out[j] = b;
  }
}

// Little-endian numbers: big-endian, and a signed one with its sign bit
// flipped, so that negative numbers come first.
void orderNumber(const SegmentDef& seg, const uint8_t* in, uint8_t* out) {
  for (size_t j = 0; j < seg.length; ++j) out[j] = in[seg.length - 1 - j];
  if (seg.type != kTypeUnsignedBinary) out[0] ^= 0x80;
}

}  // namespace

void orderSegment(const SegmentDef& seg, const Collation* collation, const uint8_t* in,
                  uint8_t* out) {
  if (seg.type == kTypeString || seg.type == kTypeZString) {
    orderString(seg, collation, in, out);
  } else {
    orderNumber(seg, in, out);
  }
  if (seg.flags & kSegDescending) {
    for (size_t j = 0; j < seg.length; ++j) out[j] = static_cast<uint8_t>(~out[j]);
  }
}

bool segmentReorders(const SegmentDef& seg) {
  return seg.type != kTypeString ||
         (seg.flags & (kSegCaseInsensitive | kSegAlternate | kSegDescending)) != 0;
}

}  // namespace recman
