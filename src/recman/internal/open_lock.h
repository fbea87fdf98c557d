// The mark that a file is open in the engine (internal to the engine). Each
// open file holds a shared lock of its own open file description (a Linux
// OFD lock) on one byte far past any data and past the bytes SQLite locks,
// from its open to its close. A compact converts its shared lock to an
// exclusive one, which it gets only while no other handle, of this process
// or another, has the file open; while it holds it, an open waits (up to
// the lock wait) and then answers kFileLocked. A compact puts a new file in
// place under the same name before it lets go, so an open that got its lock
// on the file a compact replaced takes the new file instead.
//
// Programs of earlier versions take no such lock: the engine cannot see them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "recman/types.h"

namespace recman {

class OpenLock {
 public:
  OpenLock() = default;
  ~OpenLock();
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;

  // Opens `path` (for writing too when `writable`) and takes the shared
  // lock, waiting up to `waitMs` for a compact; then makes sure `path` still
  // names the locked file, and takes the file now under that name if not.
  // kFileLocked after the wait; on a file system without locks kOk without
  // one. *moved says whether the file was replaced since the first try.
  Status share(const std::string& path, bool writable, int waitMs, bool* moved);

  // Turns the shared lock exclusive without waiting: kFileLocked while any
  // other handle has the file open; kIoError when there is no lock to turn
  // (a file system without locks, a file opened read-only).
  Status makeExclusive();

  // The locked file's device and inode.
  std::pair<uint64_t, uint64_t> identity() const { return identity_; }
  int fd() const { return fd_; }

 private:
  void release();
  int fd_ = -1;
  bool locked_ = false;
  std::pair<uint64_t, uint64_t> identity_{};
};

}  // namespace recman
