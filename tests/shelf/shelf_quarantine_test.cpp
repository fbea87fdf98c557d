// The quarantine against a second process and a hostile hand: one shelf at
// a time in a BBS and in a quarantine, restore putting back only what the
// sweep took and only where it took it from, purge deleting only runs, and
// the brake remembering the runs of the last day. The races stop the first
// process at a pause point, never on timing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "recman/engine.h"
#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

// The limits of nearly all sweeps here. The first test gives sh_sw the same ones, so that its
// result can serve as the reference.
const std::vector<std::string> kLimits = {"-D", "5", "-A", "730"};

// Gives each test a BBS of 900 files and, beside it, a place for a quarantine that does not exist
// until the first sweep. Keeping both below one temporary directory lets a test take a snapshot of
// everything at once.
class QuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override { reliability::makeBbs(bbs(), 900, 5, 21); }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  // Takes the quarantine as an argument, so a test can aim the same sweep at a second quarantine
  // or at one on another file system.
  std::vector<std::string> sweepArgs(const std::string& q) const {
    std::vector<std::string> args = {"sweep", "--quarantine", q};
    args.insert(args.end(), kLimits.begin(), kLimits.end());
    return args;
  }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  // Sweeps and returns the run.
  std::string sweptRun() {
    RunResult r = shelf(sweepArgs(quarantine()));
    EXPECT_EQ(0, r.exitCode) << r.err;
    const auto runs = runsWithManifest(quarantine());
    // Returns an empty path when there is no run, after the failed EXPECT above has given the
    // reason; indexing an empty list would be undefined.
    return runs.empty() ? "" : runs[0];
  }
  TempDir temp_;
};

TEST_F(QuarantineTest, ASecondProcessIsToldWhoHoldsTheLockAndChangesNothing) {
  // Two copies made before anything is swept: one shows how the BBS must look afterwards, the
  // other is a second BBS that uses the same quarantine.
  reliability::copyTree(bbs(), temp_ / "reference");
  reliability::copyTree(bbs(), temp_ / "other");
  std::vector<std::string> args = {"-K"};
  args.insert(args.end(), kLimits.begin(), kLimits.end());
  ASSERT_EQ(0, runIn(temp_ / "reference", "sh_sw", args).exitCode);

  // The sweep stops here with its locks held and its manifest written, but before it is done. It
  // stays stopped until finish() is called, so the cases below cannot race with it.
  PausedShelf first(bbs(), sweepArgs(quarantine()), "sweep-planned");
  ASSERT_TRUE(first.reached());
  const std::string run = runsWithManifest(quarantine()).at(0);
  // A snapshot of the whole temporary directory, covering both BBS copies and the quarantine, so a
  // stray change in any of them is caught.
  const auto during = filesAndRecords(temp_.path());
  const std::string holder = "in use by process " + std::to_string(first.pid()) + " since ";
  const struct {
    std::string dir;
    std::vector<std::string> args;
    std::string lock;  // the lock file named
  } cases[] = {
      {bbs(), sweepArgs(quarantine()), bbs() + "/shelf.lock"},
      {bbs(), sweepArgs(temp_ / "q2"), bbs() + "/shelf.lock"},
      {temp_ / "other", sweepArgs(quarantine()), quarantine() + "/shelf.lock"},
      {bbs(), {"restore", run}, bbs() + "/shelf.lock"},
      {temp_ / "other", {"quarantine", "purge", run}, quarantine() + "/shelf.lock"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    RunResult r = runIn(c.dir, "shelf", c.args);
    // 7 is the code for a lock held by another process, distinct from the 5 of a refusal by the
    // brake.
    EXPECT_EQ(7, r.exitCode) << label << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.lock + ": " + holder)) << label << r.err;
  }
  EXPECT_EQ(during, filesAndRecords(temp_.path())) << "a second process changed something";

  // Lets the stopped sweep go on. Its result must equal that of sh_sw, so the refused commands in
  // between have not disturbed it.
  RunResult done = first.finish();
  EXPECT_EQ(0, done.exitCode) << done.err;
  EXPECT_EQ(databases(temp_ / "reference"), databases(bbs()));
  EXPECT_EQ(diskFiles(temp_ / "reference"), diskFiles(bbs()));
  // Both locks are gone after a normal end.
  EXPECT_FALSE(reliability::exists(bbs() + "/shelf.lock"));
  EXPECT_FALSE(reliability::exists(quarantine() + "/shelf.lock"));
}

