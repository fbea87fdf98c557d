// The two emulated text buffers and the BIOS video services of interrupt 10h.
// Only page 0 exists: a cursor request for another page is ignored.
#include "pc/video.h"

#include <array>

#include "pc/interrupts.h"
#include "pc/terminal.h"

namespace pc {
namespace {

constexpr uint16_t kBlankCell = 0x0720;  // a space in light grey on black

using Cells = std::array<uint16_t, kScreenCells>;

constexpr Cells blankCells() {
  Cells cells{};
  for (uint16_t& cell : cells) cell = kBlankCell;
  return cells;
}

// Constant-initialised, so the buffers are ready before any constructor runs.
constinit Cells colourCells = blankCells();
constinit Cells monoCells = blankCells();
constinit VideoState state{};

void getMode(Registers& regs) {
  regs.ax = Registers::make(kScreenColumns, state.mode);
  regs.bx = Registers::make(0, Registers::low(regs.bx));
}

void setCursorShape(Registers& regs) {
  state.cursorStart = Registers::high(regs.cx);
  state.cursorEnd = Registers::low(regs.cx);
}

void setCursorPosition(Registers& regs) {
  if (Registers::high(regs.bx) != 0) return;
  state.cursorRow = Registers::high(regs.dx);
  state.cursorColumn = Registers::low(regs.dx);
  // Moving the cursor hands control to the PC: the screen catches up.
  presentScreen();
}

void getCursorPosition(Registers& regs) {
  regs.dx = Registers::make(state.cursorRow, state.cursorColumn);
  regs.cx = Registers::make(state.cursorStart, state.cursorEnd);
}

}  // namespace

uint16_t* textBuffer(uint16_t segment) {
  presentAtExit();
  if (segment == kColourTextSegment) return colourCells.data();
  if (segment == kMonoTextSegment) return monoCells.data();
  return nullptr;
}

void videoInterrupt(Registers& regs) {
  presentAtExit();
  switch (Registers::high(regs.ax)) {
    case 0x0F: getMode(regs); break;
    case 0x01: setCursorShape(regs); break;
    case 0x02: setCursorPosition(regs); break;
    case 0x03: getCursorPosition(regs); break;
    default: break;  // other services are not offered and change nothing
  }
}

VideoState videoState() { return state; }

void setVideoModeForTest(uint8_t mode) { state.mode = mode; }

void resetVideoForTest() {
  colourCells = blankCells();
  monoCells = blankCells();
  state = VideoState{};
}

}  // namespace pc
