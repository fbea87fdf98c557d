// The library sweep: the library walk (library_walk.h) over GALFILF.DAT read
// through the database layer, with a visitor that writes the report, totals
// the candidates' downloads, marks them in list mode and removes them. A
// removal deletes the file's keyword records, its file record and the disk
// file, in that order. The disk file stays when it is one of the BBS's own
// files, lies inside a quarantine of shelf's, or another record still names
// it (a pass over the records before a removal run notes which records name
// which file).
//
// The database is reached only through the database layer, the disk only
// through the DOS stand-in. The state below lives for the one run.
#include "sweep/sweep.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "bbs/library_walk.h"
#include "bbs/own_files.h"
#include "bbs/records.h"
#include "calendar/calendar.h"
#include "common/copy_padded.h"
#include "common/record_manager_wire.h"
#include "db/db_file.h"
#include "fatal/fatal.h"
#include "pc/dos_files.h"
#include "pc/dos_names.h"
#include "pc/run_status.h"
#include "pc/stop_signals.h"
#include "sweep/progress.h"
#include "sweep/shared_files.h"
#include "sweep/sweep_text.h"

namespace {

constexpr char kProgramName[] = "Shelf Sweeper 1.00";
constexpr int kNameTextSize = 80;

// Record manager operation codes the sweep sends.
constexpr uint16_t kGetEqual = rm::kGetEqual;
constexpr uint16_t kStepNextKeyOnly = rm::kGetNext + rm::kKeyOnly;
constexpr uint16_t kGetLowestKeyOnly = rm::kGetFirst + rm::kKeyOnly;
constexpr uint16_t kGetFirst = rm::kGetFirst;
constexpr uint16_t kGetNext = rm::kGetNext;

struct SweepState {
  SweepOptions options;
  FILE* report = nullptr;
  DbFile* files = nullptr;      // GALFILF.DAT
  DbFile* libraries = nullptr;  // GALFILL.DAT
  DbFile* keywords = nullptr;   // GALFILK.DAT
  uint8_t* fileBuffer = nullptr;
  uint8_t* libraryBuffer = nullptr;
  uint8_t* keywordKeyBuffer = nullptr;
  char currentLibrary[kNameTextSize] = {};
  char libraryDirectory[kNameTextSize] = {};
  // Removal runs: the current library directory's identity (absent when
  // it cannot be reached), the BBS directory's own files, and which records
  // name which disk file.
  std::optional<pc::FileIdentity> libraryFolder;
  bool libraryInQuarantine = false;  // the directory is, or lies in, a quarantine of shelf's
  std::optional<BbsOwnFiles> ownFiles;
  SharedFiles sharedFiles;
  ProgressLine* progress = nullptr;
  ProgressCounts counts;
  bool reportOnTerminal = false;  // the progress line must make way for the report
  uint32_t libraryTotal = 0;  // 32-bit totals wrap around
  uint32_t systemTotal = 0;
};

SweepState sweep;

bool listsFiles() { return sweep.options.showDownloads || sweep.options.showAges; }

bool removalAsked() {
  const SweepOptions& o = sweep.options;
  return o.killFiles && (o.downloadLimit != 0 || o.ageLimit != 0);
}

long asLong(uint32_t total) { return static_cast<long>(static_cast<int32_t>(total)); }

// A zero-filled buffer of at least `size` bytes and at least `keyLength`, so
// that a key the database layer copies out of it never runs past its end.
uint8_t* allocBuffer(uint16_t size, int16_t keyLength) {
  if (keyLength > size) size = static_cast<uint16_t>(keyLength);
  auto* buffer = static_cast<uint8_t*>(allocOrDie(size));
  std::memset(buffer, 0, size);
  return buffer;
}

// A line of the sweep on standard error; the progress line makes way.
__attribute__((format(printf, 1, 2))) void sweepMessage(const char* format, ...) {
  if (sweep.progress != nullptr) sweep.progress->erase();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Called before report text is written: on the terminal of the progress
// line, the line makes way.
void beforeReportText() {
  if (sweep.reportOnTerminal) sweep.progress->erase();
}

void writeRunHeader() {
  PackedDate today = dateToday();
  int year = 1980 + (today >> 9);
  std::fprintf(sweep.report, "%s run on %d/%d/%d\n\n", kProgramName, (today >> 5) & 0x0F,
               today & 0x1F, year - 1900);
}

// The one line for a disk file that could not be deleted (absent, on a
// drive or in a directory that cannot be reached or written); its records
// are gone all the same. The removal queue calls it when the deletion is
// carried out, with the library the file belonged to.
void reportFailedDeletion(const char* library, const char* dosPath, const char* reason) {
  sweepMessage("Lib: %s could not delete \"%s\": %s\n", library, dosPath, reason);
}

void openSweep(const SweepOptions& options) {
  sweep.options = options;
  sweep.report = options.reportStream ? options.reportStream : stdout;
  // A removal ends tidily when it is asked to stop; a report just ends.
  if (removalAsked()) pc::catchStopSignals();
  pc::setRemovalFailureReport(reportFailedDeletion);
  sweep.files = dbOpen("galfilf.dat", kFileRecordLength);
  sweep.libraries = dbOpen("galfill.dat", kLibraryRecordLength);
  sweep.keywords = dbOpen("galfilk.dat", kKeywordRecordLength);
  // One zero byte past each record; the library lookup takes its key from
  // the start of the file record.
  sweep.fileBuffer = allocBuffer(kFileRecordLength + 1, sweep.libraries->keyLengths[0]);
  sweep.libraryBuffer = allocBuffer(kLibraryRecordLength + 1, 0);
  sweep.keywordKeyBuffer = allocBuffer(kKeywordKeyLength, sweep.keywords->keyLengths[1]);
  if (!options.listMode) writeRunHeader();
  dbSelect(sweep.files);
}

// Writes the current library's total line and adds it to the system total.
void writeLibraryTotal() {
  std::fprintf(sweep.report, "\nTOTAL for library %-8.8s = %ld\n", sweep.currentLibrary,
               asLong(sweep.libraryTotal));
  sweep.systemTotal += sweep.libraryTotal;
}

void writeLibraryHeading() {
  FILE* r = sweep.report;
  std::fputs("\n\n===============================================\n", r);
  std::fprintf(r, "Library: %-8.8s  (%s)\n\n", sweep.currentLibrary, sweep.libraryDirectory);
  std::fputs("FILENAME    ", r);
  if (sweep.options.showDownloads) std::fputs("     #DLDS", r);
  if (sweep.options.showAges) std::fputs("       AGE (days)", r);
  std::fputs("\n---------------------------------------\n", r);
}

// A new library: the previous one's total line, then a fresh total.
void startLibrary(const char* name) {
  if (sweep.options.showTotals && sweep.currentLibrary[0] != '\0') writeLibraryTotal();
  copyPadded(sweep.currentLibrary, name, kNameTextSize);
  sweep.libraryTotal = 0;
}

// A disk name that stays inside the library directory when joined to it.
bool plainFileName(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return false;
  }
  return std::strpbrk(name, "\\/:") == nullptr;
}

// The BBS's own file that `diskName` of the current library is, or null.
const char* ownFileNamed(const char* diskName) {
  if (!sweep.libraryFolder) return nullptr;
  pc::FileIdentity identity = *sweep.libraryFolder;
  identity.name = diskName;  // the own files' names are compared without case
  return sweep.ownFiles->match(identity);
}

void removeDiskFile(const char* diskName) {
  if (!plainFileName(diskName)) {
    sweepMessage("Lib: %s file \"%s\" is not a plain file name: left on disk!\n",
                 sweep.currentLibrary, diskName);
    return;
  }
  const SharedFiles::Namer* other = sweep.sharedFiles.release(sweep.currentLibrary, diskName);
  if (const char* own = ownFileNamed(diskName)) {
    sweepMessage("Lib: %s file \"%s\" is the BBS's own %s: left on disk!\n",
                 sweep.currentLibrary, diskName, own);
    return;
  }
  if (sweep.libraryInQuarantine) {
    sweepMessage("Lib: %s file \"%s\" lies inside a quarantine of shelf: left on disk!\n",
                 sweep.currentLibrary, diskName);
    return;
  }
  if (other != nullptr) {
    sweepMessage("Lib: %s file \"%s\" is still the file of %s \"%s\": left on disk!\n",
                 sweep.currentLibrary, diskName, other->library.c_str(), other->diskName.c_str());
    return;
  }
  // The file goes once its records' deletion is durable; the queue reports
  // a failure with the library's name.
  pc::dosRemoveQueued(formatScratch("%s\\%s", sweep.libraryDirectory, diskName),
                      sweep.currentLibrary);
}

// Removes the file whose record was read last: keyword records, file
// record, then the disk file.
void removeFile(const FileRecord& file) {
  std::memcpy(sweep.keywordKeyBuffer, keywordKey(file.libraryName, file.diskName),
              kKeywordKeyLength);
  dbSelect(sweep.keywords);
  while (dbObtain(nullptr, sweep.keywordKeyBuffer, 1, kGetEqual)) dbDelete();
  dbRestore();

  dbSelect(sweep.files);
  dbDelete();
  dbRestore();
  ++sweep.counts.removed;
  removeDiskFile(file.diskName);
}

void writeFileLine(const FileRecord& file, int16_t age) {
  FILE* r = sweep.report;
  std::fprintf(r, "%-12.12s", file.diskName);
  if (sweep.options.showDownloads) std::fprintf(r, "   %7ld", static_cast<long>(file.downloadCount));
  if (sweep.options.showAges) std::fprintf(r, "   %7d", age);
  std::fputs("\n", r);
}

[[noreturn]] void endStopped();

// A removal run stops where a stop signal finds it between two files:
// after a file's removal is done and before the next one's report line.
void stopIfAsked() {
  if (removalAsked() && pc::stopSignal() != 0) endStopped();
}

void takeCandidate(const FileRecord& file, const Judgement& judgement) {
  stopIfAsked();
  ++sweep.counts.candidates;
  beforeReportText();
  if (sweep.options.showTotals) sweep.libraryTotal += static_cast<uint32_t>(judgement.downloads);
  if (listsFiles()) writeFileLine(file, judgement.ageDays);
  if (sweep.options.listMode) std::fputs("kef\n", sweep.report);
  if (!removalAsked()) return;
  // The file's report line is out before its removal begins, so that a run
  // that is stopped leaves a line for every file it removed.
  std::fflush(sweep.report);
  removeFile(file);
}

// GALFILF.DAT through the database layer, walked along key 1. The walk
// starts at the first record of key 1, its own path, so that no record that
// sorts before the first one of key 0 is missed.
class DatabaseSource : public RecordSource {
 public:
  const uint8_t* firstFile() override {
    return dbQuery(nullptr, 1, kGetLowestKeyOnly) ? readCurrent() : nullptr;
  }
  const uint8_t* nextFile() override {
    stopIfAsked();
    return dbQueryNext(kStepNextKeyOnly) ? readCurrent() : nullptr;
  }
  const uint8_t* findLibrary(const uint8_t* fileRecord) override {
    dbSelect(sweep.libraries);
    const bool found = dbObtain(sweep.libraryBuffer, fileRecord, 0, kGetEqual) != 0;
    dbRestore();
    return found ? sweep.libraryBuffer : nullptr;
  }

