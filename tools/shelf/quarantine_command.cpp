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
    "       shelf quarantine purge [--older-than DAYS] [--force] DIR/<run>...\n"
    "\n"
    "list shows each run kept in DIR: when it ran, its limits, its state, and the\n"
    "files and bytes it still holds. purge deletes the named runs for good; with\n"
    "--older-than only those made more than DAYS days ago. Only a directory with\n"
    "a shelf manifest is deleted; anything else is named and left alone. A run\n"
    "that holds files never restored (a sweep never finished it, or restore put\n"
    "back only part of it) and a run whose manifest cannot be read are purged\n"
    "only with --force: finish it with 'shelf sweep' or undo it with 'shelf\n"
    "restore' first.\n";

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int list(const std::string& dir) {
  std::vector<std::string> runs;
  std::string error;
  if (!listRuns(dir, &runs, &error)) return failure(error);
  std::printf("%-18s  %-20s  %-15s  %6s  %6s  %6s  %14s\n", "RUN", "CREATED", "STATE", "-D", "-A",
              "FILES", "BYTES");
  for (const std::string& run : runs) {
    Manifest m;
    const int read = readManifest(run, &m, &error);
    if (read < 0) {
      warnUnreadableRun(run, error);
      continue;
    }
    if (read == 0) {
      std::printf("%-18s  %-20s  %s\n", baseName(run).c_str(), "", "stopped before removing anything");
      continue;
    }
    const Held held = heldFiles(run, m);
    std::printf("%-18s  %-20s  %-15s  %6d  %6d  %6" PRIu64 "  %14" PRIu64 "\n",
                baseName(run).c_str(), m.created.c_str(), shownState(m, held).c_str(),
                m.limits.downloads, m.limits.ageDays, held.files, held.bytes);
  }
  return std::fflush(stdout) == 0 ? kDone : failure("standard output: write failed");
}

// Why `run` may be purged only with --force; empty when it may go.
std::string needsForce(const std::string& run, const Manifest& m, const Held& held) {
  const std::string state = shownState(m, held);
  if (state != kRemovingState && state != kPartlyRestoredState) return "";
  const std::string why = state == kRemovingState ? "a sweep never finished it" : "it is partly restored";
  return run + ": " + why + "; it holds " + std::to_string(held.files) + " files (" +
         std::to_string(held.bytes) + " bytes) never restored, which purge would delete for good"
         " (--force does)";
}

}  // namespace

bool purgeRun(std::string run, const PurgeSettings& settings, PurgeOutcome* outcome,
              std::string* error) {
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  *outcome = PurgeOutcome();
  struct stat st{};
  if (!isRunName(baseName(run)) || ::lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = run + ": not a quarantine run; left alone";
    return false;
  }
  Manifest m;
  const int read = readManifest(run, &m, error);
  if (read == 0) {
    *error = run + ": holds no " + kManifestName + ", so it is not a run; left alone";
    return false;
  }
  const int64_t made = read > 0 ? m.createdUnix : runStampTime(baseName(run));
  if (settings.olderThan >= 0 && std::time(nullptr) - made < settings.olderThan * 86400) return true;
  if (read > 0) outcome->held = heldFiles(run, m);
  outcome->refused = read < 0 ? run + ": not a readable shelf run (" + *error + "); --force deletes it"
                              : needsForce(run, m, outcome->held);
  if (!outcome->refused.empty() && !settings.force) return true;
  outcome->refused.clear();
  outcome->purged = true;
  if (settings.dryRun) return true;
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
int purgeOne(std::string run, const PurgeSettings& settings) {
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  DirectoryLock lock;
  if (int code = lockOrSay(parentOf(run), &lock); code != kDone) return code;
  std::string error;
  PurgeOutcome outcome;
  if (!purgeRun(run, settings, &outcome, &error)) return failure(error);
  if (!outcome.refused.empty()) return failure(outcome.refused);
  if (outcome.purged) {
    std::printf("shelf: %s: purged, %" PRIu64 " files, %" PRIu64 " bytes\n", run.c_str(),
                outcome.held.files, outcome.held.bytes);
  } else {
    std::printf("shelf: %s: not older than %ld days; kept\n", run.c_str(), settings.olderThan);
  }
  return kDone;
}

int purge(const Arguments& args) {
  PurgeSettings settings;
  if (args.has("--older-than") &&
      !parseCount(args.value("--older-than"), 1000000, &settings.olderThan)) {
    return usageFault("quarantine", "--older-than needs a number of days");
  }
  settings.force = args.has("--force");
  if (args.words.size() < 2) return usageFault("quarantine", "purge needs the runs to delete");
  int worst = kDone;
  for (size_t i = 1; i < args.words.size(); ++i) {
    const int code = purgeOne(args.words[i], settings);
    if (code != kDone && worst != kLocked) worst = code;
  }
  return worst;
}

}  // namespace

int quarantineCommand(const std::vector<std::string>& words) {
  Arguments args;
  std::string error;
  if (!parseArguments(words, {{"--older-than", true}, {"--force", false}}, &args, &error)) {
    return usageFault("quarantine", error);
  }
  if (args.has("--help") || args.has("-h")) return showHelp(kQuarantineHelp);
  const std::string action = args.words.empty() ? "" : args.words[0];
  if (action == "list") {
    if (args.words.size() != 2 || args.has("--older-than") || args.has("--force")) {
      return usageFault("quarantine", "list takes one quarantine directory");
    }
    return list(args.words[1]);
  }
  if (action == "purge") return purge(args);
  return usageFault("quarantine", "list or purge?");
}

}  // namespace shelf
