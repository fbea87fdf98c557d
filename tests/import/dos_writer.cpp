// The test writer of DOS record-manager files (see dos_writer.h). It lays
// the file out in two passes: first where every page, slot and tail fragment
// goes, then the bytes.
#include "tests/import/dos_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace doswriter {
namespace {

// Turns a Blueprint into the bytes of a data file. Layout settles the logical side, which slot
// holds which record and how tails split, and Builder gives the pages physical numbers, fills the
// buffer with garbage and writes each part over it. The headers come last because they hold
// results of earlier steps, such as the head of the deleted-slot chain. Layout and Builder both
// refer to the caller's Blueprint, which must outlive them. In 6.x, page headers and tail pointers
// name logical pages that the page tables map to positions; before 6.x they name physical pages.
constexpr uint8_t kGarbage = 0xE5;  // what unused page areas hold

// at() throws std::out_of_range when the layout points past the buffer. The 16-bit, 32-bit and
// page-entry writers go through here and share that check; the memcpy and fill calls elsewhere do
// not.
void put8(std::vector<uint8_t>& f, size_t at, uint8_t v) { f.at(at) = v; }

// 6.x page header and table entry: b0 = page >> 16, b1 = type, b2 low byte, b3 middle byte.
void putPt4(std::vector<uint8_t>& f, size_t at, uint32_t page, uint8_t type) {
  // Page 0x012345 of type 'D' becomes 01 44 45 23. Three bytes carry the page, so numbers must
  // stay below 2^24.
  put8(f, at, static_cast<uint8_t>(page >> 16));
  put8(f, at + 1, type);
  put8(f, at + 2, static_cast<uint8_t>(page & 0xFF));
  put8(f, at + 3, static_cast<uint8_t>((page >> 8) & 0xFF));
}

// Tail pointer: b0 = page >> 16, b1 low byte, b2 middle byte, b3 fragment.
void putVr4(uint8_t* p, uint32_t page, uint8_t fragment) {
  // The page bytes come in the same order as in putPt4, but with no type byte between them: page
  // 0x012345, fragment 7 becomes 01 45 23 07.
  p[0] = static_cast<uint8_t>(page >> 16);
  p[1] = static_cast<uint8_t>(page & 0xFF);
  p[2] = static_cast<uint8_t>((page >> 8) & 0xFF);
  p[3] = fragment;
}

// One piece of one record's tail. `offset` counts from the start of the page and includes the
// pointer, if there is one, while `data` holds tail bytes alone.
struct Fragment {
  size_t varPage = 0;  // index among the variable pages
  size_t index = 0;    // on its page
  size_t offset = 0;
  std::vector<uint8_t> data;
  // In 6.x this is true even for a record's last fragment, whose `next` stays -1 and whose pointer
  // is then written as FF FF FF FF.
  bool chained = false;  // begins with a pointer to the next
  int next = -1;         // index into Layout::fragments
};

struct Layout {
  const Blueprint& blueprint;
  size_t prefix, physlen, slotsPerPage;
  std::vector<int> slots;  // record index, or -1 for a deleted slot
  std::vector<Fragment> fragments;
  std::vector<int> firstFragment;  // per record, -1 without a tail
  std::vector<size_t> fragmentsOnPage;
  std::vector<size_t> nextOffset;
  size_t dataPages = 0;

