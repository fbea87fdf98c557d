// The page's numbers; see page_model.h.
#include "tools/shelf/page_model.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "tools/shelf/files.h"
#include "tools/shelf/page_runs.h"
#include "tools/shelf/survey.h"

namespace shelf {
namespace {

// What the walk and the planner see, gathered with the databases open.
struct Sources {
  Survey survey;        // with the limits; empty without them
  // Filled on both paths of readSources: by makePlan when a budget was given, by takeInventory
  // otherwise.
  Inventory inventory;
  Plan plan;            // of the budget; empty without one
  // The copies of a set are indexes into inventory.files, so the sets mean nothing apart from this
  // inventory.
  std::vector<DuplicateSet> duplicates;
};

// Runs the survey, then the plan or the plain inventory, while the databases are open. Each step
// runs only if the one before succeeded, so `error` keeps the first failure.
bool readSources(const PageRequest& request, Sources* s, std::vector<std::string>* warnings,
                 std::string* error) {
  Bbs bbs;
  if (!openBbs(true, &bbs, error)) return false;
  const bool hasLimits = request.limits.downloads != 0 || request.limits.ageDays != 0;
  // With both limits 0 the survey is skipped and stays empty, which gives the page zero
  // candidates.
  bool read = !hasLimits || surveyBbs(bbs, request.limits, &s->survey, error);
  if (read && request.planned) {
    read = makePlan(bbs, request.plan, &s->inventory, &s->plan, warnings, error);
  } else if (read) {
    read = takeInventory(bbs, request.limits, &s->inventory, error);
  }
  // Closed before `read` is tested, so that a failed survey or plan closes the databases too.
  closeBbs(&bbs);
  if (!read) return false;
  // The planner has said these already.
  if (!request.planned) {
    for (const std::string& name : s->inventory.missingLibraries) {
      warnings->push_back("library " + name + " is not in GALFILL.DAT: its files are passed over");
    }
    for (const std::string& d : s->inventory.unreadableDirectories) warnings->push_back(d);
  }
  // Works from the gathered inventory and the files' contents, so the databases need not stay open
  // while files are hashed.
  s->duplicates = findDuplicates(s->inventory, sha256OfFile, warnings);
  return true;
}

// Whether the inventory file's bytes are its own: a regular file, counted
// once however many records or names it has.
bool holdsBytes(const InventoryFile& f) {
  return f.state == DiskFileState::kPresent || f.state == DiskFileState::kCannotDelete;
}

// Takes the upper of two middle values: of {1, 3, 5, 9} it returns element 4 / 2 = 2, which is 5.
// nth_element reorders the caller's vector. -1 stands for no values.
int64_t median(std::vector<int64_t>* values) {
  if (values->empty()) return -1;
  auto middle = values->begin() + static_cast<std::ptrdiff_t>(values->size() / 2);
  std::nth_element(values->begin(), middle, values->end());
  return *middle;
}

PageFile pageFile(const Inventory& inventory, const InventoryFile& f) {
  return {inventory.libraries[f.library].name, f.disk, f.bytes, f.downloads, f.age, f.dated};
}

// Until the sort at the end, libraries[i] matches inv.libraries[i], and f.library indexes both.
void addLibraries(const Sources& s, PageModel* model) {
  const Inventory& inv = s.inventory;
  std::vector<PageLibrary> libraries(inv.libraries.size());
  std::vector<std::vector<int64_t>> ages(libraries.size()), downloads(libraries.size());
  std::vector<bool> counted(inv.diskFiles, false);
  for (size_t i = 0; i < libraries.size(); ++i) {
    const InventoryLibrary& l = inv.libraries[i];
    libraries[i].name = l.name;
    libraries[i].directory = l.directory;
    libraries[i].files = l.files;
    libraries[i].orphans = l.orphans;
    libraries[i].orphanBytes = l.orphanBytes;
    // Starts from the orphans, which no record names; the loop below adds the disk files that
    // records do name.
    libraries[i].bytes = l.orphanBytes;
  }
  for (const InventoryFile& f : inv.files) {
    PageLibrary& l = libraries[f.library];
    if (f.state == DiskFileState::kMissing || f.state == DiskFileState::kNotPlainName) ++l.missing;
    // holdsBytes comes first, so diskFile serves as an index only for files that have bytes. When
    // several records share a disk file, the first in inventory order brings its bytes to its
    // library and later ones add none.
    if (holdsBytes(f) && !counted[f.diskFile]) {
      counted[f.diskFile] = true;
      l.bytes += f.bytes;
    }
    // Undated files are left out of the median age, but every file record, even a missing one,
    // counts towards the median of downloads.
    if (f.dated) ages[f.library].push_back(f.age);
    downloads[f.library].push_back(f.downloads);
  }
  for (size_t i = 0; i < libraries.size(); ++i) {
    libraries[i].medianAge = median(&ages[i]);
    libraries[i].medianDownloads = median(&downloads[i]);
  }
  // Preview's candidates and the plan's files, by library name: the walk
  // meets each library once.
  std::map<std::string, PageLibrary*> byName;
  // These pointers lead into `libraries`, so the vector must be neither resized nor sorted while
  // byName is in use.
  for (PageLibrary& l : libraries) byName[l.name] = &l;
  for (const LibraryTotals& t : s.survey.libraries) {
    // operator[] adds a null pointer for a name the inventory does not have; the test then passes
    // over it.
    if (PageLibrary* l = byName[t.name]) {
      l->candidates = t.candidates;
      l->candidateBytes = t.bytes;
    }
  }
  for (const PlanEntry& e : s.plan.files) {
    if (PageLibrary* l = byName[e.library]) {
      ++l->planFiles;
      l->planBytes += e.bytes;
    }
  }
  // Sorting has to come last, since it breaks both the index match and the pointers above.
  // Libraries of equal bytes keep their inventory order.
  std::stable_sort(libraries.begin(), libraries.end(),
                   [](const PageLibrary& a, const PageLibrary& b) { return a.bytes > b.bytes; });
  model->libraries = std::move(libraries);
}

// The file systems of the library directories, each once.
void addSpaces(const Inventory& inventory, PageModel* model) {
  // Maps a device to its place in model->spaces. An index stays good when push_back moves the
  // elements; a pointer would not.
  std::map<dev_t, size_t> byDevice;
  for (const InventoryLibrary& l : inventory.libraries) {
    const std::string dir = l.hostDirectory.empty() ? "." : l.hostDirectory;
    struct stat st{};
    struct statvfs fs{};
    // A directory that cannot be examined is left out without a warning.
    if (::stat(dir.c_str(), &st) != 0 || ::statvfs(dir.c_str(), &fs) != 0) continue;
    // The current size is the index that the push_back below will fill; for a device already met,
    // the stored index is kept instead.
    auto [at, fresh] = byDevice.try_emplace(st.st_dev, model->spaces.size());
    if (fresh) {
      model->spaces.push_back({{}, static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize,
                               static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize});
    }
    std::vector<std::string>& dirs = model->spaces[at->second].directories;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
}

// The band of `value` among rising `bounds` that start at 0.
size_t bandOf(const std::vector<int>& bounds, int64_t value) {
  // upper_bound finds the first bound above `value`, and the band is the one before it: 45 among
  // {0, 30, 365} finds index 2 and gives band 1. A negative value would wrap round to a huge
  // index, so callers must rule it out.
  return static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), value) - bounds.begin()) - 1;
}

