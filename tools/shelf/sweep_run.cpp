// Carrying out a quarantine run; see sweep_run.h.
#include "tools/shelf/sweep_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "pc/stop_signals.h"
#include "tools/shelf/files.h"
#include "tools/shelf/progress.h"
#include "tools/shelf/sequential.h"
#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

bool loadFileCopies(const std::string& run, const Manifest& manifest,
                    std::vector<std::string>* records, std::string* error) {
  std::string text;
  const std::string path = run + "/" + kFileCopies;
  if (!readWholeFile(path, &text, error)) return false;
  if (!parseRecords(text, records, error)) {
    *error = path + ": " + *error;
    return false;
  }
  if (records->size() != manifest.files.size()) {
    *error = path + ": holds " + std::to_string(records->size()) + " records, the manifest " +
             std::to_string(manifest.files.size());
    return false;
  }
  return true;
}

// Removes one file's records: its keyword records, then its file record.
// A file record that changed since the run was planned (a later download)
// is left alone with its keyword records; `kept` says so.
bool removeFileRecords(const Bbs& bbs, const QuarantinedFile& f, const std::string& record,
                       bool* kept, RunOutcome* outcome, std::string* error) {
  RecordAt at = RecordAt::kGone;
  int keywords = 0;
  if (!lookAtFileRecord(bbs, f.position, record, f.walkKey, &at, error)) return false;
  *kept = at == RecordAt::kOther;
  if (*kept) {
    std::fprintf(stderr, "shelf: Lib: %s file \"%s\" changed since the run began: left alone\n",
                 f.library.c_str(), f.disk.c_str());
    return true;
  }
  if (!deleteKeywordRecords(bbs, keywordKeyOf(f.library, f.disk), &keywords, error)) return false;
  outcome->keywordRecords += static_cast<uint64_t>(keywords);
  if (at == RecordAt::kGone) return true;
  // The keyword requests went to GALFILK.DAT: the file record is still current.
  ++outcome->fileRecords;
  return deleteCurrentFileRecord(bbs, error);
}

// Removes the records of the run's files in order, up to a stop signal;
// `done` is the number of files whose records were dealt with.
bool removeRecords(const Bbs& bbs, const Manifest& manifest,
                   const std::vector<std::string>& records, std::vector<bool>* kept,
                   size_t* done, RunOutcome* outcome, std::string* error) {
  ProgressBar progress("removing records", manifest.files.size());
  kept->assign(manifest.files.size(), false);
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    if ((outcome->stoppedBy = pc::stopSignal()) != 0) return true;
    bool keep = false;
    if (!removeFileRecords(bbs, manifest.files[i], records[i], &keep, outcome, error)) return false;
    (*kept)[i] = keep;
    *done = i + 1;
    progress.advance(i + 1);
  }
  return true;
}

