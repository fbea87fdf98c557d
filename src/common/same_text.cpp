// sameText.
#include "common/same_text.h"

namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int sameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lowerAscii(*a) != lowerAscii(*b)) return 0;
  }
  // Both texts must have ended: "abc" against "abcd" stops with 'd' left over and gives 0.
  return (*a == '\0' && *b == '\0') ? 1 : 0;
}
