// shelf plan, shelf sweep --plan and shelf duplicates over BBS directories
// whose disk files have known sizes: the budget reached and kept after the
// sweep, what may never be planned, the shortfall and the brake, the same
// plan twice, drifted files, stale plans, duplicates across libraries, and
// restore after a budget sweep.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using nlohmann::json;
using reliability::TempDir;

// One file of a test BBS. makeSizedBbs turns it into a file record and a disk file of exactly
// `bytes` bytes, so a test can add up by hand what a plan has to free.
struct SizedFile {
  std::string library;
  std::string disk;
  // The age goes into the record as a stored date counted back from today, so the tests see the
  // same ages on whatever day they run.
  int age;  // days; below -1000: no stored date
  int downloads;
  size_t bytes;
  // Every byte of the disk file is this character. Two files are duplicates when both `bytes` and
  // `fill` agree; the same size with another fill gives a file that only its content tells apart.
  char fill = 'x';
};

// Lies below the -1000 that makeSizedBbs compares with, so the record gets an empty date instead
// of one far in the future.
constexpr int kUndated = -9999;

// Three ways to write a library's directory: empty, with a trailing backslash, and with a leading
// ".\". Here each has to lead to the directory of the library's own name, because that is where
// makeSizedBbs puts the files.
const std::vector<bbs::LibraryRow> kLibraries = {
    {"GAMES", ""}, {"UTILS", "UTILS\\"}, {"MISC", ".\\MISC"}};

// 37,700 bytes in the library directories: 36,200 in files the records
// name, a 1,500-byte orphan, and a link to a large file outside that counts
// for nothing.
const std::vector<SizedFile> kFiles = {
    {"GAMES", "OLD1.ZIP", 900, 0, 4000},   {"GAMES", "OLD2.ZIP", 800, 1, 3000},
    {"GAMES", "POP.ZIP", 900, 500, 5000},  {"GAMES", "YOUNG.ZIP", 10, 0, 6000},
    {"GAMES", "NODATE.ZIP", kUndated, 0, 7000}, {"GAMES", "KEEP.ZIP", 900, 0, 2000},
    {"UTILS", "U1.EXE", 700, 0, 1000},     {"UTILS", "U2.EXE", 600, 2, 2500},
    {"UTILS", "U3.EXE", 500, 9, 1500},     {"UTILS", "U4.EXE", 400, 3, 1200},
    {"MISC", "M1.TXT", 900, 0, 800},       {"MISC", "M2.TXT", 900, 4, 900},
    {"MISC", "M3.TXT", 300, 3, 700},       {"MISC", "M4.TXT", 200, 1, 600},
};

// Writes the databases and then the disk files. A file goes into the directory called like its
// library, whatever directory `libraries` gives for it, so a test whose library lives elsewhere
// must move the file itself.
void makeSizedBbs(const std::string& dir, const std::vector<SizedFile>& files,
                  const std::vector<bbs::LibraryRow>& libraries) {
  std::vector<bbs::FileRow> rows;
  for (const SizedFile& f : files) {
    rows.push_back({f.library, f.disk, f.age < -1000 ? "" : bbs::storedDateDaysAgo(f.age),
                    std::to_string(f.downloads)});
  }
  std::filesystem::create_directories(dir);
  // The last list is the same for every caller: its one row names OLD1.ZIP of GAMES even where
  // `files` holds no such file.
  bbs::makeDatabases(dir, rows, libraries, {{"OLD1.ZIP", "GAMES", "OLD"}});
  for (const SizedFile& f : files) {
    bbs::writeFile(dir + "/" + f.library + "/" + f.disk, std::string(f.bytes, f.fill));
  }
}

// The bytes of the regular files directly in the library directories.
uint64_t libraryBytes(const std::string& bbs) {
  uint64_t bytes = 0;
  for (const char* library : {"GAMES", "UTILS", "MISC"}) {
    // The iterator does not descend, so files in a subdirectory of a library are left out.
    for (const auto& entry : std::filesystem::directory_iterator(bbs + "/" + library)) {
      // is_regular_file follows a symbolic link, so without the second test UTILS/LINK.EXE would
      // add the 100,000 bytes of its target.
      if (entry.is_regular_file() && !entry.is_symlink()) bytes += entry.file_size();
    }
  }
  return bytes;
}

