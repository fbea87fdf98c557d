// sh_sw run as a program in small BBS directories: the whole report,
// standard output, standard error and the exit code, and what removals
// leave in the three databases and on disk. Ages are counted from today, so
// every expected text is built from today's date; a run that straddles
// midnight is made again.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sweep/bbs_fixture.h"

namespace {

using bbs::FileRow;
using bbs::KeywordRow;
using bbs::LibraryRow;
using bbs::RunResult;
using Files = std::vector<std::pair<std::string, std::string>>;

// Runs sh_sw over databases built row by row and compares its output, character for character,
// with text put together by the helpers below. A test fills its temporary directory with make,
// adds disk files where removal matters, runs the program, and then reads the databases and the
// disk again to see what is left. Reports come in key order while the database readers give
// insertion order, so the two kinds of expected list can differ in sequence.
const std::string kShSw = std::string(SHSW_BIN_DIR) + "/sh_sw";

// Report pieces, written out as the sysop sees them.
std::string heading(const std::string& name, const std::string& dir, bool d, bool a) {
  // `d` and `a` stand for the -d and -a switches and add their column titles. The blanks before
  // #DLDS and AGE right-align them with the columns of fileLine, each 3 blanks and a number 7
  // wide. %-8.8s both pads and cuts the name to 8 characters.
  char line[160];
  std::snprintf(line, sizeof line, "Library: %-8.8s  (%s)\n\n", name.c_str(), dir.c_str());
  return "\n\n===============================================\n" + std::string(line) +
         "FILENAME    " + (d ? "     #DLDS" : "") + (a ? "       AGE (days)" : "") +
         "\n---------------------------------------\n";
}

std::string fileLine(const std::string& name, long downloads, int age, bool d, bool a) {
  char line[160];
  // `n` is the length so far, and each column is appended there. A column that is off drops its
  // value, so callers pass 0 for it. DOOM.ZIP with 3 downloads and only `d` set gives the name
  // padded to 12 characters, 3 blanks, and the 3 right-aligned in 7.
  int n = std::snprintf(line, sizeof line, "%-12.12s", name.c_str());
  if (d) n += std::snprintf(line + n, sizeof line - n, "   %7ld", downloads);
  if (a) n += std::snprintf(line + n, sizeof line - n, "   %7d", age);
  return std::string(line) + "\n";
}

std::string total(const std::string& name, long sum) {
  char line[160];
  std::snprintf(line, sizeof line, "\nTOTAL for library %-8.8s = %ld\n", name.c_str(), sum);
  return line;
}

std::string systemTotal(long sum) {
  return "\n\n=======================\nSYSTEM TOTAL = " + std::to_string(sum) + "\n";
}

// Goes to standard output even when -o sends the report to a file; when both share standard output
// it comes after the report.
const std::string kNoKill = "\nNo KILL without -A or -D specified!\n";

// Each test has its own directory, which is both the BBS directory and the working directory of
// sh_sw, so relative names such as rep.txt land in it and are removed with it.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = bbs::makeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void make(const std::vector<FileRow>& files, const std::vector<LibraryRow>& libraries,
            const std::vector<KeywordRow>& keywords = {}) {
    bbs::makeDatabases(dir_, files, libraries, keywords);
  }
  // A disk file for each file row, in the library's subdirectory.
  void makeDiskFiles(const std::vector<FileRow>& files) {
    // Uses the library's name as its directory, which is where sh_sw looks when the library record
    // gives none.
    for (const FileRow& f : files) bbs::writeFile(path(f.library + "/" + f.disk), f.disk);
  }
  // Runs sh_sw; `header` receives today's run header of the same day.
  RunResult run(const std::vector<std::string>& args, std::string* header = nullptr,
                const std::vector<std::string>& env = {}) {
    // The same header before and after the run shows that no midnight fell between them, so it is
    // the one the program printed.
    for (;;) {
      std::string before = bbs::runHeader();
      RunResult result = bbs::run(kShSw, args, dir_, env);
      if (before == bbs::runHeader()) {
        if (header) *header = before;
        return result;
      }
    }
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Empties the BBS directory for the next case of a table.
  void fresh() {
    // Databases, disk files and reports go together; the directory itself must come back, because
    // the child process has to change into it.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }

  std::string dir_;
};

// Two libraries and four dated files; ages 400, 400, 10 and 1000 days.
std::vector<FileRow> twoLibraries() {
  // Chosen so that the limits cut differently: fewer than 5 downloads takes DOOM and TETRIS, more
  // than 365 days takes DOOM, ZORK and PKZIP, and both together only DOOM. ZORK is inserted before
  // TETRIS, against key order, so the two orders can be told apart.
  return {{"GAMES", "DOOM.ZIP", bbs::storedDateDaysAgo(400), "3"},
          {"GAMES", "ZORK.ZIP", bbs::storedDateDaysAgo(400), "50"},
          {"GAMES", "TETRIS.ZIP", bbs::storedDateDaysAgo(10), "2"},
          {"UTILS", "PKZIP.EXE", bbs::storedDateDaysAgo(1000), "100000"}};
}
// Two ways to write a library directory: GAMES ends in a backslash, which the report drops, and
// UTILS is empty, which becomes .\UTILS after the library's name.
const std::vector<LibraryRow> kTwoLibraries = {{"GAMES", ".\\GAMES\\"}, {"UTILS", ""}};

TEST_F(SweepTest, ContentBySwitches) {
  // Key 1 orders the files of GAMES: DOOM, TETRIS, ZORK.
  const std::string g = heading("GAMES", ".\\GAMES", true, false);
  const std::string u = heading("UTILS", ".\\UTILS", true, false);
  const std::string ga = heading("GAMES", ".\\GAMES", false, true);
  const std::string ua = heading("UTILS", ".\\UTILS", false, true);
  const std::string gda = heading("GAMES", ".\\GAMES", true, true);
  const std::string uda = heading("UTILS", ".\\UTILS", true, true);
  // -L replaces the run header and the report with one line for each candidate, three for -A 365.
  // Limits apply to the totals as well: with -D 5 GAMES sums 3 + 2 = 5, while UTILS, without a
  // candidate, still gets a total of 0 and, with -d, its heading. The -dat case gives three
  // switches in one argument.
  const struct {
    std::vector<std::string> args;
    bool header;
    std::string report;
    std::string out;  // after the report, when the report is standard output
  } cases[] = {
      {{"-d", "-D", "5", "-A", "365"}, true, g + fileLine("DOOM.ZIP", 3, 0, true, false) + u, ""},
      {{"-a", "-A", "365"},
       true,
       ga + fileLine("DOOM.ZIP", 0, 400, false, true) + fileLine("ZORK.ZIP", 0, 400, false, true) +
           ua + fileLine("PKZIP.EXE", 0, 1000, false, true),
       ""},
      {{"-dat"},
       true,
       gda + fileLine("DOOM.ZIP", 3, 400, true, true) + fileLine("TETRIS.ZIP", 2, 10, true, true) +
           fileLine("ZORK.ZIP", 50, 400, true, true) + total("GAMES", 55) + uda +
           fileLine("PKZIP.EXE", 100000, 1000, true, true) + total("UTILS", 100000) +
           systemTotal(100055),
       ""},
      {{"-t", "-D", "5"}, true, total("GAMES", 5) + total("UTILS", 0) + systemTotal(5), ""},
      {{"-d", "-t", "-D", "5"},
       true,
       g + fileLine("DOOM.ZIP", 3, 0, true, false) + fileLine("TETRIS.ZIP", 2, 0, true, false) +
           total("GAMES", 5) + u + total("UTILS", 0) + systemTotal(5),
       ""},
      {{"-L", "x", "-A", "365"}, false, "kef\nkef\nkef\n", ""},
      {{"-K"}, true, "", kNoKill},
      {{"-K", "-d"}, true, g + fileLine("DOOM.ZIP", 3, 0, true, false) +
                               fileLine("TETRIS.ZIP", 2, 0, true, false) +
                               fileLine("ZORK.ZIP", 50, 0, true, false) + u +
                               fileLine("PKZIP.EXE", 100000, 0, true, false),
       kNoKill},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    make(twoLibraries(), kTwoLibraries);
    std::string header;
    RunResult result = run(c.args, &header);
    EXPECT_EQ(0, result.exitCode) << label;
    EXPECT_EQ((c.header ? header : "") + c.report + c.out, result.out) << label;
    EXPECT_EQ("", result.err) << label;
    // No case may remove a record, not even those with -K, since they give no limit.
    EXPECT_EQ(4u, bbs::fileRecords(dir_).size()) << label;
    fresh();
  }
}

TEST_F(SweepTest, KillRemovesCandidatesOnly) {
  // `left` is in insertion order, as fileRecords returns it. A file must meet both limits when
  // both are given, so only DOOM goes, with 3 downloads and 400 days: ZORK and PKZIP have too many
  // downloads and TETRIS is too young. With -L the three files over 365 days go, one output line
  // each.
  const struct {
    std::vector<std::string> args;
    bool header;
    std::string report;
    Files left;
  } cases[] = {
      {{"-K", "-D", "5", "-A", "365"},
       true,
       "",
       {{"GAMES", "ZORK.ZIP"}, {"GAMES", "TETRIS.ZIP"}, {"UTILS", "PKZIP.EXE"}}},
      {{"-L", "x", "-K", "-A", "365"}, false, "kef\nkef\nkef\n", {{"GAMES", "TETRIS.ZIP"}}},
  };
  for (const auto& c : cases) {
    make(twoLibraries(), kTwoLibraries);
    makeDiskFiles(twoLibraries());
    std::string header;
    RunResult result = run(c.args, &header);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((c.header ? header : "") + c.report, result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(c.left, bbs::fileRecords(dir_));
    for (const FileRow& f : twoLibraries()) {
      bool kept = false;
      for (const auto& l : c.left) kept = kept || l.second == f.disk;
      EXPECT_EQ(kept, bbs::exists(path(f.library + "/" + f.disk))) << f.disk;
    }
    fresh();
  }
}

TEST_F(SweepTest, LimitsAtTheirBoundaries) {
  // Both limits are strict: -D 10 takes 9 downloads but not 10, and -A 30 takes 31 days but not
  // 30. A date in the future counts as young and a negative download count as low. One database
  // serves all the cases, since none of them passes -K.
  make({{"LIB", "D9.TXT", bbs::storedDateDaysAgo(100), "9"},
        {"LIB", "D10.TXT", bbs::storedDateDaysAgo(100), "10"},
        {"LIB", "E30.TXT", bbs::storedDateDaysAgo(30), "0"},
        {"LIB", "E31.TXT", bbs::storedDateDaysAgo(31), "0"},
        {"LIB", "FUTURE.TXT", bbs::storedDateDaysAgo(-10), "0"},
        {"LIB", "MINUS.TXT", bbs::storedDateDaysAgo(5), "-7"}},
       {{"LIB", "X:\\LIB"}});
  // Keys compare byte by byte, which puts D10 before D9.
  const struct {
    std::vector<std::string> args;
    std::string names;  // the candidates' names, in key order
  } cases[] = {
      {{"-D", "10"}, "D9 E30 E31 FUTURE MINUS"},
      {{"-A", "30"}, "D10 D9 E31"},
      {{"-D", "10", "-A", "30"}, "D9 E31"},
      {{"-D", "0"}, "D10 D9 E30 E31 FUTURE MINUS"},  // no test
      {{"-A", "32767"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string header;
    RunResult result = run(args, &header);
    std::string names;
    // With one library there is one rule under the column titles, and the file lines follow it to
    // the end. If it is missing, `p` starts at npos and the loop does not run.
    size_t at = result.out.find("---\n");
    for (size_t p = at == std::string::npos ? at : at + 4; p < result.out.size();) {
      size_t end = result.out.find('\n', p);
      std::string name = result.out.substr(p, result.out.find('.', p) - p);
      names += (names.empty() ? "" : " ") + name;
      p = end + 1;
    }
    EXPECT_EQ(c.names, names) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(0, result.exitCode);
  }
}

// The old files stand at the start of the walk (A1), next to each other (A3 and A4), alone between
// young ones (B2) and at the very end (G2). Removing a record must not make the walk skip the one
// after it or leave a library early.
TEST_F(SweepTest, CandidatesInFirstMiddleAndLastRecordsRemoved) {
  std::string old = bbs::storedDateDaysAgo(500);
  std::string young = bbs::storedDateDaysAgo(5);
  std::vector<FileRow> files = {
      {"ALPHA", "A1.TXT", old, "1"},   {"ALPHA", "A2.TXT", young, "1"},
      {"ALPHA", "A3.TXT", old, "1"},   {"ALPHA", "A4.TXT", old, "1"},
      {"ALPHA", "A5.TXT", young, "1"}, {"BETA", "B1.TXT", young, "1"},
      {"BETA", "B2.TXT", old, "1"},    {"BETA", "B3.TXT", young, "1"},
      {"GAMMA", "G1.TXT", young, "1"}, {"GAMMA", "G2.TXT", old, "1"}};
  make(files, {{"ALPHA", ""}, {"BETA", ""}, {"GAMMA", ""}});
  makeDiskFiles(files);
  std::string header;
  RunResult result = run({"-d", "-t", "-K", "-A", "100"}, &header);
  EXPECT_EQ(0, result.exitCode) << result.err;
  // Every file has one download, so a library's total is also the number of its files removed: 3 +
  // 1 + 1 = 5 in all.
  auto line = [](const char* name) { return fileLine(name, 1, 0, true, false); };
  EXPECT_EQ(header + heading("ALPHA", ".\\ALPHA", true, false) + line("A1.TXT") + line("A3.TXT") +
                line("A4.TXT") + total("ALPHA", 3) + heading("BETA", ".\\BETA", true, false) +
                line("B2.TXT") + total("BETA", 1) + heading("GAMMA", ".\\GAMMA", true, false) +
                line("G2.TXT") + total("GAMMA", 1) + systemTotal(5),
            result.out);
  EXPECT_EQ((Files{{"ALPHA", "A2.TXT"}, {"ALPHA", "A5.TXT"}, {"BETA", "B1.TXT"},
                   {"BETA", "B3.TXT"}, {"GAMMA", "G1.TXT"}}),
            bbs::fileRecords(dir_));
  for (const FileRow& f : files) {
    EXPECT_EQ(f.date == young, bbs::exists(path(f.library + "/" + f.disk))) << f.disk;
  }
}

TEST_F(SweepTest, RemovalTakesTheFilesKeywordRecordsOnly) {
  std::string old = bbs::storedDateDaysAgo(500);
  // The old GAMES files NONE, ONE and README have no, one and three keyword records. Two other
  // keyword rows must survive: one shares the disk name but belongs to UTILS, and README.TX is
  // only the beginning of a removed name.
  make({{"GAMES", "NONE.ZIP", old, "0"},
        {"GAMES", "ONE.ZIP", old, "0"},
        {"GAMES", "README.TXT", old, "0"},
        {"UTILS", "README.TXT", bbs::storedDateDaysAgo(1), "0"}},
       {{"GAMES", ""}, {"UTILS", ""}},
       {{"README.TXT", "GAMES", "DOCS"},
        {"ONE.ZIP", "GAMES", "ARCADE"},
        {"README.TXT", "UTILS", "DOCS"},
        {"README.TXT", "GAMES", "HELP"},
        {"README.TXT", "GAMES", "TEXT"},
        {"README.TX", "GAMES", "NEARLY"}});
  RunResult result = run({"-K", "-A", "100"});
  EXPECT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ((Files{{"UTILS", "README.TXT"}}), bbs::fileRecords(dir_));
  EXPECT_EQ((std::vector<std::string>{"README.TXT/UTILS/DOCS", "README.TX/GAMES/NEARLY"}),
            bbs::keywordRecords(dir_));
}

// LOST has files but no library record. They are over the age limit yet stay, both in the database
// and on disk. The library gets one error line for its two files, no heading and a total of 0, and
// the walk goes on to UTILS: 1 + 0 + 6 = 7.
TEST_F(SweepTest, LibraryMissingFromLibraryFile) {
  std::string old = bbs::storedDateDaysAgo(500);
  std::vector<FileRow> files = {{"GAMES", "DOOM.ZIP", old, "1"},
                                {"LOST", "GONE.ZIP", old, "7"},
                                {"LOST", "GONE2.ZIP", old, "8"},
                                {"UTILS", "EDIT.EXE", old, "2"},
                                {"UTILS", "EDIT2.EXE", old, "4"}};
  make(files, {{"GAMES", ""}, {"UTILS", ""}});
  makeDiskFiles(files);
  std::string header;
  RunResult result = run({"-d", "-t", "-K", "-A", "100"}, &header);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("Lib: LOST not found in GALFILL.DAT!\n", result.err);
  EXPECT_EQ(header + heading("GAMES", ".\\GAMES", true, false) +
                fileLine("DOOM.ZIP", 1, 0, true, false) + total("GAMES", 1) + total("LOST", 0) +
                heading("UTILS", ".\\UTILS", true, false) +
                fileLine("EDIT.EXE", 2, 0, true, false) + fileLine("EDIT2.EXE", 4, 0, true, false) +
                total("UTILS", 6) + systemTotal(7),
            result.out);
  EXPECT_EQ((Files{{"LOST", "GONE.ZIP"}, {"LOST", "GONE2.ZIP"}}), bbs::fileRecords(dir_));
  EXPECT_TRUE(bbs::exists(path("LOST/GONE.ZIP")));
}

// With -D 1000 a count of 0 qualifies, and no -A is given, so the date alone keeps five of the six
// files. SHORT has six digits where a full date has seven; MONTH and DAY have seven but decode to
// no calendar day.
TEST_F(SweepTest, FilesWithoutAReadableDateAreNeverCandidates) {
  const std::vector<FileRow> files = {{"LIB", "EMPTY.TXT", "", "0"},
                                      {"LIB", "ZEROS.TXT", "0000000", "0"},
                                      {"LIB", "SHORT.TXT", "105091", "0"},
                                      {"LIB", "MONTH.TXT", "1052231", "0"},  // -10/00/95
                                      {"LIB", "DAY.TXT", "1050932", "0"},    // 03/-1/95
                                      {"LIB", "DATED.TXT", bbs::storedDateDaysAgo(3), "0"}};
  make(files, {{"LIB", ""}});
  makeDiskFiles(files);
  std::string header;
  RunResult result = run({"-a", "-t", "-K", "-D", "1000"}, &header);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(header + heading("LIB", ".\\LIB", false, true) +
                fileLine("DATED.TXT", 0, 3, false, true) + total("LIB", 0) + systemTotal(0),
            result.out);
  EXPECT_EQ((Files{{"LIB", "EMPTY.TXT"}, {"LIB", "ZEROS.TXT"}, {"LIB", "SHORT.TXT"},
                   {"LIB", "MONTH.TXT"}, {"LIB", "DAY.TXT"}}),
            bbs::fileRecords(dir_));
  EXPECT_TRUE(bbs::exists(path("LIB/MONTH.TXT")));
  EXPECT_FALSE(bbs::exists(path("LIB/DATED.TXT")));
  EXPECT_TRUE(bbs::exists(path("LIB/EMPTY.TXT")));
}

// Names are matched and ordered by byte value, so each library finds its own record, and GAMES
// comes before games because capitals have the lower codes.
TEST_F(SweepTest, NamesThatDifferInCaseAreTwoLibraries) {
  std::string old = bbs::storedDateDaysAgo(50);
  make({{"GAMES", "A.ZIP", old, "1"}, {"games", "B.ZIP", old, "2"}},
       {{"GAMES", "C:\\UPPER"}, {"games", "C:\\LOWER"}});
  std::string header;
  RunResult result = run({"-d", "-t"}, &header);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(header + heading("GAMES", "C:\\UPPER", true, false) +
                fileLine("A.ZIP", 1, 0, true, false) + total("GAMES", 1) +
                heading("games", "C:\\LOWER", true, false) + fileLine("B.ZIP", 2, 0, true, false) +
                total("games", 2) + systemTotal(3),
            result.out);
}

TEST_F(SweepTest, WalkStartsAtTheFirstRecordOfTheLibraryKey) {
  // First by disk name is AAA.TXT of ZLIB; first by library is ALIB.
  std::string old = bbs::storedDateDaysAgo(50);
  // ZLIB is also inserted first, so neither insertion order nor the disk name gives the expected
  // start.
  make({{"ZLIB", "AAA.TXT", old, "1"}, {"ALIB", "ZZZ.TXT", old, "2"}},
       {{"ALIB", ""}, {"ZLIB", ""}});
  std::string header;
  RunResult result = run({"-t"}, &header);
  EXPECT_EQ(header + total("ALIB", 2) + total("ZLIB", 1) + systemTotal(3), result.out);
}

TEST_F(SweepTest, RecordsWithoutLibraryBeforeTheFirstLibraryArePassedOver) {
  std::string old = bbs::storedDateDaysAgo(50);
  // An empty library name sorts before LIB, so this record heads the library key. At 50 days it is
  // over the limit, yet it is neither listed, counted nor removed: the total is 2, not 6.
  make({{"", "ORPHAN.TXT", old, "4"}, {"LIB", "KEPT.TXT", old, "2"}}, {{"LIB", ""}});
  bbs::writeFile(path("ORPHAN.TXT"), "x");
  bbs::writeFile(path("LIB/KEPT.TXT"), "x");
  std::string header;
  RunResult result = run({"-d", "-t", "-K", "-A", "10"}, &header);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(header + heading("LIB", ".\\LIB", true, false) +
                fileLine("KEPT.TXT", 2, 0, true, false) + total("LIB", 2) + systemTotal(2),
            result.out);
  EXPECT_EQ((Files{{"", "ORPHAN.TXT"}}), bbs::fileRecords(dir_));
  EXPECT_TRUE(bbs::exists(path("ORPHAN.TXT")));
}

TEST_F(SweepTest, TotalsWrapInThirtyTwoBits) {
  std::string old = bbs::storedDateDaysAgo(50);
  // 2147483647 twice is 4294967294, which as a signed 32-bit number is -2; the system total is
  // then -2 + 3 = 1.
  make({{"BIG", "A.TXT", old, "2147483647"}, {"BIG", "B.TXT", old, "2147483647"},
        {"MORE", "C.TXT", old, "3"}},
       {{"BIG", ""}, {"MORE", ""}});
  std::string header;
  RunResult result = run({"-t"}, &header);
  EXPECT_EQ(header + total("BIG", -2) + total("MORE", 3) + systemTotal(1), result.out);
}

TEST_F(SweepTest, DiskFilesDeletedThroughDosPaths) {
  // Library directories as DOS paths on drive C:, which stands for a host
  // directory whose names differ in case.
  std::string drive = path("drive");
  bbs::writeFile(drive + "/files/games/readme.txt", "x");
  bbs::writeFile(drive + "/ROOT.TXT", "x");
  bbs::writeFile(drive + "/files/games/KEEP.TXT", "x");
  std::string old = bbs::storedDateDaysAgo(50);
  // TOP's directory is a bare backslash, the root of the drive: the heading drops the backslash
  // and shows nothing, while the file is still deleted from the root of C:.
  make({{"GAMES", "README.TXT", old, "0"}, {"TOP", "ROOT.TXT", old, "0"},
        {"GAMES", "KEEP.TXT", bbs::storedDateDaysAgo(1), "0"}},
       {{"GAMES", "C:\\FILES\\GAMES\\"}, {"TOP", "\\"}});
  std::string header;
  // DOS_DRIVE_C names the host directory for C:, so C:\FILES\GAMES\README.TXT has to find
  // files/games/readme.txt without regard to case.
  RunResult result = run({"-d", "-K", "-A", "10"}, &header, {"DOS_DRIVE_C=" + drive});
  EXPECT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ(header + heading("GAMES", "C:\\FILES\\GAMES", true, false) +
                fileLine("README.TXT", 0, 0, true, false) + heading("TOP", "", true, false) +
                fileLine("ROOT.TXT", 0, 0, true, false),
            result.out);
  EXPECT_FALSE(bbs::exists(drive + "/files/games/readme.txt"));
  EXPECT_FALSE(bbs::exists(drive + "/ROOT.TXT"));
  EXPECT_TRUE(bbs::exists(drive + "/files/games/KEEP.TXT"));
}

TEST_F(SweepTest, DiskNamesThatAreNotPlainNamesLeaveTheDiskAlone) {
  std::string old = bbs::storedDateDaysAgo(50);
  bbs::writeFile(path("KEEP.TXT"), "x");
  bbs::writeFile(path("LIB/SUB/F.TXT"), "x");
  // Each disk name holds something that could lead out of the library's directory or below it: a
  // backslash, a slash, the parent directory, a drive letter. The records are removed, but no file
  // may be touched.
  make({{"LIB", "..\\KEEP.TXT", old, "0"}, {"LIB", "SUB/F.TXT", old, "0"},
        {"LIB", "..", old, "0"}, {"LIB", "C:KEEP.TXT", old, "0"}},
       {{"LIB", ""}});
  RunResult result = run({"-K", "-A", "10"});
  EXPECT_EQ(0, result.exitCode);
  // One line for each name, in key order rather than in the order inserted: the bare .. sorts
  // before ..\KEEP.TXT.
  EXPECT_EQ(
      "Lib: LIB file \"..\" is not a plain file name: left on disk!\n"
      "Lib: LIB file \"..\\KEEP.TXT\" is not a plain file name: left on disk!\n"
      "Lib: LIB file \"C:KEEP.TXT\" is not a plain file name: left on disk!\n"
      "Lib: LIB file \"SUB/F.TXT\" is not a plain file name: left on disk!\n",
      result.err);
  EXPECT_TRUE(bbs::fileRecords(dir_).empty());
  EXPECT_TRUE(bbs::exists(path("KEEP.TXT")));
  EXPECT_TRUE(bbs::exists(path("LIB/SUB/F.TXT")));
}

TEST_F(SweepTest, DiskFilesThatCannotBeDeletedAreNamed) {
  // A library on drive C: with no DOS_DRIVE_C, a file that is not there, and
  // a disk name that names a directory: each gets its line, and the records
  // go all the same.
  std::string old = bbs::storedDateDaysAgo(50);
  bbs::writeFile(path("LIB/DIR.ZIP/INSIDE"), "x");
  make({{"FAR", "GAME.ZIP", old, "0"}, {"LIB", "ABSENT.ZIP", old, "0"},
        {"LIB", "DIR.ZIP", old, "0"}},
       {{"FAR", "C:\\BBSFILES\\GAMES\\"}, {"LIB", ""}},
       {{"GAME.ZIP", "FAR", "GAME"}});
  // The empty value takes the place of any DOS_DRIVE_C inherited from the environment, so the
  // outcome does not depend on the machine.
  RunResult result = run({"-K", "-A", "10"}, nullptr, {"DOS_DRIVE_C="});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(
      "Lib: FAR could not delete \"C:\\BBSFILES\\GAMES\\GAME.ZIP\": No such file or directory\n"
      "Lib: LIB could not delete \".\\LIB\\ABSENT.ZIP\": No such file or directory\n"
      "Lib: LIB could not delete \".\\LIB\\DIR.ZIP\": Is a directory\n",
      result.err);
  EXPECT_TRUE(bbs::fileRecords(dir_).empty());
  // The keyword record goes even though its disk file could not be deleted.
  EXPECT_TRUE(bbs::keywordRecords(dir_).empty());
  EXPECT_TRUE(bbs::exists(path("LIB/DIR.ZIP/INSIDE")));
}

TEST_F(SweepTest, EachRemovedFilesLineIsWrittenBeforeItsRemoval) {
  // In one stream, each file's report line comes before the line of its
  // failed deletion: the report is flushed as each removal begins.
  std::string old = bbs::storedDateDaysAgo(50);
  // No disk files are made, so both deletions fail and each puts a line on standard error between
  // the report lines.
  make({{"LIB", "A.ZIP", old, "1"}, {"LIB", "B.ZIP", old, "2"}}, {{"LIB", ""}});
  std::string before;
  RunResult result;
  // The fixture's run keeps the two streams apart, so the check for midnight is repeated here
  // around runOneStream.
  do {
    before = bbs::runHeader();
    result = bbs::runOneStream(kShSw, {"-d", "-K", "-A", "10"}, dir_);
  } while (before != bbs::runHeader());
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(before + heading("LIB", ".\\LIB", true, false) + fileLine("A.ZIP", 1, 0, true, false) +
                "Lib: LIB could not delete \".\\LIB\\A.ZIP\": No such file or directory\n" +
                fileLine("B.ZIP", 2, 0, true, false) +
                "Lib: LIB could not delete \".\\LIB\\B.ZIP\": No such file or directory\n",
            result.out);
}

TEST_F(SweepTest, ReportFileAndMessageStreams) {
  make(twoLibraries(), {{"GAMES", ""}});  // UTILS is missing
  std::string header;
  // Three destinations at once: the report goes to rep.txt, the -K notice to standard output and
  // the missing library to standard error. UTILS totals 0 instead of 100000, which leaves 3 + 50 +
  // 2 = 55, and the exit code stays 0.
  RunResult result = run({"-t", "-K", "-o", "rep.txt"}, &header);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(kNoKill, result.out);
  EXPECT_EQ("Lib: UTILS not found in GALFILL.DAT!\n", result.err);
  EXPECT_EQ(header + total("GAMES", 55) + total("UTILS", 0) + systemTotal(55),
            bbs::readFile(path("rep.txt")));
}

TEST_F(SweepTest, ReportThatCannotBeWrittenFailsAfterTheDatabaseWork) {
  make(twoLibraries(), kTwoLibraries);
  makeDiskFiles(twoLibraries());
  // /dev/full can be opened but fails writes for lack of space, so the trouble shows only when the
  // report is written out.
  RunResult result = run({"-d", "-K", "-D", "5", "-A", "365", "-o", "/dev/full"});
  EXPECT_EQ(4, result.exitCode);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("ERROR:  could not write /dev/full!\n", result.err);
  // DOOM, the one file that meets both limits, is gone: the lost report neither stops nor undoes
  // the removal.
  EXPECT_EQ(3u, bbs::fileRecords(dir_).size());
}

TEST_F(SweepTest, StandardOutputThatCannotBeWrittenFails) {
  make(twoLibraries(), kTwoLibraries);
  // Calls bbs::run directly, as the fixture's run takes no path for standard output. Nothing is
  // captured, so the date in the header does not matter.
  RunResult result = bbs::run(kShSw, {"-t"}, dir_, {}, "/dev/full");
  EXPECT_EQ(4, result.exitCode);
  EXPECT_EQ("ERROR:  could not write standard output!\n", result.err);
  // The no-removal message alone on a full standard output fails the same way.
  result = bbs::run(kShSw, {"-K", "-o", "rep.txt"}, dir_, {}, "/dev/full");
  EXPECT_EQ(4, result.exitCode);
  EXPECT_EQ("ERROR:  could not write standard output!\n", result.err);
}

TEST_F(SweepTest, DamagedRecordsAreLeftAlone) {
  // Text fields that fill their bytes with no zero: a 13-byte disk name
  // whose first 12 bytes name another, young file; an 8-digit date whose
  // first 7 would read as an old one; a 9-byte library name whose first 8
  // name a library that exists.
  std::string old = bbs::storedDateDaysAgo(500);
  // Three rows fill a field to its last byte, and each would be taken for something else if cut by
  // one character. Their records, keywords and disk files must stay, while OLD.TXT shows that the
  // sweep goes on past them.
  const std::vector<FileRow> files = {{"GAMES", "ABCDEFGHIJKLM", old, "1"},
                                      {"GAMES", "ABCDEFGHIJKL", bbs::storedDateDaysAgo(2), "1"},
                                      {"GAMES", "DATE.TXT", "07907171", "1"},
                                      {"ABCDEFGHI", "X.TXT", old, "1"},
                                      {"GAMES", "OLD.TXT", old, "2"}};
  make(files, {{"GAMES", ""}, {"ABCDEFGH", ""}},
       {{"ABCDEFGHIJKL", "GAMES", "FIRST12"}, {"DATE.TXT", "GAMES", "DATED"},
        {"X.TXT", "ABCDEFGH", "EIGHT"}, {"OLD.TXT", "GAMES", "OLD"}});
  // These disk files stand where a removal based on a cut field would find them, so it would show
  // up as a missing file.
  bbs::writeFile(path("GAMES/ABCDEFGHIJKL"), "x");
  bbs::writeFile(path("GAMES/DATE.TXT"), "x");
  bbs::writeFile(path("ABCDEFGH/X.TXT"), "x");
  bbs::writeFile(path("GAMES/OLD.TXT"), "x");
  std::string header;
  RunResult result = run({"-d", "-t", "-K", "-A", "100"}, &header);
  EXPECT_EQ(0, result.exitCode);
  // Messages follow key order: ABCDEFGHI before GAMES, then the disk names inside GAMES.
  // ABCDEFGHIJKL has a properly ended record and draws no message; it is merely too young.
  EXPECT_EQ(
      "Lib: ABCDEFGHI file \"X.TXT\" has a damaged record (libraryName without its end): left "
      "alone!\n"
      "Lib: GAMES file \"ABCDEFGHIJKLM\" has a damaged record (diskName without its end): left "
      "alone!\n"
      "Lib: GAMES file \"DATE.TXT\" has a damaged record (storedDate without its end): left "
      "alone!\n",
      result.err);
  // The damaged library name begins no library: ABCDEFGH gets no heading.
  EXPECT_EQ(header + heading("GAMES", ".\\GAMES", true, false) +
                fileLine("OLD.TXT", 2, 0, true, false) + total("GAMES", 2) + systemTotal(2),
            result.out);
  EXPECT_EQ((Files{{"GAMES", "ABCDEFGHIJKLM"},
                   {"GAMES", "ABCDEFGHIJKL"},
                   {"GAMES", "DATE.TXT"},
                   {"ABCDEFGHI", "X.TXT"}}),
            bbs::fileRecords(dir_));
  EXPECT_EQ((std::vector<std::string>{"ABCDEFGHIJKL/GAMES/FIRST12", "DATE.TXT/GAMES/DATED",
                                      "X.TXT/ABCDEFGH/EIGHT"}),
            bbs::keywordRecords(dir_));
  EXPECT_TRUE(bbs::exists(path("GAMES/ABCDEFGHIJKL")));
  EXPECT_TRUE(bbs::exists(path("GAMES/DATE.TXT")));
  EXPECT_TRUE(bbs::exists(path("ABCDEFGH/X.TXT")));
  EXPECT_FALSE(bbs::exists(path("GAMES/OLD.TXT")));
}

TEST_F(SweepTest, EmptyFileDatabase) {
  make({}, {{"GAMES", ""}});
  std::string header;
  RunResult result = run({"-d"}, &header);
  // The run header is already out when the empty database is found, so standard output holds it
  // alone. With -L there is no header and the output stays empty; the exit code is 2 either way.
  EXPECT_EQ(2, result.exitCode);
  EXPECT_EQ(header, result.out);
  EXPECT_EQ("ERROR!  No files!  GALFILF.DAT is empty!\n", result.err);
  result = run({"-L", "x"});
  EXPECT_EQ(2, result.exitCode);
  EXPECT_EQ("", result.out);
}

TEST_F(SweepTest, ForeignFileDatabaseEndsInTheFatalReport) {
  make(twoLibraries(), kTwoLibraries);
  const std::string foreign = "This is not a record manager file.\r\n";
  bbs::writeFile(path("GALFILF.DAT"), foreign);
  RunResult result = run({"-d", "-K", "-A", "1"});
  EXPECT_EQ(90, result.exitCode);
  // Even with -K, the foreign file must keep its bytes.
  EXPECT_EQ(foreign, bbs::readFile(path("GALFILF.DAT")));
  std::string log = bbs::readFile(path("CATASTRO.TXT"));
  // Status 30 is the Btrieve code for a file that is not one of its own. The log gives the name in
  // lower case, although the file is stored in capitals.
  EXPECT_NE(std::string::npos, log.find(" BTRIEVE OPEN ERROR 30 ON FILE \"galfilf.dat\"\n"))
      << log;
}

}  // namespace
