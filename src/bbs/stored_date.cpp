// The stored date's decoding and encoding.
#include "bbs/stored_date.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/copy_padded.h"
#include "common/decimal_text.h"

namespace {

// A stored-date part read as decimal text, keeping the low 16 bits.
int16_t readDatePart(const char* text, int length) {
  char part[4];
  copyPadded(part, text, length + 1);
  return lowWord(readLong32(part));
}

// Appends `value` as "%02d" writes it; the parts of a stored date lie
// from -99 to 99. Every record's date is decoded, so this is done by hand.
void appendTwoDigits(std::string* text, int value) {
  if (value < -99 || value > 99) {
    *text += std::to_string(value);
    return;
  }
  if (value < 0) {
    *text += '-';
    value = -value;
    if (value < 10) {
      *text += static_cast<char>('0' + value);
      return;
    }
  }
  *text += static_cast<char>('0' + value / 10);
  *text += static_cast<char>('0' + value % 10);
}

}  // namespace

const char* decodeStoredDate(const char* storedDate) {
  static char slots[4][9];
  static int next = 0;
  char* slot = slots[next];
  next = (next + 1) % 4;
  std::memset(slot, 0, sizeof slots[0]);
  StoredDateParts parts;
  if (!splitStoredDate(storedDate, &parts)) return slot;
  // "%02d/%02d/%02d"; parts out of range make a longer text, cut to fit
  // the slot.
  std::string text;
  appendTwoDigits(&text, parts.month);
  text += '/';
  appendTwoDigits(&text, parts.day);
  text += '/';
  appendTwoDigits(&text, parts.year);
  return copyPadded(slot, text.c_str(), sizeof slots[0]);
}

bool splitStoredDate(const char* storedDate, StoredDateParts* parts) {
  if (std::strlen(storedDate) != 7) return false;
  // Computed in int: the parts are 16-bit, so nothing here can overflow.
  parts->month = 12 - readDatePart(storedDate + 3, 2);
  parts->day = 31 - readDatePart(storedDate + 5, 2);
  parts->year = (200 - readDatePart(storedDate, 3)) % 100;
  return true;
}

std::string encodeStoredDate(int year, int month, int day) {
  char text[40];  // room for any int, though the dates meant give seven digits
  std::snprintf(text, sizeof text, "%03d%02d%02d", 200 - (year - 1900), 12 - month, 31 - day);
  return text;
}

std::string storedDateDaysAgo(long age) {
  std::time_t now = std::time(nullptr);
  std::tm day = *std::localtime(&now);
  day.tm_mday -= static_cast<int>(age);
  day.tm_hour = 12;  // midday: a change of summer time cannot move the day
  day.tm_isdst = -1;
  std::mktime(&day);
  return encodeStoredDate(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}
