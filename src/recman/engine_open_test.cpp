// Tests of the engine's files through its C++ API: create and stat, the
// statuses of bad handles and of foreign, truncated and read-only files, the
// journal modes, backup, check and the schema versions.
#include "recman/engine_test_support.h"

#include <gtest/gtest.h>

namespace recman {
namespace {

bool writeAheadLogMode(const std::string& file) {
  const std::string header = readAll(file).substr(0, 20);
  return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

// The first bytes of `path` are zero: a journal whose header is cleared,
// which no open rolls back.
bool headerCleared(const std::string& path) {
  const std::string header = readAll(path).substr(0, 28);
  return header.size() == 28 && header.find_first_not_of('\0') == std::string::npos;
}

TEST_F(EngineTest, StatReportsTheDefinition) {
  Handle h = sample();
  FileDef st;
  ASSERT_EQ(kOk, stat(h, &st));
  EXPECT_EQ(6, st.recordLength);
  EXPECT_EQ(5u, st.recordCount);
  ASSERT_EQ(2u, st.segments.size());
  EXPECT_EQ(3u, st.segments[0].uniqueValues);
  EXPECT_EQ(5u, st.segments[1].uniqueValues);
  EXPECT_EQ(kSegDuplicates, st.segments[0].flags);
  EXPECT_EQ(2, st.keyCount());
}

TEST(FileDefLayout, RoundTripAndBounds) {
  FileDef def;
  def.recordLength = 1007;
  def.pageSize = 2048;
  def.flags = kFileVariableLength;
  def.recordCount = 0x01020304;
  def.segments = {segment(10, 13, kSegMoreSegments | kSegDuplicates),
                   segment(1, 9, kSegDuplicates | kSegCaseInsensitive, kTypeZString)};
  def.segments[0].uniqueValues = 77;
  std::vector<uint8_t> out(48 + 4, 0xEE);
  ASSERT_EQ(48u, encodeFileDef(def, std::span<uint8_t>(out.data(), 48)));
  EXPECT_EQ(0xEE, out[48]);  // nothing past the span
  EXPECT_EQ(1, out[4]);      // one key
  EXPECT_EQ(0x11, out[16 + 4]);
  FileDef back;
  ASSERT_TRUE(decodeFileDef(std::span<const uint8_t>(out.data(), 48), &back));
  EXPECT_EQ(def.recordCount, back.recordCount);
  ASSERT_EQ(2u, back.segments.size());
  EXPECT_EQ(77u, back.segments[0].uniqueValues);
  EXPECT_EQ(kTypeZString, back.segments[1].type);
  EXPECT_FALSE(decodeFileDef(std::span<const uint8_t>(out.data(), 40), &back));
  uint8_t small[20];
  std::fill(std::begin(small), std::end(small), 0xEE);
  EXPECT_EQ(48u, encodeFileDef(def, std::span<uint8_t>(small, 18)));
  EXPECT_EQ(0xEE, small[18]);
}

TEST_F(EngineTest, CreateRefusals) {
  FileDef good;
  good.recordLength = 8;
  good.segments = {segment(1, 4)};
  auto with = [&](auto change) {
    FileDef s = good;
    change(s);
    return s;
  };
  const FileDef bad[] = {
      with([](FileDef& s) { s.segments.clear(); }),
      with([](FileDef& s) { s.segments[0].position = 6; }),  // past the record
      with([](FileDef& s) { s.segments[0].position = 0; }),
      with([](FileDef& s) { s.segments[0].length = 0; }),
      with([](FileDef& s) { s.segments[0].flags = kSegMoreSegments; }),  // unfinished
      with([](FileDef& s) { s.segments[0].type = 2; }),
      with([](FileDef& s) { s.pageSize = 1000; }),
      with([](FileDef& s) { s.recordLength = 2; }),
      with([](FileDef& s) { s.segments.assign(25, segment(1, 1)); }),
  };
  int n = 0;
  for (const FileDef& s : bad) EXPECT_EQ(kCreateError, create(path("B.DAT"), s)) << n++;
  EXPECT_FALSE(fs::exists(path("B.DAT")));
  ASSERT_EQ(kOk, create(path("G.DAT"), good));
  const std::string before = readAll(path("G.DAT"));
  EXPECT_EQ(kCreateError, create(path("G.DAT"), good));
  EXPECT_EQ(before, readAll(path("G.DAT")));
  EXPECT_EQ(kCreateError, create(path("no/such/dir.dat"), good));
  EXPECT_EQ(kInvalidFileName, create("", good));
}

TEST_F(EngineTest, HandleAndOperationStatuses) {
  Handle h = sample();
  uint8_t data[6];
  size_t got = 0;
  EXPECT_EQ(kInvalidOperation, get(h, 14, 0, {}, data, &got));
  EXPECT_EQ(kInvalidOperation, step(h, 25, data, &got));
  EXPECT_EQ(kInvalidKeyNumber, get(h, kGetFirst, 2, {}, data, &got));
  EXPECT_EQ(kInvalidKeyNumber, get(h, kGetFirst, -1, {}, data, &got));
  EXPECT_EQ(kOk, close(h));
  EXPECT_EQ(kFileNotOpen, close(h));
  EXPECT_EQ(kFileNotOpen, get(h, kGetFirst, 0, {}, data, &got));
  EXPECT_EQ(kFileNotOpen, insert(0, bytes("aaaaaa")));
  Handle other = 0;
  EXPECT_EQ(kFileNotFound, open(path("MISSING.DAT"), &other));
  EXPECT_EQ(kInvalidFileName, open("", &other));
  EXPECT_EQ(kInvalidFileName, open(dir_.string(), &other));
  EXPECT_EQ(kInvalidOperation, open(path("T.DAT"), &other, 5));
}

// Files that are not ours answer 30 at open and are left byte for byte.
TEST_F(EngineTest, ForeignAndCorruptFiles) {
  std::string random(5000, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919u) >> 3);
  struct {
    const char* name;
    std::string content;
  } files[] = {
      {"TEXT.DAT", "This is GALFILF.DAT, honest.\r\n"},
      {"RANDOM.DAT", random},
      {"EMPTY.DAT", ""},
      {"HEADER.DAT", std::string("SQLite format 3\0", 16) + std::string(84, '\0')},
  };
  for (const auto& f : files) {
    std::ofstream(path(f.name), std::ios::binary) << f.content;
    Handle h = 0;
    EXPECT_EQ(kNotRecordManagerFile, open(path(f.name), &h)) << f.name;
    EXPECT_EQ(f.content, readAll(path(f.name))) << f.name;
  }
  // An SQLite database of another schema.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("OTHER.DAT").c_str(), &db));
  sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string other = readAll(path("OTHER.DAT"));
  Handle h = 0;
  EXPECT_EQ(kNotRecordManagerFile, open(path("OTHER.DAT"), &h));
  EXPECT_EQ(other, readAll(path("OTHER.DAT")));
  EXPECT_FALSE(fs::exists(path("OTHER.DAT-wal")));
  // Ours by its header, but with its description table gone.
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(1, 2)};
  ASSERT_EQ(kOk, create(path("GUTTED.DAT"), def));
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("GUTTED.DAT").c_str(), &db));
  sqlite3_exec(db, "DROP TABLE segments;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(kNotRecordManagerFile, open(path("GUTTED.DAT"), &h));
}

