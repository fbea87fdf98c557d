// shelf sweep: removes the candidates of sh_sw -K -D N -A N, keeping a copy
// of every removed record and moving every removed disk file into a run of
// the quarantine, after the brake has had its say. Unfinished runs of this
// BBS in the quarantine are finished first.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <memory>
#include <set>

#include "pc/stop_signals.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/limits.h"
#include "tools/shelf/plan_command.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/quarantine_place.h"
#include "tools/shelf/sequential.h"
#include "tools/shelf/survey.h"
#include "tools/shelf/sweep.h"
#include "tools/shelf/test_hook.h"

namespace shelf {

namespace {

constexpr char kSweepHelp[] =
    "Removes the files that 'sh_sw -K -D N -A N' removes, in the same order:\n"
    "keyword records, file record, disk file. The disk file is moved into\n"
    "DIR/<run>/<library>/<name> instead of being deleted, and DIR/<run>/ keeps\n"
    "a copy of every removed record and a manifest, so that 'shelf restore\n"
    "DIR/<run>' undoes the run. A run stopped half way is finished by the next\n"
    "sweep, or undone by restore.\n"
    "\n"
    "The brake refuses the sweep (exit code 5, nothing changed) when the\n"
    "candidates are more than P percent of all files, or when a stored date in\n"
    "GALFILF.DAT lies after today (a wrong clock makes every age wrong). The\n"
    "files that this quarantine's runs of the last 24 hours removed from this\n"
    "BBS, and that were not restored, count with the candidates.\n"
    "The BBS's own files (the databases and their journals, shelf.lock,\n"
    "shelf.toml, CATASTRO.TXT, SH_SW.TXT), anything inside a quarantine, and a\n"
    "file that a record the sweep keeps still names are never moved: the record\n"
    "goes, its copy is kept, the file stays, and one line says why. A library\n"
    "whose directory is missing, or holds none of the files its records name, is\n"
    "left alone (exit code 5 once the rest is swept) unless --force.\n"
    "-D or -A is needed. With --compact the three databases are rewritten after\n"
    "the sweep without the space of the removed records, GALFILF.DAT in the order\n"
    "of the sweep's walk, and the bytes that gave back are said.\n"
    "\n"
    "With --plan, removes exactly the files of a plan saved by 'shelf plan\n"
    "--save', in the same way; a file whose record or disk file changed since\n"
    "the plan is named and left alone. A plan older than a day, or made in\n"
    "another BBS directory, is refused (exit code 5) unless --force.";

constexpr int64_t kPlanLifetime = 24 * 60 * 60;  // seconds

// What the command line asks for beyond the settings: a saved plan's file.
struct SweepRequest {
  SweepSettings settings;
  std::string planFile;
  bool shareGiven = false;
};

// A run of this BBS in the quarantine, as read after the unfinished ones
// were finished.
struct KnownRun {
  std::string path;
  Manifest manifest;
};

// The files that runs of the last 24 hours removed and that were not given
// back: the brake counts them with the candidates, so that several sweeps in
// a row cannot take more than one would.
uint64_t recentlyRemoved(const std::vector<KnownRun>& runs) {
  const int64_t since = static_cast<int64_t>(std::time(nullptr)) - 86400;
  uint64_t removed = 0;
  for (const KnownRun& run : runs) {
    if (run.manifest.createdUnix < since) continue;
    for (const QuarantinedFile& f : run.manifest.files) removed += !f.kept && !f.restored;
  }
  return removed;
}

// Why the brake refuses, or empty when it lets the sweep go.
std::string brakeReason(const Survey& survey, uint64_t recent, const SweepSettings& settings) {
  const uint64_t candidates = survey.candidates.size();
  if (survey.futureDates) {
    return "a stored date in GALFILF.DAT lies after today; is the clock right?";
  }
  const uint64_t going = candidates + recent, of = survey.files + recent;
  if (going * 100 <= static_cast<uint64_t>(settings.maxShare) * of) return "";
  std::string reason = std::to_string(candidates) + " of " + std::to_string(survey.files) +
                       " files would go";
  if (recent > 0) {
    reason += ", and the runs of the last 24 hours in this quarantine removed " +
              std::to_string(recent) + ": " + std::to_string(going) + " of " + std::to_string(of);
  }
  return reason + ", more than " + std::to_string(settings.maxShare) + "%";
}

// How the sweep of `settings` makes its run, for the manifest.
Provenance provenanceOf(const SweepSettings& settings) {
  Provenance made;
  made.by = !settings.policy.empty() ? MadeBy::kPolicy
            : settings.plan != nullptr ? MadeBy::kPlan
                                       : MadeBy::kLimits;
  made.policy = settings.policy;
  if (settings.plan == nullptr) return made;
  const PlanOptions& o = settings.plan->options;
  PlanTarget target;
  if (o.keepUnder) target.keepUnder = o.keepUnderBytes, target.low = o.lowBytes;
  if (o.free) target.free = o.freeBytes;
  target.duplicates = o.duplicates;
  made.plan = target;
  return made;
}

QuarantinedFile entryOf(const Candidate& c, size_t libraryIndex) {
  QuarantinedFile f;
  f.library = c.library;
  f.disk = c.disk;
  f.directory = c.directory;
  f.position = c.position;
  f.downloads = c.downloads;
  f.age = c.age;
  // A file that is the BBS's own, or that another record names, is never
  // touched: the run keeps the record's copy alone, as for a name that is
  // not plain. Where another record names it, its origin says where, so that
  // the file stays when that record changes and stays too.
  if (c.state == DiskState::kNamedElsewhere) f.origin = absolutePath(c.hostPath);
  const bool untouched = c.state == DiskState::kNotPlainName || c.state == DiskState::kBbsFile ||
                         c.state == DiskState::kNamedElsewhere;
  if (untouched) return f;
  f.bytes = c.bytes;
  f.origin = absolutePath(c.hostPath);
  if (c.state == DiskState::kMissing) return f;
  f.quarantined = quarantineFolder(c.library, libraryIndex) + "/" + c.disk;
  std::string ignored;
  f.checked = c.state == DiskState::kPresent && fileCrc32(f.origin, &f.crc32, &ignored);
  return f;
}

// The manifest of a new run and the copies of the records it will remove,
// both durable before the run is carried out.
bool planRun(const Bbs& bbs, const Survey& survey, const SweepSettings& settings,
             const std::string& run, Manifest* manifest, std::string* error) {
  const std::time_t now = std::time(nullptr);
  char created[32];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  *manifest = Manifest{kRemovingState, created, static_cast<int64_t>(now), currentDirectory(),
                       settings.limits, provenanceOf(settings), {}};
  std::string fileCopies, keywordCopies;
  std::set<std::string> keysCopied;
  std::map<std::string, size_t> libraryIndex;
  std::unordered_map<std::string, uint32_t> swept;  // candidates by LIBRARY/NAME
  for (const Candidate& c : survey.candidates) ++swept[c.library + '/' + c.disk];
  for (const Candidate& c : survey.candidates) {
    QuarantinedFile f = entryOf(c, libraryIndex.emplace(c.library, libraryIndex.size()).first->second);
    std::string record;
    std::vector<std::string> keywords;
    const std::string key = keywordKeyOf(c.library, c.disk);
    if (!fileRecordAt(bbs, c.position, &record, &f.walkKey, error)) return false;
    // The records of its library and name that the sweep leaves: restore
    // takes them for no new upload.
    uint32_t named = 0;
    if (!countFileRecordsNamed(bbs, f.walkKey, record, &named, error)) return false;
    const uint32_t ours = swept[c.library + '/' + c.disk];
    f.twinsKept = named > ours ? named - ours : 0;
    f.storedDate = storedDateOfCopy(record);
    if (keysCopied.insert(key).second && !keywordRecords(bbs, key, &keywords, error)) return false;
    appendRecord(&fileCopies, record);
    for (const std::string& k : keywords) appendRecord(&keywordCopies, k);
    f.keywords = static_cast<uint32_t>(keywords.size());
    manifest->files.push_back(f);
  }
  return writeFileDurably(run + "/" + kFileCopies, fileCopies, error) &&
         writeFileDurably(run + "/" + kKeywordCopies, keywordCopies, error) &&
         writeManifest(run, *manifest, error);
}

void sayOutcome(const std::string& run, const RunOutcome& o) {
  std::printf("shelf: %s: %" PRIu64 " file records and %" PRIu64
              " keyword records removed, %" PRIu64 " files (%" PRIu64 " bytes) moved in",
              run.c_str(), o.fileRecords, o.keywordRecords, o.filesMoved, o.bytesMoved);
  if (o.filesAlready > 0) std::printf(", %" PRIu64 " in it already", o.filesAlready);
  if (o.filesLeft > 0) std::printf(", %" PRIu64 " left where they were", o.filesLeft);
  std::printf("\n");
}

// Why the sweep could not change `path` (a database file, the BBS directory
// that takes their journals, a library directory), or empty when it can.
std::string cannotChange(const std::string& path, const std::string& what) {
  if (::access(path.c_str(), W_OK) == 0) return "";
  return "cannot change " + what + ": " + std::strerror(errno);
}

// The first of the three files, or the BBS directory, that this user may
// not change; empty when every one can be changed.
std::string unchangeableDatabase() {
  for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
    if (std::string why = cannotChange(name, name); !why.empty()) return why;
  }
  return cannotChange(".", "the BBS directory " + currentDirectory());
}

// The first library directory that holds a candidate's disk file and that
// this user may not change; empty when the sweep can move every file.
std::string unchangeableLibrary(const Survey& survey) {
  std::set<std::string> looked;
  for (const Candidate& c : survey.candidates) {
    if (c.state != DiskState::kPresent && c.state != DiskState::kCannotDelete) continue;
    const std::string directory = parentOf(c.hostPath);
    if (!looked.insert(directory).second) continue;
    std::string why = cannotChange(directory, "the directory of library " + c.library + ", " +
                                                  absolutePath(directory));
    if (!why.empty()) return why;
  }
  return "";
}

// A sweep that could not carry out its run is refused before it makes one.
int refuseUnchangeable(const std::string& why, SweepResult* result) {
  result->problem = "sweep refused: " + why + "; nothing removed";
  return kFailure;
}

int failed(const std::string& error, SweepResult* result) {
  result->problem = error;
  return kFailure;
}


// A run directory without a manifest was stopped before anything was
// removed; it holds nothing but copies and temporaries, and goes.
void dropUnstartedRun(const std::string& run) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(run, code)) {
    const std::string name = entry.path().filename().string();
    if (name == kFileCopies || name == kKeywordCopies || isTemporaryName(name)) {
      ::unlink(entry.path().c_str());
    }
  }
  ::rmdir(run.c_str());
}

