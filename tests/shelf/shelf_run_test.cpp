// shelf run by a policy file: it sweeps what shelf sweep sweeps, a second
// run does nothing and says so, the purge takes exactly the runs older than
// purge_after, --dry-run changes nothing, each kind of policy fault refuses
// with the key named, and the JSON summary's numbers are what moved.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

// The quarantine path ../q, read from the BBS folder temp_/bbs, is temp_/q, the folder
// quarantine() returns. The limits 5 and 730 are repeated as -D 5 -A 730 wherever a test compares
// with sh_sw or preview, so change them together.
constexpr char kPolicy[] =
    "[sweep]\n"
    "downloads = 5\n"
    "age = 730\n"
    "quarantine = \"../q\"\n"
    "[quarantine]\n"
    "purge_after = 30\n";

// The summary's numbers, "files bytes runs-purged files-purged bytes-purged nothing exit".
std::string jsonNumbers(const std::string& json) {
  // The script opens sys.argv[1], so the JSON text reaches it as a file. Python prints booleans as
  // True and False and print adds a newline, which is why the expected strings read like "0 0 0 0
  // 0 False 7\n".
  return python(
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "q,p=d['quarantined'],d['purged']\n"
      "print(q['files'],q['bytes'],p['runs'],p['files'],p['bytes'],d['nothing_to_do'],d['exit_code'])\n",
      json);
}

// The files a run holds and their bytes, "files bytes".
std::string runHolds(const std::string& run) {
  // Counted from the disk and not from the manifest, so that the summary is checked against an
  // independent figure.
  uint64_t files = 0, bytes = 0;
  for (const auto& [path, content] : reliability::snapshot(run)) {
    // An entry whose content reads "/" is not counted, nor is one at the top of the run, such as
    // manifest.json, whose path has no slash. Only what lies in a folder of the run adds to the
    // sums.
    if (content == "/" || path.find('/') == std::string::npos) continue;
    ++files;
    bytes += content.size();
  }
  return std::to_string(files) + " " + std::to_string(bytes);
}

// The BBS and its quarantine lie side by side under one temporary directory. A snapshot of
// temp_.path() therefore covers both, and comparing two of them shows whether a command touched
// either.
class ShelfRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests' limits depend on this tree: the ages given to oldRun must still find files to
    // sweep, and the metrics test expects five libraries. Other arguments here can break tests
    // that look unrelated.
    reliability::makeBbs(bbs(), 900, 5, 21);
    reliability::writeFile(bbs() + "/shelf.toml", kPolicy);
  }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  // Runs in the BBS folder, so relative names such as missing.toml and elsewhere.toml are looked
  // up there.
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }

  // A run of `shelf sweep` with `age`, dated `daysAgo` back in its manifest
  // and its name.
  std::string oldRun(const std::string& age, int daysAgo) {
    // Several calls in one test must go from the highest age to the lowest, as 2100, 2000, 1800
    // do. Each sweep removes the files past its limit, so a higher age after a lower one would
    // find nothing left.
    EXPECT_EQ(0, shelf({"sweep", "-A", age, "--quarantine", quarantine(), "--force"}).exitCode);
    // The run just made has to come first in the list. Earlier runs have been renamed to dates in
    // the year 2000, which keeps them behind it. With no run at all, at(0) throws instead of
    // reading past the end.
    const std::string run = runsWithManifest(quarantine()).at(0);
    const std::string path = run + "/manifest.json";
    // Sets the creation time back by whole days of 86400 seconds: 45 days is 3888000 seconds
    // before now. The purge test keeps a 29-day-old run whose name says the year 2000, so this
    // field decides the age and not the name.
    reliability::writeFile(path, python("import json,sys,time\nm=json.load(open(sys.argv[1]))\n"
                                        "m['created_unix']=int(time.time())-" +
                                            std::to_string(daysAgo) +
                                            "*86400\nprint(json.dumps(m))\n",
                                        reliability::readFile(path)));
    // Starting from 10 keeps the day at two digits: the first call gives 20000111-000000, the
    // second 20000112-000000. The counter keeps the names apart, and they show January 2000
    // whatever daysAgo is.
    const std::string renamed = quarantine() + "/200001" + std::to_string(10 + ++oldRuns_) + "-000000";
    std::filesystem::rename(run, renamed);
    return renamed;
  }

  // Starts at 0 for each test, because googletest builds a new fixture object for each one.
  int oldRuns_ = 0;
  TempDir temp_;
};

