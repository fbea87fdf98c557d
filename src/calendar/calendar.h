// Packed DOS dates and times, today's date and time, date parsing and
// formatting, and day numbers. All arithmetic is 16-bit and wraps modulo
// 65536; no operation checks the range of a field, and every 16-bit input is
// accepted. The only state is the two static text buffers of timeText and
// dateText.
#pragma once

#include <cstdint>

// (year - 1980) x 512 + month x 32 + day: bits 15-9 year, 8-5 month, 4-0 day.
using PackedDate = uint16_t;
// hour x 2048 + minute x 32 + seconds / 2: bits 15-11, 10-5 and 4-0.
using PackedTime = uint16_t;
// Days since 1 January 1980, modulo 65536. The difference of two day numbers
// is the number of days between them while they lie less than 32768 apart.
using DayNumber = int16_t;

// What parseDate returns for text it cannot read.
constexpr PackedDate kUnreadableDate = 0xFFFF;

// Three-letter month names indexed by the 4-bit month field: "000" for 0,
// "JAN" to "DEC" for 1-12, "XXX" for 13-15.
extern const char* const monthAbbreviations[16];
// Days before month m (1-12) in a common year, at index m - 1.
extern const int16_t daysBeforeMonth[12];

// Today's local date and time of day, from DOS Get System Date and Time.
PackedDate dateToday();
PackedTime timeNow();
// HH:MM:SS in a static 9-byte buffer, overwritten by the next call.
const char* timeText(PackedTime t);
// DD-MON-YY in a static 10-byte buffer, overwritten by the next call.
const char* dateText(PackedDate d);
// Reads "month/day/year" or "month/day" (the current year); a two-digit year
// below 80 lies in 2000-2079, one from 80 in 1980-1999. Text after the last
// number is ignored. Returns kUnreadableDate when no month and day can be read.
PackedDate parseDate(const char* text);
// The day number of d. Counts every fourth year from 1980 as a leap year
// (2100 included) and does not compare the day with the month's length. A
// month field of 0 or 13-15 counts no days before the month.
DayNumber dayNumber(PackedDate d);
