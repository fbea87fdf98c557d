// Helpers of the reliability tests: running the built programs in sandbox
// directories (in a session of their own, so that no fatal screen reaches the
// terminal of whoever runs the tests), reading files whole, the record
// manager's sequential format, snapshots of directory trees, and sample BBS
// directories made by mkbbs.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace reliability {

// The built programs.
std::string binPath(const std::string& program);

struct RunOptions {
  std::string dir;                // the child's current directory
  std::vector<std::string> env;   // NAME=VALUE set, or NAME removed, in the environment
  bool asNobody = false;          // run as user and group 65534 (root only)
  int asUser = -1;                // run as this user and group id (root only)
  int timeoutSeconds = 120;
};

struct RunResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out, err;
};

// Runs `argv` (argv[0] a path) to its end with standard input from
// /dev/null, capturing standard output and standard error.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options);

// Starts `argv` without waiting; output goes to the two files. Returns its
// process id.
pid_t start(const std::vector<std::string>& argv, const RunOptions& options,
            const std::string& outPath, const std::string& errPath);

// Waits for a child started by start(); fills exitCode and signal.
RunResult wait(pid_t pid);

// True when this process may run children as nobody: it is root, the kernel
// lets it change user, and nobody can reach the temporary directories.
bool canRunAsNobody();

// An sqlite3 shell on `file` that keeps running while the object lives:
// send() writes to its input, waitFor() reads its output until `text`
// shows. It ends when its input closes.
class SqliteShell {
 public:
  explicit SqliteShell(const std::string& file);
  ~SqliteShell();
  SqliteShell(const SqliteShell&) = delete;
  SqliteShell& operator=(const SqliteShell&) = delete;
  void send(const std::string& input);
  bool waitFor(const std::string& text);
  void end();  // closes its input and waits for it

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);  // without following a last symlink

// Every entry below `root` (relative path -> its bytes for regular files,
// "->target" for symlinks, "/" for directories), not following symlinks.
std::map<std::string, std::string> snapshot(const std::string& root);

// The records of a record manager file, by `recutil save FILE -` (insertion
// order). Fails the current test when recutil fails.
std::vector<std::string> savedRecords(const std::string& file);

// Parses the sequential format: for each record its length in decimal, a
// comma or a blank, the bytes, CR LF; an optional Ctrl-Z at the end. Returns
// false for text that is not in the format.
bool parseSequential(const std::string& text, std::vector<std::string>* records);

// Builds the sequential form of `records`.
std::string sequential(const std::vector<std::string>& records);

// A text field of a record: the bytes from `offset` up to the first zero, at
// most size - 1 of them.
std::string field(const std::string& record, size_t offset, size_t size);

// Makes a sample BBS with mkbbs in `dir` (which must not exist or be empty).
void makeBbs(const std::string& dir, int files, int libraries, int seed, bool diskFiles = true);

// Copies a directory tree (files, symlinks as links).
void copyTree(const std::string& from, const std::string& to);

// A fixture whose every test gets its own copy of one sample BBS, made by
// mkbbs once for the whole suite.
template <int Files, int Libraries, int Seed>
class SampleBbsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new TempDir;
    makeBbs(*base_ / "bbs", Files, Libraries, Seed);
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }

  void SetUp() override { copyTree(*base_ / "bbs", bbs()); }
  std::string bbs() const { return dir_ / "bbs"; }

  static inline TempDir* base_ = nullptr;
  TempDir dir_;
};

}  // namespace reliability
