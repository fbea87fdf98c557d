// One open record-manager file over its SQLite database: verification at
// open, the prepared statements, the position rules.
#include "recman/internal/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "recman/internal/file_def.h"
#include "recman/internal/idle_watch.h"
#include "recman/internal/key_order.h"
#include "recman/internal/sqlite_status.h"

namespace recman {

int OpenFile::openGroups_ = 0;
uint64_t OpenFile::changeCounter_ = 0;
bool OpenFile::changesLost_ = false;
bool OpenFile::holdReads_ = false;
int OpenFile::readsHeld_ = 0;

namespace {

constexpr size_t kHeaderBytes = 100;

// Page cache sizes (negative: KiB), for single requests and for the length
// of a transaction of many requests, whose inserts in an order other than a
// key's would otherwise read and spill the indexes' pages again and again.
constexpr char kRequestCache[] = "PRAGMA cache_size=-4096";
constexpr char kTransactionCache[] = "PRAGMA cache_size=-262144";
constexpr char kSqliteMagic[] = "SQLite format 3";

uint32_t bigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// What the database header tells before SQLite opens the file.
struct Header {
  uint32_t version = 0;  // user_version: the schema version
  bool writeAheadLog = false;  // WAL mode, as earlier versions made files
};

// Reads the database header without SQLite, so that a foreign file is
// refused before anything could write to it.
Status checkHeader(const std::string& path, Header* found) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? kFileNotFound
           : errno == EACCES                      ? kAccessDenied
                                                  : kIoError;
  }
  if (S_ISDIR(info.st_mode)) return kInvalidFileName;
  if (!S_ISREG(info.st_mode)) return kNotRecordManagerFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? kAccessDenied : kIoError;
  uint8_t header[kHeaderBytes];
  ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  if (got < 0) return kIoError;
  if (static_cast<size_t>(got) < kHeaderBytes) return kNotRecordManagerFile;
  if (std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0) return kNotRecordManagerFile;
  if (bigEndian32(header + 68) != kApplicationId) return kNotRecordManagerFile;
  found->version = bigEndian32(header + 60);
  if (found->version < kOldestSchemaVersion || found->version > kSchemaVersion) {
    return kNotRecordManagerFile;
  }
  // Bytes 18 and 19, the file format's write and read versions: 2 is WAL.
  found->writeAheadLog = header[18] == 2 && header[19] == 2;
  return kOk;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool nonEmptyFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// An SQLite URI naming `path` with `immutable=1`: SQLite then reads the file
// without locks and without its write-ahead log files.
std::string immutableUri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  size_t i = 0;
  while (path.size() > i + 1 && path[i] == '/' && path[i + 1] == '/') ++i;  // no authority
  for (; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0x0F];
    }
  }
  return uri + "?immutable=1";
}

// How SQLite is to open a file. A connection may write only where the
// process can write both the file and its directory, which takes the
// rollback journal; such a connection also rolls back a journal left by a
// crash. A reader opens read-only and makes no file. A file in WAL mode on
// media where neither can be written (a CD, a read-only copy) has no log to
// read and cannot get the log's index: it is read as immutable.
struct Connection {
  std::string name;
  int flags = 0;
  bool writes = false;
};

Connection connectionFor(const std::string& path, const Header& header) {
  Connection c;
  const bool fileWritable = writable(path), directoryWritable = writable(directoryOf(path));
  c.writes = fileWritable && directoryWritable;
  c.name = path;
  c.flags = (c.writes ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
            SQLITE_OPEN_EXRESCODE;
  if (header.writeAheadLog && !fileWritable && !directoryWritable &&
      !nonEmptyFile(path + "-wal")) {
    c.name = immutableUri(path);
    c.flags |= SQLITE_OPEN_URI;
  }
  return c;
}

const char* comparison(int q) {
  static const char* const ops[] = {"=", ">", ">=", "<"};
  return ops[q];
}

void copyOut(std::span<uint8_t> to, const void* from, size_t length) {
  size_t n = length < to.size() ? length : to.size();
  if (n > 0) std::memcpy(to.data(), from, n);
}

// The stored bytes of a record in column `column` of `row` (none for a null
// row). Never a null pointer, not even for an empty value: a record at hand
// is told from none by its pointer.
std::span<const uint8_t> storedRecord(sqlite3_stmt* row, int column) {
  static const uint8_t kEmpty = 0;
  const void* bytes = row == nullptr ? nullptr : sqlite3_column_blob(row, column);
  if (bytes == nullptr) return std::span<const uint8_t>(&kEmpty, 0);
  return std::span<const uint8_t>(static_cast<const uint8_t*>(bytes),
                                  static_cast<size_t>(sqlite3_column_bytes(row, column)));
}

std::string hexBlob(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "X'";
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text + "'";
}

// A segment's flags as the segments table keeps them: with kSegAlternate,
// bits 16-23 hold the number of its collating sequence.
int64_t storedFlags(const SegmentDef& s) {
  return (s.flags & kSegAlternate) ? s.flags | (static_cast<int64_t>(s.collation) << 16) : s.flags;
}

// The table of a file's collating sequences; only a file with one has it.
std::string collationsSql(const std::vector<Collation>& collations) {
  if (collations.empty()) return "";
  std::string sql =
      "CREATE TABLE collations(number INTEGER PRIMARY KEY, name BLOB NOT NULL,"
      " weights BLOB NOT NULL);";
  for (size_t i = 0; i < collations.size(); ++i) {
    const Collation& c = collations[i];
    sql += "INSERT INTO collations VALUES(" + std::to_string(i) + "," +
           hexBlob(c.name.data(), c.name.size()) + "," + hexBlob(c.table.data(), c.table.size()) +
           ");";
  }
  return sql;
}

}  // namespace

