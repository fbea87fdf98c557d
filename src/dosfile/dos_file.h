// Data files of the DOS record manager, read-only: the pre-6.x format
// (version byte 3, 4 or 5; pages updated in place, deleted slots on a chain)
// and the 6.x format (versions 0x0600 and 0x0610; two header copies, shadow
// pages found through page allocation tables). A Reader opens a file, reads
// its definition and hands out every live record, fixed part and variable
// tail joined, in the file's physical order. Whatever the file cannot be read
// for certain (an unknown version, compression, a chain that loops, a count
// that does not add up...) is refused with a short reason; nothing is guessed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dosfile {

// Key flags as the file stores them.
constexpr uint16_t kKeyDuplicates = 0x0001;
constexpr uint16_t kKeyModifiable = 0x0002;
constexpr uint16_t kKeyBinary = 0x0004;  // old-style binary, without kKeyExtendedType
constexpr uint16_t kKeyNull = 0x0008;
constexpr uint16_t kKeyMoreSegments = 0x0010;
constexpr uint16_t kKeyAlternate = 0x0020;  // alternate collating sequence
constexpr uint16_t kKeyDescending = 0x0040;
constexpr uint16_t kKeySupplemental = 0x0080;
constexpr uint16_t kKeyExtendedType = 0x0100;
constexpr uint16_t kKeyAnyNull = 0x0200;
constexpr uint16_t kKeyNoCase = 0x0400;  // with kKeyAlternate: a numbered sequence

// Extended key types (the byte beside the flags).
enum ExtendedType : uint8_t {
  kExtString = 0,
  kExtInteger = 1,
  kExtFloat = 2,
  kExtDate = 3,
  kExtTime = 4,
  kExtDecimal = 5,
  kExtMoney = 6,
  kExtLogical = 7,
  kExtNumeric = 8,
  kExtBfloat = 9,
  kExtLstring = 10,
  kExtZstring = 11,
  kExtUnsignedBinary = 14,
  kExtAutoIncrement = 15,
};

enum class Format { kPre6, kV6 };

struct Segment {
  uint16_t offset = 0;  // from 0, in the record as the application sees it
  uint16_t length = 0;
  uint16_t flags = 0;        // the key flags above
  uint8_t extendedType = 0;  // meaningful with kKeyExtendedType
  int collation = -1;        // index into Definition::collations, or -1
};

// An alternate collating sequence: its 8-byte name and the weight of each byte.
struct Collation {
  std::array<uint8_t, 8> name{};
  std::array<uint8_t, 256> table{};
};

struct Definition {
  Format format = Format::kPre6;
  uint16_t version = 0;  // pre-6.x: the version byte; 6.x: the version word
  uint16_t pageSize = 0;
  uint16_t recordLength = 0;    // the fixed part
  uint16_t physicalLength = 0;  // a record slot
  uint16_t fileFlags = 0;
  bool variable = false;
  uint32_t recordCount = 0;  // as the header says
  int keyCount = 0;
  std::vector<Segment> segments;  // all keys' segments in key order
  std::vector<Collation> collations;
};

// "pre-6.x format, version byte 3" or "6.x format, version 0x0610".
std::string formatName(const Definition& def);

// What the first bytes of the file at `path` say it is: the format name of a
// DOS record-manager file ("6.x format, version 0x0600"), or "" when the file
// is not one (or cannot be read).
std::string identify(const std::string& path);

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens the file read-only and reads its definition. False, with the
  // reason, when it is not a file this reader can read for certain.
  bool open(const std::string& path, std::string* reason);
  const Definition& definition() const;

  // Hands each live record to `sink`, in the file's physical order. False,
  // with the reason, on a fault in the file, when the records found do not
  // equal the header's count, or when `sink` returns false (`reason` then
  // left as the sink set it).
  using Sink = std::function<bool(std::span<const uint8_t> record, std::string* reason)>;
  bool readRecords(const Sink& sink, std::string* reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dosfile
