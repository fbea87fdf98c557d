// The stop signals' note; see stop_signals.h.
#include "pc/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace pc {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler writes it");

// The exchange succeeds only while the note is 0, so SIGINT after SIGTERM leaves SIGTERM noted.
void noteSignal(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
}

void setAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void catchStopSignals() { setAction(noteSignal); }

int stopSignal() { return caught.load(); }

// Only the actions change; a signal already noted stays in the note.
void releaseStopSignals() { setAction(SIG_DFL); }

const char* stopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  // Shared by all calls, so the next unnamed signal overwrites the text; the longest int needs 19
  // bytes with the terminating zero.
  static char other[24];
  std::snprintf(other, sizeof other, "signal %d", signal);
  return other;
}

void noteStopSignalForTest(int signal) { caught.store(signal); }

}  // namespace pc
