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
};

// One line naming the file, the request and the status.
std::string statusMessage(const char* file, const char* request, recman::Status status);

// Opens the three files, read-only when `readOnly`. On failure nothing
// stays open.
bool openBbs(bool readOnly, Bbs* bbs, std::string* error);
void closeBbs(Bbs* bbs);

// The library record of the library a file record names (its key 0 value
// taken from the file record's first bytes). Returns 1 found, 0 not found,
// -1 failure with `error`.
int findLibrary(const Bbs& bbs, const uint8_t* fileRecord, size_t fileLength,
                std::vector<uint8_t>* libraryRecord, std::string* error);

// The key 1 value of a file's keyword records: the disk name zero-filled to
// 13 bytes, then the library name zero-filled to 9.
std::string keywordKeyOf(const std::string& library, const std::string& disk);

// Every keyword record whose key 1 is `key`, in key order.
bool keywordRecords(const Bbs& bbs, const std::string& key, std::vector<std::string>* records,
                    std::string* error);

// Deletes every keyword record whose key 1 is `key`; counts them in `deleted`.
bool deleteKeywordRecords(const Bbs& bbs, const std::string& key, int* deleted,
                          std::string* error);

// Deletes the file record at `position` when it still holds `record`.
// `deleted` says whether it did.
bool deleteFileRecord(const Bbs& bbs, uint32_t position, const std::string& record,
                      bool* deleted, std::string* error);

// Calls `visit` with every record of `handle`, in insertion order.
bool forEachRecord(recman::Handle handle, const char* file,
                   const std::function<void(std::string_view)>& visit, std::string* error);

// Fetches the file record at `position`.
bool fileRecordAt(const Bbs& bbs, uint32_t position, std::string* record, std::string* error);

}  // namespace shelf
