// What `shelf page` shows of a BBS, gathered from the same computations as
// the other commands: preview's survey for the candidates of the limits,
// the planner's inventory for the bytes, ages and downloads of every file,
// its plan for a budget, the duplicate sets, and the quarantine's runs.
// Names stay the BBS's bytes (code page 437); the page turns them into text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/shelf/plan/plan.h"
#include "tools/shelf/walk.h"

namespace shelf {

// What the page is asked for.
struct PageRequest {
  Limits limits;             // -D and -A; both 0: no candidates are shown
  std::string limitsFrom;    // "the command line", "shelf.toml", or empty
  bool planned = false;      // a budget was given (plan holds it)
  PlanOptions plan;          // with the same limits
  std::string quarantine;    // whose runs are shown; empty: none
  std::string title;         // the page's heading; empty: the BBS directory
  int64_t now = 0;           // seconds since 1970
};

struct PageLibrary {
  std::string name;
  std::string directory;     // DOS directory
  uint64_t files = 0;        // file records
  uint64_t bytes = 0;        // of the disk files its records name, and its orphans
  uint64_t orphans = 0;
  uint64_t orphanBytes = 0;
  uint64_t missing = 0;      // records whose disk file is not there
  int64_t medianAge = -1;    // days, of the dated files; -1 when none
  int64_t medianDownloads = -1;
  uint64_t candidates = 0;   // with the limits (preview's)
  uint64_t candidateBytes = 0;
  uint64_t planFiles = 0;    // of the budget plan
  uint64_t planBytes = 0;
};

// One file system the library directories lie on.
struct PageSpace {
  std::vector<std::string> directories;  // host directories of libraries on it
  uint64_t freeBytes = 0;    // available to this user
  uint64_t sizeBytes = 0;
};

// Bytes of the dated files of one whole year of age (-1: dates after today).
struct PageYear {
  int year = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t candidateBytes = 0;
};

// Bytes by bands of age (rows) and downloads (columns). A band holds the
// values from its bound up to the next band's bound; the last has none.
struct PageMatrix {
  std::vector<int> ageBounds;       // days, rising, the first 0
  std::vector<int> downloadBounds;  // rising, the first 0
  bool futureRow = false;           // a first row of dates after today
  std::vector<std::vector<uint64_t>> bytes;  // [row][column]; the future row first
  std::vector<std::vector<uint64_t>> files;
  // Whether a cell lies wholly within the candidate rule's corner.
  bool candidateCell(size_t row, size_t column, const Limits& limits) const;
};

struct PageFile {
  std::string library;
  std::string disk;
  uint64_t bytes = 0;
  int32_t downloads = 0;
  int age = 0;
  bool dated = false;
};

struct PageDuplicateSet {
  uint64_t bytes = 0;  // of each copy
  std::vector<PageFile> copies;  // the copy kept first
};

// A quarantine run of this BBS.
struct PageRun {
  std::string name;
  int64_t createdUnix = 0;
  std::string state;       // as quarantine list shows it, or "purged"
  uint64_t files = 0;      // entries it removed
  uint64_t bytes = 0;
  uint64_t restored = 0;   // of them put back
  uint64_t restoredBytes = 0;
  int64_t purgedUnix = 0;  // when a page first saw it gone; 0 while there
};

struct PageModel {
  std::string bbs;           // the BBS directory
  int64_t createdUnix = 0;
  PageRequest request;
  uint64_t records = 0;      // file records read
  uint64_t files = 0;        // judged file records
  uint64_t directoryBytes = 0;  // of every regular file in the library directories
  uint64_t candidates = 0;
  uint64_t candidateBytes = 0;
  uint64_t planFiles = 0;
  uint64_t planBytes = 0;
  uint64_t planShortfall = 0;
  std::string planRefusal;   // what the brake would say of the plan
  std::vector<PageLibrary> libraries;  // largest first
  std::vector<PageSpace> spaces;
  std::vector<PageYear> years;         // youngest first
  PageMatrix matrix;
  std::vector<PageFile> largest;
  std::vector<PageDuplicateSet> duplicates;  // most bytes held by extra copies first
  uint64_t duplicateSets = 0;
  uint64_t duplicateBytes = 0;         // of the extra copies
  std::vector<PageRun> runs;           // the last 30 days', oldest first
  std::vector<std::string> warnings;   // lines for files and directories not read
};

constexpr int kRunDays = 30;
constexpr size_t kLargestFiles = 20;
constexpr size_t kDuplicateSetsShown = 20;

// Gathers the page of the BBS in the current directory. False with `error`
// when its databases cannot be read.
bool gatherPage(const PageRequest& request, PageModel* model, std::string* error);

}  // namespace shelf
