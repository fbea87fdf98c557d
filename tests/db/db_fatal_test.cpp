// The database layer's failures as a run meets them: the probe opens
// GALFILF.DAT through dbOpen in a fresh directory. A foreign, empty or
// missing file and a missing record manager end the run through the fatal
// report (exit 90, one line in CATASTRO.TXT, the message in the box), and the
// database file is left exactly as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recman/engine.h"
#include "tests/support/screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::lines;
using support::quoted;
using support::readFile;

constexpr const char* kNoRecordManager =
    "Run BTRIEVE /P:2048 first, before running this program!";

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Columns from..to of a row as ASCII ('?' for anything else).
std::string columns(const std::u32string& row, size_t from, size_t to) {
  return support::ascii(support::columns(row, from, to));
}

class DbFatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_dbfatal_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the probe in the directory without a terminal; returns its exit code.
  int runProbe(const std::string& argument = "") {
    std::string command = "cd " + quoted(dir_.string()) + " && setsid " + DB_OPEN_PROBE +
                          " " + argument + " </dev/null >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> logLines() { return lines(readFile(dir_ / "CATASTRO.TXT")); }

  // The one line of CATASTRO.TXT ends in `message` after the date and time.
  void expectLogged(const std::string& message) {
    std::vector<std::string> log = logLines();
    ASSERT_EQ(1u, log.size()) << readFile(dir_ / "CATASTRO.TXT");
    ASSERT_EQ(19 + message.size(), log[0].size()) << log[0];
    EXPECT_EQ(" " + message, log[0].substr(18)) << log[0];
  }

  fs::path dir_;
};

TEST_F(DbFatalTest, UnreadableDatabaseEndsTheRunAndIsLeftAlone) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text file", "GALFILF.DAT is a text file\r\nwith two lines\r\n"},
      {"empty file", ""},
      {"cut-off database", std::string("SQLite format 3\0", 16) + std::string(84, '\x01')},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "CATASTRO.TXT");
    writeFile(dir_ / "GALFILF.DAT", c.bytes);
    EXPECT_EQ(90, runProbe()) << c.what;
    expectLogged("BTRIEVE OPEN ERROR 30 ON FILE \"galfilf.dat\"");
    EXPECT_EQ(c.bytes, readFile(dir_ / "GALFILF.DAT")) << c.what;
    EXPECT_EQ("", readFile(dir_ / "stdout.txt")) << c.what;
  }
}

TEST_F(DbFatalTest, MissingDatabaseIsNotCreated) {
  EXPECT_EQ(90, runProbe());
  expectLogged("BTRIEVE OPEN ERROR 12 ON FILE \"galfilf.dat\"");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"CATASTRO.TXT", "stderr.txt", "stdout.txt"}), left);
}

TEST_F(DbFatalTest, MissingRecordManagerEndsTheRun) {
  writeFile(dir_ / "GALFILF.DAT", "anything");
  EXPECT_EQ(90, runProbe("--no-record-manager"));
  expectLogged(kNoRecordManager);
  EXPECT_EQ("anything", readFile(dir_ / "GALFILF.DAT"));
}

TEST_F(DbFatalTest, SoundDatabaseOpensAndCloses) {
  recman::FileDef def;
  def.recordLength = 1007;
  recman::SegmentDef key;
  key.position = 1;
  key.length = 9;
  def.segments.push_back(key);
  ASSERT_EQ(recman::kOk, recman::create((dir_ / "GALFILF.DAT").string(), def));
  EXPECT_EQ(0, runProbe());
  EXPECT_EQ("opened galfilf.dat\n", readFile(dir_ / "stdout.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "CATASTRO.TXT"));
}

TEST_F(DbFatalTest, MessageShowsInTheBoxInTmux) {
  if (!support::Tmux::available()) GTEST_SKIP() << "tmux missing";
  support::Tmux tmux;
  writeFile(dir_ / "GALFILF.DAT", "not a database\n");
  tmux.start("cd " + quoted(dir_.string()) + " && " + DB_OPEN_PROBE + "; echo $? > rc; sleep 30");
  ASSERT_EQ("90", support::waitForLine(dir_ / "rc", 20s));
  tmux.waitForStill(5s);
  std::vector<std::u32string> rows = tmux.rows();
  const std::string message = "BTRIEVE OPEN ERROR 30 ON FILE \"galfilf.dat\"";
  EXPECT_EQ(message, columns(rows[11], 12, 11 + message.size()));
  EXPECT_EQ("? ?", columns(rows[11], 7, 9));    // frames left of the text
  EXPECT_EQ("? ?", columns(rows[11], 71, 73));  // and right of it
  EXPECT_EQ("Unexpected exit", columns(rows[14], 12, 26));
  EXPECT_EQ(std::string(59, ' '), columns(rows[12], 12, 70));
}

}  // namespace