TEST_F(EngineTest, TruncatedFileIsNeverACrash) {
  FileDef def;
  def.recordLength = 200;
  def.segments = {segment(1, 8)};
  std::vector<std::string> records;
  for (int i = 0; i < 2000; ++i) {
    std::string r = std::to_string(10000000 + i);
    r.resize(200, 'r');
    records.push_back(r);
  }
  Handle h = make(def, records);
  closeAll();
  const auto size = fs::file_size(path("T.DAT"));
  fs::resize_file(path("T.DAT"), size / 2);
  std::vector<std::string> problems;
  Status s = check(path("T.DAT"), &problems);
  EXPECT_NE(kOk, s);
  Status o = open(path("T.DAT"), &h);
  if (o == kOk) {
    Outcome walked = request(h, kGetFirst, 0);
    while (walked.status == kOk || walked.status == kDataBufferTooShort) {
      walked = request(h, kGetNext, 0);
    }
    EXPECT_TRUE(walked.status == kEndOfFile || walked.status == kNotRecordManagerFile ||
                walked.status == kIoError)
        << walked.status;
  } else {
    EXPECT_TRUE(o == kNotRecordManagerFile || o == kIoError) << o;
  }
}

TEST_F(EngineTest, ReadOnlyAnswers46) {
  sample();
  closeAll();
  Handle h = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &h, kModeReadOnly));
  EXPECT_EQ(kAccessDenied, insert(h, bytes("zz09x9")));
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  EXPECT_EQ(kAccessDenied, update(h, bytes("aa02x9")));
  EXPECT_EQ(kAccessDenied, erase(h));
  EXPECT_EQ(kAccessDenied, beginTransaction(h));
  EXPECT_EQ(kOk, request(h, kGetNext, 0).status);
  closeAll();
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ASSERT_EQ(0, chmod(path("T.DAT").c_str(), 0444));
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  EXPECT_EQ(kAccessDenied, insert(h, bytes("zz09x9")));
  EXPECT_EQ("aa02x2", request(h, kGetFirst, 0).record);
}

