// Compact keeps every record, key value, key, collating sequence and count,
// and the order of the records along every key, for each kind of key and
// from files of each schema version; it refuses while the file is open and
// where it would lose a name; and an open that waits for a compact takes
// the new file.
#include "recman/compact.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recman/engine.h"
#include "recman/engine_test_support.h"

namespace recman {
namespace {

constexpr uint16_t kLength = 16;

uint32_t schemaVersionOf(const std::string& path) {
  const std::string header = readAll(path).substr(0, 100);
  uint32_t v = 0;
  for (int i = 60; i < 64; ++i) v = (v << 8) | static_cast<uint8_t>(header[static_cast<size_t>(i)]);
  return v;
}

// What a file shows its callers: its definition and counts, and each key's
// walk (every record and its key buffer, in order).
struct Shown {
  std::string definition;
  std::vector<std::vector<std::string>> walks;
  bool operator==(const Shown&) const = default;
};

std::string describe(const FileDef& def) {
  std::ostringstream text;
  text << def.recordLength << '/' << def.pageSize << '/' << def.flags << '/' << def.recordCount;
  for (const SegmentDef& s : def.segments) {
    text << ' ' << s.position << ',' << s.length << ',' << s.flags << ',' << int{s.type} << ','
         << int{s.collation} << ',' << s.uniqueValues;
  }
  for (const Collation& c : def.collations) {
    text << ' ' << std::string(c.name.begin(), c.name.end())
         << std::string(c.table.begin(), c.table.end());
  }
  return text.str();
}

Shown show(const std::string& path) {
  Shown shown;
  Handle h = 0;
  EXPECT_EQ(kOk, open(path, &h, kModeReadOnly));
  FileDef def;
  EXPECT_EQ(kOk, stat(h, &def));
  shown.definition = describe(def);
  std::vector<uint8_t> data(64), key(32);
  size_t got = 0;
  for (int k = 0; k < def.keyCount(); ++k) {
    std::vector<std::string> walk;
    for (Status s = get(h, kGetFirst, k, key, data, &got); s == kOk;
         s = get(h, kGetNext, k, key, data, &got)) {
      walk.push_back(std::string(data.begin(), data.begin() + static_cast<long>(got)) + "|" +
                     std::string(key.begin(), key.end()));
    }
    shown.walks.push_back(walk);
  }
  close(h);
  return shown;
}

class CompactTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/compact_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    start(options(200));
  }
  void TearDown() override {
    closeAll();
    fs::remove_all(dir_);
  }
  // The options of these tests: a lock wait of `lockWaitMs`, new files of
  // schema version `version` (0: the newest).
  static Options options(int lockWaitMs, uint32_t version = 0) {
    Options o;
    o.lockWait = std::chrono::milliseconds(lockWaitMs);
    o.newFileVersion = version;
    return o;
  }
  std::string path(const std::string& name = "C.DAT") const { return (dir_ / name).string(); }

  // A file of `def` with records from `record(i)` inserted in a shuffled
  // order, a fifth of them deleted again and some updated.
  void fill(const FileDef& def, std::string (*record)(uint32_t, std::mt19937&)) {
    ASSERT_EQ(kOk, create(path(), def));
    Handle h = 0;
    ASSERT_EQ(kOk, open(path(), &h));
    std::mt19937 random(7);
    std::vector<uint32_t> numbers(300);
    for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (uint32_t i : numbers) {
      const std::string r = record(i, random);
      ASSERT_EQ(kOk, insert(h, std::span<const uint8_t>(
                                   reinterpret_cast<const uint8_t*>(r.data()), r.size())));
    }
    std::vector<uint8_t> data(64), key(32);
    size_t got = 0;
    for (uint32_t position = 1; position <= numbers.size(); position += 5) {
      ASSERT_EQ(kOk, getDirect(h, position, 0, key, data, &got));
      ASSERT_EQ(kOk, erase(h));
    }
    for (uint32_t position = 3; position <= numbers.size(); position += 5) {  // not erased
      ASSERT_EQ(kOk, getDirect(h, position, 0, key, data, &got));
      data[12] = static_cast<uint8_t>(random() % 3 == 0 ? 0 : 'u');  // a tail that moves
      ASSERT_EQ(kOk, update(h, std::span<const uint8_t>(data.data(), got)));
    }
    ASSERT_EQ(kOk, close(h));
  }

