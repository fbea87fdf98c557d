// The candidate rule over a file record's bytes.
#include "bbs/candidate.h"

#include <cstring>

#include "bbs/records.h"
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

// The value of `count` digits.
int digitsValue(const char* digits, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

// What parseDate makes of decodeStoredDate's "MM/DD/YY" for a month of 1-12,
// a day of 1-31 and a two-digit year of -99 to 99, without the text: every
// record's date is read, and the text costs more than the rest of the walk's
// work on a record. A year of -10 or below takes three characters, of which
// the 8-character text keeps the first two ("-1" of "-15").
PackedDate packDecodedDate(int month, int day, int year) {
  if (year <= -10) year /= 10;
  const uint32_t fullYear = ((year < 80 ? 2000u : 1900u) + static_cast<uint16_t>(year)) & 0xFFFFu;
  const uint32_t years = (fullYear + 0x10000u - 1980u) & 0xFFFFu;
  return static_cast<PackedDate>(
      (years * 512u + static_cast<uint32_t>(month) * 32u + static_cast<uint32_t>(day)) & 0xFFFFu);
}

}  // namespace

PackedDate storedDateValue(const char* storedDate) {
  if (isDateMissing(storedDate) || !allDigits(storedDate) || std::strlen(storedDate) != 7) {
    return kUnreadableDate;
  }
  // The parts as splitStoredDate counts them down.
  const int month = 12 - digitsValue(storedDate + 3, 2);
  const int day = 31 - digitsValue(storedDate + 5, 2);
  const int year = (200 - digitsValue(storedDate, 3)) % 100;
  // The parser would make something of a month of -10 or a day of 0; such
  // digits name no date.
  if (month < 1 || month > 12 || day < 1 || day > 31) return kUnreadableDate;
  return packDecodedDate(month, day, year);
}

namespace {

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
  PackedDate stored = storedDateValue(file.storedDate);
  if (stored == kUnreadableDate) return {FileVerdict::kNoDate, 0, file.downloadCount};
  int16_t age = ageInDays(today, stored);
  FileVerdict verdict =
      meetsLimits(file.downloadCount, age, limits) ? FileVerdict::kCandidate : FileVerdict::kKept;
  return {verdict, age, file.downloadCount};
}
