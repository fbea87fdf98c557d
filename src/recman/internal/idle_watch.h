// The engine's lock and its idle watch. Every entry into the engine holds
// the lock (it is recursive: the removal queue's barrier reaches back into
// the engine). The idle watch is a thread that, between requests only,
// gives up the read snapshots that have waited too long, so that a process
// blocked elsewhere (its output into a pager that waits) never keeps other
// processes' writers out. It never waits while it holds the lock, so an
// exit from anywhere can take the lock; once the engine is gone it touches
// nothing of it. Internal to the engine.
#pragma once

#include <chrono>
#include <mutex>

namespace recman {

using Clock = std::chrono::steady_clock;

// Gives up what is due at `now`; returns when it should be asked again
// (Clock::time_point::max() when nothing is held).
using ReleaseDue = Clock::time_point (*)(Clock::time_point now);

std::recursive_mutex& engineLock();

// Clock::now() to within a few milliseconds (the kernel's tick), for the
// readings taken at every request: much cheaper than an exact one, and
// exact enough for limits of tens of milliseconds. On the same time line
// as Clock, never ahead of it.
Clock::time_point coarseNow();

// Starts the watch once, with the lock held; later calls only answer.
// False when the watch cannot run (no thread, an SQLite built without
// threads): then nothing may be held between requests.
bool startIdleWatch(ReleaseDue release);

// Something held is due at `due`: the watch looks again unless it will
// look by then anyway. With the lock held.
void pokeIdleWatch(Clock::time_point due);

// The engine is going away: the watch stops touching it. With the lock held.
void stopIdleWatch();

}  // namespace recman
