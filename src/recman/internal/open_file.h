// One open record-manager file: its SQLite connection, its prepared
// statements and its position. Internal to the engine (engine.cpp holds the
// handles). The class is written in three files, one per concern:
// open_file.cpp opens and verifies the file and prepares its statements,
// open_file_position.cpp serves the gets, the walk and the steps, and
// open_file_change.cpp the changes, the transactions and the group commit.
//
// Position: `seq_` is the current record (or, once `onRecord_` is false
// after a delete, the place where it stood); `pathKey_` and `pathValue_` are
// the key path it was reached by and its value there. Next and previous
// continue from (pathValue_, seq_) with one indexed range query; a walk keeps
// that query stepping while nothing else moves the position.
//
// Counts: a file of schema version 2 keeps its number of records and each
// key's number of distinct values in its `counts` row, changed in the
// transaction of each insert, update and delete, so that stat reads them at
// once. A version 1 file has no such row; its stat counts the records.
//
// Group commit: outside a transaction of the caller's, the modifying requests
// on a file since the last barrier share one open transaction (the group),
// and their changes of the counts are written once, at its commit. The
// engine's barrier commits each file's group (commitGroup), synced to the
// disk; until then other processes see none of the group's changes.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/invariant.h"
#include "pc/dos_files.h"
#include "recman/internal/open_lock.h"
#include "recman/internal/pending_deletions.h"
#include "recman/internal/record_codec.h"
#include "recman/internal/sqlite_glue.h"
#include "recman/types.h"

namespace recman {

// The database header's application id ("RCMN") and the schema version
// (user_version) that mark a file as ours. New files get kSchemaVersion;
// files of every version from kOldestSchemaVersion on open.
constexpr uint32_t kApplicationId = 0x52434D4E;
constexpr uint32_t kSchemaVersion = 3;
constexpr uint32_t kOldestSchemaVersion = 1;

// Page cache sizes (negative: KiB), for single requests and for the length
// of a transaction of many requests, whose inserts in an order other than a
// key's would otherwise read and spill the indexes' pages again and again.
constexpr char kRequestCache[] = "PRAGMA cache_size=-4096";
constexpr char kTransactionCache[] = "PRAGMA cache_size=-262144";

// Copies `length` bytes of `from` into `to`, as many as fit.
void copyOut(std::span<uint8_t> to, const void* from, size_t length);

// The directory `path` is in ("." for a bare name).
std::string directoryOf(const std::string& path);

// The statements that make the tables of a new file for `def`, marked with
// schema version `version` (2 or later).
std::string schemaSql(const FileDef& def, uint32_t version = kSchemaVersion);

class OpenFile {
 public:
  // Opens and verifies the database at `path`. A file that is not ours is
  // never written to. With `holdReads` a walk keeps its read snapshot
  // between requests (the engine's idle watch gives it up in time).
  static Status open(const std::string& path, bool readOnly, int lockWaitMs,
                     std::unique_ptr<OpenFile>* out, bool holdReads = false);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  Status stat(FileDef* def);
  Status insert(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key);
  Status update(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key);
  Status erase();
  Status get(uint16_t op, int keyNumber, std::span<uint8_t> key, std::span<uint8_t> data,
             size_t* dataLength);
  Status getPosition(uint32_t* position);
  Status getDirect(uint32_t position, int keyNumber, std::span<uint8_t> key,
                   std::span<uint8_t> data, size_t* dataLength);
  Status step(uint16_t op, std::span<uint8_t> data, size_t* dataLength);
  Status beginTransaction();
  Status commitTransaction();
  Status abortTransaction();
  // Ends a request made at `now` (the coarse clock): outside a transaction,
  // a read snapshot and the groups, the walk's query stops, so that the
  // file holds no lock between requests.
  void endRequest(std::chrono::steady_clock::time_point now);

  // Read snapshots. A file opened with holdReads keeps a walk's query
  // outside any transaction, and with it SQLite's shared lock, across
  // requests (the engine gives it up in time: a reader's lock keeps every
  // writer of another process waiting). endRead gives it up; the next step
  // starts the walk's query again from the position.
  static int readsHeld() { return readsHeld_; }
  static uint64_t readsBegun() { return readsBegun_; }  // snapshots begun in the process
  bool readHeld() const { return readOpen_; }
  std::chrono::steady_clock::time_point readSince() const { return readSince_; }
  std::chrono::steady_clock::time_point lastRequest() const { return lastRequest_; }
  void endRead();

  // Key values stored for a record (normalised: upper case where the key is
  // case-insensitive, zero bytes after a zstring's end), all keys one after
  // the other, into `out` (keyBytesTotal() bytes).
  void buildAllKeys(std::span<const uint8_t> record, uint8_t* out) const;
  size_t keyBytesTotal() const { return keyBytesTotal_; }
  size_t keyOffset(int k) const { return keyAt(k).offset; }
  size_t keyLength(int k) const { return keyAt(k).length; }
  int keyCount() const { return static_cast<int>(keys_.size()); }
  bool storesCounts() const { return version_ >= 2; }
  const RecordCodec& codec() const { return codec_; }

