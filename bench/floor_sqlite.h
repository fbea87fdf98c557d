// A thin wrapper over an SQLite connection for the floor programs: open a
// record-manager file directly, run statements, and end the program with a
// message on any SQLite failure (a floor has no errors to recover from).
#pragma once

#include <sqlite3.h>

#include <string>

namespace floor_bench {

class Db {
 public:
  // Opens an existing file read-write, with the connection settings the
  // record manager engine uses (see docs/FORMAT.md).
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  // Steps a statement; true for a row, false when done.
  bool step(sqlite3_stmt* stmt);
  [[noreturn]] void fail(const char* what) const;
  sqlite3* handle() const { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace floor_bench
