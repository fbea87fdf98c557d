// The database layer over the real record manager engine, reached through
// interrupt 7Bh: a small library database of the three files, walked, looked
// up, read by position and pruned as the sweep does, then read back through
// the engine's own API.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bbs/file_defs.h"
#include "bbs/records.h"
#include "db/db_file.h"
#include "db/record_manager_call.h"
#include "pc/interrupts.h"
#include "recman/engine.h"
#include "recman/interrupt_7b.h"

namespace {

// Bytes of `text` at `at` in a record of `length` zero bytes.
void put(std::vector<uint8_t>& record, size_t at, const std::string& text) {
  // Copies no terminator and checks no bounds: the zeros already in the record end the text, and
  // the caller must leave room for it.
  std::memcpy(record.data() + at, text.data(), text.size());
}

// Names are padded with zeros to their field width, so keys built the same way compare equal byte
// for byte.
std::vector<uint8_t> fileRecord(const std::string& library, const std::string& disk) {
  std::vector<uint8_t> r(kFileRecordLength, 0);
  put(r, kLibraryNameOffset, library);
  put(r, kDiskNameOffset, disk);
  return r;
}

// The directory text starts at byte 100, where the walk test reads it back.
std::vector<uint8_t> libraryRecord(const std::string& library, const std::string& dir) {
  std::vector<uint8_t> r(kLibraryRecordLength, 0);
  put(r, 0, library);
  put(r, 100, dir);
  return r;
}

// The arguments follow the order of the two-part key, disk name before library, the reverse of
// fileRecord.
std::vector<uint8_t> keywordRecord(const std::string& disk, const std::string& library,
                                   const std::string& keyword) {
  std::vector<uint8_t> r(kKeywordRecordLength, 0);
  put(r, kKeywordDiskNameOffset, disk);
  put(r, kKeywordLibraryNameOffset, library);
  put(r, kKeywordOffset, keyword);
  return r;
}

// The key of a keyword record's file: disk name (13) + library name (9).
std::vector<uint8_t> keywordKey(const std::string& disk, const std::string& library) {
  // Each part keeps its full width: for CHESS.ZIP in GAMES, the library name starts at byte 13 and
  // zeros fill the gap before it.
  std::vector<uint8_t> k(kKeywordKeyLength, 0);
  put(k, 0, disk);
  put(k, kDiskNameSize, library);
  return k;
}

std::string textAt(const uint8_t* record, size_t at, size_t length) {
  // strnlen stops at the first zero or at the field's width, so a name that fills its field does
  // not run on into the next one.
  return std::string(reinterpret_cast<const char*>(record) + at,
                     strnlen(reinterpret_cast<const char*>(record) + at, length));
}

std::string nameOf(const uint8_t* fileRec) {
  return textAt(fileRec, kLibraryNameOffset, kLibraryNameSize) + "/" +
         textAt(fileRec, kDiskNameOffset, kDiskNameSize);
}

// Closes the file again after the inserts, so that the database layer later opens it for itself.
void createFile(const std::string& path, const recman::FileDef& def,
                const std::vector<std::vector<uint8_t>>& records) {
  ASSERT_EQ(recman::kOk, recman::create(path, def)) << path;
  recman::Handle h = 0;
  ASSERT_EQ(recman::kOk, recman::open(path, &h)) << path;
  for (const auto& r : records) ASSERT_EQ(recman::kOk, recman::insert(h, r)) << path;
  ASSERT_EQ(recman::kOk, recman::close(h));
}

// Every record of the file at `path` along key `keyNumber`, as `show` gives it.
template <typename Show>
std::vector<std::string> readBack(const std::string& path, int keyNumber, size_t length,
                                  Show show) {
  // The first get asks for the first record on the path and the later ones for the next. Any
  // status but kOk ends the loop, and the end of the file is the usual one.
  std::vector<std::string> seen;
  recman::Handle h = 0;
  EXPECT_EQ(recman::kOk, recman::open(path, &h)) << path;
  std::vector<uint8_t> key(64), data(length);
  size_t got = 0;
  for (uint16_t op = recman::kGetFirst;
       recman::get(h, op, keyNumber, key, data, &got) == recman::kOk;
       op = recman::kGetNext) {
    seen.push_back(show(data.data()));
  }
  recman::close(h);
  return seen;
}

class DbEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_dbe_XXXXXX";
    dir_ = mkdtemp(pattern);
    // The tests name their files relative to the current directory, so the old one is kept here
    // for TearDown to return to.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // State left by an earlier test is cleared before the record manager is installed, because
    // clearing the interrupt vectors afterwards would take its entry away again.
    pc::resetInterruptVectorsForTest();
    resetRecordManagerCallForTest();
    resetDbLayerForTest();
    recman::installRecordManager();