 private:
  static const uint8_t* readCurrent() {
    dbReadByPosition(sweep.fileBuffer, dbGetPosition(), 1);
    return sweep.fileBuffer;
  }
};

// The host folder of a library directory: the path its files' paths begin
// with (an empty directory is the root of the current drive).
std::string libraryFolderPath(const char* directory) {
  return std::string(directory) + "\\";
}

void noteLibraryFolder(const char* directory) {
  pc::FileIdentity folder;
  if (pc::identifyDosFolder(libraryFolderPath(directory).c_str(), &folder)) {
    sweep.libraryFolder = folder;
  } else {
    sweep.libraryFolder.reset();
  }
  sweep.libraryInQuarantine = liesInQuarantine(pc::hostPath(libraryFolderPath(directory).c_str()));
}

// The pass before a removal run: every record of GALFILF.DAT along key 1,
// read with its data in one request each.
class NamingSource : public DatabaseSource {
 public:
  const uint8_t* firstFile() override {
    return dbObtain(sweep.fileBuffer, nullptr, 1, kGetFirst) ? sweep.fileBuffer : nullptr;
  }
  const uint8_t* nextFile() override {
    stopIfAsked();
    return dbObtain(sweep.fileBuffer, nullptr, 1, kGetNext) ? sweep.fileBuffer : nullptr;
  }
};

// Notes which existing disk file each record of a known library names.
class NamingVisitor : public WalkVisitor {
 public:
  void libraryBegins(const char*, const char* directory) override {
    folder_.emplace(libraryFolderPath(directory).c_str());
  }
  void libraryMissing(const char*) override { folder_.reset(); }
  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement&) override {
    if (!folder_ || !folder_->reached() || !plainFileName(file.diskName)) return;
    const pc::FileIdentity identity = folder_->identify(file.diskName);
    if (identity.exists) sweep.sharedFiles.add(file.libraryName, file.diskName, identity);
  }
  // The walk of the removal run names it.
  void malformedRecord(const uint8_t*, const FileRecord&) override {}
  void walkEnds() override { folder_.reset(); }

