// Whether a file is one of the record manager's databases; see
// database_file.h.
#include "recman/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "pc/dos_names.h"
#include "recman/internal/open_file.h"

namespace recman {
namespace {

constexpr size_t kHeaderBytes = 100;
constexpr char kSqliteMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
// SQLite stores the application id big-endian at byte 68: "RCMN".
constexpr size_t kApplicationIdOffset = 68;
// Shifting from the top byte down gives the big-endian order on any host, so the array can be
// compared directly with the file's bytes.
constexpr uint8_t kApplicationIdBytes[] = {
    static_cast<uint8_t>(kApplicationId >> 24), static_cast<uint8_t>(kApplicationId >> 16),
    static_cast<uint8_t>(kApplicationId >> 8), static_cast<uint8_t>(kApplicationId)};

bool carriesOurMarks(const std::string& path) {
  struct stat info{};
  // stat follows links, so a link to a database counts. Turning away what is not a regular file
  // also keeps the open below from blocking on a FIFO.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t header[kHeaderBytes];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  // The length test comes first: after a short or failed read the rest of the header is
  // uninitialised and must not be compared.
  return got == static_cast<ssize_t>(kHeaderBytes) &&
         std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) == 0 &&
         std::memcmp(header + kApplicationIdOffset, kApplicationIdBytes, 4) == 0;
}

}  // namespace

namespace {

DatabaseFile kindOf(const std::string& path) {
  if (carriesOurMarks(path)) return DatabaseFile::kOurs;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const size_t length = std::strlen(suffix);
    // The strict size test leaves at least one character for the database's name.
    // "GALFILL.DAT-wal" has 15 characters; dropping 4 leaves "GALFILL.DAT", whose header decides.
    if (path.size() > length && path.compare(path.size() - length, length, suffix) == 0 &&
        carriesOurMarks(path.substr(0, path.size() - length))) {
      return DatabaseFile::kJournal;
    }
  }
  return DatabaseFile::kNone;
}

}  // namespace

DatabaseFile databaseFileAt(const std::string& path, std::string* found) {
  if (found != nullptr) *found = path;
  if (path.empty()) return DatabaseFile::kNone;
  // A journal is one by its name beside a database, there yet or not.
  const DatabaseFile kind = kindOf(path);
  struct stat info{};
  // lstat sees a dangling link as something there, so it answers kNone without a search of the
  // folder.
  if (kind != DatabaseFile::kNone || ::lstat(path.c_str(), &info) == 0) return kind;
  const size_t slash = path.find_last_of('/');
  // The slash stays with the folder, so "data/galfill.dat" splits into "data/" and "galfill.dat"
  // and the parts join again by plain concatenation.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const pc::DosDirectory listing(folder.empty() ? "." : folder);
  for (const pc::DosDirectory::Entry& entry : listing.entries()) {
    if (!pc::sameDosName(entry.name, name)) continue;
    const DatabaseFile sibling = kindOf(folder + entry.name);
    // Several entries may differ only in case, so one that is not ours does not end the search.
    if (sibling == DatabaseFile::kNone) continue;
    if (found != nullptr) *found = folder + entry.name;
    return sibling;
  }
  return DatabaseFile::kNone;
}

}  // namespace recman
