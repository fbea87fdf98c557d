// Tests of the fatal error report: the box picture, the cursor shapes, the
// report's screen and CATASTRO.TXT, and the runs that end with exit code 90
// (as death tests, whose child leaves its screen in a dump file at exit).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console_internal.h"
#include "fatal/fatal.h"
#include "fatal/fatal_internal.h"
#include "pc/dos_clock.h"
#include "pc/keyboard.h"
#include "pc/sleep.h"
#include "pc/terminal.h"
#include "pc/video.h"

namespace {

namespace fs = std::filesystem;

// The tests never draw on or wait for the terminal they run in; the report
// acts as in a run without one.
const bool kDetached = (pc::detachTerminalForTest(), true);

// The date and time that SetUp fixes, as the report prints them; the screen line and the log line
// are both checked against it.
constexpr const char* kStamp = "21-DEC-24 10:48:06";
constexpr const char* kClosing = "Unexpected exit, no recovery method supplied...";

// Points at the live 80 x 25 text buffer, so what it shows changes with the next write. A cell
// holds the character in its low byte and the attribute in its high byte.
TextCell* screen() { return pc::textBuffer(pc::kColourTextSegment); }

// A file that is missing or cannot be opened reads as an empty string, which readDump relies on.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The characters of a screen row (of `cells`) from `column` to the end.
std::string rowText(const std::vector<TextCell>& cells, int row, int column, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c)
    text += static_cast<char>(cells[row * 80 + c] & 0xFF);
  return text;
}

// The window of the box, row by row: columns 12-70 of rows 10-14.
std::string windowRow(const std::vector<TextCell>& cells, int row) {
  std::string text = rowText(cells, row, 12, 59);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row comes back as
  // "".
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Registered with atexit in a death test's child: the screen and the cursor
// into screen.dump, so that the parent can look at them.
void dumpScreen() {
  // The name is relative: the child shares the test's temporary directory, so parent and child
  // mean the same file. std::exit runs this after endFatalRun has placed the cursor, so the dump
  // holds the final screen.
  std::FILE* out = std::fopen("screen.dump", "wb");
  if (out == nullptr) return;
  std::fwrite(screen(), sizeof(TextCell), 2000, out);
  const pc::VideoState v = pc::videoState();
  // readDump takes these four bytes back by position, so the order must stay the same in both
  // places.
  const uint8_t extra[4] = {v.cursorColumn, v.cursorRow, v.cursorStart, v.cursorEnd};
  std::fwrite(extra, 1, sizeof extra, out);
  std::fclose(out);
}

// Empty cells and cursor values of -1 mean that no usable dump was found. Tests assert the size of
// 2000 before they index a row.
struct Dump {
  std::vector<TextCell> cells;
  int cursorColumn = -1, cursorRow = -1, cursorStart = -1, cursorEnd = -1;
};

Dump readDump() {
  Dump dump;
  std::string bytes = readFile("screen.dump");
  // 2000 cells of 2 bytes and 4 cursor bytes make 4004. A missing or short dump fails here and
  // leaves the defaults.
  if (bytes.size() != 4004) return dump;
  dump.cells.resize(2000);
  std::memcpy(dump.cells.data(), bytes.data(), 4000);
  // Through uint8_t, so that a byte above 127 does not turn negative where char is signed.
  dump.cursorColumn = static_cast<uint8_t>(bytes[4000]);
  dump.cursorRow = static_cast<uint8_t>(bytes[4001]);
  dump.cursorStart = static_cast<uint8_t>(bytes[4002]);
  dump.cursorEnd = static_cast<uint8_t>(bytes[4003]);
  return dump;
}

// Gives each test an empty current directory, because the log and the dump are opened by bare
// name, and sets the process-wide video, keys, clock, console and entry count to a known start.
// fatalBoxImage is not among the things restored.
class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fast style forks and goes straight on in the test body. The threadsafe style would start
    // the program again and run SetUp a second time, in another directory than the one the parent
    // looks in.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this directory
    // mkdtemp writes the final name over the X's, so this must be an array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/fatal_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    pc::resetVideoForTest();
    pc::clearScriptedKeysForTest();
    pc::skipSleepsForTest(true);
    // A script of one date and one time: the last reading of a script is never used up, so every
    // later reading gives the same moment.
    pc::fixClockForTest({2024, 12, 21, 6}, {10, 48, 6, 0});
    conResetForTest();
    // The report code only counts upwards, so without this a test would inherit the entries of the
    // one before.
    fatalNesting = 0;
  }
  void TearDown() override {
    // Leaves the temporary directory before deleting it.
    fs::current_path(previous_);
    fs::remove_all(dir_);
    pc::releaseClockForTest();
    failAllocationsForTest(false);
  }
  // A copy, so later writes to the screen do not change what a test has captured.
  std::vector<TextCell> screenCells() const { return {screen(), screen() + 2000}; }

  fs::path dir_, previous_;
};

