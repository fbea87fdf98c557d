// Where a quarantine may be; see quarantine_place.h.
#include "tools/shelf/quarantine_place.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <utility>

#include "bbs/library_walk.h"
#include "bbs/records.h"
#include "pc/dos_files.h"
#include "tools/shelf/files.h"

namespace shelf {
namespace {

using Identity = std::pair<dev_t, ino_t>;

// Follows symbolic links, so a link and its target have the same identity. False for a missing
// path or anything but a directory, with `id` left as it was.
bool identityOf(const std::string& path, Identity* id) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Each library's directory that is there, resolved as sh_sw resolves it,
// by identity: the library's name and its host path.
bool libraryDirectories(const Bbs& bbs, std::map<Identity, std::pair<std::string, std::string>>* dirs,
                        std::string* error) {
  return forEachRecord(bbs.libraries, "GALFILL.DAT", [&](std::string_view r) {
    std::string record(r);
    // Pads a short record with NULs so that reads at fixed offsets stay inside the buffer; a
    // longer one keeps its length.
    record.resize(std::max<size_t>(record.size(), kLibraryRecordLength + 1), '\0');
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    const std::string field = record.substr(kLibraryNameOffset, kLibraryNameSize);
    // Cuts at the first NUL; a name that fills its field has none and is taken whole.
    const std::string name = field.substr(0, field.find('\0'));
    char directory[kLibraryTextSize];
    libraryDirectory(readLibraryRecord(bytes).directory, name.c_str(), directory);
    const std::string host = pc::hostPath(directory);
    Identity id;
    // Libraries whose directory is absent are skipped. When two share one directory, the first
    // keeps the entry.
    if (identityOf(host, &id)) dirs->emplace(id, std::make_pair(name, absolutePath(host)));
  }, error);
}

}  // namespace

bool quarantinePlaceProblem(const Bbs* bbs, const std::string& quarantine, std::string* problem,
                            std::string* error) {
  problem->clear();
  std::error_code code;
  // Symbolic links and ".." of the part that is there resolved; what is
  // not there yet cannot be a link.
  std::filesystem::path path = std::filesystem::weakly_canonical(absolutePath(quarantine), code);
  if (code) path = absolutePath(quarantine);
  // Compares for equality only: a quarantine in a folder below the BBS directory is allowed unless
  // a library holds it.
  Identity id, here;
  if (identityOf(path, &id) && identityOf(".", &here) && id == here) {
    *problem = "is the BBS directory; keep it outside the BBS's libraries";
    return true;
  }
  if (bbs == nullptr) return true;
  std::map<Identity, std::pair<std::string, std::string>> libraries;
  if (!libraryDirectories(*bbs, &libraries, error)) return false;
  // Climbs from the quarantine to the root. Folders not made yet have no identity and are passed
  // over: for /bbs/games/new/q with only /bbs/games there, the third step finds the library.
  for (std::filesystem::path at = path;; at = at.parent_path()) {
    auto found = identityOf(at, &id) ? libraries.find(id) : libraries.end();
    if (found != libraries.end()) {
      const auto& [library, directory] = found->second;
      *problem = std::string(at == path ? "is" : "is inside") + " the directory of library " +
                 library + " (" + directory + "); keep it outside the BBS's libraries";
      return true;
    }
    // The root is its own parent, which ends the climb with no problem found.
    if (at == at.parent_path()) return true;
  }
}

}  // namespace shelf
