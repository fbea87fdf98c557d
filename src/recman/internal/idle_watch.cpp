// The idle watch: one detached thread over state that is never freed, so
// that neither the end of the process nor a static destructor can leave it
// on something destroyed, and no exit waits for it.
#include "recman/internal/idle_watch.h"

#include <sqlite3.h>
#include <time.h>

#include <condition_variable>
#include <system_error>
#include <thread>

namespace recman {
namespace {

// How often a busy watch looks again when the engine is in use.
constexpr std::chrono::milliseconds kRetry(10);

struct Watch {
  EngineLock lock;  // the engine's
  // Guarded by `lock`:
  ReleaseDue release = nullptr;
  bool started = false, running = false, stopped = false;
  bool armed = false;  // the watch has a deadline for what is held
  Clock::time_point deadline = Clock::time_point::min();  // that deadline
  // Guarded by `sleep`:
  std::mutex sleep;
  std::condition_variable wake;
  bool poked = false;
};

Watch& watch() {
  static Watch* w = new Watch;  // never freed: the thread may outlive main
  return *w;
}

void sleepUntil(Watch& w, Clock::time_point deadline) {
  std::unique_lock<std::mutex> l(w.sleep);
  if (deadline == Clock::time_point::max()) {
    w.wake.wait(l, [&] { return w.poked; });
  } else {
    w.wake.wait_until(l, deadline, [&] { return w.poked; });
  }
  w.poked = false;
}

// The watch acts only when the engine is between requests; while a request
// is served its end counts as activity anyway.
void run() {
  Watch& w = watch();
  Clock::time_point deadline = Clock::now();
  for (;;) {
    sleepUntil(w, deadline);
    if (!w.lock.try_lock()) {
      deadline = Clock::now() + kRetry;
      continue;
    }
    if (w.stopped) {
      w.lock.unlock();
      return;
    }
    deadline = w.release(Clock::now());
    w.armed = deadline != Clock::time_point::max();
    w.deadline = deadline;
    w.lock.unlock();
  }
}

}  // namespace

EngineLock& engineLock() { return watch().lock; }

// steady_clock is CLOCK_MONOTONIC on Linux; its coarse form shares the time
// line and is read without asking the hardware.
Clock::time_point coarseNow() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return Clock::now();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

bool startIdleWatch(ReleaseDue release) {
  Watch& w = watch();
  w.lock.assertHeld();
  if (w.started) return w.running;
  w.started = true;
  w.release = release;
  if (sqlite3_threadsafe() == 0) return false;
  try {
    std::thread(run).detach();
    w.running = true;
    w.armed = true;  // it looks at once
    w.deadline = Clock::time_point::min();
  } catch (const std::system_error&) {
    w.running = false;
  }
  return w.running;
}

void pokeIdleWatch(Clock::time_point due) {
  Watch& w = watch();
  w.lock.assertHeld();
  if (!w.running || (w.armed && due >= w.deadline)) return;
  w.armed = true;
  w.deadline = due;
  std::lock_guard<std::mutex> l(w.sleep);
  w.poked = true;
  w.wake.notify_one();
}

void stopIdleWatch() {
  watch().lock.assertHeld();
  watch().stopped = true;
}

}  // namespace recman
