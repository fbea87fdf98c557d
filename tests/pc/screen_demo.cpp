// Draws a small test picture through the PC services: a double-line box in
// several colours, text inside it, and the cursor placed below it. With the
// argument "key" it then waits for one key and exits with 0 when the read
// returned 0 (no terminal), 1 otherwise.
#include <cstring>

#include "pc/interrupts.h"
#include "pc/video.h"

namespace {

void putCell(int column, int row, uint8_t character, uint8_t attribute) {
  pc::textBuffer(pc::kColourTextSegment)[row * pc::kScreenColumns + column] =
      static_cast<uint16_t>((attribute << 8) | character);
}

void putText(int column, int row, const char* text, uint8_t attribute) {
  for (; *text != '\0'; ++text, ++column) putCell(column, row, static_cast<uint8_t>(*text), attribute);
}

void drawBox(int left, int top, int right, int bottom, uint8_t attribute) {
  for (int column = left + 1; column < right; ++column) {
    putCell(column, top, 0xCD, attribute);
    putCell(column, bottom, 0xCD, attribute);
  }
  for (int row = top + 1; row < bottom; ++row) {
    putCell(left, row, 0xBA, attribute);
    putCell(right, row, 0xBA, attribute);
  }
  putCell(left, top, 0xC9, attribute);
  putCell(right, top, 0xBB, attribute);
  putCell(left, bottom, 0xC8, attribute);
  putCell(right, bottom, 0xBC, attribute);
}

void video(uint16_t ax, uint16_t cx, uint16_t dx) {
  pc::Registers regs;
  regs.ax = ax;
  regs.cx = cx;
  regs.dx = dx;
  pc::raiseInterrupt(0x10, regs);
}

}  // namespace

int main(int argc, char** argv) {
  drawBox(10, 5, 30, 9, 0x4E);          // yellow on red
  putText(12, 7, "HELLO", 0x1F);        // bright white on blue
  putText(18, 7, "\x01\xDB\xB1", 0x02);  // green on black: smiley, block, shade
  putCell(79, 20, 0x03, 0x0C);          // bright red heart at the right edge
  video(0x0100, 0x0607, 0);             // underline cursor
  video(0x0200, 0, (12 << 8) | 20);     // row 12, column 20
  if (argc > 1 && std::strcmp(argv[1], "key") == 0) {
    pc::Registers regs;
    raiseInterrupt(0x16, regs);
    return regs.ax == 0 ? 0 : 1;
  }
  return 0;
}
