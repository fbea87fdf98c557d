// The walk over the file records; see walk.h.
#include "tools/shelf/walk.h"

#include <cstring>
#include <vector>

#include "calendar/calendar.h"
#include "common/copy_padded.h"
#include "sweep/records.h"
#include "sweep/sweep_text.h"

namespace shelf {
namespace {

constexpr size_t kLongestRecord = 65535;

// The candidate rule of the sweep for one file.
void judge(const FileRecord& file, const Limits& limits, FileVisit* visit) {
  visit->downloads = file.downloadCount;
  if (file.storedDate[0] == '\0' || sameText(file.storedDate, "0000000")) return;
  PackedDate stored = parseDate(decodeStoredDate(file.storedDate));
  if (stored == kUnreadableDate) return;
  const auto today = static_cast<uint16_t>(dayNumber(dateToday()));
  const auto then = static_cast<uint16_t>(dayNumber(stored));
  visit->dated = true;
  visit->age = static_cast<int16_t>(static_cast<uint16_t>(today - then));
  if (limits.downloads != 0 && file.downloadCount >= limits.downloads) return;
  visit->candidate = limits.age == 0 || visit->age > limits.age;
}

// The directory of a library's files: the field without one trailing
// backslash, or the library's subdirectory when the field is empty.
std::string libraryDirectory(const std::string& name, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> padded(record);
  padded.resize(std::max<size_t>(padded.size(), kLibraryRecordLength + 1), 0);
  std::string directory = readLibraryRecord(padded.data()).directory;
  if (directory.empty()) return ".\\" + name;
  if (directory.back() == '\\') directory.pop_back();
  return directory;
}

struct Walker {
  const Bbs& bbs;
  const Limits& limits;
  WalkVisitor& visitor;
  std::string* error;
  std::vector<uint8_t> record;
  std::string current;
  bool begun = false;
  bool skip = false;

  bool beginLibrary(const FileRecord& file, size_t length) {
    current = file.libraryName;
    begun = true;
    std::vector<uint8_t> library;
    const int found = findLibrary(bbs, record.data(), length, &library, error);
    if (found < 0) return false;
    skip = found == 0;
    LibraryVisit visit{current, skip ? "" : libraryDirectory(current, library), !skip};
    visitor.beginLibrary(visit);
    return true;
  }

  bool visit(uint32_t position, size_t length) {
    std::memset(record.data() + length, 0, std::min<size_t>(kFileRecordLength + 1, record.size() - length));
    const FileRecord file = readFileRecord(record.data());
    if (std::strcmp(file.libraryName, current.c_str()) != 0) {
      if (!beginLibrary(file, length)) return false;
    }
    FileVisit v;
    v.record = std::string_view(reinterpret_cast<const char*>(record.data()), length);
    v.position = position;
    v.library = file.libraryName;
    v.disk = file.diskName;
    v.passedOver = skip || !begun;
    judge(file, limits, &v);
    if (v.passedOver) v.candidate = false;
    visitor.visitFile(v);
    return true;
  }
};

}  // namespace

bool walkFiles(const Bbs& bbs, const Limits& limits, WalkVisitor& visitor, std::string* error) {
  Walker walker{bbs, limits, visitor, error, std::vector<uint8_t>(kLongestRecord + 1, 0), "", false,
                false};
  size_t length = 0;
  recman::Status s = recman::get(bbs.files, recman::kGetFirst + recman::kKeyOnly, 1, {}, {},
                                 &length);
  while (s == recman::kOk) {
    uint32_t position = 0;
    s = recman::getPosition(bbs.files, &position);
    if (s == recman::kOk) {
      s = recman::getDirect(bbs.files, position, 1, {},
                            std::span(walker.record.data(), kLongestRecord), &length);
    }
    if (s != recman::kOk) break;
    if (!walker.visit(position, length)) return false;
    s = recman::get(bbs.files, recman::kGetNext + recman::kKeyOnly, 1, {}, {}, &length);
  }
  if (s == recman::kEndOfFile || s == recman::kKeyNotFound) return true;
  *error = statusMessage("GALFILF.DAT", "walk", s);
  return false;
}

}  // namespace shelf
