// The survey of a sweep's candidates; see survey.h.
#include "tools/shelf/survey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbs/own_files.h"
#include "pc/dos_files.h"
#include "pc/dos_names.h"
#include "tools/shelf/files.h"
#include "tools/shelf/quarantine.h"

namespace shelf {

// Walks the BBS once and works out, for each file the limits choose, what would become of its
// record and its disk file. surveyBbs hands the walk to SurveyVisitor, which fills the Survey and
// tells NamedFiles of each library and judged record. settle() has to wait for the end of the
// walk, since a later record may still name a file and keep it in place. libraries_ and
// Survey::libraries grow in step, so Candidate::libraryIndex serves for both. The warnings, table
// and JSON then read the settled result.
const char* diskStateName(DiskState state) {
  switch (state) {
    case DiskState::kPresent: return "present";
    case DiskState::kMissing: return "missing";
    case DiskState::kNotPlainName: return "not a plain name";
    case DiskState::kCannotDelete: return "cannot be deleted";
    case DiskState::kBbsFile: return "the BBS's own file";
    case DiskState::kNamedElsewhere: return "named by another record";
  }
  return "";
}

// An empty directory gives "\NAME", in the root of the current drive, as in libraryBegins.
std::string hostPathOf(const std::string& directory, const std::string& disk) {
  return pc::hostPath((directory + "\\" + disk).c_str());
}

bool withinAQuarantine(const pc::DosDirectory& directory) {
  for (const pc::DosDirectory::Entry& e : directory.entries()) {
    if (e.isDirectory && isQuarantineRun(directory.path() + "/" + e.name)) return true;
  }
  return insideQuarantineRun(directory.path());
}

// A library directory, listed once however many libraries name it.
struct NamedFiles::Place {
  explicit Place(const std::string& host) : listing(host) {}
  pc::DosDirectory listing;
  bool writable = false;
  bool quarantine = false;  // a quarantine, or inside one
};

// A disk file that records name: how many, how many of them are
// candidates, and who they are.
struct NamedFiles::Named {
  uint32_t records = 0;
  uint32_t candidates = 0;
  std::string other;          // LIBRARY/NAME of the first record that stays
  std::string lastCandidate;  // LIBRARY/NAME of the last candidate naming it
};

// A library of the walk: its place, and how many of its records name a
// plain name and how many of those are there.
struct NamedFiles::Library {
  // Points into places_, where each Place is held by a unique_ptr and so keeps its address as the
  // map grows.
  const Place* place = nullptr;
  uint64_t naming = 0;
  uint64_t found = 0;
};

NamedFiles::NamedFiles(const std::string& quarantine) : quarantine_(quarantine) {}
// Defined here because destroying the map's unique_ptrs needs Place to be complete.
NamedFiles::~NamedFiles() = default;

void NamedFiles::libraryBegins(const std::string& directory) {
  // An empty directory is the root of the current drive (sh_sw's "\NAME").
  const std::string host = pc::hostPath(directory.empty() ? "\\" : directory.c_str());
  std::unique_ptr<Place>& place = places_[host];
  if (!place) {
    place = std::make_unique<Place>(host);
    // access() fails on an empty path, so the current directory is asked for as ".".
    place->writable = ::access(host.empty() ? "." : host.c_str(), W_OK) == 0;
    place->quarantine = place->listing.listed() &&
                        (withinAQuarantine(place->listing) ||
                         (!quarantine_.empty() && pc::liesWithin(host, quarantine_)));
  }
  // One entry for each call, even when the place is shared: the counts are per library, and the
  // index must match that of Survey::libraries.
  libraries_.push_back({place.get(), 0, 0});
}

// Needs libraryBegins first, since it counts on the last library. A name that is not plain returns
// before naming is raised, so it cannot by itself make a library look unavailable.
int64_t NamedFiles::record(const std::string& library, const std::string& disk, bool candidate) {
  Library& current = libraries_.back();
  if (!isPlainName(disk)) return -1;
  ++current.naming;
  const pc::DosDirectory::Entry* entry = current.place->listing.find(disk);
  if (entry == nullptr) return -1;
  ++current.found;
  // Keyed by identity, so two records that reach one file through differently spelled directories
  // share an entry. named_.size() is the index the emplace_back below will fill; a known file
  // keeps its old one.
  auto [at, fresh] =
      index_.try_emplace(pc::identityIn(current.place->listing, entry->name), named_.size());
  if (fresh) named_.emplace_back();
  Named& n = named_[at->second];
  ++n.records;
  if (candidate) {
    ++n.candidates;
    n.lastCandidate = library + "/" + disk;
  } else if (n.other.empty()) {
    n.other = library + "/" + disk;
  }
  return static_cast<int64_t>(at->second);
}

std::string unavailableReason(const pc::DosDirectory& listing, uint64_t naming, uint64_t found) {
  const std::string where = "its directory " + absolutePath(listing.path());
  if (!listing.listed()) {
    if (listing.error() == ENOENT) return where + " is missing";
    if (listing.error() == ENOTDIR) return where + " is not a directory";
    return where + " cannot be read (" + std::strerror(listing.error()) + ")";
  }
  // One file found is enough: 12 named and 0 found is unavailable, 12 and 1 is not, nor is a
  // library whose records name nothing.
  if (naming > 0 && found == 0) {
    return where + " holds none of the " + std::to_string(naming) + " files its records name";
  }
  return "";
}

constexpr char kStays[] = ": its record goes, the file stays";

// The first test that applies decides, so a file of the BBS's own is reported as that even when
// another record names it too.
DiskState NamedFiles::stateOf(const Candidate& c, std::string* hostPath, uint64_t* bytes,
                              std::string* kept) const {
  if (!isPlainName(c.disk)) return DiskState::kNotPlainName;
  if (c.named < 0) {
    *hostPath = hostPathOf(c.directory, c.disk);
    return DiskState::kMissing;
  }
  const Named& n = named_[static_cast<size_t>(c.named)];
  // The file as the candidate's own library names it, where restore will
  // look for it.
  const Place& place = *libraries_[c.libraryIndex].place;
  // Not null: named is 0 or more only when record() found this same name in this same listing.
  const pc::DosDirectory::Entry& e = *place.listing.find(c.disk);
  const std::string& dir = place.listing.path();
  *hostPath = dir.empty() ? e.name : dir + "/" + e.name;
  struct stat target{};
  // A dangling symlink names no file: missing, as orphans says.
  if (e.isSymlink && ::stat(hostPath->c_str(), &target) != 0) return DiskState::kMissing;
  *bytes = e.isRegular ? e.size : 0;
  static const BbsOwnFiles own(".");
  if (const char* name = own.match(pc::identityIn(place.listing, e.name))) {
    *kept = std::string("it is the BBS's own ") + name + kStays;
    return DiskState::kBbsFile;
  }
  if (place.quarantine) {
    *kept = "it lies inside a quarantine (" + absolutePath(dir) + ")" + kStays;
    return DiskState::kBbsFile;
  }
  // With 3 records and 2 candidates, one record stays and the file with it; other is then set,
  // because record() fills it at the first record that is no candidate.
  if (n.records > n.candidates) {
    *kept = n.other + " names it too" + kStays;
    return DiskState::kNamedElsewhere;
  }
  return !e.isDirectory && place.writable ? DiskState::kPresent : DiskState::kCannotDelete;
}

void NamedFiles::settle(Survey* survey, bool force) const {
  for (size_t l = 0; l < survey->libraries.size() && l < libraries_.size(); ++l) {
    const Library& library = libraries_[l];
    survey->libraries[l].unavailable =
        unavailableReason(library.place->listing, library.naming, library.found);
  }
  std::vector<Candidate> kept;
  std::vector<uint32_t> seen(named_.size(), 0);
  survey->bytes = 0;
  for (Candidate& c : survey->candidates) {
    LibraryTotals& totals = survey->libraries[c.libraryIndex];
    if (!totals.unavailable.empty() && !force) {
      ++survey->leftAlone;
      continue;
    }
    c.state = stateOf(c, &c.hostPath, &c.bytes, &c.keptBecause);
    // A file that only candidates name moves with the last of them.
    if (c.state == DiskState::kPresent || c.state == DiskState::kCannotDelete) {
      const Named& n = named_[static_cast<size_t>(c.named)];
      // With three candidates on one file, seen runs 1, 2, 3: the first two become kNamedElsewhere
      // and the third keeps its state, so the file's bytes are counted once.
      if (++seen[static_cast<size_t>(c.named)] < n.candidates) {
        c.state = DiskState::kNamedElsewhere;
        c.keptBecause = n.lastCandidate + " names it too and goes in the same sweep: "
                        "its record goes, the file moves with that one";
      }
    }
    // Counts every candidate that was not left alone, whatever its state; bytes are added only for
    // files that would move.
    ++totals.candidates;
    if (c.state == DiskState::kPresent) {
      totals.bytes += c.bytes;
      survey->bytes += c.bytes;
    }
    kept.push_back(std::move(c));
  }
  survey->candidates = std::move(kept);
}

namespace {

class SurveyVisitor : public WalkVisitor {
 public:
  SurveyVisitor(const BbsSource& source, Survey* survey, NamedFiles* named)
      : source_(source), survey_(survey), named_(named) {}

