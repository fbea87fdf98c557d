// Helpers shared by the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fuzz {

void require(bool condition, const char* what, const std::string& detail) {
  if (condition) return;
  if (detail.empty()) {
    std::fprintf(stderr, "fuzz: %s\n", what);
  } else {
    std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  }
  std::abort();
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that did not open, or an empty one, inserts nothing and only sets the stream's fail
  // bit, so the text stays empty.
  bytes << in.rdbuf();
  return bytes.str();
}

int32_t referenceLong32(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    // Cutting after each digit keeps the next product near 21 billion, well inside 64 bits,
    // however many digits follow. The bound is one above the largest positive value so that
    // "-2147483648" keeps its value.
    if (magnitude > 2147483648LL) magnitude = 2147483648LL;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int32_t>(value);
}

}  // namespace fuzz