  explicit Layout(const Blueprint& s) : blueprint(s) {
    prefix = s.v6 ? 2 : 0;
    // A physical slot is prefix, fixed part, tail pointer and 8 bytes for each key that allows
    // duplicates. A pre-6.x variable file with 20-byte records and one such key gives 0 + 20 + 4 +
    // 8 = 32.
    physlen = prefix + s.recordLength + (s.variable ? 4 : 0) + 8 * duplicateKeys();
    // The 6 bytes are the page header. Slots do not cross pages, so the rest of the division stays
    // unused: (1024 - 6) / 40 is 25 slots, with 18 bytes left over.
    slotsPerPage = (s.pageSize - 6u) / physlen;
    // `r` advances on live slots alone, so deleteEvery must be 0 or at least 2 for the loop to
    // end. With 5, slots 4, 9, 14 and so on are deleted, and 500 records take 624 slots, because
    // no deleted slot follows the last record.
    for (size_t r = 0; r < s.records.size();) {
      const bool deleted = s.deleteEvery != 0 && slots.size() % s.deleteEvery == s.deleteEvery - 1;
      slots.push_back(deleted ? -1 : static_cast<int>(r++));
    }
    dataPages = (slots.size() + slotsPerPage - 1) / slotsPerPage;
    for (const auto& record : s.records) placeTail(record);
  }

  size_t duplicateKeys() const {
    size_t n = 0;
    for (size_t i = 0; i < blueprint.segments.size(); ++i) {
      // A segment starts a key unless the one before it carries the join flag 0x10. Only that
      // first segment's duplicates flag counts, so a joined key adds one 8-byte area, not one per
      // segment.
      const bool first = i == 0 || (blueprint.segments[i - 1].flags & 0x10) == 0;
      if (first && (blueprint.segments[i].flags & 0x01)) ++n;
    }
    return n;
  }

  void newVarPage() {
    fragmentsOnPage.push_back(0);
    // Fragments start after a 12-byte page header, whose last word receives the fragment count in
    // writeVarPages.
    nextOffset.push_back(0x0C);
  }

  // Splits the record's tail into fragments on the variable pages.
  void placeTail(const std::vector<uint8_t>& record) {
    // Pushed before the early return so that the vector keeps one entry per record, indexed by
    // record number.
    firstFragment.push_back(-1);
    if (record.size() <= blueprint.recordLength) return;
    const size_t most = blueprint.fragmentBytes == 0 ? SIZE_MAX : blueprint.fragmentBytes;
    size_t at = blueprint.recordLength;
    int previous = -1;
    if (fragmentsOnPage.empty()) newVarPage();
    while (at < record.size()) {
      const size_t page = fragmentsOnPage.size() - 1;
      const size_t count = fragmentsOnPage[page];
      // The offset table grows down from the page end and needs count + 2 words once this fragment
      // is in: one for each fragment and one for the end mark. A fresh 1024-byte page leaves 1024
      // - 4 - 12 = 1008 bytes. The sum is signed because a full page can bring it below zero.
      const long room = static_cast<long>(blueprint.pageSize) - 2 * static_cast<long>(count + 2) -
                        static_cast<long>(nextOffset[page]);
      // Five bytes are the least that is useful, a pointer and one byte of data. The limit of 250
      // keeps the fragment number within the single byte of the tail pointer.
      if (room < 5 || count >= 250) {
        newVarPage();
        continue;
      }
      const size_t remaining = record.size() - at;
      Fragment f;
      f.varPage = page;
      f.index = count;
      f.offset = nextOffset[page];
      const size_t space = static_cast<size_t>(room);
      // Before 6.x, only a fragment that cannot finish the tail has a pointer. A 700-byte tail at
      // 300 bytes per fragment on a fresh page gives 300 and 300 chained, then 100 unchained. In
      // 6.x the pointer is there regardless.
      f.chained = blueprint.v6 || remaining > std::min(most, space);
      // The pointer takes its 4 bytes from the room on the page, not from `most`, so a chained
      // fragment can occupy fragmentBytes + 4.
      const size_t chunk = std::min({remaining, most, space - (f.chained ? 4 : 0)});
      f.data.assign(record.begin() + static_cast<long>(at),
                    record.begin() + static_cast<long>(at + chunk));
      at += chunk;
      nextOffset[page] += chunk + (f.chained ? 4 : 0);
      fragmentsOnPage[page]++;
      fragments.push_back(f);
      // Fragments are linked by index rather than by address, since push_back may move the whole
      // vector.
      const int me = static_cast<int>(fragments.size() - 1);
      if (previous < 0)
        firstFragment.back() = me;
      else
        fragments[static_cast<size_t>(previous)].next = me;
      previous = me;
    }
  }
};

// Physical page numbers, 6.x: pages 0-1 are the headers, each page-table
// pair sits at 2 + k * (page size / 4) and the page after it.
class Physical {
 public:
  explicit Physical(const Blueprint& s) : group_(s.pageSize / 4u) {}
  uint32_t next() {
    while (isTable(next_)) ++next_;
    return next_++;
  }
  // With 1024-byte pages the group is 256, so pages 2 and 3, 258 and 259, 514 and 515 are tables,
  // and next() goes from 257 straight to 260.
  bool isTable(uint32_t p) const { return p < 2 || (p - 2) % group_ < 2; }
  uint32_t tablePage(uint32_t pair) const { return 2 + pair * group_; }

