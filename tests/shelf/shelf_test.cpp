// shelf against sh_sw: the same candidates, the bytes sh_sw -K frees, a
// sweep into the quarantine and its restore, the brake, orphans, and the
// command line's exit codes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "recman/engine.h"
#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

// Both limits together, each one alone, a very wide pair, and none at all, which leaves the
// programs to their defaults. BytesAreWhatShSwDeletes takes the first two by index and names a
// directory after their second element, so keep those two in front and at least two elements long.
const std::vector<std::vector<std::string>> kLimitSets = {
    {"-D", "5", "-A", "730"}, {"-A", "365"}, {"-D", "10"}, {"-D", "1", "-A", "1"}, {}};

// A BBS of the sweep fixtures' kind with the edges of the rule: limits met
// by one download or one day, empty and unreadable dates, a library that
// GALFILL.DAT lacks, unnamed records before the first library, two libraries
// whose names differ in case, a record without its NULs, a date after today.
void makeEdgeBbs(const std::string& dir, bool futureDate) {
  // 800 days is more than the largest -A used with these rows, 730, so for the rows with this date
  // the download count decides: 9 and 10 stand on either side of -D 10.
  const std::string old = bbs::storedDateDaysAgo(800);
  std::vector<bbs::FileRow> files = {
      {"", "UNNAMED.TXT", old, "0"},
      {"GAMES", "TEN.ZIP", old, "10"},
      {"GAMES", "NINE.ZIP", old, "9"},
      {"GAMES", "DAY30.ZIP", bbs::storedDateDaysAgo(30), "0"},
      {"GAMES", "DAY31.ZIP", bbs::storedDateDaysAgo(31), "0"},
      {"GAMES", "NODATE.ZIP", "", "0"},
      {"GAMES", "ZEROS.ZIP", "0000000", "0"},
      {"GAMES", "BADDAY.ZIP", "1052231", "0"},
      {"LOST", "LOST.ZIP", old, "0"},
      {"LOST", "LOST2.ZIP", old, "0"},
      {"games", "LOWER.ZIP", old, "1"},
      {"UTILS", "PKZIP.EXE", old, "3"},
      {"UTILS", "ABCDEFGHIJKLM", old, "0"},
  };
  std::filesystem::create_directories(dir);
  // Minus 40 days ago is 40 days after today. The row is optional because such a date alone makes
  // a sweep refuse, which only the brake's test wants.
  if (futureDate) files.push_back({"UTILS", "LATER.ZIP", bbs::storedDateDaysAgo(-40), "0"});
  // LOST is left out on purpose, to have records whose library GALFILL.DAT does not know. The
  // three paths differ in form: empty, relative with a leading dot, and with a trailing backslash.
  bbs::makeDatabases(dir, files, {{"GAMES", ""}, {"games", ".\\LOWER"}, {"UTILS", "UTILS\\"}},
                     {{"NINE.ZIP", "GAMES", "GAME"}, {"PKZIP.EXE", "UTILS", "ZIP"}});
  for (const bbs::FileRow& f : files) {
    // Follows the paths given above: "games" lives in LOWER, while GAMES, with an empty path,
    // lives in a directory of its own name.
    const std::string folder = f.library == "games" ? "LOWER" : f.library;
    // No disk file for the row without a library, nor for the 13-letter name, which fills its
    // 13-byte field and leaves no room for a NUL.
    if (!f.library.empty() && f.disk.size() <= 12) {
      bbs::writeFile(dir + "/" + folder + "/" + f.disk, f.disk + " of " + f.library);
    }
  }
}

// Compares whole vectors, so the order, the download counts and the ages must agree with sh_sw,
// not just the set of files. The generated BBSs supply bulk, the third one the edges.
TEST(ShelfPreview, ChoosesShSwCandidates) {
  TempDir temp;
  reliability::makeBbs(temp / "seed7", 1500, 7, 7);
  reliability::makeBbs(temp / "seed8", 600, 3, 8);
  makeEdgeBbs(temp / "edges", false);
  for (const std::string bbs : {"seed7", "seed8", "edges"}) {
    for (const auto& limits : kLimitSets) {
      std::string label = bbs;
      for (const std::string& l : limits) label += " " + l;
      const auto expected = shSwCandidates(temp / bbs, limits);
      // Two empty lists would be equal too, so each limit set must choose something for the
      // comparison to mean anything.
      EXPECT_FALSE(expected.empty()) << label;
      EXPECT_EQ(expected, previewCandidates(temp / bbs, limits)) << label;
    }
  }
}

