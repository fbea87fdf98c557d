// Tests of the library walk over a source of records in memory: which
// records make a library, which are passed over, what the visitor is told.
#include "bbs/library_walk.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos_clock.h"

namespace {

// The digits count down: year (200 - 099) % 100 = 1, month 12 - 01 = 11, day 31 - 30 = 1.
constexpr const char* kOld = "0990130";  // 1 November 2001

struct Row {
  std::string library;  // all 9 bytes given: no zero, a damaged record
  std::string disk;
  std::string date = kOld;
};

// The buffer starts as zeros, so a text shorter than its field gets its NUL and the extra last
// byte is the zero a source must supply. The copies are not bounded: a text that fills its field
// leaves no NUL, which is how the tests make damaged records.
std::vector<uint8_t> fileBytes(const Row& row) {
  std::vector<uint8_t> bytes(kFileRecordLength + 1, 0);
  std::memcpy(&bytes[kLibraryNameOffset], row.library.data(), row.library.size());
  std::memcpy(&bytes[kDiskNameOffset], row.disk.data(), row.disk.size());
  std::memcpy(&bytes[kStoredDateOffset], row.date.data(), row.date.size());
  bytes[kDownloadCountOffset] = '1';
  return bytes;
}

// Records in key order, and the libraries GALFILL.DAT knows with their
// directory fields.
class MemorySource : public RecordSource {
 public:
  // Nothing sorts the rows, so each test must list them in the order the walk should meet them.
  MemorySource(const std::vector<Row>& rows, std::map<std::string, std::string> libraries)
      : libraries_(std::move(libraries)) {
    for (const Row& row : rows) records_.push_back(fileBytes(row));
  }
  const uint8_t* firstFile() override {
    next_ = 0;
    return nextFile();
  }
  const uint8_t* nextFile() override {
    return next_ < records_.size() ? records_[next_++].data() : nullptr;
  }
  const uint8_t* findLibrary(const uint8_t* fileRecord) override {
    // Reads the record's leading bytes as a C string, which needs the library name's NUL. The walk
    // looks up only well-formed records, so it is there. The map compares exactly, keeping GAMES
    // and games apart.
    auto it = libraries_.find(reinterpret_cast<const char*>(fileRecord));
    if (it == libraries_.end()) return nullptr;
    // Only the directory field is filled, since the walk takes the name from the file record. The
    // next successful lookup overwrites this buffer.
    library_.assign(kLibraryRecordLength + 1, 0);
    std::memcpy(&library_[kDirectoryOffset], it->second.data(), it->second.size());
    return library_.data();
  }

 private:
  std::vector<std::vector<uint8_t>> records_;
  size_t next_ = 0;
  std::map<std::string, std::string> libraries_;
  std::vector<uint8_t> library_;
};

// Writes down what it is told, one line per call.
class RecordingVisitor : public WalkVisitor {
 public:
  void recordRead() override { ++recordsRead; }
  void libraryBegins(const char* name, const char* directory) override {
    log += std::string("begin ") + name + " (" + directory + ")\n";
  }
  void libraryMissing(const char* name) override { log += std::string("missing ") + name + "\n"; }
  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement& j) override {
    // Any verdict other than candidate is logged as "not", so a kept file and one without a
    // readable date look alike here.
    log += std::string(file.libraryName) + "/" + file.diskName +
           (j.verdict == FileVerdict::kCandidate ? " candidate\n" : " not\n");
  }
  void malformedRecord(const uint8_t*, const FileRecord& file) override {
    log += std::string("malformed ") + file.malformedField + "\n";
  }
  void walkEnds() override { log += "end\n"; }

  std::string log;
  int recordsRead = 0;
};

class LibraryWalkTest : public testing::Test {
 protected:
  // The walk judges against today's date, so the clock is held at 15 June 2024. A file dated kOld
  // is then 8262 days old in every run.
  void SetUp() override { pc::fixClockForTest({2024, 6, 15, 6}, {}); }
  void TearDown() override { pc::releaseClockForTest(); }

  // Returns the log and leaves the walk's result and record count in the members, which a test
  // must read after this call.
  std::string walk(const std::vector<Row>& rows,
                   const std::map<std::string, std::string>& libraries, Limits limits = {}) {
    MemorySource source(rows, libraries);
    RecordingVisitor visitor;
    walked_ = walkLibraries(source, visitor, limits);
    recordsRead_ = visitor.recordsRead;
    return visitor.log;
  }