TEST_F(QuarantineTest, PurgeWaitsForARestoreToEnd) {
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  const std::string run = sweptRun();
  // Stops the restore as soon as it holds its locks, the earliest point at which a purge could
  // take the run away under it.
  PausedShelf restore(bbs(), {"restore", run}, "restore-locked");
  ASSERT_TRUE(restore.reached());
  // Run from outside the BBS directory, so the purge can be stopped only by the lock in the
  // quarantine.
  RunResult purge = runIn(temp_.path(), "shelf", {"quarantine", "purge", run});
  EXPECT_EQ(7, purge.exitCode) << purge.err;
  EXPECT_TRUE(std::filesystem::is_directory(run));
  // The restore goes on after the refused purge and must still find every file of the run.
  RunResult restored = restore.finish();
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

// One entry of a run's manifest, and the records the sweep copied for it.
struct RunEntry {
  // Position in the manifest's list of files. The copies in GALFILF.seq are in the same order, so
  // the index finds the record as well.
  size_t index = 0;
  // `origin` is the full path in the BBS, while `quarantined` is relative to the run's folder.
  std::string library, file, origin, quarantined;
  size_t keywords = 0;
  std::string record;  // its copy in GALFILF.seq
};

// The first entry of `run` with a quarantined file and keyword records.
RunEntry entryWithKeywords(const std::string& run) {
  // The script prints the fields on one line with blanks between them, and the stream reads them
  // back in the same order. This works only as long as no name or path holds a blank.
  std::istringstream line(python(
      "import json,sys\n"
      "m=json.load(open(sys.argv[1]))\n"
      "i=[i for i,f in enumerate(m['files']) if f['quarantined'] and f['keyword_records']][0]\n"
      "f=m['files'][i]\n"
      "print(i, f['library'], f['file'], f['origin'], f['quarantined'], f['keyword_records'])\n",
      reliability::readFile(run + "/manifest.json")));
  RunEntry e;
  line >> e.index >> e.library >> e.file >> e.origin >> e.quarantined >> e.keywords;
  std::vector<std::string> copies;
  EXPECT_TRUE(reliability::parseSequential(reliability::readFile(run + "/GALFILF.seq"), &copies));
  // at() throws if GALFILF.seq holds fewer records than the manifest has entries before this one.
  e.record = copies.at(e.index);
  return e;
}

// The file records of `bbs` of one library and disk name.
size_t recordsNamed(const std::string& bbs, const std::string& library, const std::string& file) {
  size_t n = 0;
  // Kept in a variable because the loop refers into it; a temporary would be destroyed before the
  // first round.
  const auto saved = databases(bbs);
  for (const std::string& r : saved.at("GALFILF.DAT")) {
    // In a file record the library takes bytes 0 to 8 and the disk name bytes 9 to 21. Tests below
    // write to the same offsets. The comparison adds 1 for a match and 0 otherwise.
    n += reliability::field(r, 0, 9) == library && reliability::field(r, 9, 13) == file;
  }
  return n;
}

// A tampering with a swept run, and what restore must then do.
struct Tampering {
  const char* name;
  std::function<void(const std::string& run, const RunEntry& e, const std::string& temp)> apply;
  const char* says;        // in the refusal's line
  // Set where the damage is to the folder and not to one file. The test then expects every entry
  // below that folder to be left out.
  bool wholeFolder = false;  // every file of the entry's run folder stays out
};

// The entries of `run` whose quarantined path is `path`, or starts with it
// when it ends in '/': their origins below `bbs` and their keyword records.
struct Refused {
  std::vector<std::string> origins;
  size_t keywords = 0;
};
// Has to be called before the tampering, as it reads the manifest and one of the cases rewrites an
// origin in it.
Refused entriesAt(const std::string& run, const std::string& bbs, const std::string& path) {
  std::istringstream lines(python(
      "import json,sys\n"
      "P='" + path + "'\n"
      "for f in json.load(open(sys.argv[1]))['files']:\n"
      "  q=f['quarantined']\n"
      "  if q and (q==P or (P.endswith('/') and q.startswith(P))):\n"
      "    print(f['keyword_records'], f['origin'])\n",
      reliability::readFile(run + "/manifest.json")));
  Refused r;
  size_t keywords = 0;
  std::string origin;
  while (lines >> keywords >> origin) {
    r.keywords += keywords;
    // Cuts off the BBS directory and the slash after it: with a BBS in /t/bbs, /t/bbs/GAMES/A.ZIP
    // becomes GAMES/A.ZIP, the form diskFiles uses for its keys.
    r.origins.push_back(origin.substr(bbs.size() + 1));
  }
  return r;
}

// Damages one entry of a fresh run in seven ways. Each time restore must name the entry, leave its
// file and all its records out, put the other entries back and end with 2.
TEST_F(QuarantineTest, RestoreLeavesATamperedEntryInTheQuarantineAndPutsBackTheRest) {
  reliability::copyTree(bbs(), temp_ / "base");
  const Tampering cases[] = {
      {"an origin outside the BBS",
       [](const std::string& run, const RunEntry& e, const std::string& temp) {
         // The directory named here does not exist. A restore that believed the manifest would
         // have to create it, and the snapshot of the scratch directory would show that.
         editManifest(run, "m['files'][" + std::to_string(e.index) + "]['origin']='" + temp +
                               "/outside/made/" + e.file + "'");
       },
       "is not where the library keeps it"},
      {"the run's folder a symlink to another folder",
       [](const std::string& run, const RunEntry& e, const std::string& temp) {
         const std::string folder = run + "/" + e.library;
         // The true files leave the run, and a link to a folder with a file of the same name takes
         // their place. Neither folder may be read from or emptied by restore.
         std::filesystem::rename(folder, temp + "/moved-folder");
         std::filesystem::create_directories(temp + "/elsewhere");
         reliability::writeFile(temp + "/elsewhere/" + e.file, "not the sweep's");
         std::filesystem::create_directory_symlink(temp + "/elsewhere", folder);
       },
       "is a symbolic link", true},
      {"the quarantined file a symlink to a secret",
       [](const std::string& run, const RunEntry& e, const std::string& temp) {
         // Following this link would copy a text from outside into a library, where callers could
         // download it.
         reliability::writeFile(temp + "/secret", "the sysop's password");
         std::filesystem::remove(run + "/" + e.quarantined);
         std::filesystem::create_symlink(temp + "/secret", run + "/" + e.quarantined);
       },
       "in the run is a symbolic link"},
      {"a changed file",
       [](const std::string& run, const RunEntry& e, const std::string&) {
         // The name and place stay right, so only the checksum in the manifest can tell that the
         // content is different.
         reliability::writeFile(run + "/" + e.quarantined, "changed in the quarantine");
       },
       "its checksum differs from the manifest's"},
      {"a quarantined file deleted by hand",
       [](const std::string& run, const RunEntry& e, const std::string&) {
         std::filesystem::remove(run + "/" + e.quarantined);
       },
       "is missing from the run"},
      {"a record copy renamed",
       [](const std::string& run, const RunEntry& e, const std::string&) {
         std::vector<std::string> copies;
         // An ASSERT may stand here because the lambda returns nothing. It leaves only the lambda,
         // and the test goes on with its checks.
         ASSERT_TRUE(reliability::parseSequential(reliability::readFile(run + "/GALFILF.seq"), &copies));
         std::string& r = copies.at(e.index);
         // Clears all 13 bytes of the name first; otherwise the end of a longer old name would
         // stay behind the 8 characters of the new one.
         std::fill(r.begin() + 9, r.begin() + 22, '\0');
         std::copy_n("EVIL.EXE", 8, r.begin() + 9);
         reliability::writeFile(run + "/GALFILF.seq", reliability::sequential(copies));
       },
       "is not the manifest's"},
      {"a forged keyword record",
       [](const std::string& run, const RunEntry& e, const std::string&) {
         // A keyword record is 35 bytes: 13 for the file, 9 for the library and 13 for the
         // keyword. The file comes before the library here, the other way round than in a file
         // record.
         std::string forged(35, '\0');
         std::copy(e.file.begin(), e.file.end(), forged.begin());
         std::copy(e.library.begin(), e.library.end(), forged.begin() + 13);
         std::copy_n("FORGED", 6, forged.begin() + 22);
         // Adds one record behind the real ones. The number of keyword records then no longer
         // agrees with the manifest, and none of the entry's keywords is put back.
         reliability::writeFile(run + "/GALFILK.seq",
                                reliability::readFile(run + "/GALFILK.seq") +
                                    reliability::sequential({forged}));
       },
       "keyword records in GALFILK.seq are"},
  };
  for (const Tampering& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the untouched copy and without a quarantine, so the damage of one
    // case cannot reach the next.
    std::filesystem::remove_all(bbs());
    std::filesystem::remove_all(quarantine());
    reliability::copyTree(temp_ / "base", bbs());
    const auto records = databases(bbs());
    const auto disk = diskFiles(bbs());
    const std::string run = sweptRun();
    const RunEntry e = entryWithKeywords(run);
    // With the trailing slash every entry in the library's folder is meant; without it only those
    // with this very path.
    const Refused out = entriesAt(run, bbs(), c.wholeFolder ? e.library + "/" : e.quarantined);
    TempDir scratch;
    c.apply(run, e, scratch.path());
    // Taken after the tampering, which itself writes into this directory, so that only changes
    // made by restore are seen.
    const auto scratchBefore = reliability::snapshot(scratch.path());

    RunResult r = shelf({"restore", run});
    EXPECT_EQ(2, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Lib: " + e.library + " file \"" + e.file + "\"")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the run is partly restored")) << r.err;
    EXPECT_EQ(scratchBefore, reliability::snapshot(scratch.path())) << "restore touched a place outside";
    // Everything else is back; the entry's records and file stay out.
    auto expectedDisk = disk;
    // What is expected is the disk as it was before the sweep, less the files of the refused
    // entries.
    for (const std::string& origin : out.origins) expectedDisk.erase(origin);
    EXPECT_EQ(expectedDisk, diskFiles(bbs()));
    // `e` was read before the tampering, so this is the true origin even where the manifest now
    // names another.
    EXPECT_FALSE(reliability::exists(e.origin));
    EXPECT_EQ(0u, recordsNamed(bbs(), e.library, e.file));
    // The renamed copy must not come in under its new name either.
    EXPECT_EQ(0u, recordsNamed(bbs(), e.library, "EVIL.EXE"));
    EXPECT_EQ(records.at("GALFILF.DAT").size() - out.origins.size(),
              databases(bbs()).at("GALFILF.DAT").size());
    // Keyword records stay out together with their file record, or they would point to a file the
    // BBS does not have.
    EXPECT_EQ(records.at("GALFILK.DAT").size() - out.keywords, databases(bbs()).at("GALFILK.DAT").size());
    RunResult list = runIn(temp_.path(), "shelf", {"quarantine", "list", quarantine()});
    EXPECT_NE(std::string::npos, list.out.find("partly restored")) << list.out;
  }
}

TEST_F(QuarantineTest, RestoreLeavesANewUploadOfTheSameNameAlone) {
  const std::string run = sweptRun();
  const RunEntry e = entryWithKeywords(run);
  // Starts from the swept record, so the library and name are the same, and changes only the
  // downloads in bytes 30 to 39. The record is then another one under an old name.
  std::string upload = e.record;
  std::fill(upload.begin() + 30, upload.begin() + 40, '\0');
  std::copy_n("12", 2, upload.begin() + 30);
  recman::Handle h = 0;
  ASSERT_EQ(recman::kOk, recman::open(bbs() + "/GALFILF.DAT", &h));
  // Goes in through the record manager, like a record added by the BBS. The record is passed as
  // its raw bytes, zero padding included.
  ASSERT_EQ(recman::kOk, recman::insert(h, std::span(reinterpret_cast<const uint8_t*>(upload.data()),
                                                     upload.size())));
  recman::close(h);
  // The place on disk is taken as well, so restore would have to overwrite a file to put the old
  // one back.
  reliability::writeFile(e.origin, "the new upload");

  RunResult r = shelf({"restore", run});
  EXPECT_EQ(2, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("a new upload")) << r.err;
  // One record and not two: the old one was not added beside that of the upload.
  EXPECT_EQ(1u, recordsNamed(bbs(), e.library, e.file));
  EXPECT_EQ("the new upload", reliability::readFile(e.origin));
  // The swept file is not lost. It stays in the run, where it can still be fetched.
  EXPECT_TRUE(reliability::exists(run + "/" + e.quarantined));
}

// A quarantine on another file system where the machine has one (a tmpfs
// at /dev/shm), else the same path forced by the cross-device fault.
class OtherFileSystem {
 public:
  // Two paths are on different file systems when their st_dev differ. dir_ stays empty if /dev/shm
  // is missing, is on the same file system or cannot be written to.
  explicit OtherFileSystem(const std::string& near) {
    struct stat here{}, shm{};
    std::string pattern = "/dev/shm/shelf-q-XXXXXX";
    if (::stat(near.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev && ::mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
    }
  }
  ~OtherFileSystem() {
    // Without this test a failed set-up would end in removing an empty path. The directory lies
    // outside the TempDir of the test, so nothing else would clear it away.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // The sweep creates the folder q itself, just as it does below the fixture's directory.
  std::string quarantine(const std::string& fallback) const { return dir_.empty() ? fallback : dir_ + "/q"; }

 private:
  std::string dir_;
};

// Across file systems a file goes back through a temporary of restore's
// own; a file that happens to be called like one is never touched.
TEST_F(QuarantineTest, AMoveAcrossFileSystemsTouchesNoFileOfItsTemporaryName) {
  const auto records = sortedDatabases(bbs());
  auto disk = diskFiles(bbs());
  // Must live until the restore is done, as its destructor deletes the quarantine.
  const OtherFileSystem other(bbs());
  const std::string q = other.quarantine(quarantine());
  reliability::RunOptions options;
  options.dir = bbs();
  // Set for both commands and on every machine, so the path that copies files is taken even where
  // no second file system was found.
  options.env = {"SHELF_TEST_FAULT=cross-device"};
  std::vector<std::string> argv = {SHELF_HOOKED};
  const std::vector<std::string> sweep = sweepArgs(q);
  argv.insert(argv.end(), sweep.begin(), sweep.end());
  RunResult swept = reliability::run(argv, options);
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  const std::string run = runsWithManifest(q).at(0);
  const RunEntry e = entryWithKeywords(run);
  // Lies right beside the place the file has to return to, under a name a temporary for it could
  // well have. It is added to the expected disk, so overwriting or deleting it fails the
  // comparison.
  reliability::writeFile(e.origin + ".part", "a file of the sysop's");
  disk[e.origin.substr(bbs().size() + 1) + ".part"] = "a file of the sysop's";

  RunResult restored = reliability::run({SHELF_HOOKED, "restore", run}, options);
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

// The number of `run`'s entries with a file in the quarantine.
size_t quarantinedFiles(const std::string& run) {
  // Counts entries whose quarantined path is not empty, so a record swept without a disk file does
  // not count. stoul ignores the line end that print adds.
  return std::stoul(python("import json,sys\n"
                           "print(sum(1 for f in json.load(open(sys.argv[1]))['files'] if f['quarantined']))\n",
                           reliability::readFile(run + "/manifest.json")));
}

// A restore killed once its files are back in place, before the run's
// names of them go, leaves each file with both names; the same restore
// again finishes it, and the BBS is as before the sweep.
TEST_F(QuarantineTest, ARestoreKilledBetweenPlacingAndDroppingIsFinishedByRunningItAgain) {
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  const std::string run = sweptRun();
  const size_t quarantined = quarantinedFiles(run);
  // With no file in the run the counts below would all be 0 and prove nothing.
  ASSERT_GT(quarantined, 0u);
  {
    // The inner block ends the stopped process: it is killed when `killed` goes out of scope, and
    // its locks are left to the next command.
    PausedShelf killed(bbs(), {"restore", run}, "restore-files-placed");
    ASSERT_TRUE(killed.reached());
    EXPECT_EQ(disk, diskFiles(bbs()));
    size_t stillInRun = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run)) {
      // The manifest and the record copies lie directly in the run's folder and are skipped; what
      // lies deeper are the swept files.
      stillInRun += entry.is_regular_file() && entry.path().parent_path() != run;
    }
    // Together with the comparison of the disk above this shows that each file has both names at
    // this point, so a kill here loses none.
    EXPECT_EQ(quarantined, stillInRun);
  }  // killed
  // Expects 0 and not 7, so a lock left by a process that is gone does not stop the second
  // restore.
  RunResult again = shelf({"restore", run});
  EXPECT_EQ(0, again.exitCode) << again.err;
  // The files are counted as in place already and not as moved, since the first restore had put
  // them there.
  EXPECT_NE(std::string::npos, again.out.find(", 0 files (" + std::to_string(quarantined) +
                                              " in place already)")) << again.out;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

TEST_F(QuarantineTest, AFinishedRunCountsOnlyTheFilesItMoves) {
  {
    // The first sweep dies with one file in the quarantine and the rest still in the libraries.
    PausedShelf killed(bbs(), sweepArgs(quarantine()), "sweep-file-moved");
    ASSERT_TRUE(killed.reached());
  }  // killed after its first file
  const std::string run = runsWithManifest(quarantine()).at(0);
  RunResult r = shelf(sweepArgs(quarantine()));
  EXPECT_EQ(0, r.exitCode) << r.err;
  // The second sweep finishes the same run. Of N files in the manifest it moves N - 1 and reports
  // the one it found there.
  EXPECT_NE(std::string::npos, r.out.find(std::to_string(quarantinedFiles(run) - 1) +
                                          " files ("))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("moved in, 1 in it already")) << r.out;
}

TEST_F(QuarantineTest, TheBrakeCountsTheRunsOfTheLastDay) {
  // -A 1500 takes 283 of the 900 files, -A 1000 217 more: each alone stays
  // under half of what it looks at, together they are more than half.
  const auto sweepAged = [&](const std::string& days) {
    return shelf({"sweep", "-A", days, "--quarantine", quarantine()});
  };
  // 283 of 900 is about 31%, so the first sweep passes by itself.
  ASSERT_EQ(0, sweepAged("1500").exitCode);
  const std::string first = runsWithManifest(quarantine()).at(0);
  RunResult refused = sweepAged("1000");
  EXPECT_EQ(5, refused.exitCode) << refused.err;
  // 217 of the 617 files left is about 35% and would pass too. Counted with the earlier run it is
  // 283 + 217 = 500 out of 617 + 283 = 900, about 56%.
  EXPECT_NE(std::string::npos, refused.err.find("217 of 617 files would go, and the runs of the "
                                                "last 24 hours in this quarantine removed 283: "
                                                "500 of 900, more than 50%"))
      << refused.err;
  // A run of two days ago is not counted.
  editManifest(first, "m['created_unix']-=2*86400");
  ASSERT_EQ(0, sweepAged("1000").exitCode);
  // Nor is a run that was restored.
  const std::string second = runsWithManifest(quarantine()).at(0);
  ASSERT_EQ(0, shelf({"restore", second}).exitCode);
  // Back within the last day, so the run is passed over for having been restored and not for its
  // age.
  editManifest(first, "m['created_unix']+=2*86400");
  ASSERT_EQ(0, shelf({"restore", first}).exitCode);
  // All 900 files are back. -A 1200 takes at least the 283 that -A 1500 took; if the two restored
  // runs still counted, at least 783 of 1,400 would be over the limit.
  RunResult again = sweepAged("1200");
  EXPECT_EQ(0, again.exitCode) << again.err;
}

TEST_F(QuarantineTest, AnUnreadableRunIsPassedOverAndPurgedOnlyWithForce) {
  // Named like a run and holding a manifest, but one of another format. One such folder must not
  // keep the other runs from being used.
  const std::string odd = quarantine() + "/20200101-000000";
  std::filesystem::create_directories(odd);
  reliability::writeFile(odd + "/manifest.json", "{\"format\":\"something else\"}");
  RunResult swept = shelf(sweepArgs(quarantine()));
  EXPECT_EQ(0, swept.exitCode) << swept.err;
  // The sweep names the folder it could not read and still ends with 0.
  EXPECT_NE(std::string::npos, swept.err.find(odd + ": not a readable shelf run")) << swept.err;
  RunResult list = shelf({"quarantine", "list", quarantine()});
  EXPECT_EQ(0, list.exitCode) << list.err;
  EXPECT_NE(std::string::npos, list.err.find("passed over")) << list.err;
  // The real run is listed on standard output, while the note about the other goes to standard
  // error.
  EXPECT_NE(std::string::npos, list.out.find("complete")) << list.out;
  RunResult refused = shelf({"quarantine", "purge", odd});
  EXPECT_EQ(2, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.err.find("--force deletes it")) << refused.err;
  EXPECT_TRUE(std::filesystem::exists(odd));
  // A manifest.json is there, even if unreadable, and that is enough for --force. A folder without
  // one is refused even then, as the next test shows.
  EXPECT_EQ(0, shelf({"quarantine", "purge", "--force", odd}).exitCode);
  EXPECT_FALSE(std::filesystem::exists(odd));
}

TEST_F(QuarantineTest, PurgeDeletesOnlyRunsAndAsksForForceWhereFilesWereNeverRestored) {
  const std::string run = sweptRun();
  const RunEntry e = entryWithKeywords(run);
  // Partly restored: one file is kept back by a file at its place.
  reliability::writeFile(e.origin, "a new upload");
  ASSERT_EQ(2, shelf({"restore", run}).exitCode);
  // The size is read from the run, as the message has to give the bytes that a purge would
  // destroy.
  const std::string bytes = std::to_string(reliability::readFile(run + "/" + e.quarantined).size());
  // Looks like a run by its name only. Purge has to go by the manifest and must not delete it, not
  // even with --force.
  const std::string lookalike = quarantine() + "/20261201-120000";
  std::filesystem::create_directories(lookalike + "/keep");
  reliability::writeFile(lookalike + "/keep/me", "a sysop's file");
  const std::string linked = quarantine() + "/20261201-130000";
  // Also named like a run. Following the link would lead purge to a folder it was not given.
  std::filesystem::create_directory_symlink(lookalike, linked);
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
    bool runGone;
  } cases[] = {
      {{"--older-than", "3650", lookalike}, 2, lookalike + ": holds no manifest.json", false},
      {{"--force", lookalike}, 2, lookalike + ": holds no manifest.json", false},
      {{linked}, 2, linked + ": not a quarantine run", false},
      {{"--older-than", "1", run}, 0, "", false},
      {{run}, 2, run + ": it is partly restored; it holds 1 files (" + bytes + " bytes) never restored",
       false},
      {{"--force", run}, 0, "", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"quarantine", "purge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Run outside any BBS directory, so purge works with nothing but the path of the run.
    RunResult r = runIn(temp_.path(), "shelf", args);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args.back() << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    EXPECT_EQ(!c.runGone, std::filesystem::exists(run)) << c.args.back();
  }
  // Checked after all cases, so it covers the direct path, the link and --force together.
  EXPECT_EQ("a sysop's file", reliability::readFile(lookalike + "/keep/me"));
}

// A quarantine that is the BBS directory, or a library's directory or
// inside one, is refused by the sweep, the run, its dry run and its check,
// from the command line or the policy file: one line naming the library,
// exit code 1, nothing changed. A symbolic link, "..", and a library whose
// DOS directory is spelled in another case than the host's lead to the
// same refusal; a folder beside the libraries is fine.
TEST(QuarantinePlace, InsideALibraryOrTheBbsDirectoryIsRefused) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  const std::string old = bbs::storedDateDaysAgo(900);
  std::filesystem::create_directories(bbs + "/GAMES");
  std::filesystem::create_directories(bbs + "/UTILS");
  // The library GAMES is entered as ".\games" while the directory on disk is GAMES, so comparing
  // the spelling alone would miss that they are the same.
  bbs::makeDatabases(bbs, {{"GAMES", "OLD.ZIP", old, "0"}, {"UTILS", "OLD.EXE", old, "0"}},
                     {{"GAMES", ".\\games"}, {"UTILS", "UTILS\\"}}, {});
  reliability::writeFile(bbs + "/GAMES/OLD.ZIP", "a game");
  reliability::writeFile(bbs + "/UTILS/OLD.EXE", "a tool");
  // A way into UTILS from outside the BBS: neither the path nor its text shows that it ends in a
  // library.
  std::filesystem::create_directory_symlink(bbs + "/UTILS", temp / "tools");
  const std::string advice = "; keep it outside the BBS's libraries";
  const std::string games = " the directory of library GAMES (" + bbs + "/GAMES)" + advice;
  const std::string utils = " the directory of library UTILS (" + bbs + "/UTILS)" + advice;
  const struct {
    std::string quarantine;
    std::string says;  // what the quarantine is
  } refused[] = {
      {".", "is the BBS directory" + advice},
      {bbs, "is the BBS directory" + advice},
      {"GAMES", "is" + games},
      {"GAMES/q", "is inside" + games},
      {bbs + "/GAMES/deep/er/q", "is inside" + games},
      {"UTILS/../GAMES/q", "is inside" + games},
      {temp / "tools", "is" + utils},
      {temp / "tools/q", "is inside" + utils},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.quarantine);
    // The quarantine is on the third line of this text, which is the number expected in the
    // message of the policy file.
    reliability::writeFile(bbs + "/shelf.toml",
                           "[sweep]\nage = 365\nquarantine = \"" + c.quarantine + "\"\n");
    // Taken after the policy file is written, so the file belongs to both sides of the comparison.
    const auto before = filesAndRecords(temp.path());
    RunResult swept = runIn(bbs, "shelf", {"sweep", "-A", "365", "--quarantine", c.quarantine});
    EXPECT_EQ(1, swept.exitCode);
    // The whole of standard error is compared and not just a part, which makes sure that there is
    // exactly one line. It repeats the path as it was given, but names the library's directory in
    // full.
    EXPECT_EQ("shelf: the quarantine " + c.quarantine + " " + c.says + "\n", swept.err);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"run"}, {"run", "--dry-run"}, {"run", "--check"}}) {
      SCOPED_TRACE(args.back());
      RunResult r = runIn(bbs, "shelf", args);
      EXPECT_EQ(1, r.exitCode);
      EXPECT_EQ("shelf: shelf.toml:3: [sweep] quarantine " + c.says + "; nothing done\n", r.err);
      EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(before, filesAndRecords(temp.path()));
  }
  // A folder in the BBS directory beside the libraries is allowed, though the BBS directory itself
  // is not. GAMES2 begins with the same letters as GAMES, so the check has to compare whole path
  // parts.
  for (const std::string fine : {"q", "../q", "GAMES2/q"}) {
    SCOPED_TRACE(fine);
    // Both files of the BBS go, which the brake would refuse without --force.
    RunResult r = runIn(bbs, "shelf", {"sweep", "-A", "365", "--force", "--quarantine", fine});
    EXPECT_EQ(0, r.exitCode) << r.err;
    // Puts the files back, or the next round would find nothing to sweep.
    ASSERT_EQ(0, runIn(bbs, "shelf", {"restore", runsWithManifest(bbs + "/" + fine).at(0)}).exitCode);
  }
}

