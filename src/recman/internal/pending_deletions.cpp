// The pending deletions table; see pending_deletions.h.
#include "recman/internal/pending_deletions.h"

#include <set>
#include <string>

namespace recman {
namespace {

// Stores removal notes as rows and later turns each row into an attempt to remove a disk file.
// Notes enter through PendingDeletions::insert, inside the caller's transaction. They leave
// through carryOutPendingDeletions, which holds one write transaction while carryOutNotes reads
// the rows, looks for a returned record and calls pc::removeNotedFile; erase then deletes the
// settled rows and drops an emptied table. Statements are kept between calls although the table
// can vanish under them, so a null insert_ is the sign that the table may have to be made first.
constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS pending_deletions(id INTEGER PRIMARY KEY,"
    " directory BLOB NOT NULL, directory_device INTEGER NOT NULL,"
    " directory_inode INTEGER NOT NULL, name BLOB NOT NULL, device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL,"
    " key0 BLOB NOT NULL)";

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive the call.
// An empty vector may give a null pointer, which SQLite would bind as NULL and the NOT NULL
// columns would refuse.
void bindBytes(sqlite3_stmt* stmt, int column, const void* bytes, size_t size) {
  // A zero-length blob must not be bound as NULL.
  static const char kNothing = 0;
  sqlite3_bind_blob(stmt, column, size > 0 ? bytes : &kNothing, static_cast<int>(size),
                    SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  const void* bytes = sqlite3_column_blob(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  return bytes != nullptr ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size))
                          : std::string();
}

// Undoes the cast to a signed integer made in insertOnce: 2^64-1 is stored as -1 and comes back as
// 2^64-1.
uint64_t columnUnsigned(sqlite3_stmt* stmt, int column) {
  return static_cast<uint64_t>(sqlite3_column_int64(stmt, column));
}

// `*stmt` prepared from `sql` on first use; false when it cannot be.
bool prepared(sqlite3* db, const char* sql, sqlite3_stmt** stmt) {
  if (*stmt == nullptr && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt,
                                             nullptr) != SQLITE_OK) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  return *stmt != nullptr;
}

bool hasTable(sqlite3* db) {
  Statement look(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='pending_deletions'");
  return look && sqlite3_step(look.get()) == SQLITE_ROW;
}

bool hasNotes(sqlite3* db) {
  Statement look(db, "SELECT 1 FROM pending_deletions LIMIT 1");
  return look && sqlite3_step(look.get()) == SQLITE_ROW;
}

// Whether a record with key 0 value `keyZero` stands in the file: then the
// record is back (put back, or written anew) and its file stays.
bool recordIsBack(sqlite3* db, const std::string& keyZero) {
  Statement look(db, "SELECT 1 FROM records WHERE key0=?1 LIMIT 1");
  // A query that cannot be prepared counts as a record found, so doubt keeps the disk file.
  if (!look) return true;
  bindBytes(look.get(), 1, keyZero.data(), keyZero.size());
  const int rc = sqlite3_step(look.get());
  return rc != SQLITE_DONE;  // found, or not known for certain
}

// Column numbers follow the SELECT list in carryOutNotes, so the two must change together; the
// caller reads 0, the id, and 9, key0, itself.
pc::RemovalNote noteOfRow(sqlite3_stmt* row) {
  pc::RemovalNote note;
  note.directory = columnText(row, 1);
  note.directoryDevice = columnUnsigned(row, 2);
  note.directoryInode = columnUnsigned(row, 3);
  note.name = columnText(row, 4);
  note.device = columnUnsigned(row, 5);
  note.inode = columnUnsigned(row, 6);
  note.size = columnUnsigned(row, 7);
  note.modifiedNs = sqlite3_column_int64(row, 8);
  return note;
}

// Carries out each note of the open transaction; the rows whose notes are
// done, and the directories that lost a file.
void carryOutNotes(sqlite3* db, int64_t owner, std::vector<int64_t>* done,
                   std::set<std::string>* directories) {
  Statement rows(db,
                 "SELECT id, directory, directory_device, directory_inode, name, device, inode,"
                 " size, modified_ns, key0 FROM pending_deletions ORDER BY id");
  if (!rows) return;
  while (sqlite3_step(rows.get()) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(rows.get(), 0);
    const pc::RemovalNote note = noteOfRow(rows.get());
    if (recordIsBack(db, columnText(rows.get(), 9))) {
      done->push_back(id);
      continue;
    }
    int error = 0;
    const pc::NotedRemoval outcome = pc::removeNotedFile(note, owner, &error);
    // The row is left out of `done`, so erase does not touch it and a later open tries again.
    if (outcome == pc::NotedRemoval::kNotReached) continue;
    if (outcome == pc::NotedRemoval::kRemoved) directories->insert(note.directory);
    done->push_back(id);
  }
}

}  // namespace

PendingDeletions::~PendingDeletions() {
  for (sqlite3_stmt* s : {keyZero_, insert_, erase_}) sqlite3_finalize(s);
}

std::vector<uint8_t> PendingDeletions::storedKeyZero(sqlite3* db, int64_t seq) {
  if (!prepared(db, "SELECT key0 FROM records WHERE seq=?1", &keyZero_)) return {};
  sqlite3_bind_int64(keyZero_, 1, seq);
  std::vector<uint8_t> value;
  if (sqlite3_step(keyZero_) == SQLITE_ROW) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(keyZero_, 0));
    if (bytes != nullptr) value.assign(bytes, bytes + sqlite3_column_bytes(keyZero_, 0));
  }
  sqlite3_reset(keyZero_);
  return value;
}

