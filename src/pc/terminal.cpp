// Presentation of the text buffer of the current video mode on the
// controlling terminal. The module keeps a copy of what the terminal shows
// and draws only the cells that differ from it. The terminal is taken to show
// a blank screen's worth of the program's cells at start, so a program that
// never writes the screen never draws on the terminal, and one that does
// leaves the rest of the terminal's text in place, as on a PC.
#include "pc/terminal.h"

#include <sys/ioctl.h>

#include <array>
#include <cstdlib>
#include <string>

#include "pc/tty.h"
#include "pc/video.h"

namespace pc {
namespace {

constexpr uint16_t kBlankCell = 0x0720;
constexpr const char* kSaveCursor = "\x1b" "7";     // DECSC
constexpr const char* kRestoreCursor = "\x1b" "8";  // DECRC

struct Shown {
  std::array<uint16_t, kScreenCells> cells;
  bool drewAnything = false;
  int lowestDrawnRow = -1;
  int shape = -1;  // last cursor look sent: 0 hidden, 1 underline, 2 block
  int presentations = 0;
};

Shown& shown() {
  static Shown state = [] {
    Shown s;
    s.cells.fill(kBlankCell);
    return s;
  }();
  return state;
}

// PC colour numbers (blue 1, green 2, red 4) to ANSI ones (red 1, green 2,
// blue 4).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// SGR for a colour attribute: foreground bits 0-3 (8-15 as bright colours),
// background bits 4-6, blink bit 7.
std::string colourSgr(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  sgr += std::to_string(foreground < 8 ? 30 + kAnsiOfPc[foreground] : 90 + kAnsiOfPc[foreground - 8]);
  sgr += ';';
  sgr += std::to_string(40 + kAnsiOfPc[background]);
  if (attribute & 0x80) sgr += ";5";
  return sgr + "m";
}

// SGR for a monochrome attribute: 70h reverse, 01h underline, bit 3 bright,
// 00h and 08h invisible, bit 7 blink.
std::string monoSgr(uint8_t attribute) {
  std::string sgr = "\x1b[0";
  const int foreground = attribute & 0x07;
  const int background = (attribute >> 4) & 0x07;
  if (foreground == 0 && background == 0) {
    sgr += ";8";
  } else if (foreground == 0 && background == 7) {
    sgr += ";7";
  } else if (foreground == 1) {
    sgr += ";4";
  }
  if (attribute & 0x08) sgr += ";1";
  if (attribute & 0x80) sgr += ";5";
  return sgr + "m";
}

std::string cursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The terminal's size, or 80 x 25 when it cannot tell.
void terminalSize(int fd, int* rows, int* columns) {
  winsize size{};
  *rows = kScreenRows;
  *columns = kScreenColumns;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    *rows = size.ws_row;
    *columns = size.ws_col;
  }
}

// The cells that differ from what the terminal shows, drawn row by row.
// Cells beyond a smaller terminal are left for a later, larger one.
void drawChangedCells(std::string& out, const uint16_t* cells, bool mono, int rows, int columns) {
  Shown& s = shown();
  int attribute = -1;
  int atRow = -1, atColumn = -1;
  for (int row = 0; row < kScreenRows && row < rows; ++row) {
    for (int column = 0; column < kScreenColumns && column < columns; ++column) {
      const int i = row * kScreenColumns + column;
      if (cells[i] == s.cells[i]) continue;
      if (row != atRow || column != atColumn) out += cursorTo(row, column);
      const uint8_t cellAttribute = static_cast<uint8_t>(cells[i] >> 8);
      if (cellAttribute != attribute) {
        out += mono ? monoSgr(cellAttribute) : colourSgr(cellAttribute);
        attribute = cellAttribute;
      }
      out += cp437Glyph(static_cast<uint8_t>(cells[i] & 0xFF));
      s.cells[i] = cells[i];
      s.drewAnything = true;
      if (row > s.lowestDrawnRow) s.lowestDrawnRow = row;
      // After the last column the terminal's cursor position is not certain.
      atRow = row;
      atColumn = column + 1 < columns ? column + 1 : -1;
    }
  }
  if (attribute != -1) out += "\x1b[0m";
}

// The cursor's look: hidden when bit 5 of the start line is set or when it
// stands off the screen; an underline for a shape of one or two lines, a
// block for anything larger.
int cursorLook(const VideoState& video) {
  if (video.cursorStart & 0x20) return 0;
  if (video.cursorRow >= kScreenRows || video.cursorColumn >= kScreenColumns) return 0;
  const int lines = (video.cursorEnd & 0x1F) - (video.cursorStart & 0x1F) + 1;
  return lines <= 2 ? 1 : 2;
}

// Until its position is known the cursor stays where the terminal has it;
// only its look follows the program.
void placeCursor(std::string& out, const VideoState& video, bool force) {
  Shown& s = shown();
  const int look = cursorLook(video);
  if (look != 0 && video.cursorPositionKnown) out += cursorTo(video.cursorRow, video.cursorColumn);
  if (look == s.shape && !force) return;
  if (look == 0) {
    out += "\x1b[?25l";
  } else {
    out += look == 1 ? "\x1b[3 q\x1b[?25h" : "\x1b[1 q\x1b[?25h";
  }
  s.shape = look;
  s.drewAnything = true;
}

// Leaves the terminal as the shell expects it: attributes and cursor back to
// normal, the cursor on the line below what was drawn, the input mode as it
// was found.
void leaveTerminalAsFound() {
  presentScreen();
  Shown& s = shown();
  if (controllingTerminal() < 0 || !s.drewAnything) return;
  std::string out = "\x1b[0m\x1b[0 q\x1b[?25h";
  // The shell goes on where the BIOS cursor stands when that is below the
  // drawing, as on the PC; otherwise on the line after the lowest drawn row.
  const VideoState video = videoState();
  if (video.cursorRow > s.lowestDrawnRow && video.cursorRow < kScreenRows) {
    out += cursorTo(video.cursorRow, video.cursorColumn);
  } else if (s.lowestDrawnRow >= 0) {
    out += cursorTo(s.lowestDrawnRow, 0) + "\r\n";
  }
  writeTerminal(out.data(), out.size());
}

void restoreAtExit() {
  leaveTerminalAsFound();
  releaseQuietInput();
}

}  // namespace

void presentScreen() {
  const int fd = controllingTerminal();
  if (fd < 0 || !screenInUse()) return;
  const VideoState video = videoState();
  const bool mono = video.mode == 7;
  const uint16_t* cells = textBuffer(mono ? kMonoTextSegment : kColourTextSegment);
  int rows = 0, columns = 0;
  terminalSize(fd, &rows, &columns);
  std::string out;
  drawChangedCells(out, cells, mono, rows, columns);
  // While the cursor's position is not known, the terminal's cursor goes
  // back to where it stood before the cells were drawn.
  if (!out.empty() && !video.cursorPositionKnown) out = kSaveCursor + out + kRestoreCursor;
  // The cursor is placed only once the program has drawn or set it, so
  // that a program which never touches the screen leaves the terminal alone.
  if (shown().drewAnything || video.cursorSet) placeCursor(out, video, false);
  ++shown().presentations;
  if (!out.empty()) writeTerminal(out.data(), out.size());
}

bool terminalPresent() { return controllingTerminal() >= 0; }

void presentAtExit() {
  static const bool registered = std::atexit(restoreAtExit) == 0;
  (void)registered;
}

void detachTerminalForTest() { detachTerminal(); }

int presentationsForTest() { return shown().presentations; }

}  // namespace pc