// Bands that a sysop reads at a glance, with the limits among the bounds so
// that the candidate corner is whole cells: a candidate is older than A
// days (A + 1 and more) and has fewer than D downloads.
// A bound within a tenth of the limit's gives way to it, so that no band is
// a sliver ("365 - 366 days").
std::vector<int> withBound(std::vector<int> bounds, int bound) {
  if (bound <= 0) return bounds;
  // With an age limit of 365 the bound is 366: |365 - 366| * 10 = 10 is below 366, so 365 is
  // dropped, while 730 stays. A bound equal to the new one is dropped as well, so none appears
  // twice. The leading 0 stays because bandOf relies on it.
  std::erase_if(bounds, [bound](int b) { return b > 0 && std::abs(b - bound) * 10 < bound; });
  bounds.insert(std::upper_bound(bounds.begin(), bounds.end(), bound), bound);
  return bounds;
}

void addAges(const Inventory& inventory, const Limits& limits, PageModel* model) {
  PageMatrix& m = model->matrix;
  m.ageBounds = withBound({0, 30, 365, 730, 1825, 3650},
                          limits.ageDays > 0 ? limits.ageDays + 1 : 0);
  m.downloadBounds = withBound({0, 1, 5, 10, 50, 100, 500}, limits.downloads);
  // Must be settled before the matrix is sized and filled, because a future row moves every other
  // row down by one.
  for (const InventoryFile& f : inventory.files) m.futureRow = m.futureRow || (f.dated && f.age < 0);
  const size_t rows = m.ageBounds.size() + (m.futureRow ? 1 : 0);
  m.bytes.assign(rows, std::vector<uint64_t>(m.downloadBounds.size(), 0));
  m.files = m.bytes;
  std::map<int, PageYear> years;
  std::vector<bool> counted(inventory.diskFiles, false);
  for (const InventoryFile& f : inventory.files) {
    if (!f.dated) continue;
    // A file with several records or names is one file's bytes.
    const bool own = holdsBytes(f) && !counted[f.diskFile];
    if (own) counted[f.diskFile] = true;
    // A further record of the same disk file still counts as a file in its cell and year, but with
    // 0 bytes.
    const uint64_t bytes = own ? f.bytes : 0;
    // With bounds {0, 30, 366, ...} an age of 400 is in band 2, which is row 3 when there is a
    // future row and row 2 when there is none.
    const size_t row = f.age < 0 ? 0 : bandOf(m.ageBounds, f.age) + (m.futureRow ? 1 : 0);
    const size_t column = bandOf(m.downloadBounds, std::max<int32_t>(f.downloads, 0));
    m.bytes[row][column] += bytes;
    ++m.files[row][column];
    // An age of 800 days falls in year 2. Ages below 0 need their own key, since -5 / 365 is 0 and
    // would land among this year's files.
    PageYear& y = years[f.age < 0 ? -1 : f.age / 365];
    ++y.files;
    y.bytes += bytes;
    if (f.meetsLimits && (limits.downloads != 0 || limits.ageDays != 0)) y.candidateBytes += bytes;
  }
  // The map runs by rising key, which puts the future year -1 first and then the youngest.
  for (auto& [year, y] : years) {
    y.year = year;
    model->years.push_back(y);
  }
}

