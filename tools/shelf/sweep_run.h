// Carrying out a quarantine run: the removals of its manifest, in walk
// order, keyword records and file record of each file first, then, once
// those deletions are durable, every disk file moved into the run. Each step
// is done only when it has not been done yet, so a run stopped at any point
// is finished by carrying it out again.
#pragma once

#include <string>

#include "tools/shelf/bbs.h"
#include "tools/shelf/quarantine.h"

namespace shelf {

struct RunOutcome {
  uint64_t fileRecords = 0;     // deleted now
  uint64_t keywordRecords = 0;  // deleted now
  uint64_t filesMoved = 0;       // now
  uint64_t bytesMoved = 0;
  uint64_t filesAlready = 0;     // moved by the run before it was stopped
  uint64_t filesLeft = 0;       // could not be moved; named on standard error
  int stoppedBy = 0;            // the stop signal that ended the run part way, or 0
};

// Carries out the run in directory `run` described by `manifest` and marks
// it complete. False with `error` when a request or a file operation fails.
// A stop signal (pc/stop_signals.h) ends the removal of records between two
// files; the disk files of those removed are moved all the same, and the run
// stays unfinished, with `stoppedBy` set.
bool carryOutRun(const Bbs& bbs, const std::string& run, Manifest* manifest,
                 RunOutcome* outcome, std::string* error);

// Makes everything deleted so far durable (the engine's barrier), before
// any disk file is moved.
bool recordsDurable(const Bbs& bbs, std::string* error);

}  // namespace shelf
