// Tests of the engine's positioning through its C++ API: the positioning
// rules on small files with duplicates, get direct, walks across deletes and
// changes, the key types, and walks that give up their read lock in time for
// another process's writer.
#include "recman/engine_test_support.h"

#include <gtest/gtest.h>

namespace recman {
namespace {

struct Req {
  uint16_t op;
  int key;
  const char* search;
};

struct PositionCase {
  std::vector<Req> before;  // each must answer 0
  Req last;
  Status status;
  const char* record;
  const char* key;
};

// Runs `sql` on a connection of its own that waits up to `waitMs` for the
// file; answers SQLite's result and how long it took.
std::pair<int, std::chrono::milliseconds> writeAsAnotherConnection(const std::string& file,
                                                                   const char* sql, int waitMs) {
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  sqlite3_busy_timeout(db, waitMs);
  const auto start = std::chrono::steady_clock::now();
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return {rc, took};
}

constexpr char kDeleteThird[] =
    "BEGIN EXCLUSIVE; DELETE FROM records WHERE seq=3; UPDATE counts SET records=records-1; "
    "COMMIT;";

// (The steps before the last may answer anything: the last one's outcome
// shows where they left the position.)

TEST_F(EngineTest, PositioningFromEachState) {
  const PositionCase cases[] = {
      {{}, {kGetFirst, 0, ""}, kOk, "aa02x2", "aa"},
      {{}, {kGetLast, 0, ""}, kOk, "cc04x4", "cc"},
      {{}, {kGetFirst, 1, ""}, kOk, "bb01x1", "01"},
      {{}, {kGetLast, 1, ""}, kOk, "aa05x5", "05"},
      {{}, {kGetEqual, 0, "bb"}, kOk, "bb01x1", "bb"},
      {{}, {kGetEqual, 0, "zz"}, kKeyNotFound, "", ""},
      {{}, {kGetEqual, 1, "04"}, kOk, "cc04x4", "04"},
      {{}, {kGetGreater, 0, "aa"}, kOk, "bb01x1", "bb"},
      {{}, {kGetGreater, 0, "cc"}, kEndOfFile, "", ""},
      {{}, {kGetGreaterOrEqual, 0, "bb"}, kOk, "bb01x1", "bb"},
      {{}, {kGetGreaterOrEqual, 0, "ba"}, kOk, "bb01x1", "bb"},
      {{}, {kGetLess, 0, "bb"}, kOk, "aa05x5", "aa"},
      {{}, {kGetLess, 0, "aa"}, kEndOfFile, "", ""},
      {{}, {kGetLessOrEqual, 0, "bb"}, kOk, "bb01x1", "bb"},
      {{}, {kGetLessOrEqual, 0, "bz"}, kOk, "bb03x3", "bb"},
      {{}, {kGetLessOrEqual, 0, "a"}, kEndOfFile, "", ""},
      // Next and previous follow the path, duplicates in insertion order.
      {{{kGetFirst, 0, ""}}, {kGetNext, 0, ""}, kOk, "aa05x5", "aa"},
      {{{kGetFirst, 0, ""}, {kGetNext, 0, ""}}, {kGetNext, 0, ""}, kOk, "bb01x1", "bb"},
      {{{kGetLast, 0, ""}}, {kGetPrevious, 0, ""}, kOk, "bb03x3", "bb"},
      {{{kGetLast, 0, ""}}, {kGetNext, 0, ""}, kEndOfFile, "", ""},
      {{{kGetFirst, 0, ""}}, {kGetPrevious, 0, ""}, kEndOfFile, "", ""},
      {{{kGetEqual, 0, "bb"}}, {kGetNext, 0, ""}, kOk, "bb03x3", "bb"},
      {{{kGetEqual, 0, "bb"}}, {kGetPrevious, 0, ""}, kOk, "aa05x5", "aa"},
      // The key buffer's content does not steer next: the position does.
      {{{kGetEqual, 0, "bb"}}, {kGetNext, 0, "aa"}, kOk, "bb03x3", "bb"},
      // At the end the position stays on the last record.
      {{{kGetLast, 0, ""}, {kGetNext, 0, ""}}, {kGetPrevious, 0, ""}, kOk, "bb03x3", "bb"},
      // Next on another key goes on from the current record on that key.
      {{{kGetFirst, 0, ""}}, {kGetNext, 1, ""}, kOk, "bb03x3", "03"},
      // Key-only gets move the position without data.
      {{{kGetFirst + kKeyOnly, 0, ""}}, {kGetNext, 0, ""}, kOk, "aa05x5", "aa"},
      {{}, {kGetLast + kKeyOnly, 0, ""}, kOk, "", "cc"},
      {{}, {kGetEqual + kKeyOnly, 1, "03"}, kOk, "", "03"},
      {{{kGetLast, 1, ""}}, {kGetPrevious + kKeyOnly, 1, ""}, kOk, "", "04"},
      // Steps follow insertion order, from wherever the position is.
      {{}, {kStepFirst, 0, ""}, kOk, "bb01x1", ""},
      {{{kStepFirst, 0, ""}}, {kStepNext, 0, ""}, kOk, "aa02x2", ""},
      {{{kGetFirst, 0, ""}}, {kStepNext, 0, ""}, kOk, "bb03x3", ""},
      {{{kGetLast, 1, ""}}, {kStepNext, 0, ""}, kEndOfFile, "", ""},
      // Nothing to continue from.
      {{}, {kStepNext, 0, ""}, kInvalidPositioning, "", ""},
      {{}, {kGetNext, 0, ""}, kInvalidPositioning, "", ""},
      {{}, {kGetPrevious, 1, ""}, kInvalidPositioning, "", ""},
      {{{kGetEqual, 0, "zz"}}, {kGetNext, 0, ""}, kInvalidPositioning, "", ""},
  };
  int n = 0;
  for (const PositionCase& c : cases) {
    Handle h = sample();
    for (const Req& r : c.before) request(h, r.op, r.key, r.search);
    Outcome o = request(h, c.last.op, c.last.key, c.last.search);
    EXPECT_EQ(c.status, o.status) << "case " << n;
    EXPECT_EQ(c.record, o.record) << "case " << n;
    if (c.last.op != kStepFirst && c.last.op != kStepNext) {
      EXPECT_EQ(c.key, o.key) << "case " << n;
    }
    closeAll();
    fs::remove(path("T.DAT"));
    ++n;
  }
}

// Get direct enters the named key's path at the record, on each key.
TEST_F(EngineTest, GetDirectEntersTheNamedPath) {
  struct {
    int key;
    const char* keyValue;
    const char* next;
    const char* previous;
  } cases[] = {{0, "bb", "cc04x4", "bb01x1"}, {1, "03", "cc04x4", "aa02x2"}};
  Handle h = sample();
  ASSERT_EQ(kOk, request(h, kGetEqual, 1, "03").status);
  uint32_t position = 0;
  ASSERT_EQ(kOk, getPosition(h, &position));
  for (const auto& c : cases) {
    for (bool forward : {true, false}) {
      ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
      uint8_t data[6] = {}, key[8] = {};
      size_t got = 0;
      ASSERT_EQ(kOk, getDirect(h, position, c.key, key, data, &got));
      EXPECT_EQ("bb03x3", std::string(reinterpret_cast<char*>(data), got));
      EXPECT_EQ(c.keyValue, std::string(reinterpret_cast<char*>(key)));
      Outcome o = request(h, forward ? kGetNext : kGetPrevious, c.key);
      EXPECT_EQ(forward ? c.next : c.previous, o.record) << c.key << forward;
    }
  }
  uint8_t data[6] = {};
  size_t got = 0;
  EXPECT_EQ(kInvalidRecordAddress, getDirect(h, 99, 0, {}, data, &got));
  EXPECT_EQ(kInvalidKeyNumber, getDirect(h, position, 2, {}, data, &got));
}

// Get direct of the record a walk has just returned, as the sweep does for
// every record: at each step it must answer, and leave the position for the
// walk's next step, exactly as a get direct on a freshly opened handle does,
// whether it names the walk's key or the other one, with a data buffer too
// short or not, after a detour to another record, and after key-only steps.
TEST_F(EngineTest, GetDirectDuringAWalkAsOnAFreshHandle) {
  struct Direct {
    Status status;
    std::string record;
    std::string key;
  };
  auto direct = [](Handle h, uint32_t position, int keyNumber, size_t dataSize) {
    uint8_t data[6] = {}, key[8] = {};
    size_t got = 0;
    Status s = getDirect(h, position, keyNumber, key, std::span<uint8_t>(data, dataSize), &got);
    return Direct{s, std::string(reinterpret_cast<char*>(data), got),
                  std::string(reinterpret_cast<char*>(key))};
  };
  FileDef def;
  def.recordLength = 6;
  def.segments = {segment(1, 2, kSegDuplicates | kSegCaseInsensitive), segment(3, 2)};
  make(def, {"bB01x1", "Aa02x2", "bb03x3", "cc04x4", "aa05x5", "BB06x6"});
  closeAll();
  for (int walkKey : {0, 1}) {
    for (int directKey : {0, 1}) {
      for (bool forward : {true, false}) {
        for (size_t dataSize : {size_t{6}, size_t{4}}) {
          for (int variant = 0; variant < 3; ++variant) {
            const bool detour = variant == 1, keyOnly = variant == 2;
            const std::string label = std::to_string(walkKey) + std::to_string(directKey) +
                                      (forward ? "f" : "b") + std::to_string(dataSize) +
                                      (detour ? "d" : "") + (keyOnly ? "k" : "");
            Handle h = 0, fresh = 0;
            ASSERT_EQ(kOk, open(path("T.DAT"), &h));
            const uint16_t move = static_cast<uint16_t>((forward ? kGetNext : kGetPrevious) +
                                                        (keyOnly ? kKeyOnly : 0));
            Outcome o = request(h, forward ? kGetFirst : kGetLast, walkKey);
            int steps = 0;
            for (; o.status == kOk && steps < 10; ++steps) {
              uint32_t position = 0;
              ASSERT_EQ(kOk, getPosition(h, &position)) << label;
              if (detour) request(h, kGetFirst, 1 - walkKey);
              Direct ours = direct(h, position, directKey, dataSize);
              ASSERT_EQ(kOk, open(path("T.DAT"), &fresh));
              Direct theirs = direct(fresh, position, directKey, dataSize);
              EXPECT_EQ(theirs.status, ours.status) << label << " at " << position;
              EXPECT_EQ(theirs.record, ours.record) << label << " at " << position;
              EXPECT_EQ(theirs.key, ours.key) << label << " at " << position;
              o = request(h, move, walkKey);
              Outcome expected = request(fresh, move, walkKey);
              EXPECT_EQ(expected.status, o.status) << label << " after " << position;
              EXPECT_EQ(expected.record, o.record) << label << " after " << position;
              EXPECT_EQ(expected.key, o.key) << label << " after " << position;
              ASSERT_EQ(kOk, close(fresh));
            }
            EXPECT_EQ(kEndOfFile, o.status) << label;
            EXPECT_EQ(6, steps) << label;
            closeAll();
          }
        }
      }
    }
  }
}

// Get direct of the record a walk stood on after the walk's handle deleted
// it finds nothing there.
TEST_F(EngineTest, GetDirectOfARecordTheWalkDeleted) {
  Handle h = sample();
  ASSERT_EQ(kOk, request(h, kGetFirst, 1).status);
  ASSERT_EQ(kOk, request(h, kGetNext, 1).status);  // aa02
  uint32_t position = 0;
  ASSERT_EQ(kOk, getPosition(h, &position));
  ASSERT_EQ(kOk, erase(h));
  uint8_t data[6] = {};
  size_t got = 0;
  EXPECT_EQ(kInvalidRecordAddress, getDirect(h, position, 1, {}, data, &got));
  EXPECT_EQ("bb03x3", request(h, kGetNext, 1).record);
}

// After a delete, next and previous continue from where the record stood.
TEST_F(EngineTest, NextAndPreviousAfterDelete) {
  struct {
    const char* name;
    Req reach;
    const char* next;
    const char* previous;
  } cases[] = {
      {"first", {kGetFirst, 0, ""}, "aa05x5", ""},
      {"middle", {kGetEqual, 0, "bb"}, "bb03x3", "aa05x5"},
      {"last", {kGetLast, 0, ""}, "", "bb03x3"},
      {"first by key 1", {kGetFirst, 1, ""}, "aa02x2", ""},
  };
  for (const auto& c : cases) {
    for (bool forward : {true, false}) {
      Handle h = sample();
      ASSERT_EQ(kOk, request(h, c.reach.op, c.reach.key, c.reach.search).status) << c.name;
      ASSERT_EQ(kOk, erase(h)) << c.name;
      uint32_t position = 0;
      EXPECT_EQ(kInvalidPositioning, getPosition(h, &position)) << c.name;
      EXPECT_EQ(kInvalidPositioning, erase(h)) << c.name;
      const char* expected = forward ? c.next : c.previous;
      Outcome o = request(h, forward ? kGetNext : kGetPrevious, c.reach.key);
      EXPECT_EQ(*expected ? kOk : kEndOfFile, o.status) << c.name << forward;
      EXPECT_EQ(expected, o.record) << c.name << forward;
      closeAll();
      fs::remove(path("T.DAT"));
    }
  }
}

// Every mix of key-only and data forms of next and previous, on a key with
// duplicates and on a unique one, alone and inside a transaction (where a
// walk's query goes on stepping from one request to the next): each step
// moves one record along the path, a data form returns the record, and
// both forms return its key value.
TEST_F(EngineTest, KeyOnlyAndDataStepsMix) {
  FileDef def;
  def.recordLength = 6;
  def.segments = {segment(1, 2, kSegDuplicates), segment(3, 2)};
  make(def, {"bb01x1", "aa02x2", "dd03x3", "bb04x4", "cc05x5", "aa06x6", "aa07x7", "dd08x8"});
  const std::vector<std::string> byKey[] = {
      {"aa02x2", "aa06x6", "aa07x7", "bb01x1", "bb04x4", "cc05x5", "dd03x3", "dd08x8"},
      {"bb01x1", "aa02x2", "dd03x3", "bb04x4", "cc05x5", "aa06x6", "aa07x7", "dd08x8"}};
  const uint16_t moves[] = {kGetNext, kGetPrevious, kGetNext + kKeyOnly,
                            kGetPrevious + kKeyOnly};
  for (int k : {0, 1}) {
    const std::vector<std::string>& path = byKey[k];
    for (bool inTransaction : {false, true}) {
      for (int mix = 0; mix < 64; ++mix) {
        closeAll();
        Handle h = 0;
        ASSERT_EQ(kOk, open(this->path("T.DAT"), &h));
        if (inTransaction) {
          ASSERT_EQ(kOk, beginTransaction(h));
        }
        size_t at = k == 0 ? 3 : 4;  // key 0: the first of a run of duplicates
        ASSERT_EQ(kOk, request(h, kGetEqual, k, path[at].substr(k * 2, 2)).status);
        std::string label = std::to_string(k) + (inTransaction ? " in a transaction:" : ":");
        for (int i = 0, rest = mix; i < 3; ++i, rest /= 4) {
          const uint16_t op = moves[rest % 4];
          at = (op % kKeyOnly) == kGetNext ? at + 1 : at - 1;
          label += ' ';
          label += std::to_string(op);
          Outcome o = request(h, op, k);
          ASSERT_EQ(kOk, o.status) << label;
          EXPECT_EQ(op < kKeyOnly ? path[at] : "", o.record) << label;
          EXPECT_EQ(path[at].substr(k * 2, 2), o.key.substr(0, 2)) << label;
        }
        if (inTransaction) {
          ASSERT_EQ(kOk, commitTransaction(h));
        }
      }
    }
  }
}

TEST_F(EngineTest, DeleteOfTheOnlyRecord) {
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(1, 2)};
  Handle h = make(def, {"abcd"});
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  ASSERT_EQ(kOk, erase(h));
  EXPECT_EQ(kEndOfFile, request(h, kGetNext, 0).status);
  EXPECT_EQ(kEndOfFile, request(h, kGetPrevious, 0).status);
  EXPECT_EQ(kEndOfFile, request(h, kStepNext, 0).status);
  EXPECT_EQ(kEndOfFile, request(h, kGetFirst, 0).status);
}

// The sweep's pattern: walk a key deleting every record; each record is
// seen once, and the walk sees records inserted behind it in the path.
TEST_F(EngineTest, WalkDeletingEveryRecord) {
  Handle h = sample();
  std::vector<std::string> seen;
  Outcome o = request(h, kGetFirst, 0);
  while (o.status == kOk) {
    seen.push_back(o.record);
    ASSERT_EQ(kOk, erase(h));
    o = request(h, kGetNext, 0);
  }
  EXPECT_EQ(kEndOfFile, o.status);
  EXPECT_EQ((std::vector<std::string>{"aa02x2", "aa05x5", "bb01x1", "bb03x3", "cc04x4"}), seen);
  EXPECT_EQ(kEndOfFile, request(h, kStepFirst, 0).status);
}

// Deleting inside a run of equal key values: the walk goes on through the
// rest of the run, then past it, in both directions.
TEST_F(EngineTest, WalkDeletingInsideRunsOfDuplicates) {
  FileDef def;
  def.recordLength = 6;
  def.segments = {segment(1, 2, kSegDuplicates)};
  const std::vector<std::string> records = {"aa01x1", "bb02x2", "aa03x3", "aa04x4",
                                            "cc05x5", "aa06x6", "bb07x7"};
  struct {
    bool forward;
    std::vector<std::string> seen;    // every record the walk meets
    std::vector<std::string> kept;    // what is left, by key 0
  } cases[] = {
      {true, {"aa01x1", "aa03x3", "aa04x4", "aa06x6", "bb02x2", "bb07x7", "cc05x5"},
       {"aa01x1", "aa04x4", "bb02x2", "cc05x5"}},
      {false, {"cc05x5", "bb07x7", "bb02x2", "aa06x6", "aa04x4", "aa03x3", "aa01x1"},
       {"aa01x1", "aa04x4", "bb02x2", "cc05x5"}},
  };
  for (const auto& c : cases) {
    Handle h = make(def, records);
    std::vector<std::string> seen;
    Outcome o = request(h, c.forward ? kGetFirst : kGetLast, 0);
    for (int i = 0; o.status == kOk; ++i) {
      seen.push_back(o.record);
      if (i % 2 == 1) {
        ASSERT_EQ(kOk, erase(h)) << o.record;
      }
      o = request(h, c.forward ? kGetNext : kGetPrevious, 0);
    }
    EXPECT_EQ(kEndOfFile, o.status);
    EXPECT_EQ(c.seen, seen) << c.forward;
    std::vector<std::string> kept;
    for (o = request(h, kGetFirst, 0); o.status == kOk; o = request(h, kGetNext, 0)) {
      kept.push_back(o.record);
    }
    EXPECT_EQ(c.kept, kept) << c.forward;
    closeAll();
    fs::remove(path("T.DAT"));
  }
}

// A walk sees a record inserted ahead of it, and keeps its place when the
// record just behind it is deleted through another handle.
TEST_F(EngineTest, WalkAcrossChanges) {
  Handle h = sample();
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  ASSERT_EQ(kOk, request(h, kGetNext, 0).status);  // aa05
  Handle other = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &other));
  ASSERT_EQ(kOk, insert(other, bytes("ab06x6")));
  ASSERT_EQ(kOk, request(h, kStepFirst, 0).status);  // a request in between
  ASSERT_EQ(kOk, request(h, kGetEqual, 0, "aa").status);
  ASSERT_EQ(kOk, request(h, kGetNext, 0).status);
  EXPECT_EQ("ab06x6", request(h, kGetNext, 0).record);
}

