// Helpers of the reliability tests; see harness.h.
#include "tests/reliability/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace reliability {
namespace {

// Only the forked child calls this. _exit leaves without running the exit handlers or flushing the
// stdio buffers inherited from the test process, so buffered test output is not printed twice.
// Once descriptor 2 is redirected, the message lands in the child's error file.
[[noreturn]] void childFails(const char* what) {
  std::fprintf(stderr, "reliability harness: %s: %s\n", what, std::strerror(errno));
  _exit(127);
}

void redirect(int fd, const std::string& path, int flags) {
  int opened = ::open(path.c_str(), flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) childFails(path.c_str());
  ::close(opened);
}

// In the child: its own session, directory, environment, user, streams.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const RunOptions& options,
                            const std::string& outPath, const std::string& errPath) {
  setsid();
  // The streams are opened before the change of user, so the files are created with the harness's
  // own rights, and a later failure to change user or directory is reported in errPath.
  redirect(0, "/dev/null", O_RDONLY);
  redirect(1, outPath, O_WRONLY | O_CREAT | O_TRUNC);
  redirect(2, errPath, O_WRONLY | O_CREAT | O_TRUNC);
  for (const std::string& pair : options.env) {
    // The split is at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c",
    // "A=" sets it empty, and a plain "A" removes it.
    size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      unsetenv(pair.c_str());
    } else {
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
  }
  if (options.asNobody) {
    // Groups go first and the user id last: once setuid has given up root, the process may no
    // longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      childFails("setuid");
    }
  }
  if (options.asUser >= 0) {
    const auto id = static_cast<uid_t>(options.asUser);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) childFails("setuid");
  }
  // After the change of user, so that nobody must reach the directory itself.
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) childFails("chdir");
  // execv wants an array of mutable pointers ended by a null. The pointers borrow argv's strings,
  // which stay alive until the new program replaces this one. There is no PATH search, and a
  // relative argv[0] is resolved after the chdir above.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  childFails(args[0]);
}

// An empty TMPDIR counts as unset; otherwise the pattern would point at the root directory.
std::string tempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

}  // namespace

std::string binPath(const std::string& program) { return std::string(SHSW_BIN_DIR) + "/" + program; }

pid_t start(const std::vector<std::string>& argv, const RunOptions& options,
            const std::string& outPath, const std::string& errPath) {
  pid_t pid = fork();
  // execChild ends in the new program or in _exit, so the child never comes back into the test
  // code.
  if (pid == 0) execChild(argv, options, outPath, errPath);
  return pid;
}