// Gives each test a BBS of its own with kFiles, the orphan and the link. GoogleTest builds a new
// fixture for every test, so a sweep in one leaves nothing behind for the next.
class ShelfPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeSizedBbs(bbs(), kFiles, kLibraries);
    // On disk but in no file record: it counts in the bytes now, yet no plan can name it. That is
    // why a budget can fall short even when every recorded file goes.
    bbs::writeFile(bbs() + "/GAMES/ORPHAN.BIN", std::string(1500, 'o'));
    bbs::writeFile(temp_ / "outside/BIG", std::string(100000, 'b'));
    // Named like a program of the library but leading out of the BBS. A plan that followed it
    // would start from 137,700 bytes instead of 37,700.
    std::filesystem::create_symlink(temp_ / "outside/BIG", bbs() + "/UTILS/LINK.EXE");
  }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }

  // The LIBRARY/NAME of each planned file of `args` (plan ... --format json).
  std::vector<std::string> planned(std::vector<std::string> args, int exitCode = 0) {
    // `args` is a copy, so the subcommand can go in front and the format at the end without
    // changing a shared list such as kBudget.
    args.insert(args.begin(), "plan");
    args.insert(args.end(), {"--format", "json"});
    RunResult r = shelf(args);
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. A plan that falls short still prints its files, so callers pass 6 here and
    // read the names all the same.
    EXPECT_EQ(exitCode, r.exitCode) << r.err;
    std::vector<std::string> names;
    // The parsed plan needs a name of its own: the loop below refers into it, and a temporary
    // would be gone before the first round.
    const json plan = json::parse(r.out);
    for (const json& f : plan.at("files")) {
      names.push_back(f.at("library").get<std::string>() + "/" + f.at("file").get<std::string>());
    }
    return names;
  }

  TempDir temp_;
};

// Planning starts above 30,000 bytes and then goes down to 25,000, so a swept BBS has room to grow
// before the next sweep. Without the protection KEEP.ZIP would go right after OLD1.ZIP, having no
// downloads and 2,000 bytes against the 1,000 of U1.EXE.
const std::vector<std::string> kBudget = {"--keep-under", "30000", "--low", "25000", "--protect",
                                          "*/KEEP.*"};

