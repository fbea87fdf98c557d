// What shelf's sweep, preview and plan never touch, whatever a record
// names: the BBS's own files (a library whose directory is the BBS
// directory), files inside a quarantine, a file that another library's
// record still names (through another spelling of its folder, a symlinked
// folder or ".."), and the files of a library whose directory is not there.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using nlohmann::json;
using reliability::TempDir;

// One file record in the tests' own terms: `age` is days before today and `downloads` a plain
// count, so both can be read straight against the -A and -D limits. makeRecords turns them into
// the strings that a bbs::FileRow takes.
struct Row {
  std::string library;
  std::string disk;
  int age;
  int downloads;
};

// Writes databases and no disk files, so a test has to create the files its records name. The one
// keyword record belongs to BBS/OLD.TXT, which is why a sweep of other libraries reports 0 keyword
// records removed.
void makeRecords(const std::string& dir, const std::vector<Row>& rows,
                 const std::vector<bbs::LibraryRow>& libraries) {
  std::vector<bbs::FileRow> files;
  for (const Row& r : rows) {
    files.push_back({r.library, r.disk, bbs::storedDateDaysAgo(r.age), std::to_string(r.downloads)});
  }
  // The directory has to exist before the databases are written, and the tests that put further
  // files into it rely on that too.
  std::filesystem::create_directories(dir);
  bbs::makeDatabases(dir, files, libraries, {{"OLD.TXT", "BBS", "OLD"}});
}

// "LIBRARY/FILE state" of each candidate of preview with `limits`, and the
// bytes it says a sweep frees.
std::vector<std::string> previewStates(const std::string& dir, std::vector<std::string> limits,
                                       uint64_t* bytes) {
  // `limits` is taken by value because the subcommand and format are put in front of it here, and
  // the caller's list must stay as it was.
  limits.insert(limits.begin(), {"preview", "--format", "json"});
  RunResult r = runIn(dir, "shelf", limits);
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // returns one. After a failed run the parse or an at() below may throw, which gtest also reports
  // as a failure.
  EXPECT_EQ(0, r.exitCode) << r.err;
  const json doc = json::parse(r.out);
  std::vector<std::string> states;
  for (const json& c : doc.at("candidates")) {
    states.push_back(c.at("library").get<std::string>() + "/" + c.at("file").get<std::string>() +
                     " " + c.at("state").get<std::string>());
  }
  *bytes = doc.at("total").at("bytes").get<uint64_t>();
  // The order is the one preview printed. A test that compares without sorting therefore checks
  // that order as well.
  return states;
}

