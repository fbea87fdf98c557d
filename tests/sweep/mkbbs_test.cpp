// mkbbs run as a program: what it makes, that the same seed makes the same
// thing, that it refuses a directory in use or a folder that is not there,
// and that sh_sw reads the result.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/sweep/bbs_fixture.h"

namespace {

// Runs mkbbs as a child process in a fresh temporary root and judges it from outside, by exit
// code, messages, database records and disk files. The tests name the BBS directory relative to
// that root, since the program starts there, and read it back with the bbs helpers. Several of
// them then run sh_sw in the result, which shows that the generated databases can be read and
// swept.
const std::string kMkbbs = std::string(SHSW_BIN_DIR) + "/mkbbs";
const std::string kShSw = std::string(SHSW_BIN_DIR) + "/sh_sw";

class MkbbsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = bbs::makeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(root_); }
  bbs::RunResult mkbbs(const std::vector<std::string>& args) {
    return bbs::run(kMkbbs, args, root_);
  }
  std::string root_;
};

TEST_F(MkbbsTest, MakesDatabasesDiskFilesAndHelpText) {
  bbs::RunResult made = mkbbs({"bbs", "--files", "120", "--libraries", "5", "--seed", "7"});
  ASSERT_EQ(0, made.exitCode) << made.err;
  std::string dir = root_ + "/bbs";
  auto files = bbs::fileRecords(dir);
  EXPECT_EQ(120u, files.size());
  std::set<std::string> libraries;
  for (const auto& [library, disk] : files) {
    libraries.insert(library);
    EXPECT_TRUE(bbs::exists(dir + "/" + library + "/" + disk)) << library << "/" << disk;
  }
  EXPECT_EQ(5u, libraries.size());
  EXPECT_FALSE(bbs::keywordRecords(dir).empty());
  EXPECT_EQ(bbs::readFile(std::string(SHSW_BIN_DIR) + "/SH_SW.TXT"),
            bbs::readFile(dir + "/SH_SW.TXT"));

  // sh_sw finds every library and, with no limits, lists every dated file.
  bbs::RunResult report = bbs::run(kShSw, {"-d"}, dir);
  EXPECT_EQ(0, report.exitCode);
  EXPECT_EQ("", report.err);
  size_t lines = 0;
  for (char c : report.out) lines += c == '\n';
  // The run header has 2 newlines and each library heading 7, so all 120 files would make 2 + 35 +
  // 120 = 157 lines. Both bounds are strict: at least one file must be missing from the list, and
  // at least 101 must be on it.
  EXPECT_LT(lines, 2 + 5 * 7 + 120u);
  EXPECT_GT(lines, 2 + 5 * 7 + 100u);

  // Removing every file older than a month empties their library
  // directories of them and keeps the rest.
  bbs::RunResult kill = bbs::run(kShSw, {"-K", "-A", "30"}, dir);
  EXPECT_EQ(0, kill.exitCode) << kill.err;
  auto left = bbs::fileRecords(dir);
  EXPECT_LT(left.size(), files.size());
  for (const auto& [library, disk] : files) {
    bool kept = false;
    for (const auto& l : left) kept = kept || (l.first == library && l.second == disk);
    // A record and its disk file must go together: a file is on disk exactly when its library and
    // name are still in the database.
    EXPECT_EQ(kept, bbs::exists(dir + "/" + library + "/" + disk)) << disk;
  }
}

TEST_F(MkbbsTest, OrphansHaveNamesOfTheirOwn) {
  bbs::RunResult made = mkbbs({"bbs", "--files", "10", "--libraries", "3", "--orphans", "5"});
  ASSERT_EQ(0, made.exitCode) << made.err;
  std::set<std::string> names;
  size_t orphans = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/bbs")) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("ORPH", 0) != 0) continue;
    // A name repeated in another directory would add to the count but not to the set, so the two
    // checks together show five distinct names.
    ++orphans;
    names.insert(name);
  }
  EXPECT_EQ(5u, orphans);
  EXPECT_EQ((std::set<std::string>{"ORPH0001.BIN", "ORPH0002.BIN", "ORPH0003.BIN", "ORPH0004.BIN",
                                   "ORPH0005.BIN"}),
            names);
}

TEST_F(MkbbsTest, SameSeedSameContent) {
  ASSERT_EQ(0, mkbbs({"a", "--files", "200", "--seed", "3", "--no-disk-files"}).exitCode);
  ASSERT_EQ(0, mkbbs({"b", "--files", "200", "--seed", "3", "--no-disk-files"}).exitCode);
  // Another seed for contrast: equal records in a and b would prove little if each seed gave the
  // same ones.
  ASSERT_EQ(0, mkbbs({"c", "--files", "200", "--seed", "4", "--no-disk-files"}).exitCode);
  EXPECT_EQ(bbs::fileRecords(root_ + "/a"), bbs::fileRecords(root_ + "/b"));
  EXPECT_EQ(bbs::keywordRecords(root_ + "/a"), bbs::keywordRecords(root_ + "/b"));
  EXPECT_NE(bbs::fileRecords(root_ + "/a"), bbs::fileRecords(root_ + "/c"));
  EXPECT_EQ(bbs::run(kShSw, {"-d", "-a", "-t"}, root_ + "/a").out,
            bbs::run(kShSw, {"-d", "-a", "-t"}, root_ + "/b").out);
  EXPECT_FALSE(bbs::exists(root_ + "/a/GAMES"));
}

