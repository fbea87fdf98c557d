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

struct Held {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The quarantined files still in the run.
Held heldFiles(const std::string& run, const Manifest& manifest) {
  Held held;
  for (const QuarantinedFile& f : manifest.files) {
    struct stat st{};
    if (f.quarantined.empty() || ::lstat((run + "/" + f.quarantined).c_str(), &st) != 0) continue;
    ++held.files;
    held.bytes += static_cast<uint64_t>(st.st_size);
  }
  return held;
}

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

// Deletes one run; `olderThan` in days, or negative for no age test.
// Returns the exit code, after one line for anything refused.
int purgeRun(std::string run, long olderThan) {
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  DirectoryLock lock;
  if (int code = lockOrSay(parentOf(run), &lock); code != kDone) return code;
  std::string error;
  Manifest m;
  const int read = readManifest(run, &m, &error);
  if (read < 0) return failure(error);
  if (!isRunName(baseName(run)) || (read == 0 && !std::filesystem::is_directory(run))) {
    return failure(run + ": not a quarantine run; left alone");
  }
  if (read == 1 && m.state == "removing") {
    return failure(run + ": unfinished; finish it with 'shelf sweep' or undo it with 'shelf restore'");
  }
  if (read == 1 && olderThan >= 0 && std::time(nullptr) - m.createdUnix < olderThan * 86400) {
    std::printf("shelf: %s: not older than %ld days; kept\n", run.c_str(), olderThan);
    return kDone;
  }
  const Held held = read == 1 ? heldFiles(run, m) : Held{};
  std::error_code code;
  std::filesystem::remove_all(run, code);
  if (code) return failure(run + ": " + code.message());
  std::printf("shelf: %s: purged, %" PRIu64 " files, %" PRIu64 " bytes\n", run.c_str(),
              held.files, held.bytes);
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
    const int code = purgeRun(args.words[i], olderThan);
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