// A file made in WAL mode by an earlier version opens and works; the first
// handle that may write it turns it to a rollback journal, and after the
// last close nothing but the file is left. While another connection has it
// open in WAL mode it stays so, without waiting, and works as well.
TEST_F(EngineTest, FilesMadeInWalMode) {
  // A long lock wait, which the open must not wait for; reads held past
  // another connection's commit.
  Options options = withReadLimits(60000, 60000);
  options.lockWait = std::chrono::milliseconds(5000);
  start(options);
  sample();
  closeAll();
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "PRAGMA journal_mode=WAL; SELECT count(*) FROM records;",
                                    nullptr, nullptr, nullptr));
  ASSERT_TRUE(writeAheadLogMode(path("T.DAT")));
  const auto started = std::chrono::steady_clock::now();
  Handle h = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(writeAheadLogMode(path("T.DAT")));
  EXPECT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, barrier());
  // Another connection may commit in the middle of a walk of a file in WAL
  // mode: the walk's next step sees the change at once.
  ASSERT_EQ("aa02x2", request(h, kGetFirst, 0).record);
  ASSERT_EQ("aa05x5", request(h, kGetNext, 0).record);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "DELETE FROM records WHERE seq=1;", nullptr, nullptr,
                                    nullptr));
  EXPECT_EQ("bb03x3", request(h, kGetNext, 0).record);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "INSERT INTO records(data, key0, key1) VALUES "
                                           "(CAST('bb01x1' AS BLOB), CAST('bb' AS BLOB), "
                                           "CAST('01' AS BLOB));",
                                    nullptr, nullptr, nullptr));
  closeAll();
  sqlite3_close(other);
  ASSERT_TRUE(writeAheadLogMode(path("T.DAT")));
  ASSERT_EQ(kOk, open(path("T.DAT"), &h, kModeReadOnly));
  EXPECT_EQ("dd06x6", request(h, kGetEqual, 0, "dd").record);
  EXPECT_FALSE(writeAheadLogMode(path("T.DAT")));
  closeAll();
  EXPECT_EQ((std::set<std::string>{"T.DAT"}), namesIn(dir_));
  std::vector<std::string> problems;
  EXPECT_EQ(kOk, check(path("T.DAT"), &problems));
}

