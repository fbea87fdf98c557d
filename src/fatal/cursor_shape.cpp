// setCursorShape: the hardware cursor's start and end scan lines for the
// display kind that the video mode gives (mode 7 is monochrome).

#include "fatal/fatal.h"
#include "pc/interrupts.h"

namespace {

constexpr uint8_t kVideoInterrupt = 0x10;

struct ScanLines {
  uint8_t start, end;
};

// Bit 5 of the start line switches the cursor off.
constexpr ScanLines kColourShapes[] = {{0x20, 0}, {6, 7}, {4, 7}};
constexpr ScanLines kMonoShapes[] = {{0x20, 0}, {11, 12}, {6, 12}};

bool monochrome() {
  pc::Registers regs;
  regs.ax = 0x0F00;
  pc::raiseInterrupt(kVideoInterrupt, regs);
  return pc::Registers::low(regs.ax) == 7;
}

}  // namespace

void setCursorShape(int16_t shape) {
  if (shape < 0 || shape > 2) return;  // no such shape: the cursor stays
  const ScanLines lines = monochrome() ? kMonoShapes[shape] : kColourShapes[shape];
  pc::Registers regs;
  regs.ax = 0x0100;
  regs.cx = pc::Registers::make(lines.start, lines.end);
  pc::raiseInterrupt(kVideoInterrupt, regs);
}