  // The number of records, then each key's number of distinct values: as
  // the file keeps them (with this handle's transaction's changes), or,
  // with `scan`, counted from the records themselves.
  Status counts(bool scan, std::vector<int64_t>* out);
  const FileDef& def() const { return def_; }
  sqlite3* db() const { return db_.get(); }
  void setLockWait(int ms) { db_.setLockWait(ms); }

  // Group commit. commitGroup: kOk when the group is on the disk (or none is
  // open); a failed commit leaves the group open for a later attempt unless
  // SQLite gave it up.
  bool groupOpen() const { return groupOpen_; }
  std::chrono::steady_clock::time_point groupSince() const { return groupSince_; }
  void restartGroupClock() { groupSince_ = std::chrono::steady_clock::now(); }
  uint64_t lastChange() const { return lastChange_; }  // order of the last change
  // The database file's device and inode: two handles on one file share it.
  std::pair<uint64_t, uint64_t> identity() const { return identity_; }
  Status commitGroup();
  // The file's open mark (a compact makes it exclusive), and whether the
  // file is still in WAL mode (another program has it open).
  OpenLock& openLock() { return lock_; }
  bool inWriteAheadLog() const { return writeAheadLog_; }
  // Pending deletions (pending_deletions.h; open_file_change.cpp): a note kept with the
  // deletion of the record erased last, in its group or transaction; and
  // the notes whose removals were carried out, dropped in the same way.
  Status keepPendingDeletion(const pc::RemovalNote& note, int64_t* row);
  Status forgetPendingDeletions(const std::vector<int64_t>& rows);
  // Groups open in this process, and whether a group was ever given up with
  // changes that had answered as done.
  static int openGroups() { return openGroups_; }
  static bool changesLost() { return changesLost_; }

 private:
  struct Key {
    size_t firstSegment = 0;
    size_t segmentCount = 0;
    size_t length = 0;
    size_t offset = 0;  // in the all-keys scratch
    bool duplicates = false;
    bool modifiable = false;
    bool normalises = false;  // stored value may differ from the record's bytes
  };
  // Kinds of keyed query, each prepared on first use per key.
  // kQNext and kQPrevious step through the records of the current key value
  // (by seq); kQNextAfter and kQPreviousBefore go on past that value.
  enum Query { kQEqual, kQGreater, kQGreaterOrEqual, kQLess, kQFirst, kQLast, kQNext,
               kQPrevious, kQNextAfter, kQPreviousBefore, kQueryKinds };

  const Key& keyAt(int k) const {
    SHSW_ASSERT(k >= 0 && static_cast<size_t>(k) < keys_.size());
    return keys_[static_cast<size_t>(k)];
  }
  // What holds between requests: a file is in at most one of a read
  // snapshot, a group and a caller's transaction; a position stands on a
  // record of the file and on a path of its keys; a walk's query is one of
  // the file's statements.
  void checkInvariants() const {
    SHSW_ASSERT(readOpen_ + groupOpen_ + inTransaction_ <= 1);
    SHSW_ASSERT(seq_ >= 0 && (!onRecord_ || seq_ > 0));
    SHSW_ASSERT(pathKey_ >= -1 && pathKey_ < keyCount());
    SHSW_ASSERT(cursor_ == nullptr || cursor_->prepared());
    SHSW_ASSERT(readsHeld_ >= 0 && openGroups_ >= 0);
  }

  // Opening (open_file.cpp).
  OpenFile() = default;
  Status load(bool readOnly, uint32_t version);
  Status prepare(const std::string& sql, Statement* stmt);
  Status prepareFixed();
  Status prepareCounts();
  Status loadCollations();
  void leaveWriteAheadLog(int lockWaitMs);
  bool stillInWriteAheadLog();