// The LIBRARY/FILE of each planned file, and the bytes the plan frees.
std::vector<std::string> plannedFiles(const std::string& dir, std::vector<std::string> args,
                                      int exitCode, uint64_t* bytes) {
  // --force goes into each plan made here, so these plans are not the ones to use for testing a
  // refusal. The callers add limits or a size goal after it.
  args.insert(args.begin(), {"plan", "--force", "--format", "json"});
  RunResult r = runIn(dir, "shelf", args);
  // The expected code is a parameter because a plan can print a full document and still exit
  // non-zero: the calls with a size goal expect 6, the call with plain limits expects 0.
  EXPECT_EQ(exitCode, r.exitCode) << r.err;
  const json doc = json::parse(r.out);
  std::vector<std::string> names;
  for (const json& f : doc.at("files")) {
    names.push_back(f.at("library").get<std::string>() + "/" + f.at("file").get<std::string>());
  }
  *bytes = doc.at("total").at("bytes_freed").get<uint64_t>();
  return names;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A library whose directory is the BBS directory, with old, never
// downloaded records named after the BBS's own files (in any case).
TEST(ShelfUntouched, TheBbsOwnFilesStayWhateverARecordSays) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  // These are the names as the records spell them. Two differ in case from the disk: "galfill.dat"
  // stands for GALFILL.DAT and "SHELF.TOML" for the shelf.toml written below, so a case-sensitive
  // comparison would miss them.
  const std::vector<std::string> own = {"GALFILF.DAT", "GALFILK.DAT", "galfill.dat", "shelf.lock",
                                        "SHELF.TOML",  "CATASTRO.TXT", "SH_SW.TXT"};
  std::vector<Row> rows;
  for (const std::string& name : own) rows.push_back({"BBS", name, 3000, 0});
  // The control: as old and as little downloaded as the seven names above, but an ordinary file,
  // so it shows that the sweep does work in this library.
  rows.push_back({"BBS", "OLD.TXT", 3000, 0});
  // At 10 days this record is under the 365 day limit, so it is no candidate and is missing from
  // the expected states.
  rows.push_back({"GAMES", "NEW.ZIP", 10, 0});
  makeRecords(bbs, rows, {{"BBS", "."}, {"GAMES", ""}});
  bbs::writeFile(bbs + "/GAMES/NEW.ZIP", "new");
  bbs::writeFile(bbs + "/OLD.TXT", std::string(700, 'o'));
  bbs::writeFile(bbs + "/CATASTRO.TXT", "01/01/26 BTRIEVE OPEN ERROR\n");
  bbs::writeFile(bbs + "/SH_SW.TXT", "help\n");
  bbs::writeFile(bbs + "/shelf.lock", "");
  // The limits equal the -D 1 -A 365 given by hand below. The file is both the policy that `shelf
  // run` reads at the end and one of the files a record names.
  bbs::writeFile(bbs + "/shelf.toml",
                 "[sweep]\ndownloads = 1\nage = 365\nmax_share = 100\nquarantine = \"../q\"\n");
  // Taken before the first shelf command, so the comparison after restore also covers anything
  // preview or plan might have changed.
  const auto records = sortedDatabases(bbs);

  uint64_t bytes = 0;
  auto states = previewStates(bbs, {"-D", "1", "-A", "365"}, &bytes);
  std::vector<std::string> expected = {"BBS/OLD.TXT present"};
  for (const std::string& name : own) expected.push_back("BBS/" + name + " the BBS's own file");
  std::sort(states.begin(), states.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, states);
  // 700 is OLD.TXT alone. CATASTRO.TXT and SH_SW.TXT are not empty, so counting either of them
  // would raise the total.
  EXPECT_EQ(700u, bytes) << "the BBS's own files are never counted as freed";

  // The plan leaves the own-file records out entirely, where preview lists them with a state. With
  // OLD.TXT as the one file it can offer, the goal ends in exit code 6.
  EXPECT_EQ((std::vector<std::string>{"BBS/OLD.TXT"}),
            plannedFiles(bbs, {"--keep-under", "1K"}, 6, &bytes));

  RunResult swept = runIn(bbs, "shelf", {"sweep", "-D", "1", "-A", "365", "--force",
                                         "--quarantine", temp / "q"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  // The record still goes although the file stays: leaving a file alone and keeping its record are
  // separate decisions.
  EXPECT_TRUE(contains(swept.err, "Lib: BBS file \"GALFILK.DAT\": it is the BBS's own GALFILK.DAT: "
                                  "its record goes, the file stays"))
      << swept.err;
  EXPECT_TRUE(contains(swept.err, "\"galfill.dat\": it is the BBS's own GALFILL.DAT")) << swept.err;
  // 8 records are the seven own names and OLD.TXT, the keyword record is OLD.TXT's, and the one
  // file moved is its 700 bytes.
  EXPECT_TRUE(contains(swept.out, "8 file records and 1 keyword records removed, 1 files (700 "
                                  "bytes) moved in"))
      << swept.out;
  // Names as they are on the disk, not as the records spell them, since the check may run on a
  // case-sensitive file system.
  for (const char* name : {"GALFILF.DAT", "GALFILK.DAT", "GALFILL.DAT", "CATASTRO.TXT",
                           "SH_SW.TXT", "shelf.toml"}) {
    EXPECT_TRUE(reliability::exists(bbs + "/" + name)) << name;
  }
  EXPECT_FALSE(reliability::exists(bbs + "/OLD.TXT"));
  EXPECT_EQ(0, runIn(bbs, "sh_sw", {"-d", "-a"}).exitCode) << "the databases still open";

  // at(0) is the run just made, the first in this quarantine. If the sweep had left no manifest,
  // at() would throw rather than restore something else.
  RunResult restored = runIn(bbs, "shelf", {"restore", runsWithManifest(temp / "q").at(0)});
  ASSERT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs));
  EXPECT_EQ(std::string(700, 'o'), reliability::readFile(bbs + "/OLD.TXT"));

  // The nightly run keeps its own policy file too.
  RunResult run = runIn(bbs, "shelf", {"run"});
  // Restore has put all eight records back, so this run meets the same candidates again, now with
  // limits from shelf.toml and no --force.
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_TRUE(contains(run.err, "it is the BBS's own shelf.toml")) << run.err;
  EXPECT_TRUE(reliability::exists(bbs + "/shelf.toml"));
  // The policy file must still be there and usable after a run that had a record naming it.
  EXPECT_EQ(0, runIn(bbs, "shelf", {"run", "--check"}).exitCode);
}

