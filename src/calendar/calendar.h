// Packed DOS dates and times, today's date and time, date parsing and
// formatting, and day numbers. All arithmetic is 16-bit and wraps.
#pragma once

#include <cstdint>

// (year - 1980) x 512 + month x 32 + day.
using PackedDate = uint16_t;
// hour x 2048 + minute x 32 + seconds / 2.
using PackedTime = uint16_t;
// Days since 1 January 1980, modulo 65536.
using DayNumber = int16_t;

// What parseDate returns for text it cannot read.
constexpr PackedDate kUnreadableDate = 0xFFFF;

PackedDate dateToday();
PackedTime timeNow();
// HH:MM:SS in a static 9-byte buffer, overwritten by the next call.
const char* timeText(PackedTime t);
// DD-MON-YY in a static 10-byte buffer, overwritten by the next call.
const char* dateText(PackedDate d);
// Reads "month/day/year" or "month/day"; kUnreadableDate otherwise.
PackedDate parseDate(const char* text);
DayNumber dayNumber(PackedDate d);
