// The sweep into the quarantine as a step that `shelf sweep` and `shelf run`
// both take: unfinished runs of this BBS finished first, the candidates of
// the limits surveyed, the brake, then a new run carried out. Given a saved
// plan instead, the candidates are the plan's files that have not drifted
// (plan/plan_sweep.h), and the plan's own brake has had its say. It says
// nothing on standard output; what it did comes back in a SweepResult.
#pragma once

#include <string>
#include <vector>

#include "tools/shelf/bbs.h"
#include "tools/shelf/lock.h"
#include "tools/shelf/plan/plan_sweep.h"
#include "tools/shelf/sweep_run.h"
#include "tools/shelf/walk.h"

namespace shelf {

struct SweepSettings {
  Limits limits;
  std::string quarantine;
  long maxShare = 50;
  bool force = false;
  bool compact = false;  // then compact the databases: the caller's step, after sweepBbs
  // The files of this saved plan instead of the limits' candidates; `limits`
  // then holds the plan's -D and -A, for the manifest.
  const FrozenPlan* plan = nullptr;
  // The policy file of the nightly run that sweeps, for the manifest; empty
  // for `shelf sweep`.
  std::string policy;
};

struct FinishedRun {
  std::string run;
  RunOutcome outcome;
};

struct SweepResult {
  // Runs a sweep had left unfinished, finished now (a dry run only names them).
  std::vector<FinishedRun> finished;
  std::string run;          // the new run; empty when none was made
  RunOutcome outcome;       // what the new run removed and moved
  uint64_t candidates = 0;  // the files chosen
  uint64_t filesToMove = 0; // of them, those whose disk file the run moves
  uint64_t bytes = 0;       // of those disk files
  std::vector<Candidate> chosen;  // a dry run's: the files it would sweep
  std::string leftAlone;    // the libraries left alone for want of their directory
  std::string problem;      // why the brake refused, or what failed
  std::vector<Drift> drifted;  // files of the plan left alone
  int stoppedBy = 0;           // the stop signal that ended the sweep, or 0
  FinishedRun stopped;         // the run it left unfinished then (none: no run)
};

// The locks a sweep holds: the BBS directory's, then the quarantine's.
struct SweepLocks {
  DirectoryLock bbs;
  DirectoryLock quarantine;
};

// Sweeps the BBS, or with `dryRun` only says what it would sweep. Takes
// each lock of `locks` that is not held yet, when it needs it. kDone (no
// run made when nothing was chosen), kRefused by the brake (or, after the
// rest was swept, for a library left alone: `leftAlone` says which), kLocked by
// another process, or kFailure, each with `problem` saying why; or, once a
// stop signal (pc/stop_signals.h) has come, 128 + the signal, with
// `stoppedBy` and the run left unfinished in `stopped`.
int sweepBbs(const Bbs& bbs, const SweepSettings& settings, bool dryRun, SweepLocks* locks,
             SweepResult* result);

// A sweep stopped by a signal: one line on standard error says what was
// done and how to go on. Returns the exit code, 128 + the signal.
int sayStopped(const SweepResult& result);

}  // namespace shelf
