// recutil compact as a sysop meets it: killed at random moments it leaves
// one whole file under the name (the old one or the new one), another
// process that has the file open makes it refuse, and sh_sw reports and
// removes the same on a compacted BBS, and on files of schema version 2.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "recman/engine.h"
#include "tests/reliability/harness.h"

namespace reliability {
namespace {

const char* const kDatabases[] = {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"};

RunResult recutil(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {binPath("recutil")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.dir = dir;
  return run(argv, options);
}

// Every record along every key of the file, as recutil save writes them.
std::string alongEveryKey(const std::string& file, int keys) {
  std::string all;
  for (int k = 0; k < keys; ++k) {
    RunResult saved = run({binPath("recutil"), "save", file, "-", std::to_string(k)}, {});
    EXPECT_EQ(0, saved.exitCode) << saved.err;
    all += saved.out + "|";
  }
  return all;
}

// The three databases along every key.
std::string bbsRecords(const std::string& bbs) {
  return alongEveryKey(bbs + "/GALFILF.DAT", 2) + alongEveryKey(bbs + "/GALFILL.DAT", 1) +
         alongEveryKey(bbs + "/GALFILK.DAT", 2);
}

void compactBbs(const std::string& bbs) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"compact", "GALFILF.DAT", "--key", "1"}, {"compact", "GALFILL.DAT"},
           {"compact", "GALFILK.DAT"}}) {
    RunResult r = recutil(bbs, args);
    ASSERT_EQ(0, r.exitCode) << r.err;
  }
}

// The library directories and their files: the BBS without its databases.
std::map<std::string, std::string> diskFiles(const std::string& bbs) {
  std::map<std::string, std::string> files = snapshot(bbs);
  std::erase_if(files, [](const auto& entry) { return entry.first.rfind("GALFIL", 0) == 0; });
  return files;
}

uint32_t schemaVersion(const std::string& file) {
  const std::string header = readFile(file).substr(0, 64);
  uint32_t v = 0;
  for (size_t i = 60; i < 64; ++i) v = (v << 8) | static_cast<uint8_t>(header[i]);
  return v;
}

class CompactTest : public SampleBbsTest<3000, 8, 11> {};

// A compact killed at any moment leaves the file whole, with the same
// records in the same order along every key; the next compact finishes
// the job and leaves nothing beside the file.
TEST(CompactCrashTest, KilledCompactLeavesOneWholeFile) {
  TempDir temp;
  makeBbs(temp / "base", 8000, 8, 3, false);
  const std::string file = temp / "base/GALFILF.DAT";
  const std::string before = alongEveryKey(file, 2);
  const std::vector<std::string> argv = {binPath("recutil"), "compact", "GALFILF.DAT", "--key",
                                         "1"};
  copyTree(temp / "base", temp / "timed");
  RunOptions timedRun;
  timedRun.dir = temp / "timed";
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(0, run(argv, timedRun).exitCode);
  const long full = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begin).count();

  std::mt19937_64 random(5);
  int killed = 0;
  for (int trial = 0; trial < 16 && !::testing::Test::HasFailure(); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const std::string dir = temp.path() + "/t" + std::to_string(trial);
    copyTree(temp / "base", dir);
    RunOptions options;
    options.dir = dir;
    pid_t pid = start(argv, options, dir + ".out", dir + ".err");
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, full)(random)));
    kill(pid, SIGKILL);
    if (wait(pid).signal == SIGKILL) ++killed;
    // The old file or the new one, whole either way.
    RunResult checked = recutil(dir, {"check", "GALFILF.DAT"});
    EXPECT_EQ(0, checked.exitCode) << checked.err;
    EXPECT_TRUE(before == alongEveryKey(dir + "/GALFILF.DAT", 2)) << "records changed";
    ASSERT_EQ(0, run(argv, options).exitCode);
    EXPECT_FALSE(exists(dir + "/GALFILF.DAT.compacting"));
    EXPECT_FALSE(exists(dir + "/GALFILF.DAT-journal"));
  }
  EXPECT_GT(killed, 0) << "no kill landed during a compact";
}

