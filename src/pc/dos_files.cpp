// DOS paths on the host file system. A path is split into its drive and its
// components; each component is looked up in the directory reached so far,
// exactly first and then without regard to ASCII case, as DOS would match it.
#include "pc/dos_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace pc {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The host directory of drive `letter`: $DOS_DRIVE_X without trailing
// separators, or "/" for a drive without a mapping.
std::string driveRoot(char letter) {
  const std::string name = std::string("DOS_DRIVE_") + asciiUpper(letter);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || value[0] == '\0') return "/";
  std::string root = value;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::vector<std::string> splitComponents(const char* path) {
  std::vector<std::string> components;
  std::string current;
  for (const char* p = path; *p != '\0'; ++p) {
    if (!isSeparator(*p)) {
      current += *p;
    } else if (!current.empty()) {
      components.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) components.push_back(current);
  return components;
}

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// The spelling of `component` in directory `base` (empty: the current
// directory): the exact name when it exists, else the first name in byte
// order that matches without regard to case, else the component itself.
std::string matchComponent(const std::string& base, const std::string& component) {
  struct stat info{};
  if (component == "." || component == ".." ||
      lstat(joinPath(base, component).c_str(), &info) == 0) {
    return component;
  }
  DIR* dir = opendir(base.empty() ? "." : base.c_str());
  if (dir == nullptr) return component;
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    if (equalIgnoringCase(component, entry->d_name) && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  closedir(dir);
  return best.empty() ? component : best;
}

bool modeCreates(const char* mode) {
  return std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr;
}

// The mode without 't', which the host's fopen does not know.
std::string hostMode(const char* mode) {
  std::string result;
  for (const char* p = mode; *p != '\0'; ++p) {
    if (*p != 't') result += *p;
  }
  return result;
}

struct QueuedRemoval {
  std::string dosPath;
  std::string owner;
};

struct RemovalQueue {
  std::deque<QueuedRemoval> entries;
  std::chrono::steady_clock::time_point firstQueued{};
  DurabilityBarrier barrier = nullptr;
  RemovalFailureReport report = nullptr;
  size_t limit = kRemovalQueueLimit;
  bool carryingOut = false;  // the barrier may reach back here
};

RemovalQueue& removalQueue() {
  static RemovalQueue queue;
  return queue;
}

constexpr char kNotDurable[] = "its records' deletion could not be made durable, file kept";

void reportFailure(const QueuedRemoval& removal, const char* reason) {
  if (removalQueue().report != nullptr) {
    removalQueue().report(removal.owner.c_str(), removal.dosPath.c_str(), reason);
  }
}

// The end of the process: what is still queued goes after a last barrier,
// or stays on the disk and is reported.
void carryOutAtExit() {
  carryOutRemovals();
  RemovalQueue& queue = removalQueue();
  for (const QueuedRemoval& removal : queue.entries) reportFailure(removal, kNotDurable);
  queue.entries.clear();
}

void carryOutAtExitOnce() {
  static const bool registered = std::atexit(carryOutAtExit) == 0;
  (void)registered;
}

bool queueIsDue() {
  const RemovalQueue& queue = removalQueue();
  return queue.entries.size() >= queue.limit ||
         std::chrono::steady_clock::now() - queue.firstQueued >=
             std::chrono::milliseconds(kRemovalQueueWaitMs);
}

}  // namespace

std::string hostPath(const char* dosPath, bool creating) {
  // A created file keeps its own spelling when nothing matches, which is what
  // matchComponent does for every component; `creating` changes nothing more.
  (void)creating;
  if (dosPath == nullptr || dosPath[0] == '\0') return "";
  std::string base;
  const char* rest = dosPath;
  if (isAsciiLetter(dosPath[0]) && dosPath[1] == ':') {
    base = driveRoot(dosPath[0]);
    rest = dosPath + 2;
  } else if (isSeparator(dosPath[0])) {
    base = driveRoot('C');
  }
  for (const std::string& component : splitComponents(rest)) {
    base = joinPath(base, matchComponent(base, component));
  }
  return base.empty() ? "." : base;
}

FILE* dosOpenStream(const char* dosPath, const char* mode) {
  if (dosPath == nullptr || mode == nullptr) return nullptr;
  const std::string path = hostPath(dosPath, modeCreates(mode));
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(path.c_str(), hostMode(mode).c_str());
}

int dosRemove(const char* dosPath) {
  const std::string path = hostPath(dosPath);
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return -1;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  // unlink removes a symbolic link itself, never its target.
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

bool dosSameFile(const char* dosPathA, const char* dosPathB) {
  struct stat a{}, b{};
  if (stat(hostPath(dosPathA).c_str(), &a) != 0) return false;
  if (stat(hostPath(dosPathB).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
void setDurabilityBarrier(DurabilityBarrier barrier) {
  removalQueue().barrier = barrier;
  carryOutAtExitOnce();
}

void setRemovalFailureReport(RemovalFailureReport report) { removalQueue().report = report; }

void dosRemoveQueued(const char* dosPath, const char* owner) {
  RemovalQueue& queue = removalQueue();
  carryOutAtExitOnce();
  if (queue.entries.empty()) queue.firstQueued = std::chrono::steady_clock::now();
  queue.entries.push_back({dosPath != nullptr ? dosPath : "", owner != nullptr ? owner : ""});
  if (queueIsDue()) carryOutRemovals();
}

void carryOutRemovals() {
  RemovalQueue& queue = removalQueue();
  if (queue.carryingOut) return;
  queue.carryingOut = true;
  const bool durable = queue.barrier == nullptr || queue.barrier();
  // The entries leave the queue before they are removed: a removal queued
  // meanwhile waits for the next barrier.
  std::deque<QueuedRemoval> due;
  if (durable) due.swap(queue.entries);
  for (const QueuedRemoval& removal : due) {
    if (dosRemove(removal.dosPath.c_str()) != 0) reportFailure(removal, std::strerror(errno));
  }
  queue.carryingOut = false;
}

size_t queuedRemovals() { return removalQueue().entries.size(); }

void setRemovalQueueLimitForTest(size_t limit) { removalQueue().limit = limit; }

}  // namespace pc
