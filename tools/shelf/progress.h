// A progress bar on standard error, drawn only when standard error is a
// terminal, at most a few times a second, and erased at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace shelf {

class ProgressBar {
 public:
  ProgressBar(std::string what, uint64_t total);
  ~ProgressBar();
  void advance(uint64_t done);

 private:
  std::string what_;
  uint64_t total_;
  bool shown_ = false;
  bool terminal_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace shelf
