// Fixed-length records stored without their zero tail: every request gives
// them back at the record length, byte for byte; variable-length records and
// files of schema version 2 keep every byte they were given.
#include "recman/internal/record_codec.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recman/engine.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string text(const std::vector<uint8_t>& data, size_t length) {
  return std::string(reinterpret_cast<const char*>(data.data()), length);
}

class RecordCodecTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/record_codec_test_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    closeAll();
    fs::remove_all(dir_);
  }
  std::string path() const { return (dir_ / "R.DAT").string(); }

  // 8-byte records (or at least 8, variable), key 0 on bytes 1-2, with
  // duplicates; a file of schema version `version`.
  Handle make(uint32_t version, bool variable = false) {
    Options options;
    options.newFileVersion = version;
    start(options);
    FileDef def;
    def.recordLength = 8;
    def.flags = variable ? kFileVariableLength : 0;
    SegmentDef key;
    key.length = 2;
    key.flags = kSegDuplicates | kSegModifiable;
    def.segments = {key};
    EXPECT_EQ(kOk, create(path(), def));
    Handle h = 0;
    EXPECT_EQ(kOk, open(path(), &h));
    return h;
  }

  // The length of each stored data value, in insertion order.
  std::vector<int> storedLengths() {
    closeAll();
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    std::vector<int> lengths;
    {
      Statement stmt;
      stmt.prepare(db, "SELECT length(data) FROM records ORDER BY seq");
      while (stmt.step() == SQLITE_ROW) lengths.push_back(stmt.intAt(0));
    }
    sqlite3_close(db);
    return lengths;
  }

  fs::path dir_;
};

// `head` and then `zeros` zero bytes.
std::string tailed(const char* head, size_t zeros) {
  return std::string(head).append(zeros, '\0');
}

// Records of every shape of zero tail, each read back whole by every
// request that returns a record, before and after an update.
TEST_F(RecordCodecTest, FixedRecordsComeBackWhole) {
  struct {
    std::string record;
    int stored;
  } cases[] = {
      {std::string(8, '\0'), 0},
      {tailed("ab", 6), 2},
      {"abcdefgh", 8},
      {tailed("ab", 1) + tailed("d", 4), 4},
      {std::string(7, '\0') + "z", 8},
      {tailed("a", 7), 1},
  };
  Handle h = make(3);
  for (const auto& c : cases) ASSERT_EQ(kOk, insert(h, bytes(c.record)));
  std::vector<uint8_t> data(16, 0xEE), key(2);
  size_t got = 0;
  std::vector<std::string> stepped, direct, walked, expectedWalk;
  for (Status s = step(h, kStepFirst, data, &got); s == kOk; s = step(h, kStepNext, data, &got)) {
    stepped.push_back(text(data, got));
    std::fill(data.begin(), data.end(), 0xEE);
  }
  for (uint32_t position = 1; position <= std::size(cases); ++position) {
    ASSERT_EQ(kOk, getDirect(h, position, 0, key, data, &got)) << position;
    direct.push_back(text(data, got));
    std::fill(data.begin(), data.end(), 0xEE);
  }
  for (Status s = get(h, kGetFirst, 0, key, data, &got); s == kOk;
       s = get(h, kGetNext, 0, key, data, &got)) {
    walked.push_back(text(data, got));
    EXPECT_EQ(walked.back().substr(0, 2), text(key, 2));
    std::fill(data.begin(), data.end(), 0xEE);
  }
  std::vector<std::string> records;
  for (const auto& c : cases) records.push_back(c.record);
  EXPECT_EQ(records, stepped);
  EXPECT_EQ(records, direct);
  expectedWalk = records;
  std::stable_sort(expectedWalk.begin(), expectedWalk.end(),
                   [](const std::string& a, const std::string& b) {
                     return a.substr(0, 2) < b.substr(0, 2);
                   });
  EXPECT_EQ(expectedWalk, walked);

  // A buffer shorter than the record: filled, zero tail included.
  std::vector<uint8_t> shortBuffer(5, 0xEE);
  ASSERT_EQ(kDataBufferTooShort, getDirect(h, 2, 0, key, shortBuffer, &got));
  EXPECT_EQ(cases[1].record.substr(0, 5), text(shortBuffer, got));

  // An update to a record with a longer or shorter tail.
  ASSERT_EQ(kOk, getDirect(h, 3, 0, key, data, &got));
  ASSERT_EQ(kOk, update(h, bytes(tailed("ab", 6))));
  ASSERT_EQ(kOk, getDirect(h, 3, 0, key, data, &got));
  EXPECT_EQ(tailed("ab", 6), text(data, got));

  std::vector<int> expected;
  for (const auto& c : cases) expected.push_back(c.stored);
  expected[2] = 2;
  EXPECT_EQ(expected, storedLengths());
  std::vector<std::string> problems;
  EXPECT_EQ(kOk, check(path(), &problems));
  EXPECT_EQ(std::vector<std::string>{}, problems);
}

// A variable-length record keeps its zero tail, and a file of version 2
// stores every fixed-length record whole, reads and changes it as before.
TEST_F(RecordCodecTest, VariableRecordsAndOlderFilesKeepEveryByte) {
  const std::string withTail = tailed("ab", 8);
  Handle h = make(3, true);
  ASSERT_EQ(kOk, insert(h, bytes(withTail)));
  std::vector<uint8_t> data(16);
  size_t got = 0;
  ASSERT_EQ(kOk, step(h, kStepFirst, data, &got));
  EXPECT_EQ(withTail, text(data, got));
  EXPECT_EQ(std::vector<int>{10}, storedLengths());
  fs::remove(path());

  h = make(2);
  ASSERT_EQ(kOk, insert(h, bytes(tailed("ab", 6))));
  ASSERT_EQ(kOk, insert(h, bytes(std::string(8, '\0'))));
  ASSERT_EQ(kOk, step(h, kStepFirst, data, &got));
  ASSERT_EQ(kOk, update(h, bytes(tailed("cd", 6))));
  ASSERT_EQ(kOk, step(h, kStepFirst, data, &got));
  EXPECT_EQ(tailed("cd", 6), text(data, got));
  EXPECT_EQ((std::vector<int>{8, 8}), storedLengths());
  std::vector<std::string> problems;
  EXPECT_EQ(kOk, check(path(), &problems));
}

}  // namespace
}  // namespace recman