  bool walked_ = false;
  int recordsRead_ = 0;
};

// The names differ only in case yet begin two libraries, and the empty directory fields give each
// its own subdirectory of the current one.
TEST_F(LibraryWalkTest, LibrariesAreRunsOfTheExactSameName) {
  EXPECT_EQ(
      "begin GAMES (.\\GAMES)\nGAMES/A.ZIP candidate\nGAMES/B.ZIP candidate\n"
      "begin games (.\\games)\ngames/C.ZIP candidate\nend\n",
      walk({{"GAMES", "A.ZIP"}, {"GAMES", "B.ZIP"}, {"games", "C.ZIP"}},
           {{"GAMES", ""}, {"games", ""}}));
}

// The stored date "1760030" is 1 December 2024, after the fixed today; its age of -169 days misses
// the 365-day limit, so B.EXE is not a candidate.
TEST_F(LibraryWalkTest, MissingLibraryIsPassedOverUntilTheNextLibrary) {
  EXPECT_EQ(
      "missing LOST\nbegin UTILS (C:\\UTILS)\nUTILS/A.EXE candidate\nUTILS/B.EXE not\n"
      "UTILS/C.EXE candidate\nmissing GONE\nend\n",
      walk({{"LOST", "1.ZIP"}, {"LOST", "2.ZIP"}, {"UTILS", "A.EXE"}, {"UTILS", "B.EXE", "1760030"},
            {"UTILS", "C.EXE"}, {"GONE", "3.ZIP"}},
           {{"UTILS", "C:\\UTILS\\"}}, {365, 0}));
  // The three records of the missing libraries count too, because recordRead is told before any
  // record is passed over.
  EXPECT_EQ(6, recordsRead_);
}

// The source knows no library with an empty name, so D.TXT, whose name differs from LIB, is
// announced as missing. The lone backslash gives LIB an empty directory, shown as "()".
TEST_F(LibraryWalkTest, UnnamedRecordsBeforeTheFirstLibraryArePassedOver) {
  // An unnamed record after a named library begins a library of no name.
  EXPECT_EQ("begin LIB ()\nLIB/C.TXT candidate\nmissing \nend\n",
            walk({{"", "A.TXT"}, {"", "B.TXT"}, {"LIB", "C.TXT"}, {"", "D.TXT"}},
                 {{"LIB", "\\"}}));
}

// LIBRARYXY fills all 9 bytes and would be cut to LIBRARYX, which the source knows, so a walk that
// wrongly began it would log a "begin" line. B.TXT follows with no second "begin LIB", showing
// that the damaged record did not end the library.
TEST_F(LibraryWalkTest, DamagedRecordsBeginNoLibraryAndAreNeverJudged) {
  EXPECT_EQ(
      "malformed diskName\nbegin LIB (.\\LIB)\nLIB/A.TXT candidate\nmalformed libraryName\n"
      "LIB/B.TXT candidate\nmalformed storedDate\nend\n",
      walk({{"LIB", "ABCDEFGHIJKLM"}, {"LIB", "A.TXT"}, {"LIBRARYXY", "X.TXT"}, {"LIB", "B.TXT"},
            {"LIB", "C.TXT", "09901300"}},
           {{"LIB", ""}, {"LIBRARYX", ""}}));
}

TEST_F(LibraryWalkTest, EmptySourceTellsNothing) {
  // The empty log also shows that walkEnds is not called when there is no first record.
  EXPECT_EQ("", walk({}, {}));
  EXPECT_FALSE(walked_);
}

TEST(LibraryDirectoryTest, FieldRules) {
  static const struct {
    std::string field;
    const char* directory;
  } cases[] = {
      {"C:\\FILES\\GAMES\\", "C:\\FILES\\GAMES"},
      {"C:\\FILES\\GAMES", "C:\\FILES\\GAMES"},
      {"", ".\\GAMES"},
      {"\\", ""},  // the root of the current drive
      {"A\\\\", "A\\"},
      {std::string(100, 'D'), nullptr},  // cut to 79 bytes
  };
  for (const auto& c : cases) {
    char directory[kLibraryTextSize];
    // The 100-character field is cut here to the 79 characters that fit beside the NUL, and its
    // null `directory` stands for 79 times 'D' in the check below.
    libraryDirectory(c.field.substr(0, 79).c_str(), "GAMES", directory);
    EXPECT_EQ(c.directory ? std::string(c.directory) : std::string(79, 'D'), directory) << c.field;
  }
}

}  // namespace
