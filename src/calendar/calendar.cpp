// The calendar: packed DOS dates and times, their texts, date parsing and day
// numbers. Every computation is done in unsigned types and cut to 16 bits, so
// any packed value and any text give a defined result.

#include "calendar/calendar.h"

#include <cstdio>

#include "pc/dos_clock.h"

const char* const monthAbbreviations[16] = {
    "000", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL",
    "AUG", "SEP", "OCT", "NOV", "DEC", "XXX", "XXX", "XXX"};

const int16_t daysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                     181, 212, 243, 273, 304, 334};

namespace {

constexpr unsigned kYearBase = 1980;

uint16_t low16(uint32_t value) { return static_cast<uint16_t>(value & 0xFFFFu); }

unsigned yearField(PackedDate d) { return d >> 9; }
unsigned monthField(PackedDate d) { return (d >> 5) & 0x0Fu; }
unsigned dayField(PackedDate d) { return d & 0x1Fu; }

// Packs the fields modulo 65536, whatever their range.
PackedDate packDate(uint32_t yearsSince1980, uint32_t month, uint32_t day) {
  return low16(yearsSince1980 * 512u + month * 32u + day);
}

// Reads numbers the way formatted input's "%hd" does: leading white space, an
// optional sign, at least one digit. Values wrap to 16 bits digit by digit.
class NumberScanner {
 public:
  explicit NumberScanner(const char* text) : p_(text) {}

  // Reads up to `wanted` numbers separated by '/'; returns how many were read.
  int readFields(int wanted, int16_t* out) {
    for (int i = 0; i < wanted; ++i) {
      if (i > 0 && !accept('/')) return i;
      if (!readNumber(&out[i])) return i;
    }
    return wanted;
  }

 private:
  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool accept(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }

  bool readNumber(int16_t* out) {
    while (isSpace(*p_)) ++p_;
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = (*p_++ == '-');
    if (!isDigit(*p_)) return false;
    uint16_t value = 0;
    while (isDigit(*p_)) value = low16(value * 10u + unsigned(*p_++ - '0'));
    if (negative) value = low16(0x10000u - value);
    *out = static_cast<int16_t>(value);
    return true;
  }

  const char* p_;
};

// The full year of a two-digit year: below 80 in 2000-2079, else 1900-1999.
uint16_t fullYear(int16_t year) {
  unsigned century = year < 80 ? 2000u : 1900u;
  return low16(century + static_cast<uint16_t>(year));
}

}  // namespace

PackedDate dateToday() {
  pc::DosDate today = pc::dosGetDate();
  return packDate(uint32_t{today.year} - kYearBase, today.month, today.day);
}

PackedTime timeNow() {
  pc::DosTime now = pc::dosGetTime();
  return low16(now.hour * 2048u + now.minute * 32u + now.second / 2u);
}

const char* timeText(PackedTime t) {
  static char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", int(t >> 11),
                int((t >> 5) & 0x3Fu), int((t & 0x1Fu) * 2u));
  return buffer;
}

const char* dateText(PackedDate d) {
  static char buffer[10];
  std::snprintf(buffer, sizeof buffer, "%02d-%s-%02d", int(dayField(d)),
                monthAbbreviations[monthField(d)],
                int((kYearBase + yearField(d)) % 100u));
  return buffer;
}

PackedDate parseDate(const char* text) {
  if (text == nullptr) return kUnreadableDate;
  int16_t fields[3] = {0, 0, 0};
  if (NumberScanner(text).readFields(3, fields) != 3) {
    // No readable year: take the last two digits of the current year.
    fields[2] = static_cast<int16_t>((kYearBase + yearField(dateToday())) % 100u);
    if (NumberScanner(text).readFields(2, fields) != 2) return kUnreadableDate;
  }
  uint16_t month = static_cast<uint16_t>(fields[0]);
  uint16_t day = static_cast<uint16_t>(fields[1]);
  uint16_t years = low16(fullYear(fields[2]) + 0x10000u - kYearBase);
  return packDate(years, month, day);
}

DayNumber dayNumber(PackedDate d) {
  unsigned y = yearField(d);
  unsigned m = monthField(d);
  uint32_t n = 365u * y + (y + 3u) / 4u;
  // Month fields 0 and 13-15 name no month; they count no days before it.
  if (m >= 1 && m <= 12) {
    n += static_cast<uint32_t>(daysBeforeMonth[m - 1]);
    if (m > 2 && y % 4u == 0) n += 1;
  }
  return static_cast<DayNumber>(low16(n + dayField(d) + 0xFFFFu));
}
