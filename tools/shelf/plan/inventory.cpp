// What the planner sees of a BBS; see inventory.h.
#include "tools/shelf/plan/inventory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "bbs/library_walk.h"
#include "bbs/own_files.h"
#include "bbs/records.h"
#include "common/copy_padded.h"
#include "pc/dos_files.h"
#include "tools/shelf/files.h"
#include "tools/shelf/survey.h"

namespace shelf {

// Builds the planner's picture of a BBS by joining its file records with the files on disk. The
// library records are read first to learn the directories, which background threads then list
// while the walk judges the file records. Afterwards each record is matched to its directory
// entry, entries left unnamed are counted as orphans, and the records behind each name are
// counted. A number per disk file, shared by its hard links, ties these steps together. The
// listings must be finished and counted before matching, since those numbers are given out during
// the count.
DirectoryListing::DirectoryListing(std::string hostDirectory)
    : directory_(hostDirectory), ids_(directory_.entries().size(), 0) {
  const int error = directory_.error();
  if (!directory_.listed() && error != ENOENT && error != ENOTDIR) {
    error_ = path() + ": " + std::strerror(error);
  }
  // An empty path stands for the current directory, which access() needs spelled as ".".
  writable_ = ::access(path().empty() ? "." : path().c_str(), W_OK) == 0;
  quarantine_ = directory_.listed() && withinAQuarantine(directory_);
}

// Orders by library name, then disk name. The index settles what is left, as when two records name
// the same file, so two different files never compare as equal and sorting gives one fixed order.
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
  // With an empty directory the name stands alone; adding the slash would point to the root
  // directory.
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
    // The device and inode tell whether two DOS paths lead to the same directory. A path that
    // stat() cannot find has no such identity, so it gets a slot of its own.
    const bool found = ::stat(host.empty() ? "." : host.c_str(), &st) == 0;
    auto same = found ? byDirectory_.find({st.st_dev, st.st_ino}) : byDirectory_.end();
    if (same != byDirectory_.end()) {
      index = same->second;
    } else {
      hosts_.push_back(host);
      // The slot stays empty until start() or listing() fills it. It is added together with the
      // host path, so one index serves both vectors.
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
      // Workers read `hosts_` and write only the slots they draw. No directory may be added while
      // they run, because growing either vector could move it under them.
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
    // A directory first met during the walk is listed here, before finish() counts it.
    if (!listings_[index]) listings_[index] = std::make_unique<DirectoryListing>(hosts_[index]);
    finish();
    // The reference stays valid when more directories are added, since the vector holds pointers
    // and the listings themselves do not move.
    return *listings_[index];
  }

 private:
  static constexpr size_t kListingThreads = 4;

  // Gives each regular file its id and adds its bytes, each file once.
  void count(DirectoryListing& listing) {
    ++inventory_->directories;
    if (!listing.error().empty()) inventory_->unreadableDirectories.push_back(listing.error());
    for (size_t i = 0; i < listing.entries().size(); ++i) {
      const DiskEntry& e = listing.entries()[i];
      // Entries that are not regular files keep the id 0 set by the constructor, so an id means
      // something only together with isRegular.
      if (!e.isRegular) continue;
      if (e.links > 1) {
        // The first name met for a hard-linked file takes the next free id; later names get the
        // same id and skip the totals. A 100-byte file with two names here thus adds one disk file
        // and 100 bytes.
        auto [at, fresh] =
            linked_.try_emplace({e.device, e.inode}, static_cast<uint32_t>(inventory_->diskFiles));
        listing.setId(i, at->second);
        if (!fresh) continue;
      } else {
        listing.setId(i, static_cast<uint32_t>(inventory_->diskFiles));
      }
      // Ids are the values this counter passes through, so they run from 0 without gaps and can
      // index a vector of diskFiles elements.
      ++inventory_->diskFiles;
      inventory_->bytes += e.size;
    }
  }

  Inventory* inventory_;
  std::vector<std::string> hosts_;
  // Shares its indices with `hosts_`.
  std::vector<std::unique_ptr<DirectoryListing>> listings_;  // per host directory
  // Several DOS paths may map to one index.
  std::map<std::string, size_t> byDosPath_;
  std::map<std::pair<dev_t, ino_t>, size_t> byDirectory_;
  // Holds only files with more than one link; the others need no lookup.
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> linked_;
  std::vector<std::thread> workers_;
  std::atomic<size_t> next_{0};
  // Listings before this index are already in the totals and are not counted again.
  size_t counted_ = 0;
};

