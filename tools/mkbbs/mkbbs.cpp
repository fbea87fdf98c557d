// mkbbs: builds a sample BBS directory for Shelf Sweeper. It writes the three
// file-library databases (GALFILF.DAT, GALFILL.DAT, GALFILK.DAT) through the
// record manager engine, one directory per library holding each listed file,
// and a copy of the help text SH_SW.TXT.
//
// The content follows from the seed alone: the same seed gives the same
// libraries, files, download counts, keywords and file ages. Ages are counted
// back from today, so a run on another day gives the same ages, not the same
// calendar dates. Exit code 0 on success, 1 for a usage fault, 2 for a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recman/database_file.h"
#include "recman/engine.h"
#include "bbs/file_defs.h"
#include "bbs/records.h"
#include "bbs/stored_date.h"
#include "tools/common/command_line.h"
#include "tools/mkbbs/file_details.h"
#include "tools/mkbbs/random.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: mkbbs DIR [--files N] [--libraries N] [--seed N] [--no-disk-files]\n"
    "             [--orphans N] [--missing N] [--bare-records]\n";

constexpr char kDescription[] =
    "Builds a sample BBS directory DIR for sh_sw: GALFILF.DAT, GALFILL.DAT and\n"
    "GALFILK.DAT, one directory per library holding its files, and SH_SW.TXT.\n"
    "DIR must not exist or be empty; the folder it goes into must exist.";

struct Options {
  std::string dir;
  unsigned long files = 300;
  unsigned long libraries = 6;
  unsigned long long seed = 1;
  bool diskFiles = true;
  bool bareRecords = false;  // no uploader, description and the like
  unsigned long orphans = 0;  // disk files without a record
  unsigned long missing = 0;  // records without their disk file
};

using mkbbs::Random;

struct Library {
  std::string name;       // at most 8 characters
  std::string directory;  // as the BBS stores it
};

struct FileEntry {
  uint32_t library;
  uint32_t number;  // within its library
};

[[noreturn]] void usageFault(const char* what) {
  std::fprintf(stderr, "mkbbs: %s\n%stry 'mkbbs --help'\n", what, kUsage);
  std::exit(1);
}

[[noreturn]] void failure(const std::string& what) {
  std::fprintf(stderr, "mkbbs: %s\n", what.c_str());
  std::exit(2);
}

// Reads the command line with the tools' shared reading (tools/common);
// returns after a help, a version or a usage fault with its exit code.
Options parseOptions(int argc, char** argv) {
  Options options;
  CLI::App app(kDescription, "mkbbs");
  toolcli::setUpTool(app);
  app.add_option("dir", options.dir, "the BBS directory to make (missing or empty, in a folder that exists)")
      ->type_name("DIR")
      ->required();
  toolcli::addCount(app, "--files", &options.files, 10000000,
                    "file records to make (default 300)");
  toolcli::addCount(app, "--libraries", &options.libraries, 9999,
                    "libraries to spread them over (default 6)");
  toolcli::addCount(app, "--seed", &options.seed, ~0ull, "the seed of the content (default 1)");
  app.add_flag("--no-disk-files", [&options](int64_t) { options.diskFiles = false; },
               "make the databases only, no library directories");
  toolcli::addCount(app, "--orphans", &options.orphans, 9999,
                    "also N disk files that no file record names");
  toolcli::addCount(app, "--missing", &options.missing, 10000000,
                    "leave out the disk files of N file records");
  app.add_flag("--bare-records", options.bareRecords,
               "file records with only the fields sh_sw reads, the rest zero");
  if (int code = toolcli::parseCommandLine(app, argc, argv, 1); code >= 0) std::exit(code);
  if (options.dir.empty()) usageFault("no directory named");
  if (options.libraries == 0 && options.files > 0) usageFault("files need at least one library");
  if (!options.diskFiles && (options.orphans > 0 || options.missing > 0)) {
    usageFault("--orphans and --missing need disk files");
  }
  if (options.orphans > 0 && options.libraries == 0) usageFault("orphans need a library");
  return options;
}

