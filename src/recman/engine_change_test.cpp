// Tests of the engine's changes through its C++ API: where inserts and
// updates leave the position, the caller's transactions, the barrier and what
// other processes see of the changes, and the counts stat reports.
#include "recman/engine_test_support.h"

#include <gtest/gtest.h>

namespace recman {
namespace {

// Another process's view of a file: its number of records, and whether it
// may write the file now (no wait).
struct Outsider {
  explicit Outsider(const std::string& file) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  }
  ~Outsider() { sqlite3_close(db); }
  int records() const {
    Statement stmt;
    stmt.prepare(db, "SELECT count(*) FROM records");
    return stmt.step() == SQLITE_ROW ? stmt.intAt(0) : -1;
  }
  bool mayWrite() const {
    const bool may = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (may) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return may;
  }
  sqlite3* db = nullptr;
};

TEST_F(EngineTest, FixedLengthStoresTheRecordLength) {
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(1, 2)};
  Handle h = make(def, {"aa3456"});
  uint8_t data[8] = {};
  size_t got = 0;
  EXPECT_EQ(kOk, get(h, kGetFirst, 0, {}, data, &got));
  EXPECT_EQ(4u, got);
}

TEST_F(EngineTest, InsertAndUpdatePosition) {
  Handle h = sample();
  uint8_t key[2] = {};
  ASSERT_EQ(kOk, insert(h, bytes("ab06x6"), 0, key));
  EXPECT_EQ("ab", std::string(reinterpret_cast<char*>(key), 2));
  EXPECT_EQ("bb01x1", request(h, kGetNext, 0).record);
  ASSERT_EQ(kOk, request(h, kGetEqual, 1, "06").status);
  EXPECT_EQ(kKeyNotModifiable, update(h, bytes("ab07x6"), 1));
  EXPECT_EQ(kOk, update(h, bytes("ab06y6"), 1));
  EXPECT_EQ("ab06y6", request(h, kGetEqual, 1, "06").record);
  EXPECT_EQ(kDuplicateKey, insert(h, bytes("zz01x1")));
  EXPECT_EQ(kInvalidKeyNumber, insert(h, bytes("zz09x1"), 2));
}

TEST_F(EngineTest, ModifiableKeyMayChange) {
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(1, 2, kSegModifiable)};
  Handle h = make(def, {"aa00", "cc00"});
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  EXPECT_EQ(kDuplicateKey, update(h, bytes("cc00"), 0));
  ASSERT_EQ(kOk, update(h, bytes("dd00"), 0));
  EXPECT_EQ(kEndOfFile, request(h, kGetNext, 0).status);  // dd is now last
  EXPECT_EQ("cc00", request(h, kGetPrevious, 0).record);
}

// Another connection holding a write transaction: a write waits, then 85;
// reads go on.
TEST_F(EngineTest, LockedFileAnswers85) {
  Handle h = sample();
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM records WHERE seq=1;",
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(kFileLocked, insert(h, bytes("zz09x9")));
  EXPECT_EQ("aa02x2", request(h, kGetFirst, 0).record);
  EXPECT_EQ(kFileLocked, erase(h));
  EXPECT_EQ(kFileLocked, beginTransaction(h));
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(kOk, erase(h));
}

TEST_F(EngineTest, TransactionCommitsOrLeavesNothing) {
  Handle h = sample();
  ASSERT_EQ(kOk, beginTransaction(h));
  ASSERT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, abortTransaction(h));
  EXPECT_EQ(kKeyNotFound, request(h, kGetEqual, 0, "dd").status);
  ASSERT_EQ(kOk, beginTransaction(h));
  ASSERT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, commitTransaction(h));
  EXPECT_EQ(kInvalidOperation, commitTransaction(h));
  closeAll();
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  EXPECT_EQ("dd06x6", request(h, kGetEqual, 0, "dd").record);
  std::vector<std::string> problems;
  EXPECT_EQ(kOk, check(path("T.DAT"), &problems));
  EXPECT_TRUE(problems.empty());
}