TEST_F(ShelfRunTest, SweepsAsShelfSweepAndTheSecondRunDoesNothing) {
  // Copied before anything is swept, so that sh_sw and shelf start from the same files and
  // records.
  reliability::copyTree(bbs(), temp_ / "reference");
  ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", {"-K", "-D", "5", "-A", "730"}).exitCode);

  RunResult first = shelf({"run", "--format", "json"});
  ASSERT_EQ(0, first.exitCode) << first.err;
  EXPECT_EQ(databases(temp_ / "reference"), databases(bbs()));
  EXPECT_EQ(diskFiles(temp_ / "reference"), diskFiles(bbs()));
  const auto runs = runsWithManifest(quarantine());
  ASSERT_EQ(1u, runs.size());
  // Files and bytes as found in the quarantine, then three zeros because no run was there to
  // purge. The False says that the run had something to do.
  EXPECT_EQ(runHolds(runs[0]) + " 0 0 0 False 0\n", jsonNumbers(first.out));

  // Taken after the first run, so the second has to leave the BBS, the quarantine and whatever the
  // first run wrote as they are.
  const auto before = filesAndRecords(temp_.path());
  RunResult second = shelf({"run"});
  EXPECT_EQ(0, second.exitCode) << second.err;
  // A find result of 0 means that the output begins with this text; a text further on or missing
  // gives another number.
  EXPECT_EQ(0u, second.out.find("shelf run: nothing to do: 0 files (0 bytes) quarantined")) << second.out;
  EXPECT_EQ(1, std::count(second.out.begin(), second.out.end(), '\n')) << second.out;
  EXPECT_EQ(before, filesAndRecords(temp_.path()));
}

// The bytes of the three databases.
uint64_t databaseBytes(const std::string& bbs) {
  uint64_t bytes = 0;
  for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
    // This form of file_size throws when the file is missing, so a lost database ends the test
    // instead of counting as 0 bytes.
    bytes += std::filesystem::file_size(bbs + "/" + name);
  }
  return bytes;
}

