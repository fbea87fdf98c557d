// The engine's one way of speaking to SQLite (internal to the engine): a
// connection and a prepared statement that let go of themselves on every
// path, column readers that never hand out a null pointer, a transaction
// for the length of a scope, and the copy of a whole database. Result codes
// become statuses in sqlite_status.h. No other file of the engine finalizes
// a statement or reads a blob column itself.
//
// The statement's step, bind and column calls are inline: a walk makes
// several of them per record.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "recman/internal/sqlite_status.h"
#include "recman/types.h"

namespace recman {

// Runs `sql` (one statement or several, their rows unread).
Status exec(sqlite3* db, const std::string& sql);

// One connection, closed with its object (sqlite3_close_v2: statements
// still prepared on it keep it until they go).
class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens `name` with sqlite3_open_v2's `flags`, in place of any connection
  // held before; SQLite's result code. A failed open holds no connection.
  int open(const std::string& name, int flags);
  // Closes the connection now (sqlite3_close: kOk only when nothing was
  // still prepared on it and its file was let go of cleanly).
  Status closeNow();
  sqlite3* get() const { return db_; }
  // Whether a transaction is open on the connection.
  bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // The row id of the last insert, and the rows the last change changed.
  int64_t lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  // How long a statement waits for another connection's lock.
  void setLockWait(int ms) { sqlite3_busy_timeout(db_, ms); }

 private:
  void close();
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement() { finalize(); }
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      finalize();
      stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares the first statement of `sql` on `db`, in place of the one held
  // before; `persistent` for one kept for the connection's life. A failure
  // leaves none prepared.
  Status prepare(sqlite3* db, const std::string& sql, bool persistent = false);
  bool prepared() const { return stmt_ != nullptr; }
  void finalize();

  // Binds `size` bytes at `bytes` to parameter `param` without a copy: they
  // must stay as they are until the statement is reset and bound anew. A
  // null `bytes` binds NULL.
  void bindBlob(int param, const void* bytes, size_t size) {
    sqlite3_bind_blob(stmt_, param, bytes, static_cast<int>(size), SQLITE_STATIC);
  }
  // Binds a copy of the bytes; never NULL, not even for none.
  void bindBlobCopy(int param, const void* bytes, size_t size);
  void bindInt64(int param, int64_t value) { sqlite3_bind_int64(stmt_, param, value); }
  void clearBindings() { sqlite3_clear_bindings(stmt_); }

  // SQLite's result code: SQLITE_ROW with a row under the statement.
  int step() { return sqlite3_step(stmt_); }
  void reset() { sqlite3_reset(stmt_); }
  // Steps once for a statement whose rows are not wanted, then resets it
  // and clears its bindings: kOk for a row or the end.
  Status run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? kOk : statusFromSqlite(rc);
  }

  // Columns of the row under the statement.
  int64_t int64At(int column) const { return sqlite3_column_int64(stmt_, column); }
  int intAt(int column) const { return sqlite3_column_int(stmt_, column); }
  // A blob's bytes. Never a null pointer, not even for an empty value or a
  // NULL: a value at hand is told from none by its pointer.
  std::span<const uint8_t> blobAt(int column) const {
    static const uint8_t kEmpty = 0;
    const void* bytes = sqlite3_column_blob(stmt_, column);
    if (bytes == nullptr) return std::span<const uint8_t>(&kEmpty, 0);
    return std::span<const uint8_t>(static_cast<const uint8_t*>(bytes),
                                    static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::string_view blobTextAt(int column) const {
    const std::span<const uint8_t> b = blobAt(column);
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // A text column ("" for NULL).
  std::string_view textAt(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction on `db` for the length of a scope: begun with `begin`
// ("BEGIN", "BEGIN IMMEDIATE" or "BEGIN EXCLUSIVE"), rolled back at the end
// of the scope unless committed. status() is the begin's.
class Transaction {
 public:
  Transaction(sqlite3* db, const char* begin);
  ~Transaction() { rollback(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Status status() const { return begun_; }
  // kOk once committed; a failed commit is rolled back with the scope.
  Status commit();
  void rollback();

 private:
  sqlite3* db_;
  Status begun_;
  bool open_;
};

// Copies every page of `from` into `to` with SQLite's online backup, a few
// at a time, so that other processes' requests get the file in between. A
// change made by another process starts the copy again. Waits for a lock
// up to `lockWaitMs`, as a request does.
Status copyDatabase(sqlite3* from, sqlite3* to, int lockWaitMs);

}  // namespace recman
