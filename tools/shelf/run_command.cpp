// shelf run: the unattended maintenance of a BBS by its policy file. Each
// step goes through the code of its own command: the sweep into the
// quarantine (with its brake), then the purge of old runs. One summary line
// on standard output (or one JSON document), one line on standard error for
// each step that was refused or failed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "pc/stop_signals.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/document.h"
#include "tools/shelf/files.h"
#include "tools/shelf/journal.h"
#include "tools/shelf/metrics.h"
#include "tools/shelf/output.h"
#include "tools/shelf/page_command.h"
#include "tools/shelf/plan/inventory.h"
#include "tools/shelf/plan/plan.h"
#include "tools/shelf/plan/plan_file.h"
#include "tools/shelf/plan_command.h"
#include "tools/shelf/policy.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/quarantine_place.h"
#include "tools/shelf/survey.h"
#include "tools/shelf/sweep.h"
#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

constexpr char kRunHelp[] =
    "Does what the policy file (shelf.toml in the BBS directory, or FILE) asks:\n"
    "the plan of a budget (as shelf plan), the sweep into the quarantine with\n"
    "its brake (as shelf sweep, or shelf sweep --plan), then the purge of the runs\n"
    "older than purge_after, then the compact of the databases when it says\n"
    "compact = true. One summary line on standard output, one line on\n"
    "standard error for each step that was refused or failed. With --metrics\n"
    "(or [monitor] metrics) the run, also one stopped or refused, writes its\n"
    "metrics for a Prometheus node exporter to FILE; a dry run writes none.\n"
    "\n"
    "A run takes the lock of the BBS directory and of the quarantine; while\n"
    "another shelf holds one, it says which process and since when, and exits 7.\n"
    "\n"
    "Exit codes: 0 done or nothing to do, 1 a usage fault or a policy fault\n"
    "(nothing done), 2 a failure, 5 the brake held the sweep back or a library\n"
    "was left alone for want of its directory, 6 the\n"
    "budget cannot be reached (the best plan is swept), 7 locked.";

constexpr long kLongestWait = 86400;

struct RunSettings {
  std::string config = kPolicyName;
  bool check = false;
  bool dryRun = false;
  bool json = false;
  long waitSeconds = 0;
  std::string metrics;  // the file named by --metrics
};

struct Step {
  std::string name;     // "lock", "sweep", "purge"
  int code = kDone;     // the exit code it calls for
  std::string message;  // why it was refused or failed
};

struct Summary {
  uint64_t filesQuarantined = 0;
  uint64_t bytesQuarantined = 0;
  std::vector<std::string> runsMade;  // new or finished
  uint64_t runsPurged = 0;
  uint64_t filesPurged = 0;
  uint64_t bytesPurged = 0;
  std::vector<std::string> purged;
  bool planned = false;                // the planner chose the files
  struct {
    uint64_t bytesNow, bytesFreed, bytesAfter, needed, shortfall;
  } plan{};
  bool compacted = false;              // the compact ran (a dry run: would run)
  uint64_t bytesBeforeCompact = 0;     // the three databases' sizes
  uint64_t bytesAfterCompact = 0;
  std::vector<Step> steps;
  double seconds = 0;
  int stoppedBy = 0;                   // the stop signal that ended the run, or 0
  std::vector<Candidate> wouldQuarantine;  // a dry run's files, as preview lists them
};

void fail(Summary* summary, const std::string& step, const std::string& why) {
  summary->steps.push_back({step, kFailure, why});
}

void done(Summary* summary, const std::string& step) { summary->steps.push_back({step, kDone, ""}); }

// The exit code of the run: a stop signal's 128 + the signal, then a
// failure before a held lock before a brake before a budget out of reach.
int exitCodeOf(const Summary& summary) {
  if (summary.stoppedBy != 0) return 128 + summary.stoppedBy;
  for (int code : {kFailure, kLocked, kRefused, kBudgetUnreachable}) {
    for (const Step& s : summary.steps) {
      if (s.code == code) return code;
    }
  }
  return kDone;
}

void addOutcome(const std::string& run, const RunOutcome& outcome, Summary* summary) {
  summary->runsMade.push_back(run);
  summary->filesQuarantined += outcome.filesMoved;
  summary->bytesQuarantined += outcome.bytesMoved;
}

