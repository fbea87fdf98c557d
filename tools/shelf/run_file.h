// The files of a quarantine run as restore reaches them: from the run's
// directory, one component at a time, never following a symbolic link, so
// that a run whose folder or file was replaced by a link to somewhere else
// gives nothing of that place away. A file is read and moved only through
// a descriptor of its folder, and only while the run's name still names the
// file that was checked (its device and inode). Nothing is held open from
// one step to the next, so that a run of any size needs a few descriptors.
#pragma once

#include <sys/stat.h>

#include <set>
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

// The run's LIBRARY folders, each opened from the run's directory without
// following a symbolic link when restore reaches it. One is open at a time
// (the run's entries come library by library), so that a run of any size
// takes the same few descriptors.
class RunFolders {
 public:
  explicit RunFolders(int run) : run_(run) {}
  // The folder `name`, open; -1 with errno set when it cannot be opened.
  int open(const std::string& name);
  // A name in folder `name` was removed; syncFolders() makes it durable.
  void changed(const std::string& name) { changed_.insert(name); }
  void syncFolders();

 private:
  int run_;
  std::string name_;
  FileHandle folder_;
  std::set<std::string> changed_;
};

enum class RunFileState {
  kPresent,  // a plain file
  kMissing,  // no such name in the run
  kUnsafe,   // a symlink or something other than a plain file; `why` says
};

// A file of the run as it was looked at. It is not kept open: each step
// that uses it opens it again and goes on only when the run's name still
// names the same file.
struct RunFile {
  RunFileState state = RunFileState::kMissing;
  std::string why;
  std::string folder;  // the run's LIBRARY folder
  std::string name;
  struct stat st{};
};

// Looks at LIBRARY/NAME (`quarantined`) of the run; a plain file is also
// opened for reading, as `opened`, for as long as the caller keeps it.
void openRunFile(RunFolders* folders, const std::string& quarantined, RunFile* file,
                 FileHandle* opened);

// Gives the run file back its host path `to`, which must not exist and is
// never replaced: a hard link where it can be, else a synced copy. The
// run's name stays; once `to`'s directory is durable the caller drops it
// (dropRunName), so that a stop between the two leaves two names of the
// file, never none. False with `error` when the file at the run's name is
// no longer the one looked at, or a step fails.
bool placeBack(RunFolders* folders, const RunFile& file, const std::string& to, std::string* error);

// Removes the run's name of the file, if it still names it; syncFolders()
// makes the removals durable, each folder once.
void dropRunName(RunFolders* folders, const RunFile& file);

}  // namespace shelf