// Reads of a file leave nothing beside it once they answered. Writes keep
// one journal until the close, its header cleared at each barrier, so that
// the file alone is the whole of what was committed; the close deletes it.
TEST_F(EngineTest, NothingBesideTheFileBetweenRequests) {
  Handle h = sample();
  EXPECT_EQ((std::set<std::string>{"T.DAT"}), namesIn(dir_));
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  ASSERT_EQ(kOk, request(h, kGetNext, 0).status);
  EXPECT_EQ((std::set<std::string>{"T.DAT"}), namesIn(dir_));
  ASSERT_EQ(kOk, erase(h));
  ASSERT_EQ(kOk, barrier());
  EXPECT_EQ((std::set<std::string>{"T.DAT", "T.DAT-journal"}), namesIn(dir_));
  EXPECT_TRUE(headerCleared(path("T.DAT-journal")));
  ASSERT_EQ(kOk, beginTransaction(h));
  ASSERT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, commitTransaction(h));
  EXPECT_TRUE(headerCleared(path("T.DAT-journal")));
  Handle reader = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &reader, kModeReadOnly));
  EXPECT_EQ("dd06x6", request(reader, kGetEqual, 0, "dd").record);
  ASSERT_EQ(kOk, backup(path("T.DAT"), path("COPY.DAT")));
  EXPECT_FALSE(writeAheadLogMode(path("COPY.DAT")));
  ASSERT_EQ(kOk, close(h));
  EXPECT_EQ((std::set<std::string>{"COPY.DAT", "T.DAT"}), namesIn(dir_));
  EXPECT_EQ("dd06x6", request(reader, kGetEqual, 0, "dd").record);
  EXPECT_EQ((std::set<std::string>{"COPY.DAT", "T.DAT"}), namesIn(dir_));
}

// A backup taken while another connection holds an uncommitted change
// holds the file as committed; one that cannot get the file within the lock
// wait answers 85 and leaves nothing at the copy's name.
TEST_F(EngineTest, BackupWhileAnotherConnectionWrites) {
  sample();
  closeAll();
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM records WHERE seq=1;",
                                    nullptr, nullptr, nullptr));
  ASSERT_EQ(kOk, backup(path("T.DAT"), path("COPY.DAT")));
  Handle h = 0;
  ASSERT_EQ(kOk, open(path("COPY.DAT"), &h));
  EXPECT_EQ("bb01x1", request(h, kGetEqual, 1, "01").record);
  closeAll();
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
  EXPECT_EQ(kFileLocked, backup(path("T.DAT"), path("LATER.DAT")));
  EXPECT_FALSE(fs::exists(path("LATER.DAT")));
  sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ((std::set<std::string>{"COPY.DAT", "T.DAT"}), namesIn(dir_));
}

// A file whose rows are numbered 0 or below was never made by the engine:
// each request that would stand on such a row answers the I/O error and
// keeps its position, the others go on as usual.
TEST_F(EngineTest, RowsNumberedBelowOneAreDamage) {
  sample();
  closeAll();
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE records SET seq=0 WHERE seq=2;"
                                        "UPDATE records SET seq=-7 WHERE seq=1;",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(db);
  Handle h = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  EXPECT_EQ(kIoError, request(h, kStepFirst, 0).status);
  EXPECT_EQ(kIoError, request(h, kGetFirst, 0).status);  // "aa02x2", now row 0
  EXPECT_EQ("cc04x4", request(h, kGetEqual, 0, "cc").record);
  EXPECT_EQ("bb03x3", request(h, kGetPrevious, 0).record);
  EXPECT_EQ(kIoError, request(h, kGetPrevious, 0).status);  // "bb01x1", now row -7
  EXPECT_EQ("cc04x4", request(h, kGetNext, 0).record);       // still on "bb03x3"
  uint8_t data[6] = {};
  uint8_t key[8] = {};
  size_t got = 0;
  EXPECT_EQ(kInvalidRecordAddress, getDirect(h, 0, 0, key, data, &got));
}

