// The fatal error report: a boxed message on the text screen, one dated line
// appended to CATASTRO.TXT, exit code 90. Every entry ends the run.
#pragma once

#include <cstdint>

// Shows and logs the printf-style message, then ends the run with code 90.
[[noreturn]] void fatalError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The out-of-memory screen: advice, a key wait, then the end of the run.
[[noreturn]] void outOfMemory();

// A block of `size` bytes from the heap, owned by the caller (release it with
// free). Never returns null: exhausted memory ends the run on the
// out-of-memory screen.
void* allocOrDie(uint16_t size);

// Sets the hardware cursor: 0 hidden, 1 underline, 2 lower half block.
void setCursorShape(int16_t shape);

// Test steering: while on, allocOrDie behaves as if the heap were exhausted.
void failAllocationsForTest(bool fail);
