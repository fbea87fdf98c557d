// What the floor programs of the benchmarks read from a GALFILF.DAT record,
// and the candidate test of a sweep: written plainly, without the system's
// layers, so that a floor costs what SQLite and the field reads cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace floor_bench {

constexpr size_t kFileRecordLength = 1007;
constexpr size_t kKeywordKeyLength = 22;  // diskName (13) + libraryName (9)

// The fields of a file record the sweep looks at, each NUL-terminated.
struct FileFields {
  char libraryName[9];
  char diskName[13];
  char storedDate[8];
  int32_t downloadCount;
};

// Reads the fields within their bounds; `size` may be short of a whole record.
FileFields readFileFields(const uint8_t* record, size_t size);

// Days since 1 January 1970 of the local date today.
int64_t todayDays();

// A file's age in days, from its seven-digit stored date; false when the
// file has no usable date (empty, "0000000" or not seven characters).
bool fileAge(const FileFields& fields, int64_t today, int64_t* age);

// The sweep's test: a dated file with fewer downloads than `downloadLimit`
// (0: no test) and older than `ageLimit` days (0: no test).
bool isCandidate(const FileFields& fields, int64_t today, int32_t downloadLimit,
                 int32_t ageLimit);

// The 22-byte key of the file's keyword records in GALFILK.DAT (key 1).
void keywordKey(const FileFields& fields, uint8_t out[kKeywordKeyLength]);

}  // namespace floor_bench
