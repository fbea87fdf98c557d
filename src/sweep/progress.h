// The progress line of a long sweep: on a terminal, once the run has lasted
// about a second, one line of standard error shows how many records were
// walked, how many were candidates and how many removed. It is redrawn in
// place at most four times a second and erased at the end, and whenever
// other text is about to reach the terminal. Where standard error is not a
// terminal (a file, a pipe, cron) nothing is ever written.
#pragma once

#include <cstdint>
#include <cstdio>

struct ProgressCounts {
  uint32_t records = 0;
  uint32_t candidates = 0;
  uint32_t removed = 0;
};

class ProgressLine {
 public:
  // Starts the run's time now. `onTerminal`: `stream` is a terminal.
  ProgressLine(FILE* stream, bool onTerminal);

  // The counts as of now: drawn when the run has lasted kFirstDrawMs and the
  // line was last drawn at least kRedrawMs ago.
  void update(const ProgressCounts& counts);

  // Takes the line off the terminal, if it is on it; an update draws it
  // again once kRedrawMs have passed since it was last drawn.
  void erase();

  static constexpr int64_t kFirstDrawMs = 1000;
  static constexpr int64_t kRedrawMs = 250;

 private:
  void draw(const ProgressCounts& counts, int64_t now);

  FILE* stream_;
  bool onTerminal_;
  int64_t start_;
  int64_t drawnAt_ = -1;  // when the line was last drawn; -1 before the first time
  size_t shownWidth_ = 0;  // the characters of the line on the terminal; 0 when none
};
