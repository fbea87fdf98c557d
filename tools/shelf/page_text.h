// The texts of the page: DOS names (code page 437 bytes) as the characters
// a DOS screen shows for them, numbers with their thousands marked, dates.
#pragma once

#include <cstdint>
#include <string>

namespace shelf {

// Each byte of `bytes` as the character a PC's screen draws for it, in
// UTF-8 (pc::cp437Glyph): 20h-7Eh as themselves, 01h-1Fh and 7Fh as the
// screen's symbols (smileys, arrows, the house), 80h-FFh as accented
// letters, Greek, box drawing and the rest.
std::string cp437Text(const std::string& bytes);

// 1234567 as "1,234,567".
std::string groupedNumber(uint64_t n);

// Seconds since 1970 as local date and time, "2027-01-04 03:15 UTC".
std::string localTime(int64_t unix);
// As the date alone, "2027-01-04".
std::string localDate(int64_t unix);

// An age in days as a sysop reads it: "45 days", "3.2 years".
std::string ageInWords(int64_t days);

}  // namespace shelf
