// Draws a small test picture through the PC services: a double-line box in
// several colours and text inside it. Then, by its arguments:
//   key [FILE]  places the cursor below the picture and waits for one key;
//               exits with 0 when the read returned 0 (no terminal), 1
//               otherwise; with FILE, writes the key code there in hex
//   still MS    leaves the cursor where it started, draws a '*' there and
//               sleeps MS milliseconds (the screen is presented meanwhile)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/interrupts.h"
#include "pc/sleep.h"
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

// Waits for a key; see the top of the file.
int waitForKey(const char* file) {
  video(0x0100, 0x0607, 0);          // underline cursor
  video(0x0200, 0, (12 << 8) | 20);  // row 12, column 20
  pc::Registers regs;
  raiseInterrupt(0x16, regs);
  if (file != nullptr) {
    std::FILE* out = std::fopen(file, "w");
    if (out != nullptr) {
      std::fprintf(out, "%04X\n", regs.ax);
      std::fclose(out);
    }
  }
  return regs.ax == 0 ? 0 : 1;
}

// A star at the cursor as the video services report it, then a sleep.
int stayStill(uint32_t milliseconds) {
  pc::Registers regs;
  regs.ax = 0x0300;
  raiseInterrupt(0x10, regs);
  putCell(pc::Registers::low(regs.dx), pc::Registers::high(regs.dx), '*', 0x07);
  pc::sleepMilliseconds(milliseconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  drawBox(10, 5, 30, 9, 0x4E);          // yellow on red
  putText(12, 7, "HELLO", 0x1F);        // bright white on blue
  putText(18, 7, "\x01\xDB\xB1", 0x02);  // green on black: smiley, block, shade
  putCell(79, 20, 0x03, 0x0C);          // bright red heart at the right edge
  if (argc > 2 && std::strcmp(argv[1], "still") == 0) {
    return stayStill(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  }
  if (argc > 1 && std::strcmp(argv[1], "key") == 0) return waitForKey(argc > 2 ? argv[2] : nullptr);
  video(0x0100, 0x0607, 0);
  video(0x0200, 0, (12 << 8) | 20);
  return 0;
}