// Tries twice at most. Rowids assigned by SQLite start at 1, so 0 can stand for failure. Whatever
// the first failure was, dropping the statement makes the second try run CREATE TABLE again, and
// its result is final.
int64_t PendingDeletions::insert(sqlite3* db, const pc::RemovalNote& note,
                                 const std::vector<uint8_t>& keyZero) {
  int64_t row = insertOnce(db, note, keyZero);
  if (row != 0) return row;
  // The table went since the statement was made (its last note carried
  // out, here or by another process): it is made again.
  forgetStatements();
  return insertOnce(db, note, keyZero);
}

int64_t PendingDeletions::insertOnce(sqlite3* db, const pc::RemovalNote& note,
                                     const std::vector<uint8_t>& keyZero) {
  // Must come before the prepare, because SQLite resolves the table name there. With insert_
  // already prepared the table is taken to exist, which saves a CREATE on each note.
  if (insert_ == nullptr && sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 0;
  }
  if (!prepared(db,
                "INSERT INTO pending_deletions(directory, directory_device, directory_inode,"
                " name, device, inode, size, modified_ns, key0)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                &insert_)) {
    return 0;
  }
  sqlite3_stmt* s = insert_;
  bindBytes(s, 1, note.directory.data(), note.directory.size());
  sqlite3_bind_int64(s, 2, static_cast<int64_t>(note.directoryDevice));
  sqlite3_bind_int64(s, 3, static_cast<int64_t>(note.directoryInode));
  bindBytes(s, 4, note.name.data(), note.name.size());
  sqlite3_bind_int64(s, 5, static_cast<int64_t>(note.device));
  sqlite3_bind_int64(s, 6, static_cast<int64_t>(note.inode));
  sqlite3_bind_int64(s, 7, static_cast<int64_t>(note.size));
  sqlite3_bind_int64(s, 8, note.modifiedNs);
  bindBytes(s, 9, keyZero.data(), keyZero.size());
  const int64_t row = sqlite3_step(s) == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : 0;
  // A stepped statement refuses new bindings until it is reset; clearing them then lets go of the
  // copied blobs.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return row;
}

bool PendingDeletions::erase(sqlite3* db, const std::vector<int64_t>& rows) {
  if (!prepared(db, "DELETE FROM pending_deletions WHERE id=?1", &erase_)) return false;
  bool all = true;
  for (int64_t row : rows) {
    sqlite3_bind_int64(erase_, 1, row);
    // The step stands left of && so that each row is tried even after a failure: if the second of
    // three fails, the third is still deleted and the result is false.
    all = sqlite3_step(erase_) == SQLITE_DONE && all;
    sqlite3_reset(erase_);
  }
  if (!all || hasNotes(db)) return all;
  // No note left: the table goes, so that the file holds only the tables
  // every engine knows (a compact carries nothing else over).
  forgetStatements();
  return sqlite3_exec(db, "DROP TABLE pending_deletions", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// keyZero_ stays, since it reads the records table, which is not dropped here.
void PendingDeletions::forgetStatements() {
  for (sqlite3_stmt** s : {&insert_, &erase_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
}

void carryOutPendingDeletions(sqlite3* db, int64_t owner) {
  // Looked at first so that a file without the table takes no write lock.
  if (!hasTable(db)) return;
  // IMMEDIATE takes the write lock before any disk file is touched, so two processes cannot work
  // through the same notes at once.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  std::vector<int64_t> done;
  std::set<std::string> directories;
  // Its SELECT is finalized on return; SQLite would refuse the DROP TABLE in erase while a read of
  // the table was still running.
  carryOutNotes(db, owner, &done, &directories);
  // The removals are on the disk before their notes go.
  for (const std::string& directory : directories) pc::syncDirectory(directory);
  PendingDeletions table;
  const bool deleted = table.erase(db, done);
  sqlite3_exec(db, deleted ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  // A COMMIT that fails can leave the transaction open, shown by autocommit being 0; rolling back
  // keeps the notes and frees the lock.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace recman
