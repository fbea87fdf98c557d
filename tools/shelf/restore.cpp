// shelf restore: puts a quarantined run back, and only what the sweep took
// and only where it took it from. Each entry of the manifest goes back, its
// records and its disk file together, when its record copy is the one the
// manifest lists, its origin is where the library's directory in
// GALFILL.DAT keeps that name now, its copy in the run is a plain file (no
// symlink followed on the way) with the manifest's checksum, no other file
// stands at the origin, and no other record of that name is in GALFILF.DAT
// (a new upload). An entry that fails one of these stays in the quarantine
// with its records, named, and the run is partly restored. Records that are
// there already are counted, not inserted twice, so running it again
// changes nothing.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "bbs/library_walk.h"
#include "bbs/records.h"
#include "pc/stop_signals.h"
#include "tools/shelf/bbs.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/name_pattern.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/quarantined_files.h"
#include "tools/shelf/run_file.h"
#include "tools/shelf/sequential.h"
#include "tools/shelf/survey.h"
#include "tools/shelf/sweep_run.h"
#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

constexpr char kRestoreHelp[] =
    "Puts a run of 'shelf sweep' back, or with PATTERNs only the files of the\n"
    "run whose LIBRARY/NAME or NAME one matches (as 'shelf find' matches; a\n"
    "pattern that matches no file of the run is named, exit code 1, and nothing\n"
    "is done); the others stay in the run, which is then partly restored. With\n"
    "--find PATTERN, the newest file of this BBS still in the quarantine (each\n"
    "--quarantine QDIR, or the one shelf.toml names) that it matches, with the\n"
    "other matches of its run; the run is named.\n"
    "\n"
    "It puts back its records into GALFILF.DAT and\n"
    "GALFILK.DAT (records that are there already are left alone) and its files\n"
    "back where they were. A file goes back with its records, and only when its\n"
    "copy in the run is a plain file with the manifest's checksum, its place is\n"
    "where its library keeps it now, no file is there now and GALFILF.DAT has\n"
    "no other record of that name (a new upload). Any other stays in the\n"
    "quarantine with its records, named; the run is then partly restored\n"
    "(exit code 2). Running it twice changes nothing the second time. Run it in\n"
    "the BBS directory the sweep ran in (or -C DIR).";

// What restore found for one entry of the manifest.
struct Entry {
  size_t index = 0;         // in the manifest and in GALFILF.seq
  std::string refusal;      // why it stays in the quarantine; empty: it goes back
  RunFile file;             // the run's copy of its disk file, as looked at
  bool fileInPlace = false; // the disk file is back already
  bool recordThere = false; // its file record is in GALFILF.DAT already
  bool restored = false;
  bool held = false;        // a stop signal came before its record went back
};

struct Tally {
  uint64_t put = 0;
  uint64_t there = 0;
};

bool readCopies(const std::string& run, const char* name, std::vector<std::string>* records,
                std::string* error) {
  std::string text;
  const std::string path = run + "/" + name;
  if (!readWholeFile(path, &text, error)) return false;
  if (parseRecords(text, records, error)) return true;
  *error = path + ": " + *error;
  return false;
}

