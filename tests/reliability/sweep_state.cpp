// The state of a swept BBS directory and the checks made of it.
#include "tests/reliability/sweep_state.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"

namespace reliability {

// Reads a BBS directory into sets and record lists that can be compared, then judges a removal run
// by them. readSweepState gives one state each for the directory before the run, after an
// uninterrupted run and after the stopped one. expectSoundAfterStop compares all three,
// expectConverged the last two once the run was carried on. The checks are EXPECTs, so one failure
// does not hide the next.
const char* const kDatabaseFiles[3] = {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"};
const std::vector<std::string> kRemovalArguments = {"-K", "-D", "5", "-A", "730"};

namespace {

std::string diskPath(const FileKey& file) { return file.first + "/" + file.second; }

}  // namespace

// An empty value counts as unset. Text that is no number gives 0 through atol, not the fallback.
long numberSetting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::atol(value) : fallback;
}

std::vector<std::string> removalCommand(const std::string& program) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), kRemovalArguments.begin(), kRemovalArguments.end());
  return argv;
}

void freshCopy(const std::string& from, const std::string& to) {
  std::error_code error;
  // The old tree goes first, as files of an earlier trial could otherwise survive beside the
  // copied ones.
  std::filesystem::remove_all(to, error);
  copyTree(from, to);
}

SweepState readSweepState(const std::string& bbs) {
  SweepState state;
  for (const char* name : kDatabaseFiles) state.saved[name] = savedRecords(bbs + "/" + name);
  for (const std::string& r : state.saved["GALFILF.DAT"]) {
    state.files.insert({field(r, 0, 9), field(r, 9, 13)});
  }
  for (const std::string& r : state.saved["GALFILK.DAT"]) {
    // Keyword records hold the disk name first and the library at 13; the two are swapped to give
    // the same key as a file record.
    state.keywords.insert({field(r, 13, 9), field(r, 0, 13)});
  }
  for (const auto& [path, bytes] : snapshot(bbs)) {
    // A path without a slash lies in the BBS directory itself, as the databases do, and is no
    // library file.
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

void expectSoundAfterStop(const std::string& bbs, const SweepState& state,
                          const SweepState& baseline, const SweepState& reference) {
  for (const char* name : kDatabaseFiles) {
    RunResult checked = run({binPath("recutil"), "check", bbs + "/" + name}, {});
    EXPECT_EQ(0, checked.exitCode) << name << ": " << checked.out << checked.err;
  }
  // A set, so three keywords of one file count as one orphan: a stop may fall between a file
  // record and its keywords, but for one file only.
  std::set<FileKey> orphans;
  for (const FileKey& keyword : state.keywords) {
    if (!state.files.count(keyword)) orphans.insert(keyword);
  }
  EXPECT_LE(orphans.size(), 1u) << "keyword records of " << orphans.size()
                                << " removed files remain";
  for (const FileKey& file : state.files) {
    EXPECT_TRUE(baseline.files.count(file)) << diskPath(file) << " appeared";
    if (baseline.diskFiles.count(diskPath(file))) {
      EXPECT_TRUE(state.diskFiles.count(diskPath(file)))
          << diskPath(file) << " was deleted while its record stayed";
    }
  }
  for (const FileKey& file : baseline.files) {
    if (!state.files.count(file)) {
      EXPECT_FALSE(reference.files.count(file)) << diskPath(file) << " is not a candidate";
    }
  }
}

void expectConverged(const SweepState& state, const SweepState& reference, size_t recordLess) {
  for (const char* name : kDatabaseFiles) {
    EXPECT_TRUE(reference.saved.at(name) == state.saved.at(name))
        << name << " differs from the uninterrupted run";
  }
  std::vector<std::string> extra;
  for (const std::string& path : state.diskFiles) {
    if (!reference.diskFiles.count(path)) extra.push_back(path);
  }
  EXPECT_LE(extra.size(), recordLess) << "disk files left without records: " << extra.size();
  // No allowance in this direction: a missing file fails the check even when recordLess is above
  // 0.
  for (const std::string& path : reference.diskFiles) {
    EXPECT_TRUE(state.diskFiles.count(path)) << path << " was deleted but is no candidate";
  }
}

}  // namespace reliability
