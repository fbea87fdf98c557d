// A sleep in milliseconds. The screen is presented first, since sleeping hands
// control to the PC.
#pragma once

#include <cstdint>

namespace pc {

void sleepMilliseconds(uint32_t milliseconds);

// Test steering: when on, sleeps only add to the total and do not wait.
void skipSleepsForTest(bool skip);
uint64_t millisecondsSleptForTest();

}  // namespace pc
