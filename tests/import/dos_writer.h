// A small writer of DOS record-manager data files, for tests of the reader
// and of recutil import: the pre-6.x format (deleted slots on the header's
// chain, never-used zero slots, a page that is not a data page, tails over
// several fragments) and the 6.x format (two header copies, either current;
// page table pairs, the stale copy of each pointing to stale shadow copies
// of data pages; deleted slots with usage 0; collating sequence pages).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doswriter {

struct Segment {
  uint16_t offset = 0;  // from 0
  uint16_t length = 1;
  uint16_t flags = 0;     // the file's key flags
  uint8_t type = 0;       // extended type (with flag 0x100)
  uint8_t collation = 0;  // 6.x numbered sequences: index into Blueprint::collations
};

struct Collation {
  std::string name;  // up to 8 bytes
  std::array<uint8_t, 256> table{};
};

struct Blueprint {
  bool v6 = false;
  uint16_t version = 3;  // pre-6.x: the version byte; 6.x: the version word
  uint16_t pageSize = 1024;
  uint16_t recordLength = 16;
  bool variable = false;
  std::vector<Segment> segments;              // in key order; flag 0x10 joins segments
  std::vector<Collation> collations;          // pre-6.x: at most one
  std::vector<std::vector<uint8_t>> records;  // whole records, fixed part and tail
  size_t deleteEvery = 0;                     // every Nth slot holds a deleted record
  size_t fragmentBytes = 0;                   // most tail bytes per fragment (0: as many as fit)
  bool currentHeaderOnPage1 = true;           // 6.x
  bool staleShadows = true;                   // 6.x: stale copies of data pages
};

// The file's bytes.
std::vector<uint8_t> build(const Blueprint& blueprint);

// Writes `bytes` to `path`.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Byte helpers for tests that damage a built file on purpose.
void put16(std::vector<uint8_t>& file, size_t at, uint16_t value);
void putWs32(std::vector<uint8_t>& file, size_t at, uint32_t value);

// The physical page of the current header copy (0 or 1; always 0 before 6.x).
size_t currentHeaderPage(const Blueprint& blueprint);

}  // namespace doswriter