// Finishes the runs of this BBS that a sweep left unfinished (a dry run
// only names them), and reads every run of this BBS into `known`. A run
// that cannot be read is passed over with one line.
bool finishRuns(const Bbs& bbs, const std::string& quarantine, bool dryRun, SweepResult* result,
                std::vector<KnownRun>* known, std::string* error) {
  std::vector<std::string> runs;
  if (::access(quarantine.c_str(), F_OK) != 0) return true;
  if (!listRuns(quarantine, &runs, error)) return false;
  for (const std::string& run : runs) {
    Manifest manifest;
    const int read = readManifest(run, &manifest, error);
    if (read < 0) warnUnreadableRun(run, *error);
    if (read == 0 && !dryRun) dropUnstartedRun(run);
    if (read <= 0 || manifest.bbs != currentDirectory()) continue;
    if (manifest.state == kRemovingState) {
      RunOutcome outcome;
      if (!dryRun && !carryOutRun(bbs, run, &manifest, &outcome, error)) return false;
      if (outcome.stoppedBy != 0) {  // a stop signal: the run stays unfinished
        result->stoppedBy = outcome.stoppedBy;
        result->stopped = {run, outcome};
        return true;
      }
      result->finished.push_back({run, outcome});
    }
    known->push_back({run, std::move(manifest)});
  }
  return true;
}