std::string schemaSql(const FileDef& def, uint32_t version) {
  std::string sql =
      "PRAGMA application_id=" + std::to_string(kApplicationId) +
      ";PRAGMA user_version=" + std::to_string(version) +
      ";BEGIN;"
      "CREATE TABLE file(record_length INTEGER NOT NULL, page_size INTEGER NOT NULL,"
      " flags INTEGER NOT NULL);"
      "CREATE TABLE segments(number INTEGER PRIMARY KEY, key_number INTEGER NOT NULL,"
      " position INTEGER NOT NULL, length INTEGER NOT NULL, flags INTEGER NOT NULL,"
      " type INTEGER NOT NULL);"
      "CREATE TABLE records(seq INTEGER PRIMARY KEY, data BLOB NOT NULL";
  const int keys = def.keyCount();
  for (int k = 0; k < keys; ++k) sql += ", key" + std::to_string(k) + " BLOB NOT NULL";
  sql += ");CREATE TABLE counts(records INTEGER NOT NULL";
  for (int k = 0; k < keys; ++k) sql += ", key" + std::to_string(k) + " INTEGER NOT NULL";
  sql += ");INSERT INTO counts VALUES(0";
  for (int k = 0; k < keys; ++k) sql += ",0";
  sql += ");";
  sql += "INSERT INTO file VALUES(" + std::to_string(def.recordLength) + "," +
         std::to_string(def.pageSize) + "," + std::to_string(def.flags) + ");";
  int k = 0;
  bool keyStarts = true;
  for (size_t i = 0; i < def.segments.size(); ++i) {
    const SegmentDef& s = def.segments[i];
    if (keyStarts) {
      const std::string name = "key" + std::to_string(k);
      sql += (s.flags & kSegDuplicates)
                 ? "CREATE INDEX records_" + name + " ON records(" + name + ", seq);"
                 : "CREATE UNIQUE INDEX records_" + name + " ON records(" + name + ");";
    }
    sql += "INSERT INTO segments VALUES(" + std::to_string(i) + "," + std::to_string(k) + "," +
           std::to_string(s.position) + "," + std::to_string(s.length) + "," +
           std::to_string(storedFlags(s)) + "," + std::to_string(s.type) + ");";
    keyStarts = (s.flags & kSegMoreSegments) == 0;
    if (keyStarts) ++k;
  }
  return sql + collationsSql(def.collations) + "COMMIT;";
}

Status OpenFile::open(const std::string& path, bool readOnly, int lockWaitMs,
                      std::unique_ptr<OpenFile>* out) {
  Header header;
  if (Status s = checkHeader(path, &header); s != kOk) return s;
  Connection connection = connectionFor(path, header);
  std::unique_ptr<OpenFile> file(new OpenFile);
  // The open mark first: from then on no compact replaces the file.
  bool moved = false;
  if (Status s = file->lock_.share(path, connection.writes, lockWaitMs, &moved); s != kOk) {
    return s;
  }
  if (moved) {
    if (Status s = checkHeader(path, &header); s != kOk) return s;
    connection = connectionFor(path, header);
  }
  file->identity_ = file->lock_.identity();
  int rc = sqlite3_open_v2(connection.name.c_str(), &file->db_, connection.flags, nullptr);
  if (rc != SQLITE_OK) {
    // The file exists (the header was read): failing to open it is an I/O fault.
    return (rc & 0xFF) == SQLITE_CANTOPEN ? kIoError : statusFromSqlite(rc);
  }
  sqlite3_extended_result_codes(file->db_, 1);
  sqlite3_busy_timeout(file->db_, lockWaitMs);
  // The page cache is 4 MB (SQLite's default is 2 MB) to keep more of a
  // large table's interior pages from being read again in a walk.
  // synchronous=EXTRA: a commit also syncs the directory after the journal
  // is deleted, so that a power loss cannot bring the journal back and
  // undo the commit. Cell checks begin with the first change (checkCells).
  rc = sqlite3_exec(file->db_, "PRAGMA trusted_schema=OFF;PRAGMA synchronous=EXTRA;", nullptr,
                    nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(file->db_, kRequestCache, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return statusFromSqlite(rc);
  if (Status s = file->load(readOnly || !connection.writes, header.version); s != kOk) return s;
  // Only a file that has opened as ours is turned from WAL mode: a foreign
  // or damaged one is left exactly as it was.
  if (connection.writes && header.writeAheadLog) file->leaveWriteAheadLog(lockWaitMs);
  // In WAL mode other processes commit while a read is open, and a held
  // read would answer from an older state: such a file holds no reads.
  file->writeAheadLog_ = header.writeAheadLog && file->stillInWriteAheadLog();
  *out = std::move(file);
  return kOk;
}

// Files made by earlier versions are in WAL mode, whose log and index files
// stay beside the file while it is open and are made by readers too. A
// writer turns the file to a rollback journal, which takes the file to
// itself for a moment; while another program has it open the file stays in
// WAL mode, which works as well, and a later open tries again. It never
// waits for the lock; the lock wait `lockWaitMs` is set again after it.
void OpenFile::leaveWriteAheadLog(int lockWaitMs) {
  sqlite3_busy_timeout(db_, 0);
  sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db_, lockWaitMs);
}

bool OpenFile::stillInWriteAheadLog() {
  sqlite3_stmt* stmt = nullptr;
  if (prepare("PRAGMA journal_mode", &stmt) != kOk) return true;
  const unsigned char* mode =
      sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
  const bool wal = mode != nullptr && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  sqlite3_finalize(stmt);
  return wal;
}

OpenFile::~OpenFile() {
  endRead();
  stopCursor();
  if (inTransaction_ && rollback_ != nullptr) runWrite(rollback_);
  if (groupOpen_) abandonGroup();
  dropJournal();
  for (sqlite3_stmt* s : keyStatements_) sqlite3_finalize(s);
  for (sqlite3_stmt* s : probes_) sqlite3_finalize(s);
  for (sqlite3_stmt* s : {insert_, update_, delete_, bySeq_, stepFirst_, stepNext_, begin_,
                          commit_, rollback_, addCounts_, readCounts_, beginRead_}) {
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db_);
}

Status OpenFile::prepare(const std::string& sql, sqlite3_stmt** stmt) {
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                              SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
  return statusFromSqlite(rc);
}

// Reads the description tables and checks that they and the records table
// are what this engine made.
Status OpenFile::load(bool readOnly, uint32_t version) {
  readOnly_ = readOnly;
  version_ = version;
  sqlite3_stmt* stmt = nullptr;
  Status s = prepare(
      "SELECT (SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')),"
      " (SELECT count(*) FROM file), record_length, page_size, flags FROM file",
      &stmt);
  if (s != kOk) return s;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_int64(stmt, 0) != 0 || sqlite3_column_int64(stmt, 1) != 1) {
      rc = SQLITE_NOTADB;
    } else {
      def_.recordLength = static_cast<uint16_t>(sqlite3_column_int(stmt, 2));
      def_.pageSize = static_cast<uint16_t>(sqlite3_column_int(stmt, 3));
      def_.flags = static_cast<uint16_t>(sqlite3_column_int(stmt, 4));
      rc = SQLITE_OK;
    }
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_NOTADB;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return statusFromSqlite(rc);

  s = prepare("SELECT position, length, flags, type FROM segments ORDER BY number", &stmt);
  if (s != kOk) return s;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && def_.segments.size() <= kMaxSegments) {
    SegmentDef seg;
    seg.position = static_cast<uint16_t>(sqlite3_column_int(stmt, 0));
    seg.length = static_cast<uint16_t>(sqlite3_column_int(stmt, 1));
    const int64_t flags = sqlite3_column_int64(stmt, 2);
    seg.flags = static_cast<uint16_t>(flags & 0xFFFF);
    seg.collation = static_cast<uint8_t>((flags >> 16) & 0xFF);
    seg.type = static_cast<uint8_t>(sqlite3_column_int(stmt, 3));
    def_.segments.push_back(seg);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return statusFromSqlite(rc);
  if ((s = loadCollations()) != kOk) return s;
  if (!defProblem(def_).empty()) return kNotRecordManagerFile;
  codec_ = RecordCodec(def_, version);

  size_t longest = 0;
  for (size_t i = 0; i < def_.segments.size(); ++i) {
    if (i == 0 || (def_.segments[i - 1].flags & kSegMoreSegments) == 0) {
      Key key;
      key.firstSegment = i;
      key.offset = keyBytesTotal_;
      key.duplicates = (def_.segments[i].flags & kSegDuplicates) != 0;
      key.modifiable = (def_.segments[i].flags & kSegModifiable) != 0;
      keys_.push_back(key);
    }
    Key& key = keys_.back();
    const SegmentDef& seg = def_.segments[i];
    key.segmentCount++;
    key.length += seg.length;
    keyBytesTotal_ += seg.length;
    if (segmentReorders(seg)) key.normalises = true;
    if (key.length > longest) longest = key.length;
  }
  pathValue_.assign(longest, 0);
  cursorValue_.assign(longest, 0);
  searchKey_.assign(longest, 0);
  allKeys_.assign(keyBytesTotal_, 0);
  oldKeys_.assign(keyBytesTotal_, 0);
  keyStatements_.assign(keys_.size() * kQueryKinds * 2, nullptr);
  deltas_.assign(keys_.size() + 1, 0);
  pending_.assign(keys_.size() + 1, 0);
  if ((s = prepareFixed()) != kOk) return s;
  return storesCounts() ? prepareCounts() : kOk;
}

