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

// An inode number is unique only within its device, so both must match before two results count as
// one file.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` still names the file `st` describes.
bool stillNamed(int folder, const std::string& name, const struct stat& st) {
  // With AT_SYMLINK_NOFOLLOW a link put at the name is compared as itself, never as its target. A
  // failed lookup, for whatever reason, counts as no longer named.
  struct stat now{};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st);
}

// The default `code` is read from errno at the call, before the message is built, so call this
// before anything else can change errno. It returns false so that a caller can report and leave in
// one statement.
bool failed(const std::string& path, std::string* error, int code = errno) {
  *error = path + ": " + std::strerror(code);
  return false;
}

// The file `f` looked at, opened again from `folder` for reading; invalid
// when the name no longer names it.
FileHandle reopen(int folder, const RunFile& f) {
  FileHandle file(::openat(folder, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened{};
  // The check is on the descriptor, not the name, so it holds for the very file that will be read.
  // On a mismatch `file` closes as it goes out of scope.
  if (file.valid() && (::fstat(file.get(), &opened) != 0 || !sameFile(opened, f.st))) return FileHandle();
  return file;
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

int RunFolders::open(const std::string& name) {
  // Entries A/1, A/2, B/3 open A once and B once. After a failed open `folder_` is invalid, so the
  // same name is tried again. The descriptor returned stays owned here and is good only until
  // another folder is asked for.
  if (!folder_.valid() || name != name_) {
    const int fd = ::openat(run_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;  // the open's, for the caller, past the close of the folder before
    folder_ = FileHandle(fd);
    name_ = name;
    errno = code;
  }
  return folder_.get();
}

void openRunFile(RunFolders* folders, const std::string& quarantined, RunFile* f, FileHandle* opened) {
  // "LIB/A.ZIP" gives LIB and A.ZIP. Without a slash, npos + 1 wraps to 0 and both parts are the
  // whole text.
  const size_t slash = quarantined.find('/');
  f->folder = quarantined.substr(0, slash);
  f->name = quarantined.substr(slash + 1);
  const int folder = folders->open(f->folder);
  if (folder < 0) {
    // A missing folder or name leaves the state as the caller passed it, so `f` must come in
    // fresh, as kMissing.
    if (errno == ENOENT) return;
    refuse(f, errno == ELOOP || errno == ENOTDIR ? "the run's folder " + f->folder +
                                                       " is a symbolic link or not a folder"
                                                 : "the run's folder " + f->folder + ": " +
                                                       std::strerror(errno));
    return;
  }
  // The device and inode stored here are what reopen(), placeBack() and dropRunName() later
  // compare against.
  if (::fstatat(folder, f->name.c_str(), &f->st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) refuse(f, quarantined + ": " + std::strerror(errno));
    return;
  }
  if (S_ISLNK(f->st.st_mode)) return refuse(f, quarantined + " in the run is a symbolic link");
  // The type is checked before the open because opening a FIFO for reading can wait for a writer.
  if (!S_ISREG(f->st.st_mode)) return refuse(f, quarantined + " in the run is not a plain file");
  *opened = reopen(folder, *f);
  if (!opened->valid()) return refuse(f, quarantined + " changed while it was opened");
  f->state = RunFileState::kPresent;
}

void RunFolders::syncFolders() {
  for (const std::string& name : changed_) {
    // A folder that can no longer be opened is skipped. open() replaces the cached folder, so
    // descriptors from earlier calls end here.
    if (const int folder = open(name); folder >= 0) ::fsync(folder);
  }
  changed_.clear();
}

bool placeBack(RunFolders* folders, const RunFile& f, const std::string& to, std::string* error) {
  const int folder = folders->open(f.folder);
  const FileHandle file = folder < 0 ? FileHandle() : reopen(folder, f);
  if (!file.valid()) {
    *error = f.folder + "/" + f.name + ": the file in the run changed after it was checked; left there";
    return false;
  }
  const bool linked =
      !testFault("cross-device") && ::linkat(folder, f.name.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
  if (linked) {
    // linkat() works by name, not through the descriptor matched above, so the name may have
    // changed in between; the result is compared once more.
    struct stat made{};
    if (::lstat(to.c_str(), &made) != 0 || !sameFile(made, f.st)) {
      // The run's name was given to another file after it was checked: the
      // name just made goes again.
      ::unlink(to.c_str());
      *error = to + ": the file in the run changed after it was checked; left there";
      return false;
    }
    return true;
  }
  if (!linkFailedAcrossDevices()) return failed(to, error);
  // The copy reads from the descriptor already matched, so a later change of the run's name cannot
  // switch its source.
  return copyToNewName(file.get(), to, error);
}

void dropRunName(RunFolders* folders, const RunFile& f) {
  const int folder = folders->open(f.folder);
  if (folder < 0 || !stillNamed(folder, f.name, f.st)) return;
  // Only a removal that succeeded marks the folder for syncFolders().
  if (::unlinkat(folder, f.name.c_str(), 0) == 0) folders->changed(f.folder);
}

}  // namespace shelf
