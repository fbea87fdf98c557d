// The three file-library databases of a BBS, opened through the record
// manager's API: GALFILF.DAT (file records), GALFILL.DAT (library records)
// and GALFILK.DAT (keyword records), in the current directory. Every failure
// is a status turned into a one-line message; nothing here ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "recman/engine.h"

namespace shelf {

struct Bbs {
  recman::Handle files = 0;
  recman::Handle libraries = 0;
  recman::Handle keywords = 0;
  uint16_t libraryKeyLength = 0;  // key 0 of GALFILL.DAT
  uint16_t fileKeyLength = 0;     // key 1 of GALFILF.DAT, the walk's
};

// One line naming the file, the request and the status.
std::string statusMessage(const char* file, const char* request, recman::Status status);

// Opens the three files, read-only when `readOnly`. On failure nothing
// stays open.
bool openBbs(bool readOnly, Bbs* bbs, std::string* error);
void closeBbs(Bbs* bbs);

// Closes the three files and compacts them (recman/compact.h): GALFILF.DAT
// along key 1, the key the sweep walks, the others along key 0. Adds their
// sizes before and after to *before and *after. False with one line in
// `error` for the first file not compacted (the ones before it are).
bool compactBbs(Bbs* bbs, uint64_t* before, uint64_t* after, std::string* error);

// The library record of the library a file record names (its key 0 value
// taken from the file record's first bytes). Returns 1 found, 0 not found,
// -1 failure with `error`.
int findLibrary(const Bbs& bbs, const uint8_t* fileRecord, size_t fileLength,
                std::vector<uint8_t>* libraryRecord, std::string* error);

// The name of every library record of GALFILL.DAT, in insertion order.
bool libraryNames(const Bbs& bbs, std::vector<std::string>* names, std::string* error);

// The key 1 value of a file's keyword records: the disk name zero-filled to
// 13 bytes, then the library name zero-filled to 9.
std::string keywordKeyOf(const std::string& library, const std::string& disk);

// Every keyword record whose key 1 is `key`, in key order.
bool keywordRecords(const Bbs& bbs, const std::string& key, std::vector<std::string>* records,
                    std::string* error);

// Deletes every keyword record whose key 1 is `key`; counts them in `deleted`.
bool deleteKeywordRecords(const Bbs& bbs, const std::string& key, int* deleted,
                          std::string* error);

// What stands at a file record's position now: the same record, none, or
// another one.
enum class RecordAt { kSame, kGone, kOther };

// Looks at the file record at `position`; kSame leaves it current. When
// the position holds no record, a record of the same library and disk name
// among those with the key 1 value `key` (put back, or written anew) counts
// as kOther.
bool lookAtFileRecord(const Bbs& bbs, uint32_t position, const std::string& record,
                      const std::string& key, RecordAt* at, std::string* error);

// How many file records with the library and disk name of `record` stand
// among those whose key 1 is `key`.
bool countFileRecordsNamed(const Bbs& bbs, const std::string& key, const std::string& record,
                           uint32_t* count, std::string* error);

// Deletes the current file record of GALFILF.DAT.
bool deleteCurrentFileRecord(const Bbs& bbs, std::string* error);

// Calls `visit` with every record of `handle`, in insertion order.
bool forEachRecord(recman::Handle handle, const char* file,
                   const std::function<void(std::string_view)>& visit, std::string* error);

// Fetches the file record at `position` and its key 1 value.
bool fileRecordAt(const Bbs& bbs, uint32_t position, std::string* record, std::string* key,
                  std::string* error);

}  // namespace shelf