void countCandidates(const Survey& survey, SweepResult* result) {
  for (const Candidate& c : survey.candidates) {
    ++result->candidates;
    if (c.state != DiskState::kPresent) continue;
    ++result->filesToMove;
    result->bytes += c.bytes;
  }
}

void sayFinished(const SweepResult& result) {
  for (const FinishedRun& f : result.finished) {
    std::printf("shelf: %s: finished the run a sweep left unfinished\n", f.run.c_str());
    sayOutcome(f.run, f.outcome);
  }
}

// Takes the quarantine's lock unless it is held; a quarantine that is not
// there yet is made first when `make`, else left for later (it holds
// nothing to finish).
int lockQuarantine(const std::string& quarantine, bool make, DirectoryLock* lock,
                   SweepResult* result) {
  if (lock->held()) return kDone;
  if (::access(quarantine.c_str(), F_OK) != 0 && !make) return kDone;
  if (!makeDirectories(quarantine, &result->problem)) return kFailure;
  return lockOrExplain(quarantine, 0, lock, &result->problem);
}

// What a sweep leaves alone for want of a library directory, or empty.
std::string leftAloneReason(const Survey& survey, bool force) {
  std::string names;
  for (const LibraryTotals& l : survey.libraries) {
    if (!l.unavailable.empty()) names += (names.empty() ? "" : ", ") + l.name;
  }
  if (force || names.empty()) return "";
  return "the files of " + names + " are left alone: the library directory is missing or "
         "holds none of them";
}