  fs::path dir_;
};

// Bytes 1-8 hold key 0 in the kind under test; bytes 9-10 key 1, a string
// with few values, whose duplicates an order along key 0 would mix up;
// bytes 11-16 a payload that ends in zero bytes more often than not.
std::string baseRecord(std::mt19937& random) {
  std::string r(kLength, '\0');
  r[8] = static_cast<char>('a' + random() % 4);
  r[9] = static_cast<char>('a' + random() % 2);
  const size_t payload = random() % 7;
  for (size_t i = 0; i < payload; ++i) r[10 + i] = static_cast<char>('0' + random() % 10);
  return r;
}

std::string stringKey(uint32_t, std::mt19937& random) {
  std::string r = baseRecord(random);
  const char* words[] = {"alpha", "Beta", "beta", "gamma\0zz", "", "ALPHA"};
  const std::string w = words[random() % 6];
  std::copy(w.begin(), w.end(), r.begin());
  r[7] = static_cast<char>(random() % 2 ? 'x' : 0);  // zstring: after the zero byte, no matter
  return r;
}

std::string integerKey(uint32_t, std::mt19937& random) {
  std::string r = baseRecord(random);
  const int32_t v = static_cast<int32_t>(random() % 40) - 20;
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return r;
}

std::string uniqueKey(uint32_t i, std::mt19937& random) {
  std::string r = baseRecord(random);
  for (int b = 0; b < 4; ++b) r[static_cast<size_t>(b)] = static_cast<char>((i >> (8 * b)) & 0xFF);
  return r;
}

std::string variableRecord(uint32_t i, std::mt19937& random) {
  return stringKey(i, random) + std::string(random() % 5, '\0');  // a tail of its own
}

Collation reversed() {
  Collation c;
  const std::string name = "REVERSE";
  std::copy(name.begin(), name.end(), c.name.begin());
  for (int b = 0; b < 256; ++b) c.table[static_cast<size_t>(b)] = static_cast<uint8_t>(255 - b);
  return c;
}