// Blocks without a deadline, unlike run(). Only the status is filled in: out and err stay empty,
// because the output is in the files named to start(). A waitpid broken off by a signal handler is
// repeated.
RunResult wait(pid_t pid) {
  RunResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// The output goes to files rather than pipes, so a child that prints a lot cannot block on a full
// pipe while this loop only polls for its end, every 5 ms.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  TempDir streams;
  const std::string out = streams / "out", err = streams / "err";
  // mkdtemp creates the directory with mode 0700, which a child under another user id could not
  // enter.
  if (options.asNobody) chmod(streams.path().c_str(), 0777);
  if (options.asUser >= 0) chmod(streams.path().c_str(), 0777);
  pid_t pid = start(argv, options, out, err);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << argv[0] << " did not end within " << options.timeoutSeconds << " s";
      // Reaps the killed child and fills status, so the result normally shows signal SIGKILL and
      // exit code -1 beside the recorded failure.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  RunResult result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

bool canRunAsNobody() {
  if (geteuid() != 0) return false;
  // Nobody must also reach the temporary directories.
  TempDir probe;
  chmod(probe.path().c_str(), 0755);
  RunOptions options;
  // The child changes directory after it has changed user, so exit code 0 proves both that the
  // change of user works and that nobody can reach the probe. A failure of either gives 127.
  options.asNobody = true;
  options.dir = probe.path();
  return run({"/bin/true"}, options).exitCode == 0;
}

SqliteShell::SqliteShell(const std::string& file) {
  int toShell[2], fromShell[2];
  if (pipe(toShell) != 0 || pipe(fromShell) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = fork();
  // The child must close its copy of toShell's write end: while it held one, it would never see
  // the end of its own input, and end() would wait forever.
  if (pid_ == 0) {
    dup2(toShell[0], 0);
    dup2(fromShell[1], 1);
    ::close(toShell[1]);
    ::close(fromShell[0]);
    execl("/usr/bin/sqlite3", "sqlite3", file.c_str(), nullptr);
    _exit(127);
  }
  ::close(toShell[0]);
  ::close(fromShell[1]);
  input_ = toShell[1];
  output_ = fromShell[0];
}

SqliteShell::~SqliteShell() {
  end();
  if (output_ >= 0) ::close(output_);
}

void SqliteShell::send(const std::string& input) {
  if (::write(input_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "sqlite3 shell: " << std::strerror(errno);
  }
}

// Reads byte by byte so that nothing after `text` is consumed: after waitFor("ready") on "ready\n"
// the next call starts at the line end. Text passed over is not searched again. Blocks without a
// time limit; false means the output ended first.
bool SqliteShell::waitFor(const std::string& text) {
  std::string said;
  char c;
  while (said.find(text) == std::string::npos && ::read(output_, &c, 1) == 1) said += c;
  return said.find(text) != std::string::npos;
}

// input_ at -1 marks the shell as ended or never started, so the destructor may call this again
// after an explicit end().
void SqliteShell::end() {
  if (input_ < 0) return;
  ::close(input_);
  input_ = -1;
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
}

TempDir::TempDir() {
  std::string pattern = tempBase() + "/shsw-reliability-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // SHSW_KEEP_TEMP=1 keeps the directories, to look at a failure.
  const char* keep = std::getenv("SHSW_KEEP_TEMP");
  if (keep != nullptr && keep[0] == '1') return;
  std::error_code error;
  // Directories left without write permission by a test get it back first.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // The iterator enters a directory only on the next increment, so restoring the mode here lets
    // the walk go down into it. Links are skipped because chmod would follow them and change a
    // directory outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, error);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).string();
    // The link test comes first because is_directory follows links and would record a link to a
    // directory as "/".
    if (it->is_symlink()) {
      entries[relative] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[relative] = "/";
    } else {
      entries[relative] = readFile(it->path().string());
    }
  }
  return entries;
}

// Example: for "3,abc\r\n" the length is 3, the record begins at 2, CR LF is checked at 5 and the
// next record starts at 7. Empty text is valid and holds no records. On false, the records read so
// far stay in *records.
bool parseSequential(const std::string& text, std::vector<std::string>* records) {
  records->clear();
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\x1a' && at + 1 == text.size()) return true;
    size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most six digits keeps std::stoul from throwing and the sums below from overflowing.
    if (digits == at || digits - at > 6 || digits >= text.size()) return false;
    if (text[digits] != ',' && text[digits] != ' ') return false;
    size_t length = std::stoul(text.substr(at, digits - at));
    size_t begin = digits + 1;
    // The length alone decides where a record ends, so its bytes may themselves contain CR LF. The
    // bounds are tested before the compare.
    if (begin + length + 2 > text.size() || text.compare(begin + length, 2, "\r\n") != 0) {
      return false;
    }
    records->push_back(text.substr(begin, length));
    at = begin + length + 2;
  }
  return true;
}

// Writes a comma after each length and no closing Ctrl-Z. parseSequential reads the result back as
// long as no record exceeds 999999 bytes.
std::string sequential(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) {
    text += std::to_string(record.size()) + "," + record + "\r\n";
  }
  return text;
}

std::vector<std::string> savedRecords(const std::string& file) {
  RunResult saved = run({binPath("recutil"), "save", file, "-"}, {});
  EXPECT_EQ(0, saved.exitCode) << "recutil save " << file << ": " << saved.err;
  std::vector<std::string> records;
  EXPECT_TRUE(parseSequential(saved.out, &records)) << "recutil save " << file << " output";
  return records;
}

// The bound is written as i + 1 < offset + size so that size 0 gives an empty string instead of
// wrapping round. Size 9 at offset 10 reads bytes 10 to 17 at most. An offset beyond the record
// gives an empty string.
std::string field(const std::string& record, size_t offset, size_t size) {
  std::string text;
  for (size_t i = offset; i + 1 < offset + size && i < record.size() && record[i] != '\0'; ++i) {
    text += record[i];
  }
  return text;
}

void makeBbs(const std::string& dir, int files, int libraries, int seed, bool diskFiles) {
  std::vector<std::string> argv = {binPath("mkbbs"), dir, "--files", std::to_string(files),
                                   "--libraries", std::to_string(libraries),
                                   "--seed", std::to_string(seed)};
  if (!diskFiles) argv.push_back("--no-disk-files");
  RunOptions options;
  options.timeoutSeconds = 1200;
  RunResult made = run(argv, options);
  // A failed ASSERT returns from this function only; the caller carries on unless it checks for
  // the failure.
  ASSERT_EQ(0, made.exitCode) << "mkbbs: " << made.err;
}

void copyTree(const std::string& from, const std::string& to) {
  std::error_code error;
  // No overwrite option is given, so a file already present at the target is reported as a
  // failure.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) ADD_FAILURE() << "copy " << from << " to " << to << ": " << error.message();
}

}  // namespace reliability
