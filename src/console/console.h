// The text console: draws on the PC text screen by writing cells straight into
// its cell buffer. A stored box picture that opens from its centre and casts a
// shadow, printf-style text inside a window, colours, the key wait and the
// bell. Coordinates are absolute and zero-based, column before row.
#pragma once

#include <cstdarg>
#include <cstdint>

// Character code in the low byte, attribute in the high byte.
using TextCell = uint16_t;
// A block of cells laid out 80 to a row, like the screen.
using CellImage = TextCell;

// Writes the formatted text at the cursor inside the window. Conversions:
// %d %u %x %X %c %s with '-', '0', width and precision; 16-bit numbers.
// Always returns 1.
int16_t conPrintf(const char* format, ...);
// conPrintf with its arguments in a va_list (which it consumes).
int16_t conVPrintf(const char* format, va_list args);
void conLocate(uint16_t column, uint16_t row);
void conSetWindow(TextCell* target, uint16_t left, uint16_t top, uint16_t right,
                  uint16_t bottom, uint16_t scroll);
void conSetColor(uint16_t attribute);
void conShowBlock(const CellImage* image, int16_t left, int16_t top, int16_t right,
                  int16_t bottom, int16_t column, int16_t row);
uint16_t conWaitKey();
void conBell();