// The files of the sweep: the plan's that have not drifted, or the
// candidates of the limits unless the brake refuses them, counting the
// `recent` files the last day's runs removed.
int chooseFiles(const Bbs& bbs, const SweepSettings& settings, uint64_t recent, Survey* survey,
                SweepResult* result) {
  std::string error;
  const bool surveyed =
      settings.plan != nullptr
          ? surveyPlanFiles(bbs, *settings.plan, survey, &result->drifted, &error,
                            settings.quarantine, settings.force)
          : surveyBbs(bbs, settings.limits, survey, &error, settings.quarantine, settings.force);
  if (!surveyed) return failed(error, result);
  warnMissingLibraries(*survey);
  warnUnavailableLibraries(*survey, settings.force ? "swept all the same (--force)"
                                                   : "its files are left alone");
  warnKeptFiles(*survey);
  result->leftAlone = leftAloneReason(*survey, settings.force);
  if (settings.plan != nullptr) return kDone;
  const std::string reason = brakeReason(*survey, recent, settings);
  if (!reason.empty() && !settings.force) {
    result->problem = reason;
    return kRefused;
  }
  return kDone;
}

}  // namespace

// A sweep stopped by a signal: one line says what was done and how to go
// on. Returns the exit code, 128 + the signal.
int sayStopped(const SweepResult& result) {
  const char* signal = pc::stopSignalName(result.stoppedBy);
  const std::string& run = result.stopped.run;
  const RunOutcome& o = result.stopped.outcome;
  if (run.empty()) {
    std::fprintf(stderr, "shelf: stopped by %s: nothing removed\n", signal);
  } else {
    std::fprintf(stderr,
                 "shelf: stopped by %s: %s is unfinished (%" PRIu64 " file records removed, %" PRIu64
                 " files moved in); run the same sweep again to finish it, or 'shelf restore "
                 "%s' to undo it\n",
                 signal, run.c_str(), o.fileRecords, o.filesMoved, run.c_str());
  }
  return 128 + result.stoppedBy;
}

