// shelf quarantine list|purge: the runs kept in a quarantine directory, and
// deleting runs for good.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/output.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/quarantined_files.h"

namespace shelf {

namespace {

// Lists and purges quarantine runs, both as subcommands of one command line. Parsing fills option
// values shared with the returned action, which then picks purging, the files of one run, or the
// table of runs. Listing skips a run it cannot read with a warning, while purging handles each
// named run separately under the lock of the run's parent directory. The decision whether a run
// may go is made apart from the printing: it reports through an outcome, which the caller turns
// into one line and an exit code.
constexpr char kListHelp[] =
    "Shows each run kept in DIR: when it ran, its state, how it was made (the\n"
    "limits, a plan and its budget, or the policy), the files and bytes it\n"
    "took, how many of them restore put back and how many are left, and its\n"
    "BBS. With RUN (its name in DIR), the files of that run instead, with the\n"
    "columns of 'shelf find'.";

constexpr char kPurgeHelp[] =
    "Deletes the named runs for good; with --older-than only those made more\n"
    "than N days ago. Only a directory with a shelf manifest is deleted;\n"
    "anything else is named and left alone. A run that holds files never\n"
    "restored (a sweep never finished it, or restore put back only part of it)\n"
    "and a run whose manifest cannot be read are purged only with --force:\n"
    "finish it with 'shelf sweep' or undo it with 'shelf restore' first.";

// The part after the last slash. A path ending in a slash gives an empty name, so callers that
// take paths from the command line strip trailing slashes first.
std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One row of the table of runs; `m` unset for a run stopped before it
// removed anything.
std::vector<std::string> runRow(const std::string& run, const Manifest* m) {
  // This row has three cells where others have nine; alignedTable sizes columns from the cells
  // present, so short rows are fine.
  if (m == nullptr) return {baseName(run), "", "stopped before removing anything"};
  const QuarantineRunTally t = tallyQuarantineRun(run, *m);
  return {baseName(run), m->created, shownState(*m, t.held), howMade(*m),
          std::to_string(t.swept), std::to_string(t.bytes), std::to_string(t.restored),
          std::to_string(t.left), m->bbs};
}

int listTheRuns(const std::string& dir) {
  std::vector<std::string> runs;
  std::string error;
  if (!listRuns(dir, &runs, &error)) return failure(error);
  std::vector<std::vector<std::string>> rows = {
      {"RUN", "CREATED", "STATE", "HOW", "FILES", "BYTES", "RESTORED", "LEFT", "BBS"}};
  for (const std::string& run : runs) {
    // Declared inside the loop so that nothing of one run's manifest carries over into the next.
    Manifest m;
    // Negative means the manifest cannot be read, zero that there is none, positive that it was
    // read. Only the first is left out of the table.
    const int read = readManifest(run, &m, &error);
    if (read < 0) {
      warnUnreadableRun(run, error);
      continue;
    }
    rows.push_back(runRow(run, read > 0 ? &m : nullptr));
  }
  // The four counts are aligned right. BBS, the ninth column, lies past the end of this list and
  // so is aligned left.
  return writeOut(alignedTable(rows, {false, false, false, false, true, true, true, true}))
             ? kDone
             : failure("standard output: write failed");
}

// The files of one run: RUN is its name in DIR, or DIR/RUN.
int listRunFiles(const std::string& dir, const std::string& run, Format format) {
  const std::string path = run.find('/') == std::string::npos ? dir + "/" + run : run;
  // Parents are compared as absolute paths, so DIR may be relative: with DIR "q", both "X" and
  // "q/X" lead to q/X, while "other/X" is refused.
  if (!isQuarantineRunName(baseName(path)) || absolutePath(parentOf(path)) != absolutePath(dir)) {
    return failure(run + ": not a run of " + dir);
  }
  FoundFiles found;
  std::string error;
  if (!quarantinedFilesOf(path, &found, &error)) return failure(error);
  return writeOut(foundFilesReport(found, format)) ? kDone : failure("standard output: write failed");
}

// Why `run` may be purged only with --force; empty when it may go.
std::string needsForce(const std::string& run, const Manifest& m, const Held& held) {
  const std::string state = shownState(m, held);
  // Only these two states can leave files that exist nowhere but in the run; any other state
  // returns empty, whatever `held` counts.
  if (state != kRemovingState && state != kPartlyRestoredState) return "";
  const std::string why = state == kRemovingState ? "a sweep never finished it" : "it is partly restored";
  return run + ": " + why + "; it holds " + std::to_string(held.files) + " files (" +
         std::to_string(held.bytes) + " bytes) never restored, which purge would delete for good"
         " (--force does)";
}

}  // namespace

// False means an error, with `error` set. True has three outcomes: `refused` holds text when the
// run needs --force, `purged` is set when it went (or would, in a dry run), and neither when the
// run is too young.
bool purgeRun(std::string run, const PurgeSettings& settings, PurgeOutcome* outcome,
              std::string* error) {
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  *outcome = PurgeOutcome();
  struct stat st{};
  // lstat does not follow a link, so a symbolic link to a run is turned away. The trailing slashes
  // had to go first, since "link/" would be resolved to its target.
  if (!isQuarantineRunName(baseName(run)) || ::lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = run + ": not a quarantine run; left alone";
    return false;
  }
  Manifest m;
  const int read = readManifest(run, &m, error);
  if (read == 0) {
    *error = run + ": holds no " + kManifestName + ", so it is not a run; left alone";
    return false;
  }
  // An unreadable manifest gives no creation time, so the time stamp in the run's name stands in
  // for the age test.
  const int64_t made = read > 0 ? m.createdUnix : runStampTime(baseName(run));
  // A negative `olderThan` turns the test off. With 30, a run made less than 2,592,000 seconds ago
  // is kept, and this comes before the --force question, so a young run is never reported as
  // refused.
  if (settings.olderThan >= 0 && std::time(nullptr) - made < settings.olderThan * 86400) return true;
  // Counted before deletion, because the caller prints these numbers afterwards.
  if (read > 0) outcome->held = heldFiles(run, m);
  outcome->refused = read < 0 ? run + ": not a readable shelf run (" + *error + "); --force deletes it"
                              : needsForce(run, m, outcome->held);
  if (!outcome->refused.empty() && !settings.force) return true;
  // With --force the reason no longer counts; left in place, purgeOne would report a failure for a
  // run that was deleted.
  outcome->refused.clear();
  outcome->purged = true;
  if (settings.dryRun) return true;
  std::error_code code;
  // The error_code form reports a failure instead of throwing. Part of the run may already be gone
  // by then.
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
  // Locked before purgeRun reads the manifest, so the decision and the deletion rest on the same
  // state.
  if (int code = lockOrSay(parentOf(run), &lock); code != kDone) return code;
  std::string error;
  PurgeOutcome outcome;
  if (!purgeRun(run, settings, &outcome, &error)) return failure(error);
  if (!outcome.refused.empty()) return failure(outcome.refused);
  if (outcome.purged) {
    std::printf("shelf: %s: purged, %" PRIu64 " files, %" PRIu64 " bytes\n", run.c_str(),
                outcome.held.files, outcome.held.bytes);
  } else {
    // Reached only through the age test, the one way purgeRun succeeds with neither flag nor
    // reason set.
    std::printf("shelf: %s: not older than %ld days; kept\n", run.c_str(), settings.olderThan);
  }
  return kDone;
}

int purge(const PurgeSettings& settings, const std::vector<std::string>& runs) {
  int worst = kDone;
  for (const std::string& run : runs) {
    const int code = purgeOne(run, settings);
    // A failing run does not stop the rest. kLocked sticks once seen; otherwise the last failure
    // is the exit code.
    if (code != kDone && worst != kLocked) worst = code;
  }
  return worst;
}

}  // namespace