// A library whose directory lies inside a quarantine, a run of another one
// or the sweep's own (even before it holds a run): its files stay.
TEST(ShelfUntouched, NothingInsideAQuarantineIsMoved) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  // QLIB lies in a subfolder of an old run and QRUN at the top of that run, so both depths are
  // tried. HERE lies in the folder that the sweep below gets as its own quarantine.
  makeRecords(bbs, {{"QLIB", "X.ZIP", 3000, 0}, {"QRUN", "Y.ZIP", 3000, 0},
                    {"HERE", "Z.ZIP", 3000, 0}},
              {{"QLIB", "..\\old-q\\20200101-000000\\GAMES"},
               {"QRUN", "..\\old-q\\20200101-000000"},
               {"HERE", "..\\q\\HERE"}});
  // The manifest is what makes old-q/20200101-000000 a run. temp/q gets none, so at first nothing
  // on the disk marks it as a quarantine.
  bbs::writeFile(temp / "old-q/20200101-000000/manifest.json", "{}");
  bbs::writeFile(temp / "old-q/20200101-000000/GAMES/X.ZIP", "x");
  bbs::writeFile(temp / "old-q/20200101-000000/Y.ZIP", "y");
  bbs::writeFile(temp / "q/HERE/Z.ZIP", "z");
  uint64_t bytes = 0;
  // Preview is not given --quarantine, so it reports HERE/Z.ZIP as present, while the sweep below,
  // which is told of temp/q, leaves that file alone.
  EXPECT_EQ((std::vector<std::string>{"HERE/Z.ZIP present", "QLIB/X.ZIP the BBS's own file",
                                      "QRUN/Y.ZIP the BBS's own file"}),
            previewStates(bbs, {"-A", "365"}, &bytes))
      << "preview knows no quarantine but those that hold runs";
  RunResult swept =
      runIn(bbs, "shelf", {"sweep", "-A", "365", "--force", "--quarantine", temp / "q"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  // One line of stderr for each of the three records, so no file is passed over in silence and no
  // other warning appears.
  EXPECT_EQ(3, std::count(swept.err.begin(), swept.err.end(), '\n')) << swept.err;
  // The message shows the resolved folder: the record's "..\old-q\..." has become a plain path
  // without ".." or backslashes.
  EXPECT_TRUE(contains(swept.err, "\"X.ZIP\": it lies inside a quarantine (" +
                                      std::string(temp / "old-q/20200101-000000/GAMES") + ")"))
      << swept.err;
  for (const char* file : {"old-q/20200101-000000/GAMES/X.ZIP", "old-q/20200101-000000/Y.ZIP",
                           "q/HERE/Z.ZIP"}) {
    EXPECT_TRUE(reliability::exists(temp / file)) << file;
  }
}

// One library holds two records of one name (an upload listed twice), an
// old unwanted one and a new popular one: the sweep takes the old record and
// leaves the file, and restore puts the record back beside its twin, which
// is no new upload. One more record of that name after the sweep is one.
TEST(ShelfUntouched, ARecordWithATwinInItsLibraryComesBack) {
  for (const bool uploadedAgain : {false, true}) {
    SCOPED_TRACE(uploadedAgain ? "uploaded again" : "as swept");
    TempDir temp;
    const std::string bbs = temp / "bbs";
    // With -D 5 -A 365 the first record (3000 days, 0 downloads) is a candidate and the second (30
    // days, 500 downloads) is not, though library and name are the same.
    makeRecords(bbs, {{"LIB", "X.ZIP", 3000, 0}, {"LIB", "X.ZIP", 30, 500}}, {{"LIB", "LIB"}});
    bbs::writeFile(bbs + "/LIB/X.ZIP", "the one file");
    // Not const: this holds the records expected after restore, and the "uploaded again" pass
    // replaces them below.
    std::vector<std::string> files = reliability::savedRecords(bbs + "/GALFILF.DAT");
    const std::vector<std::string> keywords = reliability::savedRecords(bbs + "/GALFILK.DAT");
    RunResult swept =
        runIn(bbs, "shelf", {"sweep", "-D", "5", "-A", "365", "--force", "--quarantine", temp / "q"});
    ASSERT_EQ(0, swept.exitCode) << swept.err;
    const std::vector<std::string> left = reliability::savedRecords(bbs + "/GALFILF.DAT");
    // ASSERT because left[0] is read below. One record left also shows that the sweep told the
    // twins apart by more than library and name.
    ASSERT_EQ(1u, left.size());
    if (uploadedAgain) {
      const std::string upload = temp / "upload.seq";
      // The load file holds the record's length, a comma, the record's bytes and a line end.
      // Loading a copy of the surviving record brings the count back to two, as before the sweep,
      // so a check that only counts records would be fooled.
      bbs::writeFile(upload, std::to_string(left[0].size()) + "," + left[0] + "\r\n");
      RunResult load = reliability::run(
          {reliability::binPath("recutil"), "load", bbs + "/GALFILF.DAT", upload}, {});
      ASSERT_EQ(0, load.exitCode) << load.err;
    }
    RunResult restored = runIn(bbs, "shelf", {"restore", runsWithManifest(temp / "q").at(0)});
    std::vector<std::string> after = reliability::savedRecords(bbs + "/GALFILF.DAT");
    if (uploadedAgain) {
      // The refusal must also leave the database as it is: the expected records are the survivor
      // and its copy, without the swept one.
      EXPECT_NE(0, restored.exitCode);
      EXPECT_TRUE(contains(restored.err, "holds another record of that library and name now"))
          << restored.err;
      files = {left[0], left[0]};
    } else {
      EXPECT_EQ(0, restored.exitCode) << restored.err;
      EXPECT_EQ(keywords.size(), reliability::savedRecords(bbs + "/GALFILK.DAT").size());
    }
    // Both sides are sorted because a restored record need not come back at its old position.
    std::sort(files.begin(), files.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(files, after);
    EXPECT_EQ("the one file", reliability::readFile(bbs + "/LIB/X.ZIP"));
  }
}

// OLDLIB's directory is ".\files" and HOTLIB's names the same folder another
// way; each has a SHARED.ZIP record, OLDLIB's old and never downloaded,
// HOTLIB's new and popular.
class SharedFolderTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The two sizes, 4000 and 100, make each byte total tell which files were counted: 100 is
  // ALONE.ZIP alone, 4100 is both files once, and 8100 would mean SHARED.ZIP counted twice.
  void SetUp() override {
    makeRecords(bbs(), {{"OLDLIB", "SHARED.ZIP", 3200, 0}, {"OLDLIB", "ALONE.ZIP", 3200, 0},
                        {"HOTLIB", "SHARED.ZIP", 30, 500}},
                {{"OLDLIB", ".\\files"}, {"HOTLIB", GetParam()}});
    bbs::writeFile(bbs() + "/files/SHARED.ZIP", std::string(4000, 's'));
    bbs::writeFile(bbs() + "/files/ALONE.ZIP", std::string(100, 'a'));
    // GAMES has to be a real folder, because one of the spellings goes into it and back out
    // through "..".
    std::filesystem::create_directory(bbs() + "/GAMES");
    // The target is relative, so it is resolved from the link's own folder and LINKED leads to
    // files in the BBS directory.
    std::filesystem::create_directory_symlink("files", bbs() + "/LINKED");
  }
  std::string bbs() const { return temp_ / "bbs"; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  TempDir temp_;
};

// With -D 5 -A 3000 both OLDLIB records (3200 days, 0 downloads) are candidates and HOTLIB's (30
// days, 500 downloads) is not, so one record naming SHARED.ZIP outlives the sweep.
TEST_P(SharedFolderTest, AFileAnotherRecordNamesStays) {
  const auto records = sortedDatabases(bbs());
  uint64_t bytes = 0;
  EXPECT_EQ((std::vector<std::string>{"OLDLIB/ALONE.ZIP present",
                                      "OLDLIB/SHARED.ZIP named by another record"}),
            previewStates(bbs(), {"-D", "5", "-A", "3000"}, &bytes));
  EXPECT_EQ(100u, bytes);
  // A plan by limits lists SHARED.ZIP because its record goes, yet adds none of its 4000 bytes to
  // the total.
  EXPECT_EQ((std::vector<std::string>{"OLDLIB/SHARED.ZIP", "OLDLIB/ALONE.ZIP"}),
            plannedFiles(bbs(), {"-D", "5", "-A", "3000"}, 0, &bytes));
  EXPECT_EQ(100u, bytes) << "the plan never counts SHARED.ZIP as freed";
  // With a size goal the plan omits SHARED.ZIP, whose record would free nothing. ALONE.ZIP's 100
  // bytes fall short of 1K, hence exit code 6.
  EXPECT_EQ((std::vector<std::string>{"OLDLIB/ALONE.ZIP"}),
            plannedFiles(bbs(), {"--free", "1K", "--min-age", "0"}, 6, &bytes));

  RunResult swept = shelf({"sweep", "-D", "5", "-A", "3000", "--force", "--quarantine", temp_ / "q"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  EXPECT_TRUE(contains(swept.err, "Lib: OLDLIB file \"SHARED.ZIP\": HOTLIB/SHARED.ZIP names it too: "
                                  "its record goes, the file stays"))
      << swept.err;
  EXPECT_EQ(std::string(4000, 's'), reliability::readFile(bbs() + "/files/SHARED.ZIP"));
  EXPECT_FALSE(reliability::exists(bbs() + "/files/ALONE.ZIP"));
  // This has to run between sweep and restore, while OLDLIB has no record of SHARED.ZIP. The
  // output is the header line alone, so the file is not taken for an orphan.
  RunResult orphans = shelf({"orphans", "--format", "csv"});
  EXPECT_EQ("library,kind,file,bytes\r\n", orphans.out) << "HOTLIB keeps its file";

  RunResult restored = shelf({"restore", runsWithManifest(temp_ / "q").at(0)});
  ASSERT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(std::string(100, 'a'), reliability::readFile(bbs() + "/files/ALONE.ZIP"));

  // A saved plan of the limits holds OLDLIB's record; its sweep keeps the file too.
  ASSERT_EQ(0, shelf({"plan", "-D", "5", "-A", "3000", "--force", "--save", temp_ / "p.json"})
                   .exitCode);
  // The restore above matters here, since the plan needs OLDLIB's records back in the databases.
  // The sweep gets no limits of its own and takes its files from the plan.
  swept = shelf({"sweep", "--plan", temp_ / "p.json", "--quarantine", temp_ / "q"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  EXPECT_TRUE(contains(swept.err, "HOTLIB/SHARED.ZIP names it too: its record goes, the file stays"))
      << swept.err;
  EXPECT_EQ(std::string(4000, 's'), reliability::readFile(bbs() + "/files/SHARED.ZIP"));
}

// When every record naming the file goes in one sweep, the file goes with
// the last of them, once, and comes back with the run.
TEST_P(SharedFolderTest, AFileAllItsRecordsLeaveGoesWithTheLast) {
  const auto records = sortedDatabases(bbs());
  // Names alone would not show a file restored to the wrong place, so the disk is compared as a
  // whole as well as the databases.
  const auto disk = diskFiles(bbs());
  uint64_t bytes = 0;
  // -D 600 -A 20 also takes in HOTLIB's record (30 days, 500 downloads), so all three are
  // candidates. One of the SHARED.ZIP records carries the file as "present" and the other is
  // marked, which keeps the total at 4000 + 100.
  EXPECT_EQ((std::vector<std::string>{"HOTLIB/SHARED.ZIP named by another record",
                                      "OLDLIB/ALONE.ZIP present", "OLDLIB/SHARED.ZIP present"}),
            previewStates(bbs(), {"-D", "600", "-A", "20"}, &bytes));
  EXPECT_EQ(4100u, bytes);
  RunResult swept = shelf({"sweep", "-D", "600", "-A", "20", "--force", "--quarantine", temp_ / "q"});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  // Three records but two files: SHARED.ZIP is moved once for its two records.
  EXPECT_TRUE(contains(swept.out, "3 file records and 0 keyword records removed, 2 files (4100 "
                                  "bytes) moved in"))
      << swept.out;
  EXPECT_TRUE(contains(swept.err, "Lib: HOTLIB file \"SHARED.ZIP\": OLDLIB/SHARED.ZIP names it too "
                                  "and goes in the same sweep: its record goes, the file moves "
                                  "with that one"))
      << swept.err;
  EXPECT_FALSE(reliability::exists(bbs() + "/files/SHARED.ZIP"));
  RunResult restored = shelf({"restore", runsWithManifest(temp_ / "q").at(0)});
  ASSERT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

// The file goes with the last record naming it only while the others go
// too: one downloaded after the run was planned stays, and keeps its file.
TEST_P(SharedFolderTest, AFileStaysWhenARecordNamingItChangesDuringTheSweep) {
  // The sweep is held at "sweep-planned", after it has chosen its records, so the change below
  // comes too late for the choice and must be noticed when the records are removed.
  PausedShelf sweep(bbs(), {"sweep", "-D", "600", "-A", "20", "--force", "--quarantine", temp_ / "q"},
                    "sweep-planned");
  ASSERT_TRUE(sweep.reached());
  // 501 is still under -D 600, so the record would be a candidate by the limits. It is left alone
  // because it differs from what was planned.
  setDownloads(bbs(), "HOTLIB", "SHARED.ZIP", "501");
  RunResult r = sweep.finish();
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_TRUE(contains(r.err, "Lib: HOTLIB file \"SHARED.ZIP\" changed since the run began")) << r.err;
  EXPECT_TRUE(contains(r.err, "SHARED.ZIP\" is still named by a record left alone: left in place"))
      << r.err;
  EXPECT_EQ(std::string(4000, 's'), reliability::readFile(bbs() + "/files/SHARED.ZIP"));
  // Both OLDLIB records are gone, although the file of one of them stayed. Restore then adds those
  // two to the one left, which makes 3.
  EXPECT_EQ(1u, bbs::fileRecords(bbs()).size()) << "HOTLIB's record stays";
  RunResult restored = shelf({"restore", runsWithManifest(temp_ / "q").at(0)});
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(3u, bbs::fileRecords(bbs()).size());
}

// Each test above runs once for each spelling: another case with a trailing backslash, the
// symlink, and a detour through "..".
INSTANTIATE_TEST_SUITE_P(Spellings, SharedFolderTest,
                         ::testing::Values("FILES\\", "LINKED", ".\\GAMES\\..\\FILES"));

// The records of `library` in GALFILF.DAT.
size_t recordsOf(const std::string& bbs, const std::string& library) {
  // The comparison is exact, so `library` must be spelled as it is stored. Each match adds 1, as a
  // bool converts to 1 or 0.
  size_t count = 0;
  for (const auto& [lib, disk] : bbs::fileRecords(bbs)) count += lib == library;
  return count;
}

// A library whose folder is not there (a share not mounted) keeps its
// records: sweep, plan and run leave it alone with exit code 5 unless
// --force; preview marks it.
TEST(ShelfUntouched, ALibraryWhoseDirectoryIsNotThereIsLeftAlone) {
  // `reason` is the text that follows the folder's path in the messages. The lambdas capture
  // nothing, which lets them convert to the plain function pointer `make`.
  const struct {
    const char* what;
    const char* reason;
    void (*make)(const std::string& folder);
  } cases[] = {
      {"missing", " is missing", [](const std::string& f) { std::filesystem::remove_all(f); }},
      {"a file", " is not a directory",
       [](const std::string& f) {
         // The folder has to go first, because a file cannot be written at a path that a directory
         // holds.
         std::filesystem::remove_all(f);
         bbs::writeFile(f, "not a folder");
       }},
      {"empty", " holds none of the",
       [](const std::string& f) {
         std::filesystem::remove_all(f);
         std::filesystem::create_directory(f);
       }},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const std::string bbs = temp / "bbs";
    reliability::makeBbs(bbs, 400, 4, 3);
    reliability::writeFile(bbs + "/shelf.toml",
                           "[sweep]\ndownloads = 5\nage = 365\nquarantine = \"../q\"\n");
    // Done after makeBbs, so the databases still hold the records of a GAMES folder that is now
    // gone, replaced or emptied.
    c.make(bbs + "/GAMES");
    // Both counts are taken after the folder is spoiled and before any sweep: `games` must hold
    // until --force, while `all` must drop.
    const size_t games = recordsOf(bbs, "GAMES");
    const size_t all = bbs::fileRecords(bbs).size();
    const std::string line = "library GAMES: its directory " + bbs + "/GAMES" + c.reason;

    RunResult preview = runIn(bbs, "shelf", {"preview", "-D", "5", "-A", "365"});
    EXPECT_EQ(0, preview.exitCode) << c.what;
    EXPECT_TRUE(contains(preview.out, "(left alone: its directory " + bbs + "/GAMES" + c.reason))
        << c.what << preview.out;

    RunResult plan = runIn(bbs, "shelf", {"plan", "-D", "5", "-A", "365"});
    EXPECT_EQ(5, plan.exitCode) << c.what << plan.err;
    EXPECT_TRUE(contains(plan.err, line)) << c.what << plan.err;

    // The first element spells out its type so that the braced list has one to deduce; the second
    // takes it over. Both commands run on the same BBS, so the second must still report GAMES
    // after the first has swept the rest.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"run"},
          {"sweep", "-D", "5", "-A", "365", "--quarantine", temp / "q"}}) {
      RunResult r = runIn(bbs, "shelf", command);
      EXPECT_EQ(5, r.exitCode) << c.what << command[0] << r.err;
      EXPECT_TRUE(contains(r.err, line)) << c.what << r.err;
      EXPECT_TRUE(contains(r.err, "its files are left alone\n")) << c.what << r.err;
      EXPECT_EQ(games, recordsOf(bbs, "GAMES")) << c.what << command[0];
    }
    // GAMES has kept its count, so any drop in the total comes from the other libraries.
    EXPECT_LT(bbs::fileRecords(bbs).size(), all) << c.what << ": the other libraries are swept";

    // --force turns exit code 5 into 0, but the warning line still appears with a different
    // ending. The records of GAMES now go, though their files cannot be found there.
    RunResult forced =
        runIn(bbs, "shelf", {"sweep", "-D", "5", "-A", "365", "--force", "--quarantine", temp / "q"});
    EXPECT_EQ(0, forced.exitCode) << c.what << forced.err;
    EXPECT_TRUE(contains(forced.err, line)) << forced.err;
    EXPECT_TRUE(contains(forced.err, ": swept all the same (--force)\n")) << forced.err;
    EXPECT_LT(recordsOf(bbs, "GAMES"), games) << c.what;
  }
}

// The dry run counts the files the run moves: a candidate whose disk file
// is missing is removed as a record and moves nothing.
TEST(ShelfUntouched, RunDryRunCountsWhatTheRunMoves) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  // The fixed seed gives the same BBS each time, and --missing provides the records without disk
  // files that this test depends on.
  ASSERT_EQ(0, reliability::run({reliability::binPath("mkbbs"), bbs, "--files", "300",
                                 "--libraries", "3", "--missing", "40", "--seed", "9"},
                                {}).exitCode);
  reliability::writeFile(bbs + "/shelf.toml",
                         "[sweep]\ndownloads = 5\nage = 365\nquarantine = \"../q\"\n");
  const std::string numbers =
      "import json,sys\nq=json.load(open(sys.argv[1]))['quarantined']\nprint(q['files'], q['bytes'])\n";
  RunResult preview = runIn(bbs, "shelf", {"preview", "-D", "5", "-A", "365", "--format", "csv"});
  // Without such a candidate, a dry run that wrongly counted every record as a file would pass
  // too, so the test stops here.
  ASSERT_TRUE(contains(preview.out, ",missing,")) << "some candidates have no disk file";
  // The dry run has to come first, since the real run removes the very candidates it counts.
  RunResult dry = runIn(bbs, "shelf", {"run", "--dry-run", "--format", "json"});
  ASSERT_EQ(0, dry.exitCode) << dry.err;
  RunResult run = runIn(bbs, "shelf", {"run", "--format", "json"});
  ASSERT_EQ(0, run.exitCode) << run.err;
  // The script prints files and bytes on one line, so one comparison covers both numbers.
  EXPECT_EQ(python(numbers, run.out), python(numbers, dry.out));
}

}  // namespace
}  // namespace shelftest