// The folder DIR is made in: its path without the last component.
fs::path parentOf(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const fs::path parent = fs::path(dir).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes DIR, or accepts an empty one; refuses anything else. Only DIR
// itself is made: a missing folder above it is more likely a typo than a
// wish for a new tree.
void prepareDirectory(const std::string& dir) {
  std::error_code error;
  if (fs::exists(dir, error)) {
    if (!fs::is_directory(dir, error)) failure(dir + ": exists and is not a directory");
    if (!fs::is_empty(dir, error)) failure(dir + ": exists and is not empty");
    return;
  }
  if (std::string database; recman::databaseFileAt(dir, &database) != recman::DatabaseFile::kNone) {
    failure(dir + ": would hide the record manager database " + database +
            " (DOS names match without regard to case); not made");
  }
  const fs::path parent = parentOf(dir);
  if (!fs::is_directory(parent, error)) {
    failure(parent.string() + ": no such directory (mkbbs makes only DIR itself)");
  }
  if (!fs::create_directory(dir, error)) failure(dir + ": cannot make it: " + error.message());
}

// ---------------------------------------------------------------- databases

// An open database being filled inside one transaction.
struct Database {
  std::string path;
  recman::Handle handle = 0;
};

void check(recman::Status status, const Database& db, const char* request) {
  if (status != recman::kOk) {
    failure(db.path + ": " + request + " failed, record manager status " +
            std::to_string(static_cast<int>(status)));
  }
}

Database createDatabase(const std::string& dir, const char* name, const recman::FileDef& def) {
  Database db{dir + "/" + name};
  check(recman::create(db.path, def), db, "create");
  check(recman::open(db.path, &db.handle), db, "open");
  check(recman::beginTransaction(db.handle), db, "begin transaction");
  return db;
}

void finishDatabase(const Database& db) {
  check(recman::commitTransaction(db.handle), db, "commit");
  check(recman::close(db.handle), db, "close");
}

void insert(const Database& db, const std::vector<uint8_t>& record) {
  check(recman::insert(db.handle, record), db, "insert");
}

void putText(std::vector<uint8_t>& record, size_t offset, const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), text.size());
}

// ---------------------------------------------------------------- content

constexpr const char* kLibraryNames[] = {"GAMES", "UTILS", "GRAPHICS", "MUSIC", "DOCS",
                                         "COMMS", "PROGRAMS", "BUSINESS", "EDUCATE", "HAMRADIO",
                                         "WINDOWS", "ARCHIVE"};
constexpr const char* kWords[] = {"DOOM", "ZORK", "PKZIP", "TETRIS", "MODEM", "TERM",
                                  "PAINT", "TUNE", "DRAW", "CHESS", "EDIT", "DISK",
                                  "FONT", "MAIL", "SCAN", "CALC", "STAR", "QUEST"};
constexpr const char* kExtensions[] = {"ZIP", "ARC", "LZH", "TXT", "EXE", "GIF", "DOC", "COM"};
constexpr const char* kKeywords[] = {"GAME", "UTILITY", "GRAPHICS", "SOUND", "TEXT", "MODEM",
                                     "SHAREWARE", "FREEWARE", "ARCADE", "ADVENTURE", "EDITOR",
                                     "ARCHIVER", "DOS", "WINDOWS", "VGA", "PRINTER"};


std::vector<Library> makeLibraries(unsigned long count) {
  std::vector<Library> libraries;
  constexpr size_t kNamed = sizeof kLibraryNames / sizeof kLibraryNames[0];
  for (unsigned long i = 0; i < count; ++i) {
    Library library;
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "LIB%04lu", i + 1);
    library.name = i < kNamed ? kLibraryNames[i] : numbered;
    // The BBS stores the directory in several ways; every one of them names
    // the library's subdirectory of the BBS directory.
    switch (i % 4) {
      case 0: library.directory = ".\\" + library.name; break;
      case 1: library.directory = ".\\" + library.name + "\\"; break;
      case 2: library.directory = ""; break;
      default: library.directory = library.name + "\\"; break;
    }
    libraries.push_back(library);
  }
  return libraries;
}