 private:
  std::optional<pc::DosFolder> folder_;
};

void noteWhoNamesWhat() {
  sweep.ownFiles.emplace(".");
  NamingSource source;
  NamingVisitor visitor;
  walkLibraries(source, visitor, {0, 0});
  sweep.sharedFiles.seal();
}

// The report, the totals, the list lines and the removals.
class ReportVisitor : public WalkVisitor {
 public:
  void recordRead() override {
    ++sweep.counts.records;
    sweep.progress->update(sweep.counts);
  }
  void libraryBegins(const char* name, const char* directory) override {
    beforeReportText();
    startLibrary(name);
    copyPadded(sweep.libraryDirectory, directory, kNameTextSize);
    if (removalAsked()) noteLibraryFolder(directory);
    if (listsFiles()) writeLibraryHeading();
  }
  void libraryMissing(const char* name) override {
    beforeReportText();
    startLibrary(name);
    sweep.libraryFolder.reset();
    sweepMessage("Lib: %s not found in GALFILL.DAT!\n", name);
  }
  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement& judgement) override {
    if (judgement.verdict == FileVerdict::kCandidate) takeCandidate(file, judgement);
  }
  void malformedRecord(const uint8_t* record, const FileRecord& file) override {
    sweepMessage("Lib: %s file \"%s\" has a damaged record (%s without its end): left alone!\n",
                 shownField(record, kLibraryNameOffset, kLibraryNameSize).c_str(),
                 shownField(record, kDiskNameOffset, kDiskNameSize).c_str(), file.malformedField);
  }
  void walkEnds() override {
    sweep.progress->erase();
    if (!sweep.options.showTotals) return;
    writeLibraryTotal();
    std::fprintf(sweep.report, "\n\n=======================\nSYSTEM TOTAL = %ld\n",
                 asLong(sweep.systemTotal));
  }
};

