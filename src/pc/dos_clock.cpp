// The DOS clock from the host's local time, or a fixed reading for tests.
#include "pc/dos_clock.h"

#include <ctime>
#include <optional>

namespace pc {
namespace {

struct Reading {
  DosDate date;
  DosTime time;
};

std::optional<Reading>& fixedReading() {
  static std::optional<Reading> fixed;
  return fixed;
}

// DOS keeps years 1980-2099; a host clock outside that range is held at
// the nearest end.
uint16_t dosYear(int tmYear) {
  const int year = tmYear + 1900;
  if (year < 1980) return 1980;
  if (year > 2099) return 2099;
  return static_cast<uint16_t>(year);
}

Reading hostReading() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  Reading reading;
  reading.date.year = dosYear(local.tm_year);
  reading.date.month = static_cast<uint8_t>(local.tm_mon + 1);
  reading.date.day = static_cast<uint8_t>(local.tm_mday);
  reading.date.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
  reading.time.hour = static_cast<uint8_t>(local.tm_hour);
  reading.time.minute = static_cast<uint8_t>(local.tm_min);
  // A leap second reads as 59, since DOS has no second 60.
  reading.time.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  reading.time.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
  return reading;
}

Reading currentReading() {
  const std::optional<Reading>& fixed = fixedReading();
  return fixed ? *fixed : hostReading();
}

}  // namespace

DosDate dosGetDate() { return currentReading().date; }

DosTime dosGetTime() { return currentReading().time; }

void fixClockForTest(DosDate date, DosTime time) { fixedReading() = Reading{date, time}; }

void releaseClockForTest() { fixedReading().reset(); }

}  // namespace pc