TEST_F(EngineTest, CaseInsensitiveKey) {
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(1, 3, kSegCaseInsensitive)};
  Handle h = make(def, {"abc1", "ABD2", "Abb3"});
  EXPECT_EQ(kDuplicateKey, insert(h, bytes("aBc4")));
  Outcome o = request(h, kGetEqual, 0, "ABC");
  EXPECT_EQ(kOk, o.status);
  EXPECT_EQ("abc1", o.record);
  EXPECT_EQ("abc", o.key);  // the record's own spelling
  EXPECT_EQ("Abb3", request(h, kGetFirst, 0).record);
  EXPECT_EQ("abc1", request(h, kGetNext, 0).record);
  EXPECT_EQ("ABD2", request(h, kGetNext, 0).record);
  EXPECT_EQ("Abb", request(h, kGetFirst + kKeyOnly, 0).key);
  EXPECT_EQ("ABD2", request(h, kGetGreater, 0, "abc").record);
}

// Segments join in key order, whatever their places in the record.
TEST_F(EngineTest, TwoSegmentKey) {
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(3, 2, kSegMoreSegments | kSegDuplicates), segment(1, 2, kSegDuplicates)};
  Handle h = make(def, {"b1z9", "a2z9", "c0a1"});
  Outcome o = request(h, kGetFirst, 0);
  EXPECT_EQ("c0a1", o.record);
  EXPECT_EQ("a1c0", o.key);
  EXPECT_EQ("a2z9", request(h, kGetNext, 0).record);
  EXPECT_EQ("b1z9", request(h, kGetNext, 0).record);
  EXPECT_EQ("b1z9", request(h, kGetEqual, 0, "z9b1").record);
  EXPECT_EQ(kKeyNotFound, request(h, kGetEqual, 0, "b1z9").status);
}

