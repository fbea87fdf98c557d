// Pieces of the fatal error report that only the report itself and its tests
// use: the entry count, the box picture and the steps of a report.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>

#include "console/console.h"

// Entries into the report: 1 for a fatal error, 2 for the out-of-memory
// screen. Never decreased.
extern int16_t fatalNesting;

// The box of two frames: 9 rows of the screen's 80-cell stride, of which the
// box uses cells 0-66; 8 x 80 + 67 cells are stored.
constexpr int kFatalBoxCells = 8 * 80 + 67;
extern std::array<CellImage, kFatalBoxCells> fatalBoxImage;

// Sets the cursor to the underline and counts one more entry.
void enterFatal();

// Shows the box (its outer frame blinking when `blinking` is 1), the date and
// time and the message on the screen, and appends the dated message to
// CATASTRO.TXT; reports on the screen when that file cannot be opened.
void writeFatalReport(int blinking, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void vWriteFatalReport(int blinking, const char* format, va_list args);

// Shows the box at column 7, row 8 and sets the window inside it, the cursor
// at its start and the colour to bright white on red.
void showFatalBox(int blinking);

// The closing text, the cursor below the box, and exit code 90.
[[noreturn]] void endFatalRun();