// The counts row's statements, and one probe per key with duplicates. A file
// without exactly one counts row is not one of ours.
Status OpenFile::prepareCounts() {
  std::string columns, sums;
  for (size_t k = 0; k < keys_.size(); ++k) {
    const std::string name = "key" + std::to_string(k);
    columns += ", " + name;
    sums += ", " + name + "=" + name + "+?" + std::to_string(k + 2);
  }
  Status s;
  if ((s = prepare("SELECT records" + columns + ", (SELECT count(*) FROM counts) FROM counts",
                   &readCounts_)) != kOk ||
      (s = prepare("UPDATE counts SET records=records+?1" + sums, &addCounts_)) != kOk) {
    return s;
  }
  int rc = sqlite3_step(readCounts_);
  const bool one = rc == SQLITE_ROW &&
                   sqlite3_column_int64(readCounts_, static_cast<int>(keys_.size() + 1)) == 1;
  sqlite3_reset(readCounts_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return statusFromSqlite(rc);
  if (!one) return kNotRecordManagerFile;
  probes_.assign(keys_.size(), nullptr);
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (!keys_[k].duplicates) continue;
    const std::string name = "key" + std::to_string(k);
    s = prepare("SELECT 1 FROM records WHERE " + name + "=?1 LIMIT 1", &probes_[k]);
    if (s != kOk) return s;
  }
  // The delete hands back the key values of the record it removes.
  sqlite3_finalize(delete_);
  delete_ = nullptr;
  return prepare("DELETE FROM records WHERE seq=?1 RETURNING 0" + columns, &delete_);
}