int sweepBbs(const Bbs& bbs, const SweepSettings& settings, bool dryRun, SweepLocks* locks,
             SweepResult* result) {
  std::string error;
  if (std::string why = unchangeableDatabase(); !why.empty()) return refuseUnchangeable(why, result);
  if (!locks->bbs.held()) {
    const int code = lockOrExplain(currentDirectory(), 0, &locks->bbs, &result->problem);
    if (code != kDone) return code;
  }
  if (int code = lockQuarantine(settings.quarantine, false, &locks->quarantine, result);
      code != kDone) {
    return code;
  }
  std::vector<KnownRun> runs;
  if (!finishRuns(bbs, settings.quarantine, dryRun, result, &runs, &error)) {
    return failed(error, result);
  }
  if (result->stoppedBy != 0) return 128 + result->stoppedBy;
  Survey survey;
  if (int code = chooseFiles(bbs, settings, recentlyRemoved(runs), &survey, result);
      code != kDone) {
    return code;
  }
  if ((result->stoppedBy = pc::stopSignal()) != 0) return 128 + result->stoppedBy;
  // A library left alone calls for the brake's exit code once the rest is swept.
  const int done = result->leftAlone.empty() ? kDone : kRefused;
  if (survey.candidates.empty()) return done;
  if (std::string why = unchangeableLibrary(survey); !why.empty()) return refuseUnchangeable(why, result);
  countCandidates(survey, result);
  if (dryRun) {
    result->chosen = std::move(survey.candidates);
    return done;
  }
  if (int code = lockQuarantine(settings.quarantine, true, &locks->quarantine, result);
      code != kDone) {
    return code;
  }
  Manifest manifest;
  if (!makeRunDirectory(settings.quarantine, &result->run, &error) ||
      !planRun(bbs, survey, settings, result->run, &manifest, &error)) {
    return failed(error, result);
  }
  pausePoint("sweep-planned");
  if (!carryOutRun(bbs, result->run, &manifest, &result->outcome, &error)) {
    return failed(error, result);
  }
  if ((result->stoppedBy = result->outcome.stoppedBy) != 0) {
    result->stopped = {result->run, result->outcome};
    return 128 + result->stoppedBy;
  }
  return done;
}

namespace {

// After a sweep: the space of the removed records given back, and said.
int compactAfterSweep(Bbs* bbs) {
  uint64_t before = 0, after = 0;
  std::string error;
  if (!compactBbs(bbs, &before, &after, &error)) return failure(error + "; the sweep is done");
  std::printf("shelf: GALFILF.DAT, GALFILL.DAT and GALFILK.DAT compacted: %" PRIu64
              " bytes before, %" PRIu64 " after, %" PRIu64 " given back\n",
              before, after, before > after ? before - after : 0);
  return kDone;
}

void sayDrifted(const SweepSettings& settings, const SweepResult& result) {
  for (const Drift& d : result.drifted) {
    std::fprintf(stderr, "shelf: Lib: %s file \"%s\" changed since the plan (%s): left alone\n",
                 d.library.c_str(), d.disk.c_str(), d.what.c_str());
  }
  if (!result.drifted.empty()) {
    std::printf("shelf: %zu of the plan's %zu files changed since the plan and are left alone\n",
                result.drifted.size(), settings.plan->plan.files.size());
  }
}

int sweep(Bbs* bbs, const SweepSettings& settings) {
  SweepResult result;
  SweepLocks locks;
  const int code = sweepBbs(*bbs, settings, false, &locks, &result);
  sayFinished(result);
  sayDrifted(settings, result);
  if (result.stoppedBy != 0) return sayStopped(result);
  if (!result.run.empty()) sayOutcome(result.run, result.outcome);
  if (!result.problem.empty() && code == kRefused) {
    std::fprintf(stderr, "shelf: sweep refused: %s (--force goes on)\n", result.problem.c_str());
  } else if (!result.problem.empty()) {
    failure(result.problem);
  } else if (result.run.empty()) {
    std::printf("shelf: no candidates; nothing removed\n");
  }
  if (result.problem.empty() && !result.leftAlone.empty()) {
    std::fprintf(stderr, "shelf: %s (--force sweeps them)\n", result.leftAlone.c_str());
  }
  // Still under the locks: nobody sweeps while the files are rewritten.
  const bool swept = code == kDone || (code == kRefused && result.problem.empty());
  return swept && settings.compact ? compactAfterSweep(bbs) : code;
}

int openAndSweep(const SweepSettings& settings) {
  Bbs bbs;
  std::string error, problem;
  if (!openBbs(false, &bbs, &error)) return failure(error);
  if (!quarantinePlaceProblem(&bbs, settings.quarantine, &problem, &error)) {
    closeBbs(&bbs);
    return failure(error);
  }
  if (!problem.empty()) {
    closeBbs(&bbs);
    std::fprintf(stderr, "shelf: the quarantine %s %s\n", settings.quarantine.c_str(), problem.c_str());
    return kUsageFault;
  }
  const int code = sweep(&bbs, settings);
  closeBbs(&bbs);
  return code;
}

int sweepSavedPlan(const SweepRequest& request) {
  std::string text, error;
  FrozenPlan frozen;
  if (!readWholeFile(request.planFile, &text, &error)) return failure(error);
  if (!readPlanDocument(text, &frozen, &error)) return failure(request.planFile + ": " + error);
  return sweepPlan(frozen, request.settings.quarantine, request.settings.force,
                   request.settings.compact);
}

}  // namespace

