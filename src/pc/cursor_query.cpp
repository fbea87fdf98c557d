// The terminal's answer to "where is your cursor?" (device status report 6:
// ESC [ 6 n, answered by ESC [ row ; column R, counted from 1).
#include <chrono>
#include <string>

#include "pc/tty.h"

namespace pc {
namespace {

bool answerOutstanding = false;

// Reads the decimal digits at `at`; false when there are none.
bool readNumber(const std::string& text, size_t* at, int* value) {
  const size_t start = *at;
  int number = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (number < 10000) number = number * 10 + (text[*at] - '0');
    ++*at;
  }
  *value = number;
  return *at > start;
}

// Whether a cursor report starts at `at`; its end and values when so.
bool cursorReportAt(const std::string& text, size_t at, size_t* end, int* row, int* column) {
  if (text.compare(at, 2, "\x1b[") != 0) return false;
  at += 2;
  if (!readNumber(text, &at, row) || at >= text.size() || text[at] != ';') return false;
  ++at;
  if (!readNumber(text, &at, column) || at >= text.size() || text[at] != 'R') return false;
  *end = at + 1;
  return true;
}

// Takes the first cursor report out of the pending input.
bool takeCursorReport(int* row, int* column) {
  std::string& pending = pendingTerminalInput();
  for (size_t at = pending.find('\x1b'); at != std::string::npos; at = pending.find('\x1b', at + 1)) {
    size_t end = 0;
    if (cursorReportAt(pending, at, &end, row, column)) {
      pending.erase(at, end - at);
      return true;
    }
  }
  return false;
}

}  // namespace

bool askTerminalCursor(int timeoutMs, int* row, int* column) {
  static const char kQuestion[] = "\x1b[6n";
  if (!writeTerminal(kQuestion, sizeof kQuestion - 1)) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int oneBased[2] = {0, 0};
  for (;;) {
    if (takeCursorReport(&oneBased[0], &oneBased[1])) {
      *row = oneBased[0] > 0 ? oneBased[0] - 1 : 0;
      *column = oneBased[1] > 0 ? oneBased[1] - 1 : 0;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !readTerminalInput(static_cast<int>(left.count()))) break;
  }
  answerOutstanding = true;
  return false;
}

bool dropLateCursorReport(int length) {
  if (!answerOutstanding || length <= 0) return false;
  size_t end = 0;
  int row = 0, column = 0;
  const std::string& pending = pendingTerminalInput();
  if (!cursorReportAt(pending, 0, &end, &row, &column) || end != static_cast<size_t>(length)) {
    return false;
  }
  pendingTerminalInput().erase(0, end);
  answerOutstanding = false;
  return true;
}

}  // namespace pc