// The sizes of the files a following sh_sw -K deletes.
uint64_t bytesShSwFrees(const std::string& from, const std::string& copy,
                        const std::vector<std::string>& limits) {
  // Works on a copy, since sh_sw -K really deletes and the caller still needs the original. Each
  // call needs a `copy` path of its own.
  reliability::copyTree(from, copy);
  const auto before = diskFiles(copy);
  std::vector<std::string> args = {"-K"};
  args.insert(args.end(), limits.begin(), limits.end());
  EXPECT_EQ(0, runIn(copy, "sh_sw", args).exitCode);
  const auto after = diskFiles(copy);
  uint64_t bytes = 0;
  // A path that is gone afterwards counts with the size it had before. The databases are not among
  // these paths, so a change in their size does not enter the sum.
  for (const auto& [path, content] : before) bytes += after.count(path) ? 0 : content.size();
  return bytes;
}

// Ties the bytes that preview promises to the bytes that really go. The total row and the sum over
// the candidate rows are compared separately, so an error in either one shows.
TEST(ShelfPreview, BytesAreWhatShSwDeletes) {
  TempDir temp;
  reliability::makeBbs(temp / "bbs", 1200, 5, 11);
  for (const auto& limits : {kLimitSets[0], kLimitSets[1]}) {
    std::vector<std::string> args = {"preview", "--format", "csv"};
    args.insert(args.end(), limits.begin(), limits.end());
    RunResult r = runIn(temp / "bbs", "shelf", args);
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The total row, and the candidate rows summed, as a spreadsheet would.
    const std::string sums = python(
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1], newline='')))\n"
        "total=[r for r in rows if r['type']=='total'][0]\n"
        "print(total['bytes'], sum(int(r['bytes']) for r in rows if r['type']=='candidate'"
        " and r['state']=='present'))\n",
        r.out);
    // The second element of the limits makes the directory name unique: "copy5" for the first set
    // and "copy365" for the second.
    const uint64_t freed = bytesShSwFrees(temp / "bbs", temp / ("copy" + limits[1]), limits);
    EXPECT_GT(freed, 0u);
    // Python's print puts one blank between the two numbers and a newline after them, so the same
    // count is expected twice. Candidates whose file is missing are left out of the sum, as
    // deleting them frees nothing.
    EXPECT_EQ(std::to_string(freed) + " " + std::to_string(freed) + "\n", sums);
  }
}

// Pins exact column spacing, so a change to the table's layout has to be made here too. The
// warnings are looked for on standard error, apart from the table.
TEST(ShelfPreview, TextShowsTableTotalsAndAgeHistogram) {
  TempDir temp;
  makeEdgeBbs(temp / "bbs", false);
  RunResult r = runIn(temp / "bbs", "shelf", {"preview", "-D", "10", "-A", "30"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("GAMES     NINE.ZIP              9         800"));
  EXPECT_NE(std::string::npos, r.out.find("(all)             13           4"));
  // The 800-day files are about 2.2 years old and so belong in the row for two to three years.
  EXPECT_NE(std::string::npos, r.out.find("\n    2-3  #"));
  EXPECT_NE(std::string::npos, r.err.find("library LOST is not in GALFILL.DAT"));
  EXPECT_NE(std::string::npos, r.err.find("\"ABCDEFGHIJKLM\" has a damaged record")) << r.err;
}

// Each test gets a freshly made BBS, because sweeps change it. The quarantine lies next to the BBS
// in the same temporary directory, which lets a test hard-link a file between the two.
class ShelfSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { reliability::makeBbs(bbs(), 900, 5, 21); }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  // The limits match those given to sh_sw -K in the tests that build a reference copy; change them
  // together. Further options are appended after them.
  RunResult sweep(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"sweep", "-D", "5", "-A", "730", "--quarantine", quarantine()};
    args.insert(args.end(), more.begin(), more.end());
    return shelf(args);
  }
  TempDir temp_;
};

