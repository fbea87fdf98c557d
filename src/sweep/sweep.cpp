// The library sweep: one pass over GALFILF.DAT along key 1, library by
// library. Each run of records with the same library name is one library; its
// directory comes from GALFILL.DAT. A candidate is a file with a readable
// stored date, fewer downloads than the download limit and more days of age
// than the age limit (a limit of 0 is no test). The report lists candidates,
// totals their downloads, or marks them in list mode; a removal deletes the
// file's keyword records, its file record and the disk file, in that order.
//
// The database is reached only through the database layer, the disk only
// through the DOS stand-in. The state below lives for the one run.
#include "sweep/sweep.h"

#include <cstdlib>
#include <cstring>

#include "calendar/calendar.h"
#include "common/copy_padded.h"
#include "db/db_file.h"
#include "fatal/fatal.h"
#include "pc/dos_files.h"
#include "sweep/records.h"
#include "sweep/sweep_text.h"

namespace {

constexpr char kProgramName[] = "Shelf Sweeper 1.00";
constexpr int kNameTextSize = 80;

// Record manager operation codes the sweep sends.
constexpr uint16_t kGetEqual = 5;
constexpr uint16_t kStepNextKeyOnly = 56;
constexpr uint16_t kGetLowestKeyOnly = 62;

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
  bool libraryBegun = false;  // a named library has been met
  int skip = 0;               // the current library is not in GALFILL.DAT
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

void writeRunHeader() {
  PackedDate today = dateToday();
  int year = 1980 + (today >> 9);
  std::fprintf(sweep.report, "%s run on %d/%d/%d\n\n", kProgramName, (today >> 5) & 0x0F,
               today & 0x1F, year - 1900);
}

void openSweep(const SweepOptions& options) {
  sweep.options = options;
  sweep.report = options.reportStream ? options.reportStream : stdout;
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

// The directory of the library's files: the field without one trailing
// backslash, or the library's subdirectory of the current directory when the
// field is empty. A lone backslash thus names the root of the current drive.
void setLibraryDirectory(const LibraryRecord& library) {
  char* directory = sweep.libraryDirectory;
  copyPadded(directory, library.directory, kNameTextSize);
  size_t length = std::strlen(directory);
  if (length == 0) {
    copyPadded(directory, formatScratch(".\\%s", sweep.currentLibrary), kNameTextSize);
  } else if (directory[length - 1] == '\\') {
    directory[length - 1] = '\0';
  }
}

// Starts the library of `file`: the previous library's total, the lookup in
// GALFILL.DAT and the heading. False when the library is not there; its
// records are then passed over.
bool beginLibrary(const FileRecord& file) {
  if (sweep.options.showTotals && sweep.currentLibrary[0] != '\0') writeLibraryTotal();
  copyPadded(sweep.currentLibrary, file.libraryName, kNameTextSize);
  sweep.libraryTotal = 0;
  sweep.skip = 0;
  sweep.libraryBegun = true;

  dbSelect(sweep.libraries);
  if (!dbObtain(sweep.libraryBuffer, sweep.fileBuffer, 0, kGetEqual)) {
    std::fprintf(stderr, "Lib: %s not found in GALFILL.DAT!\n", sweep.currentLibrary);
    sweep.skip = 1;
    dbRestore();
    return false;
  }
  setLibraryDirectory(readLibraryRecord(sweep.libraryBuffer));
  dbRestore();
  if (listsFiles()) writeLibraryHeading();
  return true;
}

// A disk name that stays inside the library directory when joined to it.
bool plainFileName(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return false;
  }
  return std::strpbrk(name, "\\/:") == nullptr;
}

void removeDiskFile(const char* diskName) {
  if (!plainFileName(diskName)) {
    std::fprintf(stderr, "Lib: %s file \"%s\" is not a plain file name: left on disk!\n",
                 sweep.currentLibrary, diskName);
    return;
  }
  // The file goes once its records' deletion is durable. Whether it can be
  // deleted is not looked at: its records are gone.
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
  removeDiskFile(file.diskName);
}

// The file's age in days; false when its stored date is absent or cannot
// be read, and the file is never a candidate.
bool fileAge(const FileRecord& file, int16_t* age) {
  if (file.storedDate[0] == '\0' || sameText(file.storedDate, "0000000")) return false;
  PackedDate stored = parseDate(decodeStoredDate(file.storedDate));
  if (stored == kUnreadableDate) return false;
  uint16_t today = static_cast<uint16_t>(dayNumber(dateToday()));
  uint16_t then = static_cast<uint16_t>(dayNumber(stored));
  *age = static_cast<int16_t>(static_cast<uint16_t>(today - then));
  return true;
}

bool isCandidate(const FileRecord& file, int16_t age) {
  const SweepOptions& o = sweep.options;
  if (o.downloadLimit != 0 && file.downloadCount >= static_cast<int32_t>(o.downloadLimit)) {
    return false;
  }
  return o.ageLimit == 0 || age > o.ageLimit;
}

void writeFileLine(const FileRecord& file, int16_t age) {
  FILE* r = sweep.report;
  std::fprintf(r, "%-12.12s", file.diskName);
  if (sweep.options.showDownloads) std::fprintf(r, "   %7ld", static_cast<long>(file.downloadCount));
  if (sweep.options.showAges) std::fprintf(r, "   %7d", age);
  std::fputs("\n", r);
}

void considerFile(const FileRecord& file) {
  int16_t age = 0;
  if (!fileAge(file, &age) || !isCandidate(file, age)) return;
  if (sweep.options.showTotals) sweep.libraryTotal += static_cast<uint32_t>(file.downloadCount);
  if (listsFiles()) writeFileLine(file, age);
  if (sweep.options.listMode) std::fputs("kef\n", sweep.report);
  if (removalAsked()) removeFile(file);
}

// Reads the current record of the walk and deals with it. Records with an
// empty library name before any named library belong to no library and are
// passed over.
void visitRecord() {
  dbReadByPosition(sweep.fileBuffer, dbGetPosition(), 1);
  FileRecord file = readFileRecord(sweep.fileBuffer);
  if (std::strcmp(file.libraryName, sweep.currentLibrary) != 0) {
    if (!beginLibrary(file)) return;
  } else if (sweep.skip || !sweep.libraryBegun) {
    return;
  }
  considerFile(file);
}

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
  if (sweep.options.showTotals) {
    writeLibraryTotal();
    std::fprintf(sweep.report, "\n\n=======================\nSYSTEM TOTAL = %ld\n",
                 asLong(sweep.systemTotal));
  }
  if (sweep.options.killFiles && !removalAsked()) {
    std::fputs("\nNo KILL without -A or -D specified!\n", stdout);
  }
  closeFiles();
  std::exit(closeReport() ? 0 : 4);
}

}  // namespace

void runSweep(const SweepOptions& options) {
  openSweep(options);
  // The walk starts at the first record of key 1, its own path, so that no
  // record that sorts before the first one of key 0 is missed.
  if (!dbQuery(nullptr, 1, kGetLowestKeyOnly)) endEmpty();
  do {
    visitRecord();
  } while (dbQueryNext(kStepNextKeyOnly));
  endSweep();
}