// The collating sequences, for a file whose keys use one.
Status OpenFile::loadCollations() {
  bool used = false;
  for (const SegmentDef& seg : def_.segments) used = used || (seg.flags & kSegAlternate);
  if (!used) return kOk;
  sqlite3_stmt* stmt = nullptr;
  if (prepare("SELECT number, name, weights FROM collations ORDER BY number", &stmt) != kOk) {
    return kNotRecordManagerFile;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && def_.collations.size() <= kMaxCollations) {
    Collation c;
    if (sqlite3_column_int64(stmt, 0) != static_cast<int64_t>(def_.collations.size()) ||
        sqlite3_column_bytes(stmt, 1) != static_cast<int>(c.name.size()) ||
        sqlite3_column_bytes(stmt, 2) != static_cast<int>(c.table.size())) {
      rc = SQLITE_NOTADB;
      break;
    }
    std::memcpy(c.name.data(), sqlite3_column_blob(stmt, 1), c.name.size());
    std::memcpy(c.table.data(), sqlite3_column_blob(stmt, 2), c.table.size());
    def_.collations.push_back(c);
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? kOk : rc == SQLITE_ROW ? kNotRecordManagerFile : statusFromSqlite(rc);
}

Status OpenFile::prepareFixed() {
  std::string columns, values, sets;
  for (size_t k = 0; k < keys_.size(); ++k) {
    const std::string name = "key" + std::to_string(k);
    columns += ", " + name;
    values += ", ?" + std::to_string(k + 2);
    sets += ", " + name + "=?" + std::to_string(k + 2);
  }
  const std::string seqParam = std::string("?") + std::to_string(keys_.size() + 2);
  Status s;
  if ((s = prepare("INSERT INTO records(data" + columns + ") VALUES(?1" + values + ")",
                   &insert_)) != kOk ||
      (s = prepare("UPDATE records SET data=?1" + sets + " WHERE seq=" + seqParam,
                   &update_)) != kOk ||
      (s = prepare("DELETE FROM records WHERE seq=?1", &delete_)) != kOk ||
      (s = prepare("SELECT data" + columns + " FROM records WHERE seq=?1", &bySeq_)) != kOk ||
      (s = prepare("SELECT seq, data FROM records ORDER BY seq LIMIT 1", &stepFirst_)) != kOk ||
      (s = prepare("SELECT seq, data FROM records WHERE seq>?1 ORDER BY seq LIMIT 1",
                   &stepNext_)) != kOk ||
      (s = prepare("BEGIN IMMEDIATE", &begin_)) != kOk ||
      (s = prepare("BEGIN", &beginRead_)) != kOk ||
      (s = prepare("COMMIT", &commit_)) != kOk ||
      (s = prepare("ROLLBACK", &rollback_)) != kOk) {
    return s;
  }
  return kOk;
}

// The query of kind `q` on key `k`, prepared on first use.
Status OpenFile::keyQuery(int k, Query q, bool withData, sqlite3_stmt** stmt) {
  sqlite3_stmt*& slot =
      keyStatements_[(static_cast<size_t>(k) * kQueryKinds + q) * 2 + (withData ? 1 : 0)];
  if (slot == nullptr) {
    const std::string col = "key" + std::to_string(k);
    std::string sql = "SELECT seq, " + col + (withData ? ", data" : "") + " FROM records";
    const std::string up = " ORDER BY " + col + ", seq";
    const std::string down = " ORDER BY " + col + " DESC, seq DESC";
    switch (q) {
      case kQEqual:
      case kQGreater:
      case kQGreaterOrEqual:
        sql += " WHERE " + col + comparison(q) + "?1" + up + " LIMIT 1";
        break;
      case kQLess:
        sql += " WHERE " + col + "<?1" + down + " LIMIT 1";
        break;
      case kQFirst:
        sql += up + " LIMIT 1";
        break;
      case kQLast:
        sql += down + " LIMIT 1";
        break;
      // A walk is two index range scans: the rest of the records with the
      // current value, then the values beyond it. One row-value comparison
      // would seek on the value alone and pass again over every duplicate
      // before the current record.
      case kQNext:
        sql += " WHERE " + col + "=?1 AND seq>?2 ORDER BY seq";
        break;
      case kQPrevious:
        sql += " WHERE " + col + "=?1 AND seq<?2 ORDER BY seq DESC";
        break;
      case kQNextAfter:
        sql += " WHERE " + col + ">?1" + up;
        break;
      default:
        sql += " WHERE " + col + "<?1" + down;
        break;
    }
    if (Status s = prepare(sql, &slot); s != kOk) return s;
  }
  *stmt = slot;
  return kOk;
}

void OpenFile::endRequest() {
  ++requestsServed_;
  // Inside a transaction the file is held anyway: the walk's query may go on.
  // The idle watch reads the time of the last request of a snapshot or group.
  if (readOpen_ || groupOpen_) {
    lastRequest_ = coarseNow();
  } else if (!inTransaction_) {
    stopCursor();
  }
}

// Opens a read snapshot: the shared lock comes with the first read.
Status OpenFile::beginRead() {
  if (Status s = runWrite(beginRead_); s != kOk) return s;
  readOpen_ = true;
  ++readsHeld_;
  readSince_ = std::chrono::steady_clock::now();
  return kOk;
}

void OpenFile::endRead() {
  if (!readOpen_) return;
  stopCursor();
  runWrite(commit_);
  // A read commits without waiting; should it fail, the rollback lets go.
  if (sqlite3_get_autocommit(db_) == 0) runWrite(rollback_);
  readOpen_ = false;
  --readsHeld_;
}

void OpenFile::stopCursor() {
  if (cursor_ != nullptr) sqlite3_reset(cursor_);
  cursor_ = nullptr;
}

Status OpenFile::modifiable() const { return readOnly_ ? kAccessDenied : kOk; }

void OpenFile::buildKey(int k, std::span<const uint8_t> record, uint8_t* out,
                        bool normalise) const {
  const Key& key = keys_[static_cast<size_t>(k)];
  uint8_t bytes[256];
  for (size_t i = 0; i < key.segmentCount; ++i) {
    const SegmentDef& seg = def_.segments[key.firstSegment + i];
    const size_t start = seg.position - 1u;
    for (size_t j = 0; j < seg.length; ++j) {
      bytes[j] = start + j < record.size() ? record[start + j] : 0;
    }
    if (normalise) {
      orderSegment(seg, collationOf(seg), bytes, out);
    } else {
      std::memcpy(out, bytes, seg.length);
    }
    out += seg.length;
  }
}

const Collation* OpenFile::collationOf(const SegmentDef& seg) const {
  return (seg.flags & kSegAlternate) && seg.collation < def_.collations.size()
             ? &def_.collations[seg.collation]
             : nullptr;
}

void OpenFile::buildAllKeys(std::span<const uint8_t> record, uint8_t* out) const {
  for (size_t k = 0; k < keys_.size(); ++k) {
    buildKey(static_cast<int>(k), record, out + keys_[k].offset, true);
  }
}

// The search key: the key's length of bytes from `key` (missing bytes are 0),
// normalised as stored values are.
void OpenFile::setSearchKey(int k, std::span<const uint8_t> key) {
  const size_t length = keys_[static_cast<size_t>(k)].length;
  std::memset(searchKey_.data(), 0, length);
  copyOut(std::span<uint8_t>(searchKey_.data(), length), key.data(), key.size());
  // Normalise in place: the key's segments lie one after the other here.
  const Key& info = keys_[static_cast<size_t>(k)];
  uint8_t* at = searchKey_.data();
  uint8_t bytes[256];
  for (size_t i = 0; i < info.segmentCount; ++i) {
    const SegmentDef& seg = def_.segments[info.firstSegment + i];
    std::memcpy(bytes, at, seg.length);
    orderSegment(seg, collationOf(seg), bytes, at);
    at += seg.length;
  }
}

Status OpenFile::storedLength(std::span<const uint8_t> record, size_t* length) const {
  if (record.size() < def_.recordLength) return kDataBufferTooShort;
  const size_t whole = (def_.flags & kFileVariableLength) ? record.size() : def_.recordLength;
  *length = codec_.storedSize(record.first(whole));
  return kOk;
}

// The record's key value as the record holds it (original case), or the
// stored value when the record is not at hand.
Status OpenFile::writeKeyBuffer(int k, std::span<const uint8_t> record, const uint8_t* stored,
                                std::span<uint8_t> key) const {
  const Key& info = keys_[static_cast<size_t>(k)];
  if (key.empty()) return kOk;
  if (info.normalises && record.data() != nullptr) {
    uint8_t original[256];
    buildKey(k, record, original, false);
    copyOut(key, original, info.length);
  } else {
    copyOut(key, stored, info.length);
  }
  return kOk;
}

Status OpenFile::runWrite(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? kOk : statusFromSqlite(rc);
}

Status OpenFile::readRecord(int64_t seq, sqlite3_stmt** row) {
  sqlite3_reset(bySeq_);
  sqlite3_bind_int64(bySeq_, 1, seq);
  int rc = sqlite3_step(bySeq_);
  if (rc == SQLITE_ROW) {
    *row = bySeq_;
    return kOk;
  }
  sqlite3_reset(bySeq_);
  return rc == SQLITE_DONE ? kInvalidRecordAddress : statusFromSqlite(rc);
}

// Makes the row under `stmt` (seq, key value[, data]) the current record on
// path `k` and hands its key value and data out.
Status OpenFile::takeRow(sqlite3_stmt* stmt, int k, bool withData, std::span<uint8_t> key,
                         std::span<uint8_t> data, size_t* dataLength) {
  const size_t length = keys_[static_cast<size_t>(k)].length;
  const void* value = sqlite3_column_blob(stmt, 1);
  const size_t valueSize = static_cast<size_t>(sqlite3_column_bytes(stmt, 1));
  std::memset(pathValue_.data(), 0, length);
  copyOut(std::span<uint8_t>(pathValue_.data(), length), value, valueSize);
  seq_ = sqlite3_column_int64(stmt, 0);
  onRecord_ = true;
  pathKey_ = k;
  std::span<const uint8_t> record;
  if (withData) record = storedRecord(stmt, 2);
  writeKeyBuffer(k, record, pathValue_.data(), key);
  if (data.data() == nullptr || !withData) return kOk;
  return codec_.expand(record, data, dataLength);
}

// Runs a one-row positioning query; the position stays where it was when
// nothing is found.
Status OpenFile::runPositioning(sqlite3_stmt* stmt, int k, bool withData,
                                std::span<uint8_t> key, std::span<uint8_t> data,
                                size_t* dataLength, Status notFound) {
  int rc = sqlite3_step(stmt);
  Status s = rc == SQLITE_ROW    ? takeRow(stmt, k, withData, key, data, dataLength)
             : rc == SQLITE_DONE ? notFound
                                 : statusFromSqlite(rc);
  sqlite3_reset(stmt);
  return s;
}

// Enters path `k` at the current record.
Status OpenFile::enterPath(int k) {
  if (!onRecord_) return kInvalidPositioning;
  sqlite3_stmt* row = nullptr;
  Status s = readRecord(seq_, &row);
  if (s != kOk) return s == kInvalidRecordAddress ? kInvalidPositioning : s;
  const size_t length = keys_[static_cast<size_t>(k)].length;
  std::memset(pathValue_.data(), 0, length);
  copyOut(std::span<uint8_t>(pathValue_.data(), length), sqlite3_column_blob(row, 1 + k),
          static_cast<size_t>(sqlite3_column_bytes(row, 1 + k)));
  sqlite3_reset(row);
  pathKey_ = k;
  return kOk;
}

// Next or previous: outside a transaction (the caller's or the group), one
// read of the file for the whole request, which may run two queries.
// A held snapshot goes on only while the walk does.
Status OpenFile::walk(Query q, int k, bool withData, std::span<uint8_t> key,
                      std::span<uint8_t> data, size_t* dataLength) {
  if (inTransaction_ || groupOpen_) return walkOn(q, k, withData, key, data, dataLength);
  if (!readOpen_) {
    if (Status s = beginRead(); s != kOk) return s;
  }
  Status s = walkOn(q, k, withData, key, data, dataLength);
  if (!holdReads_ || writeAheadLog_ || s != kOk) endRead();
  return s;
}

// Next or previous on path `k` from the remembered position. A walk keeps
// its query stepping while nothing else has moved the position.
Status OpenFile::walkOn(Query q, int k, bool withData, std::span<uint8_t> key,
                      std::span<uint8_t> data, size_t* dataLength) {
  if (seq_ == 0) return kInvalidPositioning;
  if (pathKey_ != k) {
    stopCursor();
    if (Status s = enterPath(k); s != kOk) return s;
  }
  // A key-only step's query has no data column: a step with data needs its own.
  if (cursor_ == nullptr || cursorDirection_ != q || cursorSeq_ != seq_ || cursorKey_ != k ||
      (withData && !cursorWithData_)) {
    stopCursor();
    if (Status s = startCursor(q, k, withData); s != kOk) return s;
    sqlite3_bind_int64(cursor_, 2, seq_);
  }
  int rc = sqlite3_step(cursor_);
  if (rc == SQLITE_DONE && cursorPhaseSame_) {
    // The records of the current value are done: go on past the value.
    stopCursor();
    if (Status s = startCursor(q == kQNext ? kQNextAfter : kQPreviousBefore, k, withData);
        s != kOk) {
      return s;
    }
    rc = sqlite3_step(cursor_);
  }
  sqlite3_stmt* stmt = cursor_;
  if (rc != SQLITE_ROW) {
    stopCursor();
    return rc == SQLITE_DONE ? kEndOfFile : statusFromSqlite(rc);
  }
  Status s = takeRow(stmt, k, withData, key, data, dataLength);
  if (withData) keepWalkRow(stmt, k);
  cursorSeq_ = seq_;
  return s;
}

// Prepares the walk query `q` on key `k` from the current value and makes it
// the cursor; kQNext and kQPrevious also need the current seq bound as ?2.
Status OpenFile::startCursor(Query q, int k, bool withData) {
  sqlite3_stmt* stmt = nullptr;
  if (Status s = keyQuery(k, q, withData, &stmt); s != kOk) return s;
  // The query keeps its own copy of the value it started from: pathValue_
  // moves on with every row the walk takes.
  const size_t length = keys_[static_cast<size_t>(k)].length;
  std::memcpy(cursorValue_.data(), pathValue_.data(), length);
  sqlite3_bind_blob(stmt, 1, cursorValue_.data(), static_cast<int>(length), SQLITE_STATIC);
  cursor_ = stmt;
  cursorKey_ = k;
  cursorDirection_ = q == kQNextAfter ? kQNext : q == kQPreviousBefore ? kQPrevious : q;
  cursorPhaseSame_ = q == kQNext || q == kQPrevious;
  cursorWithData_ = withData;
  return kOk;
}

Status OpenFile::get(uint16_t op, int keyNumber, std::span<uint8_t> key,
                     std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  const bool keyOnly = op >= kKeyOnly;
  const uint16_t base = keyOnly ? static_cast<uint16_t>(op - kKeyOnly) : op;
  if (base < kGetEqual || base > kGetLast) return kInvalidOperation;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  const bool withData = !keyOnly || keys_[static_cast<size_t>(keyNumber)].normalises;
  if (keyOnly) data = {};
  if (base == kGetNext) return walk(kQNext, keyNumber, withData, key, data, dataLength);
  if (base == kGetPrevious) return walk(kQPrevious, keyNumber, withData, key, data, dataLength);

  Query q = kQFirst;
  Status notFound = kEndOfFile;
  switch (base) {
    case kGetEqual: q = kQEqual; notFound = kKeyNotFound; break;
    case kGetGreater: q = kQGreater; break;
    case kGetGreaterOrEqual: q = kQGreaterOrEqual; break;
    case kGetLess: q = kQLess; break;
    case kGetLessOrEqual: q = kQEqual; break;
    case kGetFirst: q = kQFirst; break;
    default: q = kQLast; break;
  }
  const bool searches = q != kQFirst && q != kQLast;
  if (searches) setSearchKey(keyNumber, key);
  for (;;) {
    sqlite3_stmt* stmt = nullptr;
    if (Status s = keyQuery(keyNumber, q, withData, &stmt); s != kOk) return s;
    if (searches) {
      sqlite3_bind_blob(stmt, 1, searchKey_.data(),
                        static_cast<int>(keys_[static_cast<size_t>(keyNumber)].length),
                        SQLITE_STATIC);
    }
    Status s = runPositioning(stmt, keyNumber, withData, key, data, dataLength, notFound);
    // Less or equal: the first record of an equal value, else the last one below.
    if (base != kGetLessOrEqual || q == kQLess || s != notFound) return s;
    q = kQLess;
    notFound = kEndOfFile;
  }
}

Status OpenFile::getPosition(uint32_t* position) {
  if (!onRecord_) return kInvalidPositioning;
  *position = static_cast<uint32_t>(static_cast<uint64_t>(seq_) & 0xFFFFFFFFu);
  return kOk;
}

// Keeps the row that a walk step has just taken from `stmt`, its record and
// its stored key value, for a get direct of the record right after.
void OpenFile::keepWalkRow(sqlite3_stmt* stmt, int k) {
  walkRow_.seq = seq_;
  walkRow_.key = k;
  walkRow_.request = requestsServed_;
  const auto* value = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 1));
  walkRow_.value.assign(value, value + sqlite3_column_bytes(stmt, 1));
  const auto* record = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
  walkRow_.record.assign(record, record + sqlite3_column_bytes(stmt, 2));
}