TEST_F(CompactTest, KeepsRecordsKeysCountsAndOrderAlongEveryKey) {
  const SegmentDef key1 = segment(9, 2, kSegDuplicates, kTypeString);
  struct {
    const char* name;
    std::vector<SegmentDef> key0;
    std::string (*record)(uint32_t, std::mt19937&);
    uint16_t flags;
    uint32_t version;
    std::vector<Collation> collations;
  } cases[] = {
      {"string", {segment(1, 8, kSegDuplicates, kTypeString)}, stringKey, 0, 3, {}},
      {"zstring", {segment(1, 8, kSegDuplicates, kTypeZString)}, stringKey, 0, 3, {}},
      {"case-insensitive",
       {segment(1, 8, kSegDuplicates | kSegCaseInsensitive, kTypeString)}, stringKey, 0, 3, {}},
      {"descending", {segment(1, 8, kSegDuplicates | kSegDescending, kTypeString)}, stringKey, 0,
       3, {}},
      {"collating sequence", {segment(1, 8, kSegDuplicates | kSegAlternate, kTypeString)},
       stringKey, 0, 3, {reversed()}},
      {"integer", {segment(1, 4, kSegDuplicates, kTypeInteger)}, integerKey, 0, 3, {}},
      {"unsigned binary", {segment(1, 3, kSegDuplicates, kTypeUnsignedBinary)}, integerKey, 0,
       3, {}},
      {"autoincrement, unique", {segment(1, 4, 0, kTypeAutoIncrement)}, uniqueKey, 0, 3, {}},
      {"two segments",
       {segment(5, 2, kSegDuplicates | kSegMoreSegments, kTypeString),
        segment(1, 4, kSegDuplicates, kTypeInteger)},
       integerKey, 0, 3, {}},
      {"variable length", {segment(1, 8, kSegDuplicates, kTypeString)}, variableRecord,
       kFileVariableLength, 3, {}},
      {"from version 2", {segment(1, 8, kSegDuplicates, kTypeString)}, stringKey, 0, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileDef def;
    def.recordLength = kLength;
    def.pageSize = 1024;
    def.flags = c.flags;
    def.segments = c.key0;
    def.segments.push_back(key1);
    def.collations = c.collations;
    start(options(200, c.version));
    fill(def, c.record);
    start(options(200));
    const Shown before = show(path());
    ASSERT_EQ(240u, before.walks[0].size());
    for (int along : {1, 0}) {
      CompactOutcome outcome;
      ASSERT_EQ(kOk, compact(path(), along, &outcome)) << outcome.problem;
      EXPECT_EQ(240u, outcome.records);
      EXPECT_TRUE(before == show(path())) << "along key " << along;
      EXPECT_EQ(3u, schemaVersionOf(path()));
      std::vector<std::string> problems;
      EXPECT_EQ(kOk, check(path(), &problems)) << along;
      EXPECT_EQ(std::vector<std::string>{}, problems);
    }
    EXPECT_FALSE(fs::exists(path() + ".compacting"));
    fs::remove(path());
  }
}

// Along the compact's key the records lie in key order, numbered from 1:
// a file with no other key is read in its table's order.
TEST_F(CompactTest, PositionsFollowTheKey) {
  FileDef def;
  def.recordLength = kLength;
  def.segments = {segment(1, 8, kSegDuplicates, kTypeString)};
  fill(def, stringKey);
  CompactOutcome outcome;
  ASSERT_EQ(kOk, compact(path(), 0, &outcome));
  Handle h = 0;
  ASSERT_EQ(kOk, open(path(), &h));
  std::vector<uint8_t> data(64), key(32);
  size_t got = 0;
  uint32_t expected = 0, position = 0;
  for (Status s = get(h, kGetFirst, 0, key, data, &got); s == kOk;
       s = get(h, kGetNext, 0, key, data, &got)) {
    ASSERT_EQ(kOk, getPosition(h, &position));
    EXPECT_EQ(++expected, position);
  }
  EXPECT_EQ(240u, expected);
  EXPECT_GT(outcome.bytesBefore, outcome.bytesAfter);
}

// Each refusal leaves the file byte for byte as it was.
TEST_F(CompactTest, RefusalsLeaveTheFileAlone) {
  FileDef def;
  def.recordLength = kLength;
  def.segments = {segment(1, 8, kSegDuplicates, kTypeString)};
  fill(def, stringKey);
  const std::string before = readAll(path());
  CompactOutcome outcome;

  Handle h = 0;
  ASSERT_EQ(kOk, open(path(), &h, kModeReadOnly));
  EXPECT_EQ(kFileLocked, compact(path(), 0, &outcome));
  EXPECT_EQ("in use by another process", outcome.problem);
  ASSERT_EQ(kOk, close(h));

  // A program that is not ours, holding a read or a write of the file
  // through SQLite itself: it would lose its view or its changes with the
  // old file.
  for (const char* held : {"BEGIN; SELECT count(*) FROM records;", "BEGIN IMMEDIATE;"}) {
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, held, nullptr, nullptr, nullptr));
    EXPECT_EQ(kFileLocked, compact(path(), 0, &outcome)) << held;
    EXPECT_EQ("in use by another process", outcome.problem) << held;
    EXPECT_FALSE(fs::exists(path() + ".compacting")) << held;
    sqlite3_close(other);
  }

  EXPECT_EQ(kInvalidKeyNumber, compact(path(), 1, &outcome));
  fs::create_symlink(path(), path("LINK.DAT"));
  EXPECT_EQ(kInvalidFileName, compact(path("LINK.DAT"), 0, &outcome));
  fs::create_hard_link(path(), path("SECOND.DAT"));
  EXPECT_EQ(kInvalidFileName, compact(path(), 0, &outcome));
  fs::remove(path("SECOND.DAT"));
  EXPECT_EQ(kFileNotFound, compact(path("NONE.DAT"), 0, &outcome));
  { std::ofstream(path("TEXT.DAT")) << "not a database, long enough to hold a header of sorts"; }
  EXPECT_EQ(kNotRecordManagerFile, compact(path("TEXT.DAT"), 0, &outcome));
  EXPECT_TRUE(before == readAll(path())) << "the file changed";
  EXPECT_TRUE(fs::is_symlink(path("LINK.DAT")));

  // A table the engine does not know would be lost: the file is refused.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE later(x)", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    const std::string marked = readAll(path());
    EXPECT_EQ(kInvalidOperation, compact(path(), 0, &outcome));
    EXPECT_EQ("holds a table compact cannot carry over (later)", outcome.problem);
    EXPECT_TRUE(marked == readAll(path())) << "the file changed";
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE later", nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }

  // A leftover of a compact that died goes with the next one.
  { std::ofstream(path() + ".compacting") << "half a file"; }
  ASSERT_EQ(kOk, compact(path(), 0, &outcome));
  EXPECT_FALSE(fs::exists(path() + ".compacting"));
}

