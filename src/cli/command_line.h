// The program's command line: reads the options, rejects the combinations
// that are not allowed, shows the help, opens the report file and settles
// the switches for the library sweep. Usage faults end the run with exit
// code 3, a missing help file with 1, a report file that cannot be opened
// with 4.
#pragma once

#include "sweep/sweep.h"

// The option string of the program.
inline constexpr const char kOptionString[] = "adtL:A:D:Ki:x:o:?";

// The name of the help file, looked up in the current directory.
inline constexpr const char kHelpFileName[] = "SH_SW.TXT";

// What readCommandLine returns when the sweep is to run.
inline constexpr int kRunSweep = -1;

// full = 0: the short hint on standard error. full = 1: the text of the help
// file on standard output, then the paging advice. Returns false (having
// said so on standard error) when the help file cannot be opened or read.
bool showHelp(int full);

// Reads the options of `argv` and acts on them. Returns kRunSweep with
// `options` settled (its report stream open) when the sweep is to run;
// otherwise the exit code with which the run ends, every message written.
int readCommandLine(int argc, const char* const* argv, SweepOptions* options);

// The program's entry: reads the command line and runs the sweep. Ends the
// process.
[[noreturn]] void runCommandLine(int argc, const char* const* argv);