TEST_F(FatalTest, BoxPicture) {
  // 8 full rows of 80 cells and the 67 used cells of the last row.
  ASSERT_EQ(707u, fatalBoxImage.size());
  // The picture written out a second time, as rectangles with both ends included, independent of
  // the code that builds it. The padding in columns 67-79 stops at row 7 because the last row is
  // stored only up to column 66.
  const struct {
    int row1, row2, col1, col2;
    TextCell cell;
  } regions[] = {
      {0, 0, 0, 0, 0xDEDB},   {0, 0, 66, 66, 0xDEDB}, {0, 0, 1, 65, 0xDEDF},
      {1, 7, 0, 0, 0xDEDB},   {1, 7, 66, 66, 0xDEDB}, {1, 7, 1, 1, 0xDE20},
      {1, 7, 65, 65, 0xDE20}, {1, 1, 2, 2, 0x4EDB},   {1, 1, 64, 64, 0x4EDB},
      {1, 1, 3, 63, 0x4EDF},  {2, 6, 2, 2, 0x4EDB},   {2, 6, 64, 64, 0x4EDB},
      {2, 6, 3, 63, 0x4F20},  {7, 7, 2, 2, 0x4EDB},   {7, 7, 64, 64, 0x4EDB},
      {7, 7, 3, 63, 0x4EDC},  {8, 8, 0, 0, 0xDEDB},   {8, 8, 66, 66, 0xDEDB},
      {8, 8, 1, 65, 0xDEDC},  {0, 7, 67, 79, 0x0720},
  };
  // Marks the cells the table has checked, so that a gap between the rectangles fails the test
  // too.
  std::vector<bool> covered(707, false);
  for (const auto& r : regions) {
    for (int row = r.row1; row <= r.row2; ++row) {
      for (int col = r.col1; col <= r.col2; ++col) {
        EXPECT_EQ(r.cell, fatalBoxImage[row * 80 + col]) << col << "," << row;
        covered[row * 80 + col] = true;
      }
    }
  }
  for (int i = 0; i < 707; ++i) EXPECT_TRUE(covered[i]) << "cell " << i;
}

TEST_F(FatalTest, CursorShapes) {
  // Mode 3 stands for the colour displays, mode 7 for monochrome.
  const struct {
    uint8_t mode;
    int16_t shape;
    uint8_t start, end;
  } cases[] = {{3, 0, 0x20, 0}, {3, 1, 6, 7},   {3, 2, 4, 7},
               {7, 0, 0x20, 0}, {7, 1, 11, 12}, {7, 2, 6, 12}};
  for (const auto& c : cases) {
    pc::resetVideoForTest();
    pc::setVideoModeForTest(c.mode);
    setCursorShape(c.shape);
    EXPECT_EQ(c.start, pc::videoState().cursorStart) << int{c.mode} << " " << c.shape;
    EXPECT_EQ(c.end, pc::videoState().cursorEnd) << int{c.mode} << " " << c.shape;
  }
  setCursorShape(3);  // not a shape: nothing changes
  // 6 and 12 are left from the last case of the loop, mode 7 with shape 2.
  EXPECT_EQ(6, pc::videoState().cursorStart);
  EXPECT_EQ(12, pc::videoState().cursorEnd);
}

