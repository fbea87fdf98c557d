// The files of a run, reached without following a symlink; see run_file.h.
#include "tools/shelf/run_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/shelf/files.h"
#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

// Reaches a quarantined file through open descriptors and moves it back to the host.
// openRunDirectory gives the descriptor that openRunFile starts from, and openRunFile fills a
// RunFile with the folder, the file and the stat data taken on the way. The device and inode in
// that stat data are the file's identity, and moveBack and dropRunName compare them with what a
// name leads to later. moveBack needs a RunFile whose state is kPresent and ends by calling
// dropRunName.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` still names the file `st` describes.
bool stillNamed(int folder, const std::string& name, const struct stat& st) {
  struct stat now{};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st);
}

// The default for `code` is evaluated at each call, so errno is read before the message is built.
// The result is false so that a caller can return it directly.
bool failed(const std::string& path, std::string* error, int code = errno) {
  *error = path + ": " + std::strerror(code);
  return false;
}

void refuse(RunFile* f, const std::string& why) {
  f->state = RunFileState::kUnsafe;
  f->why = why;
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // The source gives up its descriptor; otherwise both destructors would close the same number.
    other.fd_ = -1;
  }
  return *this;
}

FileHandle openRunDirectory(const std::string& run, std::string* error) {
  FileHandle dir(::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    failed(run, error);
    if (errno == ELOOP || errno == ENOTDIR) *error = run + ": not a directory (a symbolic link?)";
  }
  return dir;
}

void openRunFile(int run, const std::string& quarantined, RunFile* f) {
  const size_t slash = quarantined.find('/');
  const std::string folder = quarantined.substr(0, slash);
  f->name = quarantined.substr(slash + 1);
  f->folder = FileHandle(::openat(run, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!f->folder.valid()) {
    // An absent folder is no fault: the state keeps its default, kMissing.
    if (errno == ENOENT) return;
    refuse(f, errno == ELOOP || errno == ENOTDIR ? "the run's folder " + folder +
                                                       " is a symbolic link or not a folder"
                                                 : "the run's folder " + folder + ": " +
                                                       std::strerror(errno));
    return;
  }
  // The type is checked before the open, because opening a FIFO for reading could block.
  if (::fstatat(f->folder.get(), f->name.c_str(), &f->st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) refuse(f, quarantined + ": " + std::strerror(errno));
    return;
  }
  if (S_ISLNK(f->st.st_mode)) return refuse(f, quarantined + " in the run is a symbolic link");
  if (!S_ISREG(f->st.st_mode)) return refuse(f, quarantined + " in the run is not a plain file");
  f->file = FileHandle(::openat(f->folder.get(), f->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened{};
  // The name may have been given to another file between the stat and the open, so the identity is
  // compared once more on the descriptor.
  if (!f->file.valid() || ::fstat(f->file.get(), &opened) != 0 || !sameFile(opened, f->st)) {
    return refuse(f, quarantined + " changed while it was opened");
  }
  f->state = RunFileState::kPresent;
}

bool moveBack(const RunFile& f, const std::string& to, std::string* error) {
  const bool linked =
      !testFault("cross-device") && ::linkat(f.folder.get(), f.name.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
  if (linked) {
    struct stat made{};
    // linkat went by name, so only the new name's inode shows which file was linked.
    if (::lstat(to.c_str(), &made) != 0 || !sameFile(made, f.st)) {
      // The run's name was given to another file after it was checked: the
      // name just made goes again.
      ::unlink(to.c_str());
      *error = to + ": the file in the run changed after it was checked; left there";
      return false;
    }
  } else if (!linkFailedAcrossDevices()) {
    return failed(to, error);
  } else if (!copyToNewName(f.file.get(), to, error)) {
    return false;
  }
  // The new name must be on disk before the old one goes. If this fails, both names stay.
  if (!syncDirectory(parentOf(to), error)) return false;
  dropRunName(f);
  return true;
}

void dropRunName(const RunFile& f) {
  if (stillNamed(f.folder.get(), f.name, f.st)) ::unlinkat(f.folder.get(), f.name.c_str(), 0);
  ::fsync(f.folder.get());
}

}  // namespace shelf