// A zstring key compares up to its terminating zero.
TEST_F(EngineTest, ZStringKeyEndsAtItsZero) {
  FileDef def;
  def.recordLength = 4;
  def.segments = {segment(1, 4, 0, kTypeZString)};
  Handle h = make(def, {std::string("ab\0x", 4)});
  EXPECT_EQ(kDuplicateKey, insert(h, bytes(std::string("ab\0y", 4))));
  EXPECT_EQ(kOk, request(h, kGetEqual, 0, "ab").status);
}

TEST_F(EngineTest, LongRecordFillsTheBufferAndAnswers22) {
  FileDef def;
  def.recordLength = 4;
  def.flags = kFileVariableLength;
  def.segments = {segment(1, 2)};
  Handle h = make(def, {"aa34567890", "bb34"});
  uint8_t data[8] = {};
  size_t got = 0;
  EXPECT_EQ(kDataBufferTooShort, get(h, kGetFirst, 0, {}, data, &got));
  EXPECT_EQ(8u, got);
  EXPECT_EQ("aa345678", std::string(reinterpret_cast<char*>(data), 8));
  EXPECT_EQ("bb34", request(h, kGetNext, 0).record);  // the position moved
  EXPECT_EQ(kDataBufferTooShort, insert(h, bytes("cc3")));  // under the fixed part
  FileDef st;
  ASSERT_EQ(kOk, stat(h, &st));
  EXPECT_EQ(kFileVariableLength, st.flags);
}