TEST_F(FatalTest, ReportShowsBoxDateAndMessageAndLogsOneLine) {
  std::ofstream("CATASTRO.TXT") << "old line\n";
  // Stands in for enterFatal. With 1 the report also opens the log a second time, and the single
  // new line expected below shows that this opening writes nothing.
  fatalNesting = 1;
  writeFatalReport(1, "BTRIEVE %s ON FILE \"%s\"", "GET NEXT", "GALFILF.DAT");
  const std::vector<TextCell> cells = screenCells();
  EXPECT_EQ(kStamp, windowRow(cells, 10));
  EXPECT_EQ("BTRIEVE GET NEXT ON FILE \"GALFILF.DAT\"", windowRow(cells, 11));
  EXPECT_EQ("", windowRow(cells, 12));
  EXPECT_EQ(0x4F, cells[10 * 80 + 12] >> 8);
  // The box is drawn from column 7, row 8, so image cell (0, 0) lands here and the opposite corner
  // (66, 8) lands at column 73, row 16.
  EXPECT_EQ(0xDEDB, cells[8 * 80 + 7]);  // the outer frame blinks
  EXPECT_EQ(0xDEDB, cells[16 * 80 + 73]);
  // The date took row 10 and the message row 11; the newline after the message brings the cursor
  // to the window's left edge on row 12.
  EXPECT_EQ(12, pc::videoState().cursorColumn);
  EXPECT_EQ(12, pc::videoState().cursorRow);
  EXPECT_EQ(std::string("old line\n") + kStamp +
                " BTRIEVE GET NEXT ON FILE \"GALFILF.DAT\"\n",
            readFile("CATASTRO.TXT"));
}

TEST_F(FatalTest, UnopenableLogIsReportedOnScreen) {
  // A directory in the log's place refuses to open even for root, whom permission bits would not
  // stop.
  fs::create_directory("CATASTRO.TXT");  // cannot be opened for appending
  // The second attempt is made only when the count is exactly 1, so with 2 row 13 stays empty.
  const struct {
    int16_t nesting;
    const char* row12;
    const char* row13;
  } cases[] = {{1, "(Can't open CATASTRO.TXT)", "(Can't re-open CATASTRO.TXT)"},
               {2, "(Can't open CATASTRO.TXT)", ""}};
  for (const auto& c : cases) {
    pc::resetVideoForTest();
    conResetForTest();
    fatalNesting = c.nesting;
    writeFatalReport(1, "message %d", 7);
    const std::vector<TextCell> cells = screenCells();
    EXPECT_EQ("message 7", windowRow(cells, 11)) << c.nesting;
    EXPECT_EQ(c.row12, windowRow(cells, 12)) << c.nesting;
    EXPECT_EQ(c.row13, windowRow(cells, 13)) << c.nesting;
  }
}

TEST_F(FatalTest, NonBlinkingBoxIsSteady) {
  // This clears the blink bit in fatalBoxImage itself and lasts for the rest of the process. The
  // tests above that expect 0xDE read the same image.
  showFatalBox(0);
  // 0xDE without its top bit is 0x5E: the same colours, no longer blinking.
  EXPECT_EQ(0x5EDB, screen()[8 * 80 + 7]);
  EXPECT_EQ(0x5EDF, screen()[8 * 80 + 8]);
  EXPECT_EQ(0x4F20, screen()[12 * 80 + 40]);
  for (CellImage cell : fatalBoxImage) EXPECT_EQ(0, cell & 0x8000);
  // The shadow: row 17 from column 9, columns 74-75 of rows 9-17.
  EXPECT_EQ(0x0720, screen()[17 * 80 + 8]);
  EXPECT_EQ(0x0720, screen()[17 * 80 + 9]);
  EXPECT_EQ(0x0720, screen()[9 * 80 + 74]);
  EXPECT_EQ(0x4F, conCurrentAttributeForTest());
}

TEST_F(FatalTest, AllocOrDieGivesBlocks) {
  // 0 takes the path that asks malloc for one byte; 65535 is the largest size the parameter can
  // hold.
  const uint16_t sizes[] = {0, 1, 100, 65535};
  for (uint16_t size : sizes) {
    void* block = allocOrDie(size);
    ASSERT_NE(nullptr, block) << size;
    // Touches the last byte, to show that the block reaches its full size.
    if (size > 0) static_cast<char*>(block)[size - 1] = 'x';
    std::free(block);
  }
}

