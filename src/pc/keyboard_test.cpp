/*
 * Checks the translation of terminal bytes into BIOS key codes directly, then the interrupt 16h
 * service with scripted keys in place of a terminal. Scripting is a global switch, so each test
 * that turns it on must turn it off before it ends.
 */
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pc/interrupts.h"

namespace pc {
namespace {

uint16_t keyOf(const char* bytes) {
  // strlen stops at a zero byte, so Ctrl-@ cannot pass through this helper and has a test of its
  // own.
  return keyCodeOfTerminalInput(bytes, static_cast<int>(std::strlen(bytes)));
}

TEST(KeyboardTest, KeyCodesOfTerminalInput) {
  const struct {
    const char* bytes;
    uint16_t code;
  } cases[] = {
      {"\r", 0x1C0D},      {"\x1b", 0x011B},    {"\t", 0x0F09},      {"\x7f", 0x0E08},
      {"\b", 0x0E08},      {" ", 0x3920},       {"a", 0x1E61},       {"A", 0x1E41},
      {"q", 0x1071},       {"z", 0x2C7A},       {"M", 0x324D},       {"p", 0x1970},
      {"1", 0x0231},       {"9", 0x0A39},       {"0", 0x0B30},       {"!", 0x0221},
      {"-", 0x0C2D},       {"_", 0x0C5F},       {"=", 0x0D3D},       {"/", 0x352F},
      {"?", 0x353F},       {"~", 0x297E},       {"\x01", 0x1E01},    {"\x03", 0x2E03},
      {"\x1b[A", 0x4800},  {"\x1b[B", 0x5000},  {"\x1b[C", 0x4D00},  {"\x1b[D", 0x4B00},
      {"\x1bOA", 0x4800},  {"\x1b[H", 0x4700},  {"\x1b[F", 0x4F00},  {"\x1b[1~", 0x4700},
      {"\x1b[4~", 0x4F00}, {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300}, {"\x1b[5~", 0x4900},
      {"\x1b[6~", 0x5100}, {"\x1bOP", 0x3B00},  {"\x1bOS", 0x3E00},  {"\x1b[11~", 0x3B00},
      {"\x1b[[A", 0x3B00}, {"\x1b[15~", 0x3F00}, {"\x1b[21~", 0x4400}, {"\x1b[24~", 0x8600},
      {"\x1bx", 0x2D00},   // Alt-X
      // Ctrl-Z, Ctrl-\ and the control keys after it, as the BIOS gives them.
      {"\x1c", 0x2B1C},    {"\x1d", 0x1B1D},    {"\x1e", 0x071E},    {"\x1f", 0x0C1F},
      {"\x1a", 0x2C1A},
  };
  // Alt-X shows the path of a sequence: ESC is taken off, no table entry matches the single x
  // left, and its scan code 2Dh with character 0 gives 2D00h.
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, keyOf(c.bytes)) << "bytes after the first: " << (c.bytes + 1);
  }
}

TEST(KeyboardTest, UnknownInputIsZero) {
  EXPECT_EQ(0, keyOf("\x1b[99~"));
  // Several bytes count as one key only when the first is ESC, so plain text and a two-byte UTF-8
  // character both give 0.
  EXPECT_EQ(0, keyOf("ab"));
  EXPECT_EQ(0, keyOf("\xc3\xa9"));
  EXPECT_EQ(0, keyCodeOfTerminalInput("", 0));
  EXPECT_EQ(0, keyCodeOfTerminalInput(nullptr, 3));
}

TEST(KeyboardTest, CtrlAtIsItsOwnKey) {
  const char nul = '\0';
  EXPECT_EQ(0x0300, keyCodeOfTerminalInput(&nul, 1));
}

TEST(KeyboardTest, EveryPrintableCharacterHasAScanCode) {
  for (int c = 0x20; c <= 0x7E; ++c) {
    const char byte[2] = {static_cast<char>(c), 0};
    const uint16_t key = keyOf(byte);
    // The low byte is the character itself and the high byte its scan code, where 0 would mean a
    // gap in the table.
    EXPECT_EQ(c, key & 0xFF) << c;
    EXPECT_NE(0, key >> 8) << c;
  }
}

TEST(KeyboardTest, ScriptedKeysComeInOrderThenZero) {
  scriptKeysForTest({0x1C0D, 0x011B, 0x3B00});
  // The two extra reads find the queue empty while scripting is still on, so they return 0 and do
  // not wait on a terminal.
  for (uint16_t expected : {0x1C0D, 0x011B, 0x3B00, 0x0000, 0x0000}) {
    Registers regs;
    regs.ax = 0x0000;
    raiseInterrupt(0x16, regs);
    EXPECT_EQ(expected, regs.ax);
  }
  clearScriptedKeysForTest();
}

TEST(KeyboardTest, OtherFunctionsLeaveRegistersAlone) {
  // A key is ready, so a service that wrongly read one for AH=01h would change AX to 1C0Dh.
  scriptKeysForTest({0x1C0D});
  Registers regs;
  regs.ax = 0x0100;
  raiseInterrupt(0x16, regs);
  EXPECT_EQ(0x0100, regs.ax);
  clearScriptedKeysForTest();
}

}  // namespace
}  // namespace pc
