// The reader of DOS record-manager data files. Layout (little-endian unless
// said otherwise; "WS32" is a 32-bit number stored high 16-bit word first):
//
// Page 0 (pre-6.x) or pages 0 and 1 (6.x) hold the file control record:
//   0x00 4  "\0\0\0\0" pre-6.x, "FC\0\0" 6.x     0x04 4  6.x: usage count
//   0x07 1  pre-6.x version byte                   0x08 2  page size
//   0x0A 2  0 (anything else is not understood)    0x10 4  pre-6.x: WS32 offset
//                                                          of the first deleted slot
//   0x14 2  keys   0x16 2  record length   0x18 2  slot length
//   0x1A 4  WS32 record count   0x22 2  pre-6.x: 0xFFFF marks an unfinished update
//   0x26 4  WS32 page count     0x38 1  0xFF variable length, 0xFD blank truncation
//   0x4A 2  6.x version word    0x76 1  6.x: keys in the key table
//   0x78 2  6.x: key table offset (one u16 per key: offset of its first segment entry)
//   0x106 2 file flags          0x110  pre-6.x: the 30-byte key segment entries
// A key segment entry: +0x08 flags, +0x14 offset (6.x: +2), +0x16 length,
// +0x19 byte and +0x1A u16: page of its collating sequence, +0x1C type.
//
// Pre-6.x pages: bytes 0-3 WS32 own page number, bit 15 of u16@4 marks a data
// page; slots from byte 6. 6.x pages: bytes 0-3 the logical page number
// (b0 << 16 | b3 << 8 | b2) and the page type (b1); pair k of page allocation
// tables sits on physical pages 2 + k * (page size / 4) and the next, and the
// copy with the larger usage count (u32@4) maps logical pages to physical.
// Variable tails: a pointer (b0 << 16 | b2 << 8 | b1 = page, b3 = fragment)
// after the fixed part; a variable page keeps its fragment count at 0x0A and
// the fragments' offsets in u16s growing down from the page's end.
#include "dosfile/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/byte_order.h"

namespace dosfile {
namespace {

constexpr size_t kMinPage = 512;
constexpr size_t kMaxPage = 4096;
constexpr size_t kSegmentEntrySize = 30;
constexpr size_t kPre6SegmentEntries = 0x110;
constexpr uint32_t kNone32 = 0xFFFFFFFFu;
constexpr size_t kMaxRecord = 65535;  // what the tools that take the records hold
constexpr uint16_t kKnownFileFlags = 0x0001 | 0x0004 | 0x0040 | 0x0080;
constexpr uint16_t kCompression = 0x0008;
constexpr uint16_t kBlankTruncation = 0x0002;
constexpr uint16_t kKeyOnly = 0x0010;
constexpr uint16_t kVats = 0x0800;
constexpr uint8_t kTypeData = 'D';
constexpr uint8_t kTypeVariable = 'V';
constexpr uint8_t kTypeCollation = 'A';

uint32_t ws32(const uint8_t* p) { return (static_cast<uint32_t>(loadLe16(p)) << 16) | loadLe16(p + 2); }
uint32_t pagePt4(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[3]) << 8) | p[2];
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

bool fail(std::string* reason, std::string what) {
  *reason = std::move(what);
  return false;
}

}  // namespace

std::string formatName(const Definition& def) {
  return def.format == Format::kPre6 ? "pre-6.x format, version byte " + std::to_string(def.version)
                                     : "6.x format, version " + hex(def.version, 4);
}