using FatalDeathTest = FatalTest;

TEST_F(FatalDeathTest, FatalErrorEndsWithCode90) {
  std::ofstream("CATASTRO.TXT") << "kept\n";
  // The statement runs in a forked child, so the parent's screen and entry count do not change.
  // The log and the dump are what the parent can examine.
  EXPECT_EXIT(
      {
        std::atexit(dumpScreen);
        fatalError("Run BTRIEVE /P:2048 first, before running this program!");
      },
      ::testing::ExitedWithCode(90), "");
  EXPECT_EQ(std::string("kept\n") + kStamp +
                " Run BTRIEVE /P:2048 first, before running this program!\n",
            readFile("CATASTRO.TXT"));
  const Dump dump = readDump();
  ASSERT_EQ(2000u, dump.cells.size());
  EXPECT_EQ(kStamp, windowRow(dump.cells, 10));
  EXPECT_EQ("Run BTRIEVE /P:2048 first, before running this program!", windowRow(dump.cells, 11));
  // Rows 12 and 13 would carry the two complaints about the log; empty, they show that both
  // openings worked.
  EXPECT_EQ("", windowRow(dump.cells, 12));
  EXPECT_EQ("", windowRow(dump.cells, 13));
  // The message's newline leads to row 12, and the two that open the closing text lead to row 14.
  EXPECT_EQ(kClosing, windowRow(dump.cells, 14));
  EXPECT_EQ(0x4F, dump.cells[14 * 80 + 12] >> 8);
  EXPECT_EQ(0, dump.cursorColumn);
  EXPECT_EQ(23, dump.cursorRow);
  EXPECT_EQ(6, dump.cursorStart);  // the underline
  EXPECT_EQ(7, dump.cursorEnd);

  // A second report adds a second line.
  EXPECT_EXIT(fatalError("BTRIEVE CLOSE ERROR %d ON FILE \"%s\"", 3, "GALFILK.DAT"),
              ::testing::ExitedWithCode(90), "");
  // The second child is forked from a parent whose entry count is still 0, so it too makes a
  // complete first-entry report.
  EXPECT_EQ(std::string("kept\n") + kStamp +
                " Run BTRIEVE /P:2048 first, before running this program!\n" + kStamp +
                " BTRIEVE CLOSE ERROR 3 ON FILE \"GALFILK.DAT\"\n",
            readFile("CATASTRO.TXT"));
}

// CATASTRO.TXT takes a reading of its own, here a second later and in the
// next year; without a terminal the same line goes to standard error.
TEST_F(FatalDeathTest, LogLineReadsTheClockAfreshAndGoesToStandardErrorToo) {
  // Each list is taken in turn: the screen gets the first date and time, the log line the second.
  pc::scriptClockForTest({{2024, 12, 31, 2}, {2025, 1, 1, 3}}, {{23, 59, 59, 0}, {0, 0, 0, 0}});
  EXPECT_EXIT(
      {
        std::atexit(dumpScreen);
        fatalError("BTRIEVE %s ON FILE \"%s\"", "STAT", "GALFILK.DAT");
      },
      ::testing::ExitedWithCode(90), "01-JAN-25 00:00:00 BTRIEVE STAT ON FILE \"GALFILK.DAT\"\n");
  EXPECT_EQ("01-JAN-25 00:00:00 BTRIEVE STAT ON FILE \"GALFILK.DAT\"\n", readFile("CATASTRO.TXT"));
  const Dump dump = readDump();
  ASSERT_EQ(2000u, dump.cells.size());
  // The scripted 59 seconds are expected as 58, the even second below, as in DOS's two-second file
  // times.
  EXPECT_EQ("31-DEC-24 23:59:58", windowRow(dump.cells, 10));
}