// Every directory GALFILL.DAT names, libraries without file records included.
bool surveyLibraryRecords(const Bbs& bbs, DirectorySurvey* survey, std::string* error) {
  std::vector<std::string> directories;
  const bool read = forEachRecord(bbs.libraries, "GALFILL.DAT", [&](std::string_view record) {
    // A short record is filled up with zeros and a long one cut, so the fields are read from a
    // buffer of full length whatever the file holds.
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

// Fills the inventory from the walk alone, without looking at the disk. Files are attached to the
// library begun last, so libraryBegins must come before the first fileJudged.
class InventoryVisitor : public WalkVisitor {
 public:
  InventoryVisitor(const BbsSource& source, Inventory* inventory)
      : source_(source), inventory_(inventory) {}

  void recordRead() override { ++inventory_->records; }
  void libraryBegins(const char* name, const char* directory) override {
    // The host directory is filled in later, by matchDiskFiles.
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
    // The judged age is used only for dated files. Others get 0, so readers must look at `dated`
    // before trusting the age.
    f.age = f.dated ? j.ageDays : 0;
    f.meetsLimits = j.verdict == FileVerdict::kCandidate;
    // A negative age means a date after today. One such file is enough to set the flag for the
    // whole inventory.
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
  // Name and time are set for whatever kind of entry was found, while size and disk file number
  // follow only for regular files.
  f->hostName = e->name;
  f->mtimeNs = e->modifiedNs;
  if (!e->isRegular) {
    f->state = DiskFileState::kNotRegular;
    return e;
  }
  f->bytes = e->size;
  f->diskFile = listing.id(*e);
  f->linked = e->links > 1;
  // Set up once, at the first call, and kept for the rest of the process.
  static const BbsOwnFiles own(".");
  // This test comes before the one for write access, so a file of the BBS or in a quarantine is
  // marked as such whatever the directory's permissions.
  if (listing.quarantine() || own.match(pc::identityIn(listing.directory(), e->name))) {
    f->state = DiskFileState::kBbsFile;
    return e;
  }
  // Deleting a file needs write access to its directory, not to the file itself.
  f->state = listing.writable() ? DiskFileState::kPresent : DiskFileState::kCannotDelete;
  return e;
}

// Which entries of each listing the records name.
using NamedEntries = std::map<const DirectoryListing*, std::vector<bool>>;

// `listed` is indexed by disk file number and arrives with the files that records name. It is
// taken by value because the loop marks further files in it.
void countOrphans(const std::vector<const DirectoryListing*>& listings, NamedEntries& named,
                  std::vector<bool> listed, Inventory* inventory) {
  std::set<const DirectoryListing*> counted;
  for (size_t i = 0; i < listings.size(); ++i) {
    // Libraries with the same directory share one listing. It is counted once, and its orphans go
    // to the first of those libraries.
    if (!counted.insert(listings[i]).second) continue;
    const std::vector<bool>& marks = named[listings[i]];
    const std::vector<DiskEntry>& entries = listings[i]->entries();
    for (size_t k = 0; k < entries.size(); ++k) {
      const DiskEntry& e = entries[k];
      const uint32_t id = listings[i]->id(e);
      // The marks are empty when no record named anything in this directory. The last test also
      // leaves out a file that a record names through another hard link.
      if (!e.isRegular || (!marks.empty() && marks[k]) || listed[id]) continue;
      listed[id] = true;  // a further name of it is a hard link, not an orphan
      ++inventory->libraries[i].orphans;
      inventory->libraries[i].orphanBytes += e.size;
    }
  }
}

// Gives each file the entry it names and how many records name it, and
// marks the libraries whose directory holds none of their files.
void countNames(const std::vector<const DirectoryListing*>& listings, Inventory* inventory) {
  // Keyed by directory and name, not by disk file number, so two hard links to one file count as
  // two names.
  std::map<std::pair<const DirectoryListing*, std::string>, uint32_t> names;
  std::vector<uint32_t> namedBy;
  std::vector<uint64_t> naming(inventory->libraries.size(), 0), found(naming.size(), 0);
  for (InventoryFile& f : inventory->files) {
    if (f.state == DiskFileState::kNotPlainName) continue;
    ++naming[f.library];
    if (f.state == DiskFileState::kMissing) continue;
    ++found[f.library];
    // A name met for the first time gets the next index into `namedBy`, which grows by one element
    // to match.
    auto [at, fresh] = names.try_emplace({listings[f.library], f.hostName},
                                         static_cast<uint32_t>(namedBy.size()));
    if (fresh) namedBy.push_back(0);
    f.name = at->second;
    ++namedBy[f.name];
  }
  // A second pass is needed because a count is complete only after all records are seen: if three
  // records name one file, each of them gets 3.
  for (InventoryFile& f : inventory->files) {
    const bool named = f.state != DiskFileState::kNotPlainName && f.state != DiskFileState::kMissing;
    f.namedBy = named ? namedBy[f.name] : 0;
  }
  for (size_t l = 0; l < inventory->libraries.size(); ++l) {
    inventory->libraries[l].unavailable =
        unavailableReason(listings[l]->directory(), naming[l], found[l]);
  }
}

void matchDiskFiles(DirectorySurvey* directories, Inventory* inventory) {
  std::vector<const DirectoryListing*> listings;
  for (InventoryLibrary& library : inventory->libraries) {
    listings.push_back(&directories->listing(library.directory));
    library.hostDirectory = listings.back()->path();
  }
  NamedEntries named;
  // Sized only after the loop above, which may still list new directories and so raise diskFiles.
  std::vector<bool> namedFiles(inventory->diskFiles, false);
  for (InventoryFile& f : inventory->files) {
    const DirectoryListing& listing = *listings[f.library];
    const DiskEntry* e = matchDiskFile(listing, &f);
    if (e == nullptr) continue;
    std::vector<bool>& marks = named[&listing];
    marks.resize(listing.entries().size());
    // `e` points into the listing's own entries, so its distance from the first one is its index.
    marks[static_cast<size_t>(e - listing.entries().data())] = true;
    // Other entries all carry id 0, and marking that would hide a real file from the orphan count.
    if (e->isRegular) namedFiles[listing.id(*e)] = true;
  }
  countOrphans(listings, named, std::move(namedFiles), inventory);
  countNames(listings, inventory);
}

}  // namespace

bool takeInventory(const Bbs& bbs, const Limits& limits, Inventory* inventory, std::string* error) {
  *inventory = Inventory();
  DirectorySurvey directories(inventory);
  if (!surveyLibraryRecords(bbs, &directories, error)) return false;
  // The threads only fill listings and never touch the inventory. The counting is done by finish()
  // on this thread, so the visitor can write to the inventory meanwhile without a lock.
  directories.start();
  BbsSource source(bbs);
  InventoryVisitor visitor(source, inventory);
  const bool walked = walkBbs(source, visitor, limits, error);
  directories.finish();
  if (walked) matchDiskFiles(&directories, inventory);
  return walked;
}

}  // namespace shelf
