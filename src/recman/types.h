// The ground types of the record manager engine: the statuses, operation
// codes, flags and limits of the record manager's interface (named once, in
// common/record_manager_wire.h, and given recman:: names here), the file
// definition that create takes and stat gives, and its byte layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/record_manager_wire.h"

namespace recman {

// The statuses, operation codes, open modes, flags, types and limits of the
// record manager's interface (common/record_manager_wire.h), as recman:: names.
using Status = rm::Status;
using enum rm::Status;
using Operation = rm::Operation;
using enum rm::Operation;
using rm::kModeNormal;
using rm::kModeReadOnly;
using rm::kSegAlternate;
using rm::kSegBinary;
using rm::kSegCaseInsensitive;
using rm::kSegDescending;
using rm::kSegDuplicates;
using rm::kSegExtendedType;
using rm::kSegModifiable;
using rm::kSegMoreSegments;
using rm::kTypeAutoIncrement;
using rm::kTypeInteger;
using rm::kTypeString;
using rm::kTypeUnsignedBinary;
using rm::kTypeZString;
using rm::kFileVariableLength;
using rm::kMaxKeys;
using rm::kMaxSegments;

// One key segment. Position counts from 1.
struct SegmentDef {
  uint16_t position = 1;
  uint16_t length = 1;
  uint16_t flags = 0;
  uint32_t uniqueValues = 0;  // filled by stat; ignored by create
  uint8_t type = kTypeString;
  uint8_t collation = 0;  // with kSegAlternate: index into FileDef::collations
};

// An alternate collating sequence: a name and each byte's weight. A segment
// that uses one orders its bytes by weight (bytes of equal weight are equal).
struct Collation {
  std::array<uint8_t, 8> name{};
  std::array<uint8_t, 256> table{};
  bool operator==(const Collation&) const = default;
};

// A file definition: what create takes and stat gives. The segments of
// all keys in key order; a key's segments but its last carry kSegMoreSegments.
struct FileDef {
  uint16_t recordLength = 0;  // the fixed part for a variable-length file
  uint16_t pageSize = 4096;
  uint16_t flags = 0;
  uint32_t recordCount = 0;  // filled by stat; ignored by create
  std::vector<SegmentDef> segments;
  std::vector<Collation> collations;

  // Number of keys: segments without kSegMoreSegments.
  int keyCount() const;
};

// The stat/create layout's sizes (common/record_manager_wire.h).
using rm::kCollationMark;
using rm::kDefCollationSize;
using rm::kDefHeaderSize;
using rm::kDefSegmentSize;
using rm::kMaxCollations;

// Writes `def` in the layout into `out`, never past its end. Returns the
// number of bytes the whole layout needs.
size_t encodeFileDef(const FileDef& def, std::span<uint8_t> out);

// Reads a definition in the layout: the header's key count tells how many
// keys (and so segments) follow. Returns false when `in` ends too soon.
bool decodeFileDef(std::span<const uint8_t> in, FileDef* def);

using Handle = uint32_t;  // 0 is never a handle

}  // namespace recman