// A walk keeps its read lock between requests, and gives it up once its
// file has had no request for the idle limit (the process is busy
// elsewhere): a writer of another connection that waits that long gets in,
// and the walk goes on from its place, past the record that writer deleted.
TEST_F(EngineTest, IdleReaderLetsAnotherWriterIn) {
  start(withReadLimits(1000, 150));
  Handle h = sample();
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);  // aa02
  ASSERT_EQ("aa05x5", request(h, kGetNext, 0).record);
  EXPECT_EQ(SQLITE_BUSY, writeAsAnotherConnection(path("T.DAT"), "BEGIN EXCLUSIVE", 0).first)
      << "the walk should still hold its read lock";
  const auto [rc, took] = writeAsAnotherConnection(path("T.DAT"), kDeleteThird, 2000);
  EXPECT_EQ(SQLITE_OK, rc);
  EXPECT_LT(took.count(), 900) << "held past the idle limit";
  EXPECT_EQ("bb01x1", request(h, kGetNext, 0).record);
  EXPECT_EQ("cc04x4", request(h, kGetNext, 0).record);
  EXPECT_EQ(kEndOfFile, request(h, kGetNext, 0).status);
  EXPECT_EQ(kKeyNotFound, request(h, kGetEqual, 1, "03").status);
  EXPECT_EQ((std::set<std::string>{"T.DAT"}), namesIn(dir_));
}

