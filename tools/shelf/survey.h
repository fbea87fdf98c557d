// What a sweep with given limits would do: the candidates in walk order with
// the state and size of each disk file, and per library and for the whole
// BBS the files, candidates and bytes a sweep would free. Reads only.
//
// Each library directory is listed once and every record's disk name is
// resolved in it by the DOS name rule (pc/dos_names.h), so that the survey
// knows which file each record names however its directory is spelled. A
// sweep never moves a file that is the BBS's own (bbs/own_files.h) or lies
// inside a quarantine, nor one that a record it does not remove still names:
// such a candidate's record goes, its file stays. A file that several
// candidates name moves with the last of them in walk order. A library whose
// directory is missing, is not a directory, or holds none of the files its
// records name (while they name some) is unavailable: a sweep leaves it
// alone unless forced (a share that is not mounted must not lose its records).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos_names.h"
#include "tools/shelf/bbs.h"
#include "tools/shelf/document.h"
#include "tools/shelf/output.h"
#include "tools/shelf/walk.h"

namespace shelf {

enum class DiskState {
  kPresent,         // a sweep removes it
  kMissing,         // no such file
  kNotPlainName,    // never joined to a path; left alone
  kCannotDelete,    // its directory is not writable by this user, or not a file
  kBbsFile,         // the BBS's own file, or inside a quarantine: never moved
  kNamedElsewhere,  // another record names it too: it stays (or moves with that one)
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
  std::string keptBecause;  // kBbsFile, kNamedElsewhere: why the file stays, in words
  size_t libraryIndex = 0;  // into Survey::libraries
  int64_t named = -1;       // its disk file among those the walk's records name; -1 none
};

struct LibraryTotals {
  std::string name;
  std::string directory;
  uint64_t files = 0;
  uint64_t candidates = 0;
  uint64_t bytes = 0;        // of the candidates' files a sweep would remove
  std::string unavailable{};  // why its directory cannot be swept; empty when it can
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
  uint64_t leftAlone = 0;   // candidates of unavailable libraries taken out
};

// The host path of a file of a library: its DOS path resolved as sh_sw would.
std::string hostPathOf(const std::string& directory, const std::string& disk);

// Whether the listed directory is a quarantine or lies inside one: it holds
// a run of shelf's (a folder of a run's name with a manifest or record
// copies), or it or a folder above it is such a run.
bool withinAQuarantine(const pc::DosDirectory& directory);

// Why a library whose directory is `listing` is unavailable (its directory
// missing, not a directory or unreadable, or holding none of the `naming`
// files its records name, `found` of them being there), or empty.
std::string unavailableReason(const pc::DosDirectory& listing, uint64_t naming, uint64_t found);

// One line on standard error for each candidate whose file stays while its
// record goes: the BBS's own, inside a quarantine, or named by another record.
void warnKeptFiles(const Survey& survey);

// The disk files that a walk's records name, each library directory listed
// once. A visitor of the walk tells it each library and record; settle()
// then gives each candidate of the survey its disk state.
class NamedFiles {
 public:
  // `quarantine`, when not empty, is the sweep's: nothing in it is a
  // library's file, even before it holds a run.
  explicit NamedFiles(const std::string& quarantine = "");
  ~NamedFiles();
  NamedFiles(const NamedFiles&) = delete;
  NamedFiles& operator=(const NamedFiles&) = delete;

  // A library of the walk begins, in `directory` (DOS).
  void libraryBegins(const std::string& directory);
  // A record of the current library names `disk`; `candidate` when the
  // sweep would remove it. Returns the index of the file it names (for
  // Candidate::named), or -1 when it names none that is there.
  int64_t record(const std::string& library, const std::string& disk, bool candidate);

  // Gives each candidate its disk state, host path and bytes, marks the
  // unavailable libraries and, unless `force`, takes their candidates out;
  // then adds up the bytes a sweep frees.
  void settle(Survey* survey, bool force) const;

 private:
  struct Place;
  struct Named;
  struct Library;
  DiskState stateOf(const Candidate& c, std::string* hostPath, uint64_t* bytes,
                    std::string* kept) const;

  std::string quarantine_;
  std::map<std::string, std::unique_ptr<Place>> places_;  // by host directory
  std::vector<Named> named_;
  // By identity: the same file however its directory is spelled.
  std::unordered_map<pc::FileIdentity, size_t, pc::FileIdentityHash> index_;
  std::vector<Library> libraries_;  // in walk order, as Survey::libraries
};

// One line on standard error for each library the walk passed over.
void warnMissingLibraries(const Survey& survey);

// One line on standard error for each unavailable library, ending in
// `outcome` (what becomes of its files).
void warnUnavailableLibraries(const Survey& survey, const char* outcome);

// Surveys the candidates of `limits`; `quarantine` and `force` as for
// NamedFiles and its settle().
bool surveyBbs(const Bbs& bbs, const Limits& limits, Survey* survey, std::string* error,
               const std::string& quarantine = "", bool force = true);

// The candidates as preview shows them: a table with their disk files'
// states, and one JSON item each.
std::string candidateTable(const std::vector<Candidate>& candidates);
Json candidateJson(const Candidate& candidate);

}  // namespace shelf
