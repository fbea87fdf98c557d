// The open mark of a file; see open_lock.h.
#include "recman/internal/open_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace recman {
namespace {

// Far past any record-manager file and SQLite's lock bytes (at 1 GiB).
constexpr off_t kMarkOffset = off_t{1} << 62;
constexpr int kPollMs = 10;

// One OFD lock request on the mark byte, without waiting.
int lockMark(int fd, short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkOffset;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

bool busy(int error) { return error == EAGAIN || error == EACCES; }

std::pair<uint64_t, uint64_t> identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

OpenLock::~OpenLock() { release(); }

void OpenLock::release() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with its description
  fd_ = -1;
  locked_ = false;
}

Status OpenLock::share(const std::string& path, bool writable, int waitMs, bool* moved) {
  *moved = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    release();
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      return errno == ENOENT ? kFileNotFound : errno == EACCES ? kAccessDenied : kIoError;
    }
    struct stat held{}, named{};
    if (::fstat(fd_, &held) != 0) return kIoError;
    identity_ = identityOf(held);
    if (lockMark(fd_, F_RDLCK) != 0) {
      if (!busy(errno)) return kOk;  // no locks here: nothing to mark
      if (std::chrono::steady_clock::now() >= until) return kFileLocked;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    locked_ = true;
    // A compact may have put a new file under the name while this one waited.
    if (::stat(path.c_str(), &named) == 0 && identityOf(named) == identity_) return kOk;
    *moved = true;
  }
}

Status OpenLock::makeExclusive() {
  if (!locked_) return kIoError;
  if (lockMark(fd_, F_WRLCK) == 0) return kOk;
  return busy(errno) ? kFileLocked : kIoError;
}

}  // namespace recman
