// copyPadded: fills a fixed-size record field from a NUL-terminated text.
#include "common/copy_padded.h"

#include <cstring>

char* copyPadded(char* destination, const char* source, int n) {
  if (n <= 0) return destination;
  // Every field of every record read goes through here: the library's
  // bounded length, copy and fill rather than a byte loop.
  const size_t length = strnlen(source, static_cast<size_t>(n) - 1);
  std::memmove(destination, source, length);
  std::memset(destination + length, 0, static_cast<size_t>(n) - length);
  return destination;
}