// The disk name of file `number` of a library: a word, the number, an extension.
std::string diskName(uint32_t number, uint32_t seedWord, const char* extension) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string word = kWords[seedWord % (sizeof kWords / sizeof kWords[0])];
  size_t room = digits.size() < 8 ? 8 - digits.size() : 0;
  return word.substr(0, room) + digits.substr(digits.size() > 8 ? digits.size() - 8 : 0) + "." +
         extension;
}

constexpr uint32_t kOldestAge = 6 * 365;

// storedDate of every age up to kOldestAge, worked out once.
const std::string& storedDateOfAge(uint32_t age) {
  static std::vector<std::string> dates;
  if (dates.empty()) {
    for (uint32_t a = 0; a <= kOldestAge; ++a) dates.push_back(storedDateDaysAgo(a));
  }
  return dates[age];
}

// The shuffled list of files: the walk along key 1 visits them in library
// order, but they were uploaded in another order.
std::vector<FileEntry> makeFileList(const Options& options, Random& random) {
  std::vector<FileEntry> files;
  files.reserve(options.files);
  std::vector<uint32_t> perLibrary(options.libraries, 0);
  for (unsigned long i = 0; i < options.files; ++i) {
    uint32_t library = random.below(static_cast<uint32_t>(options.libraries));
    files.push_back({library, ++perLibrary[library]});
  }
  for (size_t i = files.size(); i > 1; --i) {
    std::swap(files[i - 1], files[random.below(static_cast<uint32_t>(i))]);
  }
  return files;
}

std::vector<uint8_t> libraryRecord(const Library& library) {
  std::vector<uint8_t> record(kLibraryRecordLength, 0);
  putText(record, kLibraryNameOffset, library.name);
  putText(record, kLibraryDescriptionOffset, library.name + " files");  // not read by sh_sw
  putText(record, kDirectoryOffset, library.directory);
  return record;
}

struct Counts {
  unsigned long files = 0;
  unsigned long keywords = 0;
};

void writeDiskFile(const std::string& path, const std::string& name, const Library& library) {
  std::ofstream out(path, std::ios::binary);
  out << name << ": a sample file of the " << library.name << " library.\n";
  if (!out) failure(path + ": cannot write the disk file");
}

// A stored date: mostly a real one, now and then empty or all zeros.
std::string pickStoredDate(Random& random) {
  uint32_t odd = random.below(100);
  if (odd == 0) return "";
  if (odd == 1) return "0000000";
  return storedDateOfAge(random.below(kOldestAge + 1));
}

// Everything one run fills, with the seeded random sequence that decides it.
struct Builder {
  const Options& options;
  const std::vector<Library>& libraries;
  Random random;
  Database files;
  Database keywords;
  Counts counts;

  // `withDiskFile` false: the record names a file that is not there.
  void addFile(const FileEntry& entry, bool withDiskFile) {
    const Library& library = libraries[entry.library];
    std::string name = diskName(entry.number, random.below(1 << 16), pick(random, kExtensions));
    std::string date = pickStoredDate(random);
    uint32_t roll = random.below(1000);
    uint32_t downloads = roll * roll / 2500;  // mostly few, up to 399

    std::vector<uint8_t> record(kFileRecordLength, 0);
    putText(record, kLibraryNameOffset, library.name);
    putText(record, kDiskNameOffset, name);
    putText(record, kStoredDateOffset, date);
    putText(record, kDownloadCountOffset, std::to_string(downloads));
    // The details come from a stream of their own, so that the fields above
    // and everything after are the same with --bare-records.
    if (!options.bareRecords) {
      mkbbs::fillFileDetails(options.seed * 0x100000001B3ull + counts.files, record);
    }
    insert(files, record);
    ++counts.files;
    addKeywords(name, library);
    if (options.diskFiles && withDiskFile) {
      writeDiskFile(options.dir + "/" + library.name + "/" + name, name, library);
    }
  }