// A text field of a record: its bytes up to the first zero within the field.
std::string textField(const std::string& record, size_t offset, size_t size) {
  if (record.size() <= offset) return "";
  const std::string field = record.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

// The library and disk name a file record holds.
std::string namesOf(const std::string& record) {
  return textField(record, kLibraryNameOffset, kLibraryNameSize) + '/' +
         textField(record, kDiskNameOffset, kDiskNameSize);
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Why the file of `f` may not go back to its origin: the origin must be the
// place the library's directory in GALFILL.DAT gives the disk name now.
std::string placeProblem(const Bbs& bbs, const std::string& copy, const QuarantinedFile& f) {
  if (!isPlainName(f.disk) || f.quarantined.substr(f.quarantined.find('/') + 1) != f.disk) {
    return "the manifest keeps it under the name " + f.quarantined;
  }
  std::vector<uint8_t> fileRecord(copy.begin(), copy.end());
  fileRecord.resize(std::max<size_t>(fileRecord.size(), kFileRecordLength + 1), 0);
  std::vector<uint8_t> library;
  std::string error;
  const int found = findLibrary(bbs, fileRecord.data(), fileRecord.size(), &library, &error);
  if (found < 0) return error;
  if (found == 0) return "library " + f.library + " is not in GALFILL.DAT";
  library.resize(std::max<size_t>(library.size(), kLibraryRecordLength + 1), 0);
  char directory[kLibraryTextSize];
  libraryDirectory(readLibraryRecord(library.data()).directory, f.library.c_str(), directory);
  const std::string place = absolutePath(hostPathOf(directory, f.disk));
  if (parentOf(place) == parentOf(f.origin) && ::strcasecmp(baseName(f.origin).c_str(), f.disk.c_str()) == 0) {
    return "";
  }
  return "the manifest's place \"" + f.origin + "\" is not where the library keeps it (" + place + ")";
}

// A plain file at `path` whose checksum is the manifest's.
bool holdsTheFile(const std::string& path, const QuarantinedFile& f) {
  struct stat st{};
  uint32_t crc = 0;
  std::string ignored;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (!f.checked || (fileCrc32(path, &crc, &ignored) && crc == f.crc32));
}

// Looks at the run's copy of the disk file of `f` and at its origin.
void judgeFile(RunFolders* folders, const QuarantinedFile& f, Entry* e) {
  FileHandle copy;
  openRunFile(folders, f.quarantined, &e->file, &copy);
  struct stat inPlace{};
  const bool occupied = ::lstat(f.origin.c_str(), &inPlace) == 0;
  if (e->file.state == RunFileState::kUnsafe) {
    e->refusal = e->file.why;
  } else if (e->file.state == RunFileState::kMissing) {
    e->fileInPlace = occupied && holdsTheFile(f.origin, f);
    if (!e->fileInPlace) {
      e->refusal = f.quarantined + " is missing from the run" +
                   (occupied ? ", and another file stands at " + f.origin : "");
    }
  } else if (uint32_t crc = 0; f.checked && (!openCrc32(copy.get(), &crc) || crc != f.crc32)) {
    e->refusal = f.quarantined + ": its checksum differs from the manifest's";
  } else if (occupied) {
    // A sweep stopped between linking the file into the run and removing
    // its old name leaves two names of one file; a copy across devices
    // stopped before the original went leaves two equal files.
    e->fileInPlace = (inPlace.st_dev == e->file.st.st_dev && inPlace.st_ino == e->file.st.st_ino) ||
                     (f.checked && holdsTheFile(f.origin, f));
    if (!e->fileInPlace) e->refusal = f.origin + " is there already";
  }
}

// The file records of GALFILF.DAT by library and disk name.
using RecordsByName = std::unordered_map<std::string, std::vector<std::string>>;

bool fileRecordsByName(const Bbs& bbs, RecordsByName* byName, std::string* error) {
  return forEachRecord(bbs.files, "GALFILF.DAT", [&](std::string_view r) {
    std::string record(r);
    (*byName)[namesOf(record)].push_back(std::move(record));
  }, error);
}

// A copy goes back unless GALFILF.DAT holds more records of its library and
// disk name now than the sweep left beside it (`twinsKept`): one more is a
// new upload. The copy itself there already counts once for each copy.
void judgeRecord(RecordsByName* now, const std::string& copy, uint32_t twinsKept, Entry* e) {
  auto found = now->find(namesOf(copy));
  if (found == now->end() || found->second.empty()) return;
  auto same = std::find(found->second.begin(), found->second.end(), copy);
  if (same != found->second.end()) {
    found->second.erase(same);
    e->recordThere = true;
  } else if (e->refusal.empty() && found->second.size() > twinsKept) {
    e->refusal = "GALFILF.DAT holds another record of that library and name now (a new upload?)";
  }
}

// Inserts each of `records` that the file does not hold yet, counting one
// there already for each equal record it holds.
bool putRecordsBack(recman::Handle handle, const char* file, const std::vector<std::string>& records,
                    bool stoppable, Tally* tally, size_t* dealt, std::string* error) {
  *dealt = 0;
  std::unordered_map<std::string, uint64_t> wanted;
  for (const std::string& r : records) ++wanted[r];
  if (!forEachRecord(handle, file, [&](std::string_view r) {
        auto found = wanted.find(std::string(r));
        if (found != wanted.end() && found->second > 0) {
          --found->second;
          ++tally->there;
        }
      }, error)) {
    return false;
  }
  for (const std::string& r : records) {
    if (stoppable && pc::stopSignal() != 0) return true;
    ++*dealt;
    uint64_t& missing = wanted[r];
    if (missing == 0) continue;
    --missing;
    const recman::Status s = recman::insert(
        handle, std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
    if (s != recman::kOk) {
      *error = statusMessage(file, "insert", s);
      return false;
    }
    ++tally->put;
  }
  return true;
}

class Restore {
 public:
  // Puts back the entries of `manifest` that `chosen` names (all of them
  // when it is empty).
  Restore(const std::string& run, Manifest* manifest, std::vector<bool> chosen)
      : run_(run), m_(*manifest), chosen_(std::move(chosen)) {
    if (chosen_.empty()) chosen_.assign(m_.files.size(), true);
  }
  int carryOut();

 private:
  bool skipped(size_t i) const { return m_.files[i].kept || m_.files[i].restored || !chosen_[i]; }
  bool accepted(size_t i) const { return !skipped(i) && entries_[i].refusal.empty(); }
  void judge(const Bbs& bbs, RecordsByName* now);
  std::vector<std::string> keywordsGoingBack();
  std::vector<std::string> keywordsNotHeld(const std::vector<std::string>& copies) const;
  bool putRecords(const Bbs& bbs, std::string* error);
  void putFiles();
  void sayRefusals() const;
  int report();

  const std::string run_;
  Manifest& m_;
  std::vector<bool> chosen_;  // by entry: restore puts it back
  FileHandle runDir_;
  std::unique_ptr<RunFolders> folders_;  // of runDir_
  std::vector<std::string> files_, keywords_;
  std::vector<Entry> entries_;
  Tally records_, keywordTally_, disk_;
  uint64_t failed_ = 0;  // files whose move back failed
};

void Restore::judge(const Bbs& bbs, RecordsByName* now) {
  entries_.resize(m_.files.size());
  for (size_t i = 0; i < m_.files.size(); ++i) {
    const QuarantinedFile& f = m_.files[i];
    Entry& e = entries_[i];
    e.index = i;
    if (skipped(i)) continue;
    if (namesOf(files_[i]) != f.library + "/" + f.disk) {
      e.refusal = "record " + std::to_string(i + 1) + " of " + kFileCopies +
                  " is not the manifest's (" + namesOf(files_[i]) + ")";
      continue;
    }
    judgeRecord(now, files_[i], f.twinsKept, &e);
    if (!f.quarantined.empty() && e.refusal.empty()) e.refusal = placeProblem(bbs, files_[i], f);
    if (!f.quarantined.empty() && e.refusal.empty()) judgeFile(folders_.get(), f, &e);
  }
}

// The keyword copies that go back: those of files going back, when the
// copies of each file are as many as the manifest lists. A file whose
// copies do not add up stays out; a copy of no file of the run is named.
std::vector<std::string> Restore::keywordsGoingBack() {
  std::map<std::string, std::vector<size_t>> entriesOf;
  for (size_t i = 0; i < m_.files.size(); ++i) {
    entriesOf[keywordKeyOf(m_.files[i].library, m_.files[i].disk)].push_back(i);
  }
  std::map<std::string, std::vector<const std::string*>> copiesOf;
  for (size_t k = 0; k < keywords_.size(); ++k) {
    const std::string key = keywords_[k].substr(0, kKeywordKeyLength);
    if (entriesOf.count(key) != 0) {
      copiesOf[key].push_back(&keywords_[k]);
      continue;
    }
    std::fprintf(stderr, "shelf: %s: record %zu of %s belongs to no file of the run: left out\n",
                 run_.c_str(), k + 1, kKeywordCopies);
    ++failed_;
  }
  std::vector<std::string> back;
  for (const auto& [key, indexes] : entriesOf) {
    uint64_t listed = 0;
    for (size_t i : indexes) listed += m_.files[i].keywords;
    const std::vector<const std::string*>& copies = copiesOf[key];
    bool goes = false, stays = false;
    for (size_t i : indexes) {
      if (skipped(i)) continue;
      if (listed != copies.size() && entries_[i].refusal.empty()) {
        entries_[i].refusal = "its keyword records in " + std::string(kKeywordCopies) + " are " +
                              std::to_string(copies.size()) + ", the manifest lists " +
                              std::to_string(listed);
      }
      (entries_[i].refusal.empty() ? goes : stays) = true;
    }
    if (goes && !stays) {
      for (const std::string* copy : copies) back.push_back(*copy);
    }
  }
  return back;
}

// The records of the entries going back, durable before any file moves.
bool Restore::putRecords(const Bbs& bbs, std::string* error) {
  std::vector<std::string> fileRecords;
  std::vector<size_t> going;  // the entry of each of fileRecords
  const std::vector<std::string> keywordRecords = keywordsGoingBack();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!accepted(i)) continue;
    if (entries_[i].recordThere) {
      ++records_.there;
    } else {
      fileRecords.push_back(files_[i]);
      going.push_back(i);
    }
  }
  size_t filesBack = 0, keywordsBack = 0;
  if (!putRecordsBack(bbs.files, "GALFILF.DAT", fileRecords, true, &records_, &filesBack, error)) {
    return false;
  }
  // After a stop signal the files of the records that are not back stay in
  // the quarantine with them and with their keyword records: no record
  // without its file, no file without its record. The keyword records of
  // the file records that are back all go back.
  for (size_t k = filesBack; k < going.size(); ++k) entries_[going[k]].held = true;
  return putRecordsBack(bbs.keywords, "GALFILK.DAT", keywordsNotHeld(keywordRecords), false,
                        &keywordTally_, &keywordsBack, error) &&
         recordsDurable(bbs, error);
}

// `copies` without the keyword records whose every file is held back.
std::vector<std::string> Restore::keywordsNotHeld(const std::vector<std::string>& copies) const {
  std::map<std::string, bool> allHeld;  // by keyword key
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!accepted(i)) continue;
    const std::string key = keywordKeyOf(m_.files[i].library, m_.files[i].disk);
    auto [at, fresh] = allHeld.emplace(key, true);
    at->second = at->second && entries_[i].held;
  }
  std::vector<std::string> kept;
  for (const std::string& copy : copies) {
    auto found = allHeld.find(copy.substr(0, kKeywordKeyLength));
    if (found == allHeld.end() || !found->second) kept.push_back(copy);
  }
  return kept;
}

