// The walk over the file records of a BBS, library by library, as sh_sw
// walks them: along key 1 of GALFILF.DAT from its first record, a library
// beginning at each change of library name, its directory from GALFILL.DAT.
// Each file is judged by the sweep's candidate rule.
#pragma once

#include <cstdint>
#include <string>

#include "tools/shelf/bbs.h"

namespace shelf {

struct Limits {
  int16_t downloads = 0;  // -D; 0 = no download test
  int16_t age = 0;        // -A; 0 = no age test
};

struct LibraryVisit {
  std::string name;
  std::string directory;  // the DOS path of its files, as sh_sw derives it
  bool found = false;     // false: not in GALFILL.DAT, its files are passed over
};

struct FileVisit {
  std::string_view record;  // the whole file record
  uint32_t position = 0;    // its record manager position
  std::string library;
  std::string disk;
  int32_t downloads = 0;
  bool dated = false;       // a readable stored date; `age` is valid
  int16_t age = 0;
  bool candidate = false;
  bool passedOver = false;  // belongs to no library sh_sw would look at
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual void beginLibrary(const LibraryVisit& library) = 0;
  virtual void visitFile(const FileVisit& file) = 0;
};

// Walks every file record. False with `error` when a request fails.
bool walkFiles(const Bbs& bbs, const Limits& limits, WalkVisitor& visitor, std::string* error);

}  // namespace shelf