// The walk's row when the request just before this one was the walk step
// that took record `seq` on path `k` with its data, and nothing has been
// asked of this file in between but its position.
const OpenFile::WalkRow* OpenFile::walkRowAt(int64_t seq, int k) const {
  const bool fresh = walkRow_.request + 1 == requestsServed_;
  return fresh && walkRow_.seq == seq && walkRow_.key == k ? &walkRow_ : nullptr;
}

Status OpenFile::getDirect(uint32_t position, int keyNumber, std::span<uint8_t> key,
                           std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  // The sweep reads each record of its walk again by position, at once:
  // that record is the one the walk step has just read.
  std::span<const uint8_t> record, value;
  sqlite3_stmt* row = nullptr;
  if (const WalkRow* walked = walkRowAt(position, keyNumber); walked != nullptr) {
    record = walked->record;
    value = walked->value;
  } else {
    if (Status s = readRecord(position, &row); s != kOk) return s;
    record = storedRecord(row, 0);
    value = std::span<const uint8_t>(
        static_cast<const uint8_t*>(sqlite3_column_blob(row, 1 + keyNumber)),
        static_cast<size_t>(sqlite3_column_bytes(row, 1 + keyNumber)));
  }
  const size_t length = keys_[static_cast<size_t>(keyNumber)].length;
  std::memset(pathValue_.data(), 0, length);
  copyOut(std::span<uint8_t>(pathValue_.data(), length), value.data(), value.size());
  seq_ = position;
  onRecord_ = true;
  pathKey_ = keyNumber;
  if (record.data() == nullptr) record = storedRecord(nullptr, 0);  // an empty stored record
  writeKeyBuffer(keyNumber, record, pathValue_.data(), key);
  Status s = codec_.expand(record, data, dataLength);
  if (row != nullptr) sqlite3_reset(row);
  return s;
}