// Each file goes back to its place first, then each place's directory is
// made durable once, and only then do the run's names go: a restore of
// many files syncs each directory once, not once a file.
void Restore::putFiles() {
  std::vector<size_t> placed;  // entries whose file is at its place again
  std::set<std::string> places;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!accepted(i) || entries_[i].held) continue;
    Entry& e = entries_[i];
    const QuarantinedFile& f = m_.files[i];
    std::string error;
    if (f.quarantined.empty()) {
      e.restored = true;
    } else if (e.fileInPlace || placeBack(folders_.get(), e.file, f.origin, &error)) {
      placed.push_back(i);
      places.insert(parentOf(f.origin));
    } else {
      std::fprintf(stderr, "shelf: %s\n", error.c_str());
      ++failed_;
    }
  }
  std::set<std::string> unsynced;
  for (const std::string& place : places) {
    if (std::string error; !syncDirectory(place, &error)) {
      std::fprintf(stderr, "shelf: %s\n", error.c_str());
      unsynced.insert(place);
    }
  }
  pausePoint("restore-files-placed");
  for (size_t i : placed) {
    Entry& e = entries_[i];
    if (unsynced.count(parentOf(m_.files[i].origin)) != 0) {
      ++failed_;  // back in place, and still in the run: a restore again finishes it
      continue;
    }
    if (e.file.state == RunFileState::kPresent) dropRunName(folders_.get(), e.file);
    ++(e.fileInPlace ? disk_.there : disk_.put);
    e.restored = true;
  }
  folders_->syncFolders();
}