// Changes since the last barrier are this process's alone; the barrier, a
// close, or half a second hands them to the others: at the next request,
// or, when the process makes none (it is blocked elsewhere), by the idle
// watch.
TEST_F(EngineTest, OtherProcessesSeeChangesAtTheBarrier) {
  Handle h = sample();
  Outsider other(path("T.DAT"));
  ASSERT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  EXPECT_EQ(5, other.records());
  EXPECT_FALSE(other.mayWrite());
  ASSERT_EQ(kOk, barrier());
  EXPECT_EQ(6, other.records());
  EXPECT_TRUE(other.mayWrite());

  ASSERT_EQ(kOk, erase(h));
  // No request: the idle watch's barrier, half a second on (a loaded
  // machine may wake its thread late).
  for (int waited = 0; waited < 3000 && other.records() != 5; waited += 20) usleep(20 * 1000);
  EXPECT_EQ(5, other.records());
  EXPECT_TRUE(other.mayWrite());
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);

  ASSERT_EQ(kOk, insert(h, bytes("ee07x7")));
  ASSERT_EQ(kOk, close(h));
  EXPECT_EQ(6, other.records());
}

// The barrier commits the files in the order of their last change and stops
// at the first it cannot commit (here held by a reader): nothing changed
// after that file's changes reaches the disk before them.
TEST_F(EngineTest, BarrierKeepsTheOrderOfChangesAcrossFiles) {
  Handle first = sample();
  FileDef def;
  def.recordLength = 6;
  def.segments = {segment(1, 2, kSegDuplicates)};
  Handle second = make(def, {}, "U.DAT");
  ASSERT_EQ(kOk, barrier());
  ASSERT_EQ(kOk, insert(first, bytes("dd06x6")));
  ASSERT_EQ(kOk, insert(second, bytes("zz01x1")));
  Outsider firstView(path("T.DAT")), secondView(path("U.DAT"));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(firstView.db, "BEGIN; SELECT count(*) FROM records;",
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(kFileLocked, barrier());
  EXPECT_EQ(0, secondView.records()) << "committed before the file changed first";
  sqlite3_exec(firstView.db, "COMMIT", nullptr, nullptr, nullptr);
  ASSERT_EQ(kOk, barrier());
  EXPECT_EQ(6, firstView.records());
  EXPECT_EQ(1, secondView.records());
}

// A second handle on the same file sees the first one's changes at once and
// writes without waiting for them.
TEST_F(EngineTest, HandlesOfOneProcessShareTheirChanges) {
  Handle h = sample();
  Handle second = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &second));
  ASSERT_EQ(kOk, insert(h, bytes("dd06x6")));
  EXPECT_EQ("dd06x6", request(second, kGetEqual, 0, "dd").record);
  EXPECT_EQ(kOk, insert(second, bytes("ee07x7")));
  EXPECT_EQ("ee07x7", request(h, kGetEqual, 0, "ee").record);
}

TEST_F(EngineTest, WalkGoesOnAcrossABarrier) {
  Handle h = sample();
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);  // aa02
  ASSERT_EQ(kOk, erase(h));
  ASSERT_EQ("aa05x5", request(h, kGetNext, 0).record);
  ASSERT_EQ(kOk, barrier());
  EXPECT_EQ("bb01x1", request(h, kGetNext, 0).record);
  ASSERT_EQ(kOk, barrier());
  EXPECT_EQ("bb03x3", request(h, kGetNext, 0).record);
  FileDef def;
  ASSERT_EQ(kOk, stat(h, &def));
  EXPECT_EQ(4u, def.recordCount);
}

