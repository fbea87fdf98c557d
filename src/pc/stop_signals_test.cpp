#include "pc/stop_signals.h"

#include <csignal>

#include <gtest/gtest.h>

namespace {

// The first signal is the one noted; later ones change nothing, and the
// process goes on.
TEST(StopSignals, FirstSignalIsNoted) {
  pc::noteStopSignalForTest(0);
  pc::catchStopSignals();
  EXPECT_EQ(0, pc::stopSignal());
  std::raise(SIGTERM);
  EXPECT_EQ(SIGTERM, pc::stopSignal());
  std::raise(SIGINT);
  std::raise(SIGHUP);
  EXPECT_EQ(SIGTERM, pc::stopSignal());
  pc::releaseStopSignals();
  pc::noteStopSignalForTest(0);
}

TEST(StopSignals, ReleasedSignalEndsTheProcess) {
  EXPECT_EXIT(
      {
        pc::catchStopSignals();
        pc::releaseStopSignals();
        std::raise(SIGHUP);
      },
      testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
