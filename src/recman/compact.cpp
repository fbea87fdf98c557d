// Compacting a file; see compact.h. The new file is built under
// NAME.compacting with SQLite's journal off (a crash leaves only that name
// to remove), synced, and renamed over the old one while the old one's open
// mark is held exclusively, so that no handle is left on the file replaced.
#include "recman/compact.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "recman/internal/open_file.h"
#include "recman/internal/record_codec.h"
#include "recman/internal/row_feed.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {
namespace {

constexpr int64_t kMappedBytes = int64_t{1} << 32;  // SQLite caps it at its own limit

using Stage = std::function<void(const char* stage)>;

void stage(const Stage& atStage, const char* name) {
  if (atStage) atStage(name);
}

Status refuse(CompactOutcome* outcome, Status s, const std::string& why) {
  outcome->problem = why;
  return s;
}

// What must hold before anything is written: a plain file of one name, on
// media this process may write, in a directory it may write.
Status checkPlace(const std::string& path, struct stat* info, CompactOutcome* outcome) {
  if (::lstat(path.c_str(), info) != 0) {
    return errno == ENOENT ? refuse(outcome, kFileNotFound, "no such file")
                           : refuse(outcome, kIoError, std::strerror(errno));
  }
  if (S_ISLNK(info->st_mode)) {
    return refuse(outcome, kInvalidFileName, "a symbolic link; compact the file it names");
  }
  if (!S_ISREG(info->st_mode)) return refuse(outcome, kInvalidFileName, "not a plain file");
  if (info->st_nlink > 1) {
    return refuse(outcome, kInvalidFileName,
                  "has other names (hard links), which would keep the old file");
  }
  const std::string folder = directoryOf(path);
  struct statvfs media{};
  if (::statvfs(folder.c_str(), &media) == 0 && (media.f_flag & ST_RDONLY)) {
    return refuse(outcome, kAccessDenied, "on read-only media");
  }
  if (::access(path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return refuse(outcome, kAccessDenied, "the file or its directory cannot be written");
  }
  return kOk;
}

// Which keys allow duplicates, by key number.
std::vector<bool> keysWithDuplicates(const FileDef& def) {
  std::vector<bool> duplicates;
  bool starts = true;
  for (const SegmentDef& s : def.segments) {
    if (starts) duplicates.push_back((s.flags & kSegDuplicates) != 0);
    starts = (s.flags & kSegMoreSegments) == 0;
  }
  return duplicates;
}

// The segments of key `k`, in key order.
std::vector<SegmentDef> segmentsOf(const FileDef& def, int k) {
  std::vector<SegmentDef> segments;
  int key = 0;
  for (const SegmentDef& s : def.segments) {
    if (key == k) segments.push_back(s);
    if ((s.flags & kSegMoreSegments) == 0) ++key;
  }
  return segments;
}

// Whether two records of equal value on key `m` are always of equal value on
// key `n` too: every segment of `n` is one of `m`'s, compared alike. Such a
// key keeps its order of equal values in any order along `n`.
bool equalValuesFollow(const FileDef& def, int m, int n) {
  constexpr uint16_t kCompared =
      kSegBinary | kSegAlternate | kSegDescending | kSegExtendedType | kSegCaseInsensitive;
  const std::vector<SegmentDef> ofM = segmentsOf(def, m);
  for (const SegmentDef& a : segmentsOf(def, n)) {
    const bool found = std::any_of(ofM.begin(), ofM.end(), [&](const SegmentDef& b) {
      return a.position == b.position && a.length == b.length && a.type == b.type &&
             (a.flags & kCompared) == (b.flags & kCompared) && a.collation == b.collation;
    });
    if (!found) return false;
  }
  return true;
}

// Calls `row` with each record's seq and stored value of key `k`, in key order.
Status alongKey(OpenFile& file, int k, const std::function<void(int64_t, std::string_view)>& row) {
  const std::string column = "key" + std::to_string(k);
  const std::string sql =
      "SELECT seq, " + column + " FROM records ORDER BY " + column + ", seq";
  Statement stmt;
  if (Status s = stmt.prepare(file.db(), sql); s != kOk) return s;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) row(stmt.int64At(0), stmt.blobTextAt(1));
  return rc == SQLITE_DONE ? kOk : statusFromSqlite(rc);
}

// A record must come after another (both as ranks along the compact's key).
using Edge = std::pair<uint32_t, uint32_t>;

// The ranks in an order that puts every edge's first before its second and
// otherwise goes by rank: a topological sort that always takes the lowest
// rank ready.
std::vector<uint32_t> orderKeeping(size_t n, std::vector<Edge> edges) {
  if (n > UINT32_MAX) return {};  // ranks are 32 bits
  std::sort(edges.begin(), edges.end());
  std::vector<size_t> firstEdge(n + 1, 0);
  std::vector<uint32_t> waiting(n, 0);
  for (const Edge& e : edges) {
    ++firstEdge[e.first + 1];
    ++waiting[e.second];
  }
  for (size_t i = 0; i < n; ++i) firstEdge[i + 1] += firstEdge[i];
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ready;
  for (uint32_t r = 0; r < n; ++r) {
    if (waiting[r] == 0) ready.push(r);
  }
  std::vector<uint32_t> order;
  order.reserve(n);
  while (!ready.empty()) {
    const uint32_t r = ready.top();
    ready.pop();
    order.push_back(r);
    for (size_t e = firstEdge[r]; e < firstEdge[r + 1]; ++e) {
      if (--waiting[edges[e].second] == 0) ready.push(edges[e].second);
    }
  }
  return order;
}

// The new file's order of the records: key `key`'s, or, unless `alongKey`,
// that of `seqs` (the records' seqs in the old file).
struct Order {
  std::vector<int64_t> seqs;
  bool alongKey = false;
  int key = 0;
};

// The keys other than `keyNumber` whose records of equal value would not
// keep their order along `keyNumber` by themselves.
std::vector<int> keysToKeepInOrder(const OpenFile& file, int keyNumber) {
  const std::vector<bool> duplicates = keysWithDuplicates(file.def());
  std::vector<int> keys;
  for (int k = 0; k < file.keyCount(); ++k) {
    if (k != keyNumber && duplicates[static_cast<size_t>(k)] &&
        !equalValuesFollow(file.def(), k, keyNumber)) {
      keys.push_back(k);
    }
  }
  return keys;
}

// The records (by seq) in the new file's order: along key `keyNumber`, but
// records of equal value on another key keep their order there, so that
// every key gives the same order as before; where that asks for it a record
// comes later than its place along `keyNumber`. Where no other key asks for
// it the order is the key's own, and no record is read for it.
Status newOrder(OpenFile& file, int keyNumber, Order* order) {
  order->key = keyNumber;
  order->alongKey = true;
  const std::vector<int> others = keysToKeepInOrder(file, keyNumber);
  if (others.empty()) return kOk;
  std::vector<int64_t> byKey;
  std::vector<Edge> edges;
  std::string previous;
  // The key's own records of equal value keep their order too, once the
  // other keys have moved some.
  Status s = alongKey(file, keyNumber, [&](int64_t seq, std::string_view value) {
    const uint32_t r = static_cast<uint32_t>(byKey.size());
    if (r > 0 && value == previous) edges.emplace_back(r - 1, r);
    previous.assign(value);
    byKey.push_back(seq);
  });
  if (s != kOk) return s;
  std::vector<std::pair<int64_t, uint32_t>> rankOf(byKey.size());
  for (size_t i = 0; i < byKey.size(); ++i) rankOf[i] = {byKey[i], static_cast<uint32_t>(i)};
  std::sort(rankOf.begin(), rankOf.end());
  auto rank = [&](int64_t seq) {
    return std::lower_bound(rankOf.begin(), rankOf.end(), std::make_pair(seq, uint32_t{0}))->second;
  };
  bool crossed = false;
  for (int k : others) {
    uint32_t previousRank = 0;
    bool first = true;
    s = alongKey(file, k, [&](int64_t seq, std::string_view value) {
      const uint32_t r = rank(seq);
      if (!first && value == previous) {
        edges.emplace_back(previousRank, r);
        crossed = crossed || previousRank > r;
      }
      previous.assign(value);
      previousRank = r;
      first = false;
    });
    if (s != kOk) return s;
  }
  if (!crossed) return kOk;
  const std::vector<uint32_t> ranks = orderKeeping(byKey.size(), std::move(edges));
  if (ranks.size() != byKey.size()) return kIoError;
  order->alongKey = false;
  order->seqs.clear();
  for (uint32_t r : ranks) order->seqs.push_back(byKey[r]);
  return kOk;
}

std::string keyColumns(int keys) {
  std::string columns;
  for (int k = 0; k < keys; ++k) columns += ", key" + std::to_string(k);
  return columns;
}

// Reads the records of `file` in `order`, each as `codec` stores it, with
// their key values, into `feed`, until the feed stops taking them.
void readRecords(OpenFile& file, const Order& order, const RecordCodec& codec, RowFeed* feed) {
  const int keys = file.keyCount();
  const std::string sql =
      "SELECT data" + keyColumns(keys) + " FROM records" +
      (order.alongKey ? " ORDER BY key" + std::to_string(order.key) + ", seq" : " WHERE seq=?1");
  Statement stmt;
  const Status prepared = stmt.prepare(file.db(), sql);
  int rc = prepared == kOk ? SQLITE_OK : SQLITE_ERROR;
  std::vector<std::string_view> row(static_cast<size_t>(keys) + 1);
  bool more = true;
  for (size_t i = 0; rc == SQLITE_OK && more; ++i) {
    if (!order.alongKey) {
      if (i == order.seqs.size()) break;
      stmt.reset();
      stmt.bindInt64(1, order.seqs[i]);
    }
    if ((rc = stmt.step()) != SQLITE_ROW) break;
    const std::span<const uint8_t> data = stmt.blobAt(0);
    row[0] = std::string_view(reinterpret_cast<const char*>(data.data()), data.size())
                 .substr(0, codec.storedSize(data));
    for (int k = 0; k < keys; ++k) row[static_cast<size_t>(k) + 1] = stmt.blobTextAt(k + 1);
    more = feed->add(row);
    rc = SQLITE_OK;
  }
  stmt.finalize();
  // A record of the order that is not found is a file changed under the compact.
  const bool whole = rc == SQLITE_OK || (rc == SQLITE_DONE && order.alongKey);
  feed->finish(prepared != kOk ? prepared
               : whole         ? kOk
               : rc == SQLITE_DONE ? kIoError
                                   : statusFromSqlite(rc));
}

// Puts the records of `file` in the new order into the records table of
// `out`, numbered from 1, each stored as the newest version stores it: a
// thread of its own reads them, side by side with the one statement that
// writes them.
Status copyRecords(OpenFile& file, sqlite3* out, const Order& order) {
  const RecordCodec codec(file.def(), kSchemaVersion);
  RowFeed feed(file.keyCount() + 1);
  if (int rc = RowFeed::registerWith(out, &feed); rc != SQLITE_OK) return statusFromSqlite(rc);
  std::thread reader([&] { readRecords(file, order, codec, &feed); });
  const std::string columns = "data" + keyColumns(file.keyCount());
  Status s =
      exec(out, "INSERT INTO records(" + columns + ") SELECT " + columns + " FROM compact_rows");
  feed.stop();
  reader.join();
  sqlite3_drop_modules(out, nullptr);
  const Status read = feed.readStatus();
  return read != kOk ? read : s;
}

// The counts stat reports: the number of records, then each key's number of
// distinct values.
Status writeCounts(sqlite3* out, const std::vector<int64_t>& counts) {
  std::string sql = "UPDATE counts SET records=" + std::to_string(counts[0]);
  for (size_t k = 1; k < counts.size(); ++k) {
    sql += ", key" + std::to_string(k - 1) + "=" + std::to_string(counts[k]);
  }
  return exec(out, sql);
}

// The statements that make the file's indexes, which are dropped while the
// records go in and made afresh after, in one sort each.
Status indexStatements(sqlite3* db, std::vector<std::pair<std::string, std::string>>* out) {
  Statement stmt;
  if (Status s = stmt.prepare(
          db, "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
      s != kOk) {
    return s;
  }
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) out->emplace_back(stmt.textAt(0), stmt.textAt(1));
  return rc == SQLITE_DONE ? kOk : statusFromSqlite(rc);
}

Status countRows(sqlite3* db, int64_t* n) {
  Statement stmt;
  if (Status s = stmt.prepare(db, "SELECT count(*) FROM records"); s != kOk) return s;
  const int rc = stmt.step();
  if (rc == SQLITE_ROW) *n = stmt.int64At(0);
  return statusFromSqlite(rc);
}

// While the new file is filled, a thread of its own starts the disk's
// writing of what the file holds so far every few moments, without waiting
// for it, so that the sync before the rename finds less to write and the
// filling never waits for the disk.
class Writeback {
 public:
  explicit Writeback(sqlite3* db) {
    const char* path = sqlite3_db_filename(db, "main");
    if (path != nullptr && *path != '\0') fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) writer_ = std::thread([this] { run(); });
  }
  ~Writeback() {
    if (fd_ < 0) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    writer_.join();
    ::close(fd_);
  }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto interval = std::chrono::milliseconds(kIntervalMs);
    while (!wake_.wait_for(hold, interval, [this] { return done_; })) {
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  static constexpr int kIntervalMs = 100;
  int fd_ = -1;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// Fills the new database `out`: tables, records, counts, indexes, checked
// by its number of records (*rows).
Status fillNewFile(OpenFile& file, sqlite3* out, const Order& order,
                   const std::vector<int64_t>& counts, int64_t* rows) {
  // The new file is read back through SQLite's page cache, not a memory
  // map: mapped, its pages would count in the process's memory (with the
  // old file's, 1 GB at a million records) for a little speed.
  Status s = exec(out,
                  "PRAGMA page_size=4096;PRAGMA journal_mode=OFF;"
                  "PRAGMA synchronous=OFF;PRAGMA cache_size=-65536;");
  if (s == kOk) s = exec(out, schemaSql(file.def()));
  std::vector<std::pair<std::string, std::string>> indexes;
  if (s == kOk) s = indexStatements(out, &indexes);
  Writeback writeback(out);
  if (s != kOk) return s;
  Transaction transaction(out, "BEGIN");
  s = transaction.status();
  for (size_t i = 0; s == kOk && i < indexes.size(); ++i) {
    s = exec(out, "DROP INDEX " + indexes[i].first);
  }
  int64_t oldRows = -1;
  if (s == kOk) s = countRows(file.db(), &oldRows);
  if (s == kOk) s = copyRecords(file, out, order);
  if (s == kOk) s = countRows(out, rows);
  if (s == kOk && *rows != oldRows) s = kIoError;
  if (s == kOk) s = writeCounts(out, counts);
  for (size_t i = 0; s == kOk && i < indexes.size(); ++i) s = exec(out, indexes[i].second);
  if (s == kOk) s = transaction.commit();
  return s;
}

void syncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Builds the compacted copy of `file` at `temporary`, with the old file's
// permissions (and owner, where this process may give it), synced; *rows
// is its number of records.
Status buildCopy(OpenFile& file, const std::string& temporary, const struct stat& old,
                 const Order& order, const std::vector<int64_t>& counts, int64_t* rows) {
  ::unlink(temporary.c_str());
  ::unlink((temporary + "-journal").c_str());
  Database out;
  int rc = out.open(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                   SQLITE_OPEN_NOFOLLOW);
  Status s = rc == SQLITE_OK ? fillNewFile(file, out.get(), order, counts, rows) : kCreateError;
  if (out.closeNow() != kOk && s == kOk) s = kIoError;
  if (s == kOk && ::chmod(temporary.c_str(), old.st_mode & 07777) != 0) s = kIoError;
  if (s == kOk && ::chown(temporary.c_str(), old.st_uid, old.st_gid) != 0) {
    // Only the owner's group may be kept by a user who is not root.
    if (::chown(temporary.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
  }
  if (s == kOk) syncPath(temporary, 0);
  return s;
}

// The first table of the file that a compact would not carry over, or "".
// A table added by a later engine stays with its file rather than be lost.
std::string unknownTable(sqlite3* db) {
  Statement stmt;
  if (stmt.prepare(db,
                   "SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN"
                   " ('file','segments','records','counts','collations') ORDER BY name LIMIT 1") ==
          kOk &&
      stmt.step() == SQLITE_ROW) {
    return std::string(stmt.textAt(0));
  }
  return "";
}

// With the file locked as the compact's own: reads it in one snapshot and
// puts the compacted copy in its place. SQLite's exclusive lock on the old
// file is held from before the first record is read until after the new
// file has the name: any other SQLite connection that holds a read or a
// write of the file (a program that is not ours, which takes no open mark)
// makes the compact refuse, and none can read or write the old file while
// it runs, so no change of theirs is lost with it.
Status replace(const std::string& path, OpenFile& file, int keyNumber, const struct stat& old,
               CompactOutcome* outcome, const Stage& atStage) {
  // The records are read in the new order, all over the old file: mapped
  // into memory they cost no read and no copy each.
  exec(file.db(), "PRAGMA mmap_size=" + std::to_string(kMappedBytes));
  Transaction hold(file.db(), "BEGIN EXCLUSIVE");
  if (hold.status() != kOk) return refuse(outcome, kFileLocked, "in use by another process");
  if (const std::string table = unknownTable(file.db()); !table.empty()) {
    return refuse(outcome, kInvalidOperation,
                  "holds a table compact cannot carry over (" + table + ")");
  }
  std::vector<int64_t> counts;
  Order order;
  Status s = file.counts(!file.storesCounts(), &counts);
  if (s == kOk) s = newOrder(file, keyNumber, &order);
  if (s != kOk) return refuse(outcome, s, "cannot be read");
  const std::string temporary = path + ".compacting";
  int64_t rows = 0;
  if ((s = buildCopy(file, temporary, old, order, counts, &rows)) != kOk) {
    ::unlink(temporary.c_str());
    return refuse(outcome, s, "the new file could not be written");
  }
  stage(atStage, "written");
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return refuse(outcome, kIoError, "the new file could not be put in place");
  }
  syncPath(directoryOf(path), O_DIRECTORY);
  stage(atStage, "replaced");
  outcome->records = static_cast<uint32_t>(rows);
  return kOk;
}

}  // namespace

Status compact(const std::string& path, int keyNumber, CompactOutcome* outcome,
               const Stage& atStage) {
  *outcome = CompactOutcome{};
  struct stat old{};
  if (Status s = checkPlace(path, &old, outcome); s != kOk) return s;
  outcome->bytesBefore = static_cast<uint64_t>(old.st_size);
  std::unique_ptr<OpenFile> file;
  Status s = OpenFile::open(path, false, 0, &file);
  if (s == kFileLocked) return refuse(outcome, s, "in use by another process");
  if (s != kOk) return refuse(outcome, s, "cannot be opened");
  if (keyNumber < 0 || keyNumber >= file->keyCount()) {
    return refuse(outcome, kInvalidKeyNumber, "has no key " + std::to_string(keyNumber));
  }
  if (file->inWriteAheadLog()) {
    return refuse(outcome, kFileLocked, "in use by another program (still in WAL mode)");
  }
  if ((s = file->openLock().makeExclusive()) != kOk) {
    return refuse(outcome, s, s == kFileLocked ? "in use by another process"
                                               : "cannot be locked against other processes");
  }
  stage(atStage, "locked");
  s = replace(path, *file, keyNumber, old, outcome, atStage);
  file.reset();  // the old file goes, and with it the lock that kept others out
  struct stat now{};
  if (s == kOk && ::stat(path.c_str(), &now) == 0) {
    outcome->bytesAfter = static_cast<uint64_t>(now.st_size);
  }
  return s;
}

}  // namespace recman
