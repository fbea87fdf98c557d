// shelf quarantine list|purge: the runs kept in a quarantine directory, and
// deleting runs for good.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tools/shelf/arguments.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/quarantine.h"

namespace shelf {

namespace {

constexpr char kQuarantineHelp[] =
    "usage: shelf quarantine list DIR\n"
    "       shelf quarantine purge [--older-than DAYS] DIR/<run>...\n"
    "\n"
    "list shows each run kept in DIR: when it ran, its limits, its state, and the\n"
    "files and bytes it still holds. purge deletes the named runs for good; with\n"
    "--older-than only those made more than DAYS days ago. A run a sweep left\n"
    "unfinished is never purged: finish it with 'shelf sweep' or undo it with\n"
    "'shelf restore' first.\n";

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int list(const std::string& dir) {
  std::vector<std::string> runs;
  std::string error;
  if (!listRuns(dir, &runs, &error)) return failure(error);
  std::printf("%-18s  %-20s  %-8s  %6s  %6s  %6s  %14s\n", "RUN", "CREATED", "STATE", "-D", "-A",
              "FILES", "BYTES");
  for (const std::string& run : runs) {
    Manifest m;
    const int read = readManifest(run, &m, &error);
    if (read < 0) {
      std::fprintf(stderr, "shelf: %s\n", error.c_str());
      continue;
    }
    if (read == 0) {
      std::printf("%-18s  %-20s  %s\n", baseName(run).c_str(), "", "stopped before removing anything");
      continue;
    }
    const Held held = heldFiles(run, m);
    std::printf("%-18s  %-20s  %-8s  %6d  %6d  %6" PRIu64 "  %14" PRIu64 "\n",
                baseName(run).c_str(), m.created.c_str(), m.state.c_str(), m.limits.downloads,
                m.limits.ageDays, held.files, held.bytes);
  }
  return std::fflush(stdout) == 0 ? kDone : failure("standard output: write failed");
}

}  // namespace

bool purgeRun(std::string run, long olderThan, bool dryRun, PurgeOutcome* outcome,
              std::string* error) {
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  Manifest m;
  const int read = readManifest(run, &m, error);
  if (read < 0) return false;
  if (!isRunName(baseName(run)) || (read == 0 && !std::filesystem::is_directory(run))) {
    *error = run + ": not a quarantine run; left alone";
    return false;
  }
  if (read == 1 && m.state == "removing") {
    *error = run + ": unfinished; finish it with 'shelf sweep' or undo it with 'shelf restore'";
    return false;
  }
  *outcome = PurgeOutcome();
  if (read == 1 && olderThan >= 0 && std::time(nullptr) - m.createdUnix < olderThan * 86400) {
    return true;
  }
  outcome->held = read == 1 ? heldFiles(run, m) : Held{};
  outcome->purged = true;
  if (dryRun) return true;
  std::error_code code;
  std::filesystem::remove_all(run, code);
  if (code) {
    *error = run + ": " + code.message();
    return false;
  }
  return true;
}

namespace {

// Deletes one run under its quarantine's lock. Returns the exit code, after
// one line for what was done or refused.
int purgeOne(std::string run, long olderThan) {
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  DirectoryLock lock;
  if (int code = lockOrSay(parentOf(run), &lock); code != kDone) return code;
  std::string error;
  PurgeOutcome outcome;
  if (!purgeRun(run, olderThan, false, &outcome, &error)) return failure(error);
  if (outcome.purged) {
    std::printf("shelf: %s: purged, %" PRIu64 " files, %" PRIu64 " bytes\n", run.c_str(),
                outcome.held.files, outcome.held.bytes);
  } else {
    std::printf("shelf: %s: not older than %ld days; kept\n", run.c_str(), olderThan);
  }
  return kDone;
}

int purge(const Arguments& args) {
  long olderThan = -1;
  if (args.has("--older-than") && !parseCount(args.value("--older-than"), 1000000, &olderThan)) {
    return usageFault("quarantine", "--older-than needs a number of days");
  }
  if (args.words.size() < 2) return usageFault("quarantine", "purge needs the runs to delete");
  int worst = kDone;
  for (size_t i = 1; i < args.words.size(); ++i) {
    const int code = purgeOne(args.words[i], olderThan);
    if (code != kDone && worst != kLocked) worst = code;
  }
  return worst;
}

}  // namespace

int quarantineCommand(const std::vector<std::string>& words) {
  Arguments args;
  std::string error;
  if (!parseArguments(words, {{"--older-than", true}}, &args, &error)) {
    return usageFault("quarantine", error);
  }
  if (args.has("--help") || args.has("-h")) return showHelp(kQuarantineHelp);
  const std::string action = args.words.empty() ? "" : args.words[0];
  if (action == "list") {
    if (args.words.size() != 2 || args.has("--older-than")) {
      return usageFault("quarantine", "list takes one quarantine directory");
    }
    return list(args.words[1]);
  }
  if (action == "purge") return purge(args);
  return usageFault("quarantine", "list or purge?");
}

}  // namespace shelf
