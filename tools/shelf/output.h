// Output helpers shared by the reports of shelf: RFC 4180 CSV fields, the
// --format choice, the width of the terminal, printf into a string, and the
// histogram of file ages.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "calendar/calendar.h"
#include "tools/common/command_line.h"

namespace shelf {

enum class Format { kText, kCsv, kJson };

// Adds --format text|csv|json to `command` (text when absent).
void addFormatOption(CLI::App& command, Format* format);

// `text` as one CSV field: quoted when it holds a comma, a quote, CR or LF.
std::string csvField(const std::string& text);

// The columns of standard output when it is a terminal, else $COLUMNS, else 80.
int outputWidth();

// The table of files that preview and plan show: its heading, with `last`
// as the last column's name, and one row.
std::string fileTableHeading(const char* last);
std::string fileTableRow(const std::string& library, const std::string& disk, int32_t downloads,
                         int age, uint64_t bytes, const char* last);

// A date as every table of shelf writes it: "2021-09-06".
std::string dayText(PackedDate date);

// "1 set", "2 sets": `count` and the noun, plural unless it is 1.
std::string counted(uint64_t count, const char* one, const char* many);

// printf into a string of at most 511 characters.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The files of one year of age: those a command picks ('#') and the rest ('.').
struct AgeBar {
  uint64_t candidates = 0;
  uint64_t kept = 0;
};

// One bar per whole year of age (-1: dates after today), from the youngest
// year to the oldest, scaled to the terminal, under the heading `heading`.
std::string ageHistogram(const std::map<int, AgeBar>& years, const std::string& heading);

// Writes `text` to standard output; false when it could not be written out.
bool writeOut(const std::string& text);

}  // namespace shelf
