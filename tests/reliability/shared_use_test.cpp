// The database files shared as a BBS shares them: runs by a user who may
// only read them, read-only copies (a CD, a read-only mount), another
// process holding a lock for a moment, and files made in WAL mode by
// earlier versions. After every run that ends normally the BBS directory
// holds what it held before: nothing is left beside the database files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr int kOwner = 65534;   // nobody: the sysop's account in these tests
constexpr int kReader = 65533;  // another account that may only read
const char* const kDatabases[] = {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"};
const std::vector<std::string> kReport = {"-d", "-a", "-t", "-D", "5", "-A", "365"};
const std::vector<std::string> kRemoval = {"-K", "-D", "5", "-A", "730"};

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

void chownTree(const std::string& root, int id) {
  const auto owner = static_cast<uid_t>(id);
  ASSERT_EQ(0, lchown(root.c_str(), owner, owner));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(0, lchown(entry.path().c_str(), owner, owner)) << entry.path();
  }
}

// Takes write permission from every file and directory below `root`.
void makeReadOnly(const std::string& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write |
                                      fs::perms::others_write,
                    fs::perm_options::remove);
  }
  fs::permissions(root, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Turns the three database files to WAL mode, as earlier versions made them.
void toWriteAheadLog(const std::string& bbs) {
  for (const char* name : kDatabases) {
    RunResult turned = run({"/usr/bin/sqlite3", bbs + "/" + name, "PRAGMA journal_mode=WAL"}, {});
    ASSERT_EQ("wal\n", turned.out) << name << turned.err;
  }
}

bool inWriteAheadLogMode(const std::string& file) {
  const std::string header = readFile(file).substr(0, 20);
  return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

class SharedUseTest : public SampleBbsTest<300, 5, 11> {
 protected:
  void SetUp() override {
    SampleBbsTest::SetUp();
    before_ = namesIn(bbs());
    chmod(dir_.path().c_str(), 0755);
  }

  // A program of build/bin run in `dir` with drive C: there, as `user` (-1:
  // this process's own).
  RunResult runIn(const std::string& dir, const std::string& program,
                  const std::vector<std::string>& args, int user = -1) {
    std::vector<std::string> argv = {binPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.dir = dir;
    options.env = {"DOS_DRIVE_C=" + dir};
    options.asUser = user;
    return run(argv, options);
  }

  // The directory holds the names it held after mkbbs, CATASTRO.TXT aside.
  void expectNothingLeft(const std::string& dir, const std::string& after) {
    std::set<std::string> names = namesIn(dir);
    names.erase("CATASTRO.TXT");
    EXPECT_EQ(before_, names) << "after " << after;
  }

  // Everything a reader does, each run answering 0 and leaving nothing:
  // the report and recutil's reading commands. Returns their outputs.
  std::vector<std::string> readEverything(const std::string& dir, int user) {
    std::vector<std::vector<std::string>> runs = {{"sh_sw"}};
    runs[0].insert(runs[0].end(), kReport.begin(), kReport.end());
    for (const char* name : kDatabases) {
      for (const char* command : {"stat", "check", "describe"}) {
        runs.push_back({"recutil", command, name});
      }
      runs.push_back({"recutil", "save", name, "-"});
      runs.push_back({"recutil", "save", name, "-", "0"});
      runs.push_back({"recutil", "backup", name, copies_ / (std::to_string(++backups_) + name)});
    }
    std::vector<std::string> outputs;
    for (const auto& argv : runs) {
      std::string label;
      for (const std::string& a : argv) label += a + " ";
      RunResult r = runIn(dir, argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), user);
      EXPECT_EQ(0, r.exitCode) << label << r.err;
      expectNothingLeft(dir, label);
      outputs.push_back(r.out);
    }
    return outputs;
  }

  // Root runs the users of these tests; any other user is both of them.
  bool twoUsers() {
    if (geteuid() != 0) return false;
    if (!canRunAsNobody()) return false;
    chmod(copies_.path().c_str(), 0777);
    return true;
  }

  std::set<std::string> before_;
  TempDir copies_;  // where the backups go
  int backups_ = 0;
};

// A report and everything recutil reads, by a user who may only read the
// files in a directory that user may write: nothing is made beside the
// files, and the owner's removal run after it goes through.
TEST_F(SharedUseTest, ReaderThenOwnerRemoval) {
  for (bool writeAheadLog : {false, true}) {
    SCOPED_TRACE(writeAheadLog ? "files in WAL mode" : "files with a rollback journal");
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string bbs = dir / "bbs";
    copyTree(this->bbs(), bbs);
    if (writeAheadLog) toWriteAheadLog(bbs);
    int owner = -1, reader = -1;
    if (twoUsers()) {
      owner = kOwner;
      reader = kReader;
      chownTree(bbs, kOwner);
      chmod(bbs.c_str(), 0777);  // a shared BBS directory
    } else {
      std::printf("[   NOTE   ] not root: one user is both owner and reader\n");
    }
    if (writeAheadLog) {
      // The owner's first run turns the files made in WAL mode.
      ASSERT_EQ(0, runIn(bbs, "sh_sw", kReport, owner).exitCode);
      expectNothingLeft(bbs, "the owner's first report");
    }
    readEverything(bbs, reader);
    RunResult removal = runIn(bbs, "sh_sw", kRemoval, owner);
    EXPECT_EQ(0, removal.exitCode) << removal.err << readFile(bbs + "/CATASTRO.TXT");
    EXPECT_FALSE(exists(bbs + "/CATASTRO.TXT"));
    expectNothingLeft(bbs, "the removal run");
    for (const char* name : kDatabases) {
      EXPECT_FALSE(inWriteAheadLogMode(bbs + "/" + name)) << name;
    }
    readEverything(bbs, owner);
  }
}

// A read-only copy (files and directories without write permission, read
// by a user who cannot override that) reads as the writable original does,
// whether its files have a rollback journal or are in WAL mode; a removal
// there ends at its first delete with status 46 and changes nothing.
TEST_F(SharedUseTest, ReadOnlyCopyReadsAsTheOriginal) {
  const bool asOther = twoUsers();
  if (!asOther && geteuid() == 0) GTEST_SKIP() << "root cannot run the programs as nobody here";
  const int reader = asOther ? kOwner : -1;
  const std::vector<std::string> original = readEverything(bbs(), -1);
  for (bool writeAheadLog : {false, true}) {
    SCOPED_TRACE(writeAheadLog ? "files in WAL mode" : "files with a rollback journal");
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string copy = dir / "bbs";
    copyTree(bbs(), copy);
    if (writeAheadLog) toWriteAheadLog(copy);
    makeReadOnly(copy);
    const auto frozen = snapshot(copy);
    const std::vector<std::string> outputs = readEverything(copy, reader);
    ASSERT_EQ(original.size(), outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      // Backups print nothing; the rest must match the original's output.
      EXPECT_TRUE(original[i] == outputs[i]) << "output " << i << ":\n" << outputs[i];
    }
    // The one file of the copy that may be written: the fatal report's log.
    const std::string log = copy + "/CATASTRO.TXT";
    if (geteuid() == 0) {
      writeFile(log, "");
      chmod(log.c_str(), 0666);
    } else {
      chmod(copy.c_str(), 0755);
      writeFile(log, "");
      chmod(copy.c_str(), 0555);
    }
    RunResult removal = runIn(copy, "sh_sw", kRemoval, reader);
    EXPECT_EQ(90, removal.exitCode) << removal.err;
    EXPECT_NE(std::string::npos, readFile(log).find("BTRIEVE DELETE ERROR 46 ON FILE"))
        << readFile(log);
    auto after = snapshot(copy);
    after.erase("CATASTRO.TXT");
    EXPECT_TRUE(frozen == after) << "the read-only copy changed";
  }
}

// Another process holds GALFILF.DAT locked and lets it go after a second,
// within the engine's wait of 3 seconds: the removal run waits and goes
// through.
TEST_F(SharedUseTest, LockReleasedWithinTheWait) {
  SqliteShell holder(bbs() + "/GALFILF.DAT");
  holder.send("BEGIN EXCLUSIVE;\nSELECT count(*) > 0 FROM sqlite_master;\n.print locked\n");
  ASSERT_TRUE(holder.waitFor("locked"));
  RunOptions options;
  options.dir = bbs();
  options.env = {"DOS_DRIVE_C=" + bbs()};
  std::vector<std::string> argv = {binPath("sh_sw")};
  argv.insert(argv.end(), kRemoval.begin(), kRemoval.end());
  TempDir streams;
  const pid_t sweep = start(argv, options, streams / "out", streams / "err");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  holder.send("COMMIT;\n");
  holder.end();
  RunResult result = wait(sweep);
  EXPECT_EQ(0, result.exitCode) << readFile(streams / "err") << readFile(bbs() + "/CATASTRO.TXT");
  EXPECT_FALSE(exists(bbs() + "/CATASTRO.TXT"));
  expectNothingLeft(bbs(), "the removal run");
}

// A run whose output waits on a reader that reads nothing (a pager left on
// its first page) keeps no lock that locks a writer out: another process's
// write that waits two seconds gets in while the run is blocked in the
// middle of its walk, and the run then ends normally. A report holds its
// read for at most a moment; a removal's changes since its last barrier
// are made durable once it has waited a barrier interval.
TEST_F(SharedUseTest, BlockedRunLetsAWriterIn) {
  const struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"the blocked report", {"-d", "-a", "-t", "-D", "32767", "-A", "0"}},
      {"the blocked removal", {"-d", "-a", "-t", "-K", "-D", "32767", "-A", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir streams;
    const std::string pipe = streams / "out";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);  // full after a few lines
    RunOptions options;
    options.dir = bbs();
    options.env = {"DOS_DRIVE_C=" + bbs()};
    std::vector<std::string> argv = {binPath("sh_sw")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const pid_t sweep = start(argv, options, pipe, streams / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const char* name : {"GALFILK.DAT", "GALFILF.DAT"}) {
      RunResult write = run({"/usr/bin/sqlite3", "-cmd", ".timeout 2000", bbs() + "/" + name,
                             "BEGIN EXCLUSIVE; UPDATE counts SET records=records; COMMIT;"},
                            {});
      EXPECT_EQ(0, write.exitCode) << name << ": " << write.err;
    }
    const int flags = fcntl(reader, F_GETFL);
    fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
    std::string out;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) out.append(chunk, got);
    ::close(reader);
    RunResult result = wait(sweep);
    EXPECT_EQ(0, result.exitCode) << readFile(streams / "err");
    EXPECT_GT(out.size(), 8192u) << "the run should have filled the pipe";
    expectNothingLeft(bbs(), c.what);
  }
}

}  // namespace
}  // namespace reliability
