// The BBS's own files; see own_files.h.
#include "bbs/own_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// Beside the databases and their journals.
constexpr const char* kOtherOwnNames[] = {"shelf.lock", "shelf.toml", "CATASTRO.TXT", "SH_SW.TXT"};

// SQLite's companions of a database, named after it.
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

}  // namespace

const char* bbsDatabaseFileName(std::string_view hostName) {
  for (const char* database : kDatabaseNames) {
    if (pc::sameDosName(hostName, database)) return database;
  }
  // Built once, by the first call whose name is no database, and never changed afterwards, so the
  // c_str() pointers handed out below stay valid. Three databases with three suffixes each give
  // nine names.
  static const std::vector<std::string> journals = [] {
    std::vector<std::string> names;
    for (const char* database : kDatabaseNames) {
      for (const char* suffix : kJournalSuffixes) names.push_back(std::string(database) + suffix);
    }
    return names;
  }();
  for (const std::string& journal : journals) {
    if (pc::sameDosName(hostName, journal)) return journal.c_str();
  }
  return nullptr;
}

const char* bbsOwnFileName(std::string_view hostName) {
  if (const char* database = bbsDatabaseFileName(hostName)) return database;
  for (const char* own : kOtherOwnNames) {
    if (pc::sameDosName(hostName, own)) return own;
  }
  return nullptr;
}

BbsOwnFiles::BbsOwnFiles(const std::string& bbsDirectory) {
  struct stat info{};
  const std::string path = bbsDirectory.empty() ? "." : bbsDirectory;
  // stat follows symbolic links, so a link to the BBS directory yields the device and inode of the
  // directory itself. After a failed stat the two numbers mean nothing; inDirectory tests known_
  // first and so never relies on them.
  known_ = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

bool BbsOwnFiles::inDirectory(const pc::FileIdentity& identity) const {
  return known_ && identity.directoryDevice == device_ && identity.directoryInode == inode_;
}

const char* BbsOwnFiles::match(const pc::FileIdentity& identity) const {
  return inDirectory(identity) ? bbsOwnFileName(identity.name) : nullptr;
}

const char* BbsOwnFiles::matchDatabase(const pc::FileIdentity& identity) const {
  return inDirectory(identity) ? bbsDatabaseFileName(identity.name) : nullptr;
}

const char* bbsOwnFile(const std::string& bbsDirectory, const pc::FileIdentity& identity) {
  return BbsOwnFiles(bbsDirectory).match(identity);
}

// Only the shape is checked, not the calendar: 20249999-999999 passes. The length test comes first
// so that name[8] and the loop's indexes up to 14 exist.
bool isQuarantineRunName(std::string_view name) {
  // YYYYMMDD-HHMMSS, then optionally -N (up to two digits).
  if (name.size() < 15 || name[8] != '-') return false;
  for (size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  if (name.size() == 15) return true;
  // With a suffix the length must be 17 or 18: 20240615-101530-2 passes, while a bare trailing
  // hyphen (16) or three digits (19) is refused.
  return name.size() > 16 && name.size() <= 18 && name[15] == '-' &&
         name.find_first_not_of("0123456789", 16) == std::string_view::npos;
}

// The stamp alone is not enough: one of the two files must exist as well. A path ending in a slash
// has an empty last part and is never taken for a run.
bool isQuarantineRun(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return isQuarantineRunName(name) &&
         (::access((path + "/" + kRunManifestName).c_str(), F_OK) == 0 ||
          ::access((path + "/" + kRunFileCopiesName).c_str(), F_OK) == 0);
}

bool insideQuarantineRun(const std::string& hostDirectory) {
  // Links and ".." are resolved first, so that cutting the text at each slash reaches the real
  // parent folders. A directory that cannot be resolved counts as outside.
  char* real = ::realpath(hostDirectory.empty() ? "." : hostDirectory.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string path = real;
  std::free(real);
  while (path.size() > 1) {
    if (isQuarantineRun(path)) return true;
    const size_t slash = path.find_last_of('/');
    // /a/b becomes /a and then /, whose length of 1 ends the loop; the root itself is not tested.
    path.resize(slash == 0 ? 1 : slash);
  }
  return false;
}

bool liesInQuarantine(const std::string& hostDirectory) {
  const std::string directory = hostDirectory.empty() ? "." : hostDirectory;
  // Only direct entries are looked at. The loop is left by break, not return, so that closedir
  // still runs; a directory that cannot be opened is judged by its parents alone.
  if (DIR* listing = ::opendir(directory.c_str())) {
    bool holdsRun = false;
    while (const dirent* entry = ::readdir(listing)) {
      if (isQuarantineRunName(entry->d_name) &&
          isQuarantineRun(directory + "/" + entry->d_name)) {
        holdsRun = true;
        break;
      }
    }
    ::closedir(listing);
    if (holdsRun) return true;
  }
  return insideQuarantineRun(directory);
}
