// Database files that are not what the sweep expects: each run must end in
// the fatal report naming the record manager status, with one new line in
// CATASTRO.TXT and exit code 90, and must leave the damaged file exactly as
// it was. The runs ask for removals (-K), so that a file that is wrongly
// taken for sound would be written to.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"

namespace reliability {
namespace {

const std::vector<std::string> kKillAll = {"-d", "-t", "-K", "-A", "1"};

class BadDatabaseTest : public SampleBbsTest<200, 4, 7> {
 protected:
  std::string file(const std::string& name) const { return bbs() + "/" + name; }

  RunResult sweep(bool asNobody = false) {
    std::vector<std::string> argv = {binPath("sh_sw")};
    argv.insert(argv.end(), kKillAll.begin(), kKillAll.end());
    RunOptions options;
    options.dir = bbs();
    options.env = {"DOS_DRIVE_C=" + bbs()};
    options.asNobody = asNobody;
    return run(argv, options);
  }

  // The run ended in the fatal report on `fileName` with one of `statuses`.
  void expectFatal(const RunResult& result, const std::string& fileName,
                   const std::set<int>& statuses) {
    EXPECT_EQ(90, result.exitCode) << "stdout: " << result.out << "\nstderr: " << result.err;
    std::string log = readFile(file("CATASTRO.TXT"));
    static const std::regex line(
        "\\d\\d-[A-Z]{3}-\\d\\d \\d\\d:\\d\\d:\\d\\d BTRIEVE ([A-Z-]+) ERROR (\\d+) ON FILE \"(.*)\"\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log, match, line)) << "CATASTRO.TXT: " << log;
    EXPECT_EQ(fileName, match[3].str()) << log;
    EXPECT_EQ(1u, statuses.count(std::stoi(match[2].str()))) << log;
  }
};

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Damaged GALFILF.DAT files: each is refused at some request with a status
// of the record manager's "not ours", I/O error or locked kinds.
TEST_F(BadDatabaseTest, DamagedFileEndsInFatalReport) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"foreign text", [](const std::string& p) {
         writeFile(p, "GALFILF.DAT\r\nThis is a text file, not a database.\r\n");
       }},
      {"truncated header", [](const std::string& p) { writeFile(p, readFile(p).substr(0, 1000)); }},
      {"truncated half", [](const std::string& p) {
         std::string bytes = readFile(p);
         writeFile(p, bytes.substr(0, bytes.size() / 2));
       }},
      {"random bytes", [](const std::string& p) { writeFile(p, randomBytes(65536, 1)); }},
      {"random after the header", [](const std::string& p) {
         std::string bytes = readFile(p);
         writeFile(p, bytes.substr(0, 100) + randomBytes(bytes.size() - 100, 2));
       }},
      {"empty", [](const std::string& p) { writeFile(p, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copyTree(bbs(), dir / "bbs");
    const std::string path = dir / "bbs/GALFILF.DAT";
    c.damage(path);
    const std::string before = readFile(path);
    RunOptions options;
    options.dir = dir / "bbs";
    options.env = {"DOS_DRIVE_C=" + options.dir};
    std::vector<std::string> argv = {binPath("sh_sw")};
    argv.insert(argv.end(), kKillAll.begin(), kKillAll.end());
    RunResult result = run(argv, options);
    EXPECT_EQ(90, result.exitCode) << result.err;
    std::string log = readFile(dir / "bbs/CATASTRO.TXT");
    static const std::regex line(
        "\\d\\d-[A-Z]{3}-\\d\\d \\d\\d:\\d\\d:\\d\\d BTRIEVE [A-Z-]+ ERROR (2|30) ON FILE "
        "\"galfilf.dat\"\n");
    EXPECT_TRUE(std::regex_match(log, line)) << "CATASTRO.TXT: " << log;
    EXPECT_TRUE(before == readFile(path)) << "the damaged file was changed";
  }
}

// An SQLite database that is not a record manager file.
TEST_F(BadDatabaseTest, DatabaseOfAnotherSchema) {
  std::remove(file("GALFILF.DAT").c_str());
  RunResult made = run({"/usr/bin/sqlite3", file("GALFILF.DAT"),
                        "CREATE TABLE files(name TEXT, size INT); INSERT INTO files VALUES('A', 1);"},
                       {});
  ASSERT_EQ(0, made.exitCode) << made.err;
  const std::string before = readFile(file("GALFILF.DAT"));
  expectFatal(sweep(), "galfilf.dat", {30});
  EXPECT_TRUE(before == readFile(file("GALFILF.DAT")));
}

// A GALFILF.DAT that this process may not write: the first removal is
// refused. Root ignores permission bits, so root runs the sweep as nobody.
TEST_F(BadDatabaseTest, ReadOnlyFile) {
  bool asNobody = geteuid() == 0;
  if (asNobody) {
    if (!canRunAsNobody()) GTEST_SKIP() << "root cannot run the sweep as nobody here";
    chmod(dir_.path().c_str(), 0755);
    chmod(bbs().c_str(), 0777);
    for (const char* name : {"GALFILL.DAT", "GALFILK.DAT"}) {
      ASSERT_EQ(0, chown(file(name).c_str(), 65534, 65534));
    }
  }
  ASSERT_EQ(0, chmod(file("GALFILF.DAT").c_str(), 0444));
  const std::string before = readFile(file("GALFILF.DAT"));
  expectFatal(sweep(asNobody), "galfilf.dat", {46});
  EXPECT_TRUE(before == readFile(file("GALFILF.DAT")));
}

// Another process holds GALFILF.DAT locked for the whole run: the engine
// waits its bounded time and then answers "locked".
TEST_F(BadDatabaseTest, FileLockedByAnotherProcess) {
  const std::string before = readFile(file("GALFILF.DAT"));
  SqliteShell holder(file("GALFILF.DAT"));
  holder.send(
      "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT count(*) > 0 FROM sqlite_master;\n"
      ".print locked\n");
  ASSERT_TRUE(holder.waitFor("locked"));
  RunResult result = sweep();
  holder.end();
  expectFatal(result, "galfilf.dat", {85});
  EXPECT_TRUE(before == readFile(file("GALFILF.DAT")));
}

// GALFILK.DAT missing: the third open fails, and nothing makes the file.
TEST_F(BadDatabaseTest, MissingKeywordFile) {
  ASSERT_EQ(0, std::remove(file("GALFILK.DAT").c_str()));
  const std::string files = readFile(file("GALFILF.DAT"));
  const std::string libraries = readFile(file("GALFILL.DAT"));
  expectFatal(sweep(), "galfilk.dat", {12});
  EXPECT_FALSE(exists(file("GALFILK.DAT")));
  EXPECT_FALSE(exists(file("galfilk.dat")));
  EXPECT_TRUE(files == readFile(file("GALFILF.DAT")));
  EXPECT_TRUE(libraries == readFile(file("GALFILL.DAT")));
}

}  // namespace
}  // namespace reliability