    // Inserted out of order, so that the paths, not insertion, give the order.
    createFile("GALFILF.DAT", bbs::fileDef(),
               {fileRecord("UTILS", "ZIP.EXE"), fileRecord("GAMES", "TETRIS.ZIP"),
                fileRecord("UTILS", "ARC.EXE"), fileRecord("GAMES", "CHESS.ZIP"),
                fileRecord("EMPTY", "ZIP.EXE"), fileRecord("GAMES", "GO.ZIP")});
    // EMPTY gets no library record on purpose: its file record is the one whose library lookup
    // must fail.
    createFile("GALFILL.DAT", bbs::libraryDef(),
               {libraryRecord("UTILS", "C:\\LIB\\UTILS"), libraryRecord("GAMES", "C:\\LIB\\GAMES")});
    // CHESS.ZIP has three keywords, so pruning it takes repeated deletes, while GO.ZIP's single
    // keyword must survive.
    createFile("GALFILK.DAT", bbs::keywordDef(),
               {keywordRecord("CHESS.ZIP", "GAMES", "BOARD"),
                keywordRecord("GO.ZIP", "GAMES", "BOARD"),
                keywordRecord("CHESS.ZIP", "GAMES", "STRATEGY"),
                keywordRecord("CHESS.ZIP", "GAMES", "KINGS")});
  }

  // Also cleans up after a test that stopped at a failed ASSERT with files still open. The working
  // directory is left before it is removed, and the error code keeps a failed removal from
  // throwing.
  void TearDown() override {
    resetDbLayerForTest();
    recman::closeAll();
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The order matters to the stack test: the file opened last becomes the current one. The names
  // are lower case while the files were created in upper case, so opening has to match them
  // regardless of case.
  void openAll() {
    files_ = dbOpen("galfilf.dat", kFileRecordLength);
    libraries_ = dbOpen("galfill.dat", kLibraryRecordLength);
    keywords_ = dbOpen("galfilk.dat", kKeywordRecordLength);
  }
  void closeAll() {
    dbClose(files_);
    dbClose(libraries_);
    dbClose(keywords_);
  }

  std::filesystem::path dir_, previous_;
  // Null until a test calls openAll, which must come before any dbSelect on them.
  DbFile* files_ = nullptr;
  DbFile* libraries_ = nullptr;
  DbFile* keywords_ = nullptr;
};

TEST_F(DbEngineTest, OpenLearnsTheKeysAndStacksTheFiles) {
  openAll();
  EXPECT_EQ(keywords_, currentDbFile);
  EXPECT_EQ(keywords_, dbFileStack[0]);
  EXPECT_EQ(libraries_, dbFileStack[1]);
  EXPECT_EQ(files_, dbFileStack[2]);
  // Both keys of this file join disk name and library name, 13 + 9 = 22 bytes, in opposite orders.
  EXPECT_EQ(22, files_->keyLengths[0]);
  EXPECT_EQ(22, files_->keyLengths[1]);
  EXPECT_EQ(9, libraries_->keyLengths[0]);
  EXPECT_EQ(13, keywords_->keyLengths[0]);
  EXPECT_EQ(22, keywords_->keyLengths[1]);
  // The keyword file has two keys, and the slot after the last one reads 0.
  EXPECT_EQ(0, keywords_->keyLengths[2]);
  closeAll();
}

TEST_F(DbEngineTest, WalkKeyOneWithLibraryLookups) {
  openAll();
  dbSelect(files_);
  std::vector<uint8_t> fileRec(kFileRecordLength), libraryRec(kLibraryRecordLength);
  std::vector<std::string> walked, directories;
  ASSERT_EQ(1, dbQuery(nullptr, 1, 62));
  // The query is given no buffer; reading at its position fetches the first record and sets the
  // walk on key 1.
  dbReadByPosition(fileRec.data(), dbGetPosition(), 1);
  // The first record is in the test's own buffer, and each later one is in files_->dataBuffer,
  // where dbQueryNext leaves it.
  for (const uint8_t* rec = fileRec.data();; rec = files_->dataBuffer) {
    walked.push_back(nameOf(rec));
    dbSelect(libraries_);
    // The file record itself serves as the key: its library name lies at byte 0, and key 0 of the
    // library file takes just those 9 bytes.
    directories.push_back(dbObtain(libraryRec.data(), rec, 0, 5)
                              ? textAt(libraryRec.data(), 100, 80) : "-");
    // Makes files_ current again; without it, dbQueryNext would step through the libraries
    // instead.
    dbRestore();
    EXPECT_EQ(files_, currentDbFile);
    if (!dbQueryNext(56)) break;
  }
  EXPECT_EQ((std::vector<std::string>{"EMPTY/ZIP.EXE", "GAMES/CHESS.ZIP", "GAMES/GO.ZIP",
                                      "GAMES/TETRIS.ZIP", "UTILS/ARC.EXE", "UTILS/ZIP.EXE"}),
            walked);
  EXPECT_EQ((std::vector<std::string>{"-", "C:\\LIB\\GAMES", "C:\\LIB\\GAMES", "C:\\LIB\\GAMES",
                                      "C:\\LIB\\UTILS", "C:\\LIB\\UTILS"}),
            directories);
  EXPECT_EQ(0, dbQueryNext(56));  // stays at the end
  closeAll();
}

