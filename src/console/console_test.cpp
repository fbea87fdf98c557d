// Tests of the console's text output: conversions, the window's wrap, scroll,
// backspace and form feed, the cursor kept by the BIOS, colours, the display
// kind, the key wait and the bell. Each case checks the cells of video memory.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console_internal.h"
#include "pc/interrupts.h"
#include "pc/keyboard.h"
#include "pc/ports.h"
#include "pc/sleep.h"
#include "pc/terminal.h"
#include "pc/video.h"

namespace {

// The tests never draw on or wait for the terminal they run in.
const bool kDetached = (pc::detachTerminalForTest(), true);

// Fixed to the colour buffer whatever mode is set. A test that makes the console write elsewhere,
// to monochrome memory or to a target, uses this to see that the colour screen stayed blank.
TextCell* screen() { return pc::textBuffer(pc::kColourTextSegment); }
// No bounds check, so column must be 0 to 79 and row 0 to 24. Cell (3, 1) is index 83.
TextCell cellAt(int column, int row) { return screen()[row * 80 + column]; }
char charAt(int column, int row) { return static_cast<char>(cellAt(column, row) & 0xFF); }

// The characters of `row` from `column`, `length` of them.
std::string textAt(int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += charAt(column + i, row);
  return text;
}

// The inner cast keeps a character above 0x7F from being sign-extended into the attribute byte.
// '.' with attribute 0x07 gives 0x072E, the value that later tests compare with.
void fillScreen(char c, uint8_t attribute) {
  for (int i = 0; i < 2000; ++i) screen()[i] = static_cast<TextCell>((attribute << 8) | static_cast<uint8_t>(c));
}

// Column first, like the arguments of conLocate.
std::pair<int, int> cursor() {
  pc::VideoState v = pc::videoState();
  return {v.cursorColumn, v.cursorRow};
}

class ConsoleTest : public ::testing::Test {
 protected:
  // The console, the ports and the key script are process-wide state, so each case has to start by
  // clearing them. Without conResetForTest a display kind found by one test would still hold in
  // the next.
  void SetUp() override {
    pc::resetVideoForTest();
    pc::resetPortsForTest();
    pc::clearScriptedKeysForTest();
    pc::skipSleepsForTest(true);
    conResetForTest();
  }
};

// The print call is wrapped in a function because each case passes its own number and types of
// arguments to conPrintf.
struct FormatCase {
  const char* label;
  std::function<void()> print;
  std::string expected;
};

TEST_F(ConsoleTest, Conversions) {
  // Longer than 255 characters and than three screen rows, so neither an 8-bit count nor the end
  // of a row may cut it.
  const std::string longText(300, 'q');
  // These results differ from the C library's printf in places and are pinned on purpose. Width is
  // counted modulo 256, so 261 acts as 5 and 256 as none. A precision of zero cancels the width
  // too, and its leading zero turns on zero fill: "%8.05s" puts five zeros before "abc". Numbers
  // are 16 bits wide, so 70000 prints as 70000 - 65536 = 4464.
  const std::vector<FormatCase> cases = {
      {"empty", [] { conPrintf(""); }, ""},
      {"plain", [] { conPrintf("abc"); }, "abc"},
      {"percent at end", [] { conPrintf("ab%"); }, "ab%"},
      {"double percent", [] { conPrintf("%%"); }, "%"},
      {"length letter", [] { conPrintf("%ld %d", 7); }, "ld 7"},
      {"unfinished width", [] { conPrintf("x%5"); }, "x%5"},
      {"minus after width", [] { conPrintf("%5-d|%d", 9); }, "%5-d|9"},
      {"second minus", [] { conPrintf("%--d"); }, "%--d"},
      {"minus after zero", [] { conPrintf("%0-5d"); }, "%0-5d"},
      {"minus then percent", [] { conPrintf("%-%"); }, "%"},
      {"width", [] { conPrintf("%5d", 42); }, "   42"},
      {"left justified", [] { conPrintf("%-5d|", 42); }, "42   |"},
      {"zero fill before sign", [] { conPrintf("%05d", -42); }, "00-42"},
      {"left beats zero", [] { conPrintf("%-05d|", 42); }, "42   |"},
      {"narrow width", [] { conPrintf("%2d", 12345); }, "12345"},
      {"zero", [] { conPrintf("%d", 0); }, "0"},
      {"most negative", [] { conPrintf("%d", -32768); }, "-32768"},
      {"16-bit signed", [] { conPrintf("%d", 65535); }, "-1"},
      {"16-bit wrap", [] { conPrintf("%d", 70000); }, "4464"},
      {"unsigned", [] { conPrintf("%u", -1); }, "65535"},
      {"hex lower letter", [] { conPrintf("%x", 255); }, "FF"},
      {"hex upper letter", [] { conPrintf("%X", 255); }, "FF"},
      {"hex zero", [] { conPrintf("%x", 0); }, "0"},
      {"hex four digits", [] { conPrintf("%x", 0xABCD); }, "ABCD"},
      {"hex width", [] { conPrintf("%04x", 0x1F); }, "001F"},
      {"precision cuts text", [] { conPrintf("%.3s", "abcdef"); }, "abc"},
      {"width and precision", [] { conPrintf("%6.3s", "abcdef"); }, "   abc"},
      {"left width precision", [] { conPrintf("%-6.3s|", "abcdef"); }, "abc   |"},
      {"precision zero", [] { conPrintf("%.0s", "abcdef"); }, "abcdef"},
      {"width, precision zero", [] { conPrintf("%5.0s", "abc"); }, "abc"},
      {"dot without digits", [] { conPrintf("%5.s", "abc"); }, "abc"},
      {"precision longer", [] { conPrintf("%.9s", "abc"); }, "abc"},
      {"leading zero of precision", [] { conPrintf("%8.05s", "abc"); }, "00000abc"},
      {"precision cuts number", [] { conPrintf("%.2d", 345); }, "34"},
      {"width wraps at 256", [] { conPrintf("%261d", 7); }, "    7"},
      {"width of 256 is none", [] { conPrintf("%256d", 7); }, "7"},
      {"char", [] { conPrintf("%c", 'A'); }, "A"},
      {"char low byte", [] { conPrintf("%c", 0x141); }, "A"},
      {"char zero", [] { conPrintf("<%c>", 0); }, "<>"},
      {"char width", [] { conPrintf("%3c", 'x'); }, "  x"},
      {"empty text", [] { conPrintf("<%s>", ""); }, "<>"},
      {"unknown letter", [] { conPrintf("%q%d", 3); }, "q3"},
      {"arguments in order", [] { conPrintf("%s and %d, %u", "x", -5, 6); }, "x and -5, 6"},
      {"long text under width", [&] { conPrintf("%5s", longText.c_str()); }, longText},
      {"long text under precision", [&] { conPrintf("%.10s", longText.c_str()); },
       std::string(10, 'q')},
  };
  for (const FormatCase& c : cases) {
    // Each case is looked for from cell 0, so both the screen and the console must be back at
    // their start.
    pc::resetVideoForTest();
    conResetForTest();
    // An empty text still returns 1, and it must leave the cursor at the origin for the case that
    // follows.
    EXPECT_EQ(1, conPrintf(""));
    c.print();
    const int n = static_cast<int>(c.expected.size());
    std::string shown;
    for (int i = 0; i < n; ++i) shown += static_cast<char>(screen()[i] & 0xFF);
    EXPECT_EQ(c.expected, shown) << c.label;
    // A blank in the starting colour right after the text shows that no extra padding or
    // characters were written.
    EXPECT_EQ(0x0720, screen()[n]) << c.label << ": cell after the text";
    // The 300-character text ends at column 60 of row 3, as 300 = 3 * 80 + 60.
    EXPECT_EQ(std::make_pair(n % 80, n / 80), cursor()) << c.label;
  }
}

TEST_F(ConsoleTest, ControlCharacters) {
  conLocate(5, 3);
  conPrintf("ab%ccd", 10);  // %c of a line feed acts as one
  EXPECT_EQ("ab", textAt(5, 3, 2));
  // The line feed also returns to the window's left column; otherwise "cd" would begin at column
  // 7.
  EXPECT_EQ("cd", textAt(0, 4, 2));

  conLocate(5, 6);
  conPrintf("%\nx");  // '%' then a line feed: the glyph, no new line
  EXPECT_EQ(0x0A, charAt(5, 6));
  EXPECT_EQ('x', charAt(6, 6));

  conLocate(0, 8);
  // None of these codes has an effect on output: tab and escape each take one cell as a glyph.
  conPrintf("\t\x1b\x10\x11\x01\x1f");
  EXPECT_EQ("\t\x1b\x10\x11\x01\x1f", textAt(0, 8, 6));

  conLocate(0, 9);
  conPrintf("abcd\rX");
  // The carriage return moves without erasing, so X replaces only the 'a'.
  EXPECT_EQ("Xbcd", textAt(0, 9, 4));

  conLocate(0, 10);
  conPrintf("%s", "a\nb");  // control characters inside a %s text
  EXPECT_EQ('a', charAt(0, 10));
  EXPECT_EQ('b', charAt(0, 11));
}

TEST_F(ConsoleTest, BellCharacterSoundsAndWritesNothing) {
  conPrintf("\a");
  EXPECT_EQ(std::vector<uint16_t>{1792}, pc::tonesStartedForTest());
  // The bell takes no cell and does not move the cursor.
  EXPECT_EQ(0x0720, cellAt(0, 0));
  EXPECT_EQ(std::make_pair(0, 0), cursor());
}

TEST_F(ConsoleTest, WrapsAtTheWindowsRightColumn) {
  // Both edges belong to the window: columns 12 to 70 are 59 cells, so 58 characters leave the
  // cursor on the last one. The final 0 turns scrolling off.
  conSetWindow(nullptr, 12, 10, 70, 14, 0);
  conLocate(12, 10);
  conPrintf("%s", std::string(58, 'a').c_str());
  EXPECT_EQ(std::make_pair(70, 10), cursor());
  conPrintf("b");  // the 59th character wraps at once
  EXPECT_EQ('b', charAt(70, 10));
  EXPECT_EQ(std::make_pair(12, 11), cursor());
  conPrintf("\nc");  // a line that exactly filled leaves an empty line
  EXPECT_EQ(' ', charAt(12, 11));
  EXPECT_EQ('c', charAt(12, 12));
  EXPECT_EQ(0x0720, cellAt(11, 10));
  EXPECT_EQ(0x0720, cellAt(71, 10));
}

TEST_F(ConsoleTest, BottomRowWithoutScrollIsOverwritten) {
  fillScreen('.', 0x07);
  conSetWindow(nullptr, 12, 10, 70, 14, 0);
  conLocate(12, 13);
  // With scrolling off, the line feed on the bottom row only returns to column 12 of that same
  // row. XY then overwrites "ab", and "cdef" stays because nothing is blanked.
  conPrintf("upper\nabcdef\nXY");
  EXPECT_EQ("upper", textAt(12, 13, 5));
  EXPECT_EQ("XYcdef", textAt(12, 14, 6));
  EXPECT_EQ(std::make_pair(14, 14), cursor());
  EXPECT_EQ('.', charAt(12, 15));
  EXPECT_EQ('.', charAt(12, 12));
}

TEST_F(ConsoleTest, BottomRowWithScrollMovesTheWindowOnly) {
  fillScreen('.', 0x07);
  conSetWindow(nullptr, 10, 5, 20, 7, 1);
  for (int row = 5; row <= 7; ++row) {
    // Each row is placed by conLocate rather than by a line feed, so nothing scrolls before the
    // step under test.
    conLocate(10, row);
    conPrintf("row%d", row);
  }
  // Changed after the rows are printed, so that the line blanked by the scroll can be seen to take
  // the current attribute and not that of the old text.
  conSetColor(0x1E);
  conLocate(15, 7);
  conPrintf("\n");
  // The dot after "row6" is the old background, which shows that the whole window row moves up and
  // not just the printed text.
  EXPECT_EQ("row6.", textAt(10, 5, 5));
  EXPECT_EQ("row7.", textAt(10, 6, 5));
  for (int column = 10; column <= 20; ++column) {
    EXPECT_EQ(0x1E20, cellAt(column, 7)) << column;
  }
  EXPECT_EQ(std::make_pair(10, 7), cursor());
  // Checks the columns on both sides from one row above the window to one row below it.
  for (int row = 4; row <= 8; ++row) {
    EXPECT_EQ(0x072E, cellAt(9, row)) << row;
    EXPECT_EQ(0x072E, cellAt(21, row)) << row;
  }
  EXPECT_EQ(".....", textAt(10, 4, 5));
  EXPECT_EQ(".....", textAt(10, 8, 5));
}

TEST_F(ConsoleTest, LastCellOfAScrollingScreenScrollsAtOnce) {
  conLocate(79, 24);
  // Z is written on row 24, and moving past the last cell scrolls immediately, which carries it to
  // row 23. Printing therefore cannot leave a character in the bottom right cell while scrolling
  // is on.
  conPrintf("Z");
  EXPECT_EQ('Z', charAt(79, 23));
  EXPECT_EQ(' ', charAt(79, 24));
  EXPECT_EQ(std::make_pair(0, 24), cursor());
}

TEST_F(ConsoleTest, Backspace) {
  conSetWindow(nullptr, 10, 5, 20, 7, 1);
  conSetColor(0x4F);
  conLocate(10, 5);
  conPrintf("ab\b");
  EXPECT_EQ('a', charAt(10, 5));
  // Backspace steps back and then blanks the cell in the current attribute.
  EXPECT_EQ(0x4F20, cellAt(11, 5));
  EXPECT_EQ(std::make_pair(11, 5), cursor());

  conLocate(10, 5);
  conPrintf("\b");  // top-left corner: nothing happens
  EXPECT_EQ('a', charAt(10, 5));
  EXPECT_EQ(std::make_pair(10, 5), cursor());

  conLocate(20, 5);
  conPrintf("r");  // fills the right column, wraps to 10, 6
  // From the left column, backspace goes to the right column of the row above and erases the 'r'
  // there.
  conPrintf("\b");
  EXPECT_EQ(0x4F20, cellAt(20, 5));
  EXPECT_EQ(std::make_pair(20, 5), cursor());
}

TEST_F(ConsoleTest, FormFeedBlanksOnlyTheWindow) {
  fillScreen('x', 0x07);
  conSetWindow(nullptr, 5, 3, 10, 4, 1);
  conSetColor(0x1F);
  conLocate(8, 4);
  conPrintf("\fQ");
  for (int row = 2; row <= 5; ++row) {
    for (int column = 4; column <= 11; ++column) {
      // The loops cover a margin of one cell around the window, so a clear that is one row or
      // column too large fails here.
      bool inside = row >= 3 && row <= 4 && column >= 5 && column <= 10;
      TextCell expected = inside ? 0x1F20 : 0x0778;
      if (row == 3 && column == 5) expected = 0x1F51;  // the Q
      EXPECT_EQ(expected, cellAt(column, row)) << column << "," << row;
    }
  }
  EXPECT_EQ(std::make_pair(6, 3), cursor());
}

TEST_F(ConsoleTest, CursorLivesInTheBios) {
  pc::Registers regs;
  // AH = 2 of BIOS interrupt 10h sets the cursor, with the row in DH and the column in DL.
  regs.ax = 0x0200;
  regs.dx = pc::Registers::make(7, 30);  // row 7, column 30, set behind the console's back
  pc::raiseInterrupt(0x10, regs);
  // A position remembered by the console itself would put this text at the origin instead.
  conPrintf("hi");
  EXPECT_EQ("hi", textAt(30, 7, 2));
  EXPECT_EQ(std::make_pair(32, 7), cursor());

  conLocate(300, 2);  // low 8 bits: column 44
  EXPECT_EQ(std::make_pair(44, 2), cursor());
  conPrintf("");
  EXPECT_EQ(std::make_pair(44, 2), cursor());
}

TEST_F(ConsoleTest, TargetBufferTakesTheText) {
  std::vector<TextCell> target(2000, 0);
  conSetWindow(target.data(), 0, 0, 79, 24, 1);
  conLocate(3, 1);
  conPrintf("ok");
  // Row 1, column 3 is index 80 + 3.
  EXPECT_EQ(0x076F, target[83]);
  EXPECT_EQ(0x076B, target[84]);
  EXPECT_EQ(0x0720, cellAt(3, 1));
  conSetWindow(nullptr, 0, 0, 79, 24, 1);
  // Changing the target leaves the cursor alone, so the text goes on at column 5, after "ok".
  conPrintf("!");
  EXPECT_EQ('!', charAt(5, 1));
}

TEST_F(ConsoleTest, OffScreenWindowAndCursorNeverWriteOutside) {
  // A target of exactly 2000 cells: the sanitizer catches any store past it.
  std::vector<TextCell> target(2000, 0);
  const std::string longText(600, 'w');
  // Reaches past the right and bottom edges of the screen, and the text is long enough to wrap and
  // scroll repeatedly.
  conSetWindow(target.data(), 70, 20, 200, 40, 1);
  conLocate(78, 24);
  conPrintf("%s\n\f\b%s", longText.c_str(), longText.c_str());
  conSetWindow(target.data(), 0, 0, 250, 250, 0);
  // Starts with the cursor itself outside the 80 x 25 cells, this time without scrolling.
  conLocate(250, 250);
  conPrintf("%s\b\b\n\f", longText.c_str());
  for (int i = 0; i < 2000; ++i) {
    uint8_t ch = static_cast<uint8_t>(target[i] & 0xFF);
    // Zero is a cell never written, a space comes from clearing or scrolling.
    EXPECT_TRUE(ch == 0 || ch == 'w' || ch == ' ') << i;
  }
}

TEST_F(ConsoleTest, ColourMapping) {
  conSetColor(0x14E);  // low 8 bits
  EXPECT_EQ(0x4E, conCurrentAttributeForTest());
  conPrintf("c");
  EXPECT_EQ(0x4E63, cellAt(0, 0));

  conSetColourDisplayForTest(false);
  // On a monochrome display 0xCE becomes 0x8F: light grey on black (0x07) plus its blink (0x80)
  // and intensity (0x08) bits. A light-grey background gives plain 0x70, so 0xF4 loses its blink.
  // 0x00 becomes 0x07.
  const struct {
    uint8_t in, out;
  } cases[] = {{0x70, 0x70}, {0x7F, 0x70}, {0xF4, 0x70}, {0x4E, 0x0F},
               {0x1E, 0x0F}, {0xCE, 0x8F}, {0x07, 0x07}, {0x00, 0x07}};
  for (const auto& c : cases) {
    conSetColor(c.in);
    EXPECT_EQ(c.out, conCurrentAttributeForTest()) << int{c.in};
  }
  // The display still counts as monochrome here, where conSetColor would have stored 0x0F.
  conSetAttribute(0x4E);
  EXPECT_EQ(0x4E, conCurrentAttributeForTest());
}

TEST_F(ConsoleTest, MonochromeModeIsFoundOnce) {
  // The mode has to be set before the first print, because that print settles the display kind.
  pc::setVideoModeForTest(7);
  conResetForTest();
  conPrintf("m");
  EXPECT_EQ(0x076D, pc::textBuffer(pc::kMonoTextSegment)[0]);
  EXPECT_EQ(0x0720, cellAt(0, 0));
  pc::setVideoModeForTest(3);  // the display kind stays as first found
  conPrintf("n");
  EXPECT_EQ(0x076E, pc::textBuffer(pc::kMonoTextSegment)[1]);
  EXPECT_EQ(0x0720, cellAt(1, 0));
}

TEST_F(ConsoleTest, WaitKeyGivesCharacterOrScanCode) {
  // Each word holds the scan code in the high byte and the character in the low byte. A key with a
  // character returns just that byte; one with a zero low byte returns the whole word, so 0x4800
  // cannot be mistaken for a character.
  pc::scriptKeysForTest({0x1E61, 0x4800, 0x1C0D, 0x3B00});
  EXPECT_EQ(0x61, conWaitKey());
  EXPECT_EQ(0x4800, conWaitKey());
  EXPECT_EQ(0x0D, conWaitKey());
  EXPECT_EQ(0x3B00, conWaitKey());
}

TEST_F(ConsoleTest, BellLeavesTheGateOpenAndTheSpeakerOff) {
  conBell();
  EXPECT_EQ(std::vector<uint16_t>{1792}, pc::tonesStartedForTest());
  // Bit 0 of port 61h is the gate of timer channel 2 and bit 1 feeds the speaker, so 1 means gate
  // open, speaker off.
  EXPECT_EQ(0x01, pc::inp(0x61) & 0x03);
}

}  // namespace
