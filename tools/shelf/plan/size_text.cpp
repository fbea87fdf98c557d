// Byte counts as text; see size_text.h.
#include "tools/shelf/plan/size_text.h"

#include <cstdio>
#include <limits>

namespace shelf {
namespace {

// The power of 1024 a suffix names, or -1.
int suffixPower(char c) {
  switch (c) {
    case 'K': case 'k': return 1;
    case 'M': case 'm': return 2;
    case 'G': case 'g': return 3;
    case 'T': case 't': return 4;
  }
  return -1;
}

// Returns false so that parseSize can fail and explain in one statement.
bool refuse(const std::string& text, std::string* error) {
  *error = "'" + text + "' is not a size: give bytes, or a whole number with K, M, G or T "
           "(powers of 1024), such as 512M or 50G";
  return false;
}

}  // namespace

// The result is written only at the end, so a refused text leaves the caller's value as it was.
bool parseSize(const std::string& text, uint64_t* bytes, std::string* error) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  size_t digits = 0;
  uint64_t n = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. For
    // 18446744073709551616 the last digit 6 allows n up to 1844674407370955160, and n is one more.
    if (n > (kMost - digit) / 10) return refuse(text, error);
    n = n * 10 + digit;
  }
  // At least one digit, and at most one character after the digits.
  if (digits == 0 || text.size() > digits + 1) return refuse(text, error);
  if (text.size() == digits + 1) {
    const int power = suffixPower(text.back());
    if (power < 0) return refuse(text, error);
    for (int i = 0; i < power; ++i) {
      // 16777216T reaches 2^54 after three steps, just above the most that can take a fourth;
      // 16777215T still fits.
      if (n > kMost / 1024) return refuse(text, error);
      n *= 1024;
    }
  }
  *bytes = n;
  return true;
}

std::string sizeText(uint64_t bytes) {
  static const char kSuffixes[] = "KMGT";
  int power = 0;
  // Zero divides forever and would come out as 0T. 1572864 stops after one step, as 1536 is no
  // multiple of 1024: 1536K.
  while (power < 4 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++power;
  }
  return std::to_string(bytes) + (power == 0 ? "" : std::string(1, kSuffixes[power - 1]));
}

std::string humanBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // One decimal below 10 and none from there on: 1.5 GiB, but 312 KiB.
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace shelf
