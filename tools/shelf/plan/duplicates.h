// Identical files among the disk files that file records name, across and
// within libraries: files of the same size are read and compared by SHA-256,
// and a file whose size no other file has is never read. A disk file named by
// several records (or under several names) is one copy. Empty files are
// left out: there is nothing of them to keep or free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/shelf/plan/inventory.h"

namespace shelf {

struct DuplicateSet {
  uint64_t bytes = 0;          // of each copy
  std::string sha256;          // hex
  std::vector<size_t> copies;  // indices into Inventory::files; the copy to keep first
};

// The SHA-256 (hex) of the disk file of `file` at `path`. The file is opened
// without following a link and must still be the regular file of the size
// and time the inventory saw. False with `error` otherwise.
using FileDigest = std::function<bool(const std::string& path, const InventoryFile& file,
                                      std::string* digest, std::string* error)>;
bool sha256OfFile(const std::string& path, const InventoryFile& file, std::string* digest,
                  std::string* error);

// Whether copy `a` is kept before copy `b`: the more downloads, then the
// older, then the library and the name in byte order.
bool keptBefore(const Inventory& inventory, size_t a, size_t b);

// The sets of two or more identical copies, largest files first. A file that
// could not be read is left out with one line in `warnings`. The files are
// read by up to `threads` threads at once (`digest` is then called from
// each); the sets and warnings are the same however many read them.
constexpr size_t kDigestThreads = 4;
std::vector<DuplicateSet> findDuplicates(const Inventory& inventory, const FileDigest& digest,
                                         std::vector<std::string>* warnings,
                                         size_t threads = kDigestThreads);

}  // namespace shelf
