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

TEST_F(FixtureRunTest, RestoreFindPutsBackTheNewestMatchAndNamesItsRun) {
  // A second run, newer, that holds the same files: --find takes that one.
  const std::string newer = quarantine() + "/20270105-010000";
  reliability::copyTree(run(), newer);
  RunResult r = shelf({"restore", "--find", "tetri010.*", "--quarantine", quarantine()});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ(0u, r.out.find("shelf: " + newer + " (swept 2027-01-04T04:30:57Z, -D 150 -A 700) "
                           "holds GRAPHICS/TETRI010.LZH\n"))
      << r.out;
  EXPECT_TRUE(reliability::exists(bbs() + "/GRAPHICS/TETRI010.LZH"));
  EXPECT_FALSE(reliability::exists(newer + "/GRAPHICS/TETRI010.LZH"));
  EXPECT_TRUE(reliability::exists(run() + "/GRAPHICS/TETRI010.LZH"));
  EXPECT_EQ(1u, sortedDatabases(bbs()).at("GALFILF.DAT").size());

  // The older run still holds its copy, byte for byte the file put back:
  // the next --find takes that run, finds its record and file in place, and
  // lets the copy go.
  RunResult again = shelf({"restore", "--find", "TETRI010.LZH", "--quarantine", quarantine()});
  EXPECT_EQ(0, again.exitCode) << again.err;
  EXPECT_EQ(0u, again.out.find("shelf: " + run() + " (swept")) << again.out;
  EXPECT_NE(std::string::npos, again.out.find("(1 there already)")) << again.out;
  EXPECT_EQ(1u, sortedDatabases(bbs()).at("GALFILF.DAT").size());
  RunResult back = shelf({"restore", "--find", "TETRI010.LZH", "--quarantine", quarantine()});
  EXPECT_EQ(1, back.exitCode);
  EXPECT_EQ("shelf: no file of this BBS matching 'TETRI010.LZH' is in the quarantine (those there "
            "were are restored already)\n",
            back.err);

  RunResult none = shelf({"restore", "--find", "NOSUCH.*", "--quarantine", quarantine()});
  EXPECT_EQ(1, none.exitCode);
  EXPECT_EQ("shelf: no file of this BBS matching 'NOSUCH.*' is in the quarantine\n", none.err);
  // Without --quarantine the policy's quarantine is searched.
  reliability::writeFile(bbs() + "/shelf.toml", "[sweep]\nage = 700\nquarantine = \"../q\"\n");
  RunResult policy = shelf({"restore", "--find", "STAR009.COM"});
  EXPECT_EQ(0, policy.exitCode) << policy.err;
  EXPECT_TRUE(reliability::exists(bbs() + "/GAMES/STAR009.COM"));
  // A glob takes every file of the newest run it matches, and names them.
  RunResult glob = shelf({"restore", "--find", "*.exe"});
  EXPECT_EQ(0, glob.exitCode) << glob.err;
  EXPECT_EQ(0u, glob.out.find("shelf: ../q/20270105-010000 (swept 2027-01-04T04:30:57Z, -D 150 -A 700) holds "
                              "GAMES/CHESS002.EXE, GRAPHICS/MODEM003.EXE, UTILS/TERM006.EXE\n"))
      << glob.out;
  EXPECT_TRUE(reliability::exists(bbs() + "/UTILS/TERM006.EXE"));

  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"restore"}, {"restore", run(), "--find", "X"},
                                             {"restore", run(), "--quarantine", quarantine()}}) {
    RunResult fault = shelf(wrong);
    EXPECT_EQ(1, fault.exitCode) << fault.err;
    EXPECT_NE(std::string::npos, fault.err.find("try 'shelf restore --help'")) << fault.err;
  }
}

