// shelf sweep and shelf run killed with SIGKILL at random moments. After
// each kill the databases are sound, and either a second sweep (or run)
// finishes the run (the databases then equal those of an uninterrupted
// sh_sw -K, and so do the library directories) or restoring every run of the
// quarantine gives back every record and every disk file as they were.
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"

namespace shelftest {
namespace {

using reliability::TempDir;

const std::vector<std::string> kLimits = {"-D", "25", "-A", "900"};

class ShelfCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reliability::makeBbs(temp_ / "base", 2500, 8, 5);
    reliability::copyTree(temp_ / "base", temp_ / "reference");
    std::vector<std::string> args = {"-K"};
    args.insert(args.end(), kLimits.begin(), kLimits.end());
    ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", args).exitCode);
  }

  // The command line of the sweep into `quarantine` of the BBS in `bbs`.
  using SweepCommand = std::vector<std::string> (*)(const std::string& bbs,
                                                    const std::string& quarantine);

  static std::vector<std::string> sweepArgs(const std::string& bbs, const std::string& quarantine) {
    std::vector<std::string> argv = {reliability::binPath("shelf"), "sweep", "--quarantine",
                                     quarantine};
    argv.insert(argv.end(), kLimits.begin(), kLimits.end());
    return argv;
  }

  // shelf run with a policy of the same limits, written into the BBS.
  static std::vector<std::string> runArgs(const std::string& bbs, const std::string& quarantine) {
    reliability::writeFile(bbs + "/shelf.toml", "[sweep]\ndownloads = " + kLimits[1] +
                                                    "\nage = " + kLimits[3] + "\nquarantine = \"" +
                                                    quarantine + "\"\n");
    return {reliability::binPath("shelf"), "run"};
  }

  void killedThenRerunConverges(SweepCommand command);

  void checkSound(const std::string& bbs) {
    for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
      RunResult r = runIn(bbs, "recutil", {"check", name});
      EXPECT_EQ(0, r.exitCode) << name << ": " << r.err;
    }
  }

  void restoreAll(const std::string& bbs, const std::string& quarantine) {
    for (const std::string& run : runsWithManifest(quarantine)) {
      RunResult r = runIn(bbs, "shelf", {"restore", run});
      EXPECT_EQ(0, r.exitCode) << run << ": " << r.err;
    }
  }

  TempDir temp_;
};

void ShelfCrashTest::killedThenRerunConverges(SweepCommand command) {
  const auto baseRecords = sortedDatabases(temp_ / "base");
  const auto baseDisk = diskFiles(temp_ / "base");
  const auto referenceRecords = databases(temp_ / "reference");
  const auto referenceDisk = diskFiles(temp_ / "reference");

  reliability::copyTree(temp_ / "base", temp_ / "timed");
  auto begin = std::chrono::steady_clock::now();
  reliability::RunOptions timed;
  timed.dir = temp_ / "timed";
  ASSERT_EQ(0, reliability::run(command(temp_ / "timed", temp_ / "timed.q"), timed).exitCode);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begin).count();

  std::mt19937_64 random(17);
  int killed = 0;
  for (int trial = 0; trial < 16 && !HasFailure(); ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string bbs = temp_ / ('t' + std::to_string(trial));
    const std::string quarantine = bbs + ".q";
    reliability::copyTree(temp_ / "base", bbs);
    reliability::RunOptions options;
    options.dir = bbs;
    pid_t pid = reliability::start(command(bbs, quarantine), options, bbs + ".out", bbs + ".err");
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, full)(random)));
    kill(pid, SIGKILL);
    if (reliability::wait(pid).signal == SIGKILL) ++killed;
    checkSound(bbs);

    if (trial % 2 == 0) {
      RunResult again = reliability::run(command(bbs, quarantine), options);
      EXPECT_EQ(0, again.exitCode) << again.err;
      EXPECT_TRUE(referenceRecords == databases(bbs)) << "the rerun differs from sh_sw -K";
      EXPECT_TRUE(referenceDisk == diskFiles(bbs)) << "the rerun left other disk files";
    }
    restoreAll(bbs, quarantine);
    EXPECT_TRUE(baseRecords == sortedDatabases(bbs)) << "records were lost";
    EXPECT_TRUE(baseDisk == diskFiles(bbs)) << "disk files were lost";
  }
  EXPECT_GT(killed, 0) << "no kill landed during a sweep";
}

TEST_F(ShelfCrashTest, KilledSweepIsFinishedByRerunOrUndoneByRestore) {
  killedThenRerunConverges(sweepArgs);
}

TEST_F(ShelfCrashTest, KilledRunIsFinishedByTheNextRunOrUndoneByRestore) {
  killedThenRerunConverges(runArgs);
}

}  // namespace
}  // namespace shelftest