TEST_F(ShelfPlanTest, SweptPlanBringsTheLibrariesDownToLowAndRestoreUndoesIt) {
  // Checks the fixture first, since every number expected below is derived from this sum.
  ASSERT_EQ(37700u, libraryBytes(bbs()));
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  std::vector<std::string> args = {"plan", "--save", temp_ / "plan.json"};
  args.insert(args.end(), kBudget.begin(), kBudget.end());
  // This local hides the fixture's method of the same name, which is why the later call is written
  // with this->.
  RunResult planned = shelf(args);
  ASSERT_EQ(0, planned.exitCode) << planned.err;
  // Fewest downloads a year first, the larger of equals first.
  const std::vector<std::string> order = {"OLD1.ZIP", "U1.EXE", "M1.TXT", "OLD2.ZIP",
                                          "U2.EXE",   "M2.TXT", "M4.TXT"};
  // Each search starts where the last name was found, so a name that is present but printed too
  // early fails as well.
  size_t at = 0;
  for (const std::string& name : order) {
    const size_t found = planned.out.find(name, at);
    ASSERT_NE(std::string::npos, found) << name << "\n" << planned.out;
    at = found;
  }
  EXPECT_NE(std::string::npos, planned.out.find("Bytes now:              37700 bytes"))
      << planned.out;
  // The seven files hold 4000 + 1000 + 800 + 3000 + 2500 + 900 + 600 = 12,800 bytes, and 37,700 -
  // 12,800 = 24,900. Without the last one, M4.TXT, 25,500 would remain, still above the 25,000 of
  // --low.
  EXPECT_NE(std::string::npos, planned.out.find("Bytes after:            24900 bytes"));
  EXPECT_NE(std::string::npos, planned.out.find("('#' in the plan, '.' kept)"));

  // No --force is needed: 7 of 14 files is exactly half and not more, and the 3 of 4 files taken
  // from MISC stay within the share allowed for one library.
  RunResult swept = shelf({"sweep", "--plan", temp_ / "plan.json", "--quarantine", quarantine()});
  ASSERT_EQ(0, swept.exitCode) << swept.err;
  EXPECT_EQ(24900u, libraryBytes(bbs()));
  // One record goes for each of the seven planned files.
  EXPECT_EQ(7u, records.at("GALFILF.DAT").size() - databases(bbs()).at("GALFILF.DAT").size());
  EXPECT_TRUE(reliability::exists(bbs() + "/GAMES/ORPHAN.BIN"));
  // The size of the link's target, read directly: neither the plan nor the sweep may reach through
  // the link.
  EXPECT_EQ(100000u, std::filesystem::file_size(temp_ / "outside/BIG"));

  // The budget is kept now: a plan of the same budget has nothing to do.
  EXPECT_TRUE(this->planned(kBudget).empty());

  // Read before the restore, which needs the run's folder as its argument.
  const std::string run = runsWithManifest(quarantine()).at(0);
  RunResult restored = shelf({"restore", run});
  ASSERT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

TEST_F(ShelfPlanTest, NeverPlansProtectedYoungOrUndatedFilesAndNamesTheShortfall) {
  // --force lifts the brake, which would otherwise refuse with 5 before the shortfall could be
  // seen. The shortfall itself is not lifted and gives 6.
  RunResult r = shelf({"plan", "--free", "30000", "--force", "--protect", "*/KEEP.*",
                       "--protect-library", "MISC"});
  EXPECT_EQ(6, r.exitCode) << r.err;
  // 37,700 less the 13,000 of YOUNG and NODATE, the 2,000 of KEEP, the
  // 3,000 of MISC and the orphan's 1,500: 18,200 can go, 11,800 short.
  EXPECT_NE(std::string::npos, r.err.find("frees 18200 bytes, 11800 bytes short")) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Short by:")) << r.out;
  // The same plan again as JSON, to look at the names. 14 records less YOUNG, NODATE, KEEP and the
  // four of MISC leave 7.
  const auto names = planned({"--free", "30000", "--force", "--protect", "*/KEEP.*",
                              "--protect-library", "MISC"}, 6);
  EXPECT_EQ(7u, names.size());
  for (const std::string& name : names) {
    for (const char* never : {"YOUNG", "NODATE", "KEEP", "MISC/", "ORPHAN"}) {
      EXPECT_EQ(std::string::npos, name.find(never)) << name;
    }
  }
  // -D and -A allow only sh_sw's candidates; --min-age moves the line.
  EXPECT_EQ((std::vector<std::string>{"GAMES/OLD1.ZIP", "GAMES/KEEP.ZIP", "UTILS/U1.EXE",
                                      "MISC/M1.TXT"}),
            planned({"-D", "1", "--force"}));
  // YOUNG.ZIP is 10 days old: too young under the default limit, old enough with a limit of 5. The
  // 100,000 bytes asked for are more than the libraries hold, so every file allowed is in the plan
  // and the exit code is 6.
  const auto young = planned({"--free", "100000", "--force", "--min-age", "5"}, 6);
  EXPECT_NE(young.end(), std::find(young.begin(), young.end(), "GAMES/YOUNG.ZIP"));
}

// A protection that names no library of GALFILL.DAT would protect nothing:
// refused with the name, from the command line and from a policy file, and
// nothing is planned, saved or swept. Names match in any case.
TEST_F(ShelfPlanTest, ProtectionsThatProtectNothingAreRefused) {
  // Taken before any command runs and compared once at the end, so a change made by any of the
  // refused commands shows.
  const auto before = filesAndRecords(bbs());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--protect-library", "GAMEZ"}, "--protect-library \"GAMEZ\" names no library of GALFILL.DAT"},
      {{"--protect", "*/KEEP.*", "--protect", "gamez/*"},
       "--protect \"gamez/*\": its library part \"gamez\" matches no library of GALFILL.DAT"},
      {{"--protect", "U[XY]*/*"}, "its library part \"U[XY]*\" matches no library"},
  };
  // The second case has a valid pattern in front of the bad one: one protection that matches does
  // not excuse another that matches nothing. In the third, U[XY]* needs an X or Y after the U, and
  // UTILS has a T there.
  for (const auto& c : refused) {
    std::vector<std::string> args = {"plan", "--free", "10K", "--force", "--save", temp_ / "p.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = shelf(args);
    EXPECT_EQ(1, r.exitCode) << c.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    // The refusal comes before any planning output, so a script reading standard output gets no
    // half plan.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(reliability::exists(temp_ / "p.json"));

  // The first element spells out std::pair because the type of the list is deduced from it; the
  // second is then converted.
  for (const auto& [table, err] :
       {std::pair{"libraries = [\"MISC\", \"GAMEZ\"]", "libraries \"GAMEZ\" names no library"},
        {"patterns = [\"gamez/*\"]", "patterns \"gamez/*\": its library part"}}) {
    // The [protect] entry is the sixth line of the text written here, which is where the expected
    // "shelf.toml:6:" comes from. Adding a line above it means changing that number.
    reliability::writeFile(bbs() + "/shelf.toml",
                           "[budget]\nfree = \"10K\"\n[sweep]\nquarantine = \"../q\"\n"
                           "[protect]\n" + std::string(table) + "\n");
    // The empty string stands for a plain run without an option. It must not be passed on, or
    // shelf would get an empty argument.
    for (const char* check : {"--check", "--dry-run", ""}) {
      std::vector<std::string> args = {"run"};
      if (*check != '\0') args.push_back(check);
      RunResult r = shelf(args);
      EXPECT_EQ(1, r.exitCode) << table << check << r.out;
      EXPECT_NE(std::string::npos, r.err.find(std::string("shelf.toml:6: [protect] ") + err))
          << r.err;
    }
  }
  // The policy file was not there when `before` was taken, so it has to go before the two are
  // compared.
  std::filesystem::remove(bbs() + "/shelf.toml");
  EXPECT_EQ(before, filesAndRecords(bbs()));
  EXPECT_FALSE(reliability::exists(quarantine()));
}

TEST_F(ShelfPlanTest, ProtectionsMatchNamesInAnyCase) {
  // 100K is 102,400 bytes, more than the libraries hold, so everything that is not protected gets
  // planned and a protection that failed to match would show at once.
  const auto names = planned({"--free", "100K", "--force", "--protect-library", "misc", "--protect",
                              "games/old?.zip", "--protect", "*/u1.exe"}, 6);
  // With an empty plan the loop below would check nothing and pass.
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    for (const char* never : {"MISC/", "GAMES/OLD1.ZIP", "GAMES/OLD2.ZIP", "UTILS/U1.EXE"}) {
      EXPECT_EQ(std::string::npos, name.find(never)) << name;
    }
  }
}

