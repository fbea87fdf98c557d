// The progress bar; see progress.h.
#include "tools/shelf/progress.h"

#include <unistd.h>

#include <cstdio>

namespace shelf {

// Draws over one line of standard error, at most every 200 ms, and the destructor wipes it if
// anything was drawn.
constexpr int kBarWidth = 30;

ProgressBar::ProgressBar(std::string what, uint64_t total)
    : what_(std::move(what)), total_(total), terminal_(::isatty(2) != 0),
      last_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void ProgressBar::advance(uint64_t done) {
  if (!terminal_ || total_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  shown_ = true;
  // Rounds down: 50 of 200 fills 50 * 30 / 200 = 7 places. `done` must not exceed total_, or the
  // count of dots turns negative.
  const int filled = static_cast<int>(done * kBarWidth / total_);
  std::fprintf(stderr, "\rshelf: %s [%s%s] %llu of %llu", what_.c_str(),
               std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(),
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
  std::fflush(stderr);
}

}  // namespace shelf
