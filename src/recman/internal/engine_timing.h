// When the engine gives up what a file holds between requests (internal to
// the engine): a walk's read snapshot at its hold limit, or once its file
// has been idle for the idle limit; a group of changes once it is a barrier
// interval old. The requests keep these rules as they come, and the idle
// watch (idle_watch.h) keeps them while the process is busy elsewhere, so
// that another process's writer never waits long for this one. With the
// engine's lock held, all of it.
#pragma once

#include "recman/internal/idle_watch.h"
#include "recman/internal/open_file.h"

namespace recman {

// When what `f` holds is due for the idle watch.
Clock::time_point dueMoment(const OpenFile& f);

// A request's look: the snapshots due now are given up (only when one may
// be due).
void releaseReadsIfDue();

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