struct Reader::State {
  int fd = -1;
  uint64_t size = 0;
  uint32_t pages = 0;  // whole pages in the file
  Definition def;
  std::vector<uint8_t> fcr;
  // 6.x: logical page -> physical page and type (0 unused).
  std::vector<uint32_t> physical;
  std::vector<uint8_t> type;
  uint32_t pageCount = 0;
  uint32_t freeHead = kNone32;
  std::vector<uint8_t> varPage;
  uint32_t varPageNumber = kNone32;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  bool readAt(uint64_t offset, size_t length, uint8_t* out) const {
    size_t done = 0;
    while (done < length) {
      ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  bool readPage(uint32_t number, std::vector<uint8_t>* out, std::string* reason) const {
    out->resize(def.pageSize);
    if (number >= pages) return fail(reason, "page " + std::to_string(number) + " beyond the end");
    if (!readAt(static_cast<uint64_t>(number) * def.pageSize, def.pageSize, out->data())) {
      return fail(reason, "cannot read page " + std::to_string(number));
    }
    return true;
  }

  bool v6() const { return def.format == Format::kV6; }
  size_t prefix() const { return v6() ? 2 : 0; }  // the slot's usage count

  bool openHeader(std::string* reason);
  bool pickV6Header(std::string* reason);
  bool checkHeader(std::string* reason);
  bool readKeys(std::string* reason);
  bool readSegmentEntries(size_t at, int key, std::string* reason);
  bool checkSlotLength(std::string* reason);
  bool loadPageTable(std::string* reason);
  bool loadPair(uint32_t pair, std::vector<uint8_t>* table, std::string* reason);
  bool readCollations(std::string* reason);
  bool collationAt(uint32_t physicalPage, size_t at, int* index, std::string* reason);
  bool freeSlots(std::unordered_set<uint64_t>* slots, std::string* reason);
  bool slotOf(uint64_t offset, std::string* reason) const;
  bool appendTail(const uint8_t* pointer, std::vector<uint8_t>* record, std::string* reason);
  bool fragment(uint32_t page, uint8_t index, const uint8_t** data, size_t* length, bool* chained,
                std::string* reason);
  bool takeSlot(const uint8_t* slot, const Sink& sink, std::vector<uint8_t>* record,
                uint32_t* found, std::string* reason);
  bool readPre6(const Sink& sink, uint32_t* found, std::string* reason);
  bool readV6(const Sink& sink, uint32_t* found, std::string* reason);
};

std::string identify(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  uint8_t head[0x4C] = {}, second[0x4C] = {};
  const bool got = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  // 6.x: the version of the header copy with the larger usage count.
  const bool other = got && ::pread(fd, second, sizeof second, loadLe16(head + 0x08)) ==
                                static_cast<ssize_t>(sizeof second);
  ::close(fd);
  if (!got) return "";
  Definition def;
  if (std::memcmp(head, "\0\0\0\0", 4) == 0 && head[7] >= 3 && head[7] <= 5 && head[6] == 0) {
    def.version = head[7];
  } else if (std::memcmp(head, "FC\0\0", 4) == 0) {
    def.format = Format::kV6;
    const bool secondCurrent =
        other && std::memcmp(second, "FC\0\0", 4) == 0 && loadLe32(second + 4) > loadLe32(head + 4);
    def.version = loadLe16((secondCurrent ? second : head) + 0x4A);
  } else {
    return "";
  }
  return formatName(def);
}

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;
const Definition& Reader::definition() const { return state_->def; }

bool Reader::open(const std::string& path, std::string* reason) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) return fail(reason, std::string("cannot open: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(s.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(reason, "not a regular file");
  }
  s.size = static_cast<uint64_t>(info.st_size);
  return s.openHeader(reason) && s.checkHeader(reason) && s.readKeys(reason) &&
         s.checkSlotLength(reason) && (!s.v6() || s.loadPageTable(reason)) &&
         s.readCollations(reason);
}

// Reads page 0 (and, for 6.x, picks the current of the two header copies).
bool Reader::State::openHeader(std::string* reason) {
  uint8_t head[kMinPage] = {};
  if (size < kMinPage || !readAt(0, kMinPage, head)) return fail(reason, "shorter than a page");
  if (std::memcmp(head, "FC\0\0", 4) == 0) {
    def.format = Format::kV6;
  } else if (std::memcmp(head, "\0\0\0\0", 4) != 0) {
    return fail(reason, "not a DOS record-manager file (unknown header)");
  }
  def.pageSize = loadLe16(head + 0x08);
  if (def.pageSize < kMinPage || def.pageSize > kMaxPage || def.pageSize % kMinPage != 0) {
    return fail(reason, "page size " + std::to_string(def.pageSize));
  }
  pages = static_cast<uint32_t>(std::min<uint64_t>(size / def.pageSize, 0xFFFFFFu));
  if (!readPage(0, &fcr, reason)) return false;
  return !v6() || pickV6Header(reason);
}

// 6.x keeps two header copies, on pages 0 and 1: the one with the larger
// usage count is current, the other is stale.
bool Reader::State::pickV6Header(std::string* reason) {
  std::vector<uint8_t> second;
  if (pages < 4 || !readPage(1, &second, reason)) return fail(reason, "shorter than 4 pages");
  if (std::memcmp(second.data(), "FC\0\0", 4) != 0) {
    return fail(reason, "second header copy (page 1) is not a header");
  }
  const uint32_t first = loadLe32(fcr.data() + 4), other = loadLe32(second.data() + 4);
  if (first == other && fcr != second) {
    return fail(reason, "both header copies have usage count " + std::to_string(first));
  }
  if (other > first) fcr.swap(second);
  if (loadLe16(fcr.data() + 0x08) != def.pageSize) {
    return fail(reason, "header copies disagree on the page size");
  }
  return true;
}

bool Reader::State::checkHeader(std::string* reason) {
  const uint8_t* h = fcr.data();
  if (v6()) {
    def.version = loadLe16(h + 0x4A);
    if (def.version == 0x0700) return fail(reason, "version 0x0700 (not verified)");
    if (def.version != 0x0600 && def.version != 0x0610) {
      return fail(reason, "version " + hex(def.version, 4));
    }
  } else {
    def.version = loadLe16(h + 0x06);
    if (def.version != 0x0300 && def.version != 0x0400 && def.version != 0x0500) {
      return fail(reason, "version " + hex(def.version, 4));
    }
    def.version >>= 8;
    if (loadLe16(h + 0x22) == 0xFFFF) {
      return fail(reason, "marked inconsistent (an update did not finish; recover it on DOS)");
    }
    freeHead = ws32(h + 0x10);
  }
  if (loadLe16(h + 0x0A) != 0) return fail(reason, "unknown header word " + hex(loadLe16(h + 0x0A), 4));
  def.fileFlags = loadLe16(h + 0x106);
  const uint8_t variableByte = h[0x38];
  if (def.fileFlags & kCompression) return fail(reason, "compressed records");
  if ((def.fileFlags & kBlankTruncation) || variableByte == 0xFD) {
    return fail(reason, "blank truncation");
  }
  if (def.fileFlags & kVats) return fail(reason, "variable-tail allocation tables");
  if (def.fileFlags & kKeyOnly) return fail(reason, "key-only file");
  if (def.fileFlags & ~kKnownFileFlags) return fail(reason, "file flags " + hex(def.fileFlags, 4));
  def.variable = (def.fileFlags & 0x0001) != 0;
  if (variableByte != (def.variable ? 0xFF : 0x00)) {
    return fail(reason, "variable-length flag and marker disagree");
  }
  def.recordLength = loadLe16(h + 0x16);
  def.physicalLength = loadLe16(h + 0x18);
  def.recordCount = ws32(h + 0x1A);
  pageCount = ws32(h + 0x26);
  if (def.recordLength == 0) return fail(reason, "record length 0");
  return true;
}

// One key's segments from the segment entry at `at` of the header page on.
bool Reader::State::readSegmentEntries(size_t at, int key, std::string* reason) {
  for (;;) {
    if (at + kSegmentEntrySize > fcr.size()) return fail(reason, "key table outside the header");
    const uint8_t* entry = fcr.data() + at;
    Segment seg;
    seg.flags = loadLe16(entry + 0x08);
    const uint16_t stored = loadLe16(entry + 0x14);
    if (stored < prefix())
      return fail(reason, "key " + std::to_string(key) + " offset " + std::to_string(stored));
    seg.offset = static_cast<uint16_t>(stored - prefix());
    seg.length = loadLe16(entry + 0x16);
    seg.extendedType = entry[0x1C];
    if (seg.length == 0 || seg.offset + seg.length > def.recordLength) {
      return fail(reason, "key " + std::to_string(key) + " outside the record");
    }
    // The page of the sequence, kept in the collation field until read.
    if (seg.flags & kKeyAlternate) {
      seg.collation =
          static_cast<int>((static_cast<uint32_t>(entry[0x19]) << 16) | loadLe16(entry + 0x1A));
    }
    def.segments.push_back(seg);
    if (def.segments.size() > 512) return fail(reason, "too many key segments");
    at += kSegmentEntrySize;
    if ((seg.flags & kKeyMoreSegments) == 0) return true;
  }
}

bool Reader::State::readKeys(std::string* reason) {
  const uint8_t* h = fcr.data();
  def.keyCount = loadLe16(h + 0x14);
  if (def.keyCount > 119) return fail(reason, std::to_string(def.keyCount) + " keys");
  if (!v6()) {
    size_t at = kPre6SegmentEntries;
    for (int k = 0; k < def.keyCount; ++k) {
      if (!readSegmentEntries(at, k, reason)) return false;
      at = kPre6SegmentEntries + kSegmentEntrySize * def.segments.size();
    }
    return true;
  }
  if (h[0x76] != def.keyCount) {
    return fail(reason, "key table holds " + std::to_string(h[0x76]) + " keys, header " +
                            std::to_string(def.keyCount));
  }
  const size_t table = loadLe16(h + 0x78);
  for (int k = 0; k < def.keyCount; ++k) {
    const size_t entry = table + 2 * static_cast<size_t>(k);
    if (entry + 2 > fcr.size()) return fail(reason, "key table outside the header");
    if (!readSegmentEntries(loadLe16(h + entry), k, reason)) return false;
  }
  return true;
}

// The slot holds the usage count (6.x), the record, the tail pointer
// (variable length) and 8 bytes per key with duplicates: anything else
// is overhead this reader does not know.
bool Reader::State::checkSlotLength(std::string* reason) {
  size_t expected = prefix() + def.recordLength + (def.variable ? 4 : 0);
  for (size_t i = 0; i < def.segments.size(); ++i) {
    const bool first = i == 0 || (def.segments[i - 1].flags & kKeyMoreSegments) == 0;
    if (first && (def.segments[i].flags & kKeyDuplicates)) expected += 8;
  }
  if (def.physicalLength != expected) {
    return fail(reason, "record slot of " + std::to_string(def.physicalLength) +
                            " bytes, expected " + std::to_string(expected));
  }
  if (def.physicalLength + 6u > def.pageSize) return fail(reason, "record slot beyond a page");
  return true;
}

// Reads the current copy of page-table pair `pair` into `table`.
bool Reader::State::loadPair(uint32_t pair, std::vector<uint8_t>* table, std::string* reason) {
  const uint64_t first = 2 + static_cast<uint64_t>(pair) * (def.pageSize / 4);
  const std::string name = "page table pair " + std::to_string(pair);
  if (first + 1 >= pages) return fail(reason, name + " beyond the end of the file");
  std::vector<uint8_t> other;
  if (!readPage(static_cast<uint32_t>(first), table, reason) ||
      !readPage(static_cast<uint32_t>(first + 1), &other, reason)) {
    return false;
  }
  if (std::memcmp(table->data(), "PP", 2) != 0 || std::memcmp(other.data(), "PP", 2) != 0) {
    return fail(reason, name + " is not a page table");
  }
  const uint32_t a = loadLe32(table->data() + 4), b = loadLe32(other.data() + 4);
  if (a == b && *table != other) {
    return fail(reason, name + ": both copies have usage count " + std::to_string(a));
  }
  if (b > a) table->swap(other);
  return true;
}

// Maps every logical page below the header's page count, checking that each
// mapped page names itself and its type as the table does.
bool Reader::State::loadPageTable(std::string* reason) {
  if (pageCount > pages) {
    return fail(reason, "page count " + std::to_string(pageCount) + ", the file holds " +
                            std::to_string(pages));
  }
  const uint32_t perPair = def.pageSize / 4 - 2;
  physical.assign(pageCount, 0);
  type.assign(pageCount, 0);
  std::vector<uint8_t> table;
  uint8_t header[4];
  for (uint32_t logical = 1; logical < pageCount; ++logical) {
    const uint32_t pair = (logical - 1) / perPair, entry = (logical - 1) % perPair + 1;
    if (entry == 1 && !loadPair(pair, &table, reason)) return false;
    const uint8_t* e = table.data() + 4 + 4 * entry;
    if (e[1] == 0) continue;  // unused: its page number means nothing
    const uint32_t page = pagePt4(e);
    const std::string name = "logical page " + std::to_string(logical);
    if (page >= pages) return fail(reason, name + " mapped beyond the end of the file");
    if (!readAt(static_cast<uint64_t>(page) * def.pageSize, 4, header)) {
      return fail(reason, "cannot read page " + std::to_string(page));
    }
    if (pagePt4(header) != logical || header[1] != e[1]) {
      return fail(reason,
                  name + ": page " + std::to_string(page) + " disagrees with the page table");
    }
    physical[logical] = page;
    type[logical] = e[1];
  }
  return true;
}

// Reads the collating sequence whose 0xAC marker is at byte `at` of the
// physical page, once; `index` is its place in def.collations.
bool Reader::State::collationAt(uint32_t physicalPage, size_t at, int* index, std::string* reason) {
  std::vector<uint8_t> page;
  if (!readPage(physicalPage, &page, reason)) return false;
  if (page[at] != 0xAC)
    return fail(reason, "no collating sequence on page " + std::to_string(physicalPage));
  Collation c;
  std::memcpy(c.name.data(), page.data() + at + 1, c.name.size());
  std::memcpy(c.table.data(), page.data() + at + 9, c.table.size());
  for (size_t i = 0; i < def.collations.size(); ++i) {
    if (def.collations[i].name == c.name && def.collations[i].table == c.table) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  *index = static_cast<int>(def.collations.size());
  def.collations.push_back(c);
  return true;
}

// Pre-6.x: one sequence, on page 1. 6.x: a numbered key names the logical
// page of its own; another takes the file's only sequence page.
bool Reader::State::readCollations(std::string* reason) {
  std::vector<uint32_t> sequencePages;
  for (uint32_t l = 1; l < type.size(); ++l) {
    if (type[l] == kTypeCollation) sequencePages.push_back(l);
  }
  for (Segment& seg : def.segments) {
    if ((seg.flags & kKeyAlternate) == 0) continue;
    uint32_t page = 1;
    if (v6()) {
      const uint32_t named = static_cast<uint32_t>(seg.collation);
      if (seg.flags & kKeyNoCase) {
        if (named >= type.size() || type[named] != kTypeCollation) {
          return fail(reason,
                      "collating sequence on logical page " + std::to_string(named) + " not found");
        }
        page = physical[named];
      } else if (sequencePages.size() == 1) {
        page = physical[sequencePages[0]];
      } else {
        return fail(reason, std::to_string(sequencePages.size()) +
                                " collating sequences and a key that names none");
      }
    } else {
      uint8_t head[7];
      if (pages < 2 || !readAt(def.pageSize, 7, head) ||
          std::memcmp(head, "\0\0\x01\0\0\0\xAC", 7) != 0) {
        return fail(reason, "collating sequence not found on page 1");
      }
    }
    if (!collationAt(page, 6, &seg.collation, reason)) return false;
  }
  return true;
}

// Whether `offset` is the start of a slot of a data page.
bool Reader::State::slotOf(uint64_t offset, std::string* reason) const {
  const uint64_t page = offset / def.pageSize, at = offset % def.pageSize;
  if (page == 0 || page >= pages || at < 6 || (at - 6) % def.physicalLength != 0 ||
      (at - 6) / def.physicalLength >= (def.pageSize - 6u) / def.physicalLength) {
    return fail(reason, "deleted-record chain points to " + hex(static_cast<uint32_t>(offset), 8));
  }
  return true;
}

// Pre-6.x: the deleted slots, from the header's chain.
bool Reader::State::freeSlots(std::unordered_set<uint64_t>* slots, std::string* reason) {
  uint8_t next[6];
  for (uint32_t at = freeHead; at != kNone32;) {
    if (!slotOf(at, reason)) return false;
    // The slot's page must be a data page.
    if (!readAt(at - at % def.pageSize, 6, next) || (loadLe16(next + 4) & 0x8000) == 0) {
      return fail(reason, "deleted-record chain points outside the data pages");
    }
    if (!slots->insert(at).second) return fail(reason, "deleted-record chain loops");
    if (!readAt(at, 4, next)) return fail(reason, "cannot read a deleted slot");
    at = ws32(next);
  }
  return true;
}

// Fragment `index` of variable page `page` (physical): its bytes and
// whether a pointer to the next fragment leads them.
bool Reader::State::fragment(uint32_t page, uint8_t index, const uint8_t** data, size_t* length,
                             bool* chained, std::string* reason) {
  const std::string name = "variable page " + std::to_string(page);
  if (varPageNumber != page) {
    varPageNumber = kNone32;
    if (!readPage(page, &varPage, reason)) return false;
    if (!v6() && ((loadLe16(varPage.data() + 4) & 0x8000) || ws32(varPage.data()) != page)) {
      return fail(reason, name + " is not a variable page");
    }
    varPageNumber = page;
  }
  const uint8_t* p = varPage.data();
  const size_t count = loadLe16(p + 0x0A);
  const size_t ps = def.pageSize;
  if (index >= count || 0x0C + 2 * (count + 1) > ps) {
    return fail(reason, name + ": no fragment " + std::to_string(index));
  }
  const size_t arrayStart = ps - 2 * (count + 1);
  const uint16_t entry = loadLe16(p + ps - 2 * (index + 1u));
  if (entry == 0xFFFF)
    return fail(reason, name + ": fragment " + std::to_string(index) + " unused");
  size_t end = 0;
  for (size_t f = index + 1u; f <= count && end == 0; ++f) {
    const uint16_t e = loadLe16(p + ps - 2 * (f + 1));
    if (e != 0xFFFF) end = e & 0x7FFFu;
  }
  const size_t start = entry & 0x7FFFu;
  *chained = v6() || (entry & 0x8000) != 0;
  if (end == 0 || start < 0x0C || end < start + (*chained ? 4 : 0) || end > arrayStart) {
    return fail(reason, name + ": fragment " + std::to_string(index) + " out of bounds");
  }
  *data = p + start;
  *length = end - start;
  return true;
}

// Appends the variable tail that starts at the 4-byte `pointer`.
bool Reader::State::appendTail(const uint8_t* pointer, std::vector<uint8_t>* record,
                               std::string* reason) {
  std::set<std::pair<uint32_t, uint8_t>> seen;
  uint8_t at[4];
  std::memcpy(at, pointer, 4);
  while (!(at[0] == 0xFF && at[1] == 0xFF && at[2] == 0xFF)) {
    uint32_t page =
        (static_cast<uint32_t>(at[0]) << 16) | (static_cast<uint32_t>(at[2]) << 8) | at[1];
    if (v6()) {
      if (page >= type.size() || type[page] != kTypeVariable) {
        return fail(reason, "tail pointer to logical page " + std::to_string(page));
      }
      page = physical[page];
    }
    if (!seen.insert({page, at[3]}).second) return fail(reason, "variable tail loops");
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool chained = false;
    if (!fragment(page, at[3], &data, &length, &chained, reason)) return false;
    if (chained) {
      std::memcpy(at, data, 4);
      data += 4;
      length -= 4;
    } else {
      std::memset(at, 0xFF, 4);
    }
    if (record->size() + length > kMaxRecord) return fail(reason, "record longer than 65535 bytes");
    record->insert(record->end(), data, data + length);
  }
  return true;
}

// One live slot: its record, with its tail, to the sink.
bool Reader::State::takeSlot(const uint8_t* slot, const Sink& sink, std::vector<uint8_t>* record,
                             uint32_t* found, std::string* reason) {
  if (++*found > def.recordCount) {
    return fail(reason, "more records than the header's count " + std::to_string(def.recordCount));
  }
  const uint8_t* fixed = slot + prefix();
  record->assign(fixed, fixed + def.recordLength);
  if (def.variable && !appendTail(fixed + def.recordLength, record, reason)) return false;
  return sink(*record, reason);
}

bool Reader::State::readPre6(const Sink& sink, uint32_t* found, std::string* reason) {
  std::unordered_set<uint64_t> deleted;
  if (!freeSlots(&deleted, reason)) return false;
  std::vector<uint8_t> page, record;
  const size_t slots = (def.pageSize - 6u) / def.physicalLength;
  for (uint32_t p = 1; p < pages; ++p) {
    if (!readPage(p, &page, reason)) return false;
    if ((loadLe16(page.data() + 4) & 0x8000) == 0) continue;
    if (ws32(page.data()) != p) {
      return fail(reason, "data page " + std::to_string(p) + " names page " +
                              std::to_string(ws32(page.data())));
    }
    for (size_t j = 0; j < slots; ++j) {
      const size_t at = 6 + j * def.physicalLength;
      const uint8_t* slot = page.data() + at;
      if (deleted.count(static_cast<uint64_t>(p) * def.pageSize + at)) continue;
      // A slot never used is all zero; a live record is never, as its key
      // or its tail pointer shows.
      bool zero = true;
      for (size_t i = 0; i < def.physicalLength && zero; ++i) zero = slot[i] == 0;
      if (zero) continue;
      if (!takeSlot(slot, sink, &record, found, reason)) return false;
    }
  }
  return true;
}

bool Reader::State::readV6(const Sink& sink, uint32_t* found, std::string* reason) {
  std::vector<uint8_t> page, record;
  const size_t slots = (def.pageSize - 6u) / def.physicalLength;
  for (uint32_t l = 1; l < pageCount; ++l) {
    if (type[l] != kTypeData) continue;
    if (!readPage(physical[l], &page, reason)) return false;
    if ((loadLe16(page.data() + 4) & 0x8000) == 0) {
      return fail(reason, "data page " + std::to_string(l) + " lacks its data mark");
    }
    for (size_t j = 0; j < slots; ++j) {
      const uint8_t* slot = page.data() + 6 + j * def.physicalLength;
      if (loadLe16(slot) == 0) continue;  // free or deleted
      if (!takeSlot(slot, sink, &record, found, reason)) return false;
    }
  }
  return true;
}

bool Reader::readRecords(const Sink& sink, std::string* reason) {
  State& s = *state_;
  uint32_t found = 0;
  if (!(s.v6() ? s.readV6(sink, &found, reason) : s.readPre6(sink, &found, reason))) return false;
  if (found != s.def.recordCount) {
    return fail(reason, "header count " + std::to_string(s.def.recordCount) + ", " +
                            std::to_string(found) + " records found");
  }
  return true;
}

}  // namespace dosfile
