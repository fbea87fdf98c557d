// The engine's lock and its idle watch. Every entry into the engine holds
// the lock (it is recursive: the removal queue's barrier reaches back into
// the engine), and a function that relies on its caller's holding it says
// so with assertHeld(). The idle watch is a thread that, between requests only,
// gives up the read snapshots that have waited too long, so that a process
// blocked elsewhere (its output into a pager that waits) never keeps other
// processes' writers out. It never waits while it holds the lock, so an
// exit from anywhere can take the lock; once the engine is gone it touches
// nothing of it. Internal to the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/invariant.h"

namespace recman {

using Clock = std::chrono::steady_clock;

// Gives up what is due at `now`; returns when it should be asked again
// (Clock::time_point::max() when nothing is held).
using ReleaseDue = Clock::time_point (*)(Clock::time_point now);

// A recursive mutex that knows its owner where invariants are checked
// (common/invariant.h); elsewhere the mutex alone. Usable with
// std::lock_guard.
class EngineLock {
 public:
  void lock() {
    mutex_.lock();
    noteOwner();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    noteOwner();
    return true;
  }
  void unlock() {
    forgetOwner();
    mutex_.unlock();
  }
  // Aborts unless the calling thread holds the lock (checked builds only).
  void assertHeld() const {
#ifdef SHSW_CHECK_INVARIANTS
    SHSW_ASSERT(owner_.load(std::memory_order_relaxed) == thisThread());
#endif
  }

 private:
#ifdef SHSW_CHECK_INVARIANTS
  // A thread's mark: the address of a thread-local byte, read without a
  // call (every request asks for it).
  static const void* thisThread() {
    static thread_local const char mark = 0;
    return &mark;
  }
  // Only the owner writes its own mark here, and clears it before it lets
  // go: another thread never reads its own mark.
  void noteOwner() {
    if (depth_++ == 0) owner_.store(thisThread(), std::memory_order_relaxed);
  }
  void forgetOwner() {
    SHSW_ASSERT(depth_ > 0);
    if (--depth_ == 0) owner_.store(nullptr, std::memory_order_relaxed);
  }
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // guarded by mutex_
#else
  void noteOwner() {}
  void forgetOwner() {}
#endif
  std::recursive_mutex mutex_;
};

EngineLock& engineLock();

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
