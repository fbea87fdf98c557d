// The text console's state, its printf-style output with the character
// handling of the window (wrap, scroll, backspace, form feed), the cursor, the
// colours, the key wait and the bell. Cells go straight into the chosen cell
// buffer; the BIOS services are reached through the PC's interrupts.
//
// Every store is clipped to the 80 x 25 buffer: a window or cursor that lies
// off the screen moves the cursor but never writes outside the buffer.

#include <cstddef>

#include "console/console_internal.h"
#include "pc/interrupts.h"
#include "pc/ports.h"
#include "pc/video.h"

namespace {

constexpr uint8_t kVideoInterrupt = 0x10;
constexpr uint8_t kKeyboardInterrupt = 0x16;
constexpr uint8_t kStartAttribute = 0x07;
constexpr uint16_t kStartBellDivisor = 1792;
// Readings of the tone channel per wait of the bell.
constexpr int kBellReadsPerWait = 25;

// Module state, with the starting values of a fresh run.
TextCell* gScreen = nullptr;  // null until the display kind is known
TextCell* gTarget = nullptr;
uint8_t gLeft = 0, gTop = 0, gRight = 79, gBottom = 24;
uint8_t gScroll = 1;
uint8_t gAttribute = kStartAttribute;
bool gColourDisplay = true;
uint16_t gBellDivisor = kStartBellDivisor;

// The buffer and cursor of one conPrintf. The cursor wraps in 8 bits, as the
// BIOS's row and column bytes do.
struct Pen {
  TextCell* cells;
  uint8_t column;
  uint8_t row;
};

TextCell* cellAt(TextCell* cells, int column, int row) {
  if (column < 0 || column >= pc::kScreenColumns || row < 0 || row >= pc::kScreenRows)
    return nullptr;
  return cells + row * pc::kScreenColumns + column;
}

TextCell makeCell(uint8_t character, uint8_t attribute) {
  return static_cast<TextCell>((attribute << 8) | character);
}

void storeCell(TextCell* cells, int column, int row, TextCell value) {
  if (TextCell* cell = cellAt(cells, column, row)) *cell = value;
}

TextCell blank() { return makeCell(' ', gAttribute); }

void readCursor(Pen& pen) {
  pc::Registers regs;
  regs.ax = 0x0300;
  regs.bx = 0;  // page 0
  pc::raiseInterrupt(kVideoInterrupt, regs);
  pen.row = pc::Registers::high(regs.dx);
  pen.column = pc::Registers::low(regs.dx);
}

void setCursor(uint8_t column, uint8_t row) {
  pc::Registers regs;
  regs.ax = 0x0200;
  regs.bx = 0;  // page 0
  regs.dx = pc::Registers::make(row, column);
  pc::raiseInterrupt(kVideoInterrupt, regs);
}

// Moves every row of the window up by one; the bottom row becomes blank.
void scrollWindow(TextCell* cells) {
  for (int row = gTop; row < gBottom; ++row) {
    for (int column = gLeft; column <= gRight; ++column) {
      TextCell* to = cellAt(cells, column, row);
      const TextCell* from = cellAt(cells, column, row + 1);
      if (to && from) *to = *from;
    }
  }
  for (int column = gLeft; column <= gRight; ++column)
    storeCell(cells, column, gBottom, blank());
}

void conNewLine(Pen& pen) {
  pen.column = gLeft;
  if (pen.row < gBottom) {
    ++pen.row;
    return;
  }
  pen.row = gBottom;
  if (gScroll) scrollWindow(pen.cells);
}

void formFeed(Pen& pen) {
  for (int row = gTop; row <= gBottom; ++row)
    for (int column = gLeft; column <= gRight; ++column)
      storeCell(pen.cells, column, row, blank());
  pen.column = gLeft;
  pen.row = gTop;
}

void backspace(Pen& pen) {
  if (pen.column != gLeft) {
    --pen.column;
  } else if (pen.row == gTop) {
    return;
  } else {
    pen.column = gRight;
    --pen.row;
  }
  storeCell(pen.cells, pen.column, pen.row, blank());
}

// Stores the character as its glyph at the cursor and advances; the wrap at
// the window's right column is immediate.
void putGlyph(Pen& pen, uint8_t c) {
  storeCell(pen.cells, pen.column, pen.row, makeCell(c, gAttribute));
  if (pen.column == gRight)
    conNewLine(pen);
  else
    ++pen.column;
}

void conPutChar(Pen& pen, uint8_t c) {
  switch (c) {
    case 0x0A: conNewLine(pen); break;
    case 0x0D: pen.column = gLeft; break;
    case 0x07: conBell(); break;
    case 0x0C: formFeed(pen); break;
    case 0x08: backspace(pen); break;
    default: putGlyph(pen, c); break;
  }
}

// What a conversion has read between its '%' and its letter.
struct Conversion {
  uint8_t count = 0;  // 8-bit, wraps
  uint8_t width = 0;  // the count saved at the '.'
  bool leftJustify = false;
  bool zeroFill = false;
  bool digitSeen = false;
  bool precisionSeen = false;