bool present(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

// When both the origin and the quarantined copy exist, an earlier run
// stopped between making the copy and removing the origin: the origin goes
// if it is the same file.
void finishMove(const QuarantinedFile& f, const std::string& target, const struct stat& from,
                const struct stat& to) {
  uint32_t crc = 0;
  std::string ignored;
  const bool same = (from.st_dev == to.st_dev && from.st_ino == to.st_ino) ||
                    (f.checked && fileCrc32(f.origin, &crc, &ignored) && crc == f.crc32);
  if (same && ::unlink(f.origin.c_str()) == 0) return;
  std::fprintf(stderr, "shelf: Lib: %s \"%s\" is both in place and in %s: left in place\n",
               f.library.c_str(), f.origin.c_str(), target.c_str());
}

enum class Moved { kNow, kAlready, kLeft };

// Moves one disk file into the run.
Moved quarantineFile(const std::string& run, const QuarantinedFile& f, std::set<std::string>* dirs) {
  const std::string target = run + "/" + f.quarantined;
  struct stat from{}, to{};
  const bool inPlace = present(f.origin, &from);
  if (present(target, &to)) {
    if (inPlace) finishMove(f, target, from, to);
    return Moved::kAlready;
  }
  if (!inPlace) {
    std::fprintf(stderr, "shelf: Lib: %s \"%s\" is gone: nothing to move\n", f.library.c_str(),
                 f.origin.c_str());
    return Moved::kLeft;
  }
  std::string error;
  if (!makeDirectories(parentOf(target), &error) || !moveFile(f.origin, target, &error)) {
    std::fprintf(stderr, "shelf: Lib: %s could not move \"%s\": %s\n", f.library.c_str(),
                 f.origin.c_str(), error.c_str());
    return Moved::kLeft;
  }
  dirs->insert(parentOf(target));
  dirs->insert(parentOf(f.origin));
  return Moved::kNow;
}

void sayLeftAlone(const QuarantinedFile& f) {
  if (!isPlainName(f.disk)) {
    std::fprintf(stderr, "shelf: Lib: %s file \"%s\" is not a plain file name: left on disk\n",
                 f.library.c_str(), f.disk.c_str());
  }
}

// A file by the directory it is in and its name there.
using FileKey = std::pair<std::pair<dev_t, ino_t>, std::string>;

bool keyOf(const std::string& path, FileKey* key) {
  struct stat st{};
  if (path.empty() || ::stat(parentOf(path).c_str(), &st) != 0) return false;
  const size_t slash = path.find_last_of('/');
  *key = {{st.st_dev, st.st_ino}, slash == std::string::npos ? path : path.substr(slash + 1)};
  return true;
}

// The files that records left alone still name. A file that only the run's
// records named moves with the last of them; when one of the others changed
// since the run began and stays, so does the file.
std::set<FileKey> filesStillNamed(const Manifest& manifest, const std::vector<bool>& kept,
                                  size_t count) {
  std::set<FileKey> named;
  FileKey key;
  for (size_t i = 0; i < count; ++i) {
    if (kept[i] && keyOf(manifest.files[i].origin, &key)) named.insert(key);
  }
  return named;
}

// Moves the disk files of the first `count` files of the run.
bool moveFiles(const std::string& run, const Manifest& manifest, const std::vector<bool>& kept,
               size_t count, RunOutcome* outcome, std::string* error) {
  std::set<std::string> dirs;
  const std::set<FileKey> stillNamed = filesStillNamed(manifest, kept, count);
  ProgressBar progress("moving files", count);
  FileKey key;
  for (size_t i = 0; i < count; ++i) {
    const QuarantinedFile& f = manifest.files[i];
    if (kept[i]) {
      continue;
    } else if (!f.quarantined.empty() && keyOf(f.origin, &key) && stillNamed.count(key) != 0) {
      std::fprintf(stderr, "shelf: Lib: %s \"%s\" is still named by a record left alone: left in "
                   "place\n", f.library.c_str(), f.origin.c_str());
      ++outcome->filesLeft;
    } else if (f.quarantined.empty()) {
      sayLeftAlone(f);
    } else if (const Moved moved = quarantineFile(run, f, &dirs); moved == Moved::kNow) {
      ++outcome->filesMoved;
      outcome->bytesMoved += f.bytes;
      pausePoint("sweep-file-moved");
    } else {
      ++(moved == Moved::kAlready ? outcome->filesAlready : outcome->filesLeft);
    }
    progress.advance(i + 1);
  }
  for (const std::string& dir : dirs) {
    if (!syncDirectory(dir, error)) return false;
  }
  return true;
}

}  // namespace

bool recordsDurable(const Bbs& bbs, std::string* error) {
  const recman::Status s = recman::barrier();
  if (s == recman::kOk) return true;
  *error = statusMessage("GALFILF.DAT and GALFILK.DAT", "barrier", s);
  return false;
}

bool carryOutRun(const Bbs& bbs, const std::string& run, Manifest* manifest,
                 RunOutcome* outcome, std::string* error) {
  std::vector<std::string> records;
  std::vector<bool> kept;
  size_t done = 0;
  if (!loadFileCopies(run, *manifest, &records, error) ||
      !removeRecords(bbs, *manifest, records, &kept, &done, outcome, error) ||
      !recordsDurable(bbs, error) || !moveFiles(run, *manifest, kept, done, outcome, error)) {
    return false;
  }
  if (outcome->stoppedBy != 0) return true;
  for (size_t i = 0; i < kept.size(); ++i) manifest->files[i].kept = kept[i];
  manifest->state = kCompleteState;
  return writeManifest(run, *manifest, error);
}

}  // namespace shelf
