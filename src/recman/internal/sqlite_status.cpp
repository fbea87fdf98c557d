// SQLite result codes as record manager statuses.
#include "recman/internal/sqlite_status.h"

#include <sqlite3.h>

namespace recman {

Status statusFromSqlite(int rc) {
  switch (rc) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kOk;
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return kDuplicateKey;
    default:
      break;
  }
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kFileLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kAccessDenied;
    case SQLITE_CANTOPEN:
      return kFileNotFound;
    // Our statements are fixed: one that the file cannot run means a schema
    // that is not ours.
    case SQLITE_ERROR:
    case SQLITE_SCHEMA:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
      return kNotRecordManagerFile;
    default:
      return kIoError;  // SQLITE_IOERR, SQLITE_FULL, SQLITE_NOMEM, ...
  }
}

}  // namespace recman
