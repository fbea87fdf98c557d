// The power cut at random moments of a removal run. sh_sw runs with its
// database files behind the power-loss model (power_loss_vfs.h): at the cut
// every write not yet synced is lost, while a disk file that was deleted
// stays deleted (the worst case). After each cut the BBS must be as after a
// run that stopped earlier: every database file passes `recutil check`, no
// file record has lost its disk file, keyword records without their file
// record belong to at most one file; and the sweep run again to its end must
// give exactly the uninterrupted run's database and disk files: the removals
// whose records' deletion was durable are noted in GALFILF.DAT, and the
// rerun carries out those the cut left undone.
//
// The removal queue is made small (kQueue files) so that a small BBS sees
// many barriers. SHSW_POWER_FILES, SHSW_POWER_TRIALS and SHSW_POWER_SEED set
// the size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/reliability/power_loss_vfs.h"
#include "tests/reliability/sweep_state.h"

namespace reliability {
namespace {

constexpr int kQueue = 16;

class PowerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = numberSetting("SHSW_POWER_FILES", 3000);
    trials_ = numberSetting("SHSW_POWER_TRIALS", 20);
    seed_ = numberSetting("SHSW_POWER_SEED", 1);
    makeBbs(dir_ / "base", static_cast<int>(files_), 12, static_cast<int>(seed_));
    baseline_ = readSweepState(dir_ / "base");
  }

  RunOptions optionsIn(const std::string& bbs, const std::vector<std::string>& extra) const {
    RunOptions options;
    options.dir = bbs;
    options.env = {"DOS_DRIVE_C=" + bbs, "SHSW_REMOVAL_QUEUE=" + std::to_string(kQueue)};
    options.env.insert(options.env.end(), extra.begin(), extra.end());
    options.timeoutSeconds = 600;
    return options;
  }

  // The uninterrupted run over the model, and how many disk-changing
  // operations it makes: the range the cuts are drawn from.
  void makeReference() {
    referenceDay_ = today();
    const std::string bbs = dir_ / "reference";
    freshCopy(dir_ / "base", bbs);
    const std::string countFile = dir_ / "operations";
    RunResult result =
        run(removalCommand(POWER_CUT_SH_SW), optionsIn(bbs, {"SHSW_POWER_COUNT=" + countFile}));
    ASSERT_EQ(0, result.exitCode) << result.err;
    operations_ = std::strtoull(readFile(countFile).c_str(), nullptr, 10);
    ASSERT_GT(operations_, 0u);
    reference_ = readSweepState(bbs);
    ASSERT_LT(reference_.files.size(), baseline_.files.size()) << "the run removes nothing";
  }

  long files_ = 0, trials_ = 0, seed_ = 0;
  unsigned long long operations_ = 0;
  TempDir dir_;
  SweepState baseline_, reference_;
  std::string referenceDay_;
};

TEST_F(PowerLossTest, CutAtRandomMomentsLeavesAnEarlierStateThatConverges) {
  makeReference();
  std::mt19937_64 random(static_cast<uint64_t>(seed_));
  int cut = 0;
  for (long trial = 0; trial < trials_ && !HasFailure(); ++trial) {
    if (today() != referenceDay_) makeReference();
    const unsigned long long at =
        std::uniform_int_distribution<unsigned long long>(1, operations_)(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", power cut at operation " +
                 std::to_string(at) + " of " + std::to_string(operations_));
    const std::string bbs = dir_ / ("trial" + std::to_string(trial));
    copyTree(dir_ / "base", bbs);

    RunResult first = run(removalCommand(POWER_CUT_SH_SW),
                          optionsIn(bbs, {"SHSW_POWER_CUT_AT=" + std::to_string(at)}));
    if (first.exitCode == kPowerCutExitCode) {
      ++cut;
    } else {
      EXPECT_EQ(0, first.exitCode) << first.err;  // the run made fewer operations
    }
    expectSoundAfterStop(bbs, readSweepState(bbs), baseline_, reference_);

    RunResult again = run(removalCommand(binPath("sh_sw")), optionsIn(bbs, {}));
    EXPECT_EQ(0, again.exitCode) << again.err;
    expectConverged(readSweepState(bbs), reference_, 0);
    std::error_code error;
    std::filesystem::remove_all(bbs, error);
  }
  std::printf("power loss: %ld files, %ld trials, %d cut during the run, %llu operations\n",
              files_, trials_, cut, operations_);
  EXPECT_GT(cut, trials_ / 2) << "too few cuts landed during the run";
}

}  // namespace
}  // namespace reliability