TEST_F(ShelfPlanTest, BrakeRefusesNamingTheLibrary) {
  const auto before = diskFiles(bbs());
  // Without --force and protections the plan takes all but YOUNG and NODATE. That is also short of
  // 30,000 bytes, but the brake is reported with 5 and not the shortfall with 6.
  RunResult r = shelf({"plan", "--free", "30000", "--save", temp_ / "plan.json"});
  EXPECT_EQ(5, r.exitCode);
  // GAMES loses 4 of its 6 files and is not named; only the two libraries that would be emptied
  // are.
  EXPECT_NE(std::string::npos, r.err.find("of libraries MISC (4 of 4 files), UTILS (4 of 4 files)"))
      << r.err;
  EXPECT_FALSE(reliability::exists(temp_ / "plan.json"));
  // A share of 100 switches off the limit for single libraries, and the limit on the whole BBS
  // still holds: 12 of 14 is about 86%.
  r = shelf({"plan", "--free", "30000", "--max-library-share", "100"});
  EXPECT_EQ(5, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("takes 12 of 14 files, more than 50%")) << r.err;
  EXPECT_EQ(before, diskFiles(bbs()));
}

TEST_F(ShelfPlanTest, TheSamePlanTwiceByteForByte) {
  for (const char* format : {"text", "csv", "json"}) {
    // No two of kFiles have the same size, so --duplicates adds no file; it only takes the search
    // for duplicates into the comparison.
    std::vector<std::string> args = {"plan", "--format", format, "--duplicates"};
    args.insert(args.end(), kBudget.begin(), kBudget.end());
    RunResult first = shelf(args);
    RunResult second = shelf(args);
    ASSERT_EQ(0, first.exitCode) << first.err;
    EXPECT_FALSE(first.out.empty());
    // Compared as raw text, so a time of day or an unstable order of equal files in the output
    // would fail here.
    EXPECT_EQ(first.out, second.out) << format;
  }
}

