// The pending deletions: a queued disk-file removal noted with the deletion
// of its record, in the same transaction, and carried out by the next
// process that opens the file for writing when the process that queued it
// ended first. Each case queues a removal, makes the deletion durable and
// then drops the queue, as a kill at that moment would.
#include "recman/internal/pending_deletions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "pc/dos_files.h"
#include "recman/engine.h"

namespace recman {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

class PendingDeletionsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/recman_pending_XXXXXX";
    dir_ = mkdtemp(pattern);
    start(Options());
    fs::create_directory(dir_ / "LIB");
    FileDef def;
    def.recordLength = 8;
    SegmentDef key;
    key.position = 1;
    key.length = 8;
    def.segments = {key};
    ASSERT_EQ(kOk, create(database(), def));
    Handle h = 0;
    ASSERT_EQ(kOk, open(database(), &h));
    for (const char* name : {"A.ZIP\0\0\0", "B.ZIP\0\0\0"}) {
      ASSERT_EQ(kOk, insert(h, bytes(std::string(name, 8))));
      std::ofstream(dir_ / "LIB" / std::string(name)) << "file " << name;
    }
    ASSERT_EQ(kOk, close(h));
    pc::setRemovalQueueLimitForTest(1000);
    pc::setRemovalQueueWaitForTest(0);
  }
  void TearDown() override {
    closeAll();
    pc::setRemovalQueueLimitForTest(pc::kRemovalQueueLimit);
    pc::setRemovalQueueWaitForTest(pc::kRemovalQueueWaitMs);
    fs::remove_all(dir_);
  }

  std::string database() const { return (dir_ / "FILES.DAT").string(); }
  fs::path diskFile(const char* name) const { return dir_ / "LIB" / name; }

  // Opens the file and deletes A.ZIP's record.
  void openAndEraseA(Handle* h) {
    ASSERT_EQ(kOk, open(database(), h));
    std::vector<uint8_t> key(8, 0), data(8);
    std::copy_n("A.ZIP", 5, key.begin());
    size_t length = 0;
    ASSERT_EQ(kOk, get(*h, kGetEqual, 0, key, data, &length));
    ASSERT_EQ(kOk, erase(*h));
  }

  // Deletes A.ZIP's record and queues its disk file's removal, makes both
  // durable, and ends as a kill would: the queue is never carried out.
  void removeThenDie() {
    Handle h = 0;
    ASSERT_NO_FATAL_FAILURE(openAndEraseA(&h));
    pc::dosRemoveQueued(diskFile("A.ZIP").c_str(), "LIB");
    ASSERT_EQ(kOk, barrier());
    pc::dropQueuedRemovalsForTest();
    ASSERT_EQ(kOk, close(h));
  }

  // A count read with SQLite itself; a missing table counts 0.
  int count(const char* table) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    int n = 0;
    {
      Statement stmt;
      if (stmt.prepare(db, std::string("SELECT count(*) FROM ") + table) == kOk &&
          stmt.step() == SQLITE_ROW) {
        n = stmt.intAt(0);
      }
    }
    sqlite3_close(db);
    return n;
  }
  int notes() const { return count("pending_deletions"); }
  int records() const { return count("records"); }

  void openAndClose(int mode = kModeNormal) {
    Handle h = 0;
    ASSERT_EQ(kOk, open(database(), &h, mode));
    ASSERT_EQ(kOk, close(h));
  }

  fs::path dir_;
};

TEST_F(PendingDeletionsTest, NextWriterCarriesOutWhatAKillLeft) {
  removeThenDie();
  EXPECT_TRUE(fs::exists(diskFile("A.ZIP")));
  EXPECT_EQ(1, notes());
  openAndClose(kModeReadOnly);  // a reader changes nothing
  EXPECT_TRUE(fs::exists(diskFile("A.ZIP")));
  EXPECT_EQ(1, notes());
  openAndClose();
  EXPECT_FALSE(fs::exists(diskFile("A.ZIP")));
  EXPECT_TRUE(fs::exists(diskFile("B.ZIP")));
  EXPECT_EQ(0, notes());
  EXPECT_EQ(0, count("sqlite_master WHERE name='pending_deletions'")) << "the empty table stays";
}

