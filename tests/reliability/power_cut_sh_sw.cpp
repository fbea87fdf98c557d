// sh_sw with its database files behind the power-loss model. For the
// power-loss test only, never installed.
//
// Environment: SHSW_POWER_CUT_AT=N cuts the power just before the N-th
// operation that changes the disk (0 or unset: never); SHSW_POWER_COUNT=FILE
// writes the number of such operations into FILE when the run ends;
// SHSW_REMOVAL_QUEUE=N makes the removal queue hold N files instead of its
// usual count, so that a small BBS sees many barriers. The timed barrier and
// the queue's wait are off, so that every run makes the same operations.
#include <cstdio>
#include <cstdlib>

#include "cli/command_line.h"
#include "pc/dos_files.h"
#include "recman/engine.h"
#include "recman/interrupt_7b.h"
#include "tests/reliability/power_loss_vfs.h"

namespace {

const char* countFile = nullptr;

unsigned long long setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : 0;
}

// Registered first, so it runs last: after the removals carried out at exit.
void writeCount() {
  if (countFile == nullptr) return;
  if (FILE* out = std::fopen(countFile, "w")) {
    std::fprintf(out, "%llu\n",
                 static_cast<unsigned long long>(reliability::powerLossOperations()));
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  countFile = std::getenv("SHSW_POWER_COUNT");
  std::atexit(writeCount);
  reliability::installPowerLossVfs(setting("SHSW_POWER_CUT_AT"));
  if (const unsigned long long limit = setting("SHSW_REMOVAL_QUEUE"); limit > 0) {
    pc::setRemovalQueueLimitForTest(limit);
  }
  pc::setRemovalQueueWaitForTest(0);
  recman::Options options;
  options.barrierInterval = std::chrono::milliseconds(0);
  recman::start(options);
  recman::installRecordManager();
  runCommandLine(argc, argv);
}
