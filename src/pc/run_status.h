// What a long run needs to show how far it has come: whether a stream is
// shown on a terminal, and a clock that only moves forward (unlike the time
// of day, which the sysop or the network may set back). Tests can steer
// both.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pc {

// True when `stream` is written to a terminal (not a file, pipe or
// /dev/null).
bool streamIsTerminal(FILE* stream);

// Milliseconds on a monotonic clock, counted from an arbitrary moment.
int64_t monotonicMilliseconds();

// Test steering: every later streamIsTerminal answers `answer`; and the
// monotonic clock stands at `milliseconds` until set again. The release
// calls return to the host's own answers.
void answerStreamIsTerminalForTest(bool answer);
void setMonotonicClockForTest(int64_t milliseconds);
void releaseRunStatusForTest();

}  // namespace pc