// Sweeps one copy with sh_sw and the original with shelf, then compares the two. The records are
// compared in insertion order after the sweep, but sorted after the restore, where only the
// content has to return.
TEST_F(ShelfSweepTest, RemovesWhatShSwRemovesAndRestoresAll) {
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  reliability::copyTree(bbs(), temp_ / "reference");
  ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", {"-K", "-D", "5", "-A", "730"}).exitCode);

  RunResult swept = sweep();
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  EXPECT_EQ(databases(temp_ / "reference"), databases(bbs()));
  EXPECT_EQ(diskFiles(temp_ / "reference"), diskFiles(bbs()));

  const auto runs = runsWithManifest(quarantine());
  ASSERT_EQ(1u, runs.size());
  // Each quarantined file is the one that left, with the manifest's checksum.
  const std::string checked = python(
      "import json,sys,zlib,os\n"
      "RUN='" + runs[0] + "'\n"
      "m=json.load(open(sys.argv[1]))\n"
      "bad=[f['file'] for f in m['files'] if f['quarantined'] and '%08x' % zlib.crc32("
      "open(os.path.join(RUN, f['quarantined']),'rb').read()) != f['crc32']]\n"
      "print(m['state'], len(m['files']), bad)\n",
      reliability::readFile(runs[0] + "/manifest.json"));
  // The number of records that left the database must equal the number of files listed in the
  // manifest.
  const size_t removed = records.at("GALFILF.DAT").size() - databases(bbs()).at("GALFILF.DAT").size();
  EXPECT_EQ("complete " + std::to_string(removed) + " []\n", checked);

  RunResult restored = shelf({"restore", runs[0]});
  ASSERT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));

  // Taken over the whole temporary directory, run included, so the second restore must leave the
  // BBS, the manifest and the quarantine exactly as the first one left them.
  const auto before = filesAndRecords(temp_.path());
  RunResult again = shelf({"restore", runs[0]});
  EXPECT_EQ(0, again.exitCode) << again.err;
  EXPECT_NE(std::string::npos, again.out.find("put back 0 file records")) << again.out;
  EXPECT_EQ(before, filesAndRecords(temp_.path()));
}

// Every record of the three databases along every key, as recutil saves them.
std::string alongEveryKey(const std::string& dir) {
  std::string all;
  // The number is how many keys are walked in each database, counted from 0, which makes five
  // saves in all.
  for (const auto& [name, keys] : {std::pair{"GALFILF.DAT", 2}, {"GALFILL.DAT", 1},
                                   {"GALFILK.DAT", 2}}) {
    for (int k = 0; k < keys; ++k) {
      RunResult saved = runIn(dir, "recutil", {"save", name, "-", std::to_string(k)});
      EXPECT_EQ(0, saved.exitCode) << saved.err;
      // The mark closes each save, so records that moved from the end of one to the start of the
      // next would still make the strings differ.
      all += saved.out + "|";
    }
  }
  return all;
}

// --compact gives back the removed records' space and changes no record
// and no order along any key; the run still restores.
TEST_F(ShelfSweepTest, CompactAfterTheSweepGivesSpaceBack) {
  const auto records = sortedDatabases(bbs());
  // The reference has the same records removed but is never compacted, so any difference along a
  // key would come from the compaction.
  reliability::copyTree(bbs(), temp_ / "reference");
  ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", {"-K", "-D", "5", "-A", "730"}).exitCode);

  RunResult swept = sweep({"--compact"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  const size_t at = swept.out.find("shelf: GALFILF.DAT, GALFILL.DAT and GALFILK.DAT compacted: ");
  // Must stop the test here: `at` is used as an offset into the output below, and npos would point
  // outside it.
  ASSERT_NE(std::string::npos, at) << swept.out;
  unsigned long long before = 0, after = 0, freed = 0;
  // The result is 3 only when all three numbers were read, which also requires the literal text
  // before each of them to match.
  ASSERT_EQ(3, std::sscanf(swept.out.c_str() + at,
                           "shelf: GALFILF.DAT, GALFILL.DAT and GALFILK.DAT compacted: %llu bytes "
                           "before, %llu after, %llu given back",
                           &before, &after, &freed));
  EXPECT_EQ(before - after, freed);
  EXPECT_GT(freed, 0u);
  unsigned long long now = 0;
  for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
    // Measures the files themselves, so the reported "after" is checked against the disk and not
    // only against the other numbers in the message.
    now += std::filesystem::file_size(bbs() + "/" + name);
  }
  EXPECT_EQ(after, now);
  EXPECT_EQ(alongEveryKey(temp_ / "reference"), alongEveryKey(bbs()));

  const auto runs = runsWithManifest(quarantine());
  ASSERT_EQ(1u, runs.size());
  RunResult restored = shelf({"restore", runs[0]});
  ASSERT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
}

// Puts a different file where the first quarantined one came from. The restore must report it with
// exit code 2 and leave both files with their bytes, the newcomer in the BBS and the old one in
// the run.
TEST_F(ShelfSweepTest, RestoreNeverPutsAFileOverAnother) {
  ASSERT_EQ(0, sweep().exitCode);
  const std::string run = runsWithManifest(quarantine()).at(0);
  const std::string manifest = reliability::readFile(run + "/manifest.json");
  const std::string library = python(
      "import json,sys\nf=json.load(open(sys.argv[1]))['files'][0]\n"
      "print(f['quarantined'] + ' ' + f['origin'])\n", manifest);
  const std::string quarantined = run + "/" + library.substr(0, library.find(' '));
  // The script prints "quarantined origin" and a newline, so 2 is taken off for the blank and the
  // newline. With "G/A.ZIP /b/A.ZIP\n", 17 characters with the blank at 7, that leaves 17 - 7 - 2
  // = 8, the length of "/b/A.ZIP".
  const std::string origin = library.substr(library.find(' ') + 1, library.size() - library.find(' ') - 2);
  const std::string kept = reliability::readFile(quarantined);
  reliability::writeFile(origin, "a new upload of the same name");

  RunResult r = shelf({"restore", run});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find(origin + " is there already")) << r.err;
  EXPECT_EQ("a new upload of the same name", reliability::readFile(origin));
  EXPECT_EQ(kept, reliability::readFile(quarantined));
}

