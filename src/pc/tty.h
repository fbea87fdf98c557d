// The controlling terminal, shared by the services that reach it (the screen,
// the keyboard and the speaker). Internal to this folder.
#pragma once

namespace pc {

// The descriptor of /dev/tty, opened once on first use, or -1 when the
// process has no controlling terminal. Never standard output or error.
int controllingTerminal();

// Test steering: from now on the process acts as one without a terminal.
void detachTerminal();

// Writes all `length` bytes to the terminal, retrying short writes; false
// when there is no terminal or it refuses the bytes.
bool writeTerminal(const char* bytes, unsigned long length);

}  // namespace pc
