// Opening, writing and reading the controlling terminal, and its quiet
// input mode.
#include "pc/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace pc {

namespace {

// Tested before the descriptor is opened or returned; nothing here sets it back.
bool detached = false;

// ---- Quiet input and its restoration --------------------------------------

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// Holds the mode to go back to, and is meaningful only while quietFd is not -1.
termios savedMode;
// The terminal's descriptor while input is quiet, else -1. The signal handler reads and writes it,
// hence the type.
volatile sig_atomic_t quietFd = -1;
struct sigaction previousActions[kSignalCount];

void putBackSignalActions() {
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
}

// A signal that ends the process while input is quiet: the terminal's mode,
// colours and cursor go back to normal, then the signal does what it did
// before.
void restoreOnSignal(int signal) {
  if (quietFd >= 0) {
    static const char kNormal[] = "\x1b[0m\x1b[0 q\x1b[?25h\r\n";
    ssize_t ignored = write(quietFd, kNormal, sizeof kNormal - 1);
    (void)ignored;
    tcsetattr(quietFd, TCSANOW, &savedMode);
  }
  quietFd = -1;
  // The earlier actions must be back before the raise, or the signal would meet this handler
  // again. It is blocked while the handler runs and so takes effect on return.
  putBackSignalActions();
  raise(signal);
}

void catchEndingSignals() {
  struct sigaction action {};
  action.sa_handler = restoreOnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kEndingSignals[i], &action, &previousActions[i]);
}

termios quietModeOf(const termios& mode) {
  termios quiet = mode;
  // Without ISIG, Ctrl-C arrives as byte 03h instead of a signal; without ICANON, keys arrive
  // before Enter is pressed.
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN | ISIG));
  // Enter stays a carriage return, and Ctrl-S and Ctrl-Q reach the program as bytes.
  quiet.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  return quiet;
}

void releaseAtExit() { releaseQuietInput(); }

}  // namespace

int controllingTerminal() {
  if (detached) return -1;
  // Opened once per process; a failure is kept as -1 and not tried again.
  static const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd;
}

void detachTerminal() { detached = true; }

bool writeTerminal(const char* bytes, unsigned long length) {
  const int fd = controllingTerminal();
  if (fd < 0) return false;
  // A write may take only part of the bytes, so the loop goes on with the rest.
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<unsigned long>(written);
  }
  return true;
}

bool inTerminalForeground() {
  const int fd = controllingTerminal();
  return fd >= 0 && tcgetpgrp(fd) == getpgrp();
}

bool holdQuietInput() {
  // A second hold must not save the quiet mode as the one to restore. Holds are not counted: one
  // release ends them.
  if (quietFd >= 0) return true;
  const int fd = controllingTerminal();
  if (fd < 0 || tcgetattr(fd, &savedMode) != 0) return false;
  const termios quiet = quietModeOf(savedMode);
  // Handler and descriptor are in place before the mode changes, so a signal just after the change
  // still finds what to restore.
  catchEndingSignals();
  quietFd = fd;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    quietFd = -1;
    putBackSignalActions();
    return false;
  }
  static const bool registered = std::atexit(releaseAtExit) == 0;
  (void)registered;
  return true;
}

bool quietInputHeld() { return quietFd >= 0; }

void releaseQuietInput() {
  if (quietFd < 0) return;
  // The mode goes back while the handler is still active; a signal in between merely sets the same
  // mode again.
  tcsetattr(quietFd, TCSANOW, &savedMode);
  quietFd = -1;
  putBackSignalActions();
}

std::string& pendingTerminalInput() {
  static std::string pending;
  return pending;
}

bool readTerminalInput(int timeoutMs) {
  const int fd = controllingTerminal();
  if (fd < 0) return false;
  // A timeout of 0 only looks for input, and a negative one waits without limit.
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char bytes[64];
  ssize_t got;
  do {
    got = read(fd, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  // Takes at most 64 bytes a call and appends them, so bytes not yet consumed keep their order.
  pendingTerminalInput().append(bytes, static_cast<size_t>(got));
  return true;
}

}  // namespace pc
