// The front end of shelf: -C DIR, the subcommand, the general help.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/shelf/commands.h"

namespace shelf {
namespace {

constexpr char kHelp[] =
    "usage: shelf [-C DIR] COMMAND [OPTIONS]\n"
    "\n"
    "Works on the BBS file database (GALFILF.DAT, GALFILL.DAT, GALFILK.DAT) in the\n"
    "current directory, or in DIR with -C, choosing the same files as sh_sw.\n"
    "\n"
    "  preview [-D N] [-A N] [--format text|csv|json]\n"
    "                       what a sweep with these limits would remove and free\n"
    "  sweep -D N -A N --quarantine DIR [--max-share P] [--force]\n"
    "                       removes them as sh_sw -K does, keeping everything in\n"
    "                       DIR/<run>/ so that the run can be undone\n"
    "  restore DIR/<run>    puts a quarantined run back\n"
    "  quarantine list DIR  the runs kept in DIR\n"
    "  quarantine purge [--older-than DAYS] [--force] DIR/<run>...\n"
    "                       deletes quarantined runs for good\n"
    "  orphans [--format text|csv|json]\n"
    "                       disk files no record names, records whose file is gone\n"
    "  run [--check] [--dry-run] [--format text|json] [--config FILE]\n"
    "                       the nightly maintenance that the policy file\n"
    "                       shelf.toml asks for: sweep, then purge of old runs\n"
    "  plan --keep-under SIZE [--low SIZE] | --free SIZE [--save PLAN.json] ...\n"
    "                       the files to remove to stay within a disk budget\n"
    "  sweep --plan PLAN.json --quarantine DIR [--force]\n"
    "                       removes exactly a saved plan's files\n"
    "  duplicates [--format text|csv|json]\n"
    "                       sets of identical files, across libraries\n"
    "\n"
    "'shelf COMMAND --help' tells more. Exit codes: 0 done, 1 usage fault,\n"
    "2 failure, 5 the sweep or plan was refused by its brake, 6 a plan cannot\n"
    "reach its target, 7 another shelf holds the BBS or the quarantine.\n";

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

constexpr Command kCommands[] = {
    {"preview", previewCommand}, {"sweep", sweepCommand},     {"restore", restoreCommand},
    {"quarantine", quarantineCommand}, {"orphans", orphansCommand}, {"run", runCommand},
    {"plan", planCommand},             {"duplicates", duplicatesCommand},
};

}  // namespace

int failure(const std::string& text) {
  std::fprintf(stderr, "shelf: %s\n", text.c_str());
  return kFailure;
}

int usageFault(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "shelf: %s\ntry 'shelf %s--help'\n", text.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return kUsageFault;
}

int lockOrExplain(const std::string& dir, int waitSeconds, DirectoryLock* lock,
                  std::string* message) {
  switch (lockDirectory(dir, waitSeconds, lock, message)) {
    case LockOutcome::kTaken: return kDone;
    case LockOutcome::kBusy: return kLocked;
    case LockOutcome::kFailed: break;
  }
  return kFailure;
}

int lockOrSay(const std::string& dir, DirectoryLock* lock) {
  std::string message;
  const int code = lockOrExplain(dir, 0, lock, &message);
  if (code != kDone) failure(message);
  return code;
}

int showHelp(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? kDone : kFailure;
}

int runShelf(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t at = 0;
  while (at < args.size() && args[at] == "-C") {
    if (at + 1 >= args.size()) return usageFault("", "-C needs a directory");
    if (::chdir(args[at + 1].c_str()) != 0) {
      return failure(args[at + 1] + ": " + std::strerror(errno));
    }
    at += 2;
  }
  if (at >= args.size()) return usageFault("", "no command given");
  const std::string name = args[at];
  if (name == "--help" || name == "-h" || name == "help") return showHelp(kHelp);
  for (const Command& command : kCommands) {
    if (name == command.name) {
      return command.run(std::vector<std::string>(args.begin() + static_cast<long>(at) + 1,
                                                  args.end()));
    }
  }
  return usageFault("", "unknown command " + name);
}

}  // namespace shelf
