// Which records name one disk file. Before a removal run the sweep notes
// every file record of every known library whose disk file exists, with that
// file's identity (pc/dos_names.h); a removed record's disk file then goes
// only when no other record still names it, through whatever folder name,
// symbolic link or case. Records are known by their library and disk name
// (two records of the same two texts name the same file; a BBS can hold a
// record twice).
//
// Kept small for 100,000 records: 56 bytes a record, sorted in place, and a
// group of its records only for a file named more than once.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/records.h"
#include "pc/dos_names.h"

class SharedFiles {
 public:
  // A record of library `library` naming `diskName` (texts of their field
  // sizes at most), whose disk file is `identity`, an existing file named
  // as a disk name can name it. Only before seal().
  void add(std::string_view library, std::string_view diskName, const pc::FileIdentity& identity);

  // Ends the adding and readies release().
  void seal();

  struct Namer {
    std::string library;
    std::string diskName;
  };

  // The record of `library` and `diskName` is removed. Returns another
  // record that still names its disk file, or null when none does (the
  // file may go) or the record was never noted. The namer stays valid
  // until the next call.
  const Namer* release(std::string_view library, std::string_view diskName);

 private:
  using Key = std::array<char, kLibraryNameSize + kDiskNameSize>;  // zero-filled texts
  struct File {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::array<char, kDiskNameSize> name{};
    bool operator<(const File& o) const;
    bool operator==(const File& o) const;
  };
  struct Record {
    File file;
    Key key;
    bool live = true;
  };
  struct Group {
    uint32_t named = 0;             // live records naming the file
    std::vector<uint32_t> records;  // indexes into records_
    size_t firstLive = 0;           // records before it are all removed
  };
  static Key keyOf(std::string_view library, std::string_view diskName);

  // Sorted by key once sealed. A deque grows without copying what it holds,
  // so the peak stays near the records' own size.
  std::deque<Record> records_;
  std::map<File, Group> shared_;  // files named by more than one record
  Namer namer_;
  bool sealed_ = false;
};
