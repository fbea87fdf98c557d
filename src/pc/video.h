// The PC text screen: two emulated text buffers of 80 x 25 two-byte cells
// (character code low, attribute high), the colour one at segment B800h and
// the monochrome one at B000h, and the BIOS video services of interrupt 10h:
//   AH=0Fh  get video mode: AL = mode (3 colour, 7 monochrome), AH = 80, BH = 0
//   AH=01h  set cursor shape: CH = start scan line, CL = end scan line
//   AH=02h  set cursor position: BH = page (0), DH = row, DL = column
//   AH=03h  get cursor position: DH, DL = row, column; CH, CL = shape
// Writing a cell changes memory only; the buffer of the current mode appears
// on the terminal when the program hands control to the PC (pc/terminal.h).
// The first use of a text buffer or of a video service takes the terminal
// for the screen: its input goes quiet until exit (keys typed meanwhile are
// not echoed over the picture), and the cursor starts where the terminal's
// own cursor stands, when the terminal says so in time.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint16_t kColourTextSegment = 0xB800;
constexpr uint16_t kMonoTextSegment = 0xB000;
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;

// The 2000 cells of the text buffer at `segment` (B800h or B000h), or null
// for any other segment.
uint16_t* textBuffer(uint16_t segment);

// True once the program has used a text buffer or a video service.
bool screenInUse();

// The handler installed at interrupt 10h.
void videoInterrupt(struct Registers& regs);

// Test steering and observation.
struct VideoState {
  uint8_t mode = 3;
  uint8_t cursorRow = 0, cursorColumn = 0;
  uint8_t cursorStart = 6, cursorEnd = 7;
  // The program has set the cursor's shape or position.
  bool cursorSet = false;
  // The position is where the cursor really is: the program set it, or the
  // terminal reported it. Until then the terminal's cursor is left alone.
  bool cursorPositionKnown = false;
};
VideoState videoState();
void setVideoModeForTest(uint8_t mode);
// Clears both buffers to blanks in attribute 07h, mode 3, cursor home.
void resetVideoForTest();

}  // namespace pc
