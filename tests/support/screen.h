// Helpers of the tests that watch a program on a real terminal: running a
// shell command for its output, quoting for the shell, splitting text into
// lines, screen rows as code points, and a tmux server of the test's own on a
// private socket, whose 80 x 25 pane is read back as text, colours and cursor.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// Runs `command` through the shell and gives its standard output ("" when it
// cannot be started).
std::string run(const std::string& command);

// `text` in single quotes, safe as one word for the shell.
std::string quoted(const std::string& text);

// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string& text);

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// One screen row as code points, so that columns can be counted.
std::u32string decodeUtf8(const std::string& text);

// Code points below 0x80 as they are, anything else as '?'.
std::string ascii(const std::u32string& text);

// Columns `from` to `to` of a row (short rows are padded with spaces).
std::u32string columns(std::u32string row, size_t from, size_t to);

// One character cell of a pane captured with its colours: the glyph and the
// SGR foreground and background in force (39 and 49 for the defaults).
struct PaneCell {
  std::string glyph = " ";
  int foreground = 39;
  int background = 49;
};

// The cells of `capture-pane -p -e` output, row by row.
std::vector<std::vector<PaneCell>> parsePane(const std::string& text);

// The cell at `row`, `column`; a blank default cell outside what was captured.
PaneCell cellAt(const std::vector<std::vector<PaneCell>>& rows, size_t row, size_t column);

// Waits up to `limit` for `path` to hold a whole line, as `echo $? > path`
// leaves it; gives the line without its end, or "timeout".
std::string waitForLine(const std::filesystem::path& path, std::chrono::milliseconds limit);

// A tmux server on a socket of its own, with the status line off. The server
// is killed when the object goes.
class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // True when a tmux program can be found.
  static bool available();

  // Kills any server started before and starts `command` (run by the
  // shell) in a fresh detached session at 80 x 25 on a server of its own.
  void start(const std::string& command);

  // Runs tmux with `args` on this server and gives its standard output.
  std::string command(const std::string& args) const;

  // The text of the pane; with `colours`, with the SGR sequences in force.
  std::string capture(bool colours = false) const;

  // Captures until the pane holds `text`, for up to `limit`; gives the last
  // capture (which lacks `text` when the time ran out).
  std::string waitForPane(const std::string& text, std::chrono::milliseconds limit,
                          bool colours = false) const;

  // Waits, for up to `limit`, until the pane and its cursor stay the same
  // over 100 ms: tmux draws a program's last output a moment after the
  // program has gone.
  void waitForStill(std::chrono::milliseconds limit) const;

  // The 25 rows of the pane as code points.
  std::vector<std::u32string> rows() const;

  // The cursor as "column row", counted from 0.
  std::string cursor() const;

  void sendKeys(const std::string& keys) const;

 private:
  std::string socket_;
  std::filesystem::path config_;
  bool started_ = false;
};

}  // namespace support
