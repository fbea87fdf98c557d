// Compacting a record-manager file: the file is written anew beside itself
// with every record in the order of one key and no free pages, in the newest
// schema version (fixed-length records without their zero tails), and the
// new file takes the old one's name. The records, their key values, the
// keys, the collating sequences and the counts stat reports stay as they
// were, and so does the order of the records along every key; their
// positions (get position, get direct) change. Used by recutil compact and
// shelf.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "recman/engine.h"

namespace recman {

struct CompactOutcome {
  uint64_t bytesBefore = 0;  // the file's size before, and after
  uint64_t bytesAfter = 0;
  uint32_t records = 0;
  std::string problem;  // when not done: why, in a few words
};

// Compacts the file at `path` along key `keyNumber`. A crash at any moment
// leaves the old file or the new one under the name, whole (at most a
// leftover NAME.compacting beside it, which the next compact removes).
// Refuses, leaving the file as it was: kFileLocked while any handle of this
// process or another has the file open (an open of it meanwhile waits, then
// answers kFileLocked) or any other SQLite connection holds a read or a
// write of it (SQLite's exclusive lock is the compact's from before its
// first read until after the rename), kAccessDenied on read-only media or where the file
// or its directory cannot be written, kInvalidFileName for a symbolic link
// or a file with other names (hard links), kInvalidKeyNumber for a key the
// file lacks, kInvalidOperation for a file holding a table this engine does
// not know (it would be lost); other statuses as open answers them.
//
// `atStage`, when given, is called at the stages of the compact with their
// names: "locked" (the file is the compact's alone), "written" (the new
// file is complete and on the disk, not yet in place) and "replaced" (the
// new file has the name; the old one is still locked).
Status compact(const std::string& path, int keyNumber, CompactOutcome* outcome,
               const std::function<void(const char* stage)>& atStage = {});

}  // namespace recman
