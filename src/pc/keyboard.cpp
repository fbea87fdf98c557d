// The BIOS keyboard service of interrupt 16h on the controlling terminal.
// A key read takes the terminal's input quiet (no echo, no line editing,
// Ctrl-C and Ctrl-\ as keys) for the length of the read, unless the screen
// holds it already. What the terminal sends is turned into the BIOS key code
// of a PC keyboard with the US layout.
#include "pc/keyboard.h"

#include <cstring>
#include <deque>
#include <string>

#include "pc/interrupts.h"
#include "pc/terminal.h"
#include "pc/tty.h"

namespace pc {
namespace {

// ---- The key table ------------------------------------------------------

// Scan codes of the printable ASCII characters 20h-7Eh, unshifted and shifted
// alike (the scan code names the key, not the character).
constexpr uint8_t kAsciiScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

uint16_t code(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>((scan << 8) | character);
}

uint8_t letterScan(char lower) { return kAsciiScan[lower - ' ']; }

// One byte: a character key, or a control key (Ctrl-letter keeps the
// letter's scan code, as the BIOS reports it).
uint16_t codeOfByte(uint8_t byte) {
  switch (byte) {
    case 0x0D: return 0x1C0D;  // Enter
    case 0x0A: return 0x1C0A;  // Ctrl-Enter
    case 0x1B: return 0x011B;  // Esc
    case 0x09: return 0x0F09;  // Tab
    case 0x08: return 0x0E08;  // Backspace
    case 0x7F: return 0x0E08;  // Backspace as most terminals send it
    case 0x00: return 0x0300;  // Ctrl-@ (Ctrl-2)
    case 0x1C: return 0x2B1C;  // Ctrl-\ (backslash)
    case 0x1D: return 0x1B1D;  // Ctrl-]
    case 0x1E: return 0x071E;  // Ctrl-^ (Ctrl-6)
    case 0x1F: return 0x0C1F;  // Ctrl-_ (Ctrl-minus)
    default: break;
  }
  if (byte >= 0x20 && byte <= 0x7E) return code(kAsciiScan[byte - 0x20], byte);
  if (byte >= 0x01 && byte <= 0x1A) return code(letterScan(static_cast<char>('a' + byte - 1)), byte);
  return 0;
}

struct SequenceKey {
  const char* sequence;  // after ESC
  uint16_t code;
};

// Cursor and function keys as xterm, VT220 and the Linux console send them.
constexpr SequenceKey kSequences[] = {
    {"[A", 0x4800}, {"[B", 0x5000}, {"[C", 0x4D00}, {"[D", 0x4B00},
    {"OA", 0x4800}, {"OB", 0x5000}, {"OC", 0x4D00}, {"OD", 0x4B00},
    {"[H", 0x4700}, {"[F", 0x4F00}, {"OH", 0x4700}, {"OF", 0x4F00},
    {"[1~", 0x4700}, {"[7~", 0x4700}, {"[4~", 0x4F00}, {"[8~", 0x4F00},
    {"[2~", 0x5200}, {"[3~", 0x5300}, {"[5~", 0x4900}, {"[6~", 0x5100},
    {"OP", 0x3B00}, {"OQ", 0x3C00}, {"OR", 0x3D00}, {"OS", 0x3E00},
    {"[11~", 0x3B00}, {"[12~", 0x3C00}, {"[13~", 0x3D00}, {"[14~", 0x3E00},
    {"[[A", 0x3B00}, {"[[B", 0x3C00}, {"[[C", 0x3D00}, {"[[D", 0x3E00}, {"[[E", 0x3F00},
    {"[15~", 0x3F00}, {"[17~", 0x4000}, {"[18~", 0x4100}, {"[19~", 0x4200},
    {"[20~", 0x4300}, {"[21~", 0x4400}, {"[23~", 0x8500}, {"[24~", 0x8600},
    {"[Z", 0x0F00},  // Shift-Tab
};

uint16_t codeOfSequence(const char* bytes, int length) {
  for (const SequenceKey& key : kSequences) {
    if (static_cast<size_t>(length) == std::strlen(key.sequence) &&
        std::memcmp(bytes, key.sequence, static_cast<size_t>(length)) == 0) {
      return key.code;
    }
  }
  // ESC and a letter or digit is how terminals send Alt with that key:
  // scan code, character 0.
  if (length == 1) {
    const uint8_t byte = static_cast<uint8_t>(bytes[0]);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= 'A' && byte <= 'Z');
    if (alnum) return code(kAsciiScan[byte - 0x20], 0);
  }
  return 0;
}

// The first key in `bytes`: one byte, a UTF-8 character, ESC alone, ESC
// with one byte, or a control sequence (ESC [ or ESC O, parameters, one final
// byte; the Linux console's ESC [ [ and a letter). `complete` is false while
// more bytes of the key may still come.
struct KeyExtent {
  int length = 0;
  bool complete = false;
};

KeyExtent firstKey(const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  const auto at = [&](int i) { return static_cast<uint8_t>(bytes[static_cast<size_t>(i)]); };
  const auto upTo = [&](int n) { return KeyExtent{n <= size ? n : size, n <= size}; };
  if (size == 0) return {};
  if (at(0) >= 0xC0) {
    int n = 1;
    while (n < size && (at(n) & 0xC0) == 0x80) ++n;
    return {n, true};
  }
  if (at(0) != 0x1B) return {1, true};
  if (size == 1) return {1, false};
  if (at(1) == 'O') return upTo(3);
  if (at(1) != '[') return {2, true};
  if (size > 2 && at(2) == '[') return upTo(4);
  int n = 2;
  while (n < size && at(n) >= 0x20 && at(n) <= 0x3F) ++n;
  return n < size ? KeyExtent{n + 1, true} : KeyExtent{size, false};
}

// ---- Scripted keys --------------------------------------------------------

std::deque<uint16_t>& scriptedKeys() {
  static std::deque<uint16_t> keys;
  return keys;
}

bool scripting = false;

uint16_t nextScriptedKey() {
  std::deque<uint16_t>& keys = scriptedKeys();
  if (keys.empty()) return 0;
  const uint16_t key = keys.front();
  keys.pop_front();
  return key;
}

// ---- Reading the terminal -------------------------------------------------

// An escape sequence arrives in one burst; a lone ESC is the Esc key.
constexpr int kSequenceWaitMs = 50;

// Takes the first key from the pending bytes. Bytes that are no known key
// still end the wait: a character with scan code 0, as the BIOS gives for a
// character typed by its code.
uint16_t takeKey() {
  std::string& pending = pendingTerminalInput();
  const int length = firstKey(pending).length;
  const uint16_t known = keyCodeOfTerminalInput(pending.data(), length);
  const uint8_t first = static_cast<uint8_t>(pending[0]);
  pending.erase(0, static_cast<size_t>(length));
  if (known != 0) return known;
  return first == 0x1B ? 0x011B : first;
}

// Waits until the pending input holds a whole key; false on end of input.
bool awaitWholeKey() {
  const std::string& pending = pendingTerminalInput();
  if (pending.empty() && !readTerminalInput(-1)) return false;
  while (!firstKey(pending).complete && readTerminalInput(kSequenceWaitMs)) {
  }
  return true;
}

// One key in quiet input, so that Ctrl-C and Ctrl-\ are keys as on a PC.
// The screen may hold quiet input already; otherwise the read holds it for
// its own length.
uint16_t readTerminalKey() {
  const bool heldBefore = quietInputHeld();
  if (!holdQuietInput()) return 0;
  uint16_t key = 0;
  while (awaitWholeKey()) {
    if (dropLateCursorReport(firstKey(pendingTerminalInput()).length)) continue;
    key = takeKey();
    break;
  }
  if (!heldBefore) releaseQuietInput();
  return key;
}

}  // namespace

uint16_t keyCodeOfTerminalInput(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  if (length == 1) return codeOfByte(static_cast<uint8_t>(bytes[0]));
  if (bytes[0] != '\x1b') return 0;
  return codeOfSequence(bytes + 1, length - 1);
}

void keyboardInterrupt(Registers& regs) {
  if (Registers::high(regs.ax) != 0x00) return;
  presentScreen();
  regs.ax = scripting ? nextScriptedKey() : readTerminalKey();
}

void scriptKeysForTest(const std::vector<uint16_t>& codes) {
  scriptedKeys().assign(codes.begin(), codes.end());
  scripting = true;
}

void clearScriptedKeysForTest() {
  scriptedKeys().clear();
  scripting = false;
}

}  // namespace pc
