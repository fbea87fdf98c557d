// The files of a quarantine run as restore reaches them: from the run's
// directory, one component at a time, never following a symbolic link, so
// that a run whose folder or file was replaced by a link to somewhere else
// gives nothing of that place away. The file is checked and moved through
// what was opened, not through its name again.
#pragma once

#include <sys/stat.h>

#include <string>

namespace shelf {

// An open file descriptor, closed when the object goes.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens the run directory `run` itself, refusing a symbolic link.
FileHandle openRunDirectory(const std::string& run, std::string* error);

enum class RunFileState {
  kPresent,  // a plain file, open for reading
  kMissing,  // no such name in the run
  kUnsafe,   // a symlink or something other than a plain file; `why` says
};

struct RunFile {
  RunFileState state = RunFileState::kMissing;
  std::string why;
  FileHandle folder;  // the run's LIBRARY folder
  FileHandle file;
  std::string name;
  struct stat st{};
};

// Opens LIBRARY/NAME (`quarantined`) of the run open as `run`.
void openRunFile(int run, const std::string& quarantined, RunFile* file);

// Moves the open run file to the host path `to`, which must not exist and
// is never replaced: a hard link where it can be, else a synced copy, and
// then the run's name of the file goes. False with `error` when the file at
// the run's name is no longer the one opened, or a step fails.
bool moveBack(const RunFile& file, const std::string& to, std::string* error);

// Removes the run's name of the open file, if it still names it.
void dropRunName(const RunFile& file);

}  // namespace shelf
