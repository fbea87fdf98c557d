// Runs a built program as a child process and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int exitCode = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `path` with the argument vector `args` (element 0 included) in the
// directory `directory`, with standard input empty and no controlling
// terminal, and waits for it to end.
// With `oneStream`, standard error goes into the same pipe as standard
// output (as "2>&1" does), and `out` holds both in the order written.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& directory, bool oneStream = false);
