// Where removals land. Unless a test says otherwise every file below is old
// enough to be a candidate, so `sh_sw -K -A 1` removes all the records; the
// disk files that go must be exactly those the library directories name: a
// disk name that could lead elsewhere ("..", "/", "\", ":", empty) is never
// joined to a path, long fields are cut to their size, a symlinked library
// directory is followed as the host's file system follows it, a disk file
// that is a symlink goes itself, never its target, the BBS's own files never
// go, and a file that another record still names stays until the last one
// naming it goes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "bbs/file_defs.h"
#include "bbs/records.h"
#include "bbs/stored_date.h"
#include "recman/engine.h"
#include "tests/reliability/harness.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldDate = "0990130";  // 1 November 2001

void makeFile(const std::string& path, const recman::FileDef& def,
              const std::vector<std::string>& records) {
  ASSERT_EQ(recman::kOk, recman::create(path, def)) << path;
  recman::Handle handle = 0;
  ASSERT_EQ(recman::kOk, recman::open(path, &handle)) << path;
  for (const std::string& record : records) {
    auto bytes = reinterpret_cast<const uint8_t*>(record.data());
    ASSERT_EQ(recman::kOk, recman::insert(handle, {bytes, record.size()})) << path;
  }
  ASSERT_EQ(recman::kOk, recman::close(handle)) << path;
}

// Puts `text` at `offset`, without a terminating zero (the record is zeroed).
void put(std::string& record, size_t offset, const std::string& text) {
  record.replace(offset, text.size(), text);
}

// The bytes of a field up to its first zero or its end.
std::string fieldText(const std::string& record, size_t offset, size_t size) {
  std::string field = record.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

struct Entry {
  std::string library;
  std::string diskName;  // up to 13 bytes: all 13 leave the field without a zero
  std::string storedDate = kOldDate;
  std::string downloads = "0";
};

class RemovalPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "C";
    bbs_ = root_ + "/BBS";
    ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(bbs_.c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ / "OUTSIDE").c_str(), 0755));
  }

  void makeDirs(const std::vector<std::string>& relative) {
    for (const std::string& d : relative) ASSERT_EQ(0, mkdir((dir_ / d).c_str(), 0755)) << d;
  }
  void makeFiles(const std::vector<std::string>& relative) {
    for (const std::string& f : relative) writeFile(dir_ / f, f + "\n");
  }

  void makeDatabases(const std::vector<std::pair<std::string, std::string>>& libraries,
                     const std::vector<Entry>& files) {
    std::vector<std::string> libraryRecords, fileRecords, keywordRecords;
    for (const auto& [name, directory] : libraries) {
      std::string record(kLibraryRecordLength, '\0');
      put(record, kLibraryNameOffset, name);
      put(record, kDirectoryOffset, directory);
      // A directory that fills its field is followed by bytes that are not
      // zero, so that a read past the field would show.
      constexpr int kPastDirectory = kDirectoryOffset + kDirectorySize;
      if (directory.size() >= 80) {
        put(record, kPastDirectory, std::string(kLibraryRecordLength - kPastDirectory, 'E'));
      }
      libraryRecords.push_back(record);
    }
    for (const Entry& entry : files) {
      std::string record(kFileRecordLength, '\0');
      put(record, kLibraryNameOffset, entry.library);
      put(record, kDiskNameOffset, entry.diskName);
      put(record, kStoredDateOffset, entry.storedDate);
      put(record, kDownloadCountOffset, entry.downloads);
      fileRecords.push_back(record);
      std::string keyword(kKeywordRecordLength, '\0');
      put(keyword, kKeywordDiskNameOffset, entry.diskName.substr(0, 12));
      put(keyword, kKeywordLibraryNameOffset, entry.library);
      put(keyword, kKeywordOffset, "KEYWORD");
      keywordRecords.push_back(keyword);
    }
    makeFile(bbs_ + "/GALFILF.DAT", bbs::fileDef(), fileRecords);
    makeFile(bbs_ + "/GALFILL.DAT", bbs::libraryDef(), libraryRecords);
    makeFile(bbs_ + "/GALFILK.DAT", bbs::keywordDef(), keywordRecords);
  }

  RunResult sweep(const std::vector<std::string>& limits = {"-A", "1"}) {
    RunOptions options;
    options.dir = bbs_;
    options.env = {"DOS_DRIVE_C=" + root_};
    std::vector<std::string> args = {binPath("sh_sw"), "-K"};
    args.insert(args.end(), limits.begin(), limits.end());
    return run(args, options);
  }

  // Runs the sweep and checks that exactly `removed` (relative to the test
  // directory) went from disk, and every record went from the database but
  // those of `kept` ("LIBRARY/DISKNAME").
  RunResult sweepRemoving(const std::set<std::string>& removed,
                          const std::set<std::string>& kept = {},
                          const std::vector<std::string>& limits = {"-A", "1"}) {
    auto before = outsideDatabase(snapshot(dir_.path()));
    RunResult result = sweep(limits);
    EXPECT_EQ(0, result.exitCode) << result.err;
    auto after = outsideDatabase(snapshot(dir_.path()));
    std::set<std::string> gone, added;
    for (const auto& [path, bytes] : before) {
      auto it = after.find(path);
      if (it == after.end()) {
        gone.insert(path);
      } else {
        EXPECT_EQ(bytes, it->second) << path << " changed";
      }
    }
    for (const auto& [path, bytes] : after) {
      if (!before.count(path)) added.insert(path);
    }
    EXPECT_EQ(removed, gone);
    EXPECT_EQ(std::set<std::string>{}, added);
    std::set<std::string> left;
    for (const std::string& record : savedRecords(bbs_ + "/GALFILF.DAT")) {
      left.insert(fieldText(record, 0, 9) + "/" + fieldText(record, 9, 13));
    }
    EXPECT_EQ(kept, left);
    EXPECT_EQ(kept.size(), savedRecords(bbs_ + "/GALFILK.DAT").size());
    return result;
  }

  static std::map<std::string, std::string> outsideDatabase(std::map<std::string, std::string> all) {
    for (auto it = all.begin(); it != all.end();) {
      bool database = it->first.rfind("C/BBS/GALFIL", 0) == 0 || it->first == "C/BBS/CATASTRO.TXT";
      it = database ? all.erase(it) : std::next(it);
    }
    return all;
  }

  TempDir dir_;
  std::string root_, bbs_;
};