// The part of a file record sh_sw does not read holds an uploader, a title
// and a description of one to ten lines, each text ending inside its field;
// --bare-records leaves it zero, and both give sh_sw the same files.
TEST_F(MkbbsTest, FileRecordsCarryDetailsUnlessBare) {
  ASSERT_EQ(0, mkbbs({"filled", "--files", "300", "--seed", "5", "--no-disk-files"}).exitCode);
  ASSERT_EQ(0, mkbbs({"bare", "--files", "300", "--seed", "5", "--no-disk-files",
                      "--bare-records"}).exitCode);
  const std::string filled = root_ + "/filled", bare = root_ + "/bare";
  // The seed is the same, so filling in the details must not shift the choices made for the fields
  // sh_sw reads.
  EXPECT_EQ(bbs::fileRecords(filled), bbs::fileRecords(bare));
  EXPECT_EQ(bbs::keywordRecords(filled), bbs::keywordRecords(bare));
  EXPECT_EQ(bbs::run(kShSw, {"-d", "-a", "-t"}, filled).out,
            bbs::run(kShSw, {"-d", "-a", "-t"}, bare).out);

  for (const std::string& r : bbs::allRecords(bare + "/GALFILF.DAT")) {
    EXPECT_EQ(std::string::npos, r.find_first_not_of('\0', 36)) << r.substr(9, 13);
  }
  size_t used = 0, records = 0;
  std::set<size_t> lineCounts;
  for (const std::string& r : bbs::allRecords(filled + "/GALFILF.DAT")) {
    // The offsets below reach far into the record, so one of another size ends the test here.
    ASSERT_EQ(1007u, r.size());
    const std::string name = r.substr(9, 13);
    // Returns the text at `offset` up to its zero, which must lie inside the field; a missing zero
    // gives npos, which fails the same check. EXPECT is used because ASSERT returns without a
    // value and cannot stand in a function that returns one.
    auto text = [&](size_t offset, size_t size) {
      const size_t end = r.find('\0', offset);
      EXPECT_LT(end, offset + size) << name << " at " << offset;
      return r.substr(offset, end - offset);
    };
    EXPECT_FALSE(text(36, 36).empty()) << name;  // the uploader
    EXPECT_FALSE(text(121, 46).empty()) << name;  // the title
    size_t lines = 0;
    while (lines < 10 && !text(167 + 46 * lines, 46).empty()) ++lines;
    EXPECT_GE(lines, 1u) << name;
    lineCounts.insert(lines);
    // Ten lines of 46 bytes from 167 end at 627; the rest of the record stays zero.
    EXPECT_EQ(std::string::npos, r.find_first_not_of('\0', 167 + 46 * 10)) << name;
    for (char c : r) used += c != '\0';
    ++records;
  }
  // A count lies between 1 and 10, so ten distinct values mean that each possible length occurs
  // among the records.
  EXPECT_EQ(10u, lineCounts.size());
  EXPECT_GT(used / records, 150u);
  EXPECT_LT(used / records, 450u);
}

TEST_F(MkbbsTest, RefusesDirectoryInUseAndBadArguments) {
  bbs::writeFile(root_ + "/used/note.txt", "mine");
  bbs::RunResult used = mkbbs({"used"});
  EXPECT_EQ(2, used.exitCode);
  EXPECT_EQ("mkbbs: used: exists and is not empty\n", used.err);
  EXPECT_EQ("mine", bbs::readFile(root_ + "/used/note.txt"));
  EXPECT_FALSE(bbs::exists(root_ + "/used/GALFILF.DAT"));

  // A directory that exists but is empty is accepted.
  std::filesystem::create_directory(root_ + "/empty");
  EXPECT_EQ(0, mkbbs({"empty", "--files", "3"}).exitCode);

  // In turn: no directory, an option without its value, a negative number, a number with a letter
  // after it, an unknown option, two directories, and a bad number in the --name=value form. Wrong
  // arguments exit with 1, a directory in use with 2.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"x", "--files"}, {"x", "--files", "-3"},
                                             {"x", "--files", "12z"}, {"x", "--bogus"},
                                             {"x", "y"}, {"x", "--files=1x"}}) {
    bbs::RunResult bad = mkbbs(args);
    EXPECT_EQ(1, bad.exitCode) << bad.err;
    EXPECT_NE(std::string::npos, bad.err.find("try 'mkbbs --help'")) << bad.err;
  }
  // No bad call may leave a directory behind: the arguments have to be checked before anything is
  // made.
  EXPECT_FALSE(bbs::exists(root_ + "/x"));
}

// Only DIR itself is made: a missing folder above it (a typo, a share not
// mounted) is refused with one line, and nothing is made.
TEST_F(MkbbsTest, MakesOnlyTheLastFolder) {
  bbs::RunResult deep = mkbbs({"no/such/bbs"});
  EXPECT_EQ(2, deep.exitCode);
  EXPECT_EQ("mkbbs: no/such: no such directory (mkbbs makes only DIR itself)\n", deep.err);
  EXPECT_FALSE(bbs::exists(root_ + "/no"));
  bbs::writeFile(root_ + "/plain", "a file");
  EXPECT_EQ(2, mkbbs({"plain/bbs"}).exitCode);
  EXPECT_EQ("a file", bbs::readFile(root_ + "/plain"));
  EXPECT_EQ(0, mkbbs({"bbs/", "--files", "3"}).exitCode);
  EXPECT_TRUE(bbs::exists(root_ + "/bbs/GALFILF.DAT"));
}

}  // namespace
