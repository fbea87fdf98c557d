// Finding a file in the quarantine and putting back only that one: shelf
// find over the runs, quarantine list of runs and of one run's files, and
// restore by pattern. A run kept as the shelf before runs said how they were
// made wrote it still lists, finds and restores.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

// "LIBRARY/FILE STATE" of each file `shelf find --format json` (or
// quarantine list RUN) printed, in its order.
std::vector<std::string> foundFiles(const std::string& json) {
  std::istringstream lines(python("import json,sys\n"
                                  "for f in json.load(open(sys.argv[1]))['files']:\n"
                                  "  print('%s/%s %s' % (f['library'], f['file'], f['state']))\n",
                                  json));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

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

TEST_F(FixtureRunTest, ARunOfAnEarlierShelfIsFoundByNameGlobAndLibrary) {
  const std::string held = " in the quarantine";
  const struct {
    std::vector<std::string> patterns;
    std::vector<std::string> found;
  } cases[] = {
      {{"TETRI010.LZH"}, {"GRAPHICS/TETRI010.LZH" + held}},
      {{"tetri010.lzh"}, {"GRAPHICS/TETRI010.LZH" + held}},
      {{"*.exe"}, {"GAMES/CHESS002.EXE" + held, "GRAPHICS/MODEM003.EXE" + held, "UTILS/TERM006.EXE" + held}},
      {{"utils/*"}, {"UTILS/DRAW011.DOC" + held, "UTILS/QUEST008.LZH in the quarantine (no disk file)",
                     "UTILS/TERM006.EXE" + held}},
      {{"CHESS*", "*/DRAW01?.*"}, {"GAMES/CHESS002.EXE" + held, "GAMES/DRAW015.GIF" + held,
                                    "GRAPHICS/CHESS007.ZIP" + held, "UTILS/DRAW011.DOC" + held}},
      {{"G*"}, {}},  // neither GAMES nor GRAPHICS: a pattern without / is a NAME's
      {{"NOSUCH.ZIP"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns.at(0));
    std::vector<std::string> args = {"find", "--quarantine", quarantine(), "--format", "json"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    RunResult r = shelf(args);
    EXPECT_EQ(c.found.empty() ? 1 : 0, r.exitCode) << r.err;
    EXPECT_EQ(c.found, foundFiles(r.out));
  }
  // The text table names the run to restore from, how it was made and the
  // stored date, which an earlier shelf kept only in the record copy.
  RunResult text = shelf({"find", "--quarantine", quarantine(), "modem003.exe"});
  EXPECT_EQ(0, text.exitCode) << text.err;
  EXPECT_EQ("LIBRARY   FILE          DOWNLOADS  STORED      BYTES  SWEPT                 HOW  "
            "          STATE              RUN\n"
            "GRAPHICS  MODEM003.EXE          1  2021-01-23     53  2027-01-04T04:30:57Z  -D 150 "
            "-A 700  in the quarantine  " + run() + "\n",
            text.out);
  RunResult none = shelf({"find", "--quarantine", quarantine(), "NOSUCH.ZIP"});
  EXPECT_EQ(1, none.exitCode);
  EXPECT_EQ("", none.out);
  EXPECT_EQ("shelf: no file in " + quarantine() + " matches 'NOSUCH.ZIP'\n", none.err);

  RunResult files = shelf({"quarantine", "list", quarantine(), kFixtureRunName, "--format", "json"});
  EXPECT_EQ(0, files.exitCode) << files.err;
  EXPECT_EQ(10u, foundFiles(files.out).size()) << files.out;
}

TEST_F(FixtureRunTest, ARunOfAnEarlierShelfListsAndRestoresWhole) {
  RunResult list = shelf({"quarantine", "list", quarantine()});
  EXPECT_EQ(0, list.exitCode) << list.err;
  EXPECT_EQ("", list.err);
  EXPECT_EQ("RUN              CREATED               STATE     HOW            FILES  BYTES  RESTORED  LEFT  BBS\n"
            "20270104-043057  2027-01-04T04:30:57Z  complete  -D 150 -A 700     10    455         0    10  " +
                bbs() + "\n",
            list.out);

  RunResult restored = shelf({"restore", run()});
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  const auto records = sortedDatabases(bbs());
  EXPECT_EQ(copies("GALFILF.seq"), records.at("GALFILF.DAT"));
  EXPECT_EQ(copies("GALFILK.seq"), records.at("GALFILK.DAT"));
  EXPECT_EQ(fixtureFiles([](const std::string&) { return true; }), diskFiles(bbs()));
  RunResult found = shelf({"find", "--quarantine", quarantine(), "*", "--format", "json"});
  EXPECT_EQ(0, found.exitCode) << found.err;
  const auto states = foundFiles(found.out);
  EXPECT_EQ(10, std::count_if(states.begin(), states.end(),
                              [](const std::string& s) { return s.ends_with(" restored"); }));
}

// Each way of making a run says so in its manifest, and the list and find
// show it: the limits, a plan and its budget, a policy and its limits.
TEST(ShelfProvenance, EachRunSaysHowItWasMade) {
  TempDir temp;
  const std::string bbs = temp / "bbs", q = temp / "q";
  reliability::makeBbs(bbs, 600, 4, 5);
  const auto shelf = [&](const std::vector<std::string>& args) { return runIn(bbs, "shelf", args); };
  ASSERT_EQ(0, shelf({"sweep", "-D", "5", "-A", "1500", "--quarantine", q}).exitCode);
  ASSERT_EQ(0, shelf({"plan", "--free", "2K", "--save", temp / "plan.json"}).exitCode);
  RunResult planned = shelf({"sweep", "--plan", temp / "plan.json", "--quarantine", q});
  ASSERT_EQ(0, planned.exitCode) << planned.err;
  reliability::writeFile(bbs + "/shelf.toml", "[sweep]\nage = 1000\nmax_share = 100\nquarantine = \"../q\"\n");
  RunResult nightly = shelf({"run"});
  ASSERT_EQ(0, nightly.exitCode) << nightly.err;
  const auto runs = runsWithManifest(q);  // newest first
  ASSERT_EQ(3u, runs.size());
  EXPECT_EQ("policy " + bbs + "/shelf.toml None\n"
            "plan None {'keep_under': None, 'low': None, 'free': 2048, 'duplicates': False}\n"
            "limits None None\n",
            python("import json,sys\n"
                   "for run in open(sys.argv[1]).read().split():\n"
                   "  m=json.load(open(run+'/manifest.json'))['made']\n"
                   "  print(m['by'], m['policy'], m['plan'])\n",
                   runs[0] + " " + runs[1] + " " + runs[2]));
  RunResult list = shelf({"quarantine", "list", q});
  EXPECT_EQ(0, list.exitCode) << list.err;
  std::istringstream rows(list.out);
  std::vector<std::string> how;
  for (std::string row; std::getline(rows, row);) {
    const size_t at = row.find("complete  ");
    if (at != std::string::npos) how.push_back(row.substr(at + 10, row.find("  ", at + 10) - at - 10));
  }
  EXPECT_EQ((std::vector<std::string>{"-D 5 -A 1500", "plan (free 2K)", "policy (-A 1000)"}), how)
      << list.out;
}

}  // namespace
}  // namespace shelftest