 private:
  uint32_t group_;
  uint32_t next_ = 4;
};

class Builder {
 public:
  explicit Builder(const Blueprint& s) : s_(s), l_(s) {}

  std::vector<uint8_t> run() {
    if (s_.v6) {
      layoutV6();
    } else {
      layoutPre6();
    }
    // Garbage first, so that a reader that looks at bytes nobody wrote meets 0xE5 instead of
    // convenient zeros.
    file_.assign(static_cast<size_t>(pages_) * s_.pageSize, kGarbage);
    writeDataPages();
    writeVarPages();
    writeCollations();
    if (s_.v6) {
      writeTables();
      writeHeader(currentHeaderPage(s_), true);
      writeHeader(1 - currentHeaderPage(s_), false);
    } else {
      writeHeader(0, true);
    }
    return file_;
  }

 private:
  // Pre-6.x: header, sequence page, data pages with an index page after the
  // first, then the variable pages. Page numbers are physical.
  void layoutPre6() {
    uint32_t p = s_.collations.empty() ? 1 : 2;
    for (size_t d = 0; d < l_.dataPages; ++d) {
      dataPhysical_.push_back(p++);
      // With the index page between the first and second data pages, a reader has to check page
      // types and cannot take the data pages as one run.
      if (d == 0) indexPage_ = p++;
    }
    for (size_t v = 0; v < l_.fragmentsOnPage.size(); ++v) varPhysical_.push_back(p++);
    varLogical_ = varPhysical_;
    pages_ = p;
  }

  // 6.x: logical pages 1.. are the sequences, the data pages, an index
  // page and the variable pages; stale copies of every other data page lie
  // just before the current one.
  void layoutV6() {
    Physical phys(s_);
    uint32_t logical = 1;
    for (size_t c = 0; c < s_.collations.size(); ++c) {
      collationLogical_.push_back(logical);
      map(logical++, phys.next(), 'A');
    }
    for (size_t d = 0; d < l_.dataPages; ++d) {
      // The stale page is allocated first and therefore has the lower physical number. Data pages
      // 0, 2, 4 and so on get one; the odd ones have only their current copy.
      if (s_.staleShadows && d % 2 == 0) staleOf_.push_back({logical, phys.next()});
      dataLogical_.push_back(logical);
      dataPhysical_.push_back(phys.next());
      map(logical++, dataPhysical_.back(), 'D');
    }
    indexPage_ = phys.next();
    map(logical++, indexPage_, 0x80);
    for (size_t v = 0; v < l_.fragmentsOnPage.size(); ++v) {
      varLogical_.push_back(logical);
      varPhysical_.push_back(phys.next());
      map(logical++, varPhysical_.back(), 'V');
    }
    // One more than the highest logical page, as numbering starts at 1.
    pageCount_ = logical;
    const uint32_t perPair = s_.pageSize / 4u - 2;
    // The highest logical page is pageCount_ - 1, and each pair maps pageSize / 4 - 2 pages. At
    // 1024 bytes that is 254: logical page 254 still fits pair 0, and page 255 needs a second
    // pair.
    pairs_ = (pageCount_ - 2) / perPair + 1;
    // phys.next() gives the number after the last page handed out, which serves as the page count.
    // The maximum keeps the last table pair inside the file.
    pages_ = std::max(phys.next(), phys.tablePage(pairs_ - 1) + 2);
  }