  // Positioning (open_file_position.cpp).
  struct WalkRow {
    int64_t seq = 0;
    int key = -1;
    uint64_t request = ~uint64_t{0};  // requestsServed_ during the step
    std::vector<uint8_t> record;
  };
  Status keyQuery(int k, Query q, bool withData, Statement** stmt);
  void stopCursor();
  void buildKey(int k, std::span<const uint8_t> record, uint8_t* out, bool normalise) const;
  const Collation* collationOf(const SegmentDef& seg) const;
  void setSearchKey(int k, std::span<const uint8_t> key);
  Status runPositioning(Statement& stmt, int k, bool withData, std::span<uint8_t> key,
                        std::span<uint8_t> data, size_t* dataLength, Status notFound);
  // With `keepWalk` (a walk step with data) the row is also kept as the
  // walk's row, from the same columns.
  Status takeRow(const Statement& stmt, int k, bool withData, std::span<uint8_t> key,
                 std::span<uint8_t> data, size_t* dataLength, bool keepWalk = false);
  Status enterPath(int k);
  Status startCursor(Query q, int k, bool withData);
  Status walk(Query q, int k, bool withData, std::span<uint8_t> key, std::span<uint8_t> data,
              size_t* dataLength);
  Status walkOn(Query q, int k, bool withData, std::span<uint8_t> key, std::span<uint8_t> data,
                size_t* dataLength);
  Status readRecord(int64_t seq, Statement** row);
  Status beginRead();
  void keepWalkRow(int k, std::span<const uint8_t> record);
  const WalkRow* walkRowAt(int64_t seq, int k) const;
  Status writeKeyBuffer(int k, std::span<const uint8_t> record, const uint8_t* stored,
                        std::span<uint8_t> key) const;

  // Changes (open_file_change.cpp).
  Status modifiable() const;
  Status storedLength(std::span<const uint8_t> record, size_t* length) const;
  Status openChange(std::span<const uint8_t> record, int keyNumber, bool onCurrent,
                    size_t* length);
  void bindRecord(Statement& stmt, std::span<const uint8_t> record, size_t length);
  Status takeWritten(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key);
  Status beginChange();
  Status endChange(Status s, bool written);
  void abandonGroup();
  Status valueExists(int k, const uint8_t* value, bool* exists);
  Status countNewValues(const uint8_t* keys, const uint8_t* unlessEqual, int sign);
  void keepDeltas();
  Status flushCounts();
  void readKeyColumns(const Statement& row, uint8_t* out) const;
  Status eraseCounted();
  void setCache(const char* pragma);
  void keepJournal();
  void checkCells();
  void dropJournal();

  OpenLock lock_;  // declared first: let go of last, after the connection
  Database db_;  // before the statements, which go first
  bool groupOpen_ = false;
  std::chrono::steady_clock::time_point groupSince_{};
  uint64_t lastChange_ = 0;
  std::pair<uint64_t, uint64_t> identity_{};
  static int openGroups_;
  static uint64_t changeCounter_;
  static bool changesLost_;
  static int readsHeld_;
  static uint64_t readsBegun_;
  bool holdReads_ = false;
  bool readOpen_ = false;  // a read snapshot: BEGIN, no change yet
  bool writeAheadLog_ = false;  // a file still in WAL mode
  bool journalKept_ = false;    // groups reuse one journal file until the close
  bool cellsChecked_ = false;   // cell_size_check, from the first change on
  std::chrono::steady_clock::time_point readSince_{};
  std::chrono::steady_clock::time_point lastRequest_{};
  FileDef def_;
  std::vector<Key> keys_;
  size_t keyBytesTotal_ = 0;
  bool readOnly_ = false;
  bool inTransaction_ = false;
  uint32_t version_ = kSchemaVersion;
  RecordCodec codec_;

  std::vector<Statement> keyStatements_;  // [key][query][withData]
  Statement insert_;
  Statement update_;
  Statement delete_;
  Statement bySeq_;
  Statement stepFirst_;
  Statement stepNext_;
  Statement begin_;
  Statement beginRead_;  // a read of several queries
  Statement commit_;
  Statement rollback_;
  Statement addCounts_;   // version 2: adds ?1.. to the counts row
  Statement readCounts_;  // version 2
  std::vector<Statement> probes_;   // per key with duplicates: is a value there?
  // [0] records, [1 + k] key k's distinct values: the request's changes, and
  // those of the transaction not yet written to the counts row.
  std::vector<int64_t> deltas_;
  std::vector<int64_t> pending_;

  PendingDeletions pendingDeletions_;
  std::vector<uint8_t> erasedKeyZero_;  // key 0 of the record erased last

  int64_t seq_ = 0;  // 0: no position
  bool onRecord_ = false;
  int pathKey_ = -1;
  std::vector<uint8_t> pathValue_;   // longest key's length
  std::vector<uint8_t> cursorValue_;  // the value the walk's query started from
  std::vector<uint8_t> searchKey_;   // longest key's length
  std::vector<uint8_t> allKeys_;     // keyBytesTotal_
  std::vector<uint8_t> oldKeys_;     // keyBytesTotal_

  Statement* cursor_ = nullptr;  // a next/previous query still stepping (one of keyStatements_)
  int64_t cursorSeq_ = 0;
  int cursorKey_ = -1;
  Query cursorDirection_ = kQNext;
  bool cursorPhaseSame_ = false;  // still among the records of the current value
  bool cursorWithData_ = false;   // its rows carry the record
  uint64_t requestsServed_ = 0;   // counted by endRequest
  WalkRow walkRow_;                // the last walk step's record
};

}  // namespace recman
