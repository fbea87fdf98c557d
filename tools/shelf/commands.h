// The subcommands of shelf, the companion of sh_sw that previews a sweep,
// sweeps into a quarantine, puts a quarantined run back, finds the files
// that the database and the disk disagree on, plans removals for a disk
// budget and finds identical files. Each takes the words after its
// name, does its whole job in the current directory and returns the exit
// code, after one line on standard error for anything that went wrong.
#pragma once

#include <string>
#include <vector>

#include "tools/shelf/lock.h"

namespace shelf {

constexpr int kDone = 0;
constexpr int kUsageFault = 1;
constexpr int kFailure = 2;
constexpr int kRefused = 5;  // the brake held the sweep back
constexpr int kBudgetUnreachable = 6;  // the plan cannot reach its target
constexpr int kLocked = 7;   // another process holds the BBS's or the quarantine's lock

// Runs shelf with its whole command line.
int runShelf(int argc, char** argv);

int previewCommand(const std::vector<std::string>& args);
int sweepCommand(const std::vector<std::string>& args);
int restoreCommand(const std::vector<std::string>& args);
int quarantineCommand(const std::vector<std::string>& args);
int orphansCommand(const std::vector<std::string>& args);
int runCommand(const std::vector<std::string>& args);
int planCommand(const std::vector<std::string>& args);
int duplicatesCommand(const std::vector<std::string>& args);

// Messages: "shelf: TEXT" on standard error; the usage fault adds the hint
// "try 'shelf COMMAND --help'".
int failure(const std::string& text);
int usageFault(const std::string& command, const std::string& text);
// Takes the lock of directory `dir` (see lock.h) without waiting: kDone
// when taken; otherwise one line and kLocked (another process holds it) or
// kFailure.
int lockOrSay(const std::string& dir, DirectoryLock* lock);
// The same, waiting up to `waitSeconds` for another holder to let go, and
// leaving the line in `message` instead of writing it.
int lockOrExplain(const std::string& dir, int waitSeconds, DirectoryLock* lock,
                  std::string* message);
// Shows a help text on standard output; exit code 0.
int showHelp(const char* text);

}  // namespace shelf
