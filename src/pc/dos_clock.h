// DOS Get System Date (interrupt 21h, function 2Ah) and Get System Time
// (function 2Ch), from the host's local time. Tests can fix the clock.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

struct DosDate {
  uint16_t year = 1980;  // full year, 1980-2099
  uint8_t month = 1;     // 1-12
  uint8_t day = 1;       // 1-31
  uint8_t dayOfWeek = 0; // 0 = Sunday
};

struct DosTime {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

DosDate dosGetDate();
DosTime dosGetTime();

// Test steering: every later reading gives this date and time until the clock
// is released.
void fixClockForTest(DosDate date, DosTime time);
// Test steering: the readings of the date take `dates` in turn, those of the
// time `times`; the last of each then holds until the clock is released.
// Neither list may be empty.
void scriptClockForTest(const std::vector<DosDate>& dates, const std::vector<DosTime>& times);
void releaseClockForTest();

}  // namespace pc
