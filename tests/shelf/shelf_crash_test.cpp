// shelf sweep and shelf run killed with SIGKILL at random moments. After
// each kill the databases are sound, and either a second sweep (or run)
// finishes the run (the databases then equal those of an uninterrupted
// sh_sw -K, and so do the library directories) or restoring every run of the
// quarantine gives back every record and every disk file as they were.
// And shelf sweep and shelf restore stopped by SIGINT, SIGTERM and SIGHUP,
// which end them tidily.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

  // The time of `command` without interruption, in microseconds.
  long timed(SweepCommand command) {
    reliability::copyTree(temp_ / "base", temp_ / "timed");
    auto begin = std::chrono::steady_clock::now();
    reliability::RunOptions options;
    options.dir = temp_ / "timed";
    EXPECT_EQ(0, reliability::run(command(temp_ / "timed", temp_ / "timed.q"), options).exitCode);
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - begin).count();
  }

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

  const long full = timed(command);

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

// Nothing but the database files, the help text and the library
// directories stands in the BBS directory, and no disk file is without its
// record.
void expectTidy(const std::string& bbs) {
  for (const auto& entry : std::filesystem::directory_iterator(bbs)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(entry.is_directory() || name == "SH_SW.TXT" ||
                (name.starts_with("GALFIL") && name.ends_with(".DAT")))
        << name << " left beside the database files";
  }
  RunResult orphans = runIn(bbs, "shelf", {"orphans"});
  EXPECT_NE(std::string::npos, orphans.out.find("\n0 orphan files (0 bytes), ")) << orphans.out;
  EXPECT_NE(std::string::npos, orphans.out.find(", 0 file records without their disk file"))
      << orphans.out;
}

// SIGINT, SIGTERM and SIGHUP at random moments of a sweep, and of the
// restore of a whole run: exit code 128 + the signal and one line on
// standard error; every file whose record went is in the quarantine, no
// journal or lock is left; the same sweep run again gives sh_sw -K's records
// and files, and restoring (a restore stopped part way, then run again)
// gives back everything.
TEST_F(ShelfCrashTest, StopSignalEndsSweepAndRestoreTidily) {
  const auto baseRecords = sortedDatabases(temp_ / "base");
  const auto baseDisk = diskFiles(temp_ / "base");
  const auto referenceRecords = databases(temp_ / "reference");
  const auto referenceDisk = diskFiles(temp_ / "reference");
  const long full = timed(sweepArgs);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  std::mt19937_64 random(23);
  int stopped = 0, started = 0;
  for (int trial = 0; trial < 12 && !HasFailure(); ++trial) {
    const int signal = signals[trial % 3];
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", signal " << signal);
    const std::string bbs = temp_ / ('s' + std::to_string(trial));
    const std::string quarantine = bbs + ".q";
    reliability::copyTree(temp_ / "base", bbs);
    reliability::RunOptions options;
    options.dir = bbs;
    auto stopAfter = [&](const std::vector<std::string>& argv, long most) {
      pid_t pid = reliability::start(argv, options, bbs + ".out", bbs + ".err");
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<long>(0, most)(random)));
      kill(pid, signal);
      RunResult r = reliability::wait(pid);
      ++started;
      const std::string err = reliability::readFile(bbs + ".err");
      if (r.exitCode == 128 + signal) {
        ++stopped;
        EXPECT_EQ(0u, err.find("shelf: stopped by SIG")) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
      } else if (r.signal != signal) {  // before the handler: nothing was done yet
        EXPECT_EQ(0, r.exitCode) << err;
      }
      checkSound(bbs);
      expectTidy(bbs);
    };
    stopAfter(sweepArgs(bbs, quarantine), full);
    if (trial % 2 == 0) {
      RunResult again = reliability::run(sweepArgs(bbs, quarantine), options);
      EXPECT_EQ(0, again.exitCode) << again.err;
      EXPECT_TRUE(referenceRecords == databases(bbs)) << "the rerun differs from sh_sw -K";
      EXPECT_TRUE(referenceDisk == diskFiles(bbs)) << "the rerun left other disk files";
      const auto runs = runsWithManifest(quarantine);
      if (!runs.empty()) {
        stopAfter({reliability::binPath("shelf"), "restore", runs.back()}, full);
      }
    }
    restoreAll(bbs, quarantine);
    EXPECT_TRUE(baseRecords == sortedDatabases(bbs)) << "records were lost";
    EXPECT_TRUE(baseDisk == diskFiles(bbs)) << "disk files were lost";
  }
  std::printf("stop signals: %d of %d sweeps and restores stopped part way\n", stopped, started);
  EXPECT_GT(stopped, 0) << "no signal landed during a sweep";
}

}  // namespace
}  // namespace shelftest
