// Decimal numbers written as text, read the way the system's C library read
// them on a machine whose long is 32 bits: leading white space, an optional
// sign, then digits up to the first other character. Option arguments and
// the number fields of the host records are read this way.
#pragma once

#include <cstdint>

// The value of `text` as a 32-bit text-to-long conversion gives it: 0 when
// there are no digits; a value beyond the 32-bit range stays at the nearest
// end of the range (2147483647 or -2147483648). A null text reads as 0.
int32_t readLong32(const char* text);

// The low 16 bits of `value` as a signed 16-bit number (70000 -> 4464,
// 40000 -> -25536), the way a long was stored into an int.
int16_t lowWord(int32_t value);

// The largest limit readLimit accepts.
constexpr int16_t kLargestLimit = 32767;

// Reads a limit of days or downloads: optional leading white space, an
// optional '+', then one or more digits and nothing after them, a value of at
// most 32767. True with `limit` set when the text is such a number; false,
// with `limit` untouched, for anything else (no digits, a '-', a trailing
// character, a larger value, a null text).
bool readLimit(const char* text, int16_t* limit);
