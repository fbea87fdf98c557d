// The fatal error screen as a person sees it: the probe runs in tmux at
// 80 x 25, and the pane's text, colours and cursor are read back, as well as
// the terminal's settings before and after the run. Also runs without any
// terminal, where the report must still log and exit with 90, and gives its
// log line on standard error as the only trace a sysop gets.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::ascii;
using support::columns;
using support::lines;
using support::quoted;
using support::readFile;

constexpr const char* kClosing = "Unexpected exit, no recovery method supplied...";

// The SGR parameters used anywhere in a row of `capture-pane -e`.
std::set<int> sgrParameters(const std::string& row) {
  std::set<int> found;
  for (size_t at = row.find("\x1b["); at != std::string::npos; at = row.find("\x1b[", at + 1)) {
    size_t end = row.find('m', at);
    if (end == std::string::npos) break;
    std::istringstream params(row.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(params, p, ';');)
      if (!p.empty() && p.find_first_not_of("0123456789") == std::string::npos)
        found.insert(std::stoi(p));
  }
  return found;
}

class FatalScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::Tmux::available()) GTEST_SKIP() << "tmux missing";
    char pattern[] = "/tmp/fatal_screen.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts the probe in a fresh 80 x 25 session, its standard error in err;
  // its exit code lands in rc, and `stty -g` from before and after it in
  // stty.before and stty.after.
  void startInTmux(const std::string& argument) {
    fs::remove(dir_ / "rc");
    tmux_.start("cd " + quoted(dir_.string()) + " && stty -g > stty.before && " + FATAL_PROBE +
                " " + quoted(argument) +
                " 2>err; status=$?; stty -g > stty.after; echo $status > rc; sleep 30");
  }

  // The terminal's settings are as the probe found them.
  void expectTerminalSettingsKept() {
    const std::string before = readFile(dir_ / "stty.before");
    EXPECT_NE("", before);
    EXPECT_EQ(before, readFile(dir_ / "stty.after"));
  }

  // Starts the out-of-memory screen and waits until it shows its prompt.
  void startOutOfMemoryScreen() {
    startInTmux("--oom");
    const std::string prompt = "<< Press any key to proceed >>";
    ASSERT_NE(std::string::npos, tmux_.waitForPane(prompt, 20s).find(prompt));
    tmux_.waitForStill(5s);
  }

  // Waits up to 20 s for the probe's exit code.
  std::string waitForExit() {
    std::string status = support::waitForLine(dir_ / "rc", 20s);
    tmux_.waitForStill(5s);
    return status;
  }

  std::vector<std::string> logLines() { return lines(readFile(dir_ / "CATASTRO.TXT")); }

  fs::path dir_;
  support::Tmux tmux_;
};

