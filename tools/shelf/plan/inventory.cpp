// What the planner sees of a BBS; see inventory.h.
#include "tools/shelf/plan/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>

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
  auto exact = std::lower_bound(
      entries_.begin(), entries_.end(), name,
      [](const DiskEntry& e, const std::string& n) { return e.name < n; });
  if (exact != entries_.end() && exact->name == name) return &*exact;
  const std::string key = folded(name);
  auto any = std::lower_bound(folded_.begin(), folded_.end(), key,
                              [](const auto& e, const std::string& k) { return e.first < k; });
  if (any != folded_.end() && any->first == key) return &entries_[any->second];
  return nullptr;
}

bool placedBefore(const Inventory& inventory, size_t a, size_t b) {
  const InventoryFile& x = inventory.files[a];
  const InventoryFile& y = inventory.files[b];
  const std::string& lx = inventory.libraries[x.library].name;
  const std::string& ly = inventory.libraries[y.library].name;
  if (lx != ly) return lx < ly;
  if (x.disk != y.disk) return x.disk < y.disk;
  return a < b;
}

std::string hostPathOf(const Inventory& inventory, const InventoryFile& file) {
  const std::string& dir = inventory.libraries[file.library].hostDirectory;
  return dir.empty() ? file.hostName : dir + "/" + file.hostName;
}

namespace {

// The library directories, each listed once, and the distinct disk files in
// them. The directories GALFILL.DAT names are listed by a few threads of
// their own while the walk reads the records; a directory met only later is
// listed when it is asked for.
class DirectorySurvey {
 public:
  explicit DirectorySurvey(Inventory* inventory) : inventory_(inventory) {}
  ~DirectorySurvey() { finish(); }

  // Makes `directory` one to list, unless it is known (by name or as the
  // same directory under another name).
  size_t add(const std::string& directory) {
    auto known = byDosPath_.find(directory);
    if (known != byDosPath_.end()) return known->second;
    const std::string host = pc::hostPath(directory.c_str());
    size_t index = hosts_.size();
    struct stat st{};
    const bool found = ::stat(host.empty() ? "." : host.c_str(), &st) == 0;
    auto same = found ? byDirectory_.find({st.st_dev, st.st_ino}) : byDirectory_.end();
    if (same != byDirectory_.end()) {
      index = same->second;
    } else {
      hosts_.push_back(host);
      listings_.emplace_back();
      if (found) byDirectory_[{st.st_dev, st.st_ino}] = index;
    }
    byDosPath_[directory] = index;
    return index;
  }

  // Lists every directory added so far, in the background.
  void start() {
    const size_t count = std::min<size_t>(hosts_.size(), kListingThreads);
    for (size_t t = 0; t < count; ++t) {
      workers_.emplace_back([this] {
        for (size_t i = next_++; i < hosts_.size(); i = next_++) {
          listings_[i] = std::make_unique<DirectoryListing>(hosts_[i]);
        }
      });
    }
  }

  // Waits for the listings and counts their files, in the order added.
  void finish() {
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    for (; counted_ < listings_.size(); ++counted_) count(*listings_[counted_]);
  }

  // The listing of `directory`, after finish(); listed now when it is new.
  const DirectoryListing& listing(const std::string& directory) {
    const size_t index = add(directory);
    if (!listings_[index]) listings_[index] = std::make_unique<DirectoryListing>(hosts_[index]);
    finish();
    return *listings_[index];
  }

 private:
  static constexpr size_t kListingThreads = 4;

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
  std::vector<std::string> hosts_;
  std::vector<std::unique_ptr<DirectoryListing>> listings_;  // per host directory
  std::map<std::string, size_t> byDosPath_;
  std::map<std::pair<dev_t, ino_t>, size_t> byDirectory_;
  std::map<std::pair<dev_t, ino_t>, uint32_t> linked_;
  std::vector<std::thread> workers_;
  std::atomic<size_t> next_{0};
  size_t counted_ = 0;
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
  for (const std::string& d : directories) survey->add(d);
  return read;
}

class InventoryVisitor : public WalkVisitor {
 public:
  InventoryVisitor(const BbsSource& source, Inventory* inventory)
      : source_(source), inventory_(inventory) {}

