/*
 * Turns raw record bytes into the few fields a sweep needs and decides from them whether a file is
 * due. readFileFields comes first, and its result feeds fileAge, isCandidate and keywordKey. The
 * callers take todayDays once before their walk, so one run measures ages against a single day.
 */
#include "bench/floor_records.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace floor_bench {
namespace {

// Stops at a NUL, at the record's end or after outSize - 1 characters, so out is terminated even
// for a short record.
void copyField(char* out, size_t outSize, const uint8_t* record, size_t size, size_t offset) {
  size_t n = 0;
  while (n + 1 < outSize && offset + n < size && record[offset + n] != 0) {
    out[n] = static_cast<char>(record[offset + n]);
    ++n;
  }
  std::memset(out + n, 0, outSize - n);
}

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count with the previous year, which puts the leap day last; 1 January
  // 1970 yields 719468 before the final subtraction.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int part(const char* text, size_t n) {
  int value = 0;
  for (size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

FileFields readFileFields(const uint8_t* record, size_t size) {
  FileFields f;
  copyField(f.libraryName, sizeof f.libraryName, record, size, 0);
  copyField(f.diskName, sizeof f.diskName, record, size, 9);
  copyField(f.storedDate, sizeof f.storedDate, record, size, 22);
  char count[16];
  copyField(count, sizeof count, record, size, 30);
  f.downloadCount = static_cast<int32_t>(std::strtol(count, nullptr, 10));
  return f;
}

int64_t todayDays() {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  return daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

bool fileAge(const FileFields& fields, int64_t today, int64_t* age) {
  const char* s = fields.storedDate;
  if (std::strlen(s) != 7 || std::strcmp(s, "0000000") == 0) return false;
  for (int i = 0; i < 7; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  // The digits are complements: "1050916" gives 200 - 105 = 95, so 1995, month 12 - 9 = 3, day 31
  // - 16 = 15.
  int yy = (200 - part(s, 3)) % 100;
  int year = yy < 80 ? 2000 + yy : 1900 + yy;
  *age = today - daysFromCivil(year, 12 - part(s + 3, 2), 31 - part(s + 5, 2));
  return true;
}

bool isCandidate(const FileFields& fields, int64_t today, int32_t downloadLimit,
                 int32_t ageLimit) {
  int64_t age = 0;
  if (!fileAge(fields, today, &age)) return false;
  // A count equal to downloadLimit, or an age equal to ageLimit, rules the file out.
  if (downloadLimit != 0 && fields.downloadCount >= downloadLimit) return false;
  if (ageLimit != 0 && age <= ageLimit) return false;
  return true;
}

void keywordKey(const FileFields& fields, uint8_t out[kKeywordKeyLength]) {
  // Zero padding is part of the key, which floor_remove matches as a whole 22-byte blob.
  std::memset(out, 0, kKeywordKeyLength);
  std::memcpy(out, fields.diskName, std::strlen(fields.diskName));
  std::memcpy(out + 13, fields.libraryName, std::strlen(fields.libraryName));
}

}  // namespace floor_bench
