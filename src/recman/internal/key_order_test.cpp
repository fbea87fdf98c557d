// The ordered forms of key segments: for each key type, values listed in
// the record manager's order must give ordered forms in byte order; and a
// file of ours keeps that order, with the collating sequence, across a close.
#include "recman/internal/key_order.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recman/engine.h"

namespace recman {
namespace {

// Vectors of bytes compare as unsigned bytes from the front, the way SQLite compares BLOBs, so the
// tests can use < on the result. `bytes` must hold at least `seg.length` bytes.
std::vector<uint8_t> ordered(const SegmentDef& seg, const std::vector<uint8_t>& bytes,
                             const Collation* collation = nullptr) {
  std::vector<uint8_t> out(seg.length);
  orderSegment(seg, collation, bytes.data(), out.data());
  return out;
}

// Keeps the low `length` bytes in two's complement: -300 in two bytes is D4 FE.
std::vector<uint8_t> littleEndian(int64_t value, size_t length) {
  std::vector<uint8_t> bytes(length);
  const uint64_t bits = static_cast<uint64_t>(value);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return bytes;
}

// The position keeps its default, as orderSegment does not use it; a test that makes a file sets
// it where needed.
SegmentDef seg(uint8_t type, uint16_t length, uint16_t flags = 0) {
  SegmentDef s;
  s.type = type;
  s.length = length;
  s.flags = flags;
  return s;
}

// Each value's ordered form sorts after the one before it.
void expectRising(const SegmentDef& s, const std::vector<std::vector<uint8_t>>& values,
                  const std::string& what, const Collation* collation = nullptr) {
  // Comparing neighbours is enough, because a strict order between each pair carries over to the
  // whole list. It also means that two equal forms fail.
  for (size_t i = 1; i < values.size(); ++i) {
    EXPECT_LT(ordered(s, values[i - 1], collation), ordered(s, values[i], collation))
        << what << " value " << i;
  }
}

// The values sit around zero and the byte boundaries, where raw bytes go wrong. In two bytes, -1,
// 255 and 256 become 7F FF, 80 FF and 81 00, which rise as the numbers do.
TEST(KeyOrderTest, IntegersByValue) {
  const struct {
    uint16_t length;
    std::vector<int64_t> values;
  } cases[] = {
      {1, {-128, -1, 0, 1, 127}},
      {2, {-32768, -300, -1, 0, 255, 256, 32767}},
      {4, {INT32_MIN, -70000, -1, 0, 1, 65536, INT32_MAX}},
      {8, {INT64_MIN, -(int64_t{1} << 40), -1, 0, 1, int64_t{1} << 40, INT64_MAX}},
  };
  for (const auto& c : cases) {
    for (uint8_t type : {kTypeInteger, kTypeAutoIncrement}) {
      std::vector<std::vector<uint8_t>> bytes;
      for (int64_t v : c.values) bytes.push_back(littleEndian(v, c.length));
      expectRising(seg(type, c.length), bytes, "integer of " + std::to_string(c.length));
      // Inverting every byte reverses the order, so the same values must rise when listed from
      // highest to lowest.
      std::reverse(bytes.begin(), bytes.end());
      expectRising(seg(type, c.length, kSegDescending), bytes, "descending integer");
    }
  }
}

TEST(KeyOrderTest, UnsignedBinaryByValue) {
  std::vector<std::vector<uint8_t>> bytes;
  for (int64_t v : {0LL, 1LL, 255LL, 256LL, 65535LL, 65536LL, 0x7FFFFFFFLL, 0xFFFFFFFFLL}) {
    bytes.push_back(littleEndian(v, 4));
  }
  // No sign bit is flipped for this type: 0xFFFFFFFF has to come last, whereas a signed integer
  // would read it as -1.
  expectRising(seg(kTypeUnsignedBinary, 4), bytes, "unsigned");
  // The values are 255, 256 and 65536 in a length that only unsigned binary allows among the
  // numeric types.
  expectRising(seg(kTypeUnsignedBinary, 3), {{0xFF, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "3 bytes");
}

TEST(KeyOrderTest, StringsByCaseAndCollatingSequence) {
  auto text = [](const char* t) { return std::vector<uint8_t>(t, t + 3); };
  // In plain byte order "ABD" would come first, since capitals precede small letters in ASCII.
  expectRising(seg(kTypeString, 3, kSegCaseInsensitive), {text("abc"), text("ABD"), text("abe")},
               "case-insensitive");
  EXPECT_EQ(ordered(seg(kTypeString, 3, kSegCaseInsensitive), text("aBc")),
            ordered(seg(kTypeString, 3, kSegCaseInsensitive), text("AbC")));
  expectRising(seg(kTypeZString, 3), {{'a', 0, 'z'}, {'a', 'a', 0}}, "zstring ends at its zero");
  // What follows the zero must not count, so both values give 'a', 0, 0 and are one key value.
  EXPECT_EQ(ordered(seg(kTypeZString, 3), {'a', 0, 'z'}),
            ordered(seg(kTypeZString, 3), {'a', 0, 'q'}));
  Collation backwards;
  // The weights run against the byte values: 'z' (122) gets 133 and 'a' (97) gets 158, so "zzz"
  // comes first.
  for (int b = 0; b < 256; ++b)
    backwards.table[static_cast<size_t>(b)] = static_cast<uint8_t>(255 - b);
  expectRising(seg(kTypeString, 3, kSegAlternate), {text("zzz"), text("zza"), text("aaa")},
               "collating sequence", &backwards);
  expectRising(seg(kTypeString, 3, kSegDescending), {text("zzz"), text("zza"), text("aaa")},
               "descending");
}

// Searches on an integer key and a key with a collating sequence, in a file
// closed and opened again.
TEST(KeyOrderTest, FileKeepsTheOrderAcrossOpens) {
  char pattern[] = "/tmp/key_order_test_XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::string path = (dir / "K.DAT").string();
  FileDef def;
  def.recordLength = 8;
  SegmentDef number = seg(kTypeInteger, 4, kSegDuplicates);
  SegmentDef name = seg(kTypeString, 4, kSegAlternate);
  // Positions count from 1, so this key covers the last four bytes of the record, right after the
  // integer.
  name.position = 5;
  Collation backwards;
  for (int b = 0; b < 256; ++b)
    backwards.table[static_cast<size_t>(b)] = static_cast<uint8_t>(255 - b);
  backwards.name = {'B', 'A', 'C', 'K', ' ', ' ', ' ', ' '};
  // Neither segment has kSegMoreSegments, so these are two keys: number 0 is the integer and
  // number 1 the name.
  def.segments = {number, name};
  def.collations = {backwards};
  ASSERT_EQ(kOk, create(path, def));
  Handle h = 0;
  ASSERT_EQ(kOk, open(path, &h));
  for (int32_t v : {7, -5, 300, -70000}) {
    std::vector<uint8_t> r = littleEndian(v, 4);
    // The low three bits give 'h', 'd', 'e' and 'a' for the four values. They must differ, because
    // the second key does not allow duplicates.
    const char letter = static_cast<char>('a' + (v & 7));
    r.insert(r.end(), 4, static_cast<uint8_t>(letter));
    ASSERT_EQ(kOk, insert(h, r));
  }
  ASSERT_EQ(kOk, close(h));
  // After reopening, the order and the sequence can come only from what the file itself keeps.
  ASSERT_EQ(kOk, open(path, &h, kModeReadOnly));
  FileDef stated;
  ASSERT_EQ(kOk, stat(h, &stated));
  ASSERT_EQ(1u, stated.collations.size());
  EXPECT_EQ(backwards, stated.collations[0]);
  // No record has -6, so the search must move up to the next value, -5, and not to -70000 or a
  // positive number.
  std::vector<uint8_t> key = littleEndian(-6, 4), data(8);
  size_t got = 0;
  ASSERT_EQ(kOk, get(h, kGetGreaterOrEqual, 0, key, data, &got));
  EXPECT_EQ(littleEndian(-5, 4), key);  // the key buffer holds the record's bytes
  // Under the reversed sequence the first record by key 1 is the one with the highest letter, here
  // 'h' from the value 7.
  ASSERT_EQ(kOk, get(h, kGetFirst, 1, {}, data, &got));
  // The integer of the record found serves only to name it if the check below fails.
  int32_t first = 0;
  std::memcpy(&first, data.data(), 4);
  char highest = 0;
  for (int32_t v : {7, -5, 300, -70000})
    highest = std::max(highest, static_cast<char>('a' + (v & 7)));
  EXPECT_EQ(highest, static_cast<char>(data[4])) << first;
  close(h);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace recman