// A sweep killed between linking a file into the run and removing its old
// name leaves one file under two names: restore takes it as back in place.
TEST_F(ShelfSweepTest, RestoreOfAFileLeftUnderTwoNames) {
  ASSERT_EQ(0, sweep().exitCode);
  const std::string run = runsWithManifest(quarantine()).at(0);
  const std::string paths = python(
      "import json,sys\nf=json.load(open(sys.argv[1]))['files'][0]\n"
      "print(f['quarantined'] + ' ' + f['origin'])\n",
      reliability::readFile(run + "/manifest.json"));
  const size_t blank = paths.find(' ');
  const std::string quarantined = run + "/" + paths.substr(0, blank);
  const std::string origin = paths.substr(blank + 1, paths.size() - blank - 2);
  const std::string content = reliability::readFile(quarantined);
  // Recreates that state by linking the quarantined file back to its origin. Unlike the test
  // above, the name in the way is the very same file, so the restore must accept it.
  ASSERT_EQ(0, ::link(quarantined.c_str(), origin.c_str())) << origin;

  RunResult r = shelf({"restore", run});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ(content, reliability::readFile(origin));
  // The content alone would also be right if nothing had been done; the name in the run must be
  // gone as well.
  EXPECT_FALSE(std::filesystem::exists(quarantined)) << quarantined;
}

// Builds an interrupted run out of a finished one: sweep, restore so that the records are back,
// change one record, then set the manifest's state to "removing". The next sweep must take that
// run up and leave the changed record alone.
TEST_F(ShelfSweepTest, UnfinishedRunLeavesARecordThatChangedSince) {
  ASSERT_EQ(0, sweep().exitCode);
  const std::string run = runsWithManifest(quarantine()).at(0);
  ASSERT_EQ(0, shelf({"restore", run}).exitCode);
  // Counted after the restore, when every record is back, and compared with the count at the very
  // end.
  const size_t files = databases(bbs()).at("GALFILF.DAT").size();
  const std::string first = python(
      "import json,sys\nf=json.load(open(sys.argv[1]))['files'][0]\n"
      "print(f['library'] + ' ' + f['file'] + ' ' + f['origin'])\n",
      reliability::readFile(run + "/manifest.json"));
  std::istringstream words(first);
  std::string library, disk, origin;
  words >> library >> disk >> origin;
  // A download since: the record is no longer the one the run copied.
  setDownloads(bbs(), library, disk, "77");
  reliability::writeFile(run + "/manifest.json",
                         python("import json,sys\nm=json.load(open(sys.argv[1]))\n"
                                "m['state']='removing'\nprint(json.dumps(m))\n",
                                reliability::readFile(run + "/manifest.json")));

  RunResult finished = sweep();
  EXPECT_EQ(0, finished.exitCode) << finished.err;
  EXPECT_NE(std::string::npos, finished.err.find(disk + "\" changed since the run began"))
      << finished.err;
  EXPECT_TRUE(reliability::exists(origin));
  // json.dumps writes a blank after each colon, so this spelling without one can only come from
  // shelf writing the manifest again, not from the edit above.
  EXPECT_NE(std::string::npos, reliability::readFile(run + "/manifest.json").find("\"kept\":true"));
  // Restores the finished run and any run the last sweep made. The kept record never left the BBS,
  // so a restore that put it back as well would raise the count by one.
  for (const std::string& r : runsWithManifest(quarantine())) {
    EXPECT_EQ(0, shelf({"restore", r}).exitCode) << r;
  }
  EXPECT_EQ(files, databases(bbs()).at("GALFILF.DAT").size()) << "a record came back twice";
}

