// The library sweep: walks GALFILF.DAT library by library, writes the report
// and removes candidate files.
#pragma once

#include <cstdint>
#include <cstdio>

struct SweepOptions {
  int showDownloads = 0;   // -d
  int showAges = 0;        // -a
  int showTotals = 0;      // -t
  int listMode = 0;        // -L
  int killFiles = 0;       // -K
  int16_t ageLimit = 0;       // -A; 0 = no age test
  int16_t downloadLimit = 0;  // -D; 0 = no download test
  FILE* reportStream = nullptr;  // -o, or standard output (also when null)
  const char* reportName = nullptr;  // the -o file name, for messages; null for standard output
};

// Does the whole sweep and ends the run: exit code 0, or 2 when GALFILF.DAT
// holds no record, or 4 when the report (or standard output) could not be
// written out. Record manager failures end the run in the fatal report.
[[noreturn]] void runSweep(const SweepOptions& options);
