// Small BBS directories for the end-to-end tests.
#include "tests/sweep/bbs_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bbs/file_defs.h"
#include "bbs/records.h"
#include "bbs/stored_date.h"
#include "recman/engine.h"

// Makes small BBS directories, runs a program inside one, and reads the outcome back. Rows become
// zero-filled fixed-length records that go through the record manager into the databases; the
// readers step through a database and cut each field at its first zero. Both run variants share
// one fork-and-exec path, which collects the streams in files of a temporary directory and removes
// it before returning.
extern char** environ;

namespace bbs {
namespace {

// Turns a failed engine call into an exception, so a test stops at the call that broke, with the
// path and status number in the message.
void must(recman::Status status, const std::string& what) {
  if (status != recman::kOk) {
    throw std::runtime_error(what + ": status " + std::to_string(static_cast<int>(status)));
  }
}

// Writes no terminator: the record's zero fill ends a text shorter than its field. A text that
// fills the field exactly leaves no zero, which tests use to make damaged records. The caller must
// keep offset plus text length inside the record.
void put(std::vector<uint8_t>& record, size_t offset, const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), text.size());
}

void makeFile(const std::string& path, const recman::FileDef& def,
              const std::vector<std::vector<uint8_t>>& records) {
  must(recman::create(path, def), path);
  recman::Handle handle = 0;
  must(recman::open(path, &handle), path);
  for (const auto& record : records) must(recman::insert(handle, record), path);
  must(recman::close(handle), path);
}

// With no zero in the field, find returns npos and the whole field is kept, so an unterminated
// 13-byte disk name comes back with all 13 bytes.
std::string field(const std::string& record, size_t offset, size_t size) {
  std::string text = record.substr(offset, size);
  return text.substr(0, text.find('\0'));
}

}  // namespace

void makeDatabases(const std::string& dir, const std::vector<FileRow>& files,
                   const std::vector<LibraryRow>& libraries,
                   const std::vector<KeywordRow>& keywords) {
  std::vector<std::vector<uint8_t>> records;
  for (const FileRow& f : files) {
    std::vector<uint8_t> r(kFileRecordLength, 0);
    put(r, kLibraryNameOffset, f.library);
    put(r, kDiskNameOffset, f.disk);
    put(r, kStoredDateOffset, f.date);
    put(r, kDownloadCountOffset, f.downloads);
    records.push_back(r);
  }
  makeFile(dir + "/GALFILF.DAT", bbs::fileDef(), records);
  // The vector is reused, so without this the file records would go into the library database too.
  records.clear();
  for (const LibraryRow& l : libraries) {
    std::vector<uint8_t> r(kLibraryRecordLength, 0);
    put(r, kLibraryNameOffset, l.name);
    put(r, kDirectoryOffset, l.directory);
    records.push_back(r);
  }
  makeFile(dir + "/GALFILL.DAT", bbs::libraryDef(), records);
  records.clear();
  for (const KeywordRow& k : keywords) {
    std::vector<uint8_t> r(kKeywordRecordLength, 0);
    put(r, kKeywordDiskNameOffset, k.disk);
    put(r, kKeywordLibraryNameOffset, k.library);
    put(r, kKeywordOffset, k.keyword);
    records.push_back(r);
  }
  makeFile(dir + "/GALFILK.DAT", bbs::keywordDef(), records);
}

std::vector<std::string> allRecords(const std::string& path) {
  recman::Handle handle = 0;
  must(recman::open(path, &handle), path);
  std::vector<std::string> records;
  std::vector<uint8_t> data(2048);
  size_t length = 0;
  uint16_t op = recman::kStepFirst;
  // Any status but kOk ends the walk, the end of the file among them, so a database without
  // records gives an empty vector.
  while (recman::step(handle, op, data, &length) == recman::kOk) {
    records.emplace_back(reinterpret_cast<const char*>(data.data()), length);
    op = recman::kStepNext;
  }
  recman::close(handle);
  return records;
}

std::vector<std::pair<std::string, std::string>> fileRecords(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& r : allRecords(dir + "/GALFILF.DAT")) {
    files.emplace_back(field(r, kLibraryNameOffset, kLibraryNameSize),
                       field(r, kDiskNameOffset, kDiskNameSize));
  }
  return files;
}

std::vector<std::string> keywordRecords(const std::string& dir) {
  std::vector<std::string> keywords;
  for (const std::string& r : allRecords(dir + "/GALFILK.DAT")) {
    keywords.push_back(field(r, kKeywordDiskNameOffset, kDiskNameSize) + "/" +
                       field(r, kKeywordLibraryNameOffset, kLibraryNameSize) + "/" +
                       field(r, kKeywordOffset, kKeywordSize));
  }
  return keywords;
}

namespace {

RunResult runWith(const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir, const std::vector<std::string>& environment,
                  const std::string& stdoutPath, bool oneStream) {
  // Files take the output rather than pipes, so a child that writes a lot cannot block on a full
  // pipe while the parent waits for it.
  std::string outPath = makeTempDir() + "/out";
  std::string errPath = outPath.substr(0, outPath.size() - 3) + "err";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the fatal screen draws nowhere
    int in = open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative `stdoutPath` is taken from this process's directory, not
    // from `dir`.
    const std::string& outName = stdoutPath.empty() ? outPath : stdoutPath;
    int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the parent. 126 tells a failed
    // setup from 127, a failed execve.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    // One open file means one shared offset, so both streams append in the order written; opening
    // the path twice would let them overwrite each other.
    dup2(oneStream ? out : err, 2);
    // putenv keeps the pointer it is given, hence the copy, which lasts until execve replaces the
    // process.
    for (const std::string& e : environment) putenv(strdup(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  // A child killed by a signal reports 128 plus the signal's number: SIGABRT, 6, gives 134.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // When `stdoutPath` was given, this file was never made and reads as empty.
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  std::filesystem::remove_all(std::filesystem::path(outPath).parent_path());
  return result;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& environment,
              const std::string& stdoutPath) {
  return runWith(program, args, dir, environment, stdoutPath, false);
}

RunResult runOneStream(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir) {
  return runWith(program, args, dir, {}, "", true);
}

std::string makeTempDir() {
  // mkdtemp fills in the X's in place, so the pattern must be a writable array. The caller removes
  // the directory.
  char pattern[] = "/tmp/shsw_sweep.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The leading :: reaches the global function; without it this one would call itself without end.
std::string storedDateDaysAgo(int age) { return ::storedDateDaysAgo(age); }

std::string runHeader() {
  std::time_t now = std::time(nullptr);
  std::tm day = *std::localtime(&now);
  char text[96];
  // tm_mon counts from 0 and tm_year from 1900, and the year is printed as it stands: 5 March 2024
  // gives 3/5/124.
  std::snprintf(text, sizeof text, "Shelf Sweeper 1.00 run on %d/%d/%d\n\n", day.tm_mon + 1,
                day.tm_mday, day.tm_year);
  return text;
}

}  // namespace bbs
