// Pending disk-file deletions: the notes of disk files whose records a
// process deleted and whose removal it had queued (pc/dos_files.h), kept in
// the table pending_deletions of the database file whose record went, in
// the same transaction as that record's deletion. A process that ends
// before carrying out its queue (a kill, a power loss) so leaves each such
// removal to the next process that opens the file for writing, which
// carries them out before anything else (docs/FORMAT.md, Pending
// deletions). A note goes once its removal is carried out.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "pc/dos_files.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {

// One open file's statements on the table, prepared on first use.
class PendingDeletions {
 public:
  PendingDeletions() = default;
  PendingDeletions(const PendingDeletions&) = delete;
  PendingDeletions& operator=(const PendingDeletions&) = delete;

  // Key 0's stored value of the record at `seq` (read before the record is
  // deleted); empty when there is none.
  std::vector<uint8_t> storedKeyZero(sqlite3* db, int64_t seq);

  // Inserts the note in the connection's open transaction, making the table
  // when the file has none. `keyZero` is the deleted record's key 0 value: a
  // record with that value there later keeps the file. Returns the note's
  // row id, or 0 when it could not be written.
  int64_t insert(sqlite3* db, const pc::RemovalNote& note, const std::vector<uint8_t>& keyZero);

  // Deletes the notes `rows` in the connection's open transaction, and the
  // table with the last of them.
  bool erase(sqlite3* db, const std::vector<int64_t>& rows);

 private:
  int64_t insertOnce(sqlite3* db, const pc::RemovalNote& note, const std::vector<uint8_t>& keyZero);
  void forgetStatements();

  Statement keyZero_;
  Statement insert_;
  Statement erase_;
};

// Carries out the notes a file holds, in a transaction of their own: each
// file that is still the noted one, belongs to `owner` (the database file's
// owner, so that a file made by one user never deletes another's) and whose
// record is still gone (no record with its key 0 value) is removed; the
// note then goes, and so does a note whose file is gone or is another now.
// A note whose directory cannot be reached or changed stays for a later
// open. Nothing is done when the file is locked by another process.
void carryOutPendingDeletions(sqlite3* db, int64_t owner);

}  // namespace recman
