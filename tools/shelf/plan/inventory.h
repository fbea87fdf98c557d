// What the planner sees of a BBS: every file record the library walk judges,
// each matched with its disk file, and the bytes of the library directories.
//
// The library directories are those GALFILL.DAT names, each looked at once
// however many libraries share it. Their bytes are the sizes of every regular
// file directly in them, whether a record names it or not (orphans count: they
// take room all the same), each file once however many names it has. Entries
// are looked at with lstat: a symbolic link is neither counted nor followed,
// and a subdirectory is not entered. A record's disk name is matched against
// its directory's listing as sh_sw resolves it (pc/dos_names.h): exactly,
// then the first name in byte order that matches without regard to ASCII
// case. Records that resolve to one entry, however their directories are
// spelled, name one file (InventoryFile::name). The BBS's own files and those
// inside a quarantine are never a sweep's (kBbsFile), and a library is
// unavailable as survey.h says. Reads only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/dos_names.h"
#include "tools/shelf/bbs.h"
#include "tools/shelf/walk.h"

namespace shelf {

// One entry of a library directory, as lstat saw it.
using DiskEntry = pc::DosDirectory::Entry;

// The entries of one host directory, listed once, with the lookup sh_sw's
// path resolution makes (pc/dos_names.h), and the id of each regular file.
class DirectoryListing {
 public:
  // Lists `hostDirectory`; a directory that cannot be read lists nothing
  // and keeps the reason in error() (none when it is missing or not a
  // directory: unavailableReason() tells those apart).
  explicit DirectoryListing(std::string hostDirectory);

  // The entry a DOS file name resolves to, or null.
  const DiskEntry* find(const std::string& name) const { return directory_.find(name); }
  const std::vector<DiskEntry>& entries() const { return directory_.entries(); }
  const pc::DosDirectory& directory() const { return directory_; }
  // The id takeInventory gave the regular file of entries()[i].
  uint32_t id(const DiskEntry& entry) const { return ids_[&entry - entries().data()]; }
  void setId(size_t i, uint32_t id) { ids_[i] = id; }
  const std::string& path() const { return directory_.path(); }
  const std::string& error() const { return error_; }
  // Whether this user may remove names from the directory.
  bool writable() const { return writable_; }
  // Whether it is a quarantine or lies inside one (survey.h).
  bool quarantine() const { return quarantine_; }

 private:
  pc::DosDirectory directory_;
  std::vector<uint32_t> ids_;  // per entry
  std::string error_;
  bool writable_ = false;
  bool quarantine_ = false;
};

// Where a file record's disk file stands.
enum class DiskFileState {
  kPresent,       // a regular file a sweep can move
  kMissing,       // no entry of that name
  kNotRegular,    // a link, directory or other non-file: never touched
  kNotPlainName,  // never joined to a path
  kCannotDelete,  // its directory is not writable by this user
  kBbsFile,       // the BBS's own file, or inside a quarantine: never touched
};

struct InventoryFile {
  uint32_t library = 0;   // index into Inventory::libraries
  uint32_t position = 0;  // of the file record in GALFILF.DAT
  std::string disk;       // the record's disk name
  std::string storedDate; // the record's stored date text
  int32_t downloads = 0;
  int16_t age = 0;        // days; meaningful only when dated
  bool dated = false;     // has a readable stored date
  bool meetsLimits = false;  // a candidate of sh_sw with the inventory's limits
  DiskFileState state = DiskFileState::kMissing;
  std::string hostName;   // its name in the directory, when it is there
  uint64_t bytes = 0;     // of a regular file
  int64_t mtimeNs = 0;
  uint32_t diskFile = 0;  // index of its disk file among the distinct ones (regular files only)
  bool linked = false;    // the disk file has other names: removing this one frees nothing
  uint32_t name = 0;      // the directory entry it names, the same for every record naming it
  uint32_t namedBy = 0;   // how many records name that entry (1: this one alone)
};

struct InventoryLibrary {
  std::string name;
  std::string directory;      // the DOS directory
  std::string hostDirectory;  // where it is on this host
  uint64_t files = 0;         // its file records the walk judged
  // The regular files of its directory that no record names and that are
  // no further name of a named file, as shelf orphans lists them; counted
  // for the first library (in walk order) of a directory shared by several.
  uint64_t orphans = 0;
  uint64_t orphanBytes = 0;
  std::string unavailable{};  // why a sweep leaves it alone (survey.h); empty when it does not
};

struct Inventory {
  std::vector<InventoryLibrary> libraries;  // those the walk met, in walk order
  std::vector<InventoryFile> files;         // every judged file record, in walk order
  std::vector<std::string> missingLibraries;  // met by the walk, not in GALFILL.DAT
  std::vector<std::string> unreadableDirectories;  // "path: reason"
  uint64_t records = 0;        // every file record read, malformed ones included
  uint64_t directories = 0;    // distinct library directories looked at
  uint64_t diskFiles = 0;      // distinct regular files in them
  uint64_t bytes = 0;          // their sizes
  bool futureDates = false;    // a stored date lies after today
};

// The last ties of every order over inventory files: library name, then
// disk name, then walk order.
bool placedBefore(const Inventory& inventory, size_t a, size_t b);

// The host path of an inventory file's disk file.
std::string hostPathOf(const Inventory& inventory, const InventoryFile& file);

// Walks `bbs` judging every file with `limits`, and surveys every library
// directory GALFILL.DAT names. False with `error` when a request fails.
bool takeInventory(const Bbs& bbs, const Limits& limits, Inventory* inventory, std::string* error);

}  // namespace shelf
