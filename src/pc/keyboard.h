// The BIOS keyboard service, interrupt 16h function 00h: waits for one key and
// returns AX = scan code x 256 + character code (Enter 1C0Dh, Esc 011Bh; cursor
// and function keys with their scan code and character 0; Ctrl-C 2E03h and
// Ctrl-\ 2B1Ch, which are keys here and never signals). It reads the
// controlling terminal with its input quiet (pc/tty.h) and always puts its
// mode back. Without a terminal it returns 0 at once, so an unattended run
// never hangs.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

void keyboardInterrupt(struct Registers& regs);

// The BIOS key code of one key as the terminal sends it (a byte or an escape
// sequence); 0 when the bytes are not a key this table knows.
uint16_t keyCodeOfTerminalInput(const char* bytes, int length);

// Test steering: the next key reads take these codes, in order, without
// touching the terminal; with none left, reads act as without a terminal.
void scriptKeysForTest(const std::vector<uint16_t>& codes);
void clearScriptedKeysForTest();

}  // namespace pc
