// The BIOS keyboard service of interrupt 16h.
#include "pc/keyboard.h"

#include <deque>

#include "pc/interrupts.h"
#include "pc/terminal.h"

namespace pc {
namespace {

std::deque<uint16_t>& scriptedKeys() {
  static std::deque<uint16_t> keys;
  return keys;
}

bool scripting = false;

uint16_t readKey() {
  if (scripting) {
    std::deque<uint16_t>& keys = scriptedKeys();
    if (keys.empty()) return 0;
    const uint16_t code = keys.front();
    keys.pop_front();
    return code;
  }
  return 0;
}

}  // namespace

void keyboardInterrupt(Registers& regs) {
  if (Registers::high(regs.ax) != 0x00) return;
  presentScreen();
  regs.ax = readKey();
}

uint16_t keyCodeOfTerminalInput(const char* bytes, int length) { return 0; }

void scriptKeysForTest(const std::vector<uint16_t>& codes) {
  scriptedKeys().assign(codes.begin(), codes.end());
  scripting = true;
}

void clearScriptedKeysForTest() {
  scriptedKeys().clear();
  scripting = false;
}

}  // namespace pc
