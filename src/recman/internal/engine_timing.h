// When the engine gives up what a file holds between requests (internal to
// the engine): a walk's read snapshot at its hold limit, or once its file
// has been idle for the idle limit; a group of changes once it is a barrier
// interval old. The requests keep these rules as they come, and the idle
// watch (idle_watch.h) keeps them while the process is busy elsewhere, so
// that another process's writer never waits long for this one. With the
// engine's lock held, all of it.
#pragma once

#include <algorithm>
#include <chrono>

#include "recman/internal/engine_state.h"
#include "recman/internal/idle_watch.h"
#include "recman/internal/open_file.h"

namespace recman {

// The settings' timings (recman/options.h).
inline std::chrono::milliseconds barrierInterval() { return engine().options.barrierInterval; }
inline std::chrono::milliseconds readHoldLimit() { return engine().options.readHoldLimit; }
inline std::chrono::milliseconds readIdleLimit() { return engine().options.readIdleLimit; }

// A walk's read snapshot is given up at the first request after it has been
// held the hold limit, and by the idle watch when its file has had no
// request for the idle limit (the process is busy elsewhere).
inline Clock::time_point readDueAt(const OpenFile& f) {
  return std::min(f.readSince() + readHoldLimit(), f.lastRequest() + readIdleLimit());
}

// When the group of `f` may be made durable by the idle watch: once it is a
// barrier interval old and its file idle.
inline Clock::time_point groupDueAt(const OpenFile& f) {
  return std::max(f.groupSince() + barrierInterval(), f.lastRequest() + readIdleLimit());
}

// When what `f` holds is due for the idle watch (inline: asked at the end
// of every request that leaves something held).
inline Clock::time_point dueMoment(const OpenFile& f) {
  Clock::time_point due = Clock::time_point::max();
  if (f.readHeld()) due = readDueAt(f);
  if (f.groupOpen() && barrierInterval().count() != 0) due = std::min(due, groupDueAt(f));
  return due;
}

// A request's look: the snapshots due at `now` are given up (only when one
// may be due).
void releaseReadsIfDue(Clock::time_point now);

// Before anything that may wait for a write lock: a snapshot held by this
// process would keep that lock, or another process's commit that stands in
// its way, from ever coming while this one waits.
void releaseAllReads();

// Once a group has waited a barrier interval, the queued disk-file removals
// are carried out, which runs the barrier first.
void keepBarrierInterval();

// The idle watch's round: snapshots and groups held too long. Returns the
// next moment that may be so.
Clock::time_point releaseDue(Clock::time_point now);

// The look of releaseReadsIfDue starts afresh (new limits).
void forgetReadsDue();

}  // namespace recman