// Disk names that could name something outside the library's directory are
// never joined to a path: their records go, their disk files stay, and each
// is named on standard error. A 13-byte name without its end is a damaged
// record: it is left alone, and above all the file of its first 12 bytes is
// not touched.
TEST_F(RemovalPathsTest, DiskNamesNeverLeaveTheLibraryDirectory) {
  const std::vector<std::string> refused = {"..", ".", "/", "\\", ":", "", "A\\B", "A/B",
                                            "C:X", "..\\CANARY", "..\\..\\..\\X"};
  std::vector<Entry> files;
  for (const std::string& name : refused) files.push_back({"PATHS", name});
  files.push_back({"PATHS", "LONGNAME12345"});
  makeDirs({"C/BBS/PATHS", "C/BBS/PATHS/A"});
  makeFiles({"C/BBS/PATHS/A/B", "C/BBS/CANARY", "C/X", "X", "C/BBS/PATHS/LONGNAME1234",
             "C/BBS/PATHS/LONGNAME12345"});
  makeDatabases({{"PATHS", ".\\PATHS"}}, files);

  RunResult result = sweepRemoving({}, {"PATHS/LONGNAME12345"});
  size_t lines = std::count(result.err.begin(), result.err.end(), '\n');
  EXPECT_EQ(refused.size() + 1, lines) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("Lib: PATHS file \"LONGNAME12345\" has a damaged"))
      << result.err;
  for (const std::string& name : refused) {
    if (!name.empty()) {
      EXPECT_NE(std::string::npos, result.err.find(name)) << name;
    }
  }
}

// The library directory field: empty (the library's subdirectory), a single
// backslash (the root of the current drive), and 80 bytes without a zero
// (read as its first 79).
TEST_F(RemovalPathsTest, LibraryDirectoryFields) {
  const std::string long77 = std::string(77, 'D'), long78 = std::string(78, 'D');
  makeDirs({"C/BBS/EMPTYDIR", "C/BBS/" + long77, "C/BBS/" + long78});
  makeFiles({"C/BBS/EMPTYDIR/FILE1.TXT", "C/ROOTFILE.TXT", "C/BBS/ROOTFILE.TXT",
             "C/BBS/" + long77 + "/LONG.TXT", "C/BBS/" + long78 + "/LONG.TXT"});
  makeDatabases({{"EMPTYDIR", ""}, {"ROOTDIR", "\\"}, {"LONGDIR", ".\\" + long78}},
                {{"EMPTYDIR", "FILE1.TXT"}, {"ROOTDIR", "ROOTFILE.TXT"}, {"LONGDIR", "LONG.TXT"}});
  RunResult result = sweepRemoving(
      {"C/BBS/EMPTYDIR/FILE1.TXT", "C/ROOTFILE.TXT", "C/BBS/" + long77 + "/LONG.TXT"});
  EXPECT_EQ("", result.err);
}

