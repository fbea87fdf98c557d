// The front end of shelf: -C DIR, the subcommands, the general help.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/shelf/commands.h"
#include "tools/shelf/journal.h"

namespace shelf {
namespace {

constexpr char kDescription[] =
    "Works on the BBS file database (GALFILF.DAT, GALFILL.DAT, GALFILK.DAT) in the\n"
    "current directory, or in DIR with -C, choosing the same files as sh_sw.";

constexpr char kFooter[] =
    "'shelf COMMAND --help' tells more. Exit codes: 0 done, 1 usage fault,\n"
    "2 failure, 5 the sweep or plan was refused by its brake, 6 a plan cannot\n"
    "reach its target, 7 another shelf holds the BBS or the quarantine.";

// One row per command. `define` adds the command's options before parsing and hands back the
// action to run after it.
struct Subcommand {
  const char* name;
  const char* summary;
  Action (*define)(CLI::App& command);
  int usageCode = kUsageFault;  // find's 1 means "nothing found", as grep's
};

// The order matters beyond the help text: runShelf() fills its list of actions in this order and
// uses the same index to find a row's usageCode.
constexpr Subcommand kSubcommands[] = {
    {"preview", "what a sweep with these limits would remove and free", definePreview},
    {"sweep", "remove them as sh_sw -K does, keeping everything in a quarantine run",
     defineSweep},
    {"restore", "put a quarantined run back", defineRestore},
    {"find", "which quarantine run holds a file, and where it is now", defineFind, kFailure},
    {"quarantine", "list the runs kept in a quarantine, or delete runs for good",
     defineQuarantine},
    {"orphans", "disk files no record names, records whose file is gone", defineOrphans},
    {"run", "the nightly maintenance the policy file shelf.toml asks for", defineRun},
    {"plan", "the files to remove to stay within a disk budget", definePlan},
    {"duplicates", "sets of identical files, across libraries", defineDuplicates},
    {"page", "one HTML page of the libraries: bytes, ages, downloads, candidates, runs",
     definePage},
};

}  // namespace

// Returns kFailure so that a caller can print and leave in one statement. The priority is set
// before the print because it applies to the line that follows.
int failure(const std::string& text) {
  nextLineAt(Priority::kError);
  std::fprintf(stderr, "shelf: %s\n", text.c_str());
  return kFailure;
}

int usageFault(const CLI::App& command, const std::string& text) {
  return toolcli::usageFault(command, text, kUsageFault);
}

// Prints nothing: the text stays in `message` for the caller, and the code tells a lock held
// elsewhere (kLocked) from one that failed (kFailure).
int lockOrExplain(const std::string& dir, int waitSeconds, DirectoryLock* lock,
                  std::string* message) {
  switch (lockDirectory(dir, waitSeconds, lock, message)) {
    case LockOutcome::kTaken: return kDone;
    case LockOutcome::kBusy: return kLocked;
    case LockOutcome::kFailed: break;
  }
  return kFailure;
}

// Does not wait for the lock. It returns lockOrExplain()'s code rather than failure()'s, so a busy
// directory still ends as kLocked.
int lockOrSay(const std::string& dir, DirectoryLock* lock) {
  std::string message;
  const int code = lockOrExplain(dir, 0, lock, &message);
  if (code != kDone) failure(message);
  return code;
}

int runShelf(int argc, char** argv) {
  useJournalPriorities();
  CLI::App app(kDescription, "shelf");
  toolcli::setUpTool(app);
  app.footer(kFooter);
  app.require_subcommand(1);
  std::vector<std::string> directories;
  // Each -C takes one value; otherwise a vector option would also swallow the words after it, such
  // as the command's name.
  app.add_option("-C", directories, "work in DIR (given again, relative to the one before)")
      ->type_name("DIR")
      ->allow_extra_args(false);
  // -C and --version also after the command: `shelf restore -C DIR RUN`.
  app.fallthrough();
  std::vector<std::pair<CLI::App*, Action>> actions;
  for (const Subcommand& s : kSubcommands) {
    CLI::App* command = app.add_subcommand(s.name, s.summary);
    actions.emplace_back(command, s.define(*command));
  }
  // A negative code means parsing went well and the run goes on; zero or more is an exit code, as
  // after a help request.
  if (int code = toolcli::parseCommandLine(app, argc, argv, kUsageFault); code >= 0) {
    // A command can count as parsed even when its own options were at fault. A bad option to find
    // thus gives kFailure, while a fault before any command keeps kUsageFault.
    for (size_t i = 0; code == kUsageFault && i < actions.size(); ++i) {
      if (actions[i].first->parsed()) return kSubcommands[i].usageCode;
    }
    return code;
  }
  // `-C a -C b` ends in a/b, since each step starts from the one before. This comes before the
  // action so that its relative paths start from there, and a step that fails stops the run with
  // no action taken.
  for (const std::string& directory : directories) {
    if (::chdir(directory.c_str()) != 0) return failure(directory + ": " + std::strerror(errno));
  }
  // require_subcommand(1) lets exactly one command through, so the first one found parsed is the
  // one asked for.
  for (const auto& [command, action] : actions) {
    if (command->parsed()) return action();
  }
  return usageFault(app, "no command given");
}

}  // namespace shelf