TEST_F(DbEngineTest, ReadByPositionEntersAnotherKeysPath) {
  openAll();
  dbSelect(files_);
  // Key 0 is disk name then library: find GO.ZIP there...
  std::vector<uint8_t> key0(22, 0);
  // The library part goes at byte 13, after the full width of the disk name, however short GO.ZIP
  // is.
  put(key0, 0, "GO.ZIP");
  put(key0, 13, "GAMES");
  ASSERT_EQ(1, dbObtain(nullptr, key0.data(), 0, 5));
  uint32_t position = dbGetPosition();
  // ...then walk on along key 1 from it.
  std::vector<uint8_t> rec(kFileRecordLength);
  // The position belongs to the record, not to a key, so one found through key 0 can start a walk
  // along key 1.
  dbReadByPosition(rec.data(), position, 1);
  EXPECT_EQ("GAMES/GO.ZIP", nameOf(rec.data()));
  EXPECT_EQ(1, files_->currentKey);
  ASSERT_EQ(1, dbQueryNext(56));
  EXPECT_EQ("GAMES/TETRIS.ZIP", nameOf(files_->dataBuffer));
  // And back along key 0: after GO.ZIP comes TETRIS.ZIP, then ZIP.EXE of EMPTY.
  dbReadByPosition(nullptr, position, 0);
  ASSERT_EQ(1, dbQueryNext(56));
  EXPECT_EQ("GAMES/TETRIS.ZIP", nameOf(files_->dataBuffer));
  ASSERT_EQ(1, dbQueryNext(56));
  // Two records share the disk name ZIP.EXE, and the library name breaks the tie: EMPTY sorts
  // before UTILS.
  EXPECT_EQ("EMPTY/ZIP.EXE", nameOf(files_->dataBuffer));
  closeAll();
}

TEST_F(DbEngineTest, NotFoundAnswers) {
  openAll();
  dbSelect(libraries_);
  // The name has exactly 9 characters and fills the whole key, with no padding zero inside it.
  EXPECT_EQ(0, dbObtain(nullptr, "NOSUCHLIB", 0, 5));
  // The selection is undone after a failed lookup just as after a successful one.
  dbRestore();
  dbSelect(keywords_);
  std::vector<uint8_t> key = keywordKey("NONE.ZIP", "GAMES");
  EXPECT_EQ(0, dbObtain(nullptr, key.data(), 1, 5));
  dbRestore();
  closeAll();
}

// Deletes one record in the middle of the path and the last one on it, to show that the walk goes
// on after the first and ends properly after the second.
TEST_F(DbEngineTest, DeleteInTheMiddleOfAWalkStepsOn) {
  openAll();
  dbSelect(files_);
  std::vector<uint8_t> fileRec(kFileRecordLength);
  std::vector<std::string> walked;
  ASSERT_EQ(1, dbQuery(nullptr, 1, 62));
  dbReadByPosition(fileRec.data(), dbGetPosition(), 1);
  do {
    // Copies the current record into fileRec on every pass, because dbQueryNext was not given that
    // buffer.
    dbReadByPosition(fileRec.data(), dbGetPosition(), 1);
    std::string name = nameOf(fileRec.data());
    walked.push_back(name);
    // In a do-while loop, continue jumps to the condition, so dbQueryNext still moves the walk on
    // past the records that are kept.
    if (name != "GAMES/CHESS.ZIP" && name != "UTILS/ZIP.EXE") continue;
    // Its keywords first, then the file record itself.
    dbSelect(keywords_);
    // The loop below looks the same key up again after each delete until nothing is found: three
    // rounds for CHESS.ZIP, none for ZIP.EXE of UTILS.
    std::vector<uint8_t> key = keywordKey(textAt(fileRec.data(), 9, 13), textAt(fileRec.data(), 0, 9));
    while (dbObtain(nullptr, key.data(), 1, 5)) dbDelete();
    // dbDelete works on the current file and record, so files_ must be selected again first, or
    // the next delete would not reach the file record.
    dbRestore();
    dbDelete();
  } while (dbQueryNext(56));
  closeAll();

  // All six names appear, since each is noted before its record is deleted, and none is skipped or
  // seen twice.
  EXPECT_EQ((std::vector<std::string>{"EMPTY/ZIP.EXE", "GAMES/CHESS.ZIP", "GAMES/GO.ZIP",
                                      "GAMES/TETRIS.ZIP", "UTILS/ARC.EXE", "UTILS/ZIP.EXE"}),
            walked);
  // ZIP.EXE of EMPTY stays although ZIP.EXE of UTILS is gone: only the record at the walk's
  // position was deleted.
  EXPECT_EQ((std::vector<std::string>{"EMPTY/ZIP.EXE", "GAMES/GO.ZIP", "GAMES/TETRIS.ZIP",
                                      "UTILS/ARC.EXE"}),
            readBack("GALFILF.DAT", 1, kFileRecordLength, nameOf));
  // Of the four keyword records, the three of CHESS.ZIP are gone.
  EXPECT_EQ((std::vector<std::string>{"GO.ZIP BOARD"}),
            readBack("GALFILK.DAT", 0, kKeywordRecordLength, [](const uint8_t* r) {
              return textAt(r, 0, 13) + " " + textAt(r, 22, 13);
            }));
}

}  // namespace