void Restore::sayRefusals() const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (skipped(i) || entries_[i].refusal.empty()) continue;
    std::fprintf(stderr, "shelf: Lib: %s file \"%s\": %s; it stays in the quarantine with its "
                 "records\n",
                 m_.files[i].library.c_str(), m_.files[i].disk.c_str(),
                 entries_[i].refusal.c_str());
  }
}

int Restore::report() {
  uint64_t left = 0, chosenLeft = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].restored) m_.files[i].restored = true;
    if (m_.files[i].kept || m_.files[i].restored) continue;
    ++left;
    chosenLeft += chosen_[i];
  }
  m_.state = left == 0 ? kRestoredState : kPartlyRestoredState;
  std::string error;
  if (!writeManifest(run_, m_, &error)) return failure(error);
  std::printf("shelf: %s: put back %" PRIu64 " file records (%" PRIu64 " there already), %" PRIu64
              " keyword records (%" PRIu64 " there already), %" PRIu64 " files (%" PRIu64
              " in place already)",
              run_.c_str(), records_.put, records_.there, keywordTally_.put, keywordTally_.there,
              disk_.put, disk_.there);
  // What a restore of some of the files leaves in the run, as it was asked.
  if (left > chosenLeft) std::printf("; %" PRIu64 " other files of the run stay in it", left - chosenLeft);
  std::printf("\n");
  if (const int signal = pc::stopSignal(); signal != 0) {
    std::fprintf(stderr,
                 "shelf: stopped by %s: %s is partly restored; run the same restore again to "
                 "finish it\n",
                 pc::stopSignalName(signal), run_.c_str());
    return 128 + signal;
  }
  if (chosenLeft == 0 && failed_ == 0) return kDone;
  if (chosenLeft == 0) return failure(std::to_string(failed_) + " records could not be put back");
  return failure(std::to_string(chosenLeft) + " of the run's " + std::to_string(m_.files.size()) +
                 " files stay in the quarantine: the run is partly restored");
}