void reportWriteFailure(const char* name) {
  std::fprintf(stderr, "ERROR:  could not write %s!\n", name);
}

// Closes the report and flushes standard output; false when either could
// not be written out in full.
bool closeReport() {
  bool written = true;
  FILE* r = sweep.report;
  if (r != stdout) {
    bool failed = std::ferror(r) != 0;
    if (std::fclose(r) != 0) failed = true;
    if (failed) {
      reportWriteFailure(sweep.options.reportName ? sweep.options.reportName : "the report");
      written = false;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reportWriteFailure("standard output");
    written = false;
  }
  return written;
}

void closeFiles() {
  dbClose(sweep.files);
  dbClose(sweep.libraries);
  dbClose(sweep.keywords);
}

[[noreturn]] void endEmpty() {
  std::fputs("ERROR!  No files!  GALFILF.DAT is empty!\n", stderr);
  closeFiles();
  closeReport();
  std::exit(2);
}

[[noreturn]] void endSweep() {
  if (sweep.options.killFiles && !removalAsked()) {
    std::fputs("\nNo KILL without -A or -D specified!\n", stdout);
  }
  closeFiles();
  std::exit(closeReport() ? 0 : 4);
}

// A removal stopped by a signal: what was removed is made durable and its
// disk files go (the closes), the report ends with the last file removed,
// and one line says how to go on.
[[noreturn]] void endStopped() {
  const int signal = pc::stopSignal();
  sweep.progress->erase();
  closeFiles();
  closeReport();
  std::fprintf(stderr, "Stopped by %s: %lu files removed%s; run the same command again to go on.\n",
               pc::stopSignalName(signal), static_cast<unsigned long>(sweep.counts.removed),
               listsFiles() || sweep.options.listMode ? ", each listed in the report" : "");
  std::exit(128 + signal);
}

}  // namespace

void runSweep(const SweepOptions& options) {
  openSweep(options);
  ProgressLine progress(stderr, pc::streamIsTerminal(stderr));
  sweep.progress = &progress;
  sweep.reportOnTerminal = pc::streamIsTerminal(sweep.report);
  if (removalAsked()) noteWhoNamesWhat();
  DatabaseSource source;
  ReportVisitor visitor;
  if (!walkLibraries(source, visitor, {options.ageLimit, options.downloadLimit})) endEmpty();
  endSweep();
}
