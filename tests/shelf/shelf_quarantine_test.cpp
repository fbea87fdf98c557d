// The quarantine against a second process and a hostile hand: one shelf at
// a time in a BBS and in a quarantine, restore putting back only what the
// sweep took and only where it took it from, purge deleting only runs, and
// the brake remembering the runs of the last day. The races stop the first
// process at a pause point, never on timing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"

namespace shelftest {
namespace {

using reliability::TempDir;

const std::vector<std::string> kLimits = {"-D", "5", "-A", "730"};

class QuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override { reliability::makeBbs(bbs(), 900, 5, 21); }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  std::vector<std::string> sweepArgs(const std::string& q) const {
    std::vector<std::string> args = {"sweep", "--quarantine", q};
    args.insert(args.end(), kLimits.begin(), kLimits.end());
    return args;
  }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  // Sweeps and returns the run.
  std::string sweptRun() {
    RunResult r = shelf(sweepArgs(quarantine()));
    EXPECT_EQ(0, r.exitCode) << r.err;
    const auto runs = runsWithManifest(quarantine());
    return runs.empty() ? "" : runs[0];
  }
  TempDir temp_;
};

TEST_F(QuarantineTest, ASecondProcessIsToldWhoHoldsTheLockAndChangesNothing) {
  reliability::copyTree(bbs(), temp_ / "reference");
  reliability::copyTree(bbs(), temp_ / "other");
  std::vector<std::string> args = {"-K"};
  args.insert(args.end(), kLimits.begin(), kLimits.end());
  ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", args).exitCode);

  PausedShelf first(bbs(), sweepArgs(quarantine()), "sweep-planned");
  ASSERT_TRUE(first.reached());
  const std::string run = runsWithManifest(quarantine()).at(0);
  const auto during = filesAndRecords(temp_.path());
  const std::string holder = "in use by process " + std::to_string(first.pid()) + " since ";
  const struct {
    std::string dir;
    std::vector<std::string> args;
    std::string lock;  // the lock file named
  } cases[] = {
      {bbs(), sweepArgs(quarantine()), bbs() + "/shelf.lock"},
      {bbs(), sweepArgs(temp_ / "q2"), bbs() + "/shelf.lock"},
      {temp_ / "other", sweepArgs(quarantine()), quarantine() + "/shelf.lock"},
      {bbs(), {"restore", run}, bbs() + "/shelf.lock"},
      {temp_ / "other", {"quarantine", "purge", run}, quarantine() + "/shelf.lock"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    RunResult r = runIn(c.dir, "shelf", c.args);
    EXPECT_EQ(7, r.exitCode) << label << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.lock + ": " + holder)) << label << r.err;
  }
  EXPECT_EQ(during, filesAndRecords(temp_.path())) << "a second process changed something";

  RunResult done = first.finish();
  EXPECT_EQ(0, done.exitCode) << done.err;
  EXPECT_EQ(databases(temp_ / "reference"), databases(bbs()));
  EXPECT_EQ(diskFiles(temp_ / "reference"), diskFiles(bbs()));
  EXPECT_FALSE(reliability::exists(bbs() + "/shelf.lock"));
  EXPECT_FALSE(reliability::exists(quarantine() + "/shelf.lock"));
}

TEST_F(QuarantineTest, PurgeWaitsForARestoreToEnd) {
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  const std::string run = sweptRun();
  PausedShelf restore(bbs(), {"restore", run}, "restore-locked");
  ASSERT_TRUE(restore.reached());
  RunResult purge = runIn(temp_.path(), "shelf", {"quarantine", "purge", run});
  EXPECT_EQ(7, purge.exitCode) << purge.err;
  EXPECT_TRUE(std::filesystem::is_directory(run));
  RunResult restored = restore.finish();
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

}  // namespace
}  // namespace shelftest