  void recordRead() override { ++survey_->files; }
  void libraryBegins(const char* name, const char* directory) override {
    survey_->libraries.push_back({name, directory});
    named_->libraryBegins(directory);
  }
  void libraryMissing(const char* name) override { survey_->missingLibraries.push_back(name); }
  void malformedRecord(const uint8_t* record, const FileRecord& file) override {
    warnMalformed(record, file);
  }
  void walkEnds() override {}

  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement& j) override {
    ++library().files;
    const bool candidate = j.verdict == FileVerdict::kCandidate;
    // Told of the record before the undated return below: an undated file's record stays, and
    // without this a candidate naming the same file would seem its only claim and the file would
    // move.
    const int64_t named = named_->record(file.libraryName, file.diskName, candidate);
    if (j.verdict == FileVerdict::kNoDate) {
      ++survey_->undated;
      return;
    }
    if (j.ageDays < 0) survey_->futureDates = true;
    // Dates after today need a key of their own, as -5 / 365 is 0 in C++ and would land in the
    // first year. Ages 0 to 364 give 0, 365 gives 1.
    AgeBar& bar = survey_->ageYears[j.ageDays < 0 ? -1 : j.ageDays / 365];
    ++(candidate ? bar.candidates : bar.kept);
    if (candidate) addCandidate(file, j, named);
  }