// Collects one index for each disk file that holds bytes, then sorts only as many to the front as
// are shown. Equal sizes are ordered by placedBefore.
void addLargest(const Inventory& inventory, PageModel* model) {
  std::vector<size_t> order;
  std::vector<bool> counted(inventory.diskFiles, false);
  for (size_t i = 0; i < inventory.files.size(); ++i) {
    const InventoryFile& f = inventory.files[i];
    if (!holdsBytes(f) || counted[f.diskFile]) continue;
    counted[f.diskFile] = true;
    order.push_back(i);
  }
  const size_t shown = std::min(order.size(), kLargestFiles);
  auto larger = [&](size_t a, size_t b) {
    const uint64_t x = inventory.files[a].bytes, y = inventory.files[b].bytes;
    return x != y ? x > y : placedBefore(inventory, a, b);
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    larger);
  for (size_t k = 0; k < shown; ++k) model->largest.push_back(pageFile(inventory, inventory.files[order[k]]));
}

// The totals cover all sets, while only the first kDuplicateSetsShown are copied to the page.
// Three copies of 1000 bytes count as 2000 extra bytes. A set must hold at least one copy, or the
// unsigned subtraction would wrap.
void addDuplicates(const Sources& s, PageModel* model) {
  std::vector<const DuplicateSet*> sets;
  for (const DuplicateSet& d : s.duplicates) {
    sets.push_back(&d);
    ++model->duplicateSets;
    model->duplicateBytes += d.bytes * (d.copies.size() - 1);
  }
  auto extra = [](const DuplicateSet* d) { return d->bytes * (d->copies.size() - 1); };
  std::stable_sort(sets.begin(), sets.end(),
                   [&](const DuplicateSet* a, const DuplicateSet* b) { return extra(a) > extra(b); });
  for (size_t k = 0; k < sets.size() && k < kDuplicateSetsShown; ++k) {
    PageDuplicateSet shown{sets[k]->bytes, {}};
    for (size_t copy : sets[k]->copies) {
      shown.copies.push_back(pageFile(s.inventory, s.inventory.files[copy]));
    }
    model->duplicates.push_back(std::move(shown));
  }
}

void addTotals(const Sources& s, PageModel* model) {
  model->records = s.inventory.records;
  model->files = s.inventory.files.size();
  model->directoryBytes = s.inventory.bytes;
  model->candidates = s.survey.candidates.size();
  model->candidateBytes = s.survey.bytes;
  model->planFiles = s.plan.files.size();
  model->planBytes = s.plan.bytesFreed;
  model->planShortfall = s.plan.shortfall;
  model->planRefusal = s.plan.refusal;
}

}  // namespace

bool PageMatrix::candidateCell(size_t row, size_t column, const Limits& limits) const {
  if (limits.downloads == 0 && limits.ageDays == 0) return false;
  // A column qualifies when the next bound is no higher than the limit: with D = 5, the columns 0
  // and 1-4 do, and 5-9 does not. The last column has no upper end, so it qualifies only without a
  // download limit.
  const bool unwanted = limits.downloads == 0 ||
                        (column + 1 < downloadBounds.size() &&
                         downloadBounds[column + 1] <= limits.downloads);
  // An age after today passes no age limit.
  if (futureRow && row == 0) return limits.ageDays == 0 && unwanted;
  // ageBounds has no entry for the future row, so the row is shifted back before it is used as an
  // index.
  const size_t band = row - (futureRow ? 1 : 0);
  return (limits.ageDays == 0 || ageBounds[band] > limits.ageDays) && unwanted;
}

// On failure the model keeps its heading fields and the warnings so far, but no numbers. Once
// readSources has succeeded nothing else can fail the page: trouble with the quarantine only adds
// warnings.
bool gatherPage(const PageRequest& request, PageModel* model, std::string* error) {
  *model = PageModel();
  model->bbs = currentDirectory();
  model->createdUnix = request.now;
  model->request = request;
  Sources s;
  if (!readSources(request, &s, &model->warnings, error)) return false;
  addTotals(s, model);
  addLibraries(s, model);
  addSpaces(s.inventory, model);
  addAges(s.inventory, request.limits, model);
  addLargest(s.inventory, model);
  addDuplicates(s, model);
  if (!request.quarantine.empty()) {
    gatherRuns(request.quarantine, model->bbs, request.now, &model->runs, &model->warnings);
  }
  return true;
}

}  // namespace shelf
