// The quarantine of shelf sweep. Each run lives in DIR/<run>/, <run> a
// sortable UTC time stamp (YYYYMMDD-HHMMSS, with -N added when two runs
// start in one second):
//   manifest.json   what the run removed (below); its "state" is "removing"
//                   from before the first record is deleted until every
//                   file is moved, then "complete"; "restored" once restore
//                   has put all of it back, "partly restored" when restore
//                   kept some of it in the quarantine (each file entry says
//                   whether it went back); "made" says how the run was
//                   made (absent in runs of an earlier shelf)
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/own_files.h"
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
  std::string storedDate;   // its record's stored date; empty in runs of an earlier shelf
  int32_t downloads = 0;
  int16_t age = 0;
  uint64_t bytes = 0;
  bool checked = false;     // crc32 holds the file's checksum
  uint32_t crc32 = 0;
  uint32_t keywords = 0;    // its keyword records in GALFILK.seq
  uint32_t twinsKept = 0;   // other records of its library and name the sweep left in GALFILF.DAT
  bool kept = false;        // its record changed before the run removed it: left alone
  bool restored = false;    // restore has put its records and its file back
};

// How a quarantine run was made: by a sweep with -D and -A, by a sweep of a
// saved plan, or by the nightly `shelf run` of a policy file (with its
// limits, or the plan of its budget). Runs of an earlier shelf did not say.
enum class MadeBy { kUnrecorded, kLimits, kPlan, kPolicy };

// What the planner was asked for, when it chose the run's files.
struct PlanTarget {
  std::optional<uint64_t> keepUnder;  // bytes
  std::optional<uint64_t> low;
  std::optional<uint64_t> free;
  bool duplicates = false;
};

struct Provenance {
  MadeBy by = MadeBy::kUnrecorded;
  std::string policy;               // the policy file's absolute path, for kPolicy
  std::optional<PlanTarget> plan;   // for kPlan, and kPolicy when a plan chose
};

struct Manifest {
  std::string state;       // one of the k...State texts below
  std::string created;     // ISO 8601 UTC
  int64_t createdUnix = 0;
  std::string bbs;         // the BBS directory the run was made in
  Limits limits;           // -D and -A: the sweep's, or the plan's
  Provenance made;
  std::vector<QuarantinedFile> files;
};

constexpr char kRemovingState[] = "removing";
constexpr char kCompleteState[] = "complete";
constexpr char kRestoredState[] = "restored";
constexpr char kPartlyRestoredState[] = "partly restored";

inline constexpr const char* kManifestName = kRunManifestName;
inline constexpr const char* kFileCopies = kRunFileCopiesName;
constexpr char kKeywordCopies[] = "GALFILK.seq";

// "limits", "plan" or "policy", as the manifest names them; "" for kUnrecorded.
const char* madeByName(MadeBy by);

// The stored date field of a file record copy, up to its NUL.
std::string storedDateOfCopy(const std::string& fileRecord);

std::string manifestJson(const Manifest& manifest);
bool parseManifest(const std::string& text, Manifest* manifest, std::string* error);

// Reads the manifest `text` for a search, quickly: its members and, of its
// entries, those whose line `mayMatch` accepts (`indexes` their places in
// "files", `entries` how many it has), each read as strictly as
// parseManifest reads it; the others are not read at all. A manifest not laid
// out one entry to a line, as manifestJson writes it, or one where a line
// does not read, is read whole, and each of its entries is given.
bool parseManifestEntries(const std::string& text,
                          const std::function<bool(std::string_view line)>& mayMatch,
                          Manifest* manifest, std::vector<size_t>* indexes, size_t* entries,
                          std::string* error);

// Reads DIR/<run>/manifest.json. 1 read, 0 there is none, -1 failure.
int readManifest(const std::string& run, Manifest* manifest, std::string* error);
bool writeManifest(const std::string& run, const Manifest& manifest, std::string* error);

// The time (seconds since 1970, UTC) a run's name stamps; 0 for a name not
// of the stamp's form.
int64_t runStampTime(const std::string& name);

// One line on standard error for a run whose manifest cannot be read, which
// is then passed over.
void warnUnreadableRun(const std::string& run, const std::string& error);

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

// The quarantined files still in the run that were never restored (of
// entries neither kept nor restored).
Held heldFiles(const std::string& run, const Manifest& manifest);

// What a run took and where it is now, by its manifest's entries.
struct QuarantineRunTally {
  uint64_t swept = 0;     // entries the sweep removed (not kept)
  uint64_t bytes = 0;     // their bytes as the sweep saw them
  uint64_t restored = 0;  // put back by restore
  uint64_t left = 0;      // neither kept nor restored: still in the quarantine
  Held held;              // of `left`, the disk files still in the run
};

QuarantineRunTally tallyQuarantineRun(const std::string& run, const Manifest& manifest);

// The state a run is shown with: a restored run that still holds files
// is partly restored.
std::string shownState(const Manifest& manifest, const Held& held);

struct PurgeSettings {
  long olderThan = -1;  // days; negative: no age test
  bool force = false;   // also a run that holds files never restored, or is unreadable
  bool dryRun = false;  // only say whether it would go
};

struct PurgeOutcome {
  bool purged = false;  // false: kept, because of its age or of `refused`
  std::string refused;  // why it takes --force: a run a sweep never finished, one
                        // partly restored, one whose manifest cannot be read
  Held held;            // what went with it
};

// Deletes the run `run` for good, as `shelf quarantine purge` does: only a
// directory with a run's name (not a symlink) that holds a shelf manifest,
// and with --older-than only one made that long ago. False with `error` for
// anything else, left alone, or a failed delete.
bool purgeRun(std::string run, const PurgeSettings& settings, PurgeOutcome* outcome,
              std::string* error);

}  // namespace shelf
