// The page's texts; see page_text.h.
#include "tools/shelf/page_text.h"

#include <cstdio>
#include <ctime>

#include "pc/terminal.h"

namespace shelf {
namespace {

// Turns bytes, counts, timestamps and day counts into the strings the page shows. Both date texts
// go through one formatter, which falls back to the plain number of seconds when the time cannot
// be converted or the text comes out empty or too long for its buffer.
std::string formatted(int64_t unix, const char* format) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm local{};
  char text[64];
  if (::localtime_r(&t, &local) == nullptr || std::strftime(text, sizeof text, format, &local) == 0) {
    return std::to_string(unix);
  }
  return text;
}

}  // namespace

std::string cp437Text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) out += pc::cp437Glyph(static_cast<uint8_t>(c));
  return out;
}

std::string groupedNumber(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is left: in 1234567 before the 2 (6 left)
    // and the 5 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string localTime(int64_t unix) { return formatted(unix, "%Y-%m-%d %H:%M %Z"); }

std::string localDate(int64_t unix) { return formatted(unix, "%Y-%m-%d"); }

std::string ageInWords(int64_t days) {
  if (days < 0) return "after today";
  // 729 stays in days; 730 becomes "2.0 years".
  if (days < 730) return groupedNumber(static_cast<uint64_t>(days)) + (days == 1 ? " day" : " days");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f years", static_cast<double>(days) / 365.25);
  return text;
}

}  // namespace shelf
