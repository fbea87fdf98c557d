// DOS paths on the host file system. A path is split into its drive and its
// components; each component is looked up in the directory reached so far,
// exactly first and then without regard to ASCII case, as DOS would match it.
#include "pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "pc/dos_names.h"

namespace pc {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
// directory), by the one DOS name rule; the component itself when nothing
// matches.
std::string matchComponent(const std::string& base, const std::string& component) {
  if (component == "." || component == "..") return component;
  const std::string spelled = resolveDosName(base, component);
  return spelled.empty() ? component : spelled;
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
  bool noted = false;   // the file was there when queued: `note` says which
  RemovalNote note;
  uint64_t noteId = 0;  // the record manager's, or 0
};

struct RemovalQueue {
  std::deque<QueuedRemoval> entries;
  std::chrono::steady_clock::time_point firstQueued{};
  DurabilityBarrier barrier = nullptr;
  RemovalFailureReport report = nullptr;
  RemovalNoteKeeper keepNote = nullptr;
  RemovalNotesDone notesDone = nullptr;
  size_t limit = kRemovalQueueLimit;
  int waitMs = kRemovalQueueWaitMs;
  bool carryingOut = false;  // the barrier may reach back here
};

RemovalQueue& removalQueue() {
  static RemovalQueue queue;
  return queue;
}

constexpr char kNotDurable[] = "its records' deletion could not be made durable, file kept";
constexpr char kReplaced[] = "another file stands there since its records were deleted: left alone";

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

int64_t modifiedNs(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

bool isPlainHostName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The directory's resolved path and identity; the last one asked for is
// kept, as a run queues the files of one library after another.
bool resolveDirectory(const std::string& directory, RemovalNote* note) {
  static std::string asked;
  static RemovalNote resolved;
  if (directory != asked || resolved.directory.empty()) {
    asked.clear();
    char* real = realpath(directory.c_str(), nullptr);
    if (real == nullptr) return false;
    resolved.directory = real;
    std::free(real);
    struct stat info{};
    if (stat(resolved.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    resolved.directoryDevice = info.st_dev;
    resolved.directoryInode = info.st_ino;
    asked = directory;
  }
  note->directory = resolved.directory;
  note->directoryDevice = resolved.directoryDevice;
  note->directoryInode = resolved.directoryInode;
  return true;
}

// Carries out one queued removal; false with the reason when it failed.
bool removeQueued(const QueuedRemoval& removal, std::string* reason,
                  std::set<std::string>* directories) {
  if (!removal.noted) {
    if (dosRemove(removal.dosPath.c_str()) == 0) return true;
    *reason = std::strerror(errno);
    return false;
  }
  int error = 0;
  switch (removeNotedFile(removal.note, -1, &error)) {
    case NotedRemoval::kRemoved:
      directories->insert(removal.note.directory);
      return true;
    case NotedRemoval::kGone:  // removed by another process meanwhile
      return true;
    case NotedRemoval::kOther:
      *reason = kReplaced;
      return false;
    case NotedRemoval::kNotReached:
      break;
  }
  *reason = std::strerror(error);
  return false;
}

bool queueIsDue() {
  const RemovalQueue& queue = removalQueue();
  if (queue.entries.size() >= queue.limit) return true;
  return queue.waitMs > 0 && std::chrono::steady_clock::now() - queue.firstQueued >=
                                 std::chrono::milliseconds(queue.waitMs);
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

bool dosIsRegularFile(const char* dosPath) {
  struct stat info{};
  return stat(hostPath(dosPath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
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

void setRemovalNoteKeeper(RemovalNoteKeeper keep, RemovalNotesDone done) {
  removalQueue().keepNote = keep;
  removalQueue().notesDone = done;
}

bool noteOfFile(const std::string& path, RemovalNote* note) {
  struct stat info{};
  if (path.empty() || lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  const size_t slash = path.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  note->name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!isPlainHostName(note->name) || !resolveDirectory(directory, note)) return false;
  note->device = info.st_dev;
  note->inode = info.st_ino;
  note->size = static_cast<uint64_t>(info.st_size);
  note->modifiedNs = modifiedNs(info);
  return true;
}

NotedRemoval removeNotedFile(const RemovalNote& note, int64_t owner, int* error) {
  *error = EINVAL;
  if (!isPlainHostName(note.name) || note.directory.empty() || note.directory[0] != '/') {
    return NotedRemoval::kOther;
  }
  const int directory = open(note.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    *error = errno;
    return NotedRemoval::kNotReached;
  }
  struct stat dir{}, file{};
  NotedRemoval outcome = NotedRemoval::kOther;
  if (fstat(directory, &dir) != 0 || dir.st_dev != note.directoryDevice ||
      dir.st_ino != note.directoryInode) {
    outcome = NotedRemoval::kOther;
  } else if (fstatat(directory, note.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = errno;
    outcome = errno == ENOENT ? NotedRemoval::kGone : NotedRemoval::kNotReached;
  } else if (S_ISDIR(file.st_mode) || file.st_dev != note.device || file.st_ino != note.inode ||
             static_cast<uint64_t>(file.st_size) != note.size ||
             modifiedNs(file) != note.modifiedNs ||
             (owner >= 0 && static_cast<int64_t>(file.st_uid) != owner)) {
    outcome = NotedRemoval::kOther;
  } else if (unlinkat(directory, note.name.c_str(), 0) != 0) {
    *error = errno;
    outcome = errno == ENOENT ? NotedRemoval::kGone : NotedRemoval::kNotReached;
  } else {
    outcome = NotedRemoval::kRemoved;
  }
  close(directory);
  return outcome;
}

bool syncDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

void dosRemoveQueued(const char* dosPath, const char* owner) {
  RemovalQueue& queue = removalQueue();
  carryOutAtExitOnce();
  if (queue.entries.empty()) queue.firstQueued = std::chrono::steady_clock::now();
  QueuedRemoval removal;
  removal.dosPath = dosPath != nullptr ? dosPath : "";
  removal.owner = owner != nullptr ? owner : "";
  removal.noted = noteOfFile(hostPath(removal.dosPath.c_str()), &removal.note);
  if (removal.noted && queue.keepNote != nullptr) removal.noteId = queue.keepNote(removal.note);
  queue.entries.push_back(std::move(removal));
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
  std::set<std::string> directories;
  std::vector<uint64_t> notes;
  for (const QueuedRemoval& removal : due) {
    std::string reason;
    if (!removeQueued(removal, &reason, &directories)) reportFailure(removal, reason.c_str());
    if (removal.noteId != 0) notes.push_back(removal.noteId);
  }
  // The removals are on the disk before their notes go.
  for (const std::string& directory : directories) syncDirectory(directory);
  if (!notes.empty() && queue.notesDone != nullptr) queue.notesDone(notes);
  queue.carryingOut = false;
}

size_t queuedRemovals() { return removalQueue().entries.size(); }

void setRemovalQueueLimitForTest(size_t limit) { removalQueue().limit = limit; }

void setRemovalQueueWaitForTest(int ms) { removalQueue().waitMs = ms; }

void dropQueuedRemovalsForTest() { removalQueue().entries.clear(); }

}  // namespace pc
