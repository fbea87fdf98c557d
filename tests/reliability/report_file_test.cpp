// The report file named by -o: a database file, a directory, a file or
// directory that may not be written are refused before anything else is
// touched (exit code 4); a report that cannot be written out (-o /dev/full)
// fails after the sweep has done its database work.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"

namespace reliability {
namespace {

const char* const kDatabaseFiles[] = {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"};

class ReportFileTest : public SampleBbsTest<60, 3, 11> {
 protected:
  // Drive C maps to the BBS directory unless `hostRoot`, where it is the
  // host's root directory (so that /dev/full is reachable).
  RunResult sweep(const std::vector<std::string>& args, bool asNobody = false,
                  bool hostRoot = false) {
    std::vector<std::string> argv = {binPath("sh_sw")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.dir = bbs();
    options.env = {hostRoot ? "DOS_DRIVE_C" : "DOS_DRIVE_C=" + bbs()};
    options.asNobody = asNobody;
    return run(argv, options);
  }

  std::map<std::string, std::string> databases() const {
    std::map<std::string, std::string> bytes;
    for (const char* name : kDatabaseFiles) bytes[name] = readFile(bbs() + "/" + name);
    return bytes;
  }

  // The -o file was refused with its message, and nothing was touched.
  void expectRefused(const std::string& name, bool asNobody = false) {
    SCOPED_TRACE("-o " + name);
    auto before = databases();
    RunResult result = sweep({"-d", "-K", "-A", "1", "-o", name}, asNobody);
    EXPECT_EQ(4, result.exitCode) << result.err;
    EXPECT_EQ("ERROR:  could not open " + name + " for write!\n", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(before == databases()) << "a database file changed";
    EXPECT_FALSE(exists(bbs() + "/CATASTRO.TXT"));
  }
};

TEST_F(ReportFileTest, DatabaseFileIsNeverTheReport) {
  for (const std::string& name :
       {std::string("GALFILF.DAT"), std::string("galfilf.dat"), std::string("GalFilL.Dat"),
        std::string("./GALFILK.DAT"), std::string(".\\galfilk.dat"), bbs() + "/GALFILF.DAT",
        std::string("C:\\GALFILL.DAT")}) {
    expectRefused(name);
  }
}

TEST_F(ReportFileTest, DirectoryIsNotAReportFile) {
  ASSERT_EQ(0, mkdir((bbs() + "/REPORTS").c_str(), 0755));
  expectRefused("REPORTS");
  expectRefused(".");
}

// Permission bits do not stop root, so as root these run the sweep as nobody.
TEST_F(ReportFileTest, UnwritableFileOrDirectory) {
  bool asNobody = geteuid() == 0;
  if (asNobody) {
    if (!canRunAsNobody()) GTEST_SKIP() << "root cannot run the sweep as nobody here";
    chmod(dir_.path().c_str(), 0755);
    chmod(bbs().c_str(), 0777);
    for (const char* name : kDatabaseFiles) ASSERT_EQ(0, chown((bbs() + "/" + name).c_str(), 65534, 65534));
  }
  writeFile(bbs() + "/LOCKED.TXT", "kept\n");
  ASSERT_EQ(0, chmod((bbs() + "/LOCKED.TXT").c_str(), 0444));
  ASSERT_EQ(0, mkdir((bbs() + "/SHUT").c_str(), 0555));
  expectRefused("LOCKED.TXT", asNobody);
  EXPECT_EQ("kept\n", readFile(bbs() + "/LOCKED.TXT"));
  expectRefused("SHUT/REPORT.TXT", asNobody);
  EXPECT_FALSE(exists(bbs() + "/SHUT/REPORT.TXT"));
}

// A report that cannot be written out is a failure, reported once the
// sweep's database work is done: the removals are those of a run whose
// report could be written.
TEST_F(ReportFileTest, ReportThatCannotBeWrittenOut) {
  TempDir reference;
  copyTree(bbs(), reference / "bbs");
  const std::vector<std::string> args = {"-d", "-a", "-t", "-K", "-D", "100", "-A", "700"};

  std::vector<std::string> full = args;
  full.insert(full.end(), {"-o", "/dev/full"});
  RunResult failed = sweep(full, false, true);
  EXPECT_EQ(4, failed.exitCode) << failed.err;
  EXPECT_EQ("", failed.out);
  EXPECT_EQ(1, std::count(failed.err.begin(), failed.err.end(), '\n')) << failed.err;
  EXPECT_NE(std::string::npos, failed.err.find("/dev/full")) << failed.err;

  RunOptions options;
  options.dir = reference / "bbs";
  options.env = {"DOS_DRIVE_C=" + options.dir};
  std::vector<std::string> argv = {binPath("sh_sw")};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-o", "report.txt"});
  RunResult written = run(argv, options);
  ASSERT_EQ(0, written.exitCode) << written.err;
  ASSERT_NE(std::string::npos, readFile(reference / "bbs/report.txt").find("SYSTEM TOTAL"));

  for (const char* name : kDatabaseFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(savedRecords(reference / ("bbs/" + std::string(name))),
              savedRecords(bbs() + "/" + name));
  }
  EXPECT_LT(savedRecords(bbs() + "/GALFILF.DAT").size(), 60u) << "nothing was removed";
}

}  // namespace
}  // namespace reliability
