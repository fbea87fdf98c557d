// Shell patterns over file names; see name_pattern.h.
#include "tools/shelf/name_pattern.h"

#include <fnmatch.h>

namespace shelf {
namespace {

// ASCII capitals of `text`; other bytes as they are.
std::string capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool namePatternMatches(const std::string& pattern, const std::string& text) {
  // Both sides in capitals rather than FNM_CASEFOLD, whose folding follows
  // the locale and could fold bytes of code page 437 as if they were Latin-1.
  return ::fnmatch(capitals(pattern).c_str(), capitals(text).c_str(), FNM_PATHNAME) == 0;
}

bool patternMatchesFile(const std::string& pattern, const std::string& library,
                        const std::string& disk) {
  return namePatternMatches(pattern, library + "/" + disk) || namePatternMatches(pattern, disk);
}

}  // namespace shelf
