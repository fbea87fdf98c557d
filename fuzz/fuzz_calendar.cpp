// Fuzzes the calendar: parseDate over arbitrary text, and dayNumber,
// dateText and timeText over the packed values the input holds. Where the
// text's numbers are short enough for the C library's formatted input to
// read them without overflow, parseDate must agree with sscanf's "%d/%d/%d"
// then "%d/%d" reading; the two texts always have their fixed lengths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calendar/calendar.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;

// True when no run of digits is longer than four, so that sscanf's %d
// cannot overflow on the text.
bool shortNumbersOnly(const std::string& text) {
  int run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 4) return false;
  }
  return true;
}

uint16_t referenceParse(const std::string& text) {
  int month = 0, day = 0, year = 0;
  if (std::sscanf(text.c_str(), "%d/%d/%d", &month, &day, &year) != 3) {
    year = static_cast<int>((1980u + (dateToday() >> 9)) % 100u);
    if (std::sscanf(text.c_str(), "%d/%d", &month, &day) != 2) return kUnreadableDate;
  }
  int full = year < 80 ? 2000 + year : 1900 + year;
  uint32_t packed = static_cast<uint32_t>(month) * 32u + static_cast<uint32_t>(day) +
                    static_cast<uint32_t>(full - 1980) * 512u;
  return static_cast<uint16_t>(packed & 0xFFFFu);
}

void checkPacked(uint16_t value) {
  require(std::strlen(dateText(value)) == 9, "dateText is not 9 characters", std::to_string(value));
  require(std::strlen(timeText(value)) == 8, "timeText is not 8 characters", std::to_string(value));
  DayNumber n = dayNumber(value);
  unsigned month = (value >> 5) & 0x0Fu;
  unsigned day = value & 0x1Fu;
  // Within a month the day number rises by one per day.
  if (month >= 1 && month <= 12 && day >= 1) {
    uint16_t before = static_cast<uint16_t>(value - 1u);
    require(static_cast<uint16_t>(n - dayNumber(before)) == 1, "dayNumber is not one more than the day before",
            std::to_string(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  PackedDate parsed = parseDate(text.c_str());
  if (shortNumbersOnly(text)) {
    require(parsed == referenceParse(text), "parseDate differs from formatted input", text);
  }
  checkPacked(parsed);
  for (size_t i = 0; i + 1 < size; i += 2) {
    checkPacked(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
  }
  return 0;
}
