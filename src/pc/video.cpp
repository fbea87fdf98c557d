// The two emulated text buffers and the BIOS video services of interrupt 10h.
// Only page 0 exists: a cursor request for another page is ignored.
#include "pc/video.h"

#include <array>

#include "pc/interrupts.h"
#include "pc/terminal.h"
#include "pc/tty.h"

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

// How long the terminal may take to say where its cursor is. A terminal
// that does not answer costs this once; the picture then draws around its
// cursor (pc/terminal.cpp).
constexpr int kCursorAnswerMs = 400;

uint8_t clampedTo(int value, int limit) {
  return static_cast<uint8_t>(value < 0 ? 0 : value >= limit ? limit - 1 : value);
}

// The cursor starts where the terminal's cursor stands, so that the first
// frames do not send it to the top-left corner. Only the foreground job
// takes the terminal: a job in the background would be stopped for it.
void startFromTerminal() {
  if (!inTerminalForeground() || !holdQuietInput()) return;
  int row = 0, column = 0;
  if (!askTerminalCursor(kCursorAnswerMs, &row, &column)) return;
  state.cursorRow = clampedTo(row, kScreenRows);
  state.cursorColumn = clampedTo(column, kScreenColumns);
  state.cursorPositionKnown = true;
}

// The first use of the screen takes the terminal; later uses find it taken.
bool screenUsed = false;

void firstUse() {
  if (screenUsed) return;
  screenUsed = true;
  startFromTerminal();
  presentAtExit();
}

void getMode(Registers& regs) {
  regs.ax = Registers::make(kScreenColumns, state.mode);
  regs.bx = Registers::make(0, Registers::low(regs.bx));
}

void setCursorShape(Registers& regs) {
  state.cursorStart = Registers::high(regs.cx);
  state.cursorEnd = Registers::low(regs.cx);
  state.cursorSet = true;
}

void setCursorPosition(Registers& regs) {
  if (Registers::high(regs.bx) != 0) return;
  state.cursorRow = Registers::high(regs.dx);
  state.cursorColumn = Registers::low(regs.dx);
  state.cursorSet = true;
  state.cursorPositionKnown = true;
  // Moving the cursor hands control to the PC: the screen catches up.
  presentScreen();
}

void getCursorPosition(Registers& regs) {
  regs.dx = Registers::make(state.cursorRow, state.cursorColumn);
  regs.cx = Registers::make(state.cursorStart, state.cursorEnd);
}

}  // namespace

uint16_t* textBuffer(uint16_t segment) {
  if (segment != kColourTextSegment && segment != kMonoTextSegment) return nullptr;
  firstUse();
  return segment == kColourTextSegment ? colourCells.data() : monoCells.data();
}

bool screenInUse() { return screenUsed; }

void videoInterrupt(Registers& regs) {
  firstUse();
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
