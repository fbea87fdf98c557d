// A saved plan's files as a sweep's candidates; see plan_sweep.h.
#include "tools/shelf/plan/plan_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "tools/shelf/files.h"

namespace shelf {
namespace {

using PlanKey = std::pair<std::string, std::string>;  // library, disk name

// Returns the first difference found, or an empty text when the file is as planned. `st` is null
// when lstat failed, so that test must precede every use of it.
std::string drift(const PlanEntry& e, const Candidate& now, const struct stat* st) {
  if (now.downloads != e.downloads) {
    return "its downloads changed (" + std::to_string(e.downloads) + ", now " +
           std::to_string(now.downloads) + ")";
  }
  if (st == nullptr) return "its disk file is gone";
  if (!S_ISREG(st->st_mode)) return "its disk file is no longer a plain file";
  // Seconds and nanoseconds join into the unit of mtimeNs: 1798254000 s and 123456789 ns give
  // 1798254000123456789.
  const int64_t mtime = static_cast<int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
  if (static_cast<uint64_t>(st->st_size) != e.size || mtime != e.mtimeNs) {
    return "its disk file was rewritten";
  }
  return "";
}

class PlanVisitor : public WalkVisitor {
 public:
  PlanVisitor(const BbsSource& source, const FrozenPlan& frozen, Survey* survey,
              std::vector<Drift>* drifted)
      : source_(source), survey_(survey), drifted_(drifted) {
    // The map holds pointers into frozen.plan.files, so `frozen` must outlive the visitor. Entries
    // with the same library and name queue up behind one key.
    for (const PlanEntry& e : frozen.plan.files) waiting_[{e.library, e.disk}].push_back(&e);
  }

  void recordRead() override { ++survey_->files; }
  void libraryBegins(const char* name, const char* directory) override {
    // fileJudged adds to the last library in this list, so this must run before the library's
    // files are judged.
    survey_->libraries.push_back({name, directory});
  }
  void libraryMissing(const char* name) override { survey_->missingLibraries.push_back(name); }
  void malformedRecord(const uint8_t*, const FileRecord&) override {}
  void walkEnds() override {}

  // Every file of the plan the walk did not meet.
  void reportGone() {
    // Matched entries were taken out during the walk, so what is left here met no record.
    for (const auto& [key, entries] : waiting_) {
      for (size_t i = 0; i < entries.size(); ++i) {
        drifted_->push_back({key.first, key.second, "its record is gone"});
      }
    }
  }

  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement& j) override {
    LibraryTotals& library = survey_->libraries.back();
    ++library.files;
    auto found = waiting_.find({file.libraryName, file.diskName});
    if (found == waiting_.end()) return;
    // The reference is to the plan's own entry, not to the queue, so it stays valid after the pop
    // and the erase below.
    const PlanEntry& e = *found->second.front();
    found->second.pop_front();
    if (found->second.empty()) waiting_.erase(found);
    Candidate c = candidateOf(file, j, library);
    if (file.storedDate != e.storedDate) {
      drifted_->push_back({c.library, c.disk, "its stored date changed"});
      return;
    }
    struct stat st{};
    // lstat does not follow a symbolic link, so a link put in the file's place fails the plain
    // file test in drift.
    const bool there = ::lstat(c.hostPath.c_str(), &st) == 0;
    const std::string what = drift(e, c, there ? &st : nullptr);
    if (!what.empty()) {
      drifted_->push_back({c.library, c.disk, what});
      return;
    }
    c.bytes = static_cast<uint64_t>(st.st_size);
    // Deleting a file needs write permission on its directory, not on the file itself. A file that
    // cannot be deleted still becomes a candidate and is counted, with its state saying so.
    c.state = ::access(parentOf(c.hostPath).c_str(), W_OK) == 0 ? DiskState::kPresent
                                                                : DiskState::kCannotDelete;
    ++library.candidates;
    library.bytes += c.bytes;
    survey_->bytes += c.bytes;
    survey_->candidates.push_back(std::move(c));
  }

 private:
  Candidate candidateOf(const FileRecord& file, const Judgement& j, const LibraryTotals& library) {
    Candidate c;
    c.library = file.libraryName;
    c.disk = file.diskName;
    c.directory = library.directory;
    c.hostPath = hostPathOf(library.directory, c.disk);
    // The position comes from the record just read, not from the plan, so a record that has moved
    // is still matched by its name.
    c.position = source_.position();
    c.downloads = j.downloads;
    c.age = j.ageDays;
    return c;
  }

  const BbsSource& source_;
  Survey* survey_;
  std::vector<Drift>* drifted_;
  // Plan entries not yet met by the walk; each match removes one.
  std::map<PlanKey, std::deque<const PlanEntry*>> waiting_;
};

}  // namespace

bool surveyPlanFiles(const Bbs& bbs, const FrozenPlan& frozen, Survey* survey,
                     std::vector<Drift>* drifted, std::string* error) {
  *survey = Survey();
  BbsSource source(bbs);
  PlanVisitor visitor(source, frozen, survey, drifted);
  // The limits are empty because the plan has already made the choice; only the downloads and age
  // of each judgement are used.
  if (!walkBbs(source, visitor, Limits{}, error)) return false;
  // Only a completed walk can tell that a record is gone; after a failed one, files not yet
  // reached would be reported too.
  visitor.reportGone();
  return true;
}

}  // namespace shelf
