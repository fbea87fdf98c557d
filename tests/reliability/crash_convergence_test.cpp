// The sweep killed with SIGKILL at random moments of a removal run. After
// each kill the database must be sound and consistent (every file passes
// `recutil check`; keyword records without their file record belong to at
// most the one file being removed; no file record has lost its disk file),
// and running the sweep again to its end must give the same database as an
// uninterrupted run, and the same disk files but for at most one queue of
// files whose records were made durable before the kill.
//
// Short by default. SHSW_CRASH_FILES, SHSW_CRASH_TRIALS and SHSW_CRASH_SEED
// make it longer (bench/crash_soak.sh does).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "pc/dos_files.h"
#include "tests/reliability/harness.h"

namespace reliability {
namespace {

const char* const kDatabaseFiles[] = {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"};
// About one file in thirteen of mkbbs's files is a candidate.
const std::vector<std::string> kRemoval = {"-K", "-D", "5", "-A", "730"};

long setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::atol(value) : fallback;
}

using FileKey = std::pair<std::string, std::string>;  // library, disk name

struct State {
  std::set<FileKey> files;                   // GALFILF.DAT
  std::multiset<FileKey> keywords;           // GALFILK.DAT, by the file they point at
  std::map<std::string, std::vector<std::string>> saved;  // recutil save of each file
  std::set<std::string> diskFiles;           // library/disk name present on disk
};

std::string diskPath(const FileKey& file) { return file.first + "/" + file.second; }

State readState(const std::string& bbs) {
  State state;
  for (const char* name : kDatabaseFiles) state.saved[name] = savedRecords(bbs + "/" + name);
  for (const std::string& r : state.saved["GALFILF.DAT"]) {
    state.files.insert({field(r, 0, 9), field(r, 9, 13)});
  }
  for (const std::string& r : state.saved["GALFILK.DAT"]) {
    state.keywords.insert({field(r, 13, 9), field(r, 0, 13)});
  }
  for (const auto& [path, bytes] : snapshot(bbs)) {
    if (path.find('/') != std::string::npos && bytes != "/") state.diskFiles.insert(path);
  }
  return state;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
  return text;
}

class CrashConvergenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = setting("SHSW_CRASH_FILES", 5000);
    trials_ = setting("SHSW_CRASH_TRIALS", 20);
    seed_ = setting("SHSW_CRASH_SEED", 1);
    makeBbs(dir_ / "base", static_cast<int>(files_), files_ >= 50000 ? 60 : 12,
            static_cast<int>(seed_));
    baseline_ = readState(dir_ / "base");
  }

  RunOptions optionsIn(const std::string& bbs) const {
    RunOptions options;
    options.dir = bbs;
    options.env = {"DOS_DRIVE_C=" + bbs};
    options.timeoutSeconds = 3600;
    return options;
  }

  std::vector<std::string> removalCommand() const {
    std::vector<std::string> argv = {binPath("sh_sw")};
    argv.insert(argv.end(), kRemoval.begin(), kRemoval.end());
    return argv;
  }

  // The uninterrupted run, made once per day (ages count from today).
  void makeReference() {
    referenceDay_ = today();
    const std::string bbs = dir_ / "reference";
    std::error_code error;
    std::filesystem::remove_all(bbs, error);
    copyTree(dir_ / "base", bbs);
    auto begin = std::chrono::steady_clock::now();
    RunResult result = run(removalCommand(), optionsIn(bbs));
    referenceTime_ = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(0, result.exitCode) << result.err;
    reference_ = readState(bbs);
    ASSERT_LT(reference_.files.size(), baseline_.files.size()) << "the run removes nothing";
  }

  // The state right after a kill.
  void checkAfterKill(const std::string& bbs, const State& state) {
    for (const char* name : kDatabaseFiles) {
      RunResult checked = run({binPath("recutil"), "check", bbs + "/" + name}, {});
      EXPECT_EQ(0, checked.exitCode) << name << ": " << checked.out << checked.err;
    }
    std::set<FileKey> orphans;
    for (const FileKey& keyword : state.keywords) {
      if (!state.files.count(keyword)) orphans.insert(keyword);
    }
    EXPECT_LE(orphans.size(), 1u) << "keyword records of " << orphans.size()
                                  << " removed files remain";
    for (const FileKey& file : state.files) {
      EXPECT_TRUE(baseline_.files.count(file)) << diskPath(file) << " appeared";
      if (baseline_.diskFiles.count(diskPath(file))) {
        EXPECT_TRUE(state.diskFiles.count(diskPath(file)))
            << diskPath(file) << " was deleted while its record stayed";
      }
    }
    for (const FileKey& file : baseline_.files) {
      if (!state.files.count(file)) {
        EXPECT_FALSE(reference_.files.count(file)) << diskPath(file) << " is not a candidate";
      }
    }
  }

  // The state after the sweep has run again to its end.
  void checkConverged(State state) {
    for (const char* name : kDatabaseFiles) {
      EXPECT_TRUE(reference_.saved.at(name) == state.saved.at(name))
          << name << " differs from the uninterrupted run";
    }
    std::vector<std::string> extra;
    for (const std::string& path : state.diskFiles) {
      if (!reference_.diskFiles.count(path)) extra.push_back(path);
    }
    EXPECT_LE(extra.size(), pc::kRemovalQueueLimit)
        << "disk files left without records: " << extra.size();
    for (const std::string& path : reference_.diskFiles) {
      EXPECT_TRUE(state.diskFiles.count(path)) << path << " was deleted but is no candidate";
    }
  }

  long files_ = 0, trials_ = 0, seed_ = 0;
  TempDir dir_;
  State baseline_, reference_;
  std::string referenceDay_;
  std::chrono::steady_clock::duration referenceTime_{};
};

TEST_F(CrashConvergenceTest, KilledSweepConvergesToUninterruptedRun) {
  makeReference();
  std::mt19937_64 random(static_cast<uint64_t>(seed_));
  int killed = 0;
  for (long trial = 0; trial < trials_ && !HasFailure(); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    if (today() != referenceDay_) makeReference();
    const std::string bbs = dir_ / ("trial" + std::to_string(trial));
    copyTree(dir_ / "base", bbs);

    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(referenceTime_).count();
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, limit)(random));
    pid_t pid = start(removalCommand(), optionsIn(bbs), bbs + ".out", bbs + ".err");
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    RunResult first = wait(pid);
    if (first.signal == SIGKILL) {
      ++killed;
    } else {
      EXPECT_EQ(0, first.exitCode) << readFile(bbs + ".err");
    }
    checkAfterKill(bbs, readState(bbs));

    RunResult again = run(removalCommand(), optionsIn(bbs));
    EXPECT_EQ(0, again.exitCode) << again.err;
    checkConverged(readState(bbs));
    std::error_code error;
    std::filesystem::remove_all(bbs, error);
  }
  std::printf("crash convergence: %ld files, %ld trials, %d killed during the run, "
              "uninterrupted run %.2f s\n",
              files_, trials_, killed,
              std::chrono::duration<double>(referenceTime_).count());
  EXPECT_GT(killed, 0) << "no kill landed during a run";
}

}  // namespace
}  // namespace reliability
