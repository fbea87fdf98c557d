// The survey of a sweep's candidates; see survey.h.
#include "tools/shelf/survey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
  struct stat st{}, target{};
  // A dangling symlink names no file: missing, as orphans says.
  if (::lstat(c->hostPath.c_str(), &st) != 0 ||
      (S_ISLNK(st.st_mode) && ::stat(c->hostPath.c_str(), &target) != 0)) {
    c->state = DiskState::kMissing;
    return;
  }
  c->bytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  const bool removable = !S_ISDIR(st.st_mode) && ::access(parentOf(c->hostPath).c_str(), W_OK) == 0;
  c->state = removable ? DiskState::kPresent : DiskState::kCannotDelete;
}

class SurveyVisitor : public WalkVisitor {
 public:
  SurveyVisitor(const BbsSource& source, Survey* survey) : source_(source), survey_(survey) {}

  void recordRead() override { ++survey_->files; }
  void libraryBegins(const char* name, const char* directory) override {
    survey_->libraries.push_back({name, directory});
  }
  void libraryMissing(const char* name) override { survey_->missingLibraries.push_back(name); }
  void malformedRecord(const uint8_t* record, const FileRecord& file) override {
    warnMalformed(record, file);
  }
  void walkEnds() override {}

  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement& j) override {
    ++library().files;
    if (j.verdict == FileVerdict::kNoDate) {
      ++survey_->undated;
      return;
    }
    if (j.ageDays < 0) survey_->futureDates = true;
    const bool candidate = j.verdict == FileVerdict::kCandidate;
    AgeBar& bar = survey_->ageYears[j.ageDays < 0 ? -1 : j.ageDays / 365];
    ++(candidate ? bar.candidates : bar.kept);
    if (candidate) addCandidate(file, j);
  }

 private:
  void addCandidate(const FileRecord& file, const Judgement& j) {
    LibraryTotals& totals = library();
    Candidate c;
    c.library = file.libraryName;
    c.disk = file.diskName;
    c.directory = totals.directory;
    c.position = source_.position();
    c.downloads = j.downloads;
    c.age = j.ageDays;
    lookAtDiskFile(&c);
    ++totals.candidates;
    if (c.state == DiskState::kPresent) {
      totals.bytes += c.bytes;
      survey_->bytes += c.bytes;
    }
    survey_->candidates.push_back(std::move(c));
  }

  // Files are judged only inside a library found in GALFILL.DAT.
  LibraryTotals& library() { return survey_->libraries.back(); }

  const BbsSource& source_;
  Survey* survey_;
};

}  // namespace

void warnMissingLibraries(const Survey& survey) {
  for (const std::string& name : survey.missingLibraries) {
    std::fprintf(stderr, "shelf: library %s is not in GALFILL.DAT: its files are passed over\n",
                 name.c_str());
  }
}

bool surveyBbs(const Bbs& bbs, const Limits& limits, Survey* survey, std::string* error) {
  *survey = Survey();
  BbsSource source(bbs);
  SurveyVisitor visitor(source, survey);
  return walkBbs(source, visitor, limits, error);
}

std::string candidateTable(const std::vector<Candidate>& candidates) {
  std::string out = fileTableHeading("STATE");
  for (const Candidate& c : candidates) {
    out += fileTableRow(c.library, c.disk, c.downloads, c.age, c.bytes, diskStateName(c.state));
  }
  return out;
}

Json candidateJson(const Candidate& c) {
  return {{"library", byteText(c.library)},
          {"file", byteText(c.disk)},
          {"downloads", c.downloads},
          {"age_days", c.age},
          {"bytes", c.bytes},
          {"state", diskStateName(c.state)}};
}

}  // namespace shelf
