// copyPadded: fills a fixed-size record field from a NUL-terminated text.
#include "common/copy_padded.h"

char* copyPadded(char* destination, const char* source, int n) {
  if (n <= 0) return destination;
  int i = 0;
  for (; i < n - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
  for (; i < n; ++i) destination[i] = '\0';
  return destination;
}
