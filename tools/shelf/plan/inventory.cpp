// What the planner sees of a BBS; see inventory.h.
#include "tools/shelf/plan/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "common/copy_padded.h"
#include "pc/dos_files.h"
#include "bbs/library_walk.h"
#include "bbs/records.h"
#include "tools/shelf/files.h"

namespace shelf {
namespace {

std::string folded(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

DiskEntry entryOf(const char* name, const struct stat& st) {
  DiskEntry e;
  e.name = name;
  e.regular = S_ISREG(st.st_mode);
  e.bytes = e.regular ? static_cast<uint64_t>(st.st_size) : 0;
  e.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  e.device = st.st_dev;
  e.inode = st.st_ino;
  e.links = st.st_nlink;
  return e;
}

}  // namespace

DirectoryListing::DirectoryListing(std::string hostDirectory) : path_(std::move(hostDirectory)) {
  DIR* dir = ::opendir(path_.empty() ? "." : path_.c_str());
  if (dir == nullptr) {
    if (errno != ENOENT) error_ = path_ + ": " + std::strerror(errno);
    return;
  }
  writable_ = ::access(path_.empty() ? "." : path_.c_str(), W_OK) == 0;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st{};
    // Never follow a link: its target may lie outside the library directory.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entries_.push_back(entryOf(d->d_name, st));
    }
  }
  ::closedir(dir);
  std::sort(entries_.begin(), entries_.end(),
            [](const DiskEntry& a, const DiskEntry& b) { return a.name < b.name; });
  folded_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) folded_.emplace_back(folded(entries_[i].name), i);
  // Stable: within one folded name the first in byte order stays first.
  std::stable_sort(folded_.begin(), folded_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  folded_.erase(std::unique(folded_.begin(), folded_.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                folded_.end());
}

const DiskEntry* DirectoryListing::find(const std::string& name) const {
  auto exact = std::lower_bound(entries_.begin(), entries_.end(), name,
                                [](const DiskEntry& e, const std::string& n) { return e.name < n; });
  if (exact != entries_.end() && exact->name == name) return &*exact;
  const std::string key = folded(name);
  auto any = std::lower_bound(folded_.begin(), folded_.end(), key,
                              [](const auto& e, const std::string& k) { return e.first < k; });
  if (any != folded_.end() && any->first == key) return &entries_[any->second];
  return nullptr;
}

std::string hostPathOf(const Inventory& inventory, const InventoryFile& file) {
  const std::string& dir = inventory.libraries[file.library].hostDirectory;
  return dir.empty() ? file.hostName : dir + "/" + file.hostName;
}

namespace {

// The library directories, each listed once, and the distinct disk files in them.
class DirectorySurvey {
 public:
  explicit DirectorySurvey(Inventory* inventory) : inventory_(inventory) {}

  // The listing of the DOS directory `directory`, listed on first use.
  const DirectoryListing& listing(const std::string& directory) {
    auto known = byDosPath_.find(directory);
    if (known != byDosPath_.end()) return *listings_[known->second];
    const std::string host = pc::hostPath(directory.c_str());
    size_t index = listings_.size();
    struct stat st{};
    const bool found = ::stat(host.empty() ? "." : host.c_str(), &st) == 0;
    auto same = found ? byDirectory_.find({st.st_dev, st.st_ino}) : byDirectory_.end();
    if (same != byDirectory_.end()) {
      index = same->second;
    } else {
      listings_.push_back(std::make_unique<DirectoryListing>(host));
      if (found) byDirectory_[{st.st_dev, st.st_ino}] = index;
      count(*listings_.back());
    }
    byDosPath_[directory] = index;
    return *listings_[index];
  }

 private:
  // Gives each regular file its id and adds its bytes, each file once.
  void count(DirectoryListing& listing) {
    ++inventory_->directories;
    if (!listing.error().empty()) inventory_->unreadableDirectories.push_back(listing.error());
    for (DiskEntry& e : listing.entries()) {
      if (!e.regular) continue;
      if (e.links > 1) {
        auto [at, fresh] =
            linked_.try_emplace({e.device, e.inode}, static_cast<uint32_t>(inventory_->diskFiles));
        e.id = at->second;
        if (!fresh) continue;
      } else {
        e.id = static_cast<uint32_t>(inventory_->diskFiles);
      }
      ++inventory_->diskFiles;
      inventory_->bytes += e.bytes;
    }
  }

  Inventory* inventory_;
  std::vector<std::unique_ptr<DirectoryListing>> listings_;
  std::map<std::string, size_t> byDosPath_;
  std::map<std::pair<dev_t, ino_t>, size_t> byDirectory_;
  std::map<std::pair<dev_t, ino_t>, uint32_t> linked_;
};

// Every directory GALFILL.DAT names, libraries without file records included.
bool surveyLibraryRecords(const Bbs& bbs, DirectorySurvey* survey, std::string* error) {
  std::vector<std::string> directories;
  const bool read = forEachRecord(bbs.libraries, "GALFILL.DAT", [&](std::string_view record) {
    std::vector<uint8_t> bytes(kLibraryRecordLength + 1, 0);
    std::memcpy(bytes.data(), record.data(), std::min<size_t>(record.size(), kLibraryRecordLength));
    char name[kLibraryTextSize];
    copyPadded(name, reinterpret_cast<const char*>(bytes.data()), kLibraryNameSize);
    char directory[kLibraryTextSize];
    libraryDirectory(readLibraryRecord(bytes.data()).directory, name, directory);
    directories.emplace_back(directory);
  }, error);
  for (const std::string& d : directories) survey->listing(d);
  return read;
}

class InventoryVisitor : public WalkVisitor {
 public:
  InventoryVisitor(const BbsSource& source, DirectorySurvey* directories, Inventory* inventory)
      : source_(source), directories_(directories), inventory_(inventory) {}

  void recordRead() override { ++inventory_->records; }
  void libraryBegins(const char* name, const char* directory) override {
    listing_ = &directories_->listing(directory);
    inventory_->libraries.push_back({name, directory, listing_->path(), 0});
  }
  void libraryMissing(const char* name) override { inventory_->missingLibraries.push_back(name); }
  void malformedRecord(const uint8_t* record, const FileRecord& file) override {
    warnMalformed(record, file);
  }
  void walkEnds() override {}

  void fileJudged(const uint8_t*, const FileRecord& record, const Judgement& j) override {
    ++inventory_->libraries.back().files;
    InventoryFile f;
    f.library = static_cast<uint32_t>(inventory_->libraries.size() - 1);
    f.position = source_.position();
    f.disk = record.diskName;
    f.storedDate = record.storedDate;
    f.downloads = j.downloads;
    f.dated = j.verdict != FileVerdict::kNoDate;
    f.age = f.dated ? j.ageDays : 0;
    f.meetsLimits = j.verdict == FileVerdict::kCandidate;
    if (f.dated && j.ageDays < 0) inventory_->futureDates = true;
    matchDiskFile(&f);
    inventory_->files.push_back(std::move(f));
  }

 private:
  void matchDiskFile(InventoryFile* f) const {
    if (!isPlainName(f->disk)) {
      f->state = DiskFileState::kNotPlainName;
      return;
    }
    const DiskEntry* e = listing_->find(f->disk);
    if (e == nullptr) {
      f->state = DiskFileState::kMissing;
      return;
    }
    f->hostName = e->name;
    f->mtimeNs = e->mtimeNs;
    if (!e->regular) {
      f->state = DiskFileState::kNotRegular;
      return;
    }
    f->bytes = e->bytes;
    f->diskFile = e->id;
    f->state = listing_->writable() ? DiskFileState::kPresent : DiskFileState::kCannotDelete;
  }

  const BbsSource& source_;
  DirectorySurvey* directories_;
  Inventory* inventory_;
  const DirectoryListing* listing_ = nullptr;
};

}  // namespace

bool takeInventory(const Bbs& bbs, const Limits& limits, Inventory* inventory, std::string* error) {
  *inventory = Inventory();
  DirectorySurvey directories(inventory);
  if (!surveyLibraryRecords(bbs, &directories, error)) return false;
  BbsSource source(bbs);
  InventoryVisitor visitor(source, &directories, inventory);
  return walkBbs(source, visitor, limits, error);
}

}  // namespace shelf
