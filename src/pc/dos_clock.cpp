// The DOS clock from the host's local time, or a fixed reading for tests.
#include "pc/dos_clock.h"

#include <ctime>
#include <deque>

namespace pc {
namespace {

struct Reading {
  DosDate date;
  DosTime time;
};

// The readings a test has set, each list taken in turn down to its last.
struct Script {
  std::deque<DosDate> dates;
  std::deque<DosTime> times;
};

Script& script() {
  static Script readings;
  return readings;
}

template <typename T>
T takeScripted(std::deque<T>& readings) {
  const T reading = readings.front();
  if (readings.size() > 1) readings.pop_front();
  return reading;
}

// DOS keeps years 1980-2099; a host clock outside that range is held at
// the nearest end.
uint16_t dosYear(int tmYear) {
  const int year = tmYear + 1900;
  if (year < 1980) return 1980;
  if (year > 2099) return 2099;
  return static_cast<uint16_t>(year);
}

// The local time of `second`. The conversion (time zone, offsets) is the
// costly part of a reading, and a sweep reads the date for every record, so
// the last second converted is kept: a new second converts afresh, so a
// reading across midnight or a change of summer time still gives the new day.
const tm& localTimeOf(time_t second) {
  thread_local time_t convertedSecond = 0;
  thread_local bool converted = false;
  thread_local tm local{};
  if (!converted || second != convertedSecond) {
    local = tm{};
    localtime_r(&second, &local);
    convertedSecond = second;
    converted = true;
  }
  return local;
}

// A reading of the host's clock `clock`: CLOCK_REALTIME for the time, whose
// hundredths are asked for; the date, which a sweep reads for every record,
// from the kernel's last tick (CLOCK_REALTIME_COARSE, a few milliseconds
// behind at most and read without asking the hardware, still finer than
// the DOS clock's own 55 ms tick).
Reading hostReading(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) clock_gettime(CLOCK_REALTIME, &now);
  const tm& local = localTimeOf(now.tv_sec);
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

}  // namespace

DosDate dosGetDate() {
  std::deque<DosDate>& dates = script().dates;
  return dates.empty() ? hostReading(CLOCK_REALTIME_COARSE).date : takeScripted(dates);
}

DosTime dosGetTime() {
  std::deque<DosTime>& times = script().times;
  return times.empty() ? hostReading(CLOCK_REALTIME).time : takeScripted(times);
}

void fixClockForTest(DosDate date, DosTime time) { scriptClockForTest({date}, {time}); }

void scriptClockForTest(const std::vector<DosDate>& dates, const std::vector<DosTime>& times) {
  script().dates.assign(dates.begin(), dates.end());
  script().times.assign(times.begin(), times.end());
}

void releaseClockForTest() { script() = Script{}; }

}  // namespace pc
