// The BBS's own files; see own_files.h.
#include "bbs/own_files.h"

#include <sys/stat.h>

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