// The caller's transaction holds its own requests only: the changes before
// it are made durable first and survive its abort.
TEST_F(EngineTest, TransactionStartsAfterABarrier) {
  Handle h = sample();
  ASSERT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, beginTransaction(h));
  ASSERT_EQ(kOk, insert(h, bytes("ee07x7")));
  ASSERT_EQ(kOk, abortTransaction(h));
  Outsider other(path("T.DAT"));
  EXPECT_EQ(6, other.records());
  std::vector<std::string> problems;
  EXPECT_EQ(kOk, check(path("T.DAT"), &problems));
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// Stat's counts after every kind of change, inside and outside transactions,
// against a model of the records. Key 0 (duplicates) and key 2 (duplicates,
// modifiable, case-insensitive) take few values, so that values come and go.
TEST_F(EngineTest, StatCountsFollowEveryChange) {
  FileDef def;
  def.recordLength = 6;
  def.segments = {segment(1, 1, kSegDuplicates), segment(2, 2),
                   segment(4, 1, kSegDuplicates | kSegModifiable | kSegCaseInsensitive)};
  Handle h = make(def, {});
  std::map<std::string, std::string> model, saved;  // key 1 -> record
  auto expectCounts = [&](const std::string& label) {
    std::set<char> key0, key2;
    for (const auto& [k, r] : model) {
      key0.insert(r[0]);
      key2.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(r[3]))));
    }
    FileDef st;
    ASSERT_EQ(kOk, stat(h, &st)) << label;
    EXPECT_EQ(model.size(), st.recordCount) << label;
    EXPECT_EQ(key0.size(), st.segments[0].uniqueValues) << label;
    EXPECT_EQ(model.size(), st.segments[1].uniqueValues) << label;
    EXPECT_EQ(key2.size(), st.segments[2].uniqueValues) << label;
  };
  std::mt19937 random(7);
  auto pick = [&](const char* from) { return from[random() % std::strlen(from)]; };
  bool inTransaction = false;
  for (int i = 0; i < 400; ++i) {
    const std::string label = "step " + std::to_string(i);
    const int what = static_cast<int>(random() % 10);
    std::string k1 = std::to_string(10 + random() % 60);
    if (what <= 3) {
      std::string r = std::string(1, pick("abc")) + k1 + pick("xXyY") + "pp";
      r.resize(6);
      const Status expected = model.count(k1) ? kDuplicateKey : kOk;
      ASSERT_EQ(expected, insert(h, bytes(r))) << label;
      if (expected == kOk) model[k1] = r;
    } else if (what <= 6) {
      const bool found = model.count(k1) != 0;
      ASSERT_EQ(found ? kOk : kKeyNotFound, request(h, kGetEqual, 1, k1).status) << label;
      if (found) {
        ASSERT_EQ(kOk, erase(h)) << label;
        model.erase(k1);
      }
    } else if (what <= 8) {
      if (!model.count(k1)) continue;
      ASSERT_EQ(kOk, request(h, kGetEqual, 1, k1).status) << label;
      std::string r = model[k1];
      r[3] = pick("xXyYz");
      r[4] = pick("pq");
      ASSERT_EQ(kOk, update(h, bytes(r), 1)) << label;
      model[k1] = r;
    } else if (!inTransaction) {
      ASSERT_EQ(kOk, beginTransaction(h)) << label;
      saved = model;
      inTransaction = true;
    } else if (random() % 2) {
      ASSERT_EQ(kOk, commitTransaction(h)) << label;
      inTransaction = false;
    } else {
      ASSERT_EQ(kOk, abortTransaction(h)) << label;
      model = saved;
      inTransaction = false;
    }
    expectCounts(label);
  }
  if (inTransaction) {
    ASSERT_EQ(kOk, commitTransaction(h));
  }
  closeAll();
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  expectCounts("reopened");
  std::vector<std::string> problems;
  EXPECT_EQ(kOk, check(path("T.DAT"), &problems));
  EXPECT_EQ(std::vector<std::string>{}, problems);
}

}  // namespace
}  // namespace recman