TEST_F(ShelfPlanTest, DriftedFilesAreNamedAndLeftAlone) {
  std::vector<std::string> args = {"plan", "--save", temp_ / "plan.json"};
  args.insert(args.end(), kBudget.begin(), kBudget.end());
  ASSERT_EQ(0, shelf(args).exitCode);
  // The first of three changes made between plan and sweep, each to a file the plan holds: one in
  // the record, one in the file's content, one a missing file.
  setDownloads(bbs(), "GAMES", "OLD2.ZIP", "7");
  const std::string rewritten = bbs() + "/UTILS/U1.EXE";
  // As long as the old content, so the size alone cannot show the change.
  bbs::writeFile(rewritten, std::string(1000, 'n'));
  // Sets only the modification time and leaves the access time as it is. A fixed value makes the
  // time differ for certain, where the write alone could fall into the same tick as the first one.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, rewritten.c_str(), later, 0));
  ::unlink((bbs() + "/MISC/M4.TXT").c_str());

  RunResult r = shelf({"sweep", "--plan", temp_ / "plan.json", "--quarantine", quarantine()});
  // Drifted files are skipped with a message and do not make the sweep fail.
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("\"OLD2.ZIP\" changed since the plan (its downloads changed (1, now 7))"))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("\"U1.EXE\" changed since the plan (its disk file was "
                                          "rewritten)"));
  EXPECT_NE(std::string::npos, r.err.find("\"M4.TXT\" changed since the plan (its disk file is "
                                          "gone)"));
  EXPECT_TRUE(reliability::exists(bbs() + "/GAMES/OLD2.ZIP"));
  EXPECT_EQ(std::string(1000, 'n'), reliability::readFile(rewritten));
  // The other four went, and nothing the plan did not hold.
  std::vector<std::string> left;
  for (const auto& [library, disk] : bbs::fileRecords(bbs())) left.push_back(library + "/" + disk);
  // Seven planned less three drifted is four swept, and 14 - 4 = 10. The record of M4.TXT is among
  // the ten although its disk file is gone.
  EXPECT_EQ(10u, left.size());
  for (const char* gone : {"GAMES/OLD1.ZIP", "MISC/M1.TXT", "UTILS/U2.EXE", "MISC/M2.TXT"}) {
    EXPECT_EQ(left.end(), std::find(left.begin(), left.end(), gone)) << gone;
    EXPECT_FALSE(reliability::exists(bbs() + "/" + gone)) << gone;
  }
}

