// Runs screen_demo in tmux at 80 x 25 and reads back what the terminal shows:
// glyphs, colours and the cursor; then runs it without a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::Tmux::available()) GTEST_SKIP() << "tmux is missing";
    char pattern[] = "/tmp/shsw_screen_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string dir_;
  support::Tmux tmux_;
};

TEST_F(ScreenTest, DrawsGlyphsColoursAndCursorOnATerminal) {
  const std::string rc = dir_ + "/rc";
  // The demo draws, then waits for a key; the shell records its exit status
  // and keeps the pane alive so that it can still be captured.
  tmux_.start(std::string(SCREEN_DEMO) + " key; echo $? > " + support::quoted(rc) + "; sleep 60");

  tmux_.waitForPane("HELLO", 10s, true);
  tmux_.waitForStill(5s);
  const std::string pane = tmux_.capture(true);
  ASSERT_NE(std::string::npos, pane.find("HELLO")) << pane;
  EXPECT_EQ("20 12", tmux_.cursor());

  const auto rows = support::parsePane(pane);
  const struct {
    size_t row, column;
    const char* glyph;
    int foreground, background;
  } cases[] = {
      {5, 10, "╔", 93, 41}, {5, 11, "═", 93, 41}, {5, 30, "╗", 93, 41}, {7, 10, "║", 93, 41},
      {9, 10, "╚", 93, 41}, {9, 30, "╝", 93, 41}, {7, 12, "H", 97, 44}, {7, 16, "O", 97, 44},
      {7, 18, "☺", 32, 40}, {7, 19, "█", 32, 40}, {7, 20, "▒", 32, 40}, {20, 79, "♥", 91, 40},
  };
  for (const auto& c : cases) {
    const support::PaneCell cell = support::cellAt(rows, c.row, c.column);
    EXPECT_EQ(c.glyph, cell.glyph) << c.row << "," << c.column;
    EXPECT_EQ(c.foreground, cell.foreground) << c.row << "," << c.column;
    EXPECT_EQ(c.background, cell.background) << c.row << "," << c.column;
  }
  EXPECT_EQ(" ", support::cellAt(rows, 6, 12).glyph);

  // A key ends the wait; the read returns a key code, so the demo exits 1.
  tmux_.sendKeys("x");
  const std::string status = support::waitForLine(rc, 12s);
  tmux_.waitForStill(5s);
  ASSERT_NE("timeout", status);
  EXPECT_EQ("1", status);
  // At exit the cursor stands at the start of the line below the drawing.
  EXPECT_EQ("0 21", tmux_.cursor());
  EXPECT_NE(std::string::npos, tmux_.capture().find("HELLO"));
}

TEST_F(ScreenTest, WithoutATerminalNothingIsWrittenAndTheKeyReadReturnsAtOnce) {
  const std::string out = dir_ + "/out";
  const std::string command =
      "setsid -w " + std::string(SCREEN_DEMO) + " key > " + out + " 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(0u, fs::file_size(out));
}

}  // namespace