// The text of a row of the box's window, from `from` to column 70.
std::string trimmedText(const std::u32string& row, size_t from) {
  std::string text = ascii(columns(row, from, 70));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(FatalScreenTest, BoxTextColoursCursorAndLogInTmux) {
  startInTmux("BTRIEVE GET EQUAL ON FILE \"GALFILL.DAT\"");
  ASSERT_EQ("90", waitForExit());
  std::vector<std::u32string> rows = tmux_.rows();

  // The frames: full blocks at columns 7 and 73, half blocks between.
  EXPECT_EQ(U"\u2588" + std::u32string(65, U'\u2580') + U"\u2588", columns(rows[8], 7, 73));
  EXPECT_EQ(U"\u2588" + std::u32string(65, U'\u2584') + U"\u2588", columns(rows[16], 7, 73));
  EXPECT_EQ(U"\u2588 \u2588", columns(rows[12], 7, 9));
  EXPECT_EQ(U"\u2588 \u2588", columns(rows[12], 71, 73));
  EXPECT_EQ(std::u32string(7, U' '), columns(rows[12], 0, 6));

  // Date and time on row 10 from column 12, then the message and the end.
  const std::string stamp = trimmedText(rows[10], 12);
  EXPECT_EQ(18u, stamp.size()) << stamp;
  EXPECT_EQ('-', stamp[2]);
  EXPECT_EQ(':', stamp[12]);
  EXPECT_EQ("  ", ascii(columns(rows[10], 10, 11)));
  EXPECT_EQ("BTRIEVE GET EQUAL ON FILE \"GALFILL.DAT\"", trimmedText(rows[11], 12));
  EXPECT_EQ(kClosing, trimmedText(rows[14], 12));

  // Colours: yellow on magenta blinking outside, red inside.
  const std::vector<std::string> coloured = lines(tmux_.capture(true));
  ASSERT_GE(coloured.size(), 15u);
  const std::set<int> frame = sgrParameters(coloured[8]);
  EXPECT_TRUE(frame.count(5)) << "blink";
  EXPECT_TRUE(frame.count(45)) << "magenta background";
  EXPECT_TRUE(frame.count(93) || (frame.count(33) && frame.count(1))) << "yellow";
  EXPECT_TRUE(sgrParameters(coloured[12]).count(41)) << "red background";

  // The report leaves the cursor at column 0 of row 23, below the box.
  int cursorX = -1, cursorY = -1;
  std::istringstream(tmux_.cursor()) >> cursorX >> cursorY;
  EXPECT_EQ(0, cursorX);
  EXPECT_EQ(23, cursorY);

  const std::vector<std::string> log = logLines();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(stamp + " BTRIEVE GET EQUAL ON FILE \"GALFILL.DAT\"", log[0]);
  // With a terminal to draw on, standard error stays empty.
  EXPECT_EQ("", readFile(dir_ / "err"));
  expectTerminalSettingsKept();

  // A second run adds exactly one more line.
  startInTmux("second");
  ASSERT_EQ("90", waitForExit());
  const std::vector<std::string> after = logLines();
  ASSERT_EQ(2u, after.size());
  EXPECT_EQ(log[0], after[0]);
  EXPECT_EQ(" second", after[1].substr(18));
}

TEST_F(FatalScreenTest, OutOfMemoryWaitsForAKeyInTmux) {
  ASSERT_NO_FATAL_FAILURE(startOutOfMemoryScreen());
  EXPECT_EQ("", readFile(dir_ / "rc"));  // still waiting
  std::vector<std::u32string> rows = tmux_.rows();
  EXPECT_EQ("Please either reduce your memory requirements", trimmedText(rows[12], 12));
  EXPECT_EQ("or install more memory, and try again.", trimmedText(rows[13], 12));
  // The prompt: four spaces from column 12, then the text up to column 45,
  // in yellow on red, and the cursor just after it.
  EXPECT_EQ("    << Press any key to proceed >>" + std::string(25, ' '),
            ascii(columns(rows[14], 12, 70)));
  const std::string coloured = tmux_.capture(true);
  const auto cells = support::parsePane(coloured);
  for (size_t column : {16u, 45u}) {
    EXPECT_EQ(93, support::cellAt(cells, 14, column).foreground) << column;
    EXPECT_EQ(41, support::cellAt(cells, 14, column).background) << column;
  }
  EXPECT_EQ("46 14", tmux_.cursor());
  EXPECT_FALSE(sgrParameters(lines(coloured)[8]).count(5)) << "steady frame";
  tmux_.sendKeys("Enter");
  ASSERT_EQ("90", waitForExit());
  rows = tmux_.rows();
  EXPECT_EQ(kClosing, trimmedText(rows[14], 12));
  const std::vector<std::string> log = logLines();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(" There is not enough memory to continue.", log[0].substr(18));
  expectTerminalSettingsKept();
}

// Ctrl-C and Ctrl-\ end the key wait as any key does: the screen closes with
// its last text and the run ends with 90, not killed by a signal.
TEST_F(FatalScreenTest, CtrlCAndCtrlBackslashAreKeysInTheKeyWait) {
  for (const char* key : {"C-c", "C-\\"}) {
    SCOPED_TRACE(key);
    fs::remove(dir_ / "CATASTRO.TXT");
    ASSERT_NO_FATAL_FAILURE(startOutOfMemoryScreen());
    tmux_.sendKeys(quoted(key));
    ASSERT_EQ("90", waitForExit());
    EXPECT_EQ(kClosing, trimmedText(tmux_.rows()[14], 12));
    EXPECT_EQ(1u, logLines().size());
    expectTerminalSettingsKept();
  }
}

TEST_F(FatalScreenTest, WithoutATerminalLogsAndGivesTheLineOnStandardError) {
  const struct {
    const char* argument;
    const char* logged;
  } cases[] = {{"no terminal here", " no terminal here"},
               {"--oom", " There is not enough memory to continue."}};
  for (const auto& c : cases) {
    // timeout guards the run: a key wait that hung would show as 124.
    const std::string command = "cd " + quoted(dir_.string()) + " && timeout 20 setsid -w " +
                                FATAL_PROBE + " " + quoted(c.argument) +
                                " >out 2>err </dev/null; echo $?";
    EXPECT_EQ("90\n", support::run(command)) << c.argument;
    EXPECT_EQ("", readFile(dir_ / "out")) << c.argument;
    const std::vector<std::string> log = logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(c.logged, log.back().substr(18)) << c.argument;
    EXPECT_EQ(log.back() + "\n", readFile(dir_ / "err")) << c.argument;
  }
  EXPECT_EQ(2u, logLines().size());

  // When CATASTRO.TXT cannot be written, standard error still has the line.
  fs::remove(dir_ / "CATASTRO.TXT");
  fs::create_directory(dir_ / "CATASTRO.TXT");
  const std::string command = "cd " + quoted(dir_.string()) + " && timeout 20 setsid -w " +
                              FATAL_PROBE + " 'lost log' >out 2>err </dev/null; echo $?";
  EXPECT_EQ("90\n", support::run(command));
  const std::string err = readFile(dir_ / "err");
  ASSERT_EQ(28u, err.size()) << err;
  EXPECT_EQ(" lost log\n", err.substr(18));
}

}  // namespace