int Restore::carryOut() {
  std::string error;
  if (!readCopies(run_, kFileCopies, &files_, &error) ||
      !readCopies(run_, kKeywordCopies, &keywords_, &error)) {
    return failure(error);
  }
  if (files_.size() != m_.files.size()) {
    return failure(run_ + ": " + kFileCopies + " and the manifest do not agree; nothing done");
  }
  runDir_ = openRunDirectory(run_, &error);
  if (!runDir_.valid()) return failure(error);
  folders_ = std::make_unique<RunFolders>(runDir_.get());
  Bbs bbs;
  RecordsByName now;
  if (!openBbs(false, &bbs, &error)) return failure(error);
  bool put = fileRecordsByName(bbs, &now, &error);
  if (put) {
    judge(bbs, &now);
    put = putRecords(bbs, &error);
  }
  closeBbs(&bbs);
  if (!put) return failure(error);
  sayRefusals();
  putFiles();
  return report();
}

// As grep's: a pattern that found nothing, and nothing was done.
constexpr int kNothingFound = 1;

// The entries of `m` that `patterns` pick, by index; empty when no pattern
// is given (every entry). A pattern that picks none is named, once each,
// and then nothing is picked.
bool chooseEntries(const std::string& run, const Manifest& m,
                   const std::vector<std::string>& patterns, std::vector<bool>* chosen) {
  if (patterns.empty()) return true;
  chosen->assign(m.files.size(), false);
  bool all = true;
  for (const std::string& p : patterns) {
    bool any = false;
    for (size_t i = 0; i < m.files.size(); ++i) {
      if (!patternMatchesFile(p, m.files[i].library, m.files[i].disk)) continue;
      (*chosen)[i] = true;
      any = true;
    }
    if (!any) std::fprintf(stderr, "shelf: %s: no file of the run matches '%s'\n", run.c_str(), p.c_str());
    all = all && any;
  }
  return all;
}

// Whether every chosen entry was put back before (or never removed): then
// a restore has nothing to do, and says so.
bool chosenAreBack(const std::string& run, const Manifest& m, const std::vector<bool>& chosen) {
  for (size_t i = 0; i < m.files.size(); ++i) {
    if (chosen[i] && !m.files[i].kept && !m.files[i].restored) return false;
  }
  std::printf("shelf: %s: the files asked for were restored already; nothing to do\n", run.c_str());
  return true;
}