TEST_F(ShelfRunTest, CompactAfterASweepGivesBackWhatItSays) {
  reliability::writeFile(bbs() + "/shelf.toml",
                         "[sweep]\ndownloads = 5\nage = 730\nquarantine = \"../q\"\ncompact = true\n");
  reliability::copyTree(bbs(), temp_ / "reference");
  ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", {"-K", "-D", "5", "-A", "730"}).exitCode);
  const uint64_t before = databaseBytes(bbs());

  // The dry run can only name the present size of the databases. It must come before the real run,
  // while that size still equals the one measured above.
  RunResult dry = shelf({"run", "--dry-run"});
  EXPECT_EQ(0, dry.exitCode) << dry.err;
  EXPECT_NE(std::string::npos, dry.out.find("the databases (" + std::to_string(before) +
                                            " bytes) would be compacted"))
      << dry.out;
  EXPECT_EQ(before, databaseBytes(bbs()));

  RunResult r = shelf({"run", "--format", "json"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  const uint64_t after = databaseBytes(bbs());
  // Strictly smaller: a compaction that gave nothing back would fail here even if its figures
  // agreed.
  EXPECT_LT(after, before);
  // Prints the size after compaction and whether before minus after equals the bytes given back.
  // The first is then held against the size on disk, the second must read True.
  const std::string compacted = python(
      "import json,sys\nc=json.load(open(sys.argv[1]))['compacted']\n"
      "print(c['bytes_after'], c['bytes_before']-c['bytes_after']==c['bytes_given_back'])\n",
      r.out);
  EXPECT_EQ(std::to_string(after) + " True\n", compacted);
  // The reference was swept but not compacted, so the records are compared sorted and a different
  // order in the files does not count as a difference.
  EXPECT_EQ(sortedDatabases(temp_ / "reference"), sortedDatabases(bbs()));

  // Nothing swept, nothing compacted: the files stay as they are.
  const auto files = filesAndRecords(temp_.path());
  RunResult again = shelf({"run"});
  EXPECT_EQ(0, again.exitCode) << again.err;
  EXPECT_NE(std::string::npos, again.out.find("nothing to do")) << again.out;
  EXPECT_EQ(files, filesAndRecords(temp_.path()));
}

// The bytes of the library directories' files, and those of one library.
uint64_t libraryBytes(const std::string& bbs, const std::string& only = "") {
  uint64_t bytes = 0;
  for (const auto& [path, content] : diskFiles(bbs)) {
    // Matches only at the start of the path, and the added slash keeps GAMES from also counting a
    // folder such as GAMES2. An empty name counts the files of all libraries.
    if (only.empty() || path.rfind(only + "/", 0) == 0) bytes += content.size();
  }
  return bytes;
}

TEST_F(ShelfRunTest, BudgetIsKeptAndProtectionsHold) {
  const uint64_t now = libraryBytes(bbs());
  const uint64_t games = libraryBytes(bbs(), "GAMES");
  // With an empty GAMES the check that its bytes stay the same would hold without any protection.
  ASSERT_GT(games, 0u);
  // Puts the BBS 2000 bytes over its budget. If it holds 100000 bytes, keep_under is 98000 and low
  // is 96000. The numbers are unsigned, so the tree must hold more than 4000 bytes or the
  // subtraction wraps round.
  reliability::writeFile(bbs() + "/shelf.toml",
                         "[sweep]\nquarantine = \"../q\"\n[budget]\nkeep_under = " +
                             std::to_string(now - 2000) + "\nlow = " + std::to_string(now - 4000) +
                             "\n[protect]\nlibraries = [\"GAMES\"]\n");
  RunResult r = shelf({"run", "--format", "json"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  const uint64_t after = libraryBytes(bbs());
  // Once over keep_under the sweep has to go down to low; stopping just under keep_under would
  // fail here.
  EXPECT_LE(after, now - 4000);
  EXPECT_EQ(games, libraryBytes(bbs(), "GAMES"));
  const std::string numbers = python(
      "import json,sys\nd=json.load(open(sys.argv[1]))\n"
      "print(d['plan']['bytes_now'], d['plan']['bytes_after'], d['quarantined']['bytes'])\n",
      r.out);
  // The plan's figures must match what the disk held before and after, and the quarantined bytes
  // must be exactly the difference.
  EXPECT_EQ(std::to_string(now) + " " + std::to_string(after) + " " + std::to_string(now - after) +
                "\n",
            numbers);

  // A budget the protections keep out of reach: the best plan goes, exit 6.
  reliability::writeFile(bbs() + "/shelf.toml",
                         "[sweep]\nquarantine = \"../q\"\nmax_share = 100\nmax_library_share = 100\n"
                         "[budget]\nkeep_under = 1000\nmin_age = 0\n[protect]\nlibraries = [\"GAMES\"]\n");
  // Both shares stand at 100 in this policy so that the budget ends the run with 6, and not the
  // brake with its 5. The trailing underscore is there because short is a keyword.
  RunResult short_ = shelf({"run", "--format", "json"});
  EXPECT_EQ(6, short_.exitCode) << short_.err;
  EXPECT_NE(std::string::npos, short_.err.find("shelf: run: plan refused: the budget cannot be reached"))
      << short_.err;
  EXPECT_EQ(games, libraryBytes(bbs(), "GAMES"));
  // What is left over the budget is what the plan said it could not free.
  const std::string shortfall = python(
      "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(d['plan']['bytes_short'], d['exit_code'])\n",
      short_.out);
  // With 50000 bytes left on disk and a budget of 1000, the line must read "49000 6". The disk is
  // measured after the run, so this also shows that the files the plan could take are gone.
  EXPECT_EQ(std::to_string(libraryBytes(bbs()) - 1000) + " 6\n", shortfall);
}

TEST_F(ShelfRunTest, ASecondRunIsLockedOutOrWaitsForTheFirst) {
  PausedShelf first(bbs(), {"run"}, "run-locked");
  ASSERT_TRUE(first.reached());
  // Taken while the first run holds its lock, so the run turned away must leave that lock as it is
  // too.
  const auto before = filesAndRecords(temp_.path());
  RunResult second = shelf({"run", "--format", "json"});
  EXPECT_EQ(7, second.exitCode) << second.err;
  EXPECT_NE(std::string::npos,
            second.err.find("in use by process " + std::to_string(first.pid()) + " since "))
      << second.err;
  // Being locked out is not the same as having nothing to do, hence False beside exit code 7.
  EXPECT_EQ("0 0 0 0 0 False 7\n", jsonNumbers(second.out));
  EXPECT_EQ(before, filesAndRecords(temp_.path()));

  // A run with --wait finds the lock taken, waits, and goes on once the
  // first lets go: it then has nothing left to do.
  PausedShelf waiting(bbs(), {"run", "--wait", "100"}, "run-waiting");
  ASSERT_TRUE(waiting.reached());
  // The waiting run is let go before the first one is finished, so that it meets the lock while it
  // is still held. In the other order it could find the lock free and the wait would go untested.
  waiting.go();
  RunResult done = first.finish();
  EXPECT_EQ(0, done.exitCode) << done.err;
  RunResult waited = waiting.finish();
  EXPECT_EQ(0, waited.exitCode) << waited.err;
  EXPECT_NE(std::string::npos, waited.out.find("nothing to do")) << waited.out;
  // The waiting run found the files already swept, so it must not leave a second run in the
  // quarantine.
  EXPECT_EQ(1u, runsWithManifest(quarantine()).size());
}

// A stop signal that comes while the run holds its locks ends it before
// the sweep removes anything and before the purge: exit 128 + the signal,
// one line, no lock file left; the next run does all of it.
TEST_F(ShelfRunTest, AStopSignalEndsTheRunTidilyAndTheNextRunGoesOn) {
  // At 45 days this run is past the policy's 30, so the purge would take it. That it still exists
  // after the signal shows that the purge was not reached.
  const std::string old = oldRun("2100", 45);
  // Taken before the run starts and so without its lock file; the comparison after the signal
  // fails if anything of the run stays behind.
  const auto before = filesAndRecords(temp_.path());
  PausedShelf first(bbs(), {"run", "--format", "json"}, "run-locked");
  ASSERT_TRUE(first.reached());
  ASSERT_EQ(0, ::kill(first.pid(), SIGTERM));
  RunResult stopped = first.finish();
  // SIGTERM is 15, which gives the 143 expected in the JSON numbers below.
  EXPECT_EQ(128 + SIGTERM, stopped.exitCode) << stopped.err;
  EXPECT_NE(std::string::npos, stopped.err.find("stopped by SIGTERM")) << stopped.err;
  EXPECT_EQ("0 0 0 0 0 False 143\n", jsonNumbers(stopped.out));
  EXPECT_EQ(before, filesAndRecords(temp_.path()));
  EXPECT_TRUE(reliability::exists(old));
  EXPECT_FALSE(reliability::exists(bbs() + "/shelf.lock"));

  RunResult next = shelf({"run"});
  EXPECT_EQ(0, next.exitCode) << next.err;
  EXPECT_FALSE(reliability::exists(old));
}

TEST_F(ShelfRunTest, PurgesExactlyTheRunsOlderThanPurgeAfter) {
  // With purge_after at 30, the runs of 45 and 31 days are over the limit and the one of 29 is
  // under it. The last two lie a day on each side, so the seconds the test takes do not matter.
  const std::string old1 = oldRun("2100", 45);
  const std::string old2 = oldRun("2000", 31);
  const std::string young = oldRun("1800", 29);
  // Read now, because both folders are gone once the purge has run.
  const std::string holds = runHolds(old1) + " " + runHolds(old2);
  // A run of another BBS in the same quarantine follows that BBS's policy.
  reliability::makeBbs(temp_ / "other", 200, 2, 5);
  // An age of 1 covers so much that the brake refuses it without --force, as
  // BrakeHoldsAndThePurgeStillRuns shows.
  ASSERT_EQ(0, runIn(temp_ / "other", "shelf", {"sweep", "-A", "1", "--quarantine", quarantine(),
                                                "--force"}).exitCode);
  // The newest run comes first, and the three older ones carry names from the year 2000, so this
  // is the other BBS's run.
  const std::string other = runsWithManifest(quarantine()).at(0);
  // Nothing left for the limits to sweep: this run only purges.
  reliability::writeFile(bbs() + "/shelf.toml", "[sweep]\nage = 2100\nquarantine = \"../q\"\n"
                                                "[quarantine]\npurge_after = 30\n");

  RunResult r = shelf({"run", "--format", "json"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_FALSE(reliability::exists(old1));
  EXPECT_FALSE(reliability::exists(old2));
  EXPECT_TRUE(reliability::exists(young + "/manifest.json"));
  EXPECT_TRUE(reliability::exists(other + "/manifest.json"));
  // Files and bytes of the two purged runs, summed.
  std::istringstream in(holds);
  uint64_t f1, b1, f2, b2;
  in >> f1 >> b1 >> f2 >> b2;
  EXPECT_GT(f1, 0u);
  // If the two runs held "3 900" and "2 100", this reads "0 0 2 5 1000 False 0": nothing
  // quarantined, two runs purged. A purge alone is enough to make nothing_to_do False.
  EXPECT_EQ("0 0 2 " + std::to_string(f1 + f2) + " " + std::to_string(b1 + b2) + " False 0\n",
            jsonNumbers(r.out));
}

TEST_F(ShelfRunTest, DryRunChangesNothing) {
  const std::string old = oldRun("2000", 60);
  const std::string holds = runHolds(old);
  const auto before = filesAndRecords(temp_.path());
  // Asked for after oldRun has swept, so the files already in quarantine are not among the
  // candidates.
  const auto candidates = shSwCandidates(bbs(), {"-D", "5", "-A", "730"});

  RunResult r = shelf({"run", "--dry-run", "--format", "json"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ(before, filesAndRecords(temp_.path()));
  const std::string numbers = jsonNumbers(r.out);
  // The space after the number makes it match as a whole: without it, 12 candidates would also
  // match a count of 123.
  EXPECT_EQ(0u, numbers.find(std::to_string(candidates.size()) + " ")) << numbers;
  // In a dry run the purge figures say what would go, though the run is still in the quarantine.
  EXPECT_NE(std::string::npos, numbers.find(" 1 " + holds + " False 0")) << numbers;

  RunResult text = shelf({"run", "--dry-run"});
  EXPECT_EQ(0, text.exitCode) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("would be quarantined")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("; nothing changed\n")) << text.out;
  EXPECT_EQ(before, filesAndRecords(temp_.path()));
}

TEST_F(ShelfRunTest, BrakeHoldsAndThePurgeStillRuns) {
  const std::string old = oldRun("2000", 60);
  reliability::writeFile(bbs() + "/shelf.toml", "[sweep]\nage = 1\nquarantine = \"../q\"\n"
                                                "[quarantine]\npurge_after = 30\n");
  // Taken after oldRun, whose own sweep removes records, so that only the refused sweep is judged.
  const auto records = databases(bbs());
  RunResult r = shelf({"run"});
  EXPECT_EQ(5, r.exitCode) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("shelf: run: sweep refused: ")) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("refused or failed: sweep")) << r.out;
  EXPECT_EQ(records, databases(bbs()));
  // The refusal sets the exit code but does not stop the purge, which has its own limit in the
  // policy.
  EXPECT_FALSE(reliability::exists(old));
}

TEST_F(ShelfRunTest, PolicyFaultsNameTheKeyAndDoNothing) {
  const std::string sweep = "[sweep]\nquarantine = \"../q\"\n";
  const struct {
    std::string policy;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {sweep + "agee = 400\n", {"run"}, "shelf.toml:3: unknown key [sweep] agee"},
      {sweep + "age = \"400\"\n", {"run"}, "shelf.toml:3: [sweep] age needs a whole number, not a string"},
      {sweep + "age = -5\n", {"run"}, "shelf.toml:3: [sweep] age -5 is not a number of days"},
      {sweep + "age = -5\n", {"run", "--check"}, "[sweep] age -5"},
      {sweep + "age = 400\n[quarantin]\npurge_after = 3\n", {"run"}, "shelf.toml:4: unknown table [quarantin]"},
      {"", {"run", "--config", "missing.toml"}, "missing.toml: No such file or directory"},
      {sweep + "age = 400\n[budget]\nfree = \"1X\"\n", {"run", "--check"},
       "shelf.toml:5: [budget] free \"1X\" is not a size"},
      {sweep + "age = 400\n", {"run", "--format", "csv"}, "--format: csv not in {text,json}\ntry 'shelf run --help'"},
      {sweep + "age = 400\n", {"run", "--wait", "soon"}, "--wait: needs a whole number from 0 to 86400"},
  };
  // Some cases have their fault in the arguments and not in the policy. They still get a policy
  // written, so that no case sees the one before it.
  for (const auto& c : cases) {
    reliability::writeFile(bbs() + "/shelf.toml", c.policy);
    const auto before = filesAndRecords(temp_.path());
    RunResult r = shelf(c.args);
    EXPECT_EQ(1, r.exitCode) << c.policy;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.policy << "\n=> " << r.err;
    // A refused policy or argument leaves standard output empty; the message goes to standard
    // error.
    EXPECT_EQ("", r.out) << c.policy;
    EXPECT_EQ(before, filesAndRecords(temp_.path())) << c.policy;
  }
}

TEST_F(ShelfRunTest, CheckExplainsAndChangesNothing) {
  // The shelf.toml from SetUp stays beside this file and has other limits, 5 downloads and a purge
  // after 30 days. The answers "fewer than 3 downloads" and "purge: none" show that only the named
  // file was read.
  reliability::writeFile(bbs() + "/elsewhere.toml",
                         "[sweep]\ndownloads = 3\nquarantine = \"/srv/q\"\nmax_share = 10\n");
  const auto before = filesAndRecords(temp_.path());
  RunResult r = shelf({"run", "--check", "--config", "elsewhere.toml"});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("policy elsewhere.toml:")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("files with fewer than 3 downloads are swept")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("more than 10% of all files")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("purge: none")) << r.out;
  EXPECT_EQ(before, filesAndRecords(temp_.path()));
}


// The samples of a metrics file, "name{labels}" -> value.
std::map<std::string, std::string> samples(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines starting with # carry the help and type of a metric, not a sample.
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space, because a label value may hold spaces itself. A line with no space
    // would become both key and value, and of two samples with the same key the later one stays.
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// What `promtool check metrics` says of the file `path`: "" when it holds.
std::string promtoolFaults(const std::string& path) {
  // The path is passed as $0 and not pasted into the script, so spaces in it do no harm. Standard
  // error joins standard output, so r.out holds the complaints.
  RunResult r = reliability::run({"/bin/sh", "-c", "promtool check metrics <\"$0\" 2>&1", path}, {});
  return r.exitCode == 0 ? "" : "exit " + std::to_string(r.exitCode) + ": " + r.out;
}

// A missing sample is recorded as a failure and gives -1, so the test goes on to its other checks.
// A value that is not a number makes std::stod throw.
double number(const std::map<std::string, std::string>& s, const std::string& name) {
  const auto found = s.find(name);
  EXPECT_NE(s.end(), found) << name;
  return found == s.end() ? -1 : std::stod(found->second);
}

TEST_F(ShelfRunTest, MetricsPassPromtoolAndAgreeWithTheRun) {
  if (reliability::run({"/bin/sh", "-c", "command -v promtool"}, {}).exitCode != 0) {
    GTEST_SKIP() << "no promtool (Debian's prometheus package)";
  }
  // The returned path is not needed; the run is there so that the purge has something to take.
  oldRun("2000", 60);
  const std::string metrics = temp_ / "textfile/shelf.prom";
  std::filesystem::create_directories(temp_ / "textfile");
  reliability::writeFile(bbs() + "/shelf.toml",
                         "[sweep]\ndownloads = 5\nage = 730\nquarantine = \"../q\"\ncompact = true\n"
                         "[quarantine]\npurge_after = 30\n[monitor]\nmetrics = \"../textfile/shelf.prom\"\n");
  RunResult r = shelf({"run", "--format", "json"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("", promtoolFaults(metrics));
  const nlohmann::json json = nlohmann::json::parse(r.out);
  auto s = samples(reliability::readFile(metrics));
  // The label holds the resolved path, so a temporary directory reached through a symbolic link
  // must be resolved here too or no sample would be found.
  const std::string ours = "{bbs=\"" + std::filesystem::canonical(bbs()).string() + "\"}";
  const struct {
    const char* name;
    nlohmann::json value;
  } numbers[] = {
      {"shelf_run_exit_code", json["exit_code"]},
      {"shelf_run_quarantined_files", json["quarantined"]["files"]},
      {"shelf_run_quarantined_bytes", json["quarantined"]["bytes"]},
      {"shelf_run_purged_runs", json["purged"]["runs"]},
      {"shelf_run_purged_files", json["purged"]["files"]},
      {"shelf_run_purged_bytes", json["purged"]["bytes"]},
      {"shelf_run_compact_freed_bytes", json["compacted"]["bytes_given_back"]},
  };
  // Compared as text, so 12 must be written as 12 and not as 12.0. The [] operator gives an empty
  // string for a missing sample, which then fails the comparison.
  for (const auto& n : numbers) EXPECT_EQ(n.value.dump(), s[n.name + ours]) << n.name;
  // Something of each kind was done, so the numbers above were tested.
  EXPECT_LT(0, json["purged"]["bytes"].get<int>());
  EXPECT_LT(0, json["quarantined"]["bytes"].get<int>());
  EXPECT_LT(0, json["compacted"]["bytes_given_back"].get<int>());
  // The tolerance allows for the two outputs rounding the duration differently.
  EXPECT_NEAR(json["seconds"].get<double>(), number(s, "shelf_run_duration_seconds" + ours), 0.001);
  const double ended = number(s, "shelf_run_last_timestamp_seconds" + ours);
  EXPECT_NEAR(static_cast<double>(std::time(nullptr)), ended, 60);
  // After a successful run both times come from the same moment, so they must be equal and not
  // just close.
  EXPECT_EQ(ended, number(s, "shelf_run_last_success_timestamp_seconds" + ours));
  // Each library's file records as preview counts them, its bytes as the
  // disk holds them.
  RunResult preview = shelf({"preview", "--format", "json"});
  ASSERT_EQ(0, preview.exitCode) << preview.err;
  size_t libraries = 0;
  const nlohmann::json previewed = nlohmann::json::parse(preview.out);
  for (const auto& library : previewed["libraries"]) {
    const std::string name = library["name"];
    std::string folder = library["directory"];
    if (folder.rfind(".\\", 0) == 0) folder = folder.substr(2);
    // Drops the closing brace and adds the second label: {bbs="/x"} becomes
    // {bbs="/x",library="GAMES"}.
    const std::string labels = ours.substr(0, ours.size() - 1) + ",library=\"" + name + "\"}";
    EXPECT_EQ(library["files"].dump(), s["shelf_library_files" + labels]) << name;
    EXPECT_EQ(std::to_string(libraryBytes(bbs(), folder)), s["shelf_library_bytes" + labels])
        << name;
    ++libraries;
  }
  // Without this count an empty list from preview would let the loop pass with nothing checked.
  EXPECT_EQ(5u, libraries);

  // A run the brake holds back, and one its policy refuses, still write the
  // file; the last success keeps its time.
  const struct {
    const char* policy;
    int code;
  } unsuccessful[] = {{"[sweep]\nage = 1\nquarantine = \"../q\"\n", 5}, {"age = 1\n", 1}};
  for (const auto& u : unsuccessful) {
    reliability::writeFile(bbs() + "/shelf.toml", u.policy);
    // Neither policy names a metrics file, so --metrics has to. That is also how a run whose
    // policy is refused can still report its exit code.
    EXPECT_EQ(u.code, shelf({"run", "--metrics", metrics}).exitCode) << u.policy;
    EXPECT_EQ("", promtoolFaults(metrics)) << u.policy;
    s = samples(reliability::readFile(metrics));
    EXPECT_EQ(std::to_string(u.code), s["shelf_run_exit_code" + ours]) << u.policy;
    EXPECT_EQ(ended, number(s, "shelf_run_last_success_timestamp_seconds" + ours)) << u.policy;
    // Less or equal, since a run may end within the same tick of the clock as the one before.
    EXPECT_LE(ended, number(s, "shelf_run_last_timestamp_seconds" + ours)) << u.policy;
  }
  // Only the file itself is left in the folder: no temporary beside it.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(temp_ / "textfile"),
                             std::filesystem::directory_iterator()));
}

// A library name in code page 437 with a quote and a backslash: UTF-8 in
// the label, escaped as the text format wants.
TEST(ShelfRunMetrics, LibraryNamesAreUtf8AndEscaped) {
  if (reliability::run({"/bin/sh", "-c", "command -v promtool"}, {}).exitCode != 0) {
    GTEST_SKIP() << "no promtool (Debian's prometheus package)";
  }
  TempDir temp;
  const std::string bbs = temp / "bbs";
  std::filesystem::create_directories(bbs + "/L");
  // The byte 8E is Ä in code page 437. The quote after it also ends the hex escape, which would
  // otherwise take in the A as a further digit. The local string bbs does not hide the namespace,
  // because only namespaces and types count before the two colons.
  bbs::makeDatabases(bbs, {{"\x8E\"A\\B", "X.ZIP", bbs::storedDateDaysAgo(10), "1"}},
                     {{"\x8E\"A\\B", "L\\"}}, {});
  bbs::writeFile(bbs + "/L/X.ZIP", "12345");
  // The one file is 10 days old and the limit is 1000, so it stays and is counted below as 1 file
  // of 5 bytes.
  reliability::writeFile(bbs + "/shelf.toml", "[sweep]\nage = 1000\nquarantine = \"../q\"\n");
  RunResult r = runIn(bbs, "shelf", {"run", "--metrics", temp / "m.prom"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("", promtoolFaults(temp / "m.prom"));
  const std::string text = reliability::readFile(temp / "m.prom");
  // The quote and the backslash each get a backslash in front. This line finds the count of files,
  // the next one the bytes.
  EXPECT_NE(std::string::npos, text.find(",library=\"\u00c4\\\"A\\\\B\"} 1\n")) << text;
  EXPECT_NE(std::string::npos, text.find(",library=\"\u00c4\\\"A\\\\B\"} 5\n")) << text;
}

// With standard error the journal's stream (JOURNAL_STREAM names its device
// and inode), each line carries its priority; elsewhere none does.
TEST_F(ShelfRunTest, LinesCarryTheirPriorityOnlyWhereTheJournalIsStandardError) {
  reliability::writeFile(bbs() + "/shelf.toml", "[sweep]\nage = 1\nquarantine = \"../q\"\n");
  const std::string journal = temp_ / "journal";
  reliability::writeFile(journal, "");
  struct stat st{};
  ASSERT_EQ(0, ::stat(journal.c_str(), &st));
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  struct stat other{};
  // Another file's device and inode give a value of the right form that does not match standard
  // error.
  ASSERT_EQ(0, ::stat((bbs() + "/shelf.toml").c_str(), &other));
  const std::string elsewhere = std::to_string(other.st_dev) + ":" + std::to_string(other.st_ino);
  // A brake that holds (a refusal), a metrics file that cannot be written
  // (a failure) and the summary.
  const std::vector<std::string> lines = {
      "shelf: run: sweep refused: ", "shelf: run: metrics failed: ", "shelf run: "};
  // The prefixes are the syslog levels in angle brackets: 4 is a warning, 3 an error and 6
  // information. They stand in the order of the lines above.
  const struct {
    std::string env;
    std::vector<std::string> prefixes;
  } cases[] = {
      {"JOURNAL_STREAM=" + stream, {"<4>", "<3>", "<6>"}},
      {"JOURNAL_STREAM", {"", "", ""}},
      {"JOURNAL_STREAM=" + elsewhere, {"", "", ""}},
      {"JOURNAL_STREAM=junk", {"", "", ""}},
  };
  for (const auto& c : cases) {
    // Empties the journal between cases. It must stay the same file, because stream holds the
    // inode read earlier.
    reliability::writeFile(journal, "");
    reliability::RunOptions options;
    options.dir = bbs();
    options.env = {c.env};
    // Both outputs are appended to the journal, so the lines keep the order they were written in.
    // The shell replaces itself with shelf through exec, and the folder that does not exist makes
    // the metrics fail.
    RunResult r = reliability::run({"/bin/sh", "-c", "exec \"$0\" run --metrics /no/such/dir/m.prom >>\"$1\" 2>&1",
                                    reliability::binPath("shelf"), journal},
                                   options);
    // A sweep refused by the brake alone ends with 5; here the failed metrics file sets the code.
    EXPECT_EQ(2, r.exitCode) << c.env << "\n" << r.err;
    std::istringstream written(reliability::readFile(journal));
    std::vector<std::string> got;
    for (std::string line; std::getline(written, line);) got.push_back(line);
    // Stops the test when the counts differ, as the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), got.size()) << c.env << "\n" << reliability::readFile(journal);
    for (size_t i = 0; i < lines.size(); ++i) {
      // The text must stand right at the start of the line, so a priority where none is expected
      // fails as well.
      EXPECT_EQ(0u, got[i].find(c.prefixes[i] + lines[i])) << c.env << "\n" << got[i];
    }
  }
}

// A dry run names the files it would quarantine, as preview does: the same
// files as preview with the policy's limits, and then the run takes them.
TEST_F(ShelfRunTest, ADryRunListsTheFilesItWouldQuarantine) {
  // Listed before any run, while the files are still in the BBS.
  const auto candidates = previewCandidates(bbs(), {"-D", "5", "-A", "730"});
  ASSERT_FALSE(candidates.empty());
  RunResult json = shelf({"run", "--dry-run", "--format", "json"});
  ASSERT_EQ(0, json.exitCode) << json.err;
  EXPECT_EQ(candidates, previewCandidatesOf(json.out));

  RunResult text = shelf({"run", "--dry-run"});
  ASSERT_EQ(0, text.exitCode) << text.err;
  RunResult preview = shelf({"preview", "-D", "5", "-A", "730"});
  // Everything up to and including the first blank line, which leaves out what preview prints
  // after its table.
  const std::string table = preview.out.substr(0, preview.out.find("\n\n") + 2);
  EXPECT_EQ(0u, text.out.find(table)) << text.out;
  // The summary has to begin exactly where the table ends, with nothing in between.
  EXPECT_EQ(table.size(), text.out.find("shelf run --dry-run: ")) << text.out;

  ASSERT_EQ(0, shelf({"run"}).exitCode);
  RunResult list = shelf({"quarantine", "list", quarantine(),
                          runsWithManifest(quarantine()).at(0), "--format", "json"});
  // Only the number of files is compared here, against the manifest's list; the names were
  // compared with the dry run above. std::stoul stops at the newline Python prints.
  EXPECT_EQ(candidates.size(), std::stoul(python(
      "import json,sys\nprint(len(json.load(open(sys.argv[1]))['files']))\n", list.out)));
}

}  // namespace
}  // namespace shelftest