  void recordRead() override { ++inventory_->records; }
  void libraryBegins(const char* name, const char* directory) override {
    inventory_->libraries.push_back({name, directory, "", 0});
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
    inventory_->files.push_back(std::move(f));
  }

 private:
  const BbsSource& source_;
  Inventory* inventory_;
};

// Each file record's disk file, as sh_sw resolves its name; the entry it
// resolves to, or null.
const DiskEntry* matchDiskFile(const DirectoryListing& listing, InventoryFile* f) {
  if (!isPlainName(f->disk)) {
    f->state = DiskFileState::kNotPlainName;
    return nullptr;
  }
  const DiskEntry* e = listing.find(f->disk);
  if (e == nullptr) {
    f->state = DiskFileState::kMissing;
    return nullptr;
  }
  f->hostName = e->name;
  f->mtimeNs = e->mtimeNs;
  if (!e->regular) {
    f->state = DiskFileState::kNotRegular;
    return e;
  }
  f->bytes = e->bytes;
  f->diskFile = e->id;
  f->linked = e->links > 1;
  f->state = listing.writable() ? DiskFileState::kPresent : DiskFileState::kCannotDelete;
  return e;
}

// Which entries of each listing the records name.
using NamedEntries = std::map<const DirectoryListing*, std::vector<bool>>;

void countOrphans(const std::vector<const DirectoryListing*>& listings, NamedEntries& named,
                  std::vector<bool> listed, Inventory* inventory) {
  std::set<const DirectoryListing*> counted;
  for (size_t i = 0; i < listings.size(); ++i) {
    if (!counted.insert(listings[i]).second) continue;
    const std::vector<bool>& marks = named[listings[i]];
    const std::vector<DiskEntry>& entries = listings[i]->entries();
    for (size_t k = 0; k < entries.size(); ++k) {
      const DiskEntry& e = entries[k];
      if (!e.regular || (!marks.empty() && marks[k]) || listed[e.id]) continue;
      listed[e.id] = true;  // a further name of it is a hard link, not an orphan
      ++inventory->libraries[i].orphans;
      inventory->libraries[i].orphanBytes += e.bytes;
    }
  }
}

void matchDiskFiles(DirectorySurvey* directories, Inventory* inventory) {
  std::vector<const DirectoryListing*> listings;
  for (InventoryLibrary& library : inventory->libraries) {
    listings.push_back(&directories->listing(library.directory));
    library.hostDirectory = listings.back()->path();
  }
  NamedEntries named;
  std::vector<bool> namedFiles(inventory->diskFiles, false);
  for (InventoryFile& f : inventory->files) {
    const DirectoryListing& listing = *listings[f.library];
    const DiskEntry* e = matchDiskFile(listing, &f);
    if (e == nullptr) continue;
    std::vector<bool>& marks = named[&listing];
    marks.resize(listing.entries().size());
    marks[static_cast<size_t>(e - listing.entries().data())] = true;
    if (e->regular) namedFiles[e->id] = true;
  }
  countOrphans(listings, named, std::move(namedFiles), inventory);
}

}  // namespace

bool takeInventory(const Bbs& bbs, const Limits& limits, Inventory* inventory, std::string* error) {
  *inventory = Inventory();
  DirectorySurvey directories(inventory);
  if (!surveyLibraryRecords(bbs, &directories, error)) return false;
  directories.start();
  BbsSource source(bbs);
  InventoryVisitor visitor(source, inventory);
  const bool walked = walkBbs(source, visitor, limits, error);
  directories.finish();
  if (walked) matchDiskFiles(&directories, inventory);
  return walked;
}

}  // namespace shelf