TEST_F(EngineTest, CheckFindsKeysThatDisagree) {
  sample();
  closeAll();
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &db));
  sqlite3_exec(db, "UPDATE records SET key0=x'7a7a' WHERE seq=3;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::vector<std::string> problems;
  EXPECT_NE(kOk, check(path("T.DAT"), &problems));
  ASSERT_EQ(2u, problems.size());
  EXPECT_EQ("record at position 3: key 0 disagrees with the record", problems[0]);
  EXPECT_EQ("stored number of distinct values of key 0 is 3, the records hold 4", problems[1]);
}

TEST_F(EngineTest, CheckFindsCountsThatDisagree) {
  sample();
  closeAll();
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &db));
  sqlite3_exec(db, "UPDATE counts SET records=records+1, key1=key1-1;", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  std::vector<std::string> problems;
  EXPECT_NE(kOk, check(path("T.DAT"), &problems));
  EXPECT_EQ((std::vector<std::string>{
                "stored number of records is 6, the records hold 5",
                "stored number of distinct values of key 1 is 4, the records hold 5"}),
            problems);
}

// Files of the first schema version, without the counts row, still open,
// count their records at stat and take changes; a later version, or a
// counts table that is missing or holds two rows, is not a file of ours.
TEST_F(EngineTest, SchemaVersions) {
  struct {
    const char* change;
    Status open;
  } cases[] = {
      {"DROP TABLE counts; PRAGMA user_version=1;", kOk},
      {"PRAGMA user_version=2;", kOk},
      {"PRAGMA user_version=4;", kNotRecordManagerFile},
      {"PRAGMA user_version=0;", kNotRecordManagerFile},
      {"DROP TABLE counts;", kNotRecordManagerFile},
      {"INSERT INTO counts SELECT * FROM counts;", kNotRecordManagerFile},
  };
  for (const auto& c : cases) {
    sample();
    closeAll();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, c.change, nullptr, nullptr, nullptr)) << c.change;
    sqlite3_close(db);
    Handle h = 0;
    ASSERT_EQ(c.open, open(path("T.DAT"), &h)) << c.change;
    if (c.open == kOk) {
      ASSERT_EQ(kOk, insert(h, bytes("aa06x6")));
      ASSERT_EQ(kOk, request(h, kGetEqual, 1, "04").status);
      ASSERT_EQ(kOk, erase(h));
      FileDef st;
      ASSERT_EQ(kOk, stat(h, &st));
      EXPECT_EQ(5u, st.recordCount);
      EXPECT_EQ(2u, st.segments[0].uniqueValues);
      EXPECT_EQ(5u, st.segments[1].uniqueValues);
      std::vector<std::string> problems;
      EXPECT_EQ(kOk, check(path("T.DAT"), &problems)) << c.change;
    }
    closeAll();
    fs::remove(path("T.DAT"));
  }
}

// A file in WAL mode that does not open as ours (a damaged schema) is left
// exactly as it was: the turn to the rollback journal comes only after the
// open has succeeded.
TEST_F(EngineTest, WalFileThatDoesNotOpenIsLeftAsItWas) {
  for (const char* change : {"PRAGMA user_version=4;", "DROP TABLE counts;"}) {
    sample();
    closeAll();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, change, nullptr, nullptr, nullptr)) << change;
    sqlite3_close(db);
    const std::string before = readAll(path("T.DAT"));
    Handle h = 0;
    EXPECT_EQ(kNotRecordManagerFile, open(path("T.DAT"), &h)) << change;
    EXPECT_EQ(before, readAll(path("T.DAT"))) << change;
    closeAll();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path(std::string("T.DAT") + suffix));
  }
}

}  // namespace
}  // namespace recman