  bool anyFlag() const { return leftJustify || zeroFill || digitSeen || precisionSeen; }
};

void putFill(Pen& pen, char fill, size_t n) {
  for (size_t i = 0; i < n; ++i) conPutChar(pen, static_cast<uint8_t>(fill));
}

// Writes one converted text of `len` characters under the width and
// precision of `conv`. Lengths are compared in full, so a text of 256 or more
// characters is cut or padded by its real length.
void putField(Pen& pen, const char* text, size_t len, const Conversion& conv) {
  size_t fieldWidth = 0;
  if (conv.count != 0) {
    if (conv.precisionSeen) {
      if (len > conv.count) len = conv.count;
      fieldWidth = conv.width;
    } else {
      fieldWidth = conv.count;
    }
  }
  size_t fill = fieldWidth > len ? fieldWidth - len : 0;
  if (!conv.leftJustify) putFill(pen, conv.zeroFill ? '0' : ' ', fill);
  for (size_t i = 0; i < len; ++i) conPutChar(pen, static_cast<uint8_t>(text[i]));
  if (conv.leftJustify) putFill(pen, ' ', fill);
}

// Digits of `value` in `base` with upper-case letters, into `out` (at least
// 7 bytes); returns the count.
size_t unsignedDigits(uint16_t value, unsigned base, char* out) {
  char reversed[8];
  size_t n = 0;
  do {
    reversed[n++] = "0123456789ABCDEF"[value % base];
    value = static_cast<uint16_t>(value / base);
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

size_t signedDigits(uint16_t value, char* out) {
  if ((value & 0x8000u) == 0) return unsignedDigits(value, 10, out);
  out[0] = '-';
  uint16_t magnitude = static_cast<uint16_t>(0x10000u - value);
  return 1 + unsignedDigits(magnitude, 10, out + 1);
}

uint16_t nextWord(va_list* args) { return static_cast<uint16_t>(va_arg(*args, int)); }

// Converts for `letter` (one of d u x X c s) and writes the field.
void putConversion(Pen& pen, char letter, const Conversion& conv, va_list* args) {
  char digits[8];
  size_t len = 0;
  switch (letter) {
    case 'd': len = signedDigits(nextWord(args), digits); break;
    case 'u': len = unsignedDigits(nextWord(args), 10, digits); break;
    case 'x':
    case 'X': len = unsignedDigits(nextWord(args), 16, digits); break;
    case 'c':
      digits[0] = static_cast<char>(nextWord(args) & 0xFF);
      len = digits[0] != 0 ? 1 : 0;
      break;
    case 's': {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) text = "";
      size_t textLen = 0;
      while (text[textLen] != '\0') ++textLen;
      putField(pen, text, textLen, conv);
      return;
    }
  }
  putField(pen, digits, len, conv);
}

// Reads one conversion starting just after its '%'. Returns where the scan
// resumes: after the conversion, or just after the '%' when it is unfinished
// (the '%' has then been written).
const char* scanConversion(Pen& pen, const char* afterPercent, va_list* args) {
  Conversion conv;
  for (const char* p = afterPercent;; ++p) {
    char c = *p;
    switch (c) {
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        conv.count = static_cast<uint8_t>(conv.count * 10u + static_cast<unsigned>(c - '0'));
        if (conv.count == 0)
          conv.zeroFill = true;
        else
          conv.digitSeen = true;
        break;
      case '-':
        if (conv.anyFlag()) {
          conPutChar(pen, '%');
          return afterPercent;
        }
        conv.leftJustify = true;
        break;
      case '.':
        conv.precisionSeen = true;
        conv.width = conv.count;
        conv.count = 0;
        break;
      case 'd': case 'u': case 'x': case 'X': case 'c': case 's':
        putConversion(pen, c, conv, args);
        return p + 1;
      case '\0':
        conPutChar(pen, '%');
        return afterPercent;
      default:
        // An unknown letter (or %%) shows as its glyph and takes no argument.
        putGlyph(pen, static_cast<uint8_t>(c));
        return p + 1;
    }
  }
}

}  // namespace

TextCell* conScreenBuffer() {
  if (gScreen == nullptr) {
    pc::Registers regs;
    regs.ax = 0x0F00;
    pc::raiseInterrupt(kVideoInterrupt, regs);
    bool mono = pc::Registers::low(regs.ax) == 7;
    gScreen = pc::textBuffer(mono ? pc::kMonoTextSegment : pc::kColourTextSegment);
  }
  return gScreen;
}

int16_t conVPrintf(const char* format, va_list args) {
  Pen pen{gTarget != nullptr ? gTarget : conScreenBuffer(), 0, 0};
  readCursor(pen);
  va_list local;
  va_copy(local, args);
  const char* p = format;
  while (*p != '\0') {
    if (*p == '%')
      p = scanConversion(pen, p + 1, &local);
    else
      conPutChar(pen, static_cast<uint8_t>(*p++));
  }
  va_end(local);
  setCursor(pen.column, pen.row);
  return 1;
}

int16_t conPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int16_t result = conVPrintf(format, args);
  va_end(args);
  return result;
}

