// One process at a time in a directory: the lock of shelf's commands that
// change a BBS or a quarantine. The lock is an flock() on DIR/shelf.lock,
// so the kernel lets go of it when its process ends, however it ends. The
// holder writes its process id and the time it took the lock into the file,
// so that a process that finds the lock taken can name who holds it. The
// file is opened without following a symlink and must be a plain file with
// one name; the holder removes it when it lets go, so a directory is left as
// it was found (a file left behind by a killed holder is taken over).
//
// Take the BBS directory's lock before a quarantine's, so that two
// processes never wait on each other. A directory whose lock this process
// holds already (a quarantine that is the BBS directory itself) is taken
// at once; that second hold lets go of nothing.
#pragma once

#include <string>

namespace shelf {

constexpr char kLockName[] = "shelf.lock";

enum class LockOutcome {
  kTaken,   // this process holds the lock
  kBusy,    // another process holds it; the message names it
  kFailed,  // the lock file could not be opened or is not a plain file
};

// A held lock; letting go of it (release, or the object's end) removes the
// lock file and closes it. Movable, not copyable.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock() { release(); }
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool held() const { return fd_ >= 0 || covered_; }
  void release();

 private:
  friend LockOutcome lockDirectory(const std::string&, int, DirectoryLock*, std::string*);
  int fd_ = -1;
  bool covered_ = false;  // held through another DirectoryLock of this process
  std::string path_;
};

// Takes the lock of directory `dir`, which must exist. When another process
// holds it, tries again for up to `waitSeconds` (0: not at all). kBusy
// leaves a message such as "q/shelf.lock: in use by process 4711 since
// 2026-12-26 02:11:56 UTC"; kFailed one naming the path and the reason.
LockOutcome lockDirectory(const std::string& dir, int waitSeconds, DirectoryLock* lock,
                          std::string* message);

}  // namespace shelf
