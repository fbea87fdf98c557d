// The subcommands of shelf, the companion of sh_sw that previews a sweep,
// sweeps into a quarantine, puts a quarantined run back, finds the files
// that the database and the disk disagree on, plans removals for a disk
// budget, finds identical files and writes an HTML page of the libraries. Each does its whole job in the current
// directory and returns the exit code, after one line on standard error for
// anything that went wrong.
//
// A subcommand is one `defineX` function and one row of kSubcommands in
// shelf.cpp: defineX adds the subcommand's options and words to `command`
// (its description, and a footer with the longer help), binding them to its
// own settings, and returns the action that runs it once the whole command
// line has been read.
#pragma once

#include <functional>
#include <string>

#include "tools/common/command_line.h"

#include "tools/shelf/lock.h"

namespace shelf {

constexpr int kDone = 0;
constexpr int kUsageFault = 1;
constexpr int kFailure = 2;
constexpr int kRefused = 5;  // the brake held the sweep back
constexpr int kBudgetUnreachable = 6;  // the plan cannot reach its target
constexpr int kLocked = 7;   // another process holds the BBS's or the quarantine's lock

using Action = std::function<int()>;

// Runs shelf with its whole command line.
int runShelf(int argc, char** argv);

Action definePreview(CLI::App& command);
Action defineSweep(CLI::App& command);
Action defineRestore(CLI::App& command);
Action defineQuarantine(CLI::App& command);
Action defineOrphans(CLI::App& command);
Action defineRun(CLI::App& command);
Action definePlan(CLI::App& command);
Action defineDuplicates(CLI::App& command);
Action definePage(CLI::App& command);
Action defineFind(CLI::App& command);

// Messages: "shelf: TEXT" on standard error. A usage fault found after the
// command line was read adds the hint "try 'shelf COMMAND --help'".
int failure(const std::string& text);
int usageFault(const CLI::App& command, const std::string& text);
// Takes the lock of directory `dir` (see lock.h) without waiting: kDone
// when taken; otherwise one line and kLocked (another process holds it) or
// kFailure.
int lockOrSay(const std::string& dir, DirectoryLock* lock);
// The same, waiting up to `waitSeconds` for another holder to let go, and
// leaving the line in `message` instead of writing it.
int lockOrExplain(const std::string& dir, int waitSeconds, DirectoryLock* lock,
                  std::string* message);

}  // namespace shelf