// Symlinks: a library directory that is a link is followed; a disk file that
// is a link goes itself (dangling or not), and its target stays.
TEST_F(RemovalPathsTest, Symlinks) {
  makeDirs({"OUTSIDE/REAL", "C/BBS/LINKS", "C/BBS/case"});
  makeFiles({"OUTSIDE/REAL/VIA.TXT", "OUTSIDE/TARGET.TXT", "C/BBS/case/readme.txt"});
  ASSERT_EQ(0, symlink((dir_ / "OUTSIDE/REAL").c_str(), (bbs_ + "/LINKDIR").c_str()));
  ASSERT_EQ(0, symlink((dir_ / "OUTSIDE/TARGET.TXT").c_str(), (bbs_ + "/LINKS/LINK.TXT").c_str()));
  ASSERT_EQ(0, symlink((dir_ / "OUTSIDE/NOWHERE").c_str(), (bbs_ + "/LINKS/DANGLE.TXT").c_str()));
  makeDatabases({{"CASE", ".\\CASE\\"}, {"LINKDIR", ".\\LINKDIR"}, {"LINKS", "LINKS\\"}},
                {{"CASE", "README.TXT"}, {"LINKDIR", "VIA.TXT"}, {"LINKS", "LINK.TXT"},
                 {"LINKS", "DANGLE.TXT"}});
  RunResult result = sweepRemoving({"C/BBS/case/readme.txt", "OUTSIDE/REAL/VIA.TXT",
                                    "C/BBS/LINKS/LINK.TXT", "C/BBS/LINKS/DANGLE.TXT"});
  EXPECT_EQ("", result.err);
  EXPECT_EQ("OUTSIDE/TARGET.TXT\n", readFile(dir_ / "OUTSIDE/TARGET.TXT"));
}

// Lines of `err` that hold `text`.
size_t linesWith(const std::string& err, const std::string& text) {
  size_t count = 0;
  for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++count;
  return count;
}