std::atomic<Status> waitingOpen{kOk};
std::atomic<bool> openStarted{false};
std::thread opener;
std::string openerPath;
Handle openerHandle = 0;

int holdWrittenMs = 0;

// At "locked", starts a thread that opens the file and so waits for the
// compact; at "written" the compact holds on for holdWrittenMs.
void openDuringCompact(const char* stage) {
  if (std::string(stage) == "written") {
    std::this_thread::sleep_for(std::chrono::milliseconds(holdWrittenMs));
  }
  if (std::string(stage) == "locked") {
    opener = std::thread([] {
      openStarted = true;
      waitingOpen = open(openerPath, &openerHandle, kModeReadOnly);
    });
    while (!openStarted) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An open that starts while a compact holds the file waits, then gets the
// new file, not the one it first found under the name.
TEST_F(CompactTest, AnOpenDuringTheCompactWaitsAndTakesTheNewFile) {
  FileDef def;
  def.recordLength = kLength;
  def.segments = {segment(1, 8, kSegDuplicates, kTypeString)};
  fill(def, stringKey);
  struct stat old{};
  ASSERT_EQ(0, ::stat(path().c_str(), &old));
  start(options(10000));
  openerPath = path();
  CompactOutcome outcome;
  ASSERT_EQ(kOk, compact(path(), 0, &outcome, openDuringCompact)) << outcome.problem;
  opener.join();
  ASSERT_EQ(kOk, waitingOpen.load());
  // The first record along key 0 is at position 1 only in the new file.
  std::vector<uint8_t> data(64), key(32);
  size_t got = 0;
  uint32_t position = 0;
  ASSERT_EQ(kOk, get(openerHandle, kGetFirst, 0, key, data, &got));
  ASSERT_EQ(kOk, getPosition(openerHandle, &position));
  EXPECT_EQ(1u, position);
  struct stat now{};
  ASSERT_EQ(0, ::stat(path().c_str(), &now));
  EXPECT_NE(old.st_ino, now.st_ino);

  // With a short wait, the open answers kFileLocked instead.
  ASSERT_EQ(kOk, close(openerHandle));
  start(options(100));
  holdWrittenMs = 400;
  openStarted = false;
  ASSERT_EQ(kOk, compact(path(), 0, &outcome, openDuringCompact)) << outcome.problem;
  opener.join();
  EXPECT_EQ(kFileLocked, waitingOpen.load());
}

}  // namespace
}  // namespace recman
