// The progress line of a long sweep.
#include "sweep/progress.h"

#include "pc/run_status.h"

// Draws a sweep's counts over one terminal line, limited by the time since construction and since
// the last drawing. Drawing records the line's width and time; erasing uses the width and clears
// it, but keeps the time, so the redraw limit still holds.
ProgressLine::ProgressLine(FILE* stream, bool onTerminal)
    : stream_(stream), onTerminal_(onTerminal), start_(pc::monotonicMilliseconds()) {}

void ProgressLine::update(const ProgressCounts& counts) {
  if (!onTerminal_) return;
  const int64_t now = pc::monotonicMilliseconds();
  if (now - start_ < kFirstDrawMs) return;
  if (drawnAt_ >= 0 && now - drawnAt_ < kRedrawMs) return;
  draw(counts, now);
}

void ProgressLine::draw(const ProgressCounts& counts, int64_t now) {
  // Three 32-bit counts take at most 30 digits, and the fixed words 38 characters.
  char text[96];
  int length = std::snprintf(text, sizeof text, "%lu records walked, %lu candidates, %lu removed",
                             static_cast<unsigned long>(counts.records),
                             static_cast<unsigned long>(counts.candidates),
                             static_cast<unsigned long>(counts.removed));
  // The counts only grow, so each line covers the one drawn before.
  std::fprintf(stream_, "\r%s", text);
  std::fflush(stream_);
  shownWidth_ = length > 0 ? static_cast<size_t>(length) : 0;
  drawnAt_ = now;
}

void ProgressLine::erase() {
  if (shownWidth_ == 0) return;
  // Blanks cover the line, then the cursor returns to its start.
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(shownWidth_), "");
  std::fflush(stream_);
  shownWidth_ = 0;
}
