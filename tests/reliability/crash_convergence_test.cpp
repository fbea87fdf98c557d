// The sweep killed with SIGKILL at random moments of a removal run. After
// each kill the database must be sound and consistent (every file passes
// `recutil check`; keyword records without their file record belong to at
// most the one file being removed; no file record has lost its disk file),
// and running the sweep again to its end must give the same database as an
// uninterrupted run, and the same disk files but for at most one queue of
// files whose records were made durable before the kill.
//
// Short by default. SHSW_CRASH_FILES, SHSW_CRASH_TRIALS and SHSW_CRASH_SEED
// make it longer (bench/crash_soak.sh does).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "pc/dos_files.h"
#include "tests/reliability/harness.h"
#include "tests/reliability/sweep_state.h"

namespace reliability {
namespace {

class CrashConvergenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = numberSetting("SHSW_CRASH_FILES", 5000);
    trials_ = numberSetting("SHSW_CRASH_TRIALS", 20);
    seed_ = numberSetting("SHSW_CRASH_SEED", 1);
    makeBbs(dir_ / "base", static_cast<int>(files_), files_ >= 50000 ? 60 : 12,
            static_cast<int>(seed_));
    baseline_ = readSweepState(dir_ / "base");
  }

  RunOptions optionsIn(const std::string& bbs) const {
    RunOptions options;
    options.dir = bbs;
    options.env = {"DOS_DRIVE_C=" + bbs};
    options.timeoutSeconds = 3600;
    return options;
  }

  // The uninterrupted run, made once per day (ages count from today).
  void makeReference() {
    referenceDay_ = today();
    const std::string bbs = dir_ / "reference";
    freshCopy(dir_ / "base", bbs);
    auto begin = std::chrono::steady_clock::now();
    RunResult result = run(removalCommand(binPath("sh_sw")), optionsIn(bbs));
    referenceTime_ = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(0, result.exitCode) << result.err;
    reference_ = readSweepState(bbs);
    ASSERT_LT(reference_.files.size(), baseline_.files.size()) << "the run removes nothing";
  }

  long files_ = 0, trials_ = 0, seed_ = 0;
  TempDir dir_;
  SweepState baseline_, reference_;
  std::string referenceDay_;
  std::chrono::steady_clock::duration referenceTime_{};
};

TEST_F(CrashConvergenceTest, KilledSweepConvergesToUninterruptedRun) {
  makeReference();
  std::mt19937_64 random(static_cast<uint64_t>(seed_));
  int killed = 0;
  for (long trial = 0; trial < trials_ && !HasFailure(); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    if (today() != referenceDay_) makeReference();
    const std::string bbs = dir_ / ("trial" + std::to_string(trial));
    copyTree(dir_ / "base", bbs);

    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(referenceTime_).count();
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, limit)(random));
    pid_t pid = start(removalCommand(binPath("sh_sw")), optionsIn(bbs), bbs + ".out", bbs + ".err");
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    RunResult first = wait(pid);
    if (first.signal == SIGKILL) {
      ++killed;
    } else {
      EXPECT_EQ(0, first.exitCode) << readFile(bbs + ".err");
    }
    expectSoundAfterStop(bbs, readSweepState(bbs), baseline_, reference_);

    RunResult again = run(removalCommand(binPath("sh_sw")), optionsIn(bbs));
    EXPECT_EQ(0, again.exitCode) << again.err;
    expectConverged(readSweepState(bbs), reference_, pc::kRemovalQueueLimit);
    std::error_code error;
    std::filesystem::remove_all(bbs, error);
  }
  std::printf("crash convergence: %ld files, %ld trials, %d killed during the run, "
              "uninterrupted run %.2f s\n",
              files_, trials_, killed,
              std::chrono::duration<double>(referenceTime_).count());
  EXPECT_GT(killed, 0) << "no kill landed during a run";
}

}  // namespace
}  // namespace reliability
