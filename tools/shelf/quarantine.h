// The quarantine of shelf sweep. Each run lives in DIR/<run>/, <run> a
// sortable UTC time stamp (YYYYMMDD-HHMMSS, with -N added when two runs
// start in one second):
//   manifest.json   what the run removed (below); its "state" is "removing"
//                   from before the first record is deleted until every
//                   file is moved, then "complete"; "restored" once restore
//                   has put all of it back, "partly restored" when restore
//                   kept some of it in the quarantine (each file entry says
//                   whether it went back)
//   GALFILF.seq     the removed file records, in the sequential format, one
//                   per entry of "files" and in that order
//   GALFILK.seq     the removed keyword records, in the sequential format
//   LIBRARY/NAME    each removed disk file (a library whose name is not a
//                   plain name gets "unnamed-library-N" instead)
// A run directory without manifest.json was stopped before anything was
// removed. The manifest is written through a temporary file and renamed into
// place, so it is always whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/shelf/walk.h"

namespace shelf {

struct QuarantinedFile {
  std::string library;
  std::string disk;
  std::string directory;    // the library's DOS directory
  std::string origin;       // absolute host path of the disk file; empty when never touched
  std::string quarantined;  // LIBRARY/NAME within the run; empty when there was no file to move
  uint32_t position = 0;    // of the file record in GALFILF.DAT
  std::string walkKey;      // its key 1 value
  int32_t downloads = 0;
  int16_t age = 0;
  uint64_t bytes = 0;
  bool checked = false;     // crc32 holds the file's checksum
  uint32_t crc32 = 0;
  uint32_t keywords = 0;    // its keyword records in GALFILK.seq
  bool kept = false;        // its record changed before the run removed it: left alone
  bool restored = false;    // restore has put its records and its file back
};

struct Manifest {
  std::string state;       // one of the k...State texts below
  std::string created;     // ISO 8601 UTC
  int64_t createdUnix = 0;
  std::string bbs;         // the BBS directory the run was made in
  Limits limits;
  std::vector<QuarantinedFile> files;
};

constexpr char kRemovingState[] = "removing";
constexpr char kCompleteState[] = "complete";
constexpr char kRestoredState[] = "restored";
constexpr char kPartlyRestoredState[] = "partly restored";

constexpr char kManifestName[] = "manifest.json";
constexpr char kFileCopies[] = "GALFILF.seq";
constexpr char kKeywordCopies[] = "GALFILK.seq";

std::string manifestJson(const Manifest& manifest);
bool parseManifest(const std::string& text, Manifest* manifest, std::string* error);

// Reads DIR/<run>/manifest.json. 1 read, 0 there is none, -1 failure.
int readManifest(const std::string& run, Manifest* manifest, std::string* error);
bool writeManifest(const std::string& run, const Manifest& manifest, std::string* error);

// The files a run took and has not given back: entries neither kept nor
// restored, and of those the files still in the run with their bytes.
struct Unrestored {
  uint64_t entries = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
};
Unrestored unrestored(const std::string& run, const Manifest& manifest);

// A name of the run stamp's form.
bool isRunName(const std::string& name);

// Makes a new run directory in `dir` (made when missing), named for now.
bool makeRunDirectory(const std::string& dir, std::string* run, std::string* error);

// The run directories in `dir`, sorted by name (oldest first).
bool listRuns(const std::string& dir, std::vector<std::string>* runs, std::string* error);

// The quarantine subdirectory for a library's files.
std::string quarantineFolder(const std::string& library, size_t index);

// A quarantined LIBRARY/NAME that stays inside its run.
bool isQuarantinePath(const std::string& path);

struct Held {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The quarantined files still in the run.
Held heldFiles(const std::string& run, const Manifest& manifest);

struct PurgeOutcome {
  bool purged = false;  // false: not older than asked, kept
  Held held;            // what went with it
};

// Deletes the run `run` for good, as `shelf quarantine purge` does;
// `olderThan` in days, or negative for no age test. With `dryRun` only says
// whether it would. False with `error` for a directory that is not a run
// or a run a sweep left unfinished, both left alone, or a failed delete.
bool purgeRun(std::string run, long olderThan, bool dryRun, PurgeOutcome* outcome,
              std::string* error);

}  // namespace shelf