Action defineQuarantine(CLI::App& command) {
  command.require_subcommand(1);
  command.footer("'shelf quarantine COMMAND --help' tells more.");
  CLI::App* listCommand = command.add_subcommand("list", "the runs kept in a quarantine DIR");
  listCommand->footer(kListHelp);
  // Shared pointers, because the options write through references during parsing and the action
  // reads the values later, both after this function has returned.
  auto dir = std::make_shared<std::string>();
  auto listed = std::make_shared<std::string>();
  auto format = std::make_shared<Format>(Format::kText);
  listCommand->add_option("dir", *dir, "the quarantine directory")->type_name("DIR")->required();
  listCommand->add_option("run", *listed, "list the files of this run")->type_name("RUN");
  addFormatOption(*listCommand, format.get());

  CLI::App* purgeCommand = command.add_subcommand("purge", "delete quarantined runs for good");
  purgeCommand->footer(kPurgeHelp);
  auto settings = std::make_shared<PurgeSettings>();
  auto runs = std::make_shared<std::vector<std::string>>();
  toolcli::addCount(*purgeCommand, "--older-than", &settings->olderThan, 1000000,
                    "only runs made more than N days ago");
  purgeCommand->add_flag("--force", settings->force,
                         "also runs that hold files never restored, or an unreadable manifest");
  purgeCommand->add_option("runs", *runs, "the run directories, DIR/<run>")
      ->type_name("DIR/<run>")
      ->required();
  return [listCommand, dir, listed, format, settings, runs] {
    // Exactly one subcommand is required, so if it was not list it was purge.
    if (!listCommand->parsed()) return purge(*settings, *runs);
    if (!listed->empty()) return listRunFiles(*dir, *listed, *format);
    if (*format != Format::kText) return usageFault(*listCommand, "--format needs a RUN");
    return listTheRuns(*dir);
  };
}

}  // namespace shelf
