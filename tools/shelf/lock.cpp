// The directory lock; see lock.h.
#include "tools/shelf/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

namespace shelf {
namespace {

constexpr auto kRetryEvery = std::chrono::milliseconds(50);

using FileId = std::pair<dev_t, ino_t>;

// The lock files this process holds.
std::set<FileId>& heldHere() {
  static std::set<FileId> held;
  return held;
}

FileId idOf(int fd) {
  struct stat st{};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the lock file, refusing a symlink, a hard link and anything that
// is not a plain file. -1 with `message` on failure.
int openLockFile(const std::string& path, std::string* message) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          0644);
    if (fd < 0) {
      *message = path + ": " + (errno == ELOOP ? "a symbolic link; refused" : std::strerror(errno));
      return -1;
    }
    struct stat st{};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (plain && st.st_nlink == 1) return fd;
    ::close(fd);
    // No name left: its holder let go between the open and the look.
    if (plain && st.st_nlink == 0) continue;
    *message = path + ": not a plain file with one name; refused";
    return -1;
  }
}

// True when `path` still names the open file `fd`: a holder that let go
// removes the name, and whoever locked the removed file must open anew.
bool stillNamed(int fd, const std::string& path) {
  struct stat open{}, named{};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

void recordHolder(int fd) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%ld %lld\n", static_cast<long>(::getpid()),
                              static_cast<long long>(std::time(nullptr)));
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, line, static_cast<size_t>(n), 0) == n) {
    ::fdatasync(fd);
  }
}

// "in use by process P since T" from what the holder recorded.
std::string describeHolder(int fd) {
  char text[64] = {};
  long pid = 0;
  long long since = 0;
  if (::pread(fd, text, sizeof text - 1, 0) <= 0 ||
      std::sscanf(text, "%ld %lld", &pid, &since) != 2) {
    return "in use by another process";
  }
  const std::time_t when = static_cast<std::time_t>(since);
  std::tm utc{};
  char stamp[32] = "an unknown time";
  if (gmtime_r(&when, &utc) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
  }
  return "in use by process " + std::to_string(pid) + " since " + stamp;
}

}  // namespace

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd_(other.fd_), covered_(other.covered_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.covered_ = false;
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    covered_ = other.covered_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.covered_ = false;
  }
  return *this;
}

void DirectoryLock::release() {
  covered_ = false;
  if (fd_ < 0) return;
  heldHere().erase(idOf(fd_));
  // The name goes while the lock is still held, so nobody locks it after.
  if (stillNamed(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

LockOutcome lockDirectory(const std::string& dir, int waitSeconds, DirectoryLock* lock,
                          std::string* message) {
  lock->release();
  const std::string path = dir + "/" + kLockName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    const int fd = openLockFile(path, message);
    if (fd < 0) return LockOutcome::kFailed;
    if (heldHere().count(idOf(fd)) != 0) {
      ::close(fd);
      lock->covered_ = true;
      return LockOutcome::kTaken;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (stillNamed(fd, path)) {
        recordHolder(fd);
        heldHere().insert(idOf(fd));
        lock->fd_ = fd;
        lock->path_ = path;
        return LockOutcome::kTaken;
      }
      ::close(fd);
      continue;
    }
    const int code = errno;
    if (code != EWOULDBLOCK) {
      *message = path + ": " + std::strerror(code);
      ::close(fd);
      return LockOutcome::kFailed;
    }
    const std::string holder = describeHolder(fd);
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      *message = path + ": " + holder;
      return LockOutcome::kBusy;
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace shelf