void conLocate(uint16_t column, uint16_t row) {
  setCursor(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
}

void conSetWindow(TextCell* target, uint16_t left, uint16_t top, uint16_t right,
                  uint16_t bottom, uint16_t scroll) {
  gTarget = target;
  gLeft = static_cast<uint8_t>(left);
  gTop = static_cast<uint8_t>(top);
  gRight = static_cast<uint8_t>(right);
  gBottom = static_cast<uint8_t>(bottom);
  gScroll = static_cast<uint8_t>(scroll);
}

uint8_t conMapColor(uint8_t attribute) {
  if (gColourDisplay) return attribute;
  if ((attribute & 0x70) == 0x70) return 0x70;
  return static_cast<uint8_t>((attribute & 0x88) | 0x07);
}

void conSetAttribute(uint8_t attribute) { gAttribute = attribute; }

void conSetColor(uint16_t attribute) {
  conSetAttribute(conMapColor(static_cast<uint8_t>(attribute)));
}

uint16_t conWaitKey() {
  pc::Registers regs;
  regs.ax = 0x0000;
  pc::raiseInterrupt(kKeyboardInterrupt, regs);
  uint8_t character = pc::Registers::low(regs.ax);
  if (character != 0) return character;
  return static_cast<uint16_t>(regs.ax & 0xFF00u);
}

namespace {

constexpr uint16_t kSpeakerPort = 0x61;
constexpr uint16_t kToneCountPort = 0x42;
constexpr uint8_t kGateBit = 0x01;
constexpr uint8_t kSpeakerBit = 0x02;

uint16_t readToneCount() {
  uint8_t low = pc::inp(kToneCountPort);
  uint8_t high = pc::inp(kToneCountPort);
  return static_cast<uint16_t>((high << 8) | low);
}

// Waits until the tone channel restarts its count, reading it at most
// kBellReadsPerWait times.
void waitForToneRestart() {
  uint16_t previous = readToneCount();
  for (int i = 1; i < kBellReadsPerWait; ++i) {
    uint16_t now = readToneCount();
    if (now > previous) return;
    previous = now;
  }
}

}  // namespace

void conBell() {
  pc::outp(kToneCountPort, static_cast<uint8_t>(gBellDivisor & 0xFF));
  pc::outp(kToneCountPort, static_cast<uint8_t>(gBellDivisor >> 8));
  pc::outp(kSpeakerPort, static_cast<uint8_t>(pc::inp(kSpeakerPort) | kGateBit | kSpeakerBit));
  for (uint16_t i = 0; i < gBellDivisor; ++i) waitForToneRestart();
  // The speaker goes off; the channel's gate stays open.
  pc::outp(kSpeakerPort, static_cast<uint8_t>(pc::inp(kSpeakerPort) & ~kSpeakerBit));
}

uint8_t conCurrentAttributeForTest() { return gAttribute; }

void conSetColourDisplayForTest(bool colour) { gColourDisplay = colour; }

void conResetForTest() {
  gScreen = nullptr;
  gTarget = nullptr;
  gLeft = 0;
  gTop = 0;
  gRight = 79;
  gBottom = 24;
  gScroll = 1;
  gAttribute = kStartAttribute;
  gColourDisplay = true;
  gBellDivisor = kStartBellDivisor;
}
