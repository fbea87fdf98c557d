// One open record-manager file: its opening. The database header is read and
// checked before SQLite opens the file, the connection is chosen (who may
// write, files made in WAL mode), the definition loaded and the statements
// prepared. Positioning is in open_file_position.cpp, changes in
// open_file_change.cpp.
#include "recman/internal/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "recman/internal/file_def.h"
#include "recman/internal/key_order.h"
#include "recman/internal/pending_deletions.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {

int OpenFile::openGroups_ = 0;
uint64_t OpenFile::changeCounter_ = 0;
bool OpenFile::changesLost_ = false;
int OpenFile::readsHeld_ = 0;
uint64_t OpenFile::readsBegun_ = 0;

namespace {

constexpr size_t kHeaderBytes = 100;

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

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void copyOut(std::span<uint8_t> to, const void* from, size_t length) {
  size_t n = length < to.size() ? length : to.size();
  if (n > 0) std::memcpy(to.data(), from, n);
}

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
                      std::unique_ptr<OpenFile>* out, bool holdReads) {
  Header header;
  if (Status s = checkHeader(path, &header); s != kOk) return s;
  Connection connection = connectionFor(path, header);
  std::unique_ptr<OpenFile> file(new OpenFile);
  file->holdReads_ = holdReads;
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
  // Whose file it is: a pending deletion removes only that user's files.
  struct stat info{};
  const bool identified = ::stat(path.c_str(), &info) == 0;
  int rc = file->db_.open(connection.name, connection.flags);
  if (rc != SQLITE_OK) {
    // The file exists (the header was read): failing to open it is an I/O fault.
    return (rc & 0xFF) == SQLITE_CANTOPEN ? kIoError : statusFromSqlite(rc);
  }
  sqlite3* db = file->db_.get();
  sqlite3_extended_result_codes(db, 1);
  file->db_.setLockWait(lockWaitMs);
  // The page cache is 4 MB (SQLite's default is 2 MB) to keep more of a
  // large table's interior pages from being read again in a walk.
  // synchronous=EXTRA: a commit also syncs the directory after the journal
  // is deleted, so that a power loss cannot bring the journal back and
  // undo the commit. Cell checks begin with the first change (checkCells).
  Status set = exec(db, "PRAGMA trusted_schema=OFF;PRAGMA synchronous=EXTRA;");
  if (set == kOk) set = exec(db, kRequestCache);
  if (set != kOk) return set;
  if (Status s = file->load(readOnly || !connection.writes, header.version); s != kOk) return s;
  // Only a file that has opened as ours is turned from WAL mode: a foreign
  // or damaged one is left exactly as it was.
  if (connection.writes && header.writeAheadLog) file->leaveWriteAheadLog(lockWaitMs);
  // Disk files whose records a process deleted just before it ended go
  // before this process does anything with the file.
  if (!file->readOnly_ && identified) {
    carryOutPendingDeletions(db, static_cast<int64_t>(info.st_uid));
  }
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
  db_.setLockWait(0);
  exec(db_.get(), "PRAGMA journal_mode=DELETE");
  db_.setLockWait(lockWaitMs);
}

bool OpenFile::stillInWriteAheadLog() {
  Statement mode;
  if (prepare("PRAGMA journal_mode", &mode) != kOk) return true;
  return mode.step() == SQLITE_ROW && mode.textAt(0) == "wal";
}

OpenFile::~OpenFile() {
  endRead();
  stopCursor();
  if (inTransaction_ && rollback_.prepared()) rollback_.run();
  if (groupOpen_) abandonGroup();
  dropJournal();
}

Status OpenFile::prepare(const std::string& sql, Statement* stmt) {
  return stmt->prepare(db_.get(), sql, true);
}

// Reads the description tables and checks that they and the records table
// are what this engine made.
Status OpenFile::load(bool readOnly, uint32_t version) {
  readOnly_ = readOnly;
  version_ = version;
  Statement stmt;
  Status s = prepare(
      "SELECT (SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')),"
      " (SELECT count(*) FROM file), record_length, page_size, flags FROM file",
      &stmt);
  if (s != kOk) return s;
  int rc = stmt.step();
  if (rc == SQLITE_ROW) {
    if (stmt.int64At(0) != 0 || stmt.int64At(1) != 1) {
      rc = SQLITE_NOTADB;
    } else {
      def_.recordLength = static_cast<uint16_t>(stmt.intAt(2));
      def_.pageSize = static_cast<uint16_t>(stmt.intAt(3));
      def_.flags = static_cast<uint16_t>(stmt.intAt(4));
      rc = SQLITE_OK;
    }
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_NOTADB;
  }
  if (rc != SQLITE_OK) return statusFromSqlite(rc);

  s = prepare("SELECT position, length, flags, type FROM segments ORDER BY number", &stmt);
  if (s != kOk) return s;
  while ((rc = stmt.step()) == SQLITE_ROW && def_.segments.size() <= kMaxSegments) {
    SegmentDef seg;
    seg.position = static_cast<uint16_t>(stmt.intAt(0));
    seg.length = static_cast<uint16_t>(stmt.intAt(1));
    const int64_t flags = stmt.int64At(2);
    seg.flags = static_cast<uint16_t>(flags & 0xFFFF);
    seg.collation = static_cast<uint8_t>((flags >> 16) & 0xFF);
    seg.type = static_cast<uint8_t>(stmt.intAt(3));
    def_.segments.push_back(seg);
  }
  stmt.finalize();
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
  keyStatements_.resize(keys_.size() * kQueryKinds * 2);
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
  int rc = readCounts_.step();
  const bool one =
      rc == SQLITE_ROW && readCounts_.int64At(static_cast<int>(keys_.size() + 1)) == 1;
  readCounts_.reset();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return statusFromSqlite(rc);
  if (!one) return kNotRecordManagerFile;
  probes_.resize(keys_.size());
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (!keys_[k].duplicates) continue;
    const std::string name = "key" + std::to_string(k);
    s = prepare("SELECT 1 FROM records WHERE " + name + "=?1 LIMIT 1", &probes_[k]);
    if (s != kOk) return s;
  }
  // The delete hands back the key values of the record it removes.
  return prepare("DELETE FROM records WHERE seq=?1 RETURNING 0" + columns, &delete_);
}

// The collating sequences, for a file whose keys use one.
Status OpenFile::loadCollations() {
  bool used = false;
  for (const SegmentDef& seg : def_.segments) used = used || (seg.flags & kSegAlternate);
  if (!used) return kOk;
  Statement stmt;
  if (prepare("SELECT number, name, weights FROM collations ORDER BY number", &stmt) != kOk) {
    return kNotRecordManagerFile;
  }
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW && def_.collations.size() <= kMaxCollations) {
    Collation c;
    const std::span<const uint8_t> name = stmt.blobAt(1), weights = stmt.blobAt(2);
    if (stmt.int64At(0) != static_cast<int64_t>(def_.collations.size()) ||
        name.size() != c.name.size() || weights.size() != c.table.size()) {
      rc = SQLITE_NOTADB;
      break;
    }
    std::memcpy(c.name.data(), name.data(), c.name.size());
    std::memcpy(c.table.data(), weights.data(), c.table.size());
    def_.collations.push_back(c);
  }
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

}  // namespace recman