// The sweep of `shelf sweep` with the policy's limits and brake.
// Whether the policy needs the planner: a budget, duplicates, or a
// protection or share that only the planner knows.
bool usesPlanner(const Policy& p) {
  return p.hasBudget() || !p.protectPatterns.empty() || !p.protectLibraries.empty() ||
         p.maxLibraryShare || p.minAge;
}

// The plan of `shelf plan` with the policy's budget, limits and
// protections, made under the run's lock. False when there is nothing to
// sweep: the plan failed or its brake refused it (the step says which).
bool planStep(const Policy& policy, FrozenPlan* frozen, Summary* summary) {
  const PlanOptions options = planOptionsOf(policy);
  Bbs bbs;
  Inventory inventory;
  Plan plan;
  std::vector<std::string> warnings;
  std::string error;
  const bool made = openBbs(true, &bbs, &error) &&
                    makePlan(bbs, options, &inventory, &plan, &warnings, &error);
  closeBbs(&bbs);
  for (const std::string& w : warnings) std::fprintf(stderr, "shelf: %s\n", w.c_str());
  if (!made) {
    fail(summary, "plan", error);
    return false;
  }
  summary->planned = true;
  summary->plan = {plan.bytesNow, plan.bytesFreed, plan.bytesAfter, plan.needed, plan.shortfall};
  if (!plan.refusal.empty()) {
    summary->steps.push_back({"plan", kRefused, plan.refusal});
    return false;
  }
  // The best plan the protections allow is still carried out.
  if (plan.shortfall > 0) {
    summary->steps.push_back({"plan", kBudgetUnreachable,
                              "the budget cannot be reached: " + std::to_string(plan.shortfall) +
                                  " bytes short (" + unchosenInWords(inventory, plan, options) +
                                  ")"});
  } else {
    done(summary, "plan");
  }
  *frozen = freezePlan(plan, options);
  return true;
}

// The sweep of `shelf sweep` with the policy's limits and brake, or of
// `shelf sweep --plan` with the plan just made.
void sweepStep(const Policy& policy, bool dryRun, SweepLocks* locks, Summary* summary) {
  if (!policy.sweeps()) return;
  SweepSettings settings;
  settings.limits = policy.limits;
  settings.quarantine = policy.quarantine;
  settings.maxShare = policy.maxShare;
  settings.policy = absolutePath(policy.file);
  FrozenPlan frozen;
  if (usesPlanner(policy)) {
    if (!planStep(policy, &frozen, summary)) return;
    settings.plan = &frozen;
  }
  Bbs bbs;
  std::string error;
  if (!openBbs(dryRun, &bbs, &error)) return fail(summary, "sweep", error);
  SweepResult result;
  const int code = sweepBbs(bbs, settings, dryRun, locks, &result);
  closeBbs(&bbs);
  if (result.stoppedBy != 0) {
    summary->stoppedBy = result.stoppedBy;
    sayStopped(result);
  }
  for (const Drift& d : result.drifted) {
    std::fprintf(stderr, "shelf: Lib: %s file \"%s\" changed since the plan (%s): left alone\n",
                 d.library.c_str(), d.disk.c_str(), d.what.c_str());
  }
  for (const FinishedRun& f : result.finished) addOutcome(f.run, f.outcome, summary);
  if (dryRun) {
    summary->filesQuarantined += result.filesToMove;
    summary->bytesQuarantined += result.bytes;
    summary->wouldQuarantine = std::move(result.chosen);
  } else if (!result.run.empty()) {
    addOutcome(result.run, result.outcome, summary);
  }
  const std::string& why = result.problem.empty() ? result.leftAlone : result.problem;
  summary->steps.push_back({"sweep", code, code == kDone ? "" : why});
}