Status OpenFile::step(uint16_t op, std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  sqlite3_stmt* stmt = nullptr;
  if (op == kStepFirst) {
    stmt = stepFirst_;
  } else if (op == kStepNext) {
    if (seq_ == 0) return kInvalidPositioning;
    stmt = stepNext_;
    sqlite3_bind_int64(stmt, 1, seq_);
  } else {
    return kInvalidOperation;
  }
  int rc = sqlite3_step(stmt);
  Status s = kOk;
  if (rc == SQLITE_ROW) {
    seq_ = sqlite3_column_int64(stmt, 0);
    onRecord_ = true;
    pathKey_ = -1;
    s = codec_.expand(storedRecord(stmt, 1), data, dataLength);
  } else {
    s = rc == SQLITE_DONE ? kEndOfFile : statusFromSqlite(rc);
  }
  sqlite3_reset(stmt);
  return s;
}

Status OpenFile::insert(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key) {
  if (Status s = modifiable(); s != kOk) return s;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  size_t length = 0;
  if (Status s = storedLength(record, &length); s != kOk) return s;
  buildAllKeys(record, allKeys_.data());
  stopCursor();
  if (Status s = beginChange(); s != kOk) return s;
  Status s = countNewValues(allKeys_.data(), nullptr, 1);
  if (s == kOk) {
    sqlite3_bind_blob(insert_, 1, record.data(), static_cast<int>(length), SQLITE_STATIC);
    for (size_t k = 0; k < keys_.size(); ++k) {
      sqlite3_bind_blob(insert_, static_cast<int>(k + 2), allKeys_.data() + keys_[k].offset,
                        static_cast<int>(keys_[k].length), SQLITE_STATIC);
    }
    s = runWrite(insert_);
  }
  if (s == kOk) {
    deltas_[0] = 1;
    keepDeltas();
  }
  const int64_t inserted = sqlite3_last_insert_rowid(db_);
  if (s = endChange(s, false); s != kOk) return s;
  seq_ = inserted;
  onRecord_ = true;
  pathKey_ = keyNumber;
  const Key& info = keys_[static_cast<size_t>(keyNumber)];
  std::memcpy(pathValue_.data(), allKeys_.data() + info.offset, info.length);
  return writeKeyBuffer(keyNumber, record, pathValue_.data(), key);
}

