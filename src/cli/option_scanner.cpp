// The option scanner and its process-wide state.
#include "cli/option_scanner.h"

#include <cstdio>
#include <cstring>

int16_t optionIndex = 1;
const char* optionArgument = nullptr;

namespace {

const char* const* rememberedVector = nullptr;
const char* scanPosition = nullptr;  // null: start of argument optionIndex
int inGroup = 0;                     // 1 inside a group begun by '-' or '/'

// The index is 16 bits wide; a longer vector is scanned up to that size.
constexpr int kMaxArguments = INT16_MAX;

void stepIndex() { optionIndex = static_cast<int16_t>(optionIndex + 1); }

bool endsArgument(char c) { return c == '\0' || c == ' '; }

void endGroup() {
  scanPosition = nullptr;
  inGroup = 0;
}

const char* programName(const char* const* vector) {
  return vector[0] != nullptr ? vector[0] : "";
}

// An option letter found in the option string and followed there by ':'.
int16_t takeArgument(int count, const char* const* vector, int16_t letter) {
  while (*scanPosition == ' ') ++scanPosition;
  if (*scanPosition != '\0') {
    optionArgument = scanPosition;  // the rest of this argument
    stepIndex();
    endGroup();
    return letter;
  }
  stepIndex();
  if (optionIndex >= count) {
    std::printf("%s: option requires an argument -- %c\n", programName(vector),
                static_cast<char>(letter));
    endGroup();
    return 'c';
  }
  // The whole next argument, whatever it begins with.
  optionArgument = vector[optionIndex];
  stepIndex();
  endGroup();
  return letter;
}

}  // namespace

void resetOptionScanner() {
  rememberedVector = nullptr;
  optionIndex = 1;
  optionArgument = nullptr;
  endGroup();
}

int16_t nextOption(int argumentCount, const char* const* argumentVector,
                   const char* optionString) {
  optionArgument = nullptr;
  if (argumentVector != rememberedVector) {
    rememberedVector = argumentVector;
    optionIndex = 1;
    endGroup();
  }
  const int count = argumentCount < kMaxArguments ? argumentCount : kMaxArguments;
  if (optionIndex >= count) return -1;
  if (scanPosition == nullptr) scanPosition = argumentVector[optionIndex];

  for (;;) {
    const char c = *scanPosition;
    if (endsArgument(c)) {
      // The rest of this argument is ignored; go on with the next one.
      stepIndex();
      if (optionIndex >= count) return -1;
      scanPosition = argumentVector[optionIndex];
      inGroup = 0;
      continue;
    }
    ++scanPosition;
    if (c == '-' || c == '/') {
      if (endsArgument(*scanPosition) || *scanPosition == '-') return -1;
      inGroup = 1;
      continue;
    }
    if (!inGroup) return -1;  // a word that is not an option ends the options

    const auto letter = static_cast<int16_t>(static_cast<unsigned char>(c));
    const char* found = std::strchr(optionString, c);
    if (found == nullptr) {
      std::printf("%s: illegal option -- %c\n", programName(argumentVector), c);
      return letter;  // still in the group: the next call takes the next letter
    }
    if (found[1] != ':') return letter;
    return takeArgument(count, argumentVector, letter);
  }
}
