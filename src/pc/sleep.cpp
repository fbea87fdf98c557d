// The millisecond sleep. It presents the screen first: a program that sleeps
// hands control to the PC, and what it drew should be visible meanwhile.
#include "pc/sleep.h"

#include <cerrno>
#include <ctime>

#include "pc/terminal.h"

namespace pc {
namespace {

bool skipSleeps = false;
uint64_t millisecondsSlept = 0;

void waitMilliseconds(uint32_t milliseconds) {
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  remaining.tv_nsec = static_cast<long>((milliseconds % 1000u) * 1000000u);
  // A signal that interrupts the wait does not shorten it.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

void sleepMilliseconds(uint32_t milliseconds) {
  presentScreen();
  millisecondsSlept += milliseconds;
  if (!skipSleeps) waitMilliseconds(milliseconds);
}

void skipSleepsForTest(bool skip) { skipSleeps = skip; }

uint64_t millisecondsSleptForTest() { return millisecondsSlept; }

}  // namespace pc