Status OpenFile::update(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key) {
  if (Status s = modifiable(); s != kOk) return s;
  if (!onRecord_) return kInvalidPositioning;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  size_t length = 0;
  if (Status s = storedLength(record, &length); s != kOk) return s;
  buildAllKeys(record, allKeys_.data());
  stopCursor();
  if (Status s = beginChange(); s != kOk) return s;
  Status s = kOk;
  bool written = false;
  sqlite3_stmt* row = nullptr;
  s = readRecord(seq_, &row);
  if (s == kOk) {
    readKeyColumns(row, oldKeys_.data());
    for (const Key& info : keys_) {
      if (!info.modifiable && std::memcmp(oldKeys_.data() + info.offset,
                                          allKeys_.data() + info.offset, info.length) != 0) {
        s = kKeyNotModifiable;
      }
    }
    sqlite3_reset(row);
  } else if (s == kInvalidRecordAddress) {
    s = kInvalidPositioning;  // another process deleted it
  }
  if (s == kOk) {
    sqlite3_bind_blob(update_, 1, record.data(), static_cast<int>(length), SQLITE_STATIC);
    for (size_t k = 0; k < keys_.size(); ++k) {
      sqlite3_bind_blob(update_, static_cast<int>(k + 2), allKeys_.data() + keys_[k].offset,
                        static_cast<int>(keys_[k].length), SQLITE_STATIC);
    }
    sqlite3_bind_int64(update_, static_cast<int>(keys_.size() + 2), seq_);
    // A key's new value may be new to the file, and its old one may now be gone.
    s = countNewValues(allKeys_.data(), oldKeys_.data(), 1);
    if (s == kOk) s = runWrite(update_);
    written = s == kOk;
    if (s == kOk) s = countNewValues(oldKeys_.data(), allKeys_.data(), -1);
    if (s == kOk) keepDeltas();
  }
  if (s = endChange(s, written); s != kOk) return s;
  pathKey_ = keyNumber;
  const Key& info = keys_[static_cast<size_t>(keyNumber)];
  std::memcpy(pathValue_.data(), allKeys_.data() + info.offset, info.length);
  return writeKeyBuffer(keyNumber, record, pathValue_.data(), key);
}

Status OpenFile::erase() {
  if (Status s = modifiable(); s != kOk) return s;
  if (!onRecord_) return kInvalidPositioning;
  stopCursor();
  if (Status s = beginChange(); s != kOk) return s;
  sqlite3_bind_int64(delete_, 1, seq_);
  if (storesCounts()) {
    if (Status s = eraseCounted(); s != kOk) return s;
  } else {
    Status s = runWrite(delete_);
    if (s == kOk && sqlite3_changes(db_) == 0) s = kInvalidPositioning;  // already gone
    if (s = endChange(s, false); s != kOk) return s;
  }
  // seq_, pathKey_ and pathValue_ stay: next and previous go on from here.
  onRecord_ = false;
  return kOk;
}

Status OpenFile::beginTransaction() {
  if (Status s = modifiable(); s != kOk) return s;
  if (inTransaction_) return kInvalidOperation;
  endRead();
  stopCursor();
  checkCells();
  if (Status s = runWrite(begin_); s != kOk) return s;
  inTransaction_ = true;
  setCache(kTransactionCache);
  return kOk;
}

// A cache size is a limit that SQLite applies as pages come and go: a
// smaller one frees the pages above it at once. Failing to change it only
// costs time.
void OpenFile::setCache(const char* pragma) {
  sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr);
}

Status OpenFile::commitTransaction() {
  if (!inTransaction_) return kInvalidOperation;
  stopCursor();
  if (Status s = flushCounts(); s != kOk) return s;
  if (Status s = runWrite(commit_); s != kOk) return s;
  inTransaction_ = false;
  setCache(kRequestCache);
  return kOk;
}

Status OpenFile::abortTransaction() {
  if (!inTransaction_) return kInvalidOperation;
  stopCursor();
  inTransaction_ = false;
  pending_.assign(pending_.size(), 0);
  Status s = runWrite(rollback_);
  setCache(kRequestCache);
  return s;
}

// Copies the key columns 1.. of `row` (key 0 first) into `out`, each at its
// key's offset and zero-filled to its key's length.
void OpenFile::readKeyColumns(sqlite3_stmt* row, uint8_t* out) const {
  for (size_t k = 0; k < keys_.size(); ++k) {
    const Key& info = keys_[k];
    const int column = static_cast<int>(k + 1);
    std::memset(out + info.offset, 0, info.length);
    copyOut(std::span<uint8_t>(out + info.offset, info.length), sqlite3_column_blob(row, column),
            static_cast<size_t>(sqlite3_column_bytes(row, column)));
  }
}