 private:
  // State, host path and bytes keep their defaults until settle(), which needs the counts of the
  // whole walk.
  void addCandidate(const FileRecord& file, const Judgement& j, int64_t named) {
    Candidate c;
    c.library = file.libraryName;
    c.disk = file.diskName;
    c.directory = library().directory;
    c.position = source_.position();
    c.downloads = j.downloads;
    c.age = j.ageDays;
    c.libraryIndex = survey_->libraries.size() - 1;
    c.named = named;
    survey_->candidates.push_back(std::move(c));
  }

  // Files are judged only inside a library found in GALFILL.DAT.
  LibraryTotals& library() { return survey_->libraries.back(); }

  const BbsSource& source_;
  Survey* survey_;
  NamedFiles* named_;
};

}  // namespace

void warnMissingLibraries(const Survey& survey) {
  for (const std::string& name : survey.missingLibraries) {
    std::fprintf(stderr, "shelf: library %s is not in GALFILL.DAT: its files are passed over\n",
                 name.c_str());
  }
}

void warnUnavailableLibraries(const Survey& survey, const char* outcome) {
  for (const LibraryTotals& l : survey.libraries) {
    if (l.unavailable.empty()) continue;
    std::fprintf(stderr, "shelf: library %s: %s: %s\n", l.name.c_str(), l.unavailable.c_str(),
                 outcome);
  }
}

void warnKeptFiles(const Survey& survey) {
  for (const Candidate& c : survey.candidates) {
    if (c.state != DiskState::kBbsFile && c.state != DiskState::kNamedElsewhere) continue;
    std::fprintf(stderr, "shelf: Lib: %s file \"%s\": %s\n",
                 c.library.c_str(), c.disk.c_str(), c.keptBecause.c_str());
  }
}

bool surveyBbs(const Bbs& bbs, const Limits& limits, Survey* survey, std::string* error,
               const std::string& quarantine, bool force) {
  *survey = Survey();
  BbsSource source(bbs);
  NamedFiles named(quarantine);
  SurveyVisitor visitor(source, survey, &named);
  // On failure the survey may hold part of the walk, with states and bytes not yet settled.
  if (!walkBbs(source, visitor, limits, error)) return false;
  named.settle(survey, force);
  return true;
}

// The size shown includes files that stay, so the column can add up to more than Survey::bytes.
std::string candidateTable(const std::vector<Candidate>& candidates) {
  std::string out = fileTableHeading("STATE");
  for (const Candidate& c : candidates) {
    out += fileTableRow(c.library, c.disk, c.downloads, c.age, c.bytes, diskStateName(c.state));
  }
  return out;
}

Json candidateJson(const Candidate& c) {
  // DOS names may hold bytes that are not valid UTF-8; byteText turns them into characters JSON
  // can carry.
  return {{"library", byteText(c.library)},
          {"file", byteText(c.disk)},
          {"downloads", c.downloads},
          {"age_days", c.age},
          {"bytes", c.bytes},
          {"state", diskStateName(c.state)}};
}

}  // namespace shelf
