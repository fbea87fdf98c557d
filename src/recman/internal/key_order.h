// The order of key values. The engine stores each key's value in a form
// that SQLite's byte-by-byte comparison of BLOBs orders as the record manager
// orders the key: upper case for a case-insensitive segment, the weights of
// a collating sequence, integers big-endian with the sign bit flipped, every
// byte inverted for a descending segment.
#pragma once

#include <cstdint>

#include "recman/types.h"

namespace recman {

// Writes the ordered form of the segment's `seg.length` bytes `in` into
// `out` (which must not overlap `in`). `collation` is the segment's sequence
// (used with kSegAlternate).
void orderSegment(const SegmentDef& seg, const Collation* collation, const uint8_t* in,
                  uint8_t* out);

// Whether the ordered form may differ from the record's bytes.
bool segmentReorders(const SegmentDef& seg);

}  // namespace recman