// The runs of this BBS older than purge_after go, through the purge of
// `shelf quarantine purge`. Runs of other BBS directories that share the
// quarantine follow their own policies and are left alone.
void purgeStep(const Policy& policy, bool dryRun, Summary* summary) {
  if (!policy.purgeAfter) return;
  std::vector<std::string> runs;
  std::string error;
  if (::access(policy.quarantine.c_str(), F_OK) != 0) {
    return done(summary, "purge");
  }
  if (!listRuns(policy.quarantine, &runs, &error)) return fail(summary, "purge", error);
  const std::string bbs = currentDirectory();
  for (const std::string& run : runs) {
    Manifest manifest;
    const int read = readManifest(run, &manifest, &error);
    if (read < 0) {
      warnUnreadableRun(run, error);
      continue;
    }
    if (read == 0 || manifest.bbs != bbs) continue;
    PurgeOutcome outcome;
    PurgeSettings settings;
    settings.olderThan = *policy.purgeAfter;
    settings.dryRun = dryRun;
    if (!purgeRun(run, settings, &outcome, &error)) return fail(summary, "purge", error);
    // A run that still holds files never restored waits for the sysop.
    if (!outcome.refused.empty()) {
      std::fprintf(stderr, "shelf: %s; passed over\n", outcome.refused.c_str());
    }
    if (!outcome.purged) continue;
    ++summary->runsPurged;
    summary->filesPurged += outcome.held.files;
    summary->bytesPurged += outcome.held.bytes;
    summary->purged.push_back(run);
  }
  done(summary, "purge");
}