// Libraries whose directory is the BBS directory, however it is spelled,
// with records naming the BBS's own files: the records go, the files stay,
// one line each, and the BBS works afterwards. A library file of the same
// name in a folder of its own goes as any other.
TEST_F(RemovalPathsTest, TheBbssOwnFilesStayWhateverARecordSays) {
  makeDirs({"C/BBS/SUB"});
  makeFiles({"C/BBS/shelf.lock", "C/BBS/shelf.toml", "C/BBS/CATASTRO.TXT", "C/BBS/SH_SW.TXT",
             "C/BBS/SUB/GALFILK.DAT", "C/BBS/SUB/KEEP.ZIP"});
  ASSERT_EQ(0, symlink(bbs_.c_str(), (bbs_ + "/UP").c_str()));
  makeDatabases({{"HERE", "."}, {"ROOTED", "C:\\bbs\\"}, {"DOTS", "SUB\\.."},
                 {"LINKED", ".\\UP"}, {"SUB", ".\\SUB"}},
                {{"HERE", "GALFILF.DAT"}, {"HERE", "GALFILK.DAT"}, {"ROOTED", "GALFILL.DAT"},
                 {"ROOTED", "shelf.lock"}, {"DOTS", "catastro.txt"}, {"DOTS", "SH_SW.TXT"},
                 {"LINKED", "Shelf.Toml"}, {"LINKED", "galfilk.dat"}, {"SUB", "GALFILK.DAT"},
                 {"SUB", "KEEP.ZIP", storedDateDaysAgo(10), "500"}});
  RunResult result =
      sweepRemoving({"C/BBS/SUB/GALFILK.DAT"}, {"SUB/KEEP.ZIP"}, {"-A", "2000", "-D", "1"});
  EXPECT_EQ(8u, linesWith(result.err, "is the BBS's own ")) << result.err;
  EXPECT_EQ(8u, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
  EXPECT_EQ(1u, linesWith(result.err, "Lib: LINKED file \"galfilk.dat\" is the BBS's own "
                                      "GALFILK.DAT: left on disk!\n"))
      << result.err;
  for (const char* name : {"GALFILF.DAT", "GALFILK.DAT", "GALFILL.DAT", "CATASTRO.TXT"}) {
    EXPECT_TRUE(fs::exists(bbs_ + "/" + name)) << name;
  }
  RunOptions next;
  next.dir = bbs_;
  RunResult again = run({binPath("sh_sw"), "-t"}, next);
  EXPECT_EQ(0, again.exitCode) << again.err;
}

// A library directory that is a quarantine of shelf's, or lies inside one of
// its runs, names files a restore would put back: their records go, the
// files stay, one line each. A folder named like a run without a manifest
// or record copies is an ordinary library.
TEST_F(RemovalPathsTest, NothingInsideAQuarantineIsRemoved) {
  makeDirs({"C/Q", "C/Q/20261201-030000", "C/Q/20261201-030000/GAMES", "C/Q/20261202-030000-2",
            "C/BBS/20261203-030000"});
  makeFiles({"C/Q/20261201-030000/manifest.json", "C/Q/20261201-030000/GAMES/DOOM.ZIP",
             "C/Q/20261202-030000-2/GALFILF.seq", "C/Q/20261202-030000-2/CALC.ZIP",
             "C/Q/LOOSE.TXT", "C/BBS/20261203-030000/OLD.ZIP"});
  makeDatabases({{"INRUN", "\\Q\\20261201-030000\\GAMES"},
                 {"RUN", "C:\\Q\\20261202-030000-2"},
                 {"QDIR", "..\\Q"},
                 {"PLAIN", ".\\20261203-030000"}},
                {{"INRUN", "DOOM.ZIP"}, {"RUN", "CALC.ZIP"}, {"QDIR", "LOOSE.TXT"},
                 {"PLAIN", "OLD.ZIP"}});
  RunResult result = sweepRemoving({"C/BBS/20261203-030000/OLD.ZIP"}, {}, {"-A", "2000"});
  EXPECT_EQ(3u, linesWith(result.err, "lies inside a quarantine of shelf: left on disk!\n"))
      << result.err;
  EXPECT_EQ(1u, linesWith(result.err, "Lib: INRUN file \"DOOM.ZIP\" lies inside")) << result.err;
}

// Two libraries, one folder: OLDLIB's old, never downloaded SHARED.ZIP and
// HOTLIB's fresh, popular one are one disk file, reached through another
// spelling, a symbolic link or "..". The old record goes, the file stays,
// one line names the record that still names it.
TEST_F(RemovalPathsTest, AFileAnotherRecordStillNamesStays) {
  const std::string hotDirectories[] = {"FILES\\", ".\\LINKED", ".\\GAMES\\..\\FILES"};
  for (const std::string& hot : hotDirectories) {
    SCOPED_TRACE(hot);
    fs::remove_all(bbs_);
    ASSERT_EQ(0, mkdir(bbs_.c_str(), 0755));
    makeDirs({"C/BBS/files", "C/BBS/GAMES"});
    makeFiles({"C/BBS/files/SHARED.ZIP"});
    ASSERT_EQ(0, symlink((bbs_ + "/files").c_str(), (bbs_ + "/LINKED").c_str()));
    makeDatabases({{"OLDLIB", ".\\files"}, {"HOTLIB", hot}},
                  {{"OLDLIB", "SHARED.ZIP", encodeStoredDate(2018, 1, 10), "0"},
                   {"HOTLIB", "shared.zip", storedDateDaysAgo(30), "500"}});
    RunResult result = sweepRemoving({}, {"HOTLIB/shared.zip"}, {"-A", "3000", "-D", "5"});
    EXPECT_EQ("Lib: OLDLIB file \"SHARED.ZIP\" is still the file of HOTLIB \"shared.zip\": "
              "left on disk!\n",
              result.err);
  }
}

// The last record naming a file takes it along; two hard links are two
// names, each going with its own record.
TEST_F(RemovalPathsTest, TheLastRecordNamingAFileTakesItAlong) {
  makeDirs({"C/BBS/FILES"});
  makeFiles({"C/BBS/FILES/SHARED.ZIP", "C/BBS/FILES/ONE.ZIP"});
  ASSERT_EQ(0, link((bbs_ + "/FILES/ONE.ZIP").c_str(), (bbs_ + "/FILES/TWO.ZIP").c_str()));
  makeDatabases({{"A", ".\\FILES"}, {"B", "files\\"}},
                {{"A", "SHARED.ZIP"}, {"A", "ONE.ZIP"}, {"B", "Shared.Zip"}, {"B", "TWO.ZIP"}});
  RunResult result = sweepRemoving(
      {"C/BBS/FILES/SHARED.ZIP", "C/BBS/FILES/ONE.ZIP", "C/BBS/FILES/TWO.ZIP"});
  EXPECT_EQ("Lib: A file \"SHARED.ZIP\" is still the file of B \"Shared.Zip\": left on disk!\n",
            result.err);
}

}  // namespace
}  // namespace reliability