  // Up to four keyword records for the file.
  void addKeywords(const std::string& name, const Library& library) {
    uint32_t count = random.below(5);
    for (uint32_t k = 0; k < count; ++k) {
      std::vector<uint8_t> keyword(kKeywordRecordLength, 0);
      putText(keyword, kKeywordDiskNameOffset, name);
      putText(keyword, kKeywordLibraryNameOffset, library.name);
      putText(keyword, kKeywordOffset, pick(random, kKeywords));
      insert(keywords, keyword);
      ++counts.keywords;
    }
  }
};

void showProgress(unsigned long done, unsigned long total, bool last) {
  std::fprintf(stderr, "\rmkbbs: %lu of %lu files%s", done, total, last ? "\n" : "");
}

Counts makeDatabases(const Options& options, const std::vector<Library>& libraries) {
  Builder builder{options, libraries, Random{options.seed},
                  createDatabase(options.dir, "GALFILF.DAT", bbs::fileDef()), {}, {}};
  Database libraryDb = createDatabase(options.dir, "GALFILL.DAT", bbs::libraryDef());
  builder.keywords = createDatabase(options.dir, "GALFILK.DAT", bbs::keywordDef());

  for (const Library& library : libraries) insert(libraryDb, libraryRecord(library));
  std::vector<FileEntry> list = makeFileList(options, builder.random);
  bool progress = isatty(2) && list.size() >= 50000;
  for (size_t i = 0; i < list.size(); ++i) {
    // The list is shuffled, so the files left out lie anywhere.
    builder.addFile(list[i], i >= options.missing);
    if (progress && (i + 1) % 10000 == 0) showProgress(i + 1, list.size(), false);
  }
  if (progress) showProgress(list.size(), list.size(), true);

  finishDatabase(builder.files);
  finishDatabase(libraryDb);
  finishDatabase(builder.keywords);
  return builder.counts;
}

// Disk files that no record names: ORPH0001.BIN, ORPH0002.BIN and so on,
// each name once, spread over the libraries, of sizes that differ.
void makeOrphans(const Options& options, const std::vector<Library>& libraries) {
  for (unsigned long i = 0; i < options.orphans; ++i) {
    const Library& library = libraries[i % libraries.size()];
    char name[32];
    std::snprintf(name, sizeof name, "ORPH%04lu.BIN", i + 1);
    std::string path = options.dir + "/" + library.name + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << std::string(100 + i * 7, 'o');
    if (!out) failure(path + ": cannot write the orphan file");
  }
}

void makeLibraryDirectories(const Options& options, const std::vector<Library>& libraries) {
  for (const Library& library : libraries) {
    std::error_code error;
    fs::create_directory(options.dir + "/" + library.name, error);
    if (error) failure(options.dir + "/" + library.name + ": " + error.message());
  }
}

// SH_SW.TXT from beside this program, from the documents of an installed
// copy, or from the source tree it was built from.
void copyHelpText(const std::string& dir) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  std::vector<fs::path> places;
  if (!error) {
    places.push_back(self.parent_path() / "SH_SW.TXT");
    places.push_back(self.parent_path() / MKBBS_INSTALLED_HELP);
  }
  places.push_back(fs::path(MKBBS_SOURCE_DIR) / "SH_SW.TXT");
  for (const fs::path& place : places) {
    if (fs::is_regular_file(place, error)) {
      fs::copy_file(place, fs::path(dir) / "SH_SW.TXT", error);
      if (error) failure(dir + "/SH_SW.TXT: " + error.message());
      return;
    }
  }
  std::fprintf(stderr, "mkbbs: SH_SW.TXT not found beside mkbbs; %s has no help text\n",
               dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  prepareDirectory(options.dir);
  std::vector<Library> libraries = makeLibraries(options.libraries);
  if (options.diskFiles) makeLibraryDirectories(options, libraries);
  Counts counts = makeDatabases(options, libraries);
  makeOrphans(options, libraries);
  copyHelpText(options.dir);
  std::printf("mkbbs: %s: %zu libraries, %lu files, %lu keyword records\n", options.dir.c_str(),
              libraries.size(), counts.files, counts.keywords);
  return 0;
}