  void map(uint32_t logical, uint32_t physical, uint8_t type) {
    // Numbers not mapped, such as logical page 0, keep type 0, which writeTables takes as an empty
    // entry.
    if (table_.size() <= logical) table_.resize(logical + 1, {0, 0});
    table_[logical] = {physical, type};
  }

  size_t pageAt(uint32_t physical) const { return static_cast<size_t>(physical) * s_.pageSize; }

  void writePageHeader(uint32_t physical, uint32_t logical, uint8_t type, uint16_t word4) {
    const size_t at = pageAt(physical);
    if (s_.v6) {
      putPt4(file_, at, logical, type);
    } else {
      putWs32(file_, at, physical);
    }
    put16(file_, at + 4, word4);
  }

  void writeSlot(size_t at, int record, std::vector<uint32_t>* deleted) {
    std::fill(file_.begin() + static_cast<long>(at),
              file_.begin() + static_cast<long>(at + l_.physlen), 0);
    if (record < 0) {
      // Deleted: 6.x keeps the old bytes with usage 0; pre-6.x chains it.
      if (s_.v6) {
        std::fill(file_.begin() + static_cast<long>(at + 2),
                  file_.begin() + static_cast<long>(at + l_.physlen), 0xDD);
      } else {
        // The slot stays zeroed here. Its link can be written only after all data pages, when the
        // order of the deleted slots is known.
        deleted->push_back(static_cast<uint32_t>(at));
      }
      return;
    }
    const auto& bytes = s_.records[static_cast<size_t>(record)];
    // The usage word of a live 6.x slot must not be 0, the mark of a deleted one. The values run
    // through 1, 2 and 3 so that a test for exactly 1 would lose records.
    if (s_.v6) put16(file_, at, static_cast<uint16_t>(1 + record % 3));
    // Copies recordLength bytes without a check, so each record must be at least that long.
    std::memcpy(&file_[at + l_.prefix], bytes.data(), s_.recordLength);
    size_t tail = at + l_.prefix + s_.recordLength;
    if (s_.variable) {
      const int f = l_.firstFragment[static_cast<size_t>(record)];
      pointTo(&file_[tail], f);
      tail += 4;
    }
    // What remains is the area for duplicate keys, filled with a visible byte that must not turn
    // up in a record that is read back.
    std::fill(file_.begin() + static_cast<long>(tail),
              file_.begin() + static_cast<long>(at + l_.physlen), 0x77);
  }

  void pointTo(uint8_t* p, int fragment) {
    if (fragment < 0) {
      std::memset(p, 0xFF, 4);
      return;
    }
    const Fragment& f = l_.fragments[static_cast<size_t>(fragment)];
    putVr4(p, varLogical_[f.varPage], static_cast<uint8_t>(f.index));
  }

