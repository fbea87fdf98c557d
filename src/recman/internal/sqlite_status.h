// The one place where SQLite result codes become record manager statuses.
#pragma once

#include "recman/types.h"

namespace recman {

// The status that answers SQLite result code `rc` (an extended code is
// accepted). SQLITE_OK, SQLITE_ROW and SQLITE_DONE answer kOk.
Status statusFromSqlite(int rc);

}  // namespace recman
