// Helpers of the shelf tests: running shelf, sh_sw and python3 in a BBS
// directory, and the candidates each program reports.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/reliability/harness.h"

namespace shelftest {

using reliability::RunResult;

// Runs a built program (shelf, sh_sw, recutil) with `args` in `dir`.
RunResult runIn(const std::string& dir, const std::string& program,
                const std::vector<std::string>& args);

// Runs python3 with `script` on standard input `input`; its standard output.
std::string python(const std::string& script, const std::string& input);

// "LIBRARY/FILE downloads age" per candidate of sh_sw -d -a with `limits`.
std::vector<std::string> shSwCandidates(const std::string& dir, const std::vector<std::string>& limits);
// The same lines from shelf preview --format json.
std::vector<std::string> previewCandidates(const std::string& dir,
                                           const std::vector<std::string>& limits);
// The same lines from the "candidates" of a JSON document (preview's, or
// shelf run --dry-run's).
std::vector<std::string> previewCandidatesOf(const std::string& json);

// The records of the three databases (recutil save, insertion order).
std::map<std::string, std::vector<std::string>> databases(const std::string& dir);
// The same, each sorted: equal when the files hold the same records.
std::map<std::string, std::vector<std::string>> sortedDatabases(const std::string& dir);
// The library directories' files (path -> bytes), the databases left out.
std::map<std::string, std::string> diskFiles(const std::string& dir);

// Every entry below `root` (as reliability::snapshot) but the engine's
// journals, which come and go with any reader.
std::map<std::string, std::string> filesAndRecords(const std::string& root);

// The runs in quarantine `dir` that have a manifest, newest first.
std::vector<std::string> runsWithManifest(const std::string& dir);

// Rewrites the manifest of `run` with the Python statements `edit` on `m`.
void editManifest(const std::string& run, const std::string& edit);

// The tests' own shelf (shelf_hooked.cpp) started in `dir`, stopping at the
// pause point `point` (see tools/shelf/test_hook.h) until go(). reached() waits for it to get there
// and is false when it ended or did not arrive within a minute.
class PausedShelf {
 public:
  PausedShelf(const std::string& dir, const std::vector<std::string>& args, const std::string& point);
  ~PausedShelf();
  PausedShelf(const PausedShelf&) = delete;
  PausedShelf& operator=(const PausedShelf&) = delete;
  bool reached();
  void go();           // lets it go on
  RunResult finish();  // lets it go on and waits for its end
  pid_t pid() const { return pid_; }

 private:
  reliability::TempDir signals_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Sets the download count of the file record of `library`/`disk` (the
// first, in insertion order).
void setDownloads(const std::string& bbs, const std::string& library, const std::string& disk,
                  const std::string& downloads);

}  // namespace shelftest