TEST_F(ShelfPlanTest, APlanOlderThanADayIsRefusedWithoutForce) {
  const std::string path = temp_ / "plan.json";
  ASSERT_EQ(0, shelf({"plan", "-D", "1", "--save", path}).exitCode);
  json plan = json::parse(reliability::readFile(path));
  // Moves the plan's own time stamp back by 25 hours, one more than the day allowed, so the test
  // needs no waiting and no change of the clock.
  plan["created_unix"] = plan["created_unix"].get<int64_t>() - 25 * 3600;
  reliability::writeFile(path, plan.dump());
  const auto before = diskFiles(bbs());
  RunResult r = shelf({"sweep", "--plan", path, "--quarantine", quarantine()});
  EXPECT_EQ(5, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("the plan is 25 hours old")) << r.err;
  EXPECT_EQ(before, diskFiles(bbs()));
  // --force lifts only the refusal for age; the same file is then swept as planned.
  r = shelf({"sweep", "--plan", path, "--quarantine", quarantine(), "--force"});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_FALSE(reliability::exists(bbs() + "/GAMES/OLD1.ZIP"));

  // A plan of another BBS directory is refused too.
  ASSERT_EQ(0, shelf({"plan", "-D", "10", "--force", "--save", path}).exitCode);
  // Holds an exact copy of the BBS, so the records and sizes all match and only the directory
  // tells the two apart.
  TempDir other;
  reliability::copyTree(bbs(), other / "bbs");
  r = runIn(other / "bbs", "shelf", {"sweep", "--plan", path, "--quarantine", other / "q"});
  EXPECT_EQ(5, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("made for the BBS in")) << r.err;
}