// The erase of the current record (bound as ?1 to delete_) in a file that
// keeps counts, inside the request begun by erase().
Status OpenFile::eraseCounted() {
  int rc = sqlite3_step(delete_);
  Status s = rc == SQLITE_ROW ? kOk : rc == SQLITE_DONE ? kInvalidPositioning  // already gone
                                                        : statusFromSqlite(rc);
  if (s == kOk) {
    readKeyColumns(delete_, oldKeys_.data());
    while ((rc = sqlite3_step(delete_)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) s = statusFromSqlite(rc);
  }
  sqlite3_reset(delete_);
  sqlite3_clear_bindings(delete_);
  const bool written = s == kOk;
  if (s == kOk) s = countNewValues(oldKeys_.data(), nullptr, -1);
  if (s == kOk) {
    deltas_[0] = -1;
    keepDeltas();
  }
  return endChange(s, written);
}

// Starts a modifying request: no changes of the counts yet. Outside a
// transaction of the caller's, the request joins the file's group
// transaction, which begins here when none is open.
Status OpenFile::beginChange() {
  deltas_.assign(deltas_.size(), 0);
  if (inTransaction_ || groupOpen_) return kOk;
  endRead();
  keepJournal();
  checkCells();
  if (Status s = runWrite(begin_); s != kOk) return s;
  groupOpen_ = true;
  groupSince_ = std::chrono::steady_clock::now();
  ++openGroups_;
  return kOk;
}

// Ends a modifying request with status `s`; `written` when its write went
// through. A failed statement undoes itself alone; when SQLite has rolled
// the whole group back (an I/O error, a full disk), or a step after the
// write failed, the group's changes are given up.
Status OpenFile::endChange(Status s, bool written) {
  if (s == kOk) lastChange_ = ++changeCounter_;
  const bool halfDone = written && s != kOk;
  if (groupOpen_ && (halfDone || sqlite3_get_autocommit(db_) != 0)) abandonGroup();
  return s;
}

// From the first change of the file on, SQLite checks the cells of every
// page it reads (cell_size_check), so that a damaged page is found before
// a change written into it spreads the damage; the pages read before are
// dropped from the cache, to be read and checked again. Reads alone spread
// nothing, and the check costs a walk of a large file a tenth of its time;
// SQLite still finds a page that does not hold together without it.
// Outside any transaction only.
void OpenFile::checkCells() {
  if (cellsChecked_) return;
  cellsChecked_ =
      sqlite3_exec(db_, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_db_release_memory(db_);
}

// A run of groups keeps its journal file between barriers, its header
// cleared and synced at each commit (journal mode PERSIST), instead of
// making and deleting the file at every barrier: the same guarantee, and
// each barrier's journal writes go into blocks the file already has. The
// close deletes the journal (mode DELETE again), so that a normal end
// leaves nothing beside the file. A journal whose header is cleared is not
// hot: other processes read and write the file as before, and roll back
// nothing from it. Failing to change the mode only costs time.
void OpenFile::keepJournal() {
  if (journalKept_ || writeAheadLog_) return;
  journalKept_ =
      sqlite3_exec(db_, "PRAGMA journal_mode=PERSIST", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Back to mode DELETE, which deletes the kept journal. Outside a
// transaction only; a journal that another process's lock keeps stays, its
// header cleared, and goes with the next commit in mode DELETE.
void OpenFile::dropJournal() {
  if (!journalKept_) return;
  sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  journalKept_ = false;
}

// Rolls the group transaction back. The changes since the last barrier are
// gone, and some of them answered as done: no later barrier may report the
// changes durable, so that no disk file waiting for them is deleted.
void OpenFile::abandonGroup() {
  if (sqlite3_get_autocommit(db_) == 0) runWrite(rollback_);
  pending_.assign(pending_.size(), 0);
  groupOpen_ = false;
  --openGroups_;
  changesLost_ = true;
}

// The barrier's part for this file: the group's counts, then its commit,
// synced to the disk before it returns.
Status OpenFile::commitGroup() {
  if (!groupOpen_) return kOk;
  stopCursor();  // no read outlives the group and keeps the file locked
  Status s = flushCounts();
  if (s == kOk) s = runWrite(commit_);
  if (s == kOk) {
    groupOpen_ = false;
    --openGroups_;
  } else if (sqlite3_get_autocommit(db_) != 0) {
    abandonGroup();  // SQLite rolled it back
  }
  return s;
}

Status OpenFile::valueExists(int k, const uint8_t* value, bool* exists) {
  sqlite3_stmt* probe = probes_[static_cast<size_t>(k)];
  sqlite3_bind_blob(probe, 1, value, static_cast<int>(keys_[static_cast<size_t>(k)].length),
                    SQLITE_STATIC);
  int rc = sqlite3_step(probe);
  sqlite3_reset(probe);
  *exists = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : statusFromSqlite(rc);
}

// Adds `sign` to deltas_ for each key whose value in `keys` no record holds
// (asked before an insert, after a delete), passing over keys whose value
// equals the one in `unlessEqual`. A key without duplicates changes with
// every insert and delete. Nothing to do for a file without counts.
Status OpenFile::countNewValues(const uint8_t* keys, const uint8_t* unlessEqual, int sign) {
  if (!storesCounts()) return kOk;
  for (size_t k = 0; k < keys_.size(); ++k) {
    const Key& info = keys_[k];
    const uint8_t* value = keys + info.offset;
    if (unlessEqual != nullptr && std::memcmp(value, unlessEqual + info.offset, info.length) == 0) {
      continue;
    }
    bool exists = false;
    if (info.duplicates) {
      if (Status s = valueExists(static_cast<int>(k), value, &exists); s != kOk) return s;
    } else if (unlessEqual != nullptr) {
      continue;  // an update of a unique key: one value for another
    }
    if (!exists) deltas_[k + 1] += sign;
  }
  return kOk;
}

// The request's changes join the transaction's, to be written at its end.
void OpenFile::keepDeltas() {
  if (!storesCounts()) return;
  for (size_t i = 0; i < deltas_.size(); ++i) pending_[i] += deltas_[i];
  deltas_.assign(deltas_.size(), 0);
}

// Writes the transaction's changes of the counts into the counts row.
Status OpenFile::flushCounts() {
  if (!storesCounts()) return kOk;
  bool any = false;
  for (int64_t d : pending_) any = any || d != 0;
  if (!any) return kOk;
  for (size_t i = 0; i < pending_.size(); ++i) {
    sqlite3_bind_int64(addCounts_, static_cast<int>(i + 1), pending_[i]);
  }
  Status s = runWrite(addCounts_);
  if (s == kOk) pending_.assign(pending_.size(), 0);
  return s;
}

Status OpenFile::counts(bool scan, std::vector<int64_t>* out) {
  out->assign(keys_.size() + 1, 0);
  if (!scan) {
    int rc = sqlite3_step(readCounts_);
    if (rc == SQLITE_ROW) {
      for (size_t i = 0; i < out->size(); ++i) {
        (*out)[i] = sqlite3_column_int64(readCounts_, static_cast<int>(i)) + pending_[i];
      }
    }
    sqlite3_reset(readCounts_);
    return rc == SQLITE_ROW ? kOk : rc == SQLITE_DONE ? kNotRecordManagerFile
                                                      : statusFromSqlite(rc);
  }
  sqlite3_stmt* stmt = nullptr;
  auto countOf = [&](const std::string& sql, int64_t* n) {
    if (Status s = prepare(sql, &stmt); s != kOk) return s;
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) *n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW ? kOk : statusFromSqlite(rc);
  };
  if (Status s = countOf("SELECT count(*) FROM records", &(*out)[0]); s != kOk) return s;
  for (size_t k = 0; k < keys_.size(); ++k) {
    (*out)[k + 1] = (*out)[0];
    if (!keys_[k].duplicates) continue;
    const std::string col = "key" + std::to_string(k);
    if (Status s = countOf("SELECT count(*) FROM (SELECT DISTINCT " + col + " FROM records)",
                           &(*out)[k + 1]);
        s != kOk) {
      return s;
    }
  }
  return kOk;
}

Status OpenFile::stat(FileDef* def) {
  stopCursor();
  FileDef result = def_;
  std::vector<int64_t> n;
  if (Status s = counts(!storesCounts(), &n); s != kOk) return s;
  auto low32 = [](int64_t v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
  };
  result.recordCount = low32(n[0]);
  for (size_t k = 0; k < keys_.size(); ++k) {
    for (size_t i = 0; i < keys_[k].segmentCount; ++i) {
      result.segments[keys_[k].firstSegment + i].uniqueValues = low32(n[k + 1]);
    }
  }
  *def = std::move(result);
  return kOk;
}

}  // namespace recman
