// shelf over a BBS of many files with few descriptors to spend: every
// command holds a few at a time, never one per file, so that a sweep and
// its restore of 20,000 files work under a limit of 256 open descriptors
// (below the usual 1,024 of a shell or a service).
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"

namespace shelftest {
namespace {

constexpr int kFiles = 20000;
constexpr char kLimit[] = "256";

// shelf with `args` in `dir`, under `ulimit -n` of `limit` (empty: the
// limit this test runs with).
RunResult shelfUnder(const std::string& limit, const std::string& dir,
                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/bash", "-c",
                                   limit.empty() ? "exec \"$0\" \"$@\""
                                                 : "ulimit -n " + limit + " && exec \"$0\" \"$@\"",
                                   reliability::binPath("shelf")};
  argv.insert(argv.end(), args.begin(), args.end());
  reliability::RunOptions options;
  options.dir = dir;
  options.timeoutSeconds = 280;
  return reliability::run(argv, options);
}

class ScaleTest : public ::testing::Test {
 protected:
  // One BBS for the whole suite: making it is most of the time.
  static void SetUpTestSuite() {
    made_ = new reliability::TempDir;
    reliability::makeBbs(*made_ / "bbs", kFiles, 8, 11);
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  void SetUp() override { reliability::copyTree(*made_ / "bbs", bbs()); }
  std::string bbs() const { return temp_ / "bbs"; }

  static reliability::TempDir* made_;
  reliability::TempDir temp_;
};

reliability::TempDir* ScaleTest::made_ = nullptr;

// Every file older than a day goes into one run, which restore puts back
// whole: the same records and keyword records, every file back byte for
// byte where it was.
TEST_F(ScaleTest, ARunOfTwentyThousandFilesRestoresExactlyUnderALowDescriptorLimit) {
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  const std::string q = temp_ / "q";
  RunResult swept = shelfUnder(kLimit, bbs(),
                               {"sweep", "--quarantine", q, "-D", "10000", "-A", "1", "--max-share", "100"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  const std::string run = runsWithManifest(q).at(0);
  // Most of the BBS is in the run (the files with no readable date stay).
  size_t inRun = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run)) inRun += entry.is_regular_file();
  ASSERT_GT(inRun, static_cast<size_t>(kFiles * 9 / 10));
  ASSERT_LT(diskFiles(bbs()).size(), disk.size() / 10);

  RunResult restored = shelfUnder(kLimit, bbs(), {"restore", run});
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ("", restored.err);
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

// The commands that read every file record and look at (or read) every
// disk file say the same under the low limit as without it. A few thousand
// files hold the same bytes, so that duplicates and the plan of duplicates
// read each of them.
TEST_F(ScaleTest, CommandsOverEveryFileSayTheSameUnderALowDescriptorLimit) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs())) {
    if (entry.is_regular_file() && entry.path().parent_path() != bbs() && n++ % 5 == 0) {
      reliability::writeFile(entry.path(), "the same bytes\r\n");
    }
  }
  const std::vector<std::vector<std::string>> commands = {
      {"preview", "-A", "365", "--format", "csv"},
      {"orphans"},
      {"duplicates"},
      {"plan", "--free", "200K", "-A", "365"},
      {"plan", "--duplicates", "--free", "10K"},
  };
  for (const auto& args : commands) {
    std::string label;
    for (const std::string& a : args) label += a + " ";
    SCOPED_TRACE(label);
    const RunResult unlimited = shelfUnder("", bbs(), args);
    const RunResult limited = shelfUnder(kLimit, bbs(), args);
    EXPECT_EQ(0, unlimited.exitCode) << unlimited.err;
    EXPECT_EQ(unlimited.exitCode, limited.exitCode) << limited.err;
    EXPECT_EQ(unlimited.out, limited.out);
    EXPECT_EQ(unlimited.err, limited.err);
  }
}

}  // namespace
}  // namespace shelftest