  void writeDataPages() {
    std::vector<uint32_t> deleted;
    for (size_t d = 0; d < l_.dataPages; ++d) {
      const uint32_t phys = dataPhysical_[d];
      writePageHeader(phys, s_.v6 ? dataLogical_[d] : 0, 'D', s_.v6 ? 0x8009 : 0x8001);
      for (size_t j = 0; j < l_.slotsPerPage; ++j) {
        const size_t n = d * l_.slotsPerPage + j;
        const size_t at = pageAt(phys) + 6 + j * l_.physlen;
        if (n < l_.slots.size()) {
          writeSlot(at, l_.slots[n], &deleted);
        } else {
          // Slots after the last used one are zeros. In 6.x that means usage 0; before 6.x they
          // are not on the deleted chain and look like empty records.
          std::fill(file_.begin() + static_cast<long>(at),
                    file_.begin() + static_cast<long>(at + l_.physlen), 0);
        }
      }
    }
    for (const auto& [logical, phys] : staleOf_) writeStale(logical, phys);
    // The index page was numbered just before the variable pages, so its logical number is the
    // highest one minus their count.
    writePageHeader(indexPage_,
                    s_.v6 ? static_cast<uint32_t>(pageCount_ - 1 - varPhysical_.size()) : 0, 0x80,
                    0x0001);
    // The chain runs from the last deleted slot back to the first.
    freeHead_ = 0xFFFFFFFFu;
    // The link takes the first four bytes of the slot and is a file offset, not a record number.
    // With deleted slots at 1190 and 1390, the first holds FFFFFFFF, the second 1190, and the head
    // is 1390. The list is empty in 6.x.
    for (uint32_t at : deleted) {
      putWs32(file_, at, freeHead_);
      freeHead_ = at;
    }
  }

  // A stale copy: live-looking records that are not in the file any more.
  void writeStale(uint32_t logical, uint32_t phys) {
    writePageHeader(phys, logical, 'D', 0x8000);
    for (size_t j = 0; j < l_.slotsPerPage; ++j) {
      const size_t at = pageAt(phys) + 6 + j * l_.physlen;
      put16(file_, at, 1);
      std::fill(file_.begin() + static_cast<long>(at + 2),
                file_.begin() + static_cast<long>(at + l_.physlen), 'S');
      // A null tail pointer, so that the stale record is complete and nothing but the page table
      // tells it from a live one.
      if (s_.variable) std::memset(&file_[at + 2 + s_.recordLength], 0xFF, 4);
    }
  }

  void writeVarPages() {
    for (size_t v = 0; v < varPhysical_.size(); ++v) {
      writePageHeader(varPhysical_[v], varLogical_[v], 'V', 0);
      put16(file_, pageAt(varPhysical_[v]) + 0x0A, static_cast<uint16_t>(l_.fragmentsOnPage[v]));
    }
    for (const Fragment& f : l_.fragments) {
      const size_t page = pageAt(varPhysical_[f.varPage]);
      size_t at = page + f.offset;
      if (f.chained) {
        pointTo(&file_[at], f.next);
        at += 4;
      }
      std::copy(f.data.begin(), f.data.end(), file_.begin() + static_cast<long>(at));
      const uint16_t flag = (!s_.v6 && f.chained) ? 0x8000 : 0;
      // Entry i lies 2 * (i + 1) bytes before the page end. Before 6.x its top bit says that the
      // fragment starts with a pointer.
      put16(file_, page + s_.pageSize - 2 * (f.index + 1), static_cast<uint16_t>(f.offset | flag));
      // The entry after the page's last fragment marks where it ends.
      put16(file_, page + s_.pageSize - 2 * (f.index + 2),
            static_cast<uint16_t>(at + f.data.size() - page));
    }
  }

  void writeCollationPage(uint32_t phys, uint32_t logical, const Collation& c) {
    writePageHeader(phys, logical, 'A', 0);
    const size_t at = pageAt(phys);
    put8(file_, at + 6, 0xAC);
    for (size_t i = 0; i < 8; ++i) put8(file_, at + 7 + i, i < c.name.size() ? c.name[i] : ' ');
    std::copy(c.table.begin(), c.table.end(), file_.begin() + static_cast<long>(at + 0x0F));
  }

  void writeCollations() {
    for (size_t c = 0; c < s_.collations.size(); ++c) {
      const uint32_t logical = s_.v6 ? collationLogical_[c] : 1;
      writeCollationPage(s_.v6 ? table_[logical].first : 1, logical, s_.collations[c]);
    }
  }