// recutil save holding GALFILF.DAT open: its output is a pipe this test
// does not read, so it waits in the middle of its walk.
struct Holder {
  pid_t pid = -1;
  int output = -1;
  explicit Holder(const std::string& bbs) {
    int pipeEnds[2];
    EXPECT_EQ(0, ::pipe(pipeEnds));
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeEnds[1], 1);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      if (::chdir(bbs.c_str()) == 0) {
        const std::string program = binPath("recutil");
        ::execl(program.c_str(), program.c_str(), "save", "GALFILF.DAT", "-", "1", nullptr);
      }
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    output = pipeEnds[0];
    char first = 0;
    EXPECT_EQ(1, ::read(output, &first, 1));  // it has the file open
  }
  ~Holder() {
    ::close(output);  // its next write fails, and it ends
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST_F(CompactTest, AnotherProcessHoldingTheFileMakesCompactRefuse) {
  const std::string before = readFile(bbs() + "/GALFILF.DAT");
  {
    Holder holder(bbs());
    RunResult refused = recutil(bbs(), {"compact", "GALFILF.DAT", "--key", "1"});
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_EQ("recutil: GALFILF.DAT: not compacted: in use by another process: status 85 (file "
              "locked)\n",
              refused.err);
    EXPECT_TRUE(before == readFile(bbs() + "/GALFILF.DAT")) << "the file changed";
    EXPECT_FALSE(exists(bbs() + "/GALFILF.DAT.compacting"));
  }
  RunResult done = recutil(bbs(), {"compact", "GALFILF.DAT", "--key", "1"});
  EXPECT_EQ(0, done.exitCode) << done.err;
  EXPECT_NE(std::string::npos, done.out.find("GALFILF.DAT: 3000 records in the order of key 1;"))
      << done.out;
}

// A program that is not ours reading the file through SQLite itself, in a
// transaction: recutil compact refuses with the line of a busy file and
// leaves the file as it was; once the reader is done the compact goes
// through.
TEST_F(CompactTest, APlainSqliteReaderInATransactionMakesCompactRefuse) {
  const std::string file = bbs() + "/GALFILF.DAT";
  const std::string before = readFile(file);
  sqlite3* reader = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM records;", nullptr,
                                    nullptr, nullptr));
  RunResult refused = recutil(bbs(), {"compact", "GALFILF.DAT", "--key", "1"});
  EXPECT_EQ(2, refused.exitCode);
  EXPECT_EQ("recutil: GALFILF.DAT: not compacted: in use by another process: status 85 (file "
            "locked)\n",
            refused.err);
  EXPECT_TRUE(before == readFile(file)) << "the file changed";
  EXPECT_FALSE(exists(file + ".compacting"));
  sqlite3_close(reader);
  RunResult done = recutil(bbs(), {"compact", "GALFILF.DAT", "--key", "1"});
  EXPECT_EQ(0, done.exitCode) << done.err;
}

// The same reports and removals, record for record and file for file, on
// the BBS as mkbbs made it, compacted, and rewritten as files of schema
// version 2; and a compact after the removal changes no report.
TEST_F(CompactTest, ShSwReportsAndRemovesTheSameOnCompactedAndOlderFiles) {
  copyTree(bbs(), dir_ / "compacted");
  compactBbs(dir_ / "compacted");
  copyTree(bbs(), dir_ / "older");
  recman::Options older;
  older.newFileVersion = 2;
  recman::start(older);
  for (const char* name : kDatabases) {
    const std::string file = dir_ / "older" + "/" + name;
    recman::Handle h = 0;
    recman::FileDef def;
    ASSERT_EQ(recman::kOk, recman::open(bbs() + "/" + name, &h, recman::kModeReadOnly));
    ASSERT_EQ(recman::kOk, recman::stat(h, &def));
    recman::close(h);
    writeFile(dir_ / "records.seq", sequential(savedRecords(bbs() + "/" + name)));
    ::unlink(file.c_str());
    ASSERT_EQ(recman::kOk, recman::create(file, def));
    RunResult loaded = recutil(dir_ / "older", {"load", name, dir_ / "records.seq"});
    ASSERT_EQ(0, loaded.exitCode) << loaded.err;
    EXPECT_EQ(2u, schemaVersion(file));
  }
  recman::start(recman::Options());
  const std::string records = bbsRecords(bbs());
  EXPECT_TRUE(records == bbsRecords(dir_ / "compacted"));
  EXPECT_TRUE(records == bbsRecords(dir_ / "older"));

  auto shSw = [](const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {binPath("sh_sw")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.dir = dir;
    return run(argv, options);
  };
  const std::vector<std::string> report = {"-d", "-a", "-t", "-D", "40", "-A", "700"};
  const std::vector<std::string> removal = {"-K", "-d", "-D", "40", "-A", "700"};
  const RunResult reported = shSw(bbs(), report);
  const RunResult removed = shSw(bbs(), removal);
  ASSERT_EQ(0, removed.exitCode) << removed.err;
  const std::string left = bbsRecords(bbs());
  const auto disk = diskFiles(bbs());
  for (const std::string variant : {"compacted", "older"}) {
    SCOPED_TRACE(variant);
    const std::string dir = dir_ / variant;
    EXPECT_EQ(reported.out, shSw(dir, report).out);
    const RunResult again = shSw(dir, removal);
    EXPECT_EQ(removed.out, again.out);
    EXPECT_EQ(removed.err, again.err);
    EXPECT_TRUE(left == bbsRecords(dir)) << "other records left";
    EXPECT_TRUE(disk == diskFiles(dir)) << "other disk files left";
  }
  EXPECT_EQ(2u, schemaVersion(dir_ / "older/GALFILF.DAT"));
  compactBbs(bbs());
  EXPECT_TRUE(left == bbsRecords(bbs()));
  EXPECT_EQ(shSw(dir_ / "older", report).out, shSw(bbs(), report).out);
}

}  // namespace
}  // namespace reliability
