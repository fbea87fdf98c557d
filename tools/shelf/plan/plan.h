// The planner: which files to remove to bring the library directories within
// a disk budget, to free a number of bytes, or to drop the extra copies of
// identical files, over the same walk and candidate rule as sh_sw.
//
// A file may be chosen only when its record has a readable stored date, it
// is at least `minAgeDays` old, its disk file is a regular file a sweep can
// move, it is a candidate of sh_sw when -D or -A is given, and no protection
// names it. Files are chosen fewest downloads per year since upload first
// (downloads / max(age in years, 1/12)); among equals the larger file, then
// the older, then library and name in byte order. The same BBS gives the same
// plan. A file with other names (hard links) is never chosen: removing one
// name frees nothing. The plan is refused by its brake when it
// would take more than a share of one library's files or of all files,
// unless forced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/shelf/plan/duplicates.h"
#include "tools/shelf/plan/inventory.h"

namespace shelf {

struct PlanOptions {
  Limits limits;               // -D and -A; none: every dated file may be chosen
  bool keepUnder = false;      // --keep-under SIZE [--low SIZE]
  uint64_t keepUnderBytes = 0;
  uint64_t lowBytes = 0;       // keepUnder's lower mark (set it to keepUnderBytes by default)
  bool free = false;           // --free SIZE
  uint64_t freeBytes = 0;
  int minAgeDays = 30;
  std::vector<std::string> protect;           // shell patterns on LIBRARY/NAME, any case
  std::vector<std::string> protectLibraries;  // library names, any case
  bool duplicates = false;     // also every copy of identical files but the one kept
  int maxLibraryShare = 80;    // percent of one library's files
  int maxShare = 50;           // percent of all files
  bool force = false;          // go on past the brake

  bool hasLimits() const { return limits.downloads != 0 || limits.ageDays != 0; }
  bool hasBudget() const { return keepUnder || free; }
};

enum class PlanReason { kBudget, kLimits, kDuplicate };
const char* planReasonName(PlanReason reason);

// One file of a plan with what the planner saw of it.
struct PlanEntry {
  std::string library;
  std::string disk;
  std::string directory;   // the library's DOS directory
  uint32_t position = 0;   // of its file record
  int32_t downloads = 0;
  std::string storedDate;  // the record's text
  int16_t age = 0;
  uint64_t bytes = 0;      // what removing it frees (0 for a second name of one file)
  uint64_t size = 0;       // the disk file's size
  int64_t mtimeNs = 0;
  PlanReason reason = PlanReason::kBudget;
};

struct Plan {
  std::vector<PlanEntry> files;  // in the order chosen
  uint64_t bytesNow = 0;         // of the library directories
  uint64_t bytesFreed = 0;
  uint64_t bytesAfter = 0;
  uint64_t needed = 0;           // bytes the budget asks to free (0 without one)
  uint64_t shortfall = 0;        // of `needed` that the allowed files cannot free
  std::string refusal;           // why the brake refuses it; empty when it does not
  std::vector<bool> chosen;      // per inventory file
};

// Why a protection would protect nothing, or empty when each holds: a
// library of `protectLibraries` that is none of `libraries` (the names
// GALFILL.DAT holds), or a pattern whose library part (before its first '/')
// matches none of them; `pattern` says which of the two it was. Names and
// patterns match without regard to case, as the BBS matches DOS names.
std::string unmatchedProtection(const std::vector<std::string>& libraries,
                                const std::vector<std::string>& protectLibraries,
                                const std::vector<std::string>& patterns, bool* pattern);

// The same for the libraries of `bbs`: `fault` is left empty when each
// protection holds. False with `error` when GALFILL.DAT cannot be read.
bool checkProtections(const Bbs& bbs, const std::vector<std::string>& protectLibraries,
                      const std::vector<std::string>& patterns, std::string* fault,
                      bool* pattern, std::string* error);

// Chooses the plan for `inventory` (taken with options.limits) and the
// duplicate sets found in it (used only with options.duplicates).
Plan choosePlan(const Inventory& inventory, const std::vector<DuplicateSet>& duplicates,
                const PlanOptions& options);

// The files of `inventory` that `plan` could not choose and why, for the
// line that names a shortfall: "never chosen: 3 files (12000 bytes) in
// directories this user may not change (/srv/bbs/GAMES), 2 files (500
// bytes) protected". Files without a regular disk file are left out.
std::string unchosenInWords(const Inventory& inventory, const Plan& plan,
                            const PlanOptions& options);

// Whether the order puts file `a` before file `b`.
bool plannedBefore(const Inventory& inventory, size_t a, size_t b);

// Takes the inventory of `bbs`, finds the duplicates when asked, and chooses
// the plan. False with `error` when a request fails; `warnings` gets the
// lines for files and directories that could not be read.
bool makePlan(const Bbs& bbs, const PlanOptions& options, Inventory* inventory, Plan* plan,
              std::vector<std::string>* warnings, std::string* error);

}  // namespace shelf