  // Each pair: a current copy and a stale one that maps the stale pages.
  void writeTables() {
    const uint32_t perPair = s_.pageSize / 4u - 2;
    Physical phys(s_);
    for (uint32_t k = 0; k < pairs_; ++k) {
      const uint32_t first = phys.tablePage(k);
      // The current copy changes sides from pair to pair: the second page in pair 0, the first in
      // pair 1. A reader must choose for each pair by the counter at offset 4, where the current
      // copy has the higher value.
      const uint32_t current = k % 2 == 0 ? first + 1 : first;
      for (uint32_t copy : {first, first + 1}) {
        const size_t at = pageAt(copy);
        std::memcpy(&file_[at], "PP\x01\x00", 4);
        put16(file_, at + 4, static_cast<uint16_t>(copy == current ? 7 + k : 6 + k));
        put16(file_, at + 6, 0);
        for (uint32_t i = 1; i <= perPair; ++i) {
          // Entries count from 1 and the first lies at offset 8, so with 1024-byte pages entry 254
          // ends exactly at the page end.
          const uint32_t logical = k * perPair + i;
          auto entry =
              logical < table_.size() ? table_[logical] : std::pair<uint32_t, uint8_t>{0, 0};
          if (copy != current) {
            for (const auto& [l, p] : staleOf_) {
              if (l == logical) entry.first = p;
            }
          }
          if (entry.second == 0) {
            std::memcpy(&file_[at + 4 + 4 * i], "\xFF\x00\xFE\xFF", 4);  // made up
          } else {
            putPt4(file_, at + 4 + 4 * i, entry.first, entry.second);
          }
        }
      }
    }
  }

  void writeSegmentEntry(size_t at, const Segment& seg, size_t dupOffset) {
    std::memset(&file_[at], 0, 30);
    std::memcpy(&file_[at], "\x00\x81\x05\x00", 4);  // root page: not read
    put16(file_, at + 0x08, seg.flags);
    put16(file_, at + 0x12, static_cast<uint16_t>(dupOffset));
    put16(file_, at + 0x14, static_cast<uint16_t>(seg.offset + l_.prefix));
    put16(file_, at + 0x16, seg.length);
    // The three page bytes are the logical number of the sequence page, high byte first and then
    // the low word.
    if (s_.v6 && (seg.flags & 0x20) && seg.collation < collationLogical_.size()) {
      const uint32_t page = collationLogical_[seg.collation];
      put8(file_, at + 0x19, static_cast<uint8_t>(page >> 16));
      put16(file_, at + 0x1A, static_cast<uint16_t>(page & 0xFFFF));
    }
    put8(file_, at + 0x1C, seg.type);
  }

  // The key blueprints: pre-6.x one after the other at 0x110; 6.x through the
  // key table, each key's blueprints after it.
  void writeKeys(size_t base, int keys) {
    const size_t table = s_.pageSize >= 4096 ? 0x0F10 : 0x110;
    // In 6.x the blueprints follow the table of offsets and one more word, left zero. Two keys
    // with the table at 0x110 put the first blueprint at 0x116 and the next at 0x134.
    size_t entry = s_.v6 ? table + 2 * static_cast<size_t>(keys) + 2 : 0x110;
    if (s_.v6) {
      put16(file_, base + 0x78, static_cast<uint16_t>(table));
      put8(file_, base + 0x76, static_cast<uint8_t>(keys));
    }
    size_t dup = l_.prefix + s_.recordLength + (s_.variable ? 4 : 0);
    int key = 0;
    for (size_t i = 0; i < s_.segments.size(); ++i) {
      const bool first = i == 0 || (s_.segments[i - 1].flags & 0x10) == 0;
      if (first && s_.v6)
        put16(file_, base + table + 2 * static_cast<size_t>(key), static_cast<uint16_t>(entry));
      const bool dups = (s_.segments[i].flags & 0x01) != 0;
      writeSegmentEntry(base + entry, s_.segments[i], dups ? dup : 0);
      entry += 30;
      // The last segment closes the key, so joined segments share one duplicate offset. This looks
      // at the last segment's flag and duplicateKeys() at the first's, so all segments of a key
      // need the same 0x01 flag.
      if ((s_.segments[i].flags & 0x10) == 0) {
        if (dups) dup += 8;
        ++key;
      }
    }
  }

