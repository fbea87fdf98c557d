// Runs screen_demo in tmux at 80 x 25 and reads back what the terminal shows:
// glyphs, colours, the cursor and the terminal's settings; then on a pseudo
// terminal of the test's own that never answers in time, and without a
// terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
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

// The picture is drawn without moving the terminal's cursor away from where
// the shell left it, and keys typed while it shows are not echoed over it.
TEST_F(ScreenTest, CursorStartsWhereTheTerminalHasItAndTypedKeysAreNotEchoed) {
  const std::string rc = dir_ + "/rc";
  tmux_.start("cd " + support::quoted(dir_) + " && stty -g > before; printf 'one\\ntwo\\nabc'; " +
              SCREEN_DEMO + " still 3000; status=$?; stty -g > after; echo $status > rc; sleep 60");
  tmux_.waitForPane("HELLO", 10s);
  tmux_.waitForStill(5s);
  EXPECT_EQ("3 2", tmux_.cursor());
  const auto rows = tmux_.rows();
  EXPECT_EQ("abc*", support::ascii(support::columns(rows[2], 0, 3)));
  EXPECT_EQ("one", support::ascii(support::columns(rows[0], 0, 2)));

  tmux_.sendKeys("zqzq");
  tmux_.waitForStill(2s);
  EXPECT_EQ(std::string::npos, tmux_.capture().find("zqzq"));
  ASSERT_EQ("0", support::waitForLine(rc, 12s));
  tmux_.waitForStill(5s);
  EXPECT_EQ(std::string::npos, tmux_.capture().find("zqzq"));
  const std::string before = support::readFile(dir_ + "/before");
  EXPECT_NE("", before);
  EXPECT_EQ(before, support::readFile(dir_ + "/after"));
}

// screen_demo on a pseudo terminal of the test's own, which answers nothing
// unless told to.
class PtyRun {
 public:
  explicit PtyRun(const std::vector<std::string>& args) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return output_; }

  // Reads until the output holds `text` or `limit` has passed.
  bool readUntil(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      readSome(50);
    }
    return true;
  }

  void send(const std::string& bytes) {
    ssize_t ignored = write(master_, bytes.data(), bytes.size());
    (void)ignored;
  }

  // Reads to the end and gives the exit code; -1 when the program is still
  // running after `limit` or did not exit normally.
  int finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      readSome(50);
    }
    reaped_ = true;
    while (readSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char bytes[4096];
    const ssize_t got = read(master_, bytes, sizeof bytes);
    if (got <= 0) return false;
    output_.append(bytes, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

constexpr const char* kCursorQuestion = "\x1b[6n";

// Without an answer the wait is short, and the picture is drawn around the
// terminal's cursor: saved before the cells, restored after them.
TEST(PtyScreenTest, TerminalThatNeverAnswersGetsThePictureAroundItsCursor) {
  PtyRun run({SCREEN_DEMO, "still", "100"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(0, run.finish(20s)) << "hung on the unanswered question";
  const std::string& out = run.output();
  const size_t question = out.find(kCursorQuestion);
  const size_t save = out.find("\x1b" "7");
  const size_t hello = out.find("HELLO");
  const size_t restore = out.find("\x1b" "8", hello == std::string::npos ? 0 : hello);
  ASSERT_NE(std::string::npos, question);
  ASSERT_NE(std::string::npos, hello);
  EXPECT_LT(question, save);
  EXPECT_LT(save, hello);
  EXPECT_NE(std::string::npos, restore);
}

// An answer that comes after the program gave up waiting is not a key.
TEST(PtyScreenTest, LateAnswerToTheCursorQuestionIsNotTakenForAKey) {
  char pattern[] = "/tmp/shsw_pty_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string keyFile = std::string(pattern) + "/key";
  PtyRun run({SCREEN_DEMO, "key", keyFile});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.readUntil(kCursorQuestion, 10s));
  std::this_thread::sleep_for(1500ms);  // well past the program's wait
  run.send("\x1b[5;9R");
  std::this_thread::sleep_for(200ms);
  run.send("x");
  EXPECT_EQ(1, run.finish(20s));
  EXPECT_EQ("2D78\n", support::readFile(keyFile));
  fs::remove_all(pattern);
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
