#include "pc/terminal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace pc {
namespace {

// The unit tests never draw on, read or beep at the terminal they run in.
const bool kDetached = (detachTerminalForTest(), true);

// Decodes one UTF-8 character; -1 when `text` is not exactly one.
long singleCodePoint(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  int extra = 0;
  long value = 0;
  if (p[0] < 0x80) {
    value = p[0];
  } else if ((p[0] & 0xE0) == 0xC0) {
    extra = 1, value = p[0] & 0x1F;
  } else if ((p[0] & 0xF0) == 0xE0) {
    extra = 2, value = p[0] & 0x0F;
  } else {
    return -1;
  }
  if (length != static_cast<size_t>(extra + 1)) return -1;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    value = (value << 6) | (p[i] & 0x3F);
  }
  return value;
}

TEST(Cp437Test, EveryCodeIsOnePrintableGlyph) {
  std::set<long> seen;
  for (int code = 0; code < 256; ++code) {
    const long point = singleCodePoint(cp437Glyph(static_cast<uint8_t>(code)));
    ASSERT_GE(point, 0) << code;
    EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point < 0xA0)) << code;
    // Code 00h draws as the blank of 20h; every other code has a glyph of its own.
    if (code != 0) {
      EXPECT_TRUE(seen.insert(point).second) << code;
    }
  }
}

TEST(Cp437Test, KnownGlyphs) {
  const struct {
    uint8_t code;
    const char* glyph;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x10, "►"}, {0x1F, "▼"}, {0x41, "A"},
      {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"}, {0xBA, "║"},
      {0xBB, "╗"}, {0xC4, "─"}, {0xC9, "╔"}, {0xCD, "═"}, {0xDB, "█"}, {0xDC, "▄"},
      {0xDE, "▐"}, {0xDF, "▀"}, {0xE0, "α"}, {0xE1, "ß"}, {0xF8, "°"}, {0xFE, "■"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.glyph, cp437Glyph(c.code)) << int{c.code};
  }
}

}  // namespace
}  // namespace pc