TEST_F(PendingDeletionsTest, CarriedOutRemovalLeavesNoNote) {
  Handle h = 0;
  ASSERT_NO_FATAL_FAILURE(openAndEraseA(&h));
  pc::dosRemoveQueued(diskFile("A.ZIP").c_str(), "LIB");
  ASSERT_EQ(kOk, close(h));
  EXPECT_FALSE(fs::exists(diskFile("A.ZIP")));
  EXPECT_EQ(0, notes());
}

// What stands there when the next writer comes decides: only the noted file,
// with its record still gone, goes.
TEST_F(PendingDeletionsTest, OnlyTheNotedFileWhoseRecordIsStillGoneGoes) {
  const struct {
    const char* what;
    std::function<void(const fs::path& dir)> meanwhile;  // the BBS directory
  } cases[] = {
      {"a new upload of the same name",
       [](const fs::path& dir) {
         fs::remove(dir / "LIB/A.ZIP");
         std::ofstream(dir / "LIB/A.ZIP") << "a new upload";
       }},
      {"the same file written since",
       [](const fs::path& dir) { std::ofstream(dir / "LIB/A.ZIP", std::ios::app) << "+"; }},
      {"its record put back",
       [](const fs::path& dir) {
         Handle h = 0;
         ASSERT_EQ(kOk, open((dir / "FILES.DAT").string(), &h, kModeReadOnly));  // rolls back nothing
         ASSERT_EQ(kOk, close(h));
         sqlite3* db = nullptr;
         sqlite3_open((dir / "FILES.DAT").string().c_str(), &db);
         sqlite3_exec(db, "INSERT INTO records(data, key0) VALUES(X'412E5A4950000000',"
                          " X'412E5A4950000000')",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"its directory replaced by a link to another that holds the same file",
       [](const fs::path& dir) {
         fs::rename(dir / "LIB", dir / "LIB.OLD");
         fs::create_directory(dir / "OTHER");
         fs::create_hard_link(dir / "LIB.OLD/A.ZIP", dir / "OTHER/A.ZIP");
         fs::create_directory_symlink(dir / "OTHER", dir / "LIB");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    removeThenDie();
    c.meanwhile(dir_);
    const std::string before = fs::exists(diskFile("A.ZIP")) ? "there" : "gone";
    openAndClose();
    EXPECT_TRUE(fs::exists(diskFile("A.ZIP"))) << before;
    EXPECT_EQ(0, notes());
  }
}

// A file of another user is never deleted on the word of a database file:
// the noted file must belong to the database file's owner.
TEST_F(PendingDeletionsTest, FileOfAnotherOwnerStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  removeThenDie();
  ASSERT_EQ(0, ::chown(diskFile("A.ZIP").c_str(), 65534, 65534));
  openAndClose();
  EXPECT_TRUE(fs::exists(diskFile("A.ZIP")));
}

// The idle watch makes groups durable when the process is busy elsewhere;
// between a record's deletion and the note of its disk file it waits, so
// that the deletion never becomes durable without the note.
TEST_F(PendingDeletionsTest, DeletionAndNoteBecomeDurableTogether) {
  Options shortGroups;
  shortGroups.barrierInterval = std::chrono::milliseconds(30);
  start(shortGroups);
  Handle h = 0;
  ASSERT_NO_FATAL_FAILURE(openAndEraseA(&h));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the sweep held up here
  EXPECT_EQ(2, records()) << "the deletion was made durable before its note";
  pc::dosRemoveQueued(diskFile("A.ZIP").c_str(), "LIB");
  for (int waited = 0; records() != 1 && waited < 3000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(1, records()) << "the idle watch made the group durable";
  EXPECT_EQ(1, notes()) << "the deletion was made durable without its note";
  pc::dropQueuedRemovalsForTest();
  ASSERT_EQ(kOk, close(h));
  start(Options());
  openAndClose();
  EXPECT_FALSE(fs::exists(diskFile("A.ZIP")));
}

}  // namespace
}  // namespace recman