// Two runs of the same wide sweep: the first must stop with exit code 5 and a single line of
// message, the second passes because --max-share 100 raises the threshold.
TEST_F(ShelfSweepTest, BrakeRefusesAndForceGoesOn) {
  const auto before = filesAndRecords(temp_.path());
  // -A 1 takes almost every file.
  const std::vector<std::string> wide = {"sweep", "-A", "1", "--quarantine", quarantine()};
  RunResult refused = shelf(wide);
  EXPECT_EQ(5, refused.exitCode);
  EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n')) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("more than 50%")) << refused.err;
  // The snapshot covers the place of the quarantine too, so a refused sweep must not even have
  // created it.
  EXPECT_EQ(before, filesAndRecords(temp_.path()));

  std::vector<std::string> shared = wide;
  shared.insert(shared.end(), {"--max-share", "100"});
  EXPECT_EQ(0, shelf(shared).exitCode);
  // Of the 900 records fewer than 100 may remain. Asking for exactly none would be wrong, since
  // files without a readable date are not swept.
  EXPECT_LT(databases(bbs()).at("GALFILF.DAT").size(), 100u);
}

// One record dated 40 days ahead is enough to refuse the whole sweep, because such a date puts the
// ages of all the others in doubt.
TEST(ShelfBrake, DateAfterTodayRefusesUnlessForced) {
  TempDir temp;
  makeEdgeBbs(temp / "bbs", true);
  const auto before = filesAndRecords(temp.path());
  const std::vector<std::string> args = {"sweep", "-A", "400", "--quarantine", temp / "q"};
  RunResult refused = runIn(temp / "bbs", "shelf", args);
  EXPECT_EQ(5, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.err.find("lies after today")) << refused.err;
  EXPECT_EQ(before, filesAndRecords(temp.path()));

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  RunResult swept = runIn(temp / "bbs", "shelf", forced);
  EXPECT_EQ(0, swept.exitCode) << swept.err;
  EXPECT_FALSE(reliability::exists(temp / "bbs/GAMES/NINE.ZIP"));
  // Even when forced, the sweep leaves the future file, whose age is below any limit, while
  // NINE.ZIP at 800 days exceeds the 400 asked for.
  EXPECT_TRUE(reliability::exists(temp / "bbs/UTILS/LATER.ZIP"));
}

// A library or file named ".." would lead out of its directory if it were joined to a path as it
// stands. The test has one of each beside an ordinary record, and checks where everything ends up.
TEST(ShelfSweep, NamesThatAreNotPlainStayInside) {
  TempDir temp;
  const std::string old = bbs::storedDateDaysAgo(900);
  std::filesystem::create_directories(temp / "bbs");
  bbs::makeDatabases(temp / "bbs", {{"..", "A.TXT", old, "0"}, {"UP", "..", old, "0"},
                                    {"UP", "B.TXT", old, "0"}},
                     {{"..", ".\\DOTS"}, {"UP", ""}}, {});
  bbs::writeFile(temp / "bbs/DOTS/A.TXT", "a");
  bbs::writeFile(temp / "bbs/UP/B.TXT", "b");
  // All three records are old enough to go, so --force is given to get past the brake on the share
  // of files.
  RunResult r = runIn(temp / "bbs", "shelf",
                      {"sweep", "-A", "30", "--quarantine", temp / "q", "--force"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("\"..\" is not a plain file name")) << r.err;
  const std::string run = runsWithManifest(temp / "q").at(0);
  // The library's name cannot serve as a directory in the run, so its file lies under a substitute
  // name, while UP keeps its own.
  EXPECT_EQ("a", reliability::readFile(run + "/unnamed-library-0/A.TXT"));
  EXPECT_EQ("b", reliability::readFile(run + "/UP/B.TXT"));
  // The file ".." in UP would stand for the BBS directory itself. No directory may be moved for
  // it, yet its record goes with the others, as the count of 0 below shows.
  EXPECT_TRUE(reliability::exists(temp / "bbs/UP"));
  EXPECT_EQ(0u, databases(temp / "bbs").at("GALFILF.DAT").size());
}

// Gives the tree at `root` to user and group `id`.
void giveTree(const std::string& root, uid_t id) {
  // The iterator does not yield the root itself, so it is changed first. lchown changes a symlink
  // and not its target, which may lie outside the tree.
  ASSERT_EQ(0, ::lchown(root.c_str(), id, id));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(0, ::lchown(entry.path().c_str(), id, id)) << entry.path();
  }
}

