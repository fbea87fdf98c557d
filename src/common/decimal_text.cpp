// Text-to-number conversion with the 32-bit long of the original machine.
#include "common/decimal_text.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t readLong32(const char* text) {
  if (text == nullptr) return 0;
  while (isBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  // The magnitude stops growing once it passes 2^31: beyond that only the
  // end of the range is reported, as the library call does.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  for (; isDigit(*text); ++text) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*text - '0');
    if (magnitude > kLimit) magnitude = kLimit + 1;
  }
  if (negative) {
    if (magnitude >= kLimit) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude >= kLimit) return INT32_MAX;
  return static_cast<int32_t>(magnitude);
}

int16_t lowWord(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

bool readLimit(const char* text, int16_t* limit) {
  if (text == nullptr) return false;
  while (isBlank(*text)) ++text;
  if (*text == '+') ++text;
  if (!isDigit(*text)) return false;
  int32_t value = 0;
  for (; isDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    if (value > kLargestLimit) return false;
  }
  if (*text != '\0') return false;
  *limit = static_cast<int16_t>(value);
  return true;
}
