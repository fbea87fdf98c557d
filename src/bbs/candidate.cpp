// The candidate rule over a file record's bytes.
#include "bbs/candidate.h"

#include <cstring>

#include "bbs/records.h"
#include "bbs/stored_date.h"
#include "common/same_text.h"

namespace {

bool isDateMissing(const char* storedDate) {
  return storedDate[0] == '\0' || sameText(storedDate, "0000000");
}

// The host writes seven digits; letters, blanks or signs would read as parts
// of 0 (a stored date of "abcdefg" would be 31 December 2000) and name no date.
bool allDigits(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The packed date a stored date names, or kUnreadableDate.
PackedDate parseStoredDate(const char* storedDate) {
  StoredDateParts parts;
  if (isDateMissing(storedDate) || !allDigits(storedDate) || !splitStoredDate(storedDate, &parts)) {
    return kUnreadableDate;
  }
  // The parser would make something of a month of -10 or a day of 0; such
  // digits name no date.
  if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31) {
    return kUnreadableDate;
  }
  return parseDate(decodeStoredDate(storedDate));
}

// parseStoredDate through a small cache: the date depends on the field's
// bytes alone, and a walk meets the same few thousand dates again and again.
// The field is zero-filled after its NUL, so its 8 bytes are the key.
PackedDate readStoredDate(const char (&storedDate)[kStoredDateSize]) {
  struct Entry {
    uint64_t field = 0;
    PackedDate date = 0;
    bool known = false;
  };
  static_assert(kStoredDateSize == sizeof(uint64_t));
  constexpr size_t kEntries = 1024;
  thread_local Entry cache[kEntries];
  uint64_t field = 0;
  std::memcpy(&field, storedDate, sizeof field);
  Entry& entry = cache[(field * 0x9E3779B97F4A7C15u) >> 54];
  if (!entry.known || entry.field != field) {
    entry = Entry{field, parseStoredDate(storedDate), true};
  }
  return entry.date;
}

int16_t ageInDays(PackedDate today, PackedDate stored) {
  uint16_t now = static_cast<uint16_t>(dayNumber(today));
  uint16_t then = static_cast<uint16_t>(dayNumber(stored));
  return static_cast<int16_t>(static_cast<uint16_t>(now - then));
}

bool meetsLimits(int32_t downloads, int16_t age, Limits limits) {
  if (limits.downloads != 0 && downloads >= static_cast<int32_t>(limits.downloads)) return false;
  return limits.ageDays == 0 || age > limits.ageDays;
}

}  // namespace

Judgement judgeFile(const uint8_t* record, PackedDate today, Limits limits) {
  return judgeFileRecord(readFileRecord(record), today, limits);
}

Judgement judgeFileRecord(const FileRecord& file, PackedDate today, Limits limits) {
  if (file.malformedField != nullptr) return {FileVerdict::kMalformed, 0, 0};
  PackedDate stored = readStoredDate(file.storedDate);
  if (stored == kUnreadableDate) return {FileVerdict::kNoDate, 0, file.downloadCount};
  int16_t age = ageInDays(today, stored);
  FileVerdict verdict =
      meetsLimits(file.downloadCount, age, limits) ? FileVerdict::kCandidate : FileVerdict::kKept;
  return {verdict, age, file.downloadCount};
}
