// The files kept in quarantine runs as `shelf find` and `shelf quarantine
// list QDIR RUN` show them: each with its run, when and how the run was
// made, what the sweep saw of it and where it is now. The runs of a
// quarantine are read side by side on a few threads, so that a search over
// many large runs stays quick; a run whose manifest cannot be read is passed
// over with one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/shelf/output.h"
#include "tools/shelf/quarantine.h"

namespace shelf {

// How a run was made, in words: "-D 5 -A 365", "plan (keep under 50G, low
// 45G)", "policy (-A 365)".
std::string howMade(const Manifest& manifest);

// Where a file of a run is now.
enum class QuarantinedState {
  kHeld,         // in the quarantine, its records and its disk file
  kRecordOnly,   // in the quarantine, its records without a disk file (the sweep found none)
  kMissing,      // its disk file is gone from the run
  kRestored,     // put back by restore
  kNeverRemoved, // its record changed before the sweep came to it: left in place
  kUnfinished,   // in a run a sweep has not finished
};

const char* quarantinedStateName(QuarantinedState state);

// A quarantine run as its rows share it.
struct QuarantineRunHeader {
  std::string path;  // QDIR/RUN
  Manifest manifest; // without its files
  std::string made;  // howMade
};

struct FoundFile {
  size_t run = 0;     // in FoundFiles::runs
  size_t entry = 0;   // in the run's manifest and its GALFILF.seq
  QuarantinedFile file;
  QuarantinedState state = QuarantinedState::kHeld;
};

struct FoundFiles {
  std::vector<QuarantineRunHeader> runs;  // those with a file found, oldest first
  std::vector<FoundFile> files;           // by run, then in manifest order
};

// The files of every run in the quarantines `dirs` whose LIBRARY/NAME or
// NAME one of `patterns` matches (name_pattern.h); every file of the run
// when `patterns` is empty. A run that cannot be read is passed over with
// one line on standard error. False with `error` when a quarantine cannot be
// listed.
bool findQuarantined(const std::vector<std::string>& dirs, const std::vector<std::string>& patterns,
                     FoundFiles* found, std::string* error);

// The quarantines a search looks in: `given`, or else the one the policy
// file (shelf.toml of the current directory) names. False with `error`
// when there is none.
bool quarantinesToSearch(const std::vector<std::string>& given, std::vector<std::string>* dirs,
                         std::string* error);

// Every file of the one run `run`. False with `error` when its manifest
// cannot be read or there is none.
bool quarantinedFilesOf(const std::string& run, FoundFiles* found, std::string* error);

// The files as a table, as CSV with a header row, or as a JSON document.
std::string foundFilesReport(const FoundFiles& found, Format format);

// The stored date of a file record's seven digits as YYYY-MM-DD; empty when
// they name no date.
std::string storedDateText(const std::string& storedDate);

// Columns of text, each as wide as its widest cell, two blanks apart; a
// column named in `rightAligned` (by index) is aligned to the right.
std::string alignedTable(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& rightAligned);

}  // namespace shelf