// The sizes of the three databases now.
uint64_t databaseBytes() {
  uint64_t bytes = 0;
  for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
    struct stat st{};
    if (::stat(name, &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
  }
  return bytes;
}

// The compact of `shelf sweep --compact`, after a sweep that removed
// records (a night with nothing swept leaves the files as they are); a dry
// run only says the sizes it would start from.
void compactStep(const Policy& policy, bool dryRun, Summary* summary) {
  if (!policy.compact || (summary->runsMade.empty() && summary->filesQuarantined == 0)) return;
  summary->compacted = true;
  if (dryRun) {
    summary->bytesBeforeCompact = databaseBytes();
    summary->bytesAfterCompact = summary->bytesBeforeCompact;
    return done(summary, "compact");
  }
  Bbs bbs;
  std::string error;
  const bool compacted = openBbs(false, &bbs, &error) &&
                         compactBbs(&bbs, &summary->bytesBeforeCompact,
                                    &summary->bytesAfterCompact, &error);
  closeBbs(&bbs);
  if (!compacted) return fail(summary, "compact", error);
  done(summary, "compact");
}

uint64_t bytesGivenBack(const Summary& s) {
  return s.bytesBeforeCompact > s.bytesAfterCompact ? s.bytesBeforeCompact - s.bytesAfterCompact : 0;
}

const char* stateName(int code) {
  if (code == kDone) return "done";
  if (code > 128) return "stopped";
  return code == kFailure ? "failed" : "refused";
}

bool nothingDone(const Summary& s) {
  return s.filesQuarantined == 0 && s.runsMade.empty() && s.runsPurged == 0;
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

std::string summaryLine(const Summary& s, bool dryRun) {
  char line[512];
  const char* quarantined = dryRun ? "would be quarantined" : "quarantined";
  const char* purged = dryRun ? "would be purged" : "purged";
  std::snprintf(line, sizeof line,
                "%" PRIu64 " files (%" PRIu64 " bytes) %s, %" PRIu64 " runs (%" PRIu64
                " bytes) %s, %.1f s",
                s.filesQuarantined, s.bytesQuarantined, quarantined, s.runsPurged, s.bytesPurged,
                purged, s.seconds);
  std::string text = std::string("shelf run") + (dryRun ? " --dry-run" : "") + ": ";
  if (nothingDone(s) && exitCodeOf(s) == kDone) text += "nothing to do: ";
  text += line;
  if (!s.runsMade.empty()) text += ", into " + joinedNames(s.runsMade);
  if (s.planned && s.plan.shortfall > 0) {
    text += ", the budget " + std::to_string(s.plan.shortfall) + " bytes short";
  }
  if (s.compacted && dryRun) {
    text += ", the databases (" + std::to_string(s.bytesBeforeCompact) + " bytes) would be compacted";
  } else if (s.compacted) {
    text += ", " + std::to_string(bytesGivenBack(s)) + " bytes given back by compact";
  }
  std::string refused;
  for (const Step& step : s.steps) {
    if (step.code == kDone || step.code > 128) continue;
    refused += (refused.empty() ? "" : ", ") + step.name;
  }
  if (!refused.empty()) text += "; refused or failed: " + refused;
  if (s.stoppedBy != 0) text += std::string("; stopped by ") + pc::stopSignalName(s.stoppedBy);
  if (dryRun) text += "; nothing changed";
  return text + "\n";
}

std::string summaryJson(const Summary& s, const Policy& policy, bool dryRun) {
  nlohmann::json steps = nlohmann::json::array();
  for (const Step& step : s.steps) {
    steps.push_back(
        {{"step", step.name}, {"state", stateName(step.code)}, {"message", bytesAsUtf8(step.message)}});
  }
  nlohmann::json names = nlohmann::json::array();
  for (const std::string& run : s.purged) names.push_back(bytesAsUtf8(run));
  nlohmann::json doc = {
      {"policy", bytesAsUtf8(policy.file)},
      {"dry_run", dryRun},
      {"quarantined", {{"files", s.filesQuarantined}, {"bytes", s.bytesQuarantined},
                       {"runs", s.runsMade}}},
      {"purged", {{"runs", s.runsPurged}, {"files", s.filesPurged}, {"bytes", s.bytesPurged},
                  {"names", names}}},
      {"compacted", s.compacted ? nlohmann::json{{"bytes_before", s.bytesBeforeCompact},
                                                  {"bytes_after", s.bytesAfterCompact},
                                                  {"bytes_given_back", bytesGivenBack(s)}}
                                : nlohmann::json()},
      {"plan", s.planned ? nlohmann::json{{"bytes_now", s.plan.bytesNow},
                                          {"bytes_freed", s.plan.bytesFreed},
                                          {"bytes_after", s.plan.bytesAfter},
                                          {"bytes_needed", s.plan.needed},
                                          {"bytes_short", s.plan.shortfall}}
                         : nlohmann::json()},
      {"seconds", s.seconds},
      {"nothing_to_do", nothingDone(s) && exitCodeOf(s) == kDone},
      {"steps", steps},
      {"stopped_by", s.stoppedBy != 0 ? nlohmann::json(pc::stopSignalName(s.stoppedBy))
                                      : nlohmann::json(nullptr)},
      {"exit_code", exitCodeOf(s)},
  };
  if (dryRun) {
    doc["candidates"] = nlohmann::json::array();
    for (const Candidate& c : s.wouldQuarantine) doc["candidates"].push_back(nlohmann::json(candidateJson(c)));
  }
  // Run names, paths and messages are the sysop's bytes, each written as the
  // character of its number (see document.h), so the dump never meets a
  // text that is not UTF-8.
  return doc.dump(-1, ' ', true, nlohmann::json::error_handler_t::strict) + "\n";
}

int report(const Summary& summary, const Policy& policy, const RunSettings& settings) {
  for (const Step& step : summary.steps) {
    // A stopped step has said so already (sayStopped).
    if (step.code != kDone && step.code <= 128) {
      nextLineAt(step.code == kFailure ? Priority::kError : Priority::kWarning);
      std::fprintf(stderr, "shelf: run: %s %s: %s\n", step.name.c_str(), stateName(step.code),
                   step.message.c_str());
    }
  }
  // A dry run lists the files it would quarantine first, as preview does.
  const std::string files = settings.dryRun && !summary.wouldQuarantine.empty()
                                ? candidateTable(summary.wouldQuarantine) + "\n"
                                : "";
  const std::string text = settings.json ? summaryJson(summary, policy, settings.dryRun)
                                         : files + summaryLine(summary, settings.dryRun);
  if (!writeOut(text)) return failure("standard output: write failed");
  return exitCodeOf(summary);
}

// Takes the BBS directory's lock, then the quarantine's when it is there
// (a sweep that makes it takes its lock then). A dry run changes nothing
// and takes none, so that it needs no right to write.
// Takes the lock of `dir`; when another process holds it, waits up to
// `wait` seconds for it to let go.
int lockWaiting(const std::string& dir, int wait, DirectoryLock* lock, std::string* message) {
  const int code = lockOrExplain(dir, 0, lock, message);
  if (code != kLocked || wait == 0) return code;
  pausePoint("run-waiting");
  return lockOrExplain(dir, wait, lock, message);
}

void lockStep(const Policy& policy, const RunSettings& settings, SweepLocks* locks,
              Summary* summary) {
  if (settings.dryRun) return;
  const int wait = static_cast<int>(settings.waitSeconds);
  std::string message;
  int code = lockWaiting(currentDirectory(), wait, &locks->bbs, &message);
  if (code == kDone && !policy.quarantine.empty() && ::access(policy.quarantine.c_str(), F_OK) == 0) {
    code = lockWaiting(policy.quarantine, wait, &locks->quarantine, &message);
  }
  if (code != kDone) summary->steps.push_back({"lock", code, message});
  pausePoint("run-locked");
}

// Whether the run may go on to `step`: no failure, no lock held by
// another, and no stop signal. A signal that came after the sweep, or
// between two steps, ends the run before `step`, with one line.
bool mayGoOn(Summary* summary, const char* step) {
  if (summary->stoppedBy == 0 && pc::stopSignal() != 0) {
    summary->stoppedBy = pc::stopSignal();
    std::fprintf(stderr, "shelf: run stopped by %s before its %s; run it again to go on\n",
                 pc::stopSignalName(summary->stoppedBy), step);
  }
  const int code = exitCodeOf(*summary);
  return code != kFailure && code != kLocked && summary->stoppedBy == 0;
}

// The page of [page] path, after the run: a page that cannot be written is
// one warning line, and the run's exit code stays what the run made it.
void pageStep(const Policy& policy) {
  if (policy.pagePath.empty()) return;
  std::string error;
  if (!writePage(policyPageRequest(policy), policy.pagePath, &error)) {
    std::fprintf(stderr, "shelf: run: the page %s was not written: %s\n", policy.pagePath.c_str(),
                 error.c_str());
  }
}

// What each library holds now: its file records and the bytes of the disk
// files they name. Empty when the BBS cannot be read.
std::vector<LibraryHolding> holdings(std::string* error) {
  Bbs bbs;
  Inventory inventory;
  const bool taken = openBbs(true, &bbs, error) && takeInventory(bbs, Limits{}, &inventory, error);
  closeBbs(&bbs);
  std::vector<LibraryHolding> out;
  if (!taken) return out;
  for (const InventoryLibrary& library : inventory.libraries) out.push_back({library.name, library.files, 0});
  for (const InventoryFile& f : inventory.files) {
    if (f.state == DiskFileState::kPresent) out[f.library].bytes += f.bytes;
  }
  return out;
}

double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes the run's metrics to `path`: its numbers and exit code, and, unless
// a signal stopped it, what each library holds after it. A file that cannot
// be written fails the run.
void metricsStep(const std::string& path, Summary* summary) {
  RunMetrics m;
  m.bbs = currentDirectory();
  m.exitCode = exitCodeOf(*summary);
  m.seconds = summary->seconds;
  m.quarantinedFiles = summary->filesQuarantined;
  m.quarantinedBytes = summary->bytesQuarantined;
  m.purgedRuns = summary->runsPurged;
  m.purgedFiles = summary->filesPurged;
  m.purgedBytes = summary->bytesPurged;
  m.compactFreedBytes = bytesGivenBack(*summary);
  std::string error;
  if (summary->stoppedBy == 0) {
    m.libraries = holdings(&error);
    if (!error.empty()) std::fprintf(stderr, "shelf: metrics without the libraries: %s\n", error.c_str());
  }
  m.endedAt = secondsSince1970();
  if (!writeMetrics(path, m, &error)) fail(summary, "metrics", error);
}

// The metrics file of a run: the command line's, else the policy's.
std::string metricsPath(const Policy& policy, const RunSettings& settings) {
  return settings.metrics.empty() ? policy.metrics : settings.metrics;
}

int run(const Policy& policy, const RunSettings& settings) {
  const auto began = std::chrono::steady_clock::now();
  Summary summary;
  SweepLocks locks;
  // A signal stops the run at the sweep's next safe point or between two
  // steps, tidily; a dry run changes nothing and may simply end.
  if (!settings.dryRun) pc::catchStopSignals();
  lockStep(policy, settings, &locks, &summary);
  if (exitCodeOf(summary) == kDone) sweepStep(policy, settings.dryRun, &locks, &summary);
  // A brake holding the sweep back leaves the purge of old runs to do.
  if (mayGoOn(&summary, "purge")) purgeStep(policy, settings.dryRun, &summary);
  if (mayGoOn(&summary, "compact")) compactStep(policy, settings.dryRun, &summary);
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::string metrics = metricsPath(policy, settings);
  if (!settings.dryRun && !metrics.empty()) metricsStep(metrics, &summary);
  const int code = report(summary, policy, settings);
  if (!settings.dryRun) pageStep(policy);
  return code;
}

// A policy that refused the run still tells the monitor: the one named on
// the command line, or by the policy once it could be read. Nothing done.
void metricsOfRefusal(const std::string& path, int code) {
  if (path.empty()) return;
  RunMetrics m;
  m.bbs = currentDirectory();
  m.exitCode = code;
  m.endedAt = secondsSince1970();
  std::string error;
  if (!writeMetrics(path, m, &error)) failure(error);
}

// A protection of the policy that would protect nothing refuses the run and
// --check alike: one line names its key.
int checkPolicyProtections(const Policy& policy) {
  if (policy.protectLibraries.empty() && policy.protectPatterns.empty()) return kDone;
  Bbs bbs;
  std::string error, fault;
  bool pattern = false;
  const bool checked = openBbs(true, &bbs, &error) &&
                       checkProtections(bbs, policy.protectLibraries, policy.protectPatterns,
                                        &fault, &pattern, &error);
  closeBbs(&bbs);
  if (!checked) return failure(error);
  if (fault.empty()) return kDone;
  std::fprintf(stderr, "shelf: %s; nothing done\n",
               policyFault(policy, "protect", pattern ? "patterns" : "libraries", fault).c_str());
  return kUsageFault;
}

// A quarantine of the policy that is the BBS directory or inside a library's
// directory refuses the run and --check alike: one line names the library.
// Databases that cannot be read here are left to the sweep, which then says
// what fails.
int checkPolicyQuarantine(const Policy& policy) {
  if (policy.quarantine.empty()) return kDone;
  Bbs bbs;
  std::string problem, unread;
  const bool opened = openBbs(true, &bbs, &unread);
  quarantinePlaceProblem(opened ? &bbs : nullptr, policy.quarantine, &problem, &unread);
  if (opened) closeBbs(&bbs);
  if (problem.empty()) return kDone;
  std::fprintf(stderr, "shelf: %s; nothing done\n",
               policyFault(policy, "sweep", "quarantine", problem).c_str());
  return kUsageFault;
}

int runPolicy(const RunSettings& settings) {
  Policy policy;
  std::string error;
  if (::access(settings.config.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "shelf: %s: %s; a run needs its policy file (see shelf.toml(5))\n",
                 settings.config.c_str(), std::strerror(errno));
    metricsOfRefusal(settings.metrics, kUsageFault);
    return kUsageFault;
  }
  if (!readPolicy(settings.config, &policy, &error)) {
    std::fprintf(stderr, "shelf: %s\n", error.c_str());
    metricsOfRefusal(settings.metrics, kUsageFault);
    return kUsageFault;
  }
  int refused = checkPolicyProtections(policy);
  if (refused == kDone) refused = checkPolicyQuarantine(policy);
  if (refused != kDone) {
    if (!settings.check) metricsOfRefusal(metricsPath(policy, settings), refused);
    return refused;
  }
  if (settings.check) {
    return writeOut(explainPolicy(policy)) ? kDone : failure("standard output: write failed");
  }
  return run(policy, settings);
}

}  // namespace

Action defineRun(CLI::App& command) {
  auto settings = std::make_shared<RunSettings>();
  command.footer(kRunHelp);
  command.add_option("--config", settings->config, "the policy file (default shelf.toml)")
      ->type_name("FILE");
  CLI::Option* check =
      command.add_flag("--check", settings->check, "only read the policy and say what it asks for");
  CLI::Option* dryRun = command.add_flag("--dry-run", settings->dryRun,
                                         "change nothing; say what would be swept and purged");
  command.add_option("--metrics", settings->metrics, "write the run's metrics to FILE")
      ->type_name("FILE")
      ->excludes(check)
      ->excludes(dryRun);
  command
      .add_option_function<std::string>(
          "--format", [settings](const std::string& word) { settings->json = word == "json"; },
          "text (the default) or json, the summary as one JSON document")
      ->check(CLI::IsMember({"text", "json"}))
      ->type_name("FORMAT");
  toolcli::addCount(command, "--wait", &settings->waitSeconds, kLongestWait,
                    "wait up to N seconds for another run to end");
  return [settings] { return runPolicy(*settings); };
}

}  // namespace shelf