TEST_F(FatalDeathTest, LongMessageWrapsAndClosingTextStaysOnRow14) {
  // With the 15 characters before it and the closing quote the message is 146 long: rows of 59, 59
  // and 28 in the 59-column window.
  const std::string message(130, 'm');
  EXPECT_EXIT(
      {
        std::atexit(dumpScreen);
        fatalError("SPR OVERSIZE: \"%s\"", message.c_str());
      },
      ::testing::ExitedWithCode(90), "");
  const Dump dump = readDump();
  ASSERT_EQ(2000u, dump.cells.size());
  const std::string shown = "SPR OVERSIZE: \"" + message + "\"";
  EXPECT_EQ(shown.substr(0, 59), windowRow(dump.cells, 11));
  EXPECT_EQ(shown.substr(59, 59), windowRow(dump.cells, 12));
  EXPECT_EQ(shown.substr(118), windowRow(dump.cells, 13));
  // The message's newline already reaches row 14, the window's last. The two newlines before the
  // closing text must neither move it nor scroll rows 11-13 away.
  EXPECT_EQ(kClosing, windowRow(dump.cells, 14));
  // The log takes the message in one piece, without the window's line breaks.
  EXPECT_EQ(std::string(kStamp) + " " + shown + "\n", readFile("CATASTRO.TXT"));
}

TEST_F(FatalDeathTest, UnwritableLogStillEndsWithCode90) {
  fs::create_directory("CATASTRO.TXT");
  EXPECT_EXIT(
      {
        std::atexit(dumpScreen);
        fatalError("message");
      },
      ::testing::ExitedWithCode(90), "");
  const Dump dump = readDump();
  ASSERT_EQ(2000u, dump.cells.size());
  EXPECT_EQ("(Can't open CATASTRO.TXT)", windowRow(dump.cells, 12));
  EXPECT_EQ("(Can't re-open CATASTRO.TXT)", windowRow(dump.cells, 13));
  EXPECT_EQ(kClosing, windowRow(dump.cells, 14));
}

TEST_F(FatalDeathTest, OutOfMemoryScreenWaitsForAKey) {
  EXPECT_EXIT(
      {
        std::atexit(dumpScreen);
        pc::scriptKeysForTest({0x1C0D});
        failAllocationsForTest(true);
        allocOrDie(10);
      },
      ::testing::ExitedWithCode(90), "");
  // Only the message is logged; the advice and the prompt go to the screen alone.
  EXPECT_EQ(std::string(kStamp) + " There is not enough memory to continue.\n",
            readFile("CATASTRO.TXT"));
  const Dump dump = readDump();
  ASSERT_EQ(2000u, dump.cells.size());
  EXPECT_EQ(0x5EDB, dump.cells[8 * 80 + 7]);  // steady outer frame
  EXPECT_EQ("There is not enough memory to continue.", windowRow(dump.cells, 11));
  EXPECT_EQ("Please either reduce your memory requirements", windowRow(dump.cells, 12));
  EXPECT_EQ("or install more memory, and try again.", windowRow(dump.cells, 13));
  // The closing text overwrote the prompt, in the prompt's colour.
  EXPECT_EQ(kClosing, windowRow(dump.cells, 14));
  // The prompt set 0x4E and endFatalRun sets no colour of its own.
  EXPECT_EQ(0x4E, dump.cells[14 * 80 + 12] >> 8);
  EXPECT_EQ(0, dump.cursorColumn);
  EXPECT_EQ(23, dump.cursorRow);
}

// outOfMemory counts one entry more than fatalError, so the count is 2 and the report returns
// before its second opening.
TEST_F(FatalDeathTest, OutOfMemoryOpensTheLogOnce) {
  fs::create_directory("CATASTRO.TXT");
  EXPECT_EXIT(
      {
        std::atexit(dumpScreen);
        outOfMemory();
      },
      ::testing::ExitedWithCode(90), "");
  const Dump dump = readDump();
  ASSERT_EQ(2000u, dump.cells.size());
  // No second opening: the advice follows the first failure at once.
  EXPECT_EQ("(Can't open CATASTRO.TXT)", windowRow(dump.cells, 12));
  EXPECT_EQ("Please either reduce your memory requirements", windowRow(dump.cells, 13));
  // The second advice line and the prompt also fell on this row. The closing text, 47 characters
  // against their 38 and 34, covers both completely.
  EXPECT_EQ(kClosing, windowRow(dump.cells, 14));
}

}  // namespace
