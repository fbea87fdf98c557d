// The fatal error screen as a person sees it: the probe runs in tmux at
// 80 x 25, and the pane's text, colours and cursor are read back. Also runs
// without any terminal, where the report must still log and exit with 90
// while writing nothing to standard output or standard error.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kClosing = "Unexpected exit, no recovery method supplied...";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command and gives its standard output.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One screen row as code points, so that columns can be counted.
std::u32string decodeUtf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += cp;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string ascii(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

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
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
    char pattern[] = "/tmp/fatal_screen.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    socket_ = "shsw-fatal-" + std::to_string(getpid()) + "-" + dir_.filename().string();
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n";
  }
  void TearDown() override {
    if (!socket_.empty()) run("tmux -L " + socket_ + " kill-server 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string tmux(const std::string& args) {
    return run("tmux -L " + socket_ + " -f " + quoted((dir_ / "tmux.conf").string()) + " " +
               args + " 2>/dev/null");
  }

  // Starts the probe in a fresh 80 x 25 session; its exit code lands in rc.
  void startInTmux(const std::string& argument) {
    fs::remove(dir_ / "rc");
    run("tmux -L " + socket_ + " kill-server 2>/dev/null");
    const std::string command = "cd " + quoted(dir_.string()) + " && " + FATAL_PROBE + " " +
                                quoted(argument) + "; echo $? > rc; sleep 30";
    tmux("new-session -d -x 80 -y 25 " + quoted(command));
  }

  // Waits up to 20 s for a pane text that contains `text`.
  bool waitForScreen(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (tmux("capture-pane -p").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Waits up to 20 s for the probe's exit code.
  std::string waitForExit() {
    for (int i = 0; i < 200; ++i) {
      std::string rc = readFile(dir_ / "rc");
      if (!rc.empty() && rc.back() == '\n') return rc.substr(0, rc.size() - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "timeout";
  }

  std::vector<std::u32string> screenRows() {
    std::vector<std::u32string> rows;
    for (const std::string& line : lines(tmux("capture-pane -p"))) rows.push_back(decodeUtf8(line));
    rows.resize(25);
    return rows;
  }

  std::vector<std::string> logLines() { return lines(readFile(dir_ / "CATASTRO.TXT")); }

  fs::path dir_;
  std::string socket_;
};

// Columns `from` to `to` of a row (short rows are padded with spaces).
std::u32string columns(std::u32string row, size_t from, size_t to) {
  row.resize(std::max(row.size(), to + 1), U' ');
  return row.substr(from, to - from + 1);
}

// The text of a row of the box's window, from `from` to column 70.
std::string trimmedText(const std::u32string& row, size_t from) {
  std::string text = ascii(columns(row, from, 70));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(FatalScreenTest, BoxTextColoursCursorAndLogInTmux) {
  startInTmux("BTRIEVE GET EQUAL ON FILE \"GALFILL.DAT\"");
  ASSERT_EQ("90", waitForExit());
  std::vector<std::u32string> rows = screenRows();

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
  const std::vector<std::string> coloured = lines(tmux("capture-pane -p -e"));
  ASSERT_GE(coloured.size(), 15u);
  const std::set<int> frame = sgrParameters(coloured[8]);
  EXPECT_TRUE(frame.count(5)) << "blink";
  EXPECT_TRUE(frame.count(45)) << "magenta background";
  EXPECT_TRUE(frame.count(93) || (frame.count(33) && frame.count(1))) << "yellow";
  EXPECT_TRUE(sgrParameters(coloured[12]).count(41)) << "red background";

  // The report leaves the cursor at column 0 of row 23, below the box.
  int cursorX = -1, cursorY = -1;
  std::istringstream(tmux("display -p '#{cursor_x} #{cursor_y}'")) >> cursorX >> cursorY;
  EXPECT_EQ(0, cursorX);
  EXPECT_EQ(23, cursorY);

  const std::vector<std::string> log = logLines();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(stamp + " BTRIEVE GET EQUAL ON FILE \"GALFILL.DAT\"", log[0]);

  // A second run adds exactly one more line.
  startInTmux("second");
  ASSERT_EQ("90", waitForExit());
  const std::vector<std::string> after = logLines();
  ASSERT_EQ(2u, after.size());
  EXPECT_EQ(log[0], after[0]);
  EXPECT_EQ(" second", after[1].substr(18));
}

TEST_F(FatalScreenTest, OutOfMemoryWaitsForAKeyInTmux) {
  startInTmux("--oom");
  ASSERT_TRUE(waitForScreen("<< Press any key to proceed >>"));
  EXPECT_EQ("", readFile(dir_ / "rc"));  // still waiting
  std::vector<std::u32string> rows = screenRows();
  EXPECT_EQ("Please either reduce your memory requirements", trimmedText(rows[12], 12));
  EXPECT_EQ("or install more memory, and try again.", trimmedText(rows[13], 12));
  EXPECT_FALSE(sgrParameters(lines(tmux("capture-pane -p -e"))[8]).count(5)) << "steady frame";
  tmux("send-keys Enter");
  ASSERT_EQ("90", waitForExit());
  rows = screenRows();
  EXPECT_EQ(kClosing, trimmedText(rows[14], 12));
  const std::vector<std::string> log = logLines();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(" There is not enough memory to continue.", log[0].substr(18));
}

TEST_F(FatalScreenTest, WithoutATerminalLogsAndExitsQuietly) {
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
    EXPECT_EQ("90\n", run(command)) << c.argument;
    EXPECT_EQ("", readFile(dir_ / "out")) << c.argument;
    EXPECT_EQ("", readFile(dir_ / "err")) << c.argument;
    const std::vector<std::string> log = logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(c.logged, log.back().substr(18)) << c.argument;
  }
  EXPECT_EQ(2u, logLines().size());
}

}  // namespace
