// Whether a file is one of the record manager's databases, told by its
// first bytes alone: nothing is locked, written or handed to SQLite, so a
// tool can ask about any path before it writes there (a file of ours must
// never be written over by a save, a report or a copy).
//
// A file of ours carries SQLite's header with the application id "RCMN"
// (docs/FORMAT.md, "Marks of a file of ours"), whatever its schema version.
// SQLite keeps a database's journals beside it under its name with
// "-journal", "-wal" or "-shm" added; they are part of the database too.
// (The DOS record manager's files are told by dosfile::identify.)
#pragma once

#include <string>

namespace recman {

enum class DatabaseFile {
  kNone,     // not there, unreadable, or not a file of ours
  kOurs,     // a database file of ours
  kJournal,  // a journal beside a database file of ours
};

// What `path` is (symbolic links followed). Where nothing is at `path`, the
// database a DOS name would open there instead: a file of ours in the same
// folder whose name is `path`'s without regard to ASCII case (a new
// "galfill.dat" beside GALFILL.DAT would be found first by the BBS, which
// opens "galfill.dat"). `found`, when given, gets the path of the database
// file meant.
DatabaseFile databaseFileAt(const std::string& path, std::string* found = nullptr);

}  // namespace recman
