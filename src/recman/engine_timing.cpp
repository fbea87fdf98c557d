// When the engine gives up what a file holds between requests; see
// engine_timing.h.
#include "recman/internal/engine_timing.h"

#include <algorithm>
#include <chrono>

#include "pc/dos_files.h"
#include "recman/engine.h"
#include "recman/internal/engine_state.h"

namespace recman {
namespace {

bool readIsDue(const OpenFile& f, Clock::time_point now) { return now >= readDueAt(f); }

// The next moment a held snapshot is due, as the last look over them found
// it, and the number of snapshots begun by then. A snapshot's moment only
// moves later with its requests, so until that moment, and while no new
// snapshot has begun, a request need not look at every file again.
struct ReadsDue {
  Clock::time_point at = Clock::time_point::min();
  uint64_t begun = 0;
};

ReadsDue& readsDue() {
  static ReadsDue due;
  return due;
}

// Gives up the snapshots due at `now`; returns the next moment one is due.
Clock::time_point releaseDueReads(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  if (OpenFile::readsHeld() == 0) return next;
  for (auto& [handle, file] : engine().files) {
    if (!file->readHeld()) continue;
    if (readIsDue(*file, now)) {
      file->endRead();
    } else {
      next = std::min(next, readDueAt(*file));
    }
  }
  readsDue() = ReadsDue{next, OpenFile::readsBegun()};
  return next;
}

// A group that has been open a barrier interval is due for its barrier.
bool groupIsDue(const OpenFile& f, Clock::time_point now) {
  return now - f.groupSince() >= barrierInterval();
}

// The barrier of the idle watch, which must not wait for a lock while it
// holds the engine's: each changed file's lock wait is zero for its length.
Status barrierWithoutWaiting() {
  for (auto& [handle, file] : engine().files) {
    if (file->groupOpen()) file->setLockWait(0);
  }
  const Status s = barrier();
  for (auto& [handle, file] : engine().files) file->setLockWait(engine().lockWaitMs());
  return s;
}

// The idle watch makes the groups durable once one has been open a barrier
// interval and no file with a group has had a request for the idle time: a
// process blocked elsewhere (a removal whose report waits for a pager)
// keeps other processes' writers out for at most about one interval.
// Returns the next moment that may be so. A commit that would wait for
// another process's lock is tried again later.
Clock::time_point commitIdleGroups(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  if (OpenFile::openGroups() == 0 || barrierInterval().count() == 0 || OpenFile::changesLost()) {
    return next;
  }
  if (noteAwaited(now, &next)) return next;
  bool due = false, idle = true;
  for (auto& [handle, file] : engine().files) {
    if (!file->groupOpen()) continue;
    due = due || groupIsDue(*file, now);
    idle = idle && now - file->lastRequest() >= readIdleLimit();
    next = std::min(next, groupDueAt(*file));
  }
  if (!due || !idle) return next;
  return barrierWithoutWaiting() == kOk ? Clock::time_point::max() : now + readIdleLimit();
}

}  // namespace

// Only when a snapshot may be due does a request look at every file.
void releaseReadsIfDue(Clock::time_point now) {
  if (OpenFile::readsHeld() == 0) return;
  const ReadsDue& due = readsDue();
  if (now >= due.at || OpenFile::readsBegun() != due.begun) releaseDueReads(now);
}

void forgetReadsDue() {
  engineLock().assertHeld();
  readsDue() = ReadsDue{};
}

Clock::time_point releaseDue(Clock::time_point now) {
  engineLock().assertHeld();
  const Clock::time_point reads = releaseDueReads(now);
  return std::min(reads, commitIdleGroups(now));
}

void releaseAllReads() {
  engineLock().assertHeld();
  if (OpenFile::readsHeld() == 0) return;
  for (auto& [handle, file] : engine().files) file->endRead();
}

// A barrier that fails (a lock held elsewhere) is tried again an interval
// later, not at every request.
void keepBarrierInterval() {
  engineLock().assertHeld();
  if (barrierInterval().count() == 0) return;
  const auto now = coarseNow();
  bool due = false;
  for (auto& [handle, file] : engine().files) {
    due = due || (file->groupOpen() && groupIsDue(*file, now));
  }
  if (!due) return;
  pc::carryOutRemovals();
  for (auto& [handle, file] : engine().files) {
    if (file->groupOpen()) file->restartGroupClock();
  }
}

}  // namespace recman
