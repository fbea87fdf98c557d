// Presentation of the text buffer of the current video mode on the controlling
// terminal (/dev/tty, never standard output or standard error). It happens when
// the program hands control to the PC: a cursor move, a sleep, a key wait and
// process exit. Only cells changed since the last presentation are drawn, with
// ANSI positioning, SGR colours and each code page 437 character as its
// Unicode glyph; the cursor shape maps to DECSCUSR. At exit the terminal's
// attributes, cursor and input mode are restored. Without a terminal nothing
// is drawn.
#pragma once

#include <cstdint>

namespace pc {

// Draws what changed since the last presentation, and places the cursor.
// Nothing happens before the program has used the screen (pc/video.h).
void presentScreen();

// True when there is a terminal to present the screen on.
bool terminalPresent();

// Makes sure that the screen is presented, and the terminal's attributes and
// cursor restored, when the process exits (std::exit or a return from main).
// The video services call it on first use.
void presentAtExit();

// The UTF-8 form of code page 437 character `code` (every code, the control
// range included, is one printable glyph).
const char* cp437Glyph(uint8_t code);

// Test steering: the process acts from now on as one without a controlling
// terminal (nothing drawn, key reads return 0, tones only recorded).
void detachTerminalForTest();

// Test observation: the number of presentations that reached a terminal.
int presentationsForTest();

}  // namespace pc