  void writeHeader(size_t page, bool current) {
    const size_t at = pageAt(static_cast<uint32_t>(page));
    std::fill(file_.begin() + static_cast<long>(at),
              file_.begin() + static_cast<long>(at + s_.pageSize), 0);
    int keys = 0;
    for (const Segment& seg : s_.segments) keys += (seg.flags & 0x10) ? 0 : 1;
    if (s_.v6) {
      std::memcpy(&file_[at], "FC\0\0", 4);
      // The current copy has the higher counter, 5 against 4. The other copy also claims 0
      // records, so choosing it by mistake shows.
      put16(file_, at + 4, current ? 5 : 4);
      put16(file_, at + 0x0A, current ? 0 : 0x4000);
      put16(file_, at + 0x22, 0xFFFF);
      put16(file_, at + 0x4A, s_.version);
      put16(file_, at + 0x72,
            static_cast<uint16_t>(l_.prefix + s_.recordLength + (s_.variable ? 4 : 0)));
      put8(file_, at + 0x74, static_cast<uint8_t>(l_.duplicateKeys()));
      putWs32(file_, at + 0x26, pageCount_);
      if (!s_.collations.empty()) std::memcpy(&file_[at + 0x3C], "ALLCAPS ", 8);
    } else {
      put16(file_, at + 4, 0x0800);
      put8(file_, at + 7, static_cast<uint8_t>(s_.version));
      putWs32(file_, at + 0x10, freeHead_);
      putWs32(file_, at + 0x26, pages_);
    }
    put16(file_, at + 0x08, s_.pageSize);
    put16(file_, at + 0x14, static_cast<uint16_t>(keys));
    put16(file_, at + 0x16, s_.recordLength);
    put16(file_, at + 0x18, static_cast<uint16_t>(l_.physlen));
    putWs32(file_, at + 0x1A, current ? static_cast<uint32_t>(s_.records.size()) : 0);
    put8(file_, at + 0x38, s_.variable ? 0xFF : 0x00);
    put16(file_, at + 0x106, s_.variable ? 0x0001 : 0);
    writeKeys(at, keys);
  }

  const Blueprint& s_;
  Layout l_;
  std::vector<uint8_t> file_;
  // pages_ counts physical pages and sets the file size; pageCount_ and pairs_ are used for 6.x
  // only.
  uint32_t pages_ = 0, pageCount_ = 0, pairs_ = 0, indexPage_ = 0;
  uint32_t freeHead_ = 0xFFFFFFFFu;
  std::vector<uint32_t> dataPhysical_, dataLogical_, varPhysical_, varLogical_, collationLogical_;
  std::vector<std::pair<uint32_t, uint32_t>> staleOf_;  // logical, stale physical
  std::vector<std::pair<uint32_t, uint8_t>> table_;     // logical -> physical, type
};

}  // namespace

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  put8(f, at, static_cast<uint8_t>(v & 0xFF));
  put8(f, at + 1, static_cast<uint8_t>(v >> 8));
}

void putWs32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  // High word first, but each word low byte first: 0x12345678 becomes 34 12 78 56.
  put16(f, at, static_cast<uint16_t>(v >> 16));
  put16(f, at + 2, static_cast<uint16_t>(v & 0xFFFF));
}

size_t currentHeaderPage(const Blueprint& blueprint) {
  return blueprint.v6 && blueprint.currentHeaderOnPage1 ? 1 : 0;
}

std::vector<uint8_t> build(const Blueprint& blueprint) { return Builder(blueprint).run(); }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open makes the write fail too, so one check covers both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace doswriter
