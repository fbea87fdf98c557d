// The file specification: its byte layout (stat and create) and the rules a
// specification must follow before a file is made from it.
#include "recman/file_spec.h"

namespace recman {
namespace {

// Stores the low bytes of the value lowest byte first, so 0x1234 in two bytes becomes 34 12. Bytes
// that would fall past the end of the buffer are dropped, which lets encodeFileSpec fill a short
// buffer as far as it goes.
void putWord(std::span<uint8_t> out, size_t at, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    if (at + i < out.size()) out[at + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
  }
}

// Reads without a bounds check, so the caller must first make sure that at + bytes lies within the
// input.
uint32_t getWord(std::span<const uint8_t> in, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
  return value;
}

constexpr uint16_t kKnownSegmentFlags = kSegDuplicates | kSegModifiable | kSegBinary |
                                        kSegMoreSegments | kSegExtendedType |
                                        kSegCaseInsensitive;
// These flags describe a whole key, so specProblem wants them equal on all its segments.
constexpr uint16_t kKeyWideFlags = kSegDuplicates | kSegModifiable;

}  // namespace

// A key ends at the segment without kSegMoreSegments, so counting those segments counts the keys;
// a last key left unfinished is not counted.
int FileSpec::keyCount() const {
  int keys = 0;
  for (const SegmentSpec& s : segments) {
    if ((s.flags & kSegMoreSegments) == 0) ++keys;
  }
  return keys;
}

// Returns the full size needed even when the buffer is shorter, so a result above out.size() means
// the output was cut off.
size_t encodeFileSpec(const FileSpec& spec, std::span<uint8_t> out) {
  const size_t needed = kSpecHeaderSize + kSpecSegmentSize * spec.segments.size();
  // Clears bytes that no field below writes, so they don't keep the buffer's old contents.
  for (size_t i = 0; i < needed && i < out.size(); ++i) out[i] = 0;
  putWord(out, 0, spec.recordLength, 2);
  putWord(out, 2, spec.pageSize, 2);
  putWord(out, 4, static_cast<uint32_t>(spec.keyCount()), 2);
  putWord(out, 6, spec.recordCount, 4);
  putWord(out, 10, spec.flags, 2);
  size_t at = kSpecHeaderSize;
  for (const SegmentSpec& s : spec.segments) {
    putWord(out, at, s.position, 2);
    putWord(out, at + 2, s.length, 2);
    putWord(out, at + 4, s.flags, 2);
    putWord(out, at + 6, s.uniqueValues, 4);
    putWord(out, at + 10, s.type, 1);
    at += kSpecSegmentSize;
  }
  return needed;
}

// Checks only that the bytes hold complete segments; value rules are left to specProblem. On
// failure *spec stays untouched.
bool decodeFileSpec(std::span<const uint8_t> in, FileSpec* spec) {
  if (in.size() < kSpecHeaderSize) return false;
  FileSpec result;
  result.recordLength = static_cast<uint16_t>(getWord(in, 0, 2));
  result.pageSize = static_cast<uint16_t>(getWord(in, 2, 2));
  const uint32_t keys = getWord(in, 4, 2);
  result.recordCount = getWord(in, 6, 4);
  result.flags = static_cast<uint16_t>(getWord(in, 10, 2));
  size_t at = kSpecHeaderSize;
  for (uint32_t k = 0; k < keys; ++k) {
    for (;;) {
      // Must come before the reads below, and it also bounds the loop when the segments never end
      // a key.
      if (at + kSpecSegmentSize > in.size() ||
          result.segments.size() >= static_cast<size_t>(kMaxSegments)) {
        return false;
      }
      SegmentSpec s;
      s.position = static_cast<uint16_t>(getWord(in, at, 2));
      s.length = static_cast<uint16_t>(getWord(in, at + 2, 2));
      s.flags = static_cast<uint16_t>(getWord(in, at + 4, 2));
      s.uniqueValues = getWord(in, at + 6, 4);
      s.type = in[at + 10];
      result.segments.push_back(s);
      at += kSpecSegmentSize;
      // The header counts keys, not segments: with two keys, the first in two parts, three
      // segments are read.
      if ((s.flags & kSegMoreSegments) == 0) break;
    }
  }
  *spec = std::move(result);
  return true;
}

// Returns the first broken rule, or an empty string if the specification is acceptable.
std::string specProblem(const FileSpec& spec) {
  if (spec.recordLength < 4) return "record length under 4";
  if (spec.pageSize < 512 || spec.pageSize > 4096 || spec.pageSize % 512 != 0) {
    return "page size not a multiple of 512 from 512 to 4096";
  }
  if ((spec.flags & ~kFileVariableLength) != 0) return "unknown file flags";
  if (spec.segments.empty()) return "no key";
  if (spec.segments.size() > static_cast<size_t>(kMaxSegments)) return "too many segments";
  if ((spec.segments.back().flags & kSegMoreSegments) != 0) return "last key unfinished";
  if (spec.keyCount() > kMaxKeys) return "too many keys";
  size_t keyLength = 0;
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    const SegmentSpec& s = spec.segments[i];
    if ((s.flags & ~kKnownSegmentFlags) != 0) return "unknown segment flags";
    if (s.type != kTypeString && s.type != kTypeZString) return "unknown key type";
    // Positions count from 1: in a 6-byte record, position 5 with length 2 fits (4 + 2 = 6),
    // position 6 does not. Zero is refused first because subtracting 1 would wrap around.
    if (s.length == 0 || s.position == 0 ||
        static_cast<uint32_t>(s.position) - 1u + s.length > spec.recordLength) {
      return "segment outside the record";
    }
    const bool continues = i > 0 && (spec.segments[i - 1].flags & kSegMoreSegments) != 0;
    if (continues &&
        (s.flags & kKeyWideFlags) != (spec.segments[i - 1].flags & kKeyWideFlags)) {
      return "segments of one key disagree on duplicates or modifiable";
    }
    // The sum restarts with each key, so segments of 200 and 56 bytes fail as one key but pass as
    // two.
    keyLength = continues ? keyLength + s.length : s.length;
    if (keyLength > 255) return "key longer than 255 bytes";
  }
  return "";
}

}  // namespace recman