std::string planRefusal(const FrozenPlan& frozen) {
  const int64_t age = static_cast<int64_t>(std::time(nullptr)) - frozen.createdUnix;
  if (age > kPlanLifetime) {
    return "the plan is " + std::to_string(age / 3600) + " hours old and its ages have moved; "
           "make it anew";
  }
  if (age < -kPlanLifetime) return "the plan was made after today; is the clock right?";
  if (frozen.bbs != currentDirectory()) {
    return "the plan was made for the BBS in " + frozen.bbs + ", not this one";
  }
  return "";
}

int sweepPlan(const FrozenPlan& frozen, const std::string& quarantine, bool force, bool compact) {
  const std::string reason = planRefusal(frozen);
  if (!reason.empty() && !force) {
    std::fprintf(stderr, "shelf: sweep refused: %s (--force goes on)\n", reason.c_str());
    return kRefused;
  }
  SweepSettings settings;
  settings.limits = frozen.options.limits;
  settings.quarantine = quarantine;
  settings.compact = compact;
  settings.plan = &frozen;
  return openAndSweep(settings);
}

// The plain sweep, or with --plan the sweep of a saved plan.
int runSweep(const CLI::App& command, const SweepRequest& request) {
  const SweepSettings& settings = request.settings;
  const bool limited = settings.limits.downloads != 0 || settings.limits.ageDays != 0;
  if (!request.planFile.empty() && (limited || request.shareGiven)) {
    return usageFault(command, "--plan takes no -D, -A or --max-share: the plan chose its files");
  }
  if (request.planFile.empty() && !limited) return usageFault(command, "no sweep without -D or -A");
  // A signal stops the sweep between two files, tidily (sweep_run.h).
  pc::catchStopSignals();
  if (!request.planFile.empty()) return sweepSavedPlan(request);
  return openAndSweep(settings);
}

Action defineSweep(CLI::App& command) {
  auto request = std::make_shared<SweepRequest>();
  SweepSettings& settings = request->settings;
  command.footer(kSweepHelp);
  addLimitOptions(command, &settings.limits);
  command.add_option("--quarantine", settings.quarantine, "where runs are kept (made when missing)")
      ->type_name("DIR")
      ->required();
  CLI::Option* share = toolcli::addCount(command, "--max-share", &settings.maxShare, 100,
                                         "the brake's share of all files, in percent (default 50)");
  command.add_flag("--force", settings.force, "go on when the brake would refuse");
  command.add_flag("--compact", settings.compact,
                   "then rewrite the three databases without the removed records' space");
  command.add_option("--plan", request->planFile, "remove the files of a plan saved by shelf plan")
      ->type_name("PLAN.json")
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? "needs a file" : ""; }, ""));
  return [&command, request, share] {
    request->shareGiven = share->count() > 0;
    return runSweep(command, *request);
  };
}

}  // namespace shelf