int runRestore(std::string run, const std::vector<std::string>& patterns) {
  std::string error;
  while (run.size() > 1 && run.back() == '/') run.pop_back();
  struct stat st{};
  if (::stat(run.c_str(), &st) != 0) return failure(run + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return failure(run + ": not a directory, so not a run");
  // A signal stops the return of records between two records, tidily, and
  // the locks go with the end.
  pc::catchStopSignals();
  DirectoryLock bbsLock, quarantineLock;
  if (int code = lockOrSay(currentDirectory(), &bbsLock); code != kDone) return code;
  if (int code = lockOrSay(parentOf(run), &quarantineLock); code != kDone) return code;
  pausePoint("restore-locked");
  Manifest manifest;
  const int read = readManifest(run, &manifest, &error);
  if (read < 0) return failure(error);
  if (read == 0) {
    return failure(run + ": no " + kManifestName + " (not a run, or one stopped before it "
                   "removed anything)");
  }
  if (manifest.bbs != currentDirectory()) {
    return failure(run + ": a run of the BBS in " + manifest.bbs + "; restore it there (-C DIR)");
  }
  std::vector<bool> chosen;
  if (!chooseEntries(run, manifest, patterns, &chosen)) return kNothingFound;
  if (!patterns.empty() && chosenAreBack(run, manifest, chosen)) return kDone;
  return Restore(run, &manifest, std::move(chosen)).carryOut();
}

struct RestoreRequest {
  std::string run;
  std::vector<std::string> patterns;
  std::string find;  // --find PATTERN: the newest run of this BBS that holds a match
  std::vector<std::string> quarantines;
};

// The newest run of this BBS in `dirs` whose file matching `pattern` is
// still in the quarantine; empty after one line when there is none.
std::string newestRunHolding(const std::vector<std::string>& dirs, const std::string& pattern) {
  FoundFiles found;
  std::string error;
  if (!findQuarantined(dirs, {pattern}, &found, &error)) {
    failure(error);
    return "";
  }
  const auto held = [](const FoundFile& f) {
    return f.state != QuarantinedState::kRestored && f.state != QuarantinedState::kNeverRemoved;
  };
  // Newest by the time the run was made, then by its name: the runs may be
  // in several quarantines.
  const auto newer = [&found](const FoundFile& a, const FoundFile& b) {
    const Manifest& x = found.runs[a.run].manifest;
    const Manifest& y = found.runs[b.run].manifest;
    return std::make_pair(x.createdUnix, baseName(found.runs[a.run].path)) >
           std::make_pair(y.createdUnix, baseName(found.runs[b.run].path));
  };
  const FoundFile* newest = nullptr;
  uint64_t back = 0;
  for (const FoundFile& f : found.files) {
    if (found.runs[f.run].manifest.bbs != currentDirectory()) continue;
    back += f.state == QuarantinedState::kRestored;
    if (held(f) && (newest == nullptr || newer(f, *newest))) newest = &f;
  }
  if (newest == nullptr) {
    std::fprintf(stderr, "shelf: no file of this BBS matching '%s' is in the quarantine%s\n",
                 pattern.c_str(), back > 0 ? " (those there were are restored already)" : "");
    return "";
  }
  // Every match of that run goes back with it: they were swept together.
  const QuarantineRunHeader& run = found.runs[newest->run];
  std::string names;
  for (const FoundFile& f : found.files) {
    if (f.run == newest->run && held(f)) names += (names.empty() ? "" : ", ") + f.file.library + "/" + f.file.disk;
  }
  std::printf("shelf: %s (swept %s, %s) holds %s\n", run.path.c_str(), run.manifest.created.c_str(),
              run.made.c_str(), names.c_str());
  return run.path;
}

int restore(const CLI::App& command, const RestoreRequest& request) {
  if (request.find.empty()) {
    if (request.run.empty()) return usageFault(command, "restore needs a RUN, or --find PATTERN");
    if (!request.quarantines.empty()) return usageFault(command, "--quarantine goes with --find");
    return runRestore(request.run, request.patterns);
  }
  if (!request.run.empty()) return usageFault(command, "--find takes no RUN: it finds the run");
  std::vector<std::string> dirs;
  std::string error;
  if (!quarantinesToSearch(request.quarantines, &dirs, &error)) return failure(error);
  const std::string run = newestRunHolding(dirs, request.find);
  return run.empty() ? kNothingFound : runRestore(run, {request.find});
}

}  // namespace

Action defineRestore(CLI::App& command) {
  auto request = std::make_shared<RestoreRequest>();
  command.footer(kRestoreHelp);
  command.add_option("run", request->run, "the run directory, DIR/<run>")->type_name("DIR/<run>");
  command.add_option("patterns", request->patterns, "put back only the files these match")
      ->type_name("PATTERN");
  command.add_option("--find", request->find, "put back the newest file in the quarantine this matches")
      ->type_name("PATTERN");
  command.add_option("--quarantine", request->quarantines, "with --find: search this quarantine")
      ->type_name("QDIR")
      ->allow_extra_args(false);
  return [&command, request] { return restore(command, *request); };
}

}  // namespace shelf
