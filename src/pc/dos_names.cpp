// DOS names on the host; see dos_names.h.
#include "pc/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pc/dos_files.h"

namespace pc {
namespace {

// Matches DOS names to host directory entries, an exact spelling first and then without regard to
// ASCII case, and turns DOS paths into identities made of the directory's device and inode plus
// the name found. resolveDosName looks up one name by an lstat and, failing that, a scan;
// DosDirectory reads a directory once and answers from sorted arrays. Both take the first match in
// byte order, so they agree on the spelling. DosFolder tries names on an open descriptor and
// builds a DosDirectory at the first miss, while identifyDosFile splits a full path and goes
// through resolveDosName.
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string folded(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = asciiUpper(c);
  return upper;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

int64_t modifiedNs(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

DosDirectory::Entry entryOf(const char* name, const struct stat& info) {
  DosDirectory::Entry e;
  e.name = name;
  e.isDirectory = S_ISDIR(info.st_mode);
  e.isRegular = S_ISREG(info.st_mode);
  e.isSymlink = S_ISLNK(info.st_mode);
  e.device = info.st_dev;
  e.inode = info.st_ino;
  e.links = info.st_nlink;
  e.size = static_cast<uint64_t>(info.st_size);
  e.modifiedNs = modifiedNs(info);
  return e;
}

// The resolved (symbolic links followed) absolute form of `path`, or "".
std::string realPath(const std::string& path) {
  char* real = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result = real;
  std::free(real);
  return result;
}

// The host directory a DOS directory path names; "." for the current one.
std::string hostFolder(const std::string& dosDirectory) {
  const std::string host = dosDirectory.empty() ? "" : hostPath(dosDirectory.c_str());
  return host.empty() ? "." : host;
}

// The folder's device and inode, following links; false when it is not a
// directory that can be reached.
bool identifyHostFolder(const std::string& directory, FileIdentity* folder) {
  struct stat info{};
  // stat follows links, so a link to a directory gives the identity of its target, as fstat on an
  // opened descriptor does in DosFolder.
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  *folder = FileIdentity();
  folder->directoryDevice = info.st_dev;
  folder->directoryInode = info.st_ino;
  return true;
}

}  // namespace

bool sameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

std::string resolveDosName(const std::string& hostDirectory, std::string_view dosName) {
  const std::string directory = hostDirectory.empty() ? "." : hostDirectory;
  struct stat info{};
  // lstat does not follow the name, so a symbolic link whose target is missing still counts as
  // present.
  if (lstat((directory + "/" + std::string(dosName)).c_str(), &info) == 0) {
    return std::string(dosName);
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return "";
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    // readdir gives no fixed order, so the scan runs to the end and keeps the smallest name: for
    // "readme", "README" wins over "ReadMe" whichever comes first.
    if (sameDosName(dosName, entry->d_name) && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  closedir(dir);
  return best;
}

DosDirectory::DosDirectory(const std::string& hostDirectory) : path_(hostDirectory) {
  const int fd = open(path_.empty() ? "." : path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  struct stat self{};
  // fdopendir takes over fd, which closedir then closes; only the failure path below closes it
  // directly. errno is saved there first, since close may change it.
  DIR* dir = fstat(fd, &self) == 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    error_ = errno;
    close(fd);
    return;
  }
  device_ = self.st_dev;
  inode_ = self.st_ino;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call, also after a failed fstatat.
  errno = 0;
  while (const dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat info{};
    // An entry that cannot be examined, such as one removed since readdir returned it, is left out
    // without failing the listing.
    if (fstatat(dirfd(dir), d->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entries_.push_back(entryOf(d->d_name, info));
    }
    errno = 0;
  }
  error_ = errno;
  listed_ = error_ == 0;
  closedir(dir);
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  folded_.reserve(entries_.size());
  // Each folded name carries its index in entries_, so entries_ must keep its order from here on.
  for (size_t i = 0; i < entries_.size(); ++i) folded_.emplace_back(folded(entries_[i].name), i);
  // Stable: among names equal without case the first in byte order stays first.
  std::stable_sort(folded_.begin(), folded_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The pointer returned points into entries_ and must not outlive this object.
const DosDirectory::Entry* DosDirectory::find(std::string_view dosName) const {
  auto exact = std::lower_bound(entries_.begin(), entries_.end(), dosName,
                                [](const Entry& e, std::string_view n) { return e.name < n; });
  if (exact != entries_.end() && exact->name == dosName) return &*exact;
  const std::string key = folded(dosName);
  // lower_bound lands on the first of several equal keys, which the stable sort made the first in
  // byte order.
  auto any = std::lower_bound(folded_.begin(), folded_.end(), key,
                              [](const auto& e, const std::string& k) { return e.first < k; });
  if (any != folded_.end() && any->first == key) return &entries_[any->second];
  return nullptr;
}

FileIdentity identityIn(const DosDirectory& directory, std::string_view dosName) {
  FileIdentity id;
  id.directoryDevice = directory.device();
  id.directoryInode = directory.inode();
  const DosDirectory::Entry* entry = directory.find(dosName);
  id.exists = entry != nullptr;
  id.name = entry != nullptr ? entry->name : std::string(dosName);
  return id;
}

DosFolder::DosFolder(const char* dosDirectory)
    : host_(hostFolder(dosDirectory != nullptr ? dosDirectory : "")) {
  descriptor_ = open(host_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info{};
  reached_ = descriptor_ >= 0 && fstat(descriptor_, &info) == 0;
  self_.directoryDevice = info.st_dev;
  self_.directoryInode = info.st_ino;
}

DosFolder::~DosFolder() {
  if (descriptor_ >= 0) close(descriptor_);
}

FileIdentity DosFolder::identify(std::string_view dosName) {
  FileIdentity id = self_;
  const std::string name(dosName);
  // Not a plain name: nothing in this folder.
  if (!reached_ || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos) {
    id.name = name;
    return id;
  }
  struct stat info{};
  // Tried on the open descriptor, so an exact spelling is found without listing the folder, and as
  // it stands now.
  if (fstatat(descriptor_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    id.name = name;
    id.exists = true;
    return id;
  }
  // Built at the first miss and kept for later ones, so a run of misses reads the folder once.
  if (!listing_) listing_ = std::make_unique<DosDirectory>(host_);
  return identityIn(*listing_, dosName);
}

bool liesWithin(const std::string& path, const std::string& folder) {
  const std::string inner = realPath(path);
  const std::string outer = realPath(folder);
  if (inner.empty() || outer.empty()) return false;
  if (inner == outer || outer == "/") return true;
  // The separator check keeps "/srv/bbs2" out of "/srv/bbs", though the prefix matches. A root of
  // "/" is handled above because it already ends in the separator.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

bool identifyDosFolder(const char* dosPath, FileIdentity* folder) {
  return dosPath != nullptr && identifyHostFolder(hostFolder(dosPath), folder);
}

// Succeeds for a missing file too, with exists false and the name as given; only the directory
// must be there. `identity` is written only on success.
bool identifyDosFile(const char* dosPath, FileIdentity* identity, const std::string* confinedTo) {
  if (dosPath == nullptr) return false;
  const std::string path = dosPath;
  // cut ends up as the length of the directory part with its separator: "C:\LIB\A.TXT" gives 7, so
  // "C:\LIB\" and "A.TXT".
  size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  // "X:NAME" names NAME in the drive's directory.
  if (cut == 0 && path.size() >= 2 && path[1] == ':') cut = 2;
  const std::string name = path.substr(cut);
  if (name.empty() || name == "." || name == ".." || (name.size() == 2 && name[1] == ':')) {
    return false;
  }
  const std::string directory = hostFolder(path.substr(0, cut));
  FileIdentity found;
  if (!identifyHostFolder(directory, &found)) return false;
  // The directory is compared after its links are resolved, so neither a link nor ".." in it can
  // lead out of confinedTo.
  if (confinedTo != nullptr && !liesWithin(directory, *confinedTo)) return false;
  const std::string spelled = resolveDosName(directory, name);
  found.exists = !spelled.empty();
  found.name = spelled.empty() ? name : spelled;
  *identity = std::move(found);
  return true;
}

}  // namespace pc