// A sweep that could not carry out its run refuses before it makes one: on
// a BBS whose files cannot be changed, and when the library directories of
// the candidates cannot (the sweep would otherwise remove the records and
// leave the files behind). Root ignores permission bits, so root runs shelf
// as nobody, on a BBS that nobody owns.
TEST(ShelfSweep, RefusesWhatItCannotChange) {
  const bool asNobody = geteuid() == 0;
  if (asNobody && !reliability::canRunAsNobody()) GTEST_SKIP() << "cannot run shelf as nobody";
  const struct {
    const char* what;
    const char* refusal;
  } cases[] = {
      {"database", "shelf: sweep refused: cannot change GALFILF.DAT: Permission denied; "
                   "nothing removed\n"},
      {"library", "shelf: sweep refused: cannot change the directory of library "},
  };
  for (const auto& c : cases) {
    TempDir temp;
    ::chmod(temp.path().c_str(), 0755);
    reliability::makeBbs(temp / "bbs", 300, 4, 3);
    // The quarantine exists and is open to everyone, so a refusal can only be about the BBS.
    std::filesystem::create_directory(temp / "q");
    ::chmod((temp / "q").c_str(), 0777);
    if (asNobody) giveTree(temp / "bbs", 65534);
    for (const auto& entry : std::filesystem::directory_iterator(temp / "bbs")) {
      // Only one kind of entry is closed per case. A read-only database cannot have records
      // removed; a directory without write permission does not let its files be renamed or
      // unlinked, whatever the files' own modes are.
      const bool database = entry.path().extension() == ".DAT";
      if (c.what == std::string("database") && database) {
        ::chmod(entry.path().c_str(), 0444);
      } else if (c.what == std::string("library") && entry.is_directory()) {
        ::chmod(entry.path().c_str(), 0555);
      }
    }
    // Taken after the modes and owners are set, so that only what shelf does can make a
    // difference.
    const auto before = filesAndRecords(temp.path());
    reliability::RunOptions options;
    options.dir = temp / "bbs";
    options.asNobody = asNobody;
    RunResult r = reliability::run({reliability::binPath("shelf"), "sweep", "-D", "5", "-A",
                                    "730", "--quarantine", temp / "q"},
                                   options);
    EXPECT_EQ(2, r.exitCode) << c.what << r.err;
    // rfind with position 0 tests for a prefix. The library case stops before the name, as any of
    // the closed directories may be the one reported.
    EXPECT_EQ(0, r.err.rfind(c.refusal, 0)) << c.what << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(before, filesAndRecords(temp.path())) << c.what << ": no run, nothing changed";
  }
}

// A plan that falls short on a BBS whose library directories cannot be
// changed says so, instead of blaming protections that are not there.
TEST(ShelfPlan, AShortfallNamesTheDirectoriesItCannotChange) {
  // As above, root would pass every permission check, so the command has to run as nobody or the
  // test proves nothing.
  const bool asNobody = geteuid() == 0;
  if (asNobody && !reliability::canRunAsNobody()) GTEST_SKIP() << "cannot run shelf as nobody";
  TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  reliability::makeBbs(temp / "bbs", 200, 3, 5);
  if (asNobody) giveTree(temp / "bbs", 65534);
  for (const auto& entry : std::filesystem::directory_iterator(temp / "bbs")) {
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0555);
  }
  reliability::RunOptions options;
  options.dir = temp / "bbs";
  options.asNobody = asNobody;
  // 1T is far more than 200 small files can free, so the plan must fall short, with exit code 6. A
  // --protect pattern is given so that a protection is there to be blamed, and the message must
  // still not mention one.
  RunResult r = reliability::run(
      {reliability::binPath("shelf"), "plan", "--free", "1T", "--force", "--protect", "*/*.NFO"},
      options);
  EXPECT_EQ(6, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("bytes) in directories this user may not change (" +
                                          std::string(temp / "bbs") + "/"))
      << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("protected")) << r.err;
}

// Plants a known number of orphans and missing files and expects both output formats to report the
// same ones.
TEST(ShelfOrphans, FindsPlantedOrphansAndMissingFiles) {
  TempDir temp;
  ASSERT_EQ(0, reliability::run({reliability::binPath("mkbbs"), temp / "bbs", "--files", "400",
                                 "--libraries", "4", "--orphans", "7", "--missing", "5"},
                                {}).exitCode);
  RunResult json = runIn(temp / "bbs", "shelf", {"orphans", "--format", "json"});
  RunResult csv = runIn(temp / "bbs", "shelf", {"orphans", "--format", "csv"});
  ASSERT_EQ(0, json.exitCode) << json.err;
  ASSERT_EQ(0, csv.exitCode) << csv.err;
  // Shared by both formats: each caller defines ROWS first. int() accepts the numbers of JSON and
  // the text of CSV alike. The seven orphans, i from 0 to 6, add up to 700 + 7 * 21 = 847 bytes.
  const char* count =
      "import collections,sys\n"
      "print(sorted(collections.Counter(f['kind'] for f in ROWS).items()),"
      " sum(int(f['bytes']) for f in ROWS if f['kind']=='orphan'))\n";
  const std::string fromJson =
      python(std::string("import json,sys\nROWS=json.load(open(sys.argv[1]))['findings']\n") + count,
             json.out);
  const std::string fromCsv = python(
      std::string("import csv,sys\nROWS=list(csv.DictReader(open(sys.argv[1], newline='')))\n") +
          count,
      csv.out);
  // mkbbs's orphans are 100 + 7 i bytes long.
  EXPECT_EQ("[('missing', 5), ('orphan', 7)] 847\n", fromJson);
  EXPECT_EQ(fromJson, fromCsv);
}

