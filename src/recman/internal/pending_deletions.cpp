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

// `*stmt` prepared from `sql` on first use; false when it cannot be.
bool prepared(sqlite3* db, const char* sql, Statement* stmt) {
  return stmt->prepared() || stmt->prepare(db, sql, true) == kOk;
}

// A one-row look: whether `sql` (prepared on `db`) finds a row.
bool finds(sqlite3* db, const char* sql) {
  Statement look;
  return look.prepare(db, sql) == kOk && look.step() == SQLITE_ROW;
}

bool hasTable(sqlite3* db) {
  return finds(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='pending_deletions'");
}

bool hasNotes(sqlite3* db) { return finds(db, "SELECT 1 FROM pending_deletions LIMIT 1"); }

// Whether a record with key 0 value `keyZero` stands in the file: then the
// record is back (put back, or written anew) and its file stays.
bool recordIsBack(sqlite3* db, const std::string& keyZero) {
  Statement look;
  if (look.prepare(db, "SELECT 1 FROM records WHERE key0=?1 LIMIT 1") != kOk) return true;
  look.bindBlobCopy(1, keyZero.data(), keyZero.size());
  const int rc = look.step();
  return rc != SQLITE_DONE;  // found, or not known for certain
}

uint64_t unsignedAt(const Statement& row, int column) {
  return static_cast<uint64_t>(row.int64At(column));
}

pc::RemovalNote noteOfRow(const Statement& row) {
  pc::RemovalNote note;
  note.directory = row.blobTextAt(1);
  note.directoryDevice = unsignedAt(row, 2);
  note.directoryInode = unsignedAt(row, 3);
  note.name = row.blobTextAt(4);
  note.device = unsignedAt(row, 5);
  note.inode = unsignedAt(row, 6);
  note.size = unsignedAt(row, 7);
  note.modifiedNs = row.int64At(8);
  return note;
}

// Carries out each note of the open transaction; the rows whose notes are
// done, and the directories that lost a file.
void carryOutNotes(sqlite3* db, int64_t owner, std::vector<int64_t>* done,
                   std::set<std::string>* directories) {
  Statement rows;
  if (rows.prepare(db,
                   "SELECT id, directory, directory_device, directory_inode, name, device, inode,"
                   " size, modified_ns, key0 FROM pending_deletions ORDER BY id") != kOk) {
    return;
  }
  while (rows.step() == SQLITE_ROW) {
    const int64_t id = rows.int64At(0);
    const pc::RemovalNote note = noteOfRow(rows);
    if (recordIsBack(db, std::string(rows.blobTextAt(9)))) {
      done->push_back(id);
      continue;
    }
    int error = 0;
    const pc::NotedRemoval outcome = pc::removeNotedFile(note, owner, &error);
    if (outcome == pc::NotedRemoval::kNotReached) continue;
    if (outcome == pc::NotedRemoval::kRemoved) directories->insert(note.directory);
    done->push_back(id);
  }
}

}  // namespace

std::vector<uint8_t> PendingDeletions::storedKeyZero(sqlite3* db, int64_t seq) {
  if (!prepared(db, "SELECT key0 FROM records WHERE seq=?1", &keyZero_)) return {};
  keyZero_.bindInt64(1, seq);
  std::vector<uint8_t> value;
  if (keyZero_.step() == SQLITE_ROW) {
    const std::span<const uint8_t> bytes = keyZero_.blobAt(0);
    value.assign(bytes.begin(), bytes.end());
  }
  keyZero_.reset();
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
  if (!insert_.prepared() && exec(db, kCreateTable) != kOk) return 0;
  if (!prepared(db,
                "INSERT INTO pending_deletions(directory, directory_device, directory_inode,"
                " name, device, inode, size, modified_ns, key0)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                &insert_)) {
    return 0;
  }
  Statement& s = insert_;
  s.bindBlobCopy(1, note.directory.data(), note.directory.size());
  s.bindInt64(2, static_cast<int64_t>(note.directoryDevice));
  s.bindInt64(3, static_cast<int64_t>(note.directoryInode));
  s.bindBlobCopy(4, note.name.data(), note.name.size());
  s.bindInt64(5, static_cast<int64_t>(note.device));
  s.bindInt64(6, static_cast<int64_t>(note.inode));
  s.bindInt64(7, static_cast<int64_t>(note.size));
  s.bindInt64(8, note.modifiedNs);
  s.bindBlobCopy(9, keyZero.data(), keyZero.size());
  const int64_t row = s.step() == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : 0;
  s.reset();
  s.clearBindings();
  return row;
}

bool PendingDeletions::erase(sqlite3* db, const std::vector<int64_t>& rows) {
  if (!prepared(db, "DELETE FROM pending_deletions WHERE id=?1", &erase_)) return false;
  bool all = true;
  for (int64_t row : rows) {
    erase_.bindInt64(1, row);
    all = erase_.step() == SQLITE_DONE && all;
    erase_.reset();
  }
  if (!all || hasNotes(db)) return all;
  // No note left: the table goes, so that the file holds only the tables
  // every engine knows (a compact carries nothing else over).
  forgetStatements();
  return exec(db, "DROP TABLE pending_deletions") == kOk;
}

void PendingDeletions::forgetStatements() {
  insert_.finalize();
  erase_.finalize();
}

void carryOutPendingDeletions(sqlite3* db, int64_t owner) {
  if (!hasTable(db)) return;
  Transaction transaction(db, "BEGIN IMMEDIATE");
  if (transaction.status() != kOk) return;
  std::vector<int64_t> done;
  std::set<std::string> directories;
  carryOutNotes(db, owner, &done, &directories);
  // The removals are on the disk before their notes go.
  for (const std::string& directory : directories) pc::syncDirectory(directory);
  PendingDeletions table;
  if (table.erase(db, done)) transaction.commit();
}

}  // namespace recman
