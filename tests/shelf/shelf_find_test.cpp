// Finding a file in the quarantine and putting back only that one: shelf
// find over the runs, quarantine list of runs and of one run's files, and
// restore by pattern. A run kept as the shelf before runs said how they were
// made wrote it still lists, finds and restores.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

// A run of `shelf sweep -D 150 -A 700` over a mkbbs BBS of three libraries,
// kept as that shelf wrote it (the BBS's place as @BBS@): ten files, one of
// them (UTILS/QUEST008.LZH) without its disk file, each library in the
// folder of its name.
const char kFixtureRun[] = SHELF_FIXTURES "/three-libraries-run";
const char kFixtureRunName[] = "20270104-043057";

class FixtureRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bbs());
    for (const char* library : {"GAMES", "GRAPHICS", "UTILS"}) {
      std::filesystem::create_directories(bbs() + "/" + library);
    }
    bbs::makeDatabases(bbs(), {},
                       {{"GAMES", ".\\GAMES"}, {"GRAPHICS", ".\\GRAPHICS"}, {"UTILS", ".\\UTILS"}},
                       {});
    std::filesystem::create_directories(quarantine());
    reliability::copyTree(kFixtureRun, run());
    std::string text = reliability::readFile(run() + "/manifest.json");
    for (size_t at; (at = text.find("@BBS@")) != std::string::npos;) text.replace(at, 5, bbs());
    reliability::writeFile(run() + "/manifest.json", text);
  }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  std::string run() const { return quarantine() + "/" + kFixtureRunName; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }

  // The records of the fixture's copies, sorted as sortedDatabases sorts.
  std::vector<std::string> copies(const char* name) const {
    std::vector<std::string> records;
    EXPECT_TRUE(reliability::parseSequential(
        reliability::readFile(std::string(kFixtureRun) + "/" + name), &records));
    std::sort(records.begin(), records.end());
    return records;
  }
  // The fixture's disk files whose LIBRARY/NAME `keep` accepts, as
  // diskFiles names them in the BBS.
  template <typename Keep>
  std::map<std::string, std::string> fixtureFiles(Keep keep) const {
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : reliability::snapshot(kFixtureRun)) {
      if (path.find('/') != std::string::npos && bytes != "/" && keep(path)) files[path] = bytes;
    }
    return files;
  }
  TempDir temp_;
};

TEST_F(FixtureRunTest, ARunOfAnEarlierShelfListsAndRestoresWhole) {
  RunResult list = shelf({"quarantine", "list", quarantine()});
  EXPECT_EQ(0, list.exitCode) << list.err;
  EXPECT_EQ("", list.err);
  EXPECT_NE(std::string::npos, list.out.find(kFixtureRunName)) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("complete")) << list.out;

  RunResult restored = shelf({"restore", run()});
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  const auto records = sortedDatabases(bbs());
  EXPECT_EQ(copies("GALFILF.seq"), records.at("GALFILF.DAT"));
  EXPECT_EQ(copies("GALFILK.seq"), records.at("GALFILK.DAT"));
  EXPECT_EQ(fixtureFiles([](const std::string&) { return true; }), diskFiles(bbs()));
}

}  // namespace
}  // namespace shelftest
