// The sweep killed with SIGKILL at random moments of a removal run. After
// each kill the database must be sound and consistent (every file passes
// `recutil check`; keyword records without their file record belong to at
// most the one file being removed; no file record has lost its disk file),
// and running the sweep again to its end must give exactly the database and
// the disk files of an uninterrupted run: the removals whose records'
// deletion was durable before the kill are noted in GALFILF.DAT, and the
// rerun carries out those the kill left undone.
//
// Short by default. SHSW_CRASH_FILES, SHSW_CRASH_TRIALS and SHSW_CRASH_SEED
// make it longer (bench/crash_soak.sh does).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/reliability/sweep_state.h"

namespace reliability {
namespace {

class CrashConvergenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = numberSetting("SHSW_CRASH_FILES", 5000);
    trials_ = numberSetting("SHSW_CRASH_TRIALS", 20);
    seed_ = numberSetting("SHSW_CRASH_SEED", 1);
    makeBbs(dir_ / "base", static_cast<int>(files_), files_ >= 50000 ? 60 : 12,
            static_cast<int>(seed_));
    baseline_ = readSweepState(dir_ / "base");
  }

  RunOptions optionsIn(const std::string& bbs) const {
    RunOptions options;
    options.dir = bbs;
    options.env = {"DOS_DRIVE_C=" + bbs};
    options.timeoutSeconds = 3600;
    return options;
  }

  // The uninterrupted run, made once per day (ages count from today).
  void makeReference() {
    referenceDay_ = today();
    const std::string bbs = dir_ / "reference";
    freshCopy(dir_ / "base", bbs);
    auto begin = std::chrono::steady_clock::now();
    RunResult result = run(removalCommand(binPath("sh_sw")), optionsIn(bbs));
    referenceTime_ = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(0, result.exitCode) << result.err;
    reference_ = readSweepState(bbs);
    ASSERT_LT(reference_.files.size(), baseline_.files.size()) << "the run removes nothing";
  }

  long files_ = 0, trials_ = 0, seed_ = 0;
  TempDir dir_;
  SweepState baseline_, reference_;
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
    pid_t pid = start(removalCommand(binPath("sh_sw")), optionsIn(bbs), bbs + ".out", bbs + ".err");
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    RunResult first = wait(pid);
    if (first.signal == SIGKILL) {
      ++killed;
    } else {
      EXPECT_EQ(0, first.exitCode) << readFile(bbs + ".err");
    }
    expectSoundAfterStop(bbs, readSweepState(bbs), baseline_, reference_);

    RunResult again = run(removalCommand(binPath("sh_sw")), optionsIn(bbs));
    EXPECT_EQ(0, again.exitCode) << again.err;
    expectConverged(readSweepState(bbs), reference_, 0);
    std::error_code error;
    std::filesystem::remove_all(bbs, error);
  }
  std::printf("crash convergence: %ld files, %ld trials, %d killed during the run, "
              "uninterrupted run %.2f s\n",
              files_, trials_, killed,
              std::chrono::duration<double>(referenceTime_).count());
  EXPECT_GT(killed, 0) << "no kill landed during a run";
}

// The files a report of -d lists, as library/disk name: the lines after
// each library heading's rule, up to the next empty line.
std::set<std::string> reportedFiles(const std::string& report) {
  std::set<std::string> files;
  std::istringstream in(report);
  std::string library;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Library: ", 0) == 0) {
      library = line.substr(9, 8);
      library.erase(library.find_last_not_of(' ') + 1);
    } else if (line.rfind("-----", 0) == 0) {
      inTable = true;
    } else if (line.empty()) {
      inTable = false;
    } else if (inTable) {
      std::string name = line.substr(0, 12);
      name.erase(name.find_last_not_of(' ') + 1);
      files.insert(library + "/" + name);
    }
  }
  return files;
}

// What a removal stopped by a signal leaves: every file whose record is gone
// has left the disk too, and nothing but the database files, the help text
// and the library directories stands in the BBS directory (no journal).
void expectTidyAfterStop(const std::string& bbs, const SweepState& state,
                         const SweepState& baseline) {
  for (const FileKey& file : baseline.files) {
    const std::string path = file.first + "/" + file.second;
    if (!state.files.count(file)) {
      EXPECT_FALSE(state.diskFiles.count(path)) << path << " is on the disk without its record";
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(bbs)) {
    const std::string name = entry.path().filename();
    const bool expected = entry.is_directory() || name == "SH_SW.TXT" ||
                          (name.starts_with("GALFIL") && name.ends_with(".DAT"));
    EXPECT_TRUE(expected) << name << " left beside the database files";
  }
}

// SIGINT, SIGTERM and SIGHUP at random moments of a removal run: the run
// stops between two files, exit code 128 + the signal, one line on standard
// error; the report lists exactly the files removed, each of them gone from
// the disk, and no journal is left. The same command run again then gives
// exactly the uninterrupted run's records and disk files.
TEST_F(CrashConvergenceTest, StopSignalEndsTidilyAndConverges) {
  makeReference();
  std::mt19937_64 random(static_cast<uint64_t>(seed_) + 1);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped = 0;
  for (long trial = 0; trial < trials_ && !HasFailure(); ++trial) {
    const int signal = signals[trial % 3];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signal));
    if (today() != referenceDay_) makeReference();
    const std::string bbs = dir_ / ("stop" + std::to_string(trial));
    copyTree(dir_ / "base", bbs);

    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(referenceTime_).count();
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, limit)(random));
    std::vector<std::string> command = removalCommand(binPath("sh_sw"));
    command.push_back("-d");
    pid_t pid = start(command, optionsIn(bbs), bbs + ".out", bbs + ".err");
    std::this_thread::sleep_for(delay);
    kill(pid, signal);
    RunResult first = wait(pid);
    const std::string err = readFile(bbs + ".err");
    const SweepState state = readSweepState(bbs);
    if (first.exitCode == 128 + signal) {
      ++stopped;
      EXPECT_EQ(0u, err.find("Stopped by SIG")) << err;
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
      std::set<std::string> removed;
      for (const FileKey& file : baseline_.files) {
        if (!state.files.count(file)) removed.insert(file.first + "/" + file.second);
      }
      EXPECT_EQ(removed, reportedFiles(readFile(bbs + ".out")));
    } else if (first.signal != signal) {  // a signal before the run began ends it at once
      EXPECT_EQ(0, first.exitCode) << err;
    }
    expectSoundAfterStop(bbs, state, baseline_, reference_);
    expectTidyAfterStop(bbs, state, baseline_);

    RunResult again = run(removalCommand(binPath("sh_sw")), optionsIn(bbs));
    EXPECT_EQ(0, again.exitCode) << again.err;
    expectConverged(readSweepState(bbs), reference_, 0);
    std::error_code error;
    std::filesystem::remove_all(bbs, error);
  }
  std::printf("stop signals: %ld trials, %d stopped during the run\n", trials_, stopped);
  EXPECT_GT(stopped, 0) << "no signal landed during a run";
}

}  // namespace
}  // namespace reliability
