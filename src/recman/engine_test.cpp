// Tests of the engine through its C++ API: the positioning rules on small
// files with duplicates, and every status the engine answers.
#include "recman/engine.h"
#include "recman/test_hooks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace recman {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

SegmentDef segment(uint16_t position, uint16_t length, uint16_t flags = 0,
                    uint8_t type = kTypeString) {
  SegmentDef s;
  s.position = position;
  s.length = length;
  s.flags = flags;
  s.type = type;
  return s;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/recman_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    setLockWaitMilliseconds(200);
    setReadLimitsForTest(100, 20);
  }
  void TearDown() override {
    closeAll();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Opens a new file of `def` holding `records`, inserted in that order.
  Handle make(const FileDef& def, const std::vector<std::string>& records,
              const std::string& name = "T.DAT") {
    EXPECT_EQ(kOk, create(path(name), def));
    Handle h = 0;
    EXPECT_EQ(kOk, open(path(name), &h));
    for (const std::string& r : records) EXPECT_EQ(kOk, insert(h, bytes(r))) << r;
    return h;
  }

  // Six-byte records: bytes 1-2 key 0 (duplicates), bytes 3-4 key 1 (unique),
  // bytes 5-6 payload. Positions 1 to 5 in this order.
  Handle sample() {
    FileDef def;
    def.recordLength = 6;
    def.segments = {segment(1, 2, kSegDuplicates), segment(3, 2)};
    make(def, {"bb01x1", "aa02x2", "bb03x3", "cc04x4", "aa05x5"});
    closeAll();  // opened afresh: no position yet
    Handle h = 0;
    EXPECT_EQ(kOk, open(path("T.DAT"), &h));
    return h;
  }

  fs::path dir_;
};

struct Outcome {
  Status status;
  std::string record;  // what the data buffer received
  std::string key;     // what the key buffer received
};

// One request on `h` with a 6-byte data buffer and an 8-byte key buffer
// preset with `search`.
Outcome request(Handle h, uint16_t op, int keyNumber, const std::string& search = "") {
  uint8_t data[6] = {};
  uint8_t key[8] = {};
  std::copy(search.begin(), search.end(), key);
  size_t got = 0;
  Status s;
  if (op == kStepFirst || op == kStepNext) {
    s = step(h, op, data, &got);
  } else {
    s = get(h, op, keyNumber, key, data, &got);
  }
  std::string k(reinterpret_cast<char*>(key));
  return {s, std::string(reinterpret_cast<char*>(data), got), s == kOk ? k : ""};
}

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

bool writeAheadLogMode(const std::string& file) {
  const std::string header = readAll(file).substr(0, 20);
  return header.size() == 20 && header[18] == 2 && header[19] == 2;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A file made in WAL mode by an earlier version opens and works; the first
// handle that may write it turns it to a rollback journal, and after the
// last close nothing but the file is left. While another connection has it
// open in WAL mode it stays so, without waiting, and works as well.
TEST_F(EngineTest, FilesMadeInWalMode) {
  sample();
  closeAll();
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path("T.DAT").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "PRAGMA journal_mode=WAL; SELECT count(*) FROM records;",
                                    nullptr, nullptr, nullptr));
  ASSERT_TRUE(writeAheadLogMode(path("T.DAT")));
  setLockWaitMilliseconds(5000);
  const auto started = std::chrono::steady_clock::now();
  Handle h = 0;
  ASSERT_EQ(kOk, open(path("T.DAT"), &h));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(writeAheadLogMode(path("T.DAT")));
  EXPECT_EQ(kOk, insert(h, bytes("dd06x6")));
  ASSERT_EQ(kOk, barrier());
  // Another connection may commit in the middle of a walk of a file in WAL
  // mode: the walk's next step sees the change at once.
  setReadLimitsForTest(60000, 60000);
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

// The first bytes of `path` are zero: a journal whose header is cleared,
// which no open rolls back.
bool headerCleared(const std::string& path) {
  const std::string header = readAll(path).substr(0, 28);
  return header.size() == 28 && header.find_first_not_of('\0') == std::string::npos;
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

// A walk keeps its read lock between requests, and gives it up once its
// file has had no request for the idle limit (the process is busy
// elsewhere): a writer of another connection that waits that long gets in,
// and the walk goes on from its place, past the record that writer deleted.
TEST_F(EngineTest, IdleReaderLetsAnotherWriterIn) {
  setReadLimitsForTest(1000, 150);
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
  setReadLimitsForTest(100, 60000);
  setLockWaitMilliseconds(3000);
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
      setReadLimitsForTest(held ? 60000 : 0, 60000);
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

// Another process's view of a file: its number of records, and whether it
// may write the file now (no wait).
struct Outsider {
  explicit Outsider(const std::string& file) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  }
  ~Outsider() { sqlite3_close(db); }
  int records() const {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &stmt, nullptr);
    const int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
  }
  bool mayWrite() const {
    const bool may = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (may) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return may;
  }
  sqlite3* db = nullptr;
};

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
