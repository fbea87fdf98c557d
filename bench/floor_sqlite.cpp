/*
 * Checks the result of opening, preparing and running statements and sends failures to fail, which
 * exits with code 2, so callers use what they get back without testing it.
 */
#include "bench/floor_sqlite.h"

#include <cstdio>
#include <cstdlib>

namespace floor_bench {

Db::Db(const std::string& path) : path_(path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fail("open");
  }
  // The engine's durability setting, so that the floor commits as safely.
  exec("PRAGMA synchronous=EXTRA");
}

// sqlite3_close refuses while statements from prepare are unfinalized, so callers finalize them
// first.
Db::~Db() { sqlite3_close(db_); }

void Db::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

sqlite3_stmt* Db::prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    fail(sql);
  }
  return stmt;
}

bool Db::step(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(sqlite3_sql(stmt));
}

void Db::fail(const char* what) const {
  std::fprintf(stderr, "floor: %s: %s: %s\n", path_.c_str(), what, sqlite3_errmsg(db_));
  // std::exit skips the destructors of local Db objects; a transaction still open is left
  // uncommitted.
  std::exit(2);
}

}  // namespace floor_bench
