// Fuzzes the option scanner over arbitrary argument vectors, and the number
// reading over every argument. The input, cut at zero bytes, is the vector,
// element 0 first. When the first byte is odd, the first piece is the option
// string instead of the program's own. Each scan must end, return only -1 or
// a character, keep optionIndex within the vector and optionArgument inside
// one of its texts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/option_scanner.h"
#include "common/decimal_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;
using fuzz::referenceLong32;

constexpr char kProgramOptions[] = "adtL:A:D:Ki:x:o:?";

void checkNumber(const char* text) {
  int32_t value = readLong32(text);
  require(value == referenceLong32(text), "readLong32 differs from text-to-long");
  uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
  require(lowWord(value) == static_cast<int16_t>(low), "lowWord is not the low 16 bits");
}

bool pointsInto(const char* p, const std::vector<const char*>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (p >= argv[i] && p <= argv[i] + std::strlen(argv[i])) return true;
  }
  return false;
}

// One whole scan, as the command line makes it: until the first -1.
void scan(const std::vector<const char*>& argv, const char* options, size_t inputSize) {
  resetOptionScanner();
  const int argc = static_cast<int>(argv.size());
  size_t calls = 0;
  for (;;) {
    int16_t result = nextOption(argc, argv.data(), options);
    require(++calls <= inputSize + argv.size() + 2, "the scan does not end");
    require(optionIndex >= 1 && optionIndex <= argc, "optionIndex left the vector");
    if (result == -1) break;
    require(result >= 0 && result <= 255, "result is neither -1 nor a character");
    if (optionArgument != nullptr) {
      require(pointsInto(optionArgument, argv), "optionArgument outside the vector");
      checkNumber(optionArgument);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scanner's messages go to standard output; keep them out of the log.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const char* options = kProgramOptions;
  size_t first = 0;
  if (size > 0 && (data[0] & 1) && pieces.size() > 1) {
    options = pieces[0].c_str();
    first = 1;
  }
  std::vector<const char*> argv;
  for (size_t i = first; i < pieces.size(); ++i) argv.push_back(pieces[i].c_str());
  if (argv.empty()) argv.push_back("sh_sw");
  for (const char* arg : argv) checkNumber(arg);
  scan(argv, options, size);
  return 0;
}
