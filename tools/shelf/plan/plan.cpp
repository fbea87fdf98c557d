// The planner; see plan.h.
#include "tools/shelf/plan/plan.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <map>

#include "tools/shelf/files.h"

namespace shelf {

// Chooses which files to remove. makePlan takes the inventory, finds duplicate sets when asked and
// hands both to choosePlan, which takes the duplicates first, then sorts the remaining files that
// may go and takes them until a byte target is met or, with limits alone, takes them all.
// whyUnchosen is the one test for whether a record may go, and unchosenInWords uses it again to
// explain a shortfall. PlanBuilder keeps the byte count honest when several records name one file.
// The brake comes last, because it judges the finished plan.
const char* planReasonName(PlanReason reason) {
  switch (reason) {
    // Saved plans store these words and reasonOf in plan_file.cpp compares against them, so
    // changing one makes plans saved earlier unreadable.
    case PlanReason::kBudget: return "budget";
    case PlanReason::kLimits: return "limits";
    case PlanReason::kDuplicate: return "duplicate";
  }
  return "";
}

namespace {

// Twelve times the age in days, at least 365: downloads divided by it are
// downloads per year (scaled by 1/4380) with the age counted as at least a
// month, so that comparisons stay exact in whole numbers.
int64_t ageWeight(int16_t age) { return std::max<int64_t>(12 * static_cast<int64_t>(age), 365); }

// DOS names are matched without regard to case, as the BBS matches them.
bool sameName(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Without FNM_PATHNAME a `*` also matches '/', so "*.ZIP" covers "GAMES/DOOM.ZIP" and "GAMES*"
// covers everything in that library.
bool matches(const std::string& pattern, const std::string& text) {
  return ::fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

bool isProtected(const PlanOptions& options, const std::string& library, const std::string& disk) {
  for (const std::string& name : options.protectLibraries) {
    if (sameName(name, library)) return true;
  }
  // Patterns see the library's name as GALFILL.DAT spells it and the record's disk name, not the
  // DOS directory or the host path.
  const std::string path = library + "/" + disk;
  for (const std::string& pattern : options.protect) {
    if (matches(pattern, path)) return true;
  }
  return false;
}

// Why a file may not be chosen, the first reason that holds; kNone when it
// may. A file with other names (hard links) is never chosen: removing one
// name frees nothing, and a duplicate's other name keeps it all the same. A
// file that other records name too stays on disk while one of them stays,
// so it is chosen only where every record is (`shared`: the limits' plan,
// which takes every candidate; it frees the file with the last).
enum class Unchosen { kNone, kNoFile, kBbsFile, kUnchangeable, kLinked, kShared, kUndated,
                      kYoung, kNotCandidate, kProtected };

// The order of the tests matters. The two states with wording of their own are tested before the
// general one, which gathers missing, non-regular and badly named files under kNoFile. Past that
// point the file is known to be regular, so `linked` and the file's size mean something.
Unchosen whyUnchosen(const Inventory& inventory, const InventoryFile& f,
                     const PlanOptions& options, bool shared = false) {
  if (f.state == DiskFileState::kBbsFile) return Unchosen::kBbsFile;
  if (f.state == DiskFileState::kCannotDelete) return Unchosen::kUnchangeable;
  if (f.state != DiskFileState::kPresent) return Unchosen::kNoFile;
  if (f.linked) return Unchosen::kLinked;
  if (f.namedBy > 1 && !shared) return Unchosen::kShared;
  // Must come before the age test: `age` means nothing without a readable date.
  if (!f.dated) return Unchosen::kUndated;
  // A file exactly minAgeDays old passes: with 30, age 29 is young and age 30 is not.
  if (f.age < options.minAgeDays) return Unchosen::kYoung;
  // `meetsLimits` was worked out by takeInventory, so the inventory has to be taken with the same
  // limits as these options.
  if (options.hasLimits() && !f.meetsLimits) return Unchosen::kNotCandidate;
  if (isProtected(options, inventory.libraries[f.library].name, f.disk)) return Unchosen::kProtected;
  return Unchosen::kNone;
}

bool mayChoose(const Inventory& inventory, const InventoryFile& f, const PlanOptions& options,
               bool shared = false) {
  return whyUnchosen(inventory, f, options, shared) == Unchosen::kNone;
}

// How many directory entries the records of `inventory` name.
size_t namesOf(const Inventory& inventory) {
  // The result is a vector size, one more than the highest entry id, and not a tally: records
  // naming ids 0 and 6 give 7. Records that name no entry are skipped.
  size_t names = 0;
  for (const InventoryFile& f : inventory.files) {
    if (f.namedBy > 0) names = std::max<size_t>(names, f.name + 1);
  }
  return names;
}

// Keeps the plan's file list, its `chosen` marks and its freed bytes in step. It holds references
// to both inventory and plan, so both must outlive it.
class PlanBuilder {
 public:
  PlanBuilder(const Inventory& inventory, Plan* plan)
      : inventory_(inventory),
        plan_(plan),
        freed_(inventory.diskFiles, false),
        namesLeft_(namesOf(inventory), 0) {
    plan_->chosen.assign(inventory.files.size(), false);
    plan_->bytesNow = inventory.bytes;
    for (const InventoryFile& f : inventory.files) {
      // Only entries named by several records need a countdown; add() never reads the slot of any
      // other.
      if (f.namedBy > 1) namesLeft_[f.name] = f.namedBy;
    }
  }

  // The file is freed with the last record naming it, as a sweep moves it.
  void add(size_t i, PlanReason reason) {
    // Call this once per record, and only for one that mayChoose accepts: `diskFile` is an index
    // only for regular files, and a second call would count the names down twice.
    const InventoryFile& f = inventory_.files[i];
    const InventoryLibrary& library = inventory_.libraries[f.library];
    // With two records naming a 500-byte file, the first call brings the count from 2 to 1 and
    // frees 0 bytes; the second brings it to 0 and frees 500.
    const bool last = f.namedBy <= 1 || --namesLeft_[f.name] == 0;
    // Reads as (already freed or not the last name) ? 0 : size, so a disk file's bytes enter the
    // total at most once.
    const uint64_t bytes = freed_[f.diskFile] || !last ? 0 : f.bytes;
    freed_[f.diskFile] = freed_[f.diskFile] || last;
    plan_->chosen[i] = true;
    plan_->bytesFreed += bytes;
    // The values follow the member order of PlanEntry. `bytes` is what this entry frees and
    // `f.bytes` the full size; they differ for a record that is not the last name.
    plan_->files.push_back({library.name, f.disk, library.directory, f.position, f.downloads,
                            f.storedDate, f.age, bytes, f.bytes, f.mtimeNs, reason});
  }

  bool freed(size_t i) const { return freed_[inventory_.files[i].diskFile]; }

 private:
  const Inventory& inventory_;
  Plan* plan_;
  std::vector<bool> freed_;  // per distinct disk file
  std::vector<uint32_t> namesLeft_;  // per entry: the records naming it not chosen yet
};

// Every copy of each set but the first, where it may be chosen; the first
// copies are marked in `lastCopies`.
void addDuplicates(const Inventory& inventory, const std::vector<DuplicateSet>& sets,
                   const PlanOptions& options, PlanBuilder* builder,
                   std::vector<bool>* lastCopies) {
  for (const DuplicateSet& set : sets) {
    (*lastCopies)[set.copies[0]] = true;
    // Starts at 1 because copies[0] is the one kept. `shared` stays false here, so a copy that
    // other records name too is passed over, and limits and protections still apply.
    for (size_t k = 1; k < set.copies.size(); ++k) {
      const size_t i = set.copies[k];
      if (mayChoose(inventory, inventory.files[i], options)) {
        builder->add(i, PlanReason::kDuplicate);
      }
    }
  }
}

// `free` wins when both budgets are set. With keepUnder 1000 and low 800, 1200 bytes on disk give
// 400 to free, while exactly 1000 gives 0. The smaller of the two marks is at most keepUnderBytes,
// which is below the current size, so the subtraction cannot wrap. lowBytes has to be set by the
// caller: its initial 0 would ask for everything.
uint64_t bytesNeeded(const Inventory& inventory, const PlanOptions& options) {
  if (options.free) return options.freeBytes;
  if (options.keepUnder && inventory.bytes > options.keepUnderBytes) {
    return inventory.bytes - std::min(options.lowBytes, options.keepUnderBytes);
  }
  return 0;
}

// Gives the two counts, such as "9 of 10", and computes no percentage.
std::string percentOf(uint64_t part, uint64_t whole) {
  return std::to_string(part) + " of " + std::to_string(whole);
}

// Why the brake refuses the plan, or empty.
std::string brakeReason(const Inventory& inventory, const Plan& plan, const PlanOptions& options) {
  // Counts records, not distinct disk files, to compare with InventoryLibrary::files, which counts
  // records as well.
  std::vector<uint64_t> taken(inventory.libraries.size(), 0);
  for (size_t i = 0; i < inventory.files.size(); ++i) {
    if (plan.chosen[i]) ++taken[inventory.files[i].library];
  }
  std::string libraries;
  int count = 0;
  for (size_t l = 0; l < taken.size(); ++l) {
    const InventoryLibrary& library = inventory.libraries[l];
    // Multiplying instead of dividing avoids rounding and a division by zero for a library without
    // files. At 80 percent of 10 files, 8 pass (800 <= 800) and 9 do not.
    if (taken[l] * 100 <= static_cast<uint64_t>(options.maxLibraryShare) * library.files) continue;
    libraries += (count++ == 0 ? "" : ", ") + library.name + " (" +
                 percentOf(taken[l], library.files) + " files)";
  }
  if (count > 0) {
    return "the plan takes more than " + std::to_string(options.maxLibraryShare) +
           "% of the files of " + (count == 1 ? "library " : "libraries ") + libraries;
  }
  const uint64_t files = plan.files.size();
  // The base is every record read, malformed ones included, so it can exceed the sum of the
  // libraries' files. At 50 percent of 7 records, 3 pass (300 against 350) and 4 are refused.
  if (files * 100 > static_cast<uint64_t>(options.maxShare) * inventory.records) {
    return "the plan takes " + percentOf(files, inventory.records) + " files, more than " +
           std::to_string(options.maxShare) + "%";
  }
  return "";
}

// The order's first keys, side by side, so that sorting a million files
// reads little memory; ties go on to plannedBefore.
struct OrderKey {
  int64_t downloads;
  // Held in 64 bits like `downloads` for the product in keyBefore: a 32-bit count times at most 12
  // * 32767 fits easily.
  int64_t weight;
  uint64_t bytes;
  int32_t age;
  // Index into Inventory::files, the way back from a sorted key to its record.
  uint32_t index;
};

OrderKey orderKey(const Inventory& inventory, size_t i) {
  const InventoryFile& f = inventory.files[i];
  return {f.downloads, ageWeight(f.age), f.bytes, f.age, static_cast<uint32_t>(i)};
}

// Compares downloads per year by cross-multiplying. Ten downloads in 365 days (weight 4380)
// against one in 10 days (weight 365) gives 10 * 365 = 3650 against 1 * 4380, so the older file
// goes first. The keys must stay the same as in plannedBefore, which settles the ties.
bool keyBefore(const Inventory& inventory, const OrderKey& x, const OrderKey& y) {
  const int64_t left = x.downloads * y.weight;
  const int64_t right = y.downloads * x.weight;
  if (left != right) return left < right;
  if (x.bytes != y.bytes) return x.bytes > y.bytes;
  if (x.age != y.age) return x.age > y.age;
  return plannedBefore(inventory, x.index, y.index);
}

}  // namespace

// Stops at the first fault, names before patterns. `pattern` is meaningful only when the result is
// not empty; with both lists empty it is not written at all.
std::string unmatchedProtection(const std::vector<std::string>& libraries,
                                const std::vector<std::string>& protectLibraries,
                                const std::vector<std::string>& patterns, bool* pattern) {
  auto any = [&](auto&& test) { return std::any_of(libraries.begin(), libraries.end(), test); };
  for (const std::string& name : protectLibraries) {
    *pattern = false;
    if (!any([&](const std::string& l) { return sameName(name, l); })) {
      return "\"" + name + "\" names no library of GALFILL.DAT";
    }
  }
  for (const std::string& p : patterns) {
    *pattern = true;
    const size_t slash = p.find('/');
    // A pattern without a slash has no library part to check, since its `*` may run across the
    // slash.
    if (slash == std::string::npos) continue;
    const std::string part = p.substr(0, slash);
    if (!any([&](const std::string& l) { return matches(part, l); })) {
      return "\"" + p + "\": its library part \"" + part + "\" matches no library of GALFILL.DAT";
    }
  }
  return "";
}

std::string unchosenInWords(const Inventory& inventory, const Plan& plan,
                            const PlanOptions& options) {
  struct Tally {
    uint64_t files = 0, bytes = 0;
    std::string directory;  // the first one met, for kUnchangeable
  };
  std::map<Unchosen, Tally> tallies;
  for (size_t i = 0; i < inventory.files.size(); ++i) {
    const InventoryFile& f = inventory.files[i];
    // Asked without `shared`, so files named by several records are tallied as such; those a
    // limits plan did take are dropped by the `chosen` test below.
    const Unchosen why = whyUnchosen(inventory, f, options);
    // kNone means the file could have been taken but was not, for instance as the kept copy of a
    // duplicate set.
    if (plan.chosen[i] || why == Unchosen::kNone || why == Unchosen::kNoFile) continue;
    Tally& t = tallies[why];
    ++t.files;
    t.bytes += f.bytes;
    if (t.directory.empty()) t.directory = inventory.libraries[f.library].hostDirectory;
  }
  static const std::map<Unchosen, std::string> kWords = {
      {Unchosen::kBbsFile, "that are the BBS's own or inside a quarantine"},
      {Unchosen::kUnchangeable, "in directories this user may not change"},
      {Unchosen::kLinked, "with other names (hard links)"},
      {Unchosen::kShared, "that other records name too"},
      {Unchosen::kUndated, "without a readable stored date"},
      {Unchosen::kYoung, "younger than " + std::to_string(options.minAgeDays) + " days"},
      {Unchosen::kNotCandidate, "that are not sh_sw's candidates"},
      {Unchosen::kProtected, "protected"},
  };
  std::string words;
  // The map is ordered by the enum, so the reasons appear in the order Unchosen declares them.
  for (const auto& [why, t] : tallies) {
    // A new Unchosen value needs words in kWords, or at() throws here.
    words += (words.empty() ? "" : ", ") + std::to_string(t.files) + " files (" +
             std::to_string(t.bytes) + " bytes) " + kWords.at(why);
    if (why == Unchosen::kUnchangeable) words += " (" + absolutePath(t.directory) + ")";
  }
  return words.empty() ? "no other file may be chosen" : "never chosen: " + words;
}

// A protection that matches nothing still returns true, so a caller has to look at `fault` as well
// as the result. Without protections GALFILL.DAT is not read.
bool checkProtections(const Bbs& bbs, const std::vector<std::string>& protectLibraries,
                      const std::vector<std::string>& patterns, std::string* fault,
                      bool* pattern, std::string* error) {
  std::vector<std::string> libraries;
  fault->clear();
  if (protectLibraries.empty() && patterns.empty()) return true;
  if (!libraryNames(bbs, &libraries, error)) return false;
  *fault = unmatchedProtection(libraries, protectLibraries, patterns, pattern);
  return true;
}

// Agrees with keyBefore on every key, then falls to placedBefore, whose last tie is walk order, so
// two different files never compare equal.
bool plannedBefore(const Inventory& inventory, size_t a, size_t b) {
  const InventoryFile& x = inventory.files[a];
  const InventoryFile& y = inventory.files[b];
  const int64_t left = static_cast<int64_t>(x.downloads) * ageWeight(y.age);
  const int64_t right = static_cast<int64_t>(y.downloads) * ageWeight(x.age);
  if (left != right) return left < right;
  if (x.bytes != y.bytes) return x.bytes > y.bytes;
  if (x.age != y.age) return x.age > y.age;
  return placedBefore(inventory, a, b);
}

Plan choosePlan(const Inventory& inventory, const std::vector<DuplicateSet>& duplicates,
                const PlanOptions& options) {
  Plan plan;
  // Must be built before the loops below, as it sizes plan.chosen, which they read.
  PlanBuilder builder(inventory, &plan);
  std::vector<bool> lastCopies(inventory.files.size(), false);
  // Duplicates go first so that the bytes they free count towards the budget.
  if (options.duplicates) addDuplicates(inventory, duplicates, options, &builder, &lastCopies);

  std::vector<OrderKey> keys;
  // Without a budget every candidate is taken, so a file named by several records can really go; a
  // budget might stop between them and free nothing.
  const bool shared = !options.hasBudget();
  for (size_t i = 0; i < inventory.files.size(); ++i) {
    // Leaving out the kept copies stops the later steps from removing the last copy of a file
    // whose duplicates were just chosen.
    if (!plan.chosen[i] && !lastCopies[i] &&
        mayChoose(inventory, inventory.files[i], options, shared)) {
      keys.push_back(orderKey(inventory, i));
    }
  }
  // No two files tie, so an unstable sort still gives the same plan each time.
  std::sort(keys.begin(), keys.end(),
            [&](const OrderKey& a, const OrderKey& b) { return keyBefore(inventory, a, b); });
  std::vector<size_t> order;
  order.reserve(keys.size());
  for (const OrderKey& k : keys) order.push_back(k.index);
  // With both a budget and limits this branch runs, and the limits act only as a filter in
  // mayChoose. With neither, the plan holds just the duplicates.
  if (options.hasBudget()) {
    plan.needed = bytesNeeded(inventory, options);
    for (size_t i : order) {
      // Tested before each file, so the last one may overshoot: 400 needed with files of 300 and
      // 200 bytes frees 500. A need of 0 adds nothing.
      if (plan.bytesFreed >= plan.needed) break;
      // A second record of a file already chosen frees nothing.
      if (!builder.freed(i)) builder.add(i, PlanReason::kBudget);
    }
    plan.shortfall = plan.needed > plan.bytesFreed ? plan.needed - plan.bytesFreed : 0;
  } else if (options.hasLimits()) {
    for (size_t i : order) builder.add(i, PlanReason::kLimits);
  }
  plan.bytesAfter = plan.bytesNow - std::min(plan.bytesNow, plan.bytesFreed);
  // A refused plan is still returned in full, so callers must check `refusal` before acting on it.
  if (!options.force) plan.refusal = brakeReason(inventory, plan, options);
  return plan;
}

bool makePlan(const Bbs& bbs, const PlanOptions& options, Inventory* inventory, Plan* plan,
              std::vector<std::string>* warnings, std::string* error) {
  if (!takeInventory(bbs, options.limits, inventory, error)) return false;
  for (const std::string& name : inventory->missingLibraries) {
    warnings->push_back("library " + name + " is not in GALFILL.DAT: its files are passed over");
  }
  for (const std::string& unreadable : inventory->unreadableDirectories) {
    warnings->push_back(unreadable);
  }
  std::vector<DuplicateSet> duplicates;
  // Comparing contents means reading files, so it is done only on request.
  if (options.duplicates) duplicates = findDuplicates(*inventory, sha256OfFile, warnings);
  *plan = choosePlan(*inventory, duplicates, options);
  return true;
}

}  // namespace shelf
