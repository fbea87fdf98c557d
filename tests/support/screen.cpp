// Terminal test helpers; see screen.h.
#include "tests/support/screen.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace support {
namespace {

constexpr std::chrono::milliseconds kPollPause(50);

// Polls `done` until it holds or `limit` has passed; true when it held.
template <typename Done>
bool pollUntil(std::chrono::milliseconds limit, Done done) {
  // The condition is tested before the deadline, so even a zero limit gives `done` one try, and a
  // last try follows the final sleep. The steady clock keeps the limit unaffected by changes to
  // the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

void applySgr(const std::string& params, PaneCell& pen) {
  std::stringstream in(params);
  std::string item;
  // `ESC[m` carries no parameters, so the loop below would see no item; the reset it stands for is
  // done here.
  if (params.empty()) pen = PaneCell{};
  while (std::getline(in, item, ';')) {
    // An empty item counts as 0, so `;31` resets the colours and then sets foreground 31.
    const int n = item.empty() ? 0 : std::atoi(item.c_str());
    if (n == 0) {
      pen.foreground = 39, pen.background = 49;
    } else if ((n >= 30 && n <= 39) || (n >= 90 && n <= 97)) {
      pen.foreground = n;
    } else if ((n >= 40 && n <= 49) || (n >= 100 && n <= 107)) {
      pen.background = n;
    }
  }
}

// A socket name no other test process or server of this process uses.
std::string uniqueSocket() {
  static std::atomic<int> counter{0};
  return "shsw-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // Waits for the shell to finish; its exit status is dropped, so callers judge by the output
  // alone.
  pclose(pipe);
  return output;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote inside the text closes the string, adds an escaped quote and opens it again: `it's`
  // becomes `'it'\''s'`.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty line here, whereas `parsePane` opens a new row after it.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u32string decodeUtf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte. For C3 A9, `extra` is 1, C3 & 1F gives 3,
    // and the next byte makes it (3 << 6) | 29 = E9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    // The size check stops a sequence cut off at the end of the text from reading past it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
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

std::u32string columns(std::u32string row, size_t from, size_t to) {
  // Both ends are inclusive: for `from` 2 and `to` 5, a row of 3 grows to 6 and 4 columns are
  // returned. `from` must not exceed `to`.
  row.resize(std::max(row.size(), to + 1), U' ');
  return row.substr(from, to - from + 1);
}

std::vector<std::vector<PaneCell>> parsePane(const std::string& text) {
  std::vector<std::vector<PaneCell>> rows(1);
  // The pen lives outside the loop, so colours carry over from one row to the next until a
  // sequence changes them.
  PaneCell pen;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      // Only sequences ending in `m` change the pen; others are skipped. An unfinished one leaves
      // `end` at the text size, which ends the loop.
      if (end < text.size() && text[end] == 'm') applySgr(text.substr(i + 2, end - i - 2), pen);
      i = end + 1;
    } else if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else {
      size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      PaneCell cell = pen;
      cell.glyph = text.substr(i, length);
      rows.back().push_back(cell);
      i += length;
    }
  }
  return rows;
}

PaneCell cellAt(const std::vector<std::vector<PaneCell>>& rows, size_t row, size_t column) {
  if (row >= rows.size() || column >= rows[row].size()) return PaneCell{};
  return rows[row][column];
}

std::string waitForLine(const fs::path& path, std::chrono::milliseconds limit) {
  std::string text;
  const bool whole = pollUntil(limit, [&] {
    text = readFile(path);
    // The redirection creates the file before `echo` writes to it, so existence is not enough; the
    // closing newline shows that the line is complete.
    return !text.empty() && text.back() == '\n';
  });
  return whole ? text.substr(0, text.size() - 1) : "timeout";
}

Tmux::Tmux() : socket_(uniqueSocket()) {
  config_ = fs::temp_directory_path() / (socket_ + ".conf");
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before tmux is started with `-f`.
  std::ofstream(config_) << "set -g status off\n";
}

Tmux::~Tmux() {
  if (started_) command("kill-server");
  std::error_code ignored;
  // The overload with an error code does not throw when the file cannot be removed, which matters
  // in a destructor.
  fs::remove(config_, ignored);
}

bool Tmux::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

void Tmux::start(const std::string& shellCommand) {
  // A server that was told to go may still hold its socket for a moment,
  // and would take the new session down with it: each start gets a socket
  // of its own.
  if (started_) {
    // Must run before `socket_` changes, since `command` addresses the server by that name.
    // `config_` keeps its first name and serves every start.
    command("kill-server");
    socket_ = uniqueSocket();
  }
  started_ = true;
  command("new-session -d -x 80 -y 25 " + quoted(shellCommand));
}

std::string Tmux::command(const std::string& args) const {
  // `args` goes to the shell unquoted, so callers quote what needs it. Errors are discarded, and a
  // failed call usually just looks like empty output.
  return run("tmux -L " + socket_ + " -f " + quoted(config_.string()) + " " + args +
             " 2>/dev/null");
}

std::string Tmux::capture(bool colours) const {
  return command(colours ? "capture-pane -p -e" : "capture-pane -p");
}

std::string Tmux::waitForPane(const std::string& text, std::chrono::milliseconds limit,
                              bool colours) const {
  std::string pane;
  pollUntil(limit, [&] {
    pane = capture(colours);
    // With `colours`, the search runs over the raw capture, so `text` is not found where an SGR
    // sequence falls inside it.
    return pane.find(text) != std::string::npos;
  });
  return pane;
}

std::vector<std::u32string> Tmux::rows() const {
  std::vector<std::u32string> rows;
  for (const std::string& line : lines(capture())) rows.push_back(decodeUtf8(line));
  // Makes indexes 0 to 24 valid even when the capture failed; the added rows are empty, not 80
  // spaces wide.
  rows.resize(25);
  return rows;
}

std::string Tmux::cursor() const {
  std::string position = command("display -p '#{cursor_x} #{cursor_y}'");
  if (!position.empty() && position.back() == '\n') position.pop_back();
  return position;
}

void Tmux::waitForStill(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Colours are part of the comparison, so a change of colour alone counts as movement.
  std::string last = capture(true) + cursor();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = capture(true) + cursor();
    if (now == last) return;
    last = now;
  }
}

// Several keys can be given, separated by spaces; text with spaces or shell characters must go
// through `quoted` first.
void Tmux::sendKeys(const std::string& keys) const { command("send-keys " + keys); }

}  // namespace support