// Symlinks no record names and further names of a file are listed with
// their kind; a record whose file is a dangling symlink is missing for
// orphans and for preview alike; long names keep the table's columns.
TEST(ShelfOrphans, SymlinksFurtherNamesAndDanglingLinks) {
  TempDir temp;
  reliability::makeBbs(temp / "bbs", 60, 2, 4);
  // Takes the first two candidates whose files are present: one loses its file to a dangling link,
  // the other gets a second name.
  const std::string candidate = python(
      "import json,sys\n"
      "c=[c for c in json.load(open(sys.argv[1]))['candidates'] if c['state']=='present']\n"
      "print(c[0]['library'] + '/' + c[0]['file'] + ' ' + c[1]['library'] + '/' + c[1]['file'])\n",
      runIn(temp / "bbs", "shelf", {"preview", "-A", "1", "--format", "json"}).out);
  std::istringstream words(candidate);
  std::string dangling, named;
  words >> dangling >> named;
  const std::string library = dangling.substr(0, dangling.find('/'));
  // The record keeps its name in the directory, but the link points to a path that is never made,
  // so there is no file behind it.
  std::filesystem::remove(temp / ("bbs/" + dangling));
  std::filesystem::create_symlink(temp / "nowhere", temp / ("bbs/" + dangling));
  std::filesystem::create_symlink("/etc/hostname", temp / ("bbs/" + library + "/LINKOUT.TXT"));
  // The bytes belong to a file that a record does name, so the extra name is listed as a hard link
  // and not as an orphan whose removal would free space.
  std::filesystem::create_hard_link(temp / ("bbs/" + named), temp / ("bbs/" + library + "/SECOND.NAM"));
  bbs::writeFile(temp / ("bbs/" + library + "/A-VERY-LONG-ORPHAN-NAME.TXT"), "left behind");

  RunResult json = runIn(temp / "bbs", "shelf", {"orphans", "--format", "json"});
  ASSERT_EQ(0, json.exitCode) << json.err;
  const std::string danglingName = dangling.substr(library.size() + 1);
  // The sort key is made of booleans, and False comes first: the orphan, then the missing file,
  // then the rest by name, LINKOUT.TXT before SECOND.NAM.
  EXPECT_EQ("A-VERY-LONG-ORPHAN-NAME.TXT orphan\n" + danglingName +
                " missing\nLINKOUT.TXT symlink\nSECOND.NAM hard link\n",
            python("import json,sys\n"
                   "for f in sorted(json.load(open(sys.argv[1]))['findings'],"
                   " key=lambda f: (f['kind'] != 'orphan', f['kind'] != 'missing', f['file'])):\n"
                   "  print(f['file'], f['kind'])\n",
                   json.out));
  RunResult preview = runIn(temp / "bbs", "shelf", {"preview", "-A", "1", "--format", "csv"});
  EXPECT_EQ("missing\n", python("import csv,sys\n"
                                "print([r['state'] for r in csv.DictReader(open(sys.argv[1], newline=''))"
                                " if r['file']=='" + danglingName + "'][0])\n",
                                preview.out));

  RunResult text = runIn(temp / "bbs", "shelf", {"orphans"});
  ASSERT_EQ(0, text.exitCode) << text.err;
  std::istringstream lines(text.out);
  std::string header, row;
  // The header sets the width, and every row up to the first empty line must match it, including
  // the one with the 27-character orphan name.
  std::getline(lines, header);
  while (std::getline(lines, row) && !row.empty()) EXPECT_EQ(header.size(), row.size()) << row;
  // The 11 bytes are the length of "left behind". The two further names are LINKOUT.TXT and
  // SECOND.NAM; the dangling link counts as a record without its file, not as a symlink.
  EXPECT_NE(std::string::npos, text.out.find("1 orphan files (11 bytes), 2 symlinks and further "
                                             "names of files, 1 file records without"))
      << text.out;
}