// The bytes now: every directory GALFILL.DAT names, a library without file
// records included, a directory two libraries share once, a file under two
// names once, nothing behind a link or below a subdirectory.
TEST(ShelfPlanBytes, EveryLibraryDirectoryOnceEachFileOnce) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  // TWIN shares the directory of GAMES and SPARE has no file records, the two cases in which
  // counting by records or by library would give a wrong sum.
  makeSizedBbs(bbs, {{"GAMES", "A.ZIP", 400, 0, 1000}, {"TWIN", "B.ZIP", 400, 0, 200}},
               {{"GAMES", ""}, {"TWIN", ".\\GAMES"}, {"SPARE", ".\\SPARE"}});
  // makeSizedBbs wrote B.ZIP into a directory TWIN, but the library's directory is GAMES, so the
  // file is moved to where its record says it is.
  std::filesystem::rename(bbs + "/TWIN/B.ZIP", bbs + "/GAMES/B.ZIP");
  bbs::writeFile(bbs + "/SPARE/OLD.BIN", std::string(30, 's'));
  bbs::writeFile(bbs + "/GAMES/SUB/DEEP.BIN", std::string(4000, 'd'));
  bbs::writeFile(temp / "elsewhere", std::string(5000, 'e'));
  std::filesystem::create_symlink(temp / "elsewhere", bbs + "/SPARE/LINK.BIN");
  // A second name for the same 1,000 bytes in another library directory. It must not be added
  // again.
  std::filesystem::create_hard_link(bbs + "/GAMES/A.ZIP", bbs + "/SPARE/A-AGAIN.ZIP");
  RunResult r = runIn(bbs, "shelf", {"plan", "--keep-under", "1T", "--format", "csv"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  // 1,000 for A.ZIP, 200 for B.ZIP and 30 for OLD.BIN make 1,230. The 4,000 bytes in SUB, the
  // 5,000 behind the link and the second name of A.ZIP are left out.
  EXPECT_EQ("type,library,file,downloads,age_days,bytes,reason,bytes_now,bytes_after,files\r\n"
            "total,,,,,0,,1230,1230,0\r\n",
            r.out);
  // Removing one name of A.ZIP would free nothing: a budget never takes it.
  r = runIn(bbs, "shelf", {"plan", "--free", "1", "--force", "--format", "csv"});
  // Both files have no downloads, and A.ZIP is the larger, so by the order of a budget it would
  // come first. B.ZIP is taken instead because A.ZIP has a second name.
  EXPECT_NE(std::string::npos, r.out.find("file,TWIN,B.ZIP,0,400,200,budget")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("A.ZIP")) << r.out;
}

// The local date `days` ago, "2021-09-06".
std::string dateDaysAgo(int days) {
  std::time_t now = std::time(nullptr);
  std::tm day = *std::localtime(&now);
  // May go to zero or below; mktime brings it back into range. 10 days before 5 March gives day
  // -5, which becomes 23 February in a common year.
  day.tm_mday -= days;
  // Lets mktime work out daylight saving for the new date. Keeping today's flag could move the
  // result by an hour, and around midnight to another day.
  day.tm_isdst = -1;
  std::mktime(&day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

TEST(ShelfDuplicates, AcrossThreeLibrariesOneCopyIsKept) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  // Three files share size and content under two names, OTHER.ZIP has their size but another
  // content, and the three 10-byte files make a second set. ALONE.ZIP has no partner.
  makeSizedBbs(bbs,
               {{"GAMES", "SAME.ZIP", 500, 3, 4096, 's'}, {"UTILS", "SAME.ZIP", 400, 10, 4096, 's'},
                {"MISC", "COPY.ZIP", 600, 10, 4096, 's'}, {"MISC", "OTHER.ZIP", 600, 0, 4096, 'o'},
                {"GAMES", "ALONE.ZIP", 600, 0, 777, 'a'}, {"GAMES", "A.ZIP", 600, 0, 10, 'a'},
                {"UTILS", "B.ZIP", 600, 0, 10, 'a'}, {"UTILS", "C.ZIP", 600, 0, 10, 'a'}},
               kLibraries);
  RunResult r = runIn(bbs, "shelf", {"duplicates", "--format", "json"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  // at() gives a reference into a temporary, but `sets` is a json value of its own and takes a
  // copy before the temporary goes.
  const json sets = json::parse(r.out).at("sets");
  ASSERT_EQ(2u, sets.size()) << r.out;
  // The most downloaded, then the older: MISC/COPY.ZIP stays.
  std::vector<std::string> copies;
  for (const json& c : sets[0].at("copies")) {
    copies.push_back(c.at("library").get<std::string>() + "/" + c.at("file").get<std::string>() +
                     (c.at("keep").get<bool>() ? " keep" : ""));
  }
  // COPY.ZIP and the SAME.ZIP of UTILS both have 10 downloads, and 600 days beats 400. The
  // SAME.ZIP of GAMES comes last with 3 downloads although it is older than the one in UTILS.
  EXPECT_EQ((std::vector<std::string>{"MISC/COPY.ZIP keep", "UTILS/SAME.ZIP", "GAMES/SAME.ZIP"}),
            copies);
  // Dates as every table of shelf writes them.
  EXPECT_EQ(dateDaysAgo(600), sets[0].at("copies")[0].at("date").get<std::string>());
  EXPECT_EQ(dateDaysAgo(400), sets[0].at("copies")[1].at("date").get<std::string>());
  EXPECT_EQ(4096, sets[0].at("bytes").get<int>());
  EXPECT_EQ(3u, sets[1].at("copies").size());

  // The plan takes all three files of UTILS, hence --force. The sweep of the saved plan is then
  // run without it.
  ASSERT_EQ(0, runIn(bbs, "shelf", {"plan", "--duplicates", "--force", "--save", temp / "p.json"})
                   .exitCode);
  r = runIn(bbs, "shelf", {"sweep", "--plan", temp / "p.json", "--quarantine", temp / "q"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_TRUE(reliability::exists(bbs + "/MISC/COPY.ZIP"));
  EXPECT_TRUE(reliability::exists(bbs + "/MISC/OTHER.ZIP"));
  EXPECT_TRUE(reliability::exists(bbs + "/GAMES/ALONE.ZIP"));
  EXPECT_TRUE(reliability::exists(bbs + "/GAMES/A.ZIP"));
  for (const char* gone : {"GAMES/SAME.ZIP", "UTILS/SAME.ZIP", "UTILS/B.ZIP", "UTILS/C.ZIP"}) {
    EXPECT_FALSE(reliability::exists(bbs + "/" + gone)) << gone;
  }
  // No duplicates are left, and a second plan finds nothing to do.
  r = runIn(bbs, "shelf", {"duplicates", "--format", "csv"});
  // Only the heading is left, so no set is reported with a single copy.
  EXPECT_EQ("set,sha256,bytes,library,file,downloads,date,age_days,keep\r\n", r.out);
}

// A copy with another name outside the libraries frees nothing when it goes,
// and that name would keep the file all the same: never planned, whatever
// the plan's reason.
TEST(ShelfDuplicates, AHardLinkedCopyIsNeverPlanned) {
  TempDir temp;
  const std::string bbs = temp / "bbs";
  makeSizedBbs(bbs, {{"GAMES", "SAME.ZIP", 500, 9, 4096, 's'}, {"UTILS", "SAME.ZIP", 500, 0, 4096, 's'},
                     {"MISC", "OTHER.ZIP", 500, 0, 100, 'o'}},
               kLibraries);
  // Gives the disk file a second name outside the BBS. No record or library shows it; only the
  // link count of the file does.
  std::filesystem::create_hard_link(bbs + "/UTILS/SAME.ZIP", temp / "outside-name");
  // Three reasons a plan can have: duplicates alone, duplicates with a budget, and limits. With 0
  // downloads the UTILS copy would otherwise be taken by each of them.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--duplicates", "--force"},
        {"--duplicates", "--free", "5000", "--force"},
        {"-D", "5", "--force"}}) {
    std::vector<std::string> command = {"plan", "--format", "csv"};
    command.insert(command.end(), args.begin(), args.end());
    // The exit code is left unchecked because it differs between the cases: without the linked
    // copy at most 4,196 bytes can go, which is short of the 5,000 asked for.
    RunResult r = runIn(bbs, "shelf", command);
    EXPECT_EQ(std::string::npos, r.out.find("UTILS,SAME.ZIP")) << args[0] << args[1] << r.out;
  }
}

TEST(ShelfPlanCommandLine, ExitCodesAndMessages) {
  TempDir temp;
  makeSizedBbs(temp / "bbs", kFiles, kLibraries);
  // Wrong command lines give 1, and files that cannot be used give 2. p.json does not exist, yet
  // its case expects 1, so the options are checked before the plan is opened.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"plan"}, 1, "a plan needs --keep-under, --free, -D, -A or --duplicates"},
      {{"plan", "--keep-under", "50GB"}, 1, "--keep-under: '50GB' is not a size"},
      {{"plan", "--free", "1.5G"}, 1, "K, M, G or T (powers of 1024)"},
      {{"plan", "--keep-under", "1M", "--free", "1K"}, 1, "do not go together"},
      {{"plan", "--low", "1K"}, 1, "--low goes with --keep-under"},
      {{"plan", "--keep-under", "1K", "--low", "2K"}, 1, "--low is above --keep-under"},
      {{"plan", "--free", "1K", "--max-library-share", "101"}, 1, "--max-library-share: needs a whole number from 0 to 100"},
      {{"plan", "--free", "1K", "--min-age", "-1"}, 1, "--min-age: needs a whole number from 0 to 32767"},
      {{"plan", "--free", "1K", "--format", "xml"}, 1, "--format: xml not in {text,csv,json}"},
      {{"plan", "--free", "1K", "--save", "GALFILF.DAT"}, 2, "is a database file"},
      {{"sweep", "--plan", "missing.json", "--quarantine", "q"}, 2, "missing.json: No such file"},
      {{"sweep", "--plan", "GALFILL.DAT", "--quarantine", "q"}, 2, "not a plan"},
      {{"sweep", "--plan", "p.json", "-A", "9", "--quarantine", "q"}, 1, "--plan takes no -D"},
      {{"duplicates", "extra"}, 1, "not expected: extra\ntry 'shelf duplicates --help'"},
      {{"plan", "--help"}, 0, ""},
      {{"duplicates", "--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    RunResult r = runIn(temp / "bbs", "shelf", c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << label << r.err;
    // Searching for an empty string succeeds at once, so the two --help cases check only the exit
    // code.
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << label << r.err;
  }
  // The last check for all cases together: the databases still open and hold the 14 records of
  // kFiles.
  EXPECT_EQ(14u, bbs::fileRecords(temp / "bbs").size());
}

}  // namespace
}  // namespace shelftest