// The user's file and no other goes back: a sweep of 5,000 files, the file
// found by its name, by a glob and by its library, put back by name, then
// three by one glob, then the rest of the run; each time the records, the
// keyword records and the disk files are back exactly, a second restore of
// the same file changes nothing, and a pattern that matches nothing moves
// nothing.
class AUserAsksForAFile : public ::testing::Test {
 protected:
  void SetUp() override {
    reliability::makeBbs(bbs(), 5000, 6, 33);
    records_ = sortedDatabases(bbs());
    disk_ = diskFiles(bbs());
    RunResult swept = shelf({"sweep", "-D", "20", "-A", "700", "--force", "--quarantine", quarantine()});
    ASSERT_EQ(0, swept.exitCode) << swept.err;
    run_ = runsWithManifest(quarantine()).at(0);
  }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  RunResult find(const std::string& pattern) {
    return shelf({"find", "--quarantine", quarantine(), "--format", "json", pattern});
  }
  // Python over the run's manifest `m`, printing lines.
  std::vector<std::string> manifestLines(const std::string& script) {
    std::istringstream in(python("import json,sys,fnmatch\nm=json.load(open(sys.argv[1]))\n" + script,
                                 reliability::readFile(run_ + "/manifest.json")));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // "LIBRARY/FILE in the quarantine" of each entry the Python test `keep`
  // on entry f accepts.
  std::vector<std::string> held(const std::string& keep) {
    return manifestLines("for f in m['files']:\n"
                         "  if not f['restored'] and (" + keep + "):\n"
                         "    print(f['library']+'/'+f['file']+' in the quarantine')\n");
  }
  // The records and disk files of the BBS with those of the entries `keep`
  // accepts taken out: what the BBS holds while they are in the quarantine.
  void expectBackButFor(const std::string& keep) {
    auto records = records_;
    auto disk = disk_;
    for (const std::string& line : manifestLines(
             "for f in m['files']:\n"
             "  if not f['restored'] and (" + keep + "):\n"
             "    print(f['library']+'/'+f['file']+'/'+f['origin'])\n")) {
      const size_t a = line.find('/'), b = line.find('/', a + 1);
      disk.erase(line.substr(b + 1 + bbs().size() + 1));
      const std::string library = line.substr(0, a), file = line.substr(a + 1, b - a - 1);
      std::erase_if(records["GALFILF.DAT"], [&](const std::string& r) {
        return reliability::field(r, 0, 9) == library && reliability::field(r, 9, 13) == file;
      });
      std::erase_if(records["GALFILK.DAT"], [&](const std::string& r) {
        return reliability::field(r, 0, 13) == file && reliability::field(r, 13, 9) == library;
      });
    }
    EXPECT_EQ(records, sortedDatabases(bbs()));
    EXPECT_EQ(disk, diskFiles(bbs()));
  }
  TempDir temp_;
  std::map<std::string, std::vector<std::string>> records_;
  std::map<std::string, std::string> disk_;
  std::string run_;
};

TEST_F(AUserAsksForAFile, FoundByNameGlobAndLibraryThenRestoredOneByOne) {
  // The file asked for: one with keyword records, in a library of its own name.
  const std::vector<std::string> asked = manifestLines(
      "f=[f for f in m['files'] if f['quarantined'] and f['keyword_records']][0]\n"
      "print(f['library']); print(f['file'])\n");
  ASSERT_EQ(2u, asked.size());
  const std::string library = asked[0], name = asked[1];
  const std::string same = "f['file']=='" + name + "'";
  const size_t copies = held(same).size();
  EXPECT_EQ(held(same), foundFiles(find(name).out));
  EXPECT_EQ(held("fnmatch.fnmatchcase(f['file'],'*.ZIP')"), foundFiles(find("*.zip").out));
  const std::string glob = library.substr(0, 3) + "*/*";
  EXPECT_EQ(held("fnmatch.fnmatchcase(f['library'],'" + library.substr(0, 3) + "*')"),
            foundFiles(find(glob).out));
  EXPECT_FALSE(foundFiles(find(glob).out).empty());

  RunResult one = shelf({"restore", run_, name});
  EXPECT_EQ(0, one.exitCode) << one.err;
  EXPECT_NE(std::string::npos, one.out.find("other files of the run stay in it")) << one.out;
  expectBackButFor("not " + same);
  EXPECT_EQ(std::vector<std::string>(copies, library + "/" + name + " restored"),
            foundFiles(find(name).out));
  // A second restore of the same file changes nothing.
  const auto before = filesAndRecords(temp_.path());
  RunResult second = shelf({"restore", run_, name});
  EXPECT_EQ(0, second.exitCode) << second.err;
  EXPECT_NE(std::string::npos, second.out.find("restored already; nothing to do")) << second.out;
  EXPECT_EQ(before, filesAndRecords(temp_.path()));

  // Patterns that match nothing in the run, alone or beside one that does.
  for (const std::vector<std::string>& patterns :
       std::vector<std::vector<std::string>>{{"NOSUCH.ZIP"}, {"*.ZIP", "NOSUCH*"}}) {
    std::vector<std::string> args = {"restore", run_};
    args.insert(args.end(), patterns.begin(), patterns.end());
    RunResult r = shelf(args);
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_EQ("shelf: " + run_ + ": no file of the run matches '" + patterns.back() + "'\n", r.err);
    EXPECT_EQ(before, filesAndRecords(temp_.path()));
  }

  // A glob that three files of the run still held match.
  const std::vector<std::string> globs = manifestLines(
      "held=[f['library']+'/'+f['file'] for f in m['files'] if not f['restored']]\n"
      "for n in sorted(held):\n"
      "  g=n[:n.index('/')+5]+'*'\n"
      "  if len(fnmatch.filter(held, g))==3: print(g); break\n");
  ASSERT_EQ(1u, globs.size());
  const std::string three = "fnmatch.fnmatchcase(f['library']+'/'+f['file'],'" + globs[0] + "')";
  ASSERT_EQ(3u, held(three).size());
  RunResult r3 = shelf({"restore", run_, globs[0]});
  EXPECT_EQ(0, r3.exitCode) << r3.err;
  expectBackButFor("not " + same + " and not " + three);

  RunResult rest = shelf({"restore", run_});
  EXPECT_EQ(0, rest.exitCode) << rest.err;
  EXPECT_EQ(records_, sortedDatabases(bbs()));
  EXPECT_EQ(disk_, diskFiles(bbs()));
  RunResult list = shelf({"quarantine", "list", quarantine()});
  EXPECT_NE(std::string::npos, list.out.find("  restored  ")) << list.out;
}

}  // namespace
}  // namespace shelftest
