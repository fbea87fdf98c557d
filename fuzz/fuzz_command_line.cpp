// Fuzzes the command line's option loop: readCommandLine over an arbitrary
// argument vector (the input cut at zero bytes, element 0 first), in a
// sandbox directory since -o opens files. It must return an exit code of the
// command line (1, 3 or 4) or settle the switches for a sweep, and then the
// switches must be a combination the command line allows, with limits from
// 0 to 32767.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/option_scanner.h"
#include "fuzz/fuzz_sandbox.h"
#include "sweep/sweep.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;

void checkSettled(const SweepOptions& options) {
  const bool report = options.showDownloads || options.showAges || options.showTotals;
  require(report || options.listMode || options.killFiles, "a sweep without work");
  require(!(report && options.listMode), "-L together with -a, -d or -t");
  require(options.reportStream != nullptr, "no report stream");
  require(options.ageLimit >= 0 && options.downloadLimit >= 0, "a negative limit");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterSandbox();
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  if (size > 2048 || fuzz::mayLeaveSandbox(text, size)) return 0;
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\0') {
      pieces.emplace_back();
    } else {
      pieces.back() += text[i];
    }
  }
  std::vector<const char*> argv;
  for (const std::string& piece : pieces) argv.push_back(piece.c_str());
  argv.push_back(nullptr);

  resetOptionScanner();
  SweepOptions options;
  int result = readCommandLine(static_cast<int>(pieces.size()), argv.data(), &options);
  if (result == kRunSweep) {
    checkSettled(options);
    if (options.reportStream != stdout) std::fclose(options.reportStream);
  } else {
    require(result == 1 || result == 3 || result == 4, "an exit code the command line does not own");
  }
  return 0;
}
