// The candidate rule: whether a file of the library is old and unpopular
// enough to be swept. Every program that chooses files to remove (sh_sw, and
// shelf for its preview and quarantine) calls judgeFile, so that they choose
// exactly the same files.
//
// A file record is malformed when its libraryName, diskName or storedDate
// has no NUL within its bytes; it is never a candidate. A file without a
// readable stored date (empty, "0000000" in any case, not seven digits,
// a decoded month outside 1-12 or day outside 1-31, or a text the date parser
// cannot read) is never a candidate either. Any other file is a candidate
// when it has fewer downloads than the download limit and more days of age
// than the age limit; a limit of 0 makes no test.
#pragma once

#include <cstdint>

#include "bbs/records.h"
#include "calendar/calendar.h"

// The limits of one run, each a whole number 0-32767 (readLimit); 0 is no test.
struct Limits {
  int16_t ageDays = 0;    // candidates are older than this many days
  int16_t downloads = 0;  // candidates have fewer downloads than this
};

enum class FileVerdict {
  kCandidate,  // meets every limit given
  kKept,       // has a readable date but misses a limit
  kNoDate,     // no readable stored date
  kMalformed,  // a text field without its NUL
};

struct Judgement {
  FileVerdict verdict;
  int16_t ageDays;    // today's day number minus the stored date's, wrapping; 0 without a date
  int32_t downloads;  // the record's downloadCount; 0 when malformed
};

// Judges the file record at `record` (kFileRecordLength bytes followed by a
// zero byte) as of `today`. The age is 16-bit day-number arithmetic: a date
// after today gives a negative age.
Judgement judgeFile(const uint8_t* record, PackedDate today, Limits limits);

// Judges a file record already read by readFileRecord, as judgeFile does.
Judgement judgeFileRecord(const FileRecord& file, PackedDate today, Limits limits);

// The packed date that a stored date names (seven digits, decodeStoredDate
// read by parseDate), or kUnreadableDate when it names none.
PackedDate storedDateValue(const char* storedDate);