// A table of command lines run one after the other on the same directories, so no row may change
// what a later one relies on. Code 1 stands for a faulty command line and 2 for a command that
// failed, except that find answers 2 to both.
TEST(ShelfCommandLine, ExitCodesAndMessages) {
  TempDir temp;
  reliability::makeBbs(temp / "bbs", 50, 2, 1);
  // Serves in two roles: a BBS without databases, and a quarantine run without a manifest.
  std::filesystem::create_directory(temp / "empty");
  const struct {
    // Relative to the temporary directory. It is where shelf starts, so the row with "../bbs"
    // shows that -C is resolved from there.
    std::string dir;
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // a piece of standard error
  } cases[] = {
      {"bbs", {}, 1, "A subcommand is required\ntry 'shelf --help'"},
      {"bbs", {"fold"}, 1, "unknown command fold\ntry 'shelf --help'"},
      {"bbs", {"quarantine", "fold"}, 1, "unknown command fold\ntry 'shelf quarantine --help'"},
      {"bbs", {"--nope"}, 1, "unknown option --nope\ntry 'shelf --help'"},
      {"bbs", {"preview", "-A", "40000"}, 1,
       "-A: needs a number of days from 0 to 32767, not '40000'\ntry 'shelf preview --help'"},
      {"bbs", {"preview", "-A0x10"}, 1, "-A: needs a number of days"},
      {"bbs", {"preview", "-D", "1y"}, 1, "-D: needs a number of downloads"},
      {"bbs", {"preview", "--format", "xml"}, 1, "--format: xml not in {text,csv,json}"},
      {"bbs", {"preview", "--bogus"}, 1, "unknown option --bogus\ntry 'shelf preview --help'"},
      {"bbs", {"preview", "stray"}, 1, "not expected: stray"},
      {"bbs", {"sweep", "-A", "30"}, 1, "--quarantine is required\ntry 'shelf sweep --help'"},
      {"bbs", {"sweep", "--quarantine", "q"}, 1, "no sweep without -D or -A\ntry 'shelf sweep"},
      {"bbs", {"sweep", "-A", "9", "--quarantine", "q", "--max-share", "101"}, 1,
       "--max-share: needs a whole number from 0 to 100"},
      {"bbs", {"quarantine", "purge"}, 1, "runs is required\ntry 'shelf quarantine purge --help'"},
      {"bbs", {"quarantine", "purge", "--older-than=x", "r"}, 1, "--older-than: needs a whole"},
      {"bbs", {"quarantine", "purge", temp / "empty"}, 2, "not a quarantine run"},
      {"bbs", {"sweep", "--quarantine", "q", "--plan", "GALFILF.DAT"}, 2,
       "shelf: GALFILF.DAT: not a plan of shelf plan --save (not JSON near byte 1)\n"},
      {"bbs", {"restore"}, 1, "restore needs a RUN, or --find PATTERN"},
      {"bbs", {"find"}, 2, "patterns is required\ntry 'shelf find --help'"},
      {"bbs", {"find", "--format", "xml", "X"}, 2, "--format"},
      {"bbs", {"find", "X"}, 2, "shelf.toml: No such file or directory; name the quarantine with --quarantine QDIR"},
      {"bbs", {"find", "--quarantine", temp / "gone", "X"}, 2, "gone: No such file or directory"},
      {"bbs", {"restore", temp / "empty"}, 2, "no manifest.json"},
      {"bbs", {"restore", temp / "gone"}, 2, "gone: No such file or directory"},
      {"bbs", {"-C"}, 1, "-C: 1 required DIR missing"},
      {"bbs", {"-C", temp / "gone", "orphans"}, 2, "gone: No such file or directory"},
      {"empty", {"preview"}, 2, "GALFILF.DAT: open: record manager status 12"},
      {"empty", {"orphans"}, 2, "GALFILF.DAT: open"},
      {"bbs", {"preview", "-A365", "--format=csv"}, 0, ""},
      {"bbs", {"preview", "-A", "365", "-D5", "--format", "json"}, 0, ""},
      {"empty", {"-C", "../bbs", "orphans"}, 0, ""},
      {"bbs", {"-C", temp / "bbs", "orphans"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    RunResult r = runIn(temp / c.dir, "shelf", c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << label << r.err;
    // An empty piece is found in any text, so the rows that succeed do not check standard error;
    // for them the exit code and some output count.
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << label << r.err;
    if (c.exitCode == 0) {
      EXPECT_FALSE(r.out.empty()) << label;
    }
  }
  // Purge and restore were both pointed at this directory and refused it, so it must still be
  // there.
  EXPECT_TRUE(std::filesystem::is_directory(temp / "empty"));
}

}  // namespace
}  // namespace shelftest
