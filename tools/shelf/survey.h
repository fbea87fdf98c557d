// What a sweep with given limits would do: the candidates in walk order with
// the state and size of each disk file, and per library and for the whole
// BBS the files, candidates and bytes a sweep would free. Reads only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/shelf/bbs.h"
#include "tools/shelf/document.h"
#include "tools/shelf/output.h"
#include "tools/shelf/walk.h"

namespace shelf {

enum class DiskState {
  kPresent,       // a sweep removes it
  kMissing,       // no such file
  kNotPlainName,  // never joined to a path; left alone
  kCannotDelete,  // its directory is not writable by this user, or not a file
};

const char* diskStateName(DiskState state);

struct Candidate {
  std::string library;
  std::string disk;
  std::string directory;  // the library's DOS directory
  std::string hostPath;   // where the disk file is (empty for kNotPlainName)
  uint32_t position = 0;  // of the file record
  int32_t downloads = 0;
  int16_t age = 0;
  DiskState state = DiskState::kMissing;
  uint64_t bytes = 0;     // the disk file's size, when it is there
};

struct LibraryTotals {
  std::string name;
  std::string directory;
  uint64_t files = 0;
  uint64_t candidates = 0;
  uint64_t bytes = 0;  // of the candidates' files a sweep would remove
};

struct Survey {
  std::vector<Candidate> candidates;
  std::vector<LibraryTotals> libraries;
  std::vector<std::string> missingLibraries;  // not in GALFILL.DAT
  uint64_t files = 0;       // every file record
  uint64_t bytes = 0;       // freed by a sweep
  uint64_t undated = 0;     // files with no readable stored date
  bool futureDates = false; // a stored date lies after today
  std::map<int, AgeBar> ageYears;  // by whole years of age; -1 for dates after today
};

// The host path of a file of a library: its DOS path resolved as sh_sw would.
std::string hostPathOf(const std::string& directory, const std::string& disk);

// One line on standard error for each library the walk passed over.
void warnMissingLibraries(const Survey& survey);

bool surveyBbs(const Bbs& bbs, const Limits& limits, Survey* survey, std::string* error);

// The candidates as preview shows them: a table with their disk files'
// states, and one JSON item each.
std::string candidateTable(const std::vector<Candidate>& candidates);
Json candidateJson(const Candidate& candidate);

}  // namespace shelf
