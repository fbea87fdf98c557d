// Small BBS directories for the end-to-end tests: the three file-library
// databases made through the record manager engine, the library directories
// and their files, a way to run a program there, and readers of what the
// databases hold afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bbs {

struct FileRow {
  std::string library;
  std::string disk;
  std::string date;       // the stored date field
  std::string downloads;  // the download count text
};

struct LibraryRow {
  std::string name;
  std::string directory;
};

struct KeywordRow {
  std::string disk;
  std::string library;
  std::string keyword;
};

// The three databases in `dir`, in the layouts mkbbs writes, records
// inserted in the order given.
void makeDatabases(const std::string& dir, const std::vector<FileRow>& files,
                   const std::vector<LibraryRow>& libraries,
                   const std::vector<KeywordRow>& keywords);

// Every record of the file at `path`, in insertion order.
std::vector<std::string> allRecords(const std::string& path);
// The (library, disk name) of each GALFILF.DAT record, in insertion order.
std::vector<std::pair<std::string, std::string>> fileRecords(const std::string& dir);
// "disk/library/keyword" of each GALFILK.DAT record, in insertion order.
std::vector<std::string> keywordRecords(const std::string& dir);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `dir`, detached from any terminal, with
// `environment` ("NAME=value") added to this process's own. Standard output
// goes to `stdoutPath` when one is given (and is then not captured).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& environment = {},
              const std::string& stdoutPath = "");

// As run, with standard error sent where standard output goes ("2>&1"):
// `out` holds both in the order written.
RunResult runOneStream(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir);

std::string makeTempDir();
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// The stored date of a file `age` days old, and the run header of today.
std::string storedDateDaysAgo(int age);
std::string runHeader();

}  // namespace bbs
