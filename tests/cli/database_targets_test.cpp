// No command of ours writes over a database file: each command that makes
// or replaces a file, pointed at a database of ours (in the BBS directory or
// a copy elsewhere), at a journal beside one, or at a data file of the DOS
// record manager, refuses with one line naming it and leaves every database
// file byte for byte as it was.
//
// A command of another tool that writes a file joins the table with a row
// (its program, its arguments with {T} for the target, its exit code and
// the stream its line goes to).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Where the target lies, for rows that only some targets refuse (a load
// into a database of ours, or its compaction, is the command's own job).
enum Targets { kAll, kNotOurs };

struct Row {
  std::string program;
  std::vector<std::string> args;  // "{T}" is the target
  int code;
  bool lineOnStdout;  // sh_sw's -o line is an "ERROR:" text on standard output
  Targets targets = kAll;
};

const Row kRows[] = {
    {"recutil", {"save", "GALFILF.DAT", "{T}"}, 2, false},
    {"recutil", {"save", "GALFILF.DAT", "{T}", "1"}, 2, false},
    {"recutil", {"backup", "GALFILF.DAT", "{T}"}, 2, false},
    {"recutil", {"import", "dos/GALFILL.DAT", "{T}"}, 2, false},
    {"recutil", {"import", "--data-only", "dos/GALFILL.DAT", "{T}"}, 2, false},
    {"recutil", {"create", "{T}", "files.desc"}, 2, false},
    {"recutil", {"load", "{T}", "files.seq"}, 2, false, kNotOurs},
    {"recutil", {"compact", "{T}"}, 2, false, kNotOurs},
    {"mkbbs", {"{T}"}, 2, false},
    {"mkbbs", {"{T}", "--files", "3", "--libraries", "1"}, 2, false},
    {"sh_sw", {"-t", "-o", "{T}"}, 4, true},
    {"sh_sw", {"-d", "-o{T}", "-A", "1"}, 4, true},
    {"shelf", {"plan", "--free", "1K", "--force", "--save", "{T}"}, 2, false},
};

struct Target {
  std::string path;  // relative to the BBS directory
  bool ours;
};

const Target kTargets[] = {
    {"GALFILK.DAT", true},         // the BBS's own
    {"galfill.dat", true},         // the same in another case
    {"bak/GALFILF.DAT", true},     // a backup elsewhere
    {"GALFILF.DAT-journal", true},  // SQLite's journal beside one of ours
    {"GALFILL.DAT-wal", true},     // one that is not there yet
    {"dos/GALFILF.DAT", false},    // the DOS record manager's
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string bin(const std::string& program) { return std::string(SHSW_BIN_DIR) + "/" + program; }

class DatabaseTargets : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_targets_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    bbs_ = root_ / "bbs";
    ProgramRun made = runProgram(bin("mkbbs"), {"mkbbs", bbs_.string(), "--files", "30",
                                                "--libraries", "2", "--no-disk-files"},
                                 root_.string());
    ASSERT_EQ(0, made.exitCode) << made.err;
    fs::create_directories(bbs_ / "bak");
    fs::create_directories(bbs_ / "dos");
    recutil({"backup", "GALFILF.DAT", "bak/GALFILF.DAT"});
    recutil({"save", "GALFILF.DAT", "files.seq"});
    recutil({"describe", "GALFILF.DAT"}, "files.desc");
    const fs::path dos =
        fs::path(SHSW_SOURCE_DIR) / "tests/import/data/sample-fixed-600live-400deleted.dat";
    fs::copy_file(dos, bbs_ / "dos/GALFILF.DAT");
    fs::copy_file(dos, bbs_ / "dos/GALFILL.DAT");
    // A journal that is not hot: a rollback journal whose header is zero
    // is ignored by SQLite, and no command may fill it.
    std::ofstream(bbs_ / "GALFILF.DAT-journal", std::ios::binary) << std::string(512, '\0');
  }
  void TearDown() override { fs::remove_all(root_); }

  void recutil(const std::vector<std::string>& args, const std::string& outFile = "") {
    std::vector<std::string> argv = {"recutil"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun r = runProgram(bin("recutil"), argv, bbs_.string());
    ASSERT_EQ(0, r.exitCode) << r.err;
    if (!outFile.empty()) std::ofstream(bbs_ / outFile, std::ios::binary) << r.out;
  }

  // Every file of the BBS directory that a command could harm, by bytes.
  std::map<std::string, std::string> databases() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(bbs_)) {
      if (entry.is_regular_file()) {
        files[entry.path().lexically_relative(bbs_).string()] = slurp(entry.path());
      }
    }
    return files;
  }

  fs::path root_, bbs_;
};

// The names of the files that differ between two snapshots, or "".
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
  std::string changed;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) changed += name + " ";
  }
  for (const auto& [name, bytes] : after) {
    if (!before.count(name)) changed += "+" + name + " ";
  }
  return changed;
}

std::string substituted(const std::string& arg, const std::string& target) {
  const size_t at = arg.find("{T}");
  return at == std::string::npos ? arg : arg.substr(0, at) + target + arg.substr(at + 3);
}

TEST_F(DatabaseTargets, EveryCommandRefusesToWriteOverADatabaseFile) {
  const std::map<std::string, std::string> before = databases();
  for (const Row& row : kRows) {
    for (const Target& target : kTargets) {
      if (row.targets == kNotOurs && target.ours) continue;
      std::vector<std::string> argv = {row.program};
      for (const std::string& arg : row.args) argv.push_back(substituted(arg, target.path));
      std::string shown;
      for (const std::string& a : argv) shown += a + " ";
      SCOPED_TRACE(shown);
      ProgramRun r = runProgram(bin(row.program), argv, bbs_.string());
      EXPECT_EQ(row.code, r.exitCode) << r.out << r.err;
      const std::string& line = row.lineOnStdout ? r.out : r.err;
      const std::string name = fs::path(target.path).filename().string();
      EXPECT_NE(std::string::npos, line.find(name)) << line;
      EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
      EXPECT_EQ("", changedFiles(before, databases()));
    }
  }
}

// What is not a file is written into as it is: a device, and a named pipe
// that another program reads (never replaced by a file, never waited on).
TEST_F(DatabaseTargets, DevicesAndPipesAreWrittenAsTheyAre) {
  ProgramRun null = runProgram(bin("recutil"), {"recutil", "save", "GALFILF.DAT", "/dev/null"},
                               bbs_.string());
  EXPECT_EQ(0, null.exitCode) << null.err;
  const ProgramRun saved =
      runProgram(bin("recutil"), {"recutil", "save", "GALFILF.DAT", "-"}, bbs_.string());
  const ProgramRun report = runProgram(bin("sh_sw"), {"sh_sw", "-t"}, bbs_.string());
  const struct {
    std::string command;
    std::string expected;
  } cases[] = {
      {bin("recutil") + " save GALFILF.DAT pipe", saved.out},
      {bin("sh_sw") + " -t -o pipe", report.out},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, mkfifo((bbs_ / "pipe").c_str(), 0600));
    const std::string shell = "cd " + bbs_.string() + " && { cat pipe > got & reader=$!; timeout 60 " +
                              c.command + "; code=$?; wait $reader; exit $code; }";
    EXPECT_EQ(0, std::system(shell.c_str())) << c.command;
    EXPECT_EQ(c.expected, slurp(bbs_ / "got")) << c.command;
    EXPECT_FALSE(fs::is_regular_file(bbs_ / "pipe")) << c.command;
    fs::remove(bbs_ / "pipe");
    fs::remove(bbs_ / "got");
  }
}

}  // namespace
