// The controlling terminal, shared by the services that reach it (the screen,
// the keyboard and the speaker): its descriptor, writing to it, its input
// mode and the bytes read from it that no service has taken yet. Internal to
// this folder.
#pragma once

#include <string>

namespace pc {

// The descriptor of /dev/tty, opened once on first use, or -1 when the
// process has no controlling terminal. Never standard output or error.
int controllingTerminal();

// Test steering: from now on the process acts as one without a terminal.
void detachTerminal();

// Writes all `length` bytes to the terminal, retrying short writes; false
// when there is no terminal or it refuses the bytes.
bool writeTerminal(const char* bytes, unsigned long length);

// True when the process is in the terminal's foreground job, so that it may
// change the terminal's mode without being stopped.
bool inTerminalForeground();

// Quiet input: the terminal neither echoes nor edits lines, and Ctrl-C,
// Ctrl-\ and Ctrl-Z arrive as bytes instead of signals, as keys reach a PC.
// Holding it again is harmless. The mode found before is put back by
// `releaseQuietInput`, at process exit, and when SIGINT, SIGTERM, SIGHUP or
// SIGQUIT ends the process. False when there is no terminal or its mode
// cannot be set.
bool holdQuietInput();
bool quietInputHeld();
void releaseQuietInput();

// Bytes read from the terminal and not yet taken (typed ahead, or part of
// an escape sequence still arriving).
std::string& pendingTerminalInput();

// Appends what the terminal sends within `timeoutMs` (-1: waits) to the
// pending input; false on a timeout, end of input or an error.
bool readTerminalInput(int timeoutMs);

// Asks the terminal where its cursor stands (zero-based row and column) and
// waits up to `timeoutMs` for the answer; false when none came in time.
// Bytes typed meanwhile stay pending for the keyboard.
bool askTerminalCursor(int timeoutMs, int* row, int* column);

// True when the first `length` pending bytes are the late answer to a
// question that `askTerminalCursor` gave up on; they are dropped then, so
// that the answer is never taken for a key.
bool dropLateCursorReport(int length);

}  // namespace pc