// A walk that goes on without a pause gives its read lock up at the hold
// limit: another connection's writer gets in while the walk runs, and the
// walk sees the record it added.
TEST_F(EngineTest, BusyReaderLetsAnotherWriterInWithinTheHoldLimit) {
  Options options = withReadLimits(100, 60000);
  options.lockWait = std::chrono::milliseconds(3000);
  start(options);
  Handle h = sample();
  std::atomic<bool> done{false};
  std::pair<int, std::chrono::milliseconds> outcome{};
  ASSERT_EQ(kOk, request(h, kGetFirst, 0).status);
  std::thread writer([&] {
    outcome = writeAsAnotherConnection(
        path("T.DAT"),
        "BEGIN EXCLUSIVE; INSERT INTO records(data, key0, key1) VALUES "
        "(CAST('dd06x6' AS BLOB), CAST('dd' AS BLOB), CAST('06' AS BLOB)); "
        "UPDATE counts SET records=records+1, key0=key0+1, key1=key1+1; COMMIT;",
        3000);
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Back and forth between the first and the third record: the walk never
  // reaches an end, where it would let go anyway.
  int walks = 0;
  const uint16_t pattern[] = {kGetNext, kGetNext, kGetPrevious, kGetPrevious};
  while (!done && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(kOk, request(h, pattern[walks % 4], 0).status);
    ++walks;
  }
  writer.join();
  EXPECT_GT(walks, 0);
  EXPECT_EQ(SQLITE_OK, outcome.first);
  EXPECT_LT(outcome.second.count(), 1000) << "held past the hold limit";
  std::vector<std::string> seen;
  for (Outcome o = request(h, kGetFirst, 0); o.status == kOk; o = request(h, kGetNext, 0)) {
    seen.push_back(o.record);
  }
  EXPECT_EQ((std::vector<std::string>{"aa02x2", "aa05x5", "bb01x1", "bb03x3", "cc04x4",
                                      "dd06x6"}),
            seen);
}

// Another connection's insert and delete between two steps of a walk are
// seen by the next step, once the walk's read lock has been given up (at
// once, or at the hold limit), also while a second handle on the file takes
// turns with the first.
TEST_F(EngineTest, StepsSeeAnotherWritersChangesMadeBetweenThem) {
  constexpr char kInsertAndDelete[] =
      "BEGIN EXCLUSIVE; INSERT INTO records(seq, data, key0, key1) VALUES "
      "(6, CAST('aa06x6' AS BLOB), CAST('aa' AS BLOB), CAST('06' AS BLOB)); "
      "DELETE FROM records WHERE seq=4; UPDATE counts SET key0=key0-1; COMMIT;";
  const struct {
    int holdMs;
    bool secondHandle;
  } cases[] = {{0, false}, {0, true}, {50, false}, {50, true}};
  for (const auto& c : cases) {
    start(withReadLimits(c.holdMs, 60000));
    Handle h = sample();
    Handle other = 0;
    if (c.secondHandle) {
      ASSERT_EQ(kOk, open(path("T.DAT"), &other));
    }
    ASSERT_EQ("aa02x2", request(h, kGetFirst, 0).record);
    ASSERT_EQ("aa05x5", request(h, kGetNext, 0).record);  // the walk holds its read
    if (c.secondHandle) {
      ASSERT_EQ("bb01x1", request(other, kGetFirst, 1).record);
      ASSERT_EQ("aa02x2", request(other, kGetNext, 1).record);
    }
    ASSERT_EQ(SQLITE_OK, writeAsAnotherConnection(path("T.DAT"), kInsertAndDelete, 2000).first);
    std::vector<std::string> seen;
    for (Outcome o = request(h, kGetNext, 0); o.status == kOk; o = request(h, kGetNext, 0)) {
      seen.push_back(o.record);
      if (c.secondHandle) {
        EXPECT_EQ(kOk, request(other, kGetNext, 1).status);
      }
    }
    EXPECT_EQ((std::vector<std::string>{"aa06x6", "bb01x1", "bb03x3"}), seen)
        << "hold " << c.holdMs << (c.secondHandle ? ", two handles" : "");
    closeAll();
    fs::remove(path("T.DAT"));
  }
}

// A snapshot begun while the idle watch sleeps toward a later moment (here
// a group's, a minute off) must wake it: another process's writer waits for
// the snapshot's hold limit, not for that moment.
TEST_F(EngineTest, SnapshotWakesAWatchArmedForLater) {
  start(withReadLimits(50, 60000));
  FileDef def;
  def.recordLength = 6;
  def.segments = {segment(1, 2, kSegDuplicates), segment(3, 2)};
  Handle h = make(def, {"bb01x1", "aa02x2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watch arms for the group
  ASSERT_EQ(kOk, close(h));
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  ASSERT_EQ("aa02x2", request(h, kGetFirst, 0).record);
  ASSERT_EQ("bb01x1", request(h, kGetNext, 0).record);  // the walk holds its read
  const auto [rc, took] =
      writeAsAnotherConnection(path("T.DAT"), "BEGIN EXCLUSIVE; COMMIT;", 5000);
  EXPECT_EQ(SQLITE_OK, rc);
  EXPECT_LT(took, std::chrono::milliseconds(4000));
}

// The same walks answer the same whether the read lock is given up before
// every request or held throughout: both paths, both directions, deleting
// every second record on the way.
TEST_F(EngineTest, WalksAnswerTheSameAcrossReleases) {
  struct Walk {
    uint16_t first, step;
    int key;
    bool deletes;
  };
  const Walk walks[] = {{kGetFirst, kGetNext, 0, false}, {kGetLast, kGetPrevious, 0, false},
                        {kGetFirst, kGetNext, 1, false}, {kGetLast, kGetPrevious, 1, true},
                        {kGetFirst, kGetNext, 0, true},  {kGetFirst, kGetNext + kKeyOnly, 0, false}};
  for (const Walk& w : walks) {
    std::vector<std::string> answers[2];
    for (int held = 0; held < 2; ++held) {
      start(withReadLimits(held ? 60000 : 0, 60000));
      Handle h = sample();
      int n = 0;
      for (Outcome o = request(h, w.first, w.key); o.status == kOk; o = request(h, w.step, w.key)) {
        answers[held].push_back(o.record + "/" + o.key);
        if (w.deletes && n++ % 2 == 0) {
          ASSERT_EQ(kOk, erase(h));
        }
      }
      closeAll();
      fs::remove(path("T.DAT"));
    }
    EXPECT_EQ(answers[0], answers[1]) << "walk on key " << w.key << " from " << w.first;
    EXPECT_EQ(5u, answers[0].size()) << "each record once";
  }
}

}  // namespace
}  // namespace recman