// A disk file that is a symbolic link holds no bytes of the library's: the
// sweep moves the link and counts 0 for it, and the list counts the same.
TEST(QuarantineList, CountsTheBytesTheSweepCounted) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  const std::string old = bbs::storedDateDaysAgo(900);
  std::filesystem::create_directories(bbs + "/GAMES");
  bbs::makeDatabases(bbs, {{"GAMES", "FILE.ZIP", old, "0"}, {"GAMES", "LINK.ZIP", old, "0"}},
                     {{"GAMES", "GAMES"}}, {});
  // Exactly 10 bytes, the number expected in the output of both the sweep and the list.
  reliability::writeFile(bbs + "/GAMES/FILE.ZIP", "ten bytes.");
  reliability::writeFile(temp / "elsewhere.zip", std::string(5000, 'x'));
  // The target has 5,000 bytes, so a count that followed the link would give 5,010.
  std::filesystem::create_symlink(temp / "elsewhere.zip", bbs + "/GAMES/LINK.ZIP");
  RunResult swept = runIn(bbs, "shelf", {"sweep", "-A", "365", "--force", "--quarantine", "../q"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  // Two files are moved although only one has bytes that count: the link itself goes into the
  // quarantine.
  EXPECT_NE(std::string::npos, swept.out.find(" 2 files (10 bytes) moved in")) << swept.out;
  RunResult list = runIn(bbs, "shelf", {"quarantine", "list", "../q"});
  ASSERT_EQ(0, list.exitCode) << list.err;
  // FILES 2, BYTES 10, none restored, 2 left.
  EXPECT_NE(std::string::npos, list.out.find("-A 365      2     10         0     2  ")) << list.out;
}

}  // namespace
}  // namespace shelftest
