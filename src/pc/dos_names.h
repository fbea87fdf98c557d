// How a DOS name finds its host file, once for every program, and which
// file a name is.
//
// The rule (the one hostPath() in dos_files.h follows component by
// component): a name matches the directory entry spelled exactly like it;
// when there is none, the entry equal to it without regard to ASCII case
// that comes first in byte order; otherwise nothing, and a file that is being
// created keeps the spelling it was given.
//
// A file's identity is the (device, inode) of the directory its name
// resolves to, with symbolic links and ".." resolved by the host, and the
// entry's name as the host spells it. So ".\files\SHARED.ZIP",
// "FILES\shared.zip", a symbolic link to the folder and ".\GAMES\..\FILES"
// name one file, while two hard links to one inode are two names, two
// files: removing one leaves the other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

// True when both names are equal without regard to ASCII case (bytes above
// 7Fh compare as they are).
bool sameDosName(std::string_view a, std::string_view b);

// The host spelling that `dosName` (one component) resolves to in host
// directory `hostDirectory` ("" is the current directory), by one lookup
// and at most one scan of the directory; empty when nothing matches.
std::string resolveDosName(const std::string& hostDirectory, std::string_view dosName);

// One host directory listed once, for resolving many names in it (a
// library of 100,000 files costs one listing, not one scan per name).
// Entries are read without following symbolic links; "." and ".." are left
// out.
class DosDirectory {
 public:
  struct Entry {
    std::string name;  // as the host spells it
    bool isDirectory = false;
    bool isRegular = false;
    bool isSymlink = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;  // modification time, nanoseconds since 1970
  };

  // Lists `hostDirectory` ("" is the current directory) now.
  explicit DosDirectory(const std::string& hostDirectory);

  // False when the directory could not be opened or listed; error() says
  // why (an errno value).
  bool listed() const { return listed_; }
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  // The directory's own identity, from the descriptor that was listed.
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

  // The entries, sorted by name in byte order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The entry `dosName` resolves to, or null. `dosName` is one component.
  const Entry* find(std::string_view dosName) const;

 private:
  std::string path_;
  bool listed_ = false;
  int error_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, size_t>> folded_;  // upper-cased name, index; sorted
};

// The identity of the file a DOS path names (see the top of this file).
struct FileIdentity {
  uint64_t directoryDevice = 0;
  uint64_t directoryInode = 0;
  std::string name;  // the entry's host spelling; the name as given when none matched
  // True when the name matched an existing entry.
  bool exists = false;

  bool operator==(const FileIdentity& other) const {
    return directoryDevice == other.directoryDevice && directoryInode == other.directoryInode &&
           name == other.name;
  }
};

struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const {
    const size_t h = std::hash<std::string>()(id.name);
    return h ^ (std::hash<uint64_t>()(id.directoryInode) * 31 + id.directoryDevice);
  }
};

// The identity of `dosName`, a plain name, in `directory`.
FileIdentity identityIn(const DosDirectory& directory, std::string_view dosName);

// A folder in which many names are identified, cheaply where names are
// spelled as on the disk: each name costs one lookup of its exact spelling,
// and the folder is listed once (a DosDirectory) at the first name that is
// not there exactly. So neither a library of 100,000 files nor one whose
// records name many missing files costs a scan per name.
class DosFolder {
 public:
  // The folder DOS path `dosDirectory` names, resolved and opened now (one
  // descriptor, held until the folder is destroyed).
  explicit DosFolder(const char* dosDirectory);
  ~DosFolder();
  DosFolder(const DosFolder&) = delete;
  DosFolder& operator=(const DosFolder&) = delete;

  // False when the folder is not a directory that can be reached; then
  // nothing in it can be identified.
  bool reached() const { return reached_; }
  const std::string& hostPath() const { return host_; }

  // The identity of plain name `dosName` in the folder (`exists` false when
  // no entry matches). Only while reached().
  FileIdentity identify(std::string_view dosName);

 private:
  std::string host_;
  int descriptor_ = -1;
  bool reached_ = false;
  FileIdentity self_;
  std::unique_ptr<DosDirectory> listing_;
};

// The identity of the file DOS path `dosPath` names; false when its
// directory cannot be reached (missing, not a directory, no search right)
// or the path names no entry in one (empty, a drive or the root alone, a
// last component of "." or ".."). With `confinedTo` (a host directory), the
// directory the path resolves to must be that folder or lie inside it once
// symbolic links are resolved: a path that leaves it, through a link or
// "..", is refused with false.
bool identifyDosFile(const char* dosPath, FileIdentity* identity,
                     const std::string* confinedTo = nullptr);

// The identity of the folder DOS path `dosPath` names (symbolic links and
// ".." resolved), in the directory fields of `folder`; its name is left
// empty. False when it is not a directory that can be reached.
bool identifyDosFolder(const char* dosPath, FileIdentity* folder);

// True when host path `path`, with symbolic links resolved, is the folder
// `folder` or lies inside it. False when either cannot be resolved.
bool liesWithin(const std::string& path, const std::string& folder);

}  // namespace pc
