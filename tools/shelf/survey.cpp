// The survey of a sweep's candidates; see survey.h.
#include "tools/shelf/survey.h"

#include <sys/stat.h>
#include <unistd.h>

#include "pc/dos_files.h"
#include "tools/shelf/files.h"

namespace shelf {

const char* diskStateName(DiskState state) {
  switch (state) {
    case DiskState::kPresent: return "present";
    case DiskState::kMissing: return "missing";
    case DiskState::kNotPlainName: return "not a plain name";
    case DiskState::kCannotDelete: return "cannot be deleted";
  }
  return "";
}

std::string hostPathOf(const std::string& directory, const std::string& disk) {
  return pc::hostPath((directory + "\\" + disk).c_str());
}

namespace {

// Where the candidate's disk file is and whether a sweep can remove it.
void lookAtDiskFile(Candidate* c) {
  if (!isPlainName(c->disk)) {
    c->state = DiskState::kNotPlainName;
    return;
  }
  c->hostPath = hostPathOf(c->directory, c->disk);
  struct stat st{};
  if (::lstat(c->hostPath.c_str(), &st) != 0) {
    c->state = DiskState::kMissing;
    return;
  }
  c->bytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  const bool removable = !S_ISDIR(st.st_mode) && ::access(parentOf(c->hostPath).c_str(), W_OK) == 0;
  c->state = removable ? DiskState::kPresent : DiskState::kCannotDelete;
}

class SurveyVisitor : public WalkVisitor {
 public:
  explicit SurveyVisitor(Survey* survey) : survey_(survey) {}

  void beginLibrary(const LibraryVisit& library) override {
    inLibrary_ = library.found;
    if (!library.found) {
      survey_->missingLibraries.push_back(library.name);
      return;
    }
    survey_->libraries.push_back({library.name, library.directory});
  }

  void visitFile(const FileVisit& file) override {
    ++survey_->files;
    if (file.dated && file.age < 0) survey_->futureDates = true;
    if (file.passedOver || !inLibrary_) return;
    ++library().files;
    if (!file.dated) {
      ++survey_->undated;
      return;
    }
    AgeBar& bar = survey_->ageYears[file.age < 0 ? -1 : file.age / 365];
    ++(file.candidate ? bar.candidates : bar.kept);
    if (file.candidate) addCandidate(file);
  }

 private:
  void addCandidate(const FileVisit& file) {
    LibraryTotals& totals = library();
    Candidate c;
    c.library = file.library;
    c.disk = file.disk;
    c.directory = totals.directory;
    c.position = file.position;
    c.downloads = file.downloads;
    c.age = file.age;
    lookAtDiskFile(&c);
    ++totals.candidates;
    if (c.state == DiskState::kPresent) {
      totals.bytes += c.bytes;
      survey_->bytes += c.bytes;
    }
    survey_->candidates.push_back(std::move(c));
  }

  LibraryTotals& library() { return survey_->libraries.back(); }

  Survey* survey_;
  bool inLibrary_ = false;  // the files met belong to the last library listed
};

}  // namespace

bool surveyBbs(const Bbs& bbs, const Limits& limits, Survey* survey, std::string* error) {
  *survey = Survey();
  SurveyVisitor visitor(survey);
  return walkFiles(bbs, limits, visitor, error);
}

}  // namespace shelf
