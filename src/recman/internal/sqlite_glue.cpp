// The engine's SQLite glue; see sqlite_glue.h.
#include "recman/internal/sqlite_glue.h"

namespace recman {

Status exec(sqlite3* db, const std::string& sql) {
  return statusFromSqlite(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
}

int Database::open(const std::string& name, int flags) {
  close();
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) close();  // SQLite hands out a handle even then
  return rc;
}

void Database::close() {
  // SQLite ignores a null handle here, so closing an already closed connection does nothing.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Database::closeNow() {
  const int rc = sqlite3_close(db_);
  // With statements still prepared, sqlite3_close answers SQLITE_BUSY and leaves the connection
  // open; close() then lets it go once the last of them is finalized. The caller still gets
  // kFileLocked.
  if (rc != SQLITE_OK) close();
  db_ = nullptr;
  return statusFromSqlite(rc);
}

Status Statement::prepare(sqlite3* db, const std::string& sql, bool persistent) {
  finalize();
  // The length with the terminating NUL: SQLite then need not copy the text.
  const int rc =
      sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1),
                         persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
  if (rc != SQLITE_OK) finalize();
  return statusFromSqlite(rc);
}

void Statement::finalize() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

void Statement::bindBlobCopy(int param, const void* bytes, size_t size) {
  static const char kNothing = 0;
  // SQLite binds NULL for a null pointer whatever the size, so an empty value points at kNothing
  // with length 0.
  sqlite3_bind_blob(stmt_, param, size > 0 ? bytes : &kNothing, static_cast<int>(size),
                    SQLITE_TRANSIENT);
}

std::string_view Statement::textAt(int column) const {
  // Read the text before its length: this call may convert the value, and sqlite3_column_bytes
  // then counts the converted bytes. The view lasts only until the next step, reset or finalize.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Transaction::Transaction(sqlite3* db, const char* begin)
    : db_(db), begun_(exec(db, begin)), open_(begun_ == kOk) {}

Status Transaction::commit() {
  if (!open_) return kInvalidOperation;
  const Status s = exec(db_, "COMMIT");
  // After a failed commit open_ stays true, so the destructor still rolls back.
  if (s == kOk) open_ = false;
  return s;
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  // Some errors make SQLite roll back by itself; autocommit is then on again and a ROLLBACK would
  // fail.
  if (sqlite3_get_autocommit(db_) == 0) exec(db_, "ROLLBACK");
}

Status copyDatabase(sqlite3* from, sqlite3* to, int lockWaitMs) {
  constexpr int kPagesPerStep = 256;
  constexpr int kPauseMs = 10;
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) return kIoError;
  int rc = SQLITE_OK;
  int waited = 0;
  while ((rc = sqlite3_backup_step(backup, kPagesPerStep)) != SQLITE_DONE) {
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) {
      if (rc != SQLITE_OK) break;
      // Progress restarts the count, so lockWaitMs bounds one unbroken wait: 25 allows three
      // pauses, 30 ms.
      waited = 0;
      continue;
    }
    if (waited >= lockWaitMs) break;
    sqlite3_sleep(kPauseMs);
    waited += kPauseMs;
  }
  sqlite3_backup_finish(backup);
  return rc == SQLITE_DONE ? kOk : statusFromSqlite(rc);
}

}  // namespace recman
