// A saved plan's files as a sweep's candidates; see plan_sweep.h.
#include "tools/shelf/plan/plan_sweep.h"

#include <sys/stat.h>

#include <deque>
#include <map>

#include "tools/shelf/files.h"

namespace shelf {
namespace {

using PlanKey = std::pair<std::string, std::string>;  // library, disk name

// Checks downloads before the disk file, so only the first difference found is named; an empty
// text means that nothing drifted. A null st stands for a failed lstat.
std::string drift(const PlanEntry& e, const Candidate& now, const struct stat* st) {
  if (now.downloads != e.downloads) {
    return "its downloads changed (" + std::to_string(e.downloads) + ", now " +
           std::to_string(now.downloads) + ")";
  }
  if (st == nullptr) return "its disk file is gone";
  if (!S_ISREG(st->st_mode)) return "its disk file is no longer a plain file";
  // Seconds and nanoseconds become one count, as the plan holds it: 1798254000 s and 123456789 ns
  // give 1798254000123456789. The cast comes first so that the product is made in 64 bits.
  const int64_t mtime = static_cast<int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
  if (static_cast<uint64_t>(st->st_size) != e.size || mtime != e.mtimeNs) {
    return "its disk file was rewritten";
  }
  return "";
}

// Holds pointers into frozen.plan.files, so the FrozenPlan must outlive the visitor and its list
// must not change during the walk.
class PlanVisitor : public WalkVisitor {
 public:
  PlanVisitor(const BbsSource& source, const FrozenPlan& frozen, Survey* survey,
              std::vector<Drift>* drifted, NamedFiles* named)
      : source_(source), survey_(survey), drifted_(drifted), named_(named) {
    // Entries with the same library and disk name queue up in plan order; each record met takes
    // one of them.
    for (const PlanEntry& e : frozen.plan.files) waiting_[{e.library, e.disk}].push_back(&e);
  }

  void recordRead() override { ++survey_->files; }
  void libraryBegins(const char* name, const char* directory) override {
    survey_->libraries.push_back({name, directory});
    named_->libraryBegins(directory);
  }
  void libraryMissing(const char* name) override { survey_->missingLibraries.push_back(name); }
  void malformedRecord(const uint8_t*, const FileRecord&) override {}
  void walkEnds() override {}

  // Every file of the plan the walk did not meet.
  void reportGone() {
    // Right only after a complete walk: until then an entry still waiting may yet be met.
    for (const auto& [key, entries] : waiting_) {
      for (size_t i = 0; i < entries.size(); ++i) {
        drifted_->push_back({key.first, key.second, "its record is gone"});
      }
    }
  }

  // A file of the plan that has not drifted is a candidate; every record
  // is told to `named_`, so that a file another record names stays.
  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement& j) override {
    ++survey_->libraries.back().files;
    Candidate c;
    const bool candidate = fromPlan(file, j, &c);
    const int64_t named = named_->record(file.libraryName, file.diskName, candidate);
    if (!candidate) return;
    c.named = named;
    survey_->candidates.push_back(std::move(c));
  }

 private:
  // Whether the record is a file of the plan that has not drifted; the
  // candidate it is then in `c`.
  bool fromPlan(const FileRecord& file, const Judgement& j, Candidate* c) {
    // Library and disk name must match byte for byte, case included.
    auto found = waiting_.find({file.libraryName, file.diskName});
    if (found == waiting_.end()) return false;
    // The reference is to the plan's entry, not to the queue's element, so it stays good after
    // pop_front and erase.
    const PlanEntry& e = *found->second.front();
    found->second.pop_front();
    // No empty queue is left behind: front() above relies on that.
    if (found->second.empty()) waiting_.erase(found);
    *c = candidateOf(file, j, survey_->libraries.back());
    // The candidate carries no stored date, so this is compared here, before the disk is touched.
    if (file.storedDate != e.storedDate) {
      drifted_->push_back({c->library, c->disk, "its stored date changed"});
      return false;
    }
    struct stat st{};
    // lstat does not follow a symbolic link, so a link put in the file's place is seen as no plain
    // file.
    const bool there = ::lstat(c->hostPath.c_str(), &st) == 0;
    const std::string what = drift(e, *c, there ? &st : nullptr);
    if (!what.empty()) drifted_->push_back({c->library, c->disk, what});
    return what.empty();
  }

  Candidate candidateOf(const FileRecord& file, const Judgement& j, const LibraryTotals& library) {
    Candidate c;
    c.library = file.libraryName;
    c.disk = file.diskName;
    c.directory = library.directory;
    c.hostPath = hostPathOf(library.directory, c.disk);
    c.position = source_.position();
    c.downloads = j.downloads;
    c.age = j.ageDays;
    // The library begun last; libraryBegins must have come before any file.
    c.libraryIndex = survey_->libraries.size() - 1;
    return c;
  }

  const BbsSource& source_;
  Survey* survey_;
  std::vector<Drift>* drifted_;
  NamedFiles* named_;
  std::map<PlanKey, std::deque<const PlanEntry*>> waiting_;
};

}  // namespace

bool surveyPlanFiles(const Bbs& bbs, const FrozenPlan& frozen, Survey* survey,
                     std::vector<Drift>* drifted, std::string* error,
                     const std::string& quarantine, bool force) {
  *survey = Survey();
  BbsSource source(bbs);
  NamedFiles named(quarantine);
  PlanVisitor visitor(source, frozen, survey, drifted, &named);
  // The limits stay empty because the plan has already chosen; the judgement only supplies
  // downloads and age.
  if (!walkBbs(source, visitor, Limits{}, error)) return false;
  visitor.reportGone();
  // Settled after the walk, since a later record may name the file of an earlier candidate.
  named.settle(survey, force);
  return true;
}

}  // namespace shelf
