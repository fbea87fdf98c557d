// The file definition: its byte layout (stat and create) and the rules a
// definition must follow before a file is made from it.
#include "recman/internal/file_def.h"

#include <algorithm>

namespace recman {
namespace {

namespace sb = rm::stat_buffer;  // the stat buffer's offsets

// Little-endian fields of `bytes` bytes, as in common/byte_order.h. putWord
// writes only what fits in `out`, as a stat answer may be cut short by its
// buffer; getWord's callers check the length first.
void putWord(std::span<uint8_t> out, size_t at, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    // The lowest byte goes first, so 0x1234 in two bytes is stored as 34 12. Each byte is checked
    // against the end by itself, so a field that straddles the end of `out` is written in part.
    if (at + i < out.size()) out[at + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
  }
}

// `bytes` is at most 4, as the value is gathered in 32 bits. Nothing here checks that `at + bytes`
// lies inside `in`.
uint32_t getWord(std::span<const uint8_t> in, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
  return value;
}

// defProblem refuses a segment with a bit outside this set, so a new segment flag has to be added
// here before a file can use it.
constexpr uint16_t kKnownSegmentFlags = kSegDuplicates | kSegModifiable | kSegBinary |
                                        kSegMoreSegments | kSegAlternate | kSegDescending |
                                        kSegExtendedType | kSegCaseInsensitive;

// The number of collating sequences the segments name.
size_t collationsNamed(const std::vector<SegmentDef>& segments) {
  size_t n = 0;
  for (const SegmentDef& s : segments) {
    // This takes the highest number plus one, not a count of distinct numbers: segments naming
    // sequences 0 and 2 give 3, because sequence 1 then has to be in the list too for the numbers
    // to match positions.
    if ((s.flags & kSegAlternate) && s.collation + 1u > n) n = s.collation + 1u;
  }
  return n;
}

bool isStringType(uint8_t t) { return t == kTypeString || t == kTypeZString; }

// What is wrong with the type, length and ordering of one segment, or "".
std::string segmentTypeProblem(const SegmentDef& s, size_t collations) {
  // Both integer types are signed and ordered alike. An unsigned binary key is not held to the
  // four integer lengths below and may, for instance, be 3 bytes long.
  const bool integer = s.type == kTypeInteger || s.type == kTypeAutoIncrement;
  if (!isStringType(s.type) && !integer && s.type != kTypeUnsignedBinary) {
    return "unknown key type";
  }
  if (integer && s.length != 1 && s.length != 2 && s.length != 4 && s.length != 8) {
    return "integer key not 1, 2, 4 or 8 bytes long";
  }
  // orderSegment looks at these two flags only for string types, so on a number they would have no
  // effect on the order.
  if (!isStringType(s.type) && (s.flags & (kSegCaseInsensitive | kSegAlternate))) {
    return "case or collating sequence on a numeric key";
  }
  if ((s.flags & kSegCaseInsensitive) && (s.flags & kSegAlternate)) {
    return "case-insensitive and a collating sequence";
  }
  // Sequences are numbered from 0, so with two of them 0 and 1 are valid and 2 is refused. With
  // none, any segment flagged kSegAlternate is refused.
  if ((s.flags & kSegAlternate) && s.collation >= collations) return "no such collating sequence";
  return "";
}
// These flags describe a whole key. OpenFile::load takes them from a key's first segment alone,
// which is why defProblem wants all segments of a key to agree on them.
constexpr uint16_t kKeyWideFlags = kSegDuplicates | kSegModifiable;

}  // namespace

int FileDef::keyCount() const {
  int keys = 0;
  for (const SegmentDef& s : segments) {
    // A key ends at the segment without kSegMoreSegments, so counting those segments counts the
    // keys: three segments of which only the first has the flag make two keys.
    if ((s.flags & kSegMoreSegments) == 0) ++keys;
  }
  return keys;
}

// Lays out the header, then the segments, then the collating sequences. The result is the length
// of the whole layout even when `out` is shorter, so a caller can tell from it that the answer was
// cut.
size_t encodeFileDef(const FileDef& def, std::span<uint8_t> out) {
  const size_t needed = kDefHeaderSize + kDefSegmentSize * def.segments.size() +
                        kDefCollationSize * collationsNamed(def.segments);
  // Zeroing first gives bytes that no field covers a fixed value. Bytes of `out` past the
  // definition stay as they were.
  for (size_t i = 0; i < needed && i < out.size(); ++i) out[i] = 0;
  putWord(out, sb::kRecordLength, def.recordLength, 2);
  putWord(out, sb::kPageSize, def.pageSize, 2);
  // This is the number of keys, not of segments; decodeFileDef finds where each key ends from the
  // segment flags.
  putWord(out, sb::kKeyCount, static_cast<uint32_t>(def.keyCount()), 2);
  putWord(out, sb::kRecordCount, def.recordCount, 4);
  putWord(out, sb::kFlags, def.flags, 2);
  size_t at = kDefHeaderSize;
  for (const SegmentDef& s : def.segments) {
    putWord(out, at + sb::kSegmentPosition, s.position, 2);
    putWord(out, at + sb::kSegmentLength, s.length, 2);
    putWord(out, at + sb::kSegmentFlags, s.flags, 2);
    putWord(out, at + sb::kSegmentUniqueValues, s.uniqueValues, 4);
    putWord(out, at + sb::kSegmentType, s.type, 1);
    putWord(out, at + sb::kSegmentCollation, (s.flags & kSegAlternate) ? s.collation : 0, 1);
    at += kDefSegmentSize;
  }
  // A segment may name a sequence that `collations` does not hold, so the loop stops at the
  // shorter of the two.
  for (size_t c = 0; c < collationsNamed(def.segments) && c < def.collations.size(); ++c) {
    const Collation& col = def.collations[c];
    putWord(out, at, kCollationMark, 1);
    // After the mark byte come the 8 bytes of the name, so the weights start at offset 9, where
    // decodeFileDef looks for them.
    for (size_t i = 0; i < col.name.size(); ++i) putWord(out, at + 1 + i, col.name[i], 1);
    for (size_t i = 0; i < col.table.size(); ++i) putWord(out, at + 9 + i, col.table[i], 1);
    at += kDefCollationSize;
  }
  return at;
}

// Checks the layout only; defProblem judges the values. A key count of zero, for example, decodes
// well and is refused there as "no key". The result is built aside, so `*def` is unchanged when
// this returns false.
bool decodeFileDef(std::span<const uint8_t> in, FileDef* def) {
  if (in.size() < kDefHeaderSize) return false;
  FileDef result;
  result.recordLength = static_cast<uint16_t>(getWord(in, sb::kRecordLength, 2));
  result.pageSize = static_cast<uint16_t>(getWord(in, sb::kPageSize, 2));
  const uint32_t keys = getWord(in, sb::kKeyCount, 2);
  result.recordCount = getWord(in, sb::kRecordCount, 4);
  result.flags = static_cast<uint16_t>(getWord(in, sb::kFlags, 2));
  size_t at = kDefHeaderSize;
  for (uint32_t k = 0; k < keys; ++k) {
    for (;;) {
      // Tested before every segment is read, since the key count and the flags come from the
      // input. The limit on segments also ends the loops early when the count is absurd.
      if (at + kDefSegmentSize > in.size() ||
          result.segments.size() >= static_cast<size_t>(kMaxSegments)) {
        return false;
      }
      SegmentDef s;
      s.position = static_cast<uint16_t>(getWord(in, at + sb::kSegmentPosition, 2));
      s.length = static_cast<uint16_t>(getWord(in, at + sb::kSegmentLength, 2));
      s.flags = static_cast<uint16_t>(getWord(in, at + sb::kSegmentFlags, 2));
      s.uniqueValues = getWord(in, at + sb::kSegmentUniqueValues, 4);
      s.type = in[at + sb::kSegmentType];
      s.collation = (s.flags & kSegAlternate) ? in[at + sb::kSegmentCollation] : 0;
      result.segments.push_back(s);
      at += kDefSegmentSize;
      if ((s.flags & kSegMoreSegments) == 0) break;
    }
  }
  // The layout stores no count of sequences; it follows from the segments, so they must all be
  // read first.
  const size_t collations = collationsNamed(result.segments);
  if (collations > kMaxCollations) return false;
  for (size_t c = 0; c < collations; ++c, at += kDefCollationSize) {
    if (at + kDefCollationSize > in.size() || in[at] != kCollationMark) return false;
    Collation col;
    std::copy(in.begin() + static_cast<long>(at + 1), in.begin() + static_cast<long>(at + 9),
              col.name.begin());
    std::copy(in.begin() + static_cast<long>(at + 9),
              in.begin() + static_cast<long>(at + kDefCollationSize), col.table.begin());
    result.collations.push_back(col);
  }
  *def = std::move(result);
  return true;
}

// Returns the first problem found. Besides guarding a new file, it is run by OpenFile::load on the
// definition read from an existing one.
std::string defProblem(const FileDef& def) {
  if (def.recordLength < 4) return "record length under 4";
  if (def.pageSize < 512 || def.pageSize > 4096 || def.pageSize % 512 != 0) {
    return "page size not a multiple of 512 from 512 to 4096";
  }
  if ((def.flags & ~kFileVariableLength) != 0) return "unknown file flags";
  // This has to come before the look at the last segment below, which needs a non-empty list.
  if (def.segments.empty()) return "no key";
  if (def.segments.size() > static_cast<size_t>(kMaxSegments)) return "too many segments";
  if ((def.segments.back().flags & kSegMoreSegments) != 0) return "last key unfinished";
  if (def.keyCount() > kMaxKeys) return "too many keys";
  if (def.collations.size() > kMaxCollations) return "too many collating sequences";
  size_t keyLength = 0;
  for (size_t i = 0; i < def.segments.size(); ++i) {
    const SegmentDef& s = def.segments[i];
    if ((s.flags & ~kKnownSegmentFlags) != 0) return "unknown segment flags";
    if (std::string problem = segmentTypeProblem(s, def.collations.size()); !problem.empty()) {
      return problem;
    }
    // Positions count from 1. In a record of 8 bytes, position 5 with length 4 ends at 5 - 1 + 4 =
    // 8 and fits; position 6 ends at 9 and does not. Zero is refused separately, as the
    // subtraction would wrap and the sum could pass.
    if (s.length == 0 || s.position == 0 ||
        static_cast<uint32_t>(s.position) - 1u + s.length > def.recordLength) {
      return "segment outside the record";
    }
    const bool continues = i > 0 && (def.segments[i - 1].flags & kSegMoreSegments) != 0;
    if (continues &&
        (s.flags & kKeyWideFlags) != (def.segments[i - 1].flags & kKeyWideFlags)) {
      return "segments of one key disagree on duplicates or modifiable";
    }
    // The length adds up over the segments of one key and starts again with the next key, so
    // segments of 200 and 56 bytes are too long together but fine as two keys.
    keyLength = continues ? keyLength + s.length : s.length;
    if (keyLength > 255) return "key longer than 255 bytes";
  }
  return "";
}

}  // namespace recman
