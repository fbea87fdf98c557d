// shelf restore: puts a quarantined run back. The copied records go back
// into GALFILF.DAT and GALFILK.DAT unless an equal record is there already
// (counted, so that two equal records come back as two), and each disk file
// goes back where it was, never over a file that is there now. Running it
// again changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "tools/shelf/bbs.h"
#include "tools/shelf/arguments.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/sequential.h"
#include "tools/shelf/sweep_run.h"
#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

constexpr char kRestoreHelp[] =
    "usage: shelf restore DIR/<run>\n"
    "\n"
    "Puts a run of 'shelf sweep' back: its records into GALFILF.DAT and\n"
    "GALFILK.DAT (records that are there already are left alone) and its files\n"
    "back where they were. A file is never put over one that is there now: that\n"
    "one is named and stays in the quarantine. Running it twice changes nothing\n"
    "the second time. Run it in the BBS directory the sweep ran in (or -C DIR).\n";

struct Tally {
  uint64_t put = 0;
  uint64_t there = 0;
  uint64_t failed = 0;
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

// Inserts each of `records` that the file does not hold yet.
bool putRecordsBack(recman::Handle handle, const char* file, const std::vector<std::string>& records,
                    Tally* tally, std::string* error) {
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
    uint64_t& missing = wanted[r];
    if (missing == 0) continue;
    --missing;
    const recman::Status s = recman::insert(
        handle, std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
    if (s == recman::kOk) {
      ++tally->put;
      continue;
    }
    std::fprintf(stderr, "shelf: %s\n", statusMessage(file, "insert", s).c_str());
    ++tally->failed;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// True when the file in place is the quarantined one: a sweep stopped
// between linking the file into the run and removing its old name leaves
// two names of one file (the run's name then goes), and a copy across
// devices stopped before the original went leaves two equal files.
bool alreadyBack(const std::string& from, const QuarantinedFile& f) {
  struct stat quarantined{}, inPlace{};
  if (::lstat(from.c_str(), &quarantined) != 0 || ::lstat(f.origin.c_str(), &inPlace) != 0) {
    return false;
  }
  if (quarantined.st_dev == inPlace.st_dev && quarantined.st_ino == inPlace.st_ino) {
    ::unlink(from.c_str());
    return true;
  }
  uint32_t crcInPlace = 0, crcQuarantined = 0;
  std::string ignored;
  return f.checked && fileCrc32(f.origin, &crcInPlace, &ignored) && crcInPlace == f.crc32 &&
         fileCrc32(from, &crcQuarantined, &ignored) && crcQuarantined == f.crc32;
}

// Puts one disk file back; counts it in `tally`.
void putFileBack(const std::string& run, const QuarantinedFile& f, Tally* tally) {
  const std::string from = run + "/" + f.quarantined;
  if (!exists(from)) {
    if (exists(f.origin)) ++tally->there;
    return;
  }
  if (exists(f.origin)) {
    if (alreadyBack(from, f)) {
      ++tally->there;
      return;
    }
    std::fprintf(stderr, "shelf: %s is there already: %s stays in the quarantine\n",
                 f.origin.c_str(), from.c_str());
    ++tally->failed;
    return;
  }
  uint32_t crc = 0;
  std::string error;
  if (f.checked && fileCrc32(from, &crc, &error) && crc != f.crc32) {
    std::fprintf(stderr, "shelf: %s: its checksum differs from the manifest's\n", from.c_str());
  }
  if (!makeDirectories(parentOf(f.origin), &error) || !moveFile(from, f.origin, &error)) {
    std::fprintf(stderr, "shelf: %s\n", error.c_str());
    ++tally->failed;
    return;
  }
  ++tally->put;
}

// An origin that names a file by an absolute path without "." or "..".
bool isSoundOrigin(const std::string& origin) {
  if (origin.empty() || origin[0] != '/') return false;
  for (size_t at = 1; at <= origin.size();) {
    size_t slash = origin.find('/', at);
    if (slash == std::string::npos) slash = origin.size();
    const std::string part = origin.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

int restore(const std::string& run, Manifest* manifest) {
  std::string error;
  std::vector<std::string> files, keywords;
  if (!readCopies(run, kFileCopies, &files, &error) ||
      !readCopies(run, kKeywordCopies, &keywords, &error)) {
    return failure(error);
  }
  if (files.size() != manifest->files.size()) {
    return failure(run + ": " + kFileCopies + " and the manifest do not agree; nothing done");
  }
  // A record the run left alone is in place in a newer form: its copy stays out.
  for (size_t i = manifest->files.size(); i-- > 0;) {
    if (manifest->files[i].kept) files.erase(files.begin() + static_cast<long>(i));
  }
  for (const QuarantinedFile& f : manifest->files) {
    if (!f.quarantined.empty() && !isSoundOrigin(f.origin)) {
      return failure(run + ": the manifest names the place \"" + f.origin + "\"; nothing done");
    }
  }
  Bbs bbs;
  Tally records, keywordTally, disk;
  if (!openBbs(false, &bbs, &error)) return failure(error);
  // The records are back on the disk before any file goes back.
  const bool put = putRecordsBack(bbs.files, "GALFILF.DAT", files, &records, &error) &&
                   putRecordsBack(bbs.keywords, "GALFILK.DAT", keywords, &keywordTally, &error) &&
                   recordsDurable(bbs, &error);
  closeBbs(&bbs);
  if (!put) return failure(error);
  for (const QuarantinedFile& f : manifest->files) {
    if (!f.quarantined.empty()) putFileBack(run, f, &disk);
  }
  manifest->state = "restored";
  if (!writeManifest(run, *manifest, &error)) return failure(error);
  std::printf("shelf: %s: put back %" PRIu64 " file records (%" PRIu64 " there already), %" PRIu64
              " keyword records (%" PRIu64 " there already), %" PRIu64 " files (%" PRIu64
              " in place already)\n",
              run.c_str(), records.put, records.there, keywordTally.put, keywordTally.there,
              disk.put, disk.there);
  const uint64_t failed = records.failed + keywordTally.failed + disk.failed;
  if (failed == 0) return kDone;
  return failure(std::to_string(failed) + " records or files could not be put back");
}

}  // namespace

int restoreCommand(const std::vector<std::string>& words) {
  Arguments args;
  std::string error;
  if (!parseArguments(words, {}, &args, &error)) return usageFault("restore", error);
  if (args.has("--help") || args.has("-h")) return showHelp(kRestoreHelp);
  if (args.words.size() != 1) return usageFault("restore", "name one run: DIR/<run>");
  std::string run = args.words[0];
  while (run.size() > 1 && run.back() == '/') run.pop_back();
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
  return restore(run, &manifest);
}

}  // namespace shelf
