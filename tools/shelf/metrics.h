// The metrics of a nightly run in the Prometheus text exposition format, for
// the textfile folder of a node exporter: when the run ended and when the
// last one that succeeded did, its exit code and duration, what it
// quarantined, purged and gave back by compact, and what each library holds.
// Every sample carries the label bbs (the BBS directory); the libraries'
// also library, their code page 437 names written in UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shelf {

struct LibraryHolding {
  std::string name;    // as GALFILL.DAT holds it: code page 437 bytes
  uint64_t files = 0;  // its file records
  uint64_t bytes = 0;  // of the disk files they name
};

struct RunMetrics {
  std::string bbs;                   // the BBS directory
  double endedAt = 0;                // seconds since 1970
  std::optional<double> lastSuccess; // the end of the last run that exited 0
  int exitCode = 0;
  double seconds = 0;
  uint64_t quarantinedFiles = 0, quarantinedBytes = 0;
  uint64_t purgedRuns = 0, purgedFiles = 0, purgedBytes = 0;
  uint64_t compactFreedBytes = 0;
  std::vector<LibraryHolding> libraries;  // empty when they were not counted
};

// The metrics file's text.
std::string metricsText(const RunMetrics& metrics);

// The last success of `bbs` that a metrics file written before holds, or
// none when `text` has no such sample.
std::optional<double> lastSuccessIn(const std::string& text, const std::string& bbs);

// Writes the metrics to `path` through a temporary beside it, renamed into
// place, so that a reader never sees half a file. The last success is
// carried over from the file there before when this run did not succeed.
bool writeMetrics(const std::string& path, RunMetrics metrics, std::string* error);

}  // namespace shelf
