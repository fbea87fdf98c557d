// The terminal test of a stream and the monotonic clock.
#include "pc/run_status.h"

#include <unistd.h>

#include <ctime>

namespace pc {
namespace {

int terminalAnswer = -1;     // -1: ask the host
int64_t fixedClock = -1;     // -1: read the host's clock

}  // namespace

bool streamIsTerminal(FILE* stream) {
  if (terminalAnswer >= 0) return terminalAnswer != 0;
  return stream != nullptr && isatty(fileno(stream)) == 1;
}

int64_t monotonicMilliseconds() {
  if (fixedClock >= 0) return fixedClock;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void answerStreamIsTerminalForTest(bool answer) { terminalAnswer = answer ? 1 : 0; }

void setMonotonicClockForTest(int64_t milliseconds) { fixedClock = milliseconds; }

void releaseRunStatusForTest() {
  terminalAnswer = -1;
  fixedClock = -1;
}

}  // namespace pc
