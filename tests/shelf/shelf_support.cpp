// Helpers of the shelf tests; see shelf_support.h.
#include "tests/shelf/shelf_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "recman/engine.h"
#include <thread>

namespace shelftest {

using reliability::binPath;

// No exit code is checked here: callers assert the one they expect, since many tests run a command
// that must fail. Only the working directory is set, so the other run options keep the harness's
// defaults.
RunResult runIn(const std::string& dir, const std::string& program,
                const std::vector<std::string>& args) {
  std::vector<std::string> argv = {binPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  reliability::RunOptions options;
  options.dir = dir;
  return reliability::run(argv, options);
}

// The input reaches the script as a file whose path is sys.argv[1], not on its standard input. A
// script that fails is reported as a non-fatal failure, so the caller still goes on with whatever
// was printed, possibly nothing.
std::string python(const std::string& script, const std::string& input) {
  reliability::TempDir temp;
  reliability::writeFile(temp / "in", input);
  reliability::RunOptions options;
  options.dir = temp.path();
  RunResult r = reliability::run({"/usr/bin/python3", "-c", script, temp / "in"}, options);
  EXPECT_EQ(0, r.exitCode) << r.err;
  return r.out;
}

// The edit is spliced in as lines of its own between the load and the print, so it must be
// unindented Python. The old manifest is read whole before the file is written again.
void editManifest(const std::string& run, const std::string& edit) {
  const std::string path = run + "/manifest.json";
  reliability::writeFile(path, python("import json,sys\nm=json.load(open(sys.argv[1]))\n" + edit +
                                          "\nprint(json.dumps(m))\n",
                                      reliability::readFile(path)));
}

namespace {

// Empty lines are kept, because the table parser below takes them as the end of a table. A final
// newline adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// A small state machine over the printed report: a library heading sets the name, a row of dashes
// opens the table, and an empty line or one starting with '=' closes it. Only lines inside a table
// become candidates, in the order printed.
std::vector<std::string> shSwCandidates(const std::string& dir,
                                        const std::vector<std::string>& limits) {
  std::vector<std::string> args = {"-d", "-a"};
  args.insert(args.end(), limits.begin(), limits.end());
  RunResult r = runIn(dir, "sh_sw", args);
  EXPECT_EQ(0, r.exitCode) << r.err;
  std::vector<std::string> out;
  std::string library;
  bool inTable = false;
  for (const std::string& line : lines(r.out)) {
    if (line.rfind("Library: ", 0) == 0) {
      // The heading's label takes 9 characters, so the name is read from column 9, at most 8 wide
      // and padded with blanks.
      library = trimmed(line.substr(9, 8));
      inTable = false;
    } else if (line.empty() || line[0] == '=') {
      inTable = false;
    } else if (line.rfind("-----", 0) == 0) {
      inTable = true;
    } else if (inTable && line.size() >= 32) {
      // The name is cut by its 12 columns and only the rest is split at blanks. The length check
      // in the condition keeps substr(12) within the line. A row becomes, for example,
      // "GAMES/NINE.ZIP 9 800".
      std::istringstream numbers(line.substr(12));
      long downloads = 0, age = 0;
      numbers >> downloads >> age;
      out.push_back(library + "/" + trimmed(line.substr(0, 12)) + " " + std::to_string(downloads) +
                    " " + std::to_string(age));
    }
  }
  return out;
}

std::vector<std::string> previewCandidates(const std::string& dir,
                                           const std::vector<std::string>& limits) {
  std::vector<std::string> args = {"preview", "--format", "json"};
  args.insert(args.end(), limits.begin(), limits.end());
  RunResult r = runIn(dir, "shelf", args);
  EXPECT_EQ(0, r.exitCode) << r.err;
  return previewCandidatesOf(r.out);
}

// Keeps the document's order, so comparing the result with shSwCandidates checks the order of the
// candidates as well. A key that is absent makes the script fail, which python() reports.
std::vector<std::string> previewCandidatesOf(const std::string& json) {
  return lines(python(
      "import json,sys\n"
      "for c in json.load(open(sys.argv[1]))['candidates']:\n"
      "  print('%s/%s %d %d' % (c['library'], c['file'], c['downloads'], c['age_days']))\n",
      json));
}

std::map<std::string, std::vector<std::string>> databases(const std::string& dir) {
  std::map<std::string, std::vector<std::string>> saved;
  for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
    saved[name] = reliability::savedRecords(dir + "/" + name);
  }
  return saved;
}

// For comparisons after a restore, where the same records may stand in another insertion order.
// The loop binds by reference, so the saved vectors themselves are sorted.
std::map<std::string, std::vector<std::string>> sortedDatabases(const std::string& dir) {
  auto saved = databases(dir);
  for (auto& [name, records] : saved) std::sort(records.begin(), records.end());
  return saved;
}

// Paths are relative to the BBS, so one without a slash lies at its top: "GALFILF.DAT" is dropped
// and "GAMES/TEN.ZIP" kept. Entries that the snapshot gives as "/" are dropped too.
std::map<std::string, std::string> diskFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : reliability::snapshot(dir)) {
    if (path.find('/') != std::string::npos && bytes != "/") files[path] = bytes;
  }
  return files;
}

std::map<std::string, std::string> filesAndRecords(const std::string& root) {
  auto files = reliability::snapshot(root);
  std::erase_if(files, [](const auto& entry) {
    return entry.first.ends_with("-wal") || entry.first.ends_with("-shm");
  });
  return files;
}

// The error code makes a quarantine that does not exist give an empty list instead of an
// exception. The reverse iterators sort paths in descending order, which is newest first as long
// as run names sort by time.
std::vector<std::string> runsWithManifest(const std::string& dir) {
  std::vector<std::string> runs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (std::filesystem::exists(entry.path() / "manifest.json")) runs.push_back(entry.path());
  }
  std::sort(runs.rbegin(), runs.rend());
  return runs;
}

// The pause variable carries the point and the path of the "go" file; the arrival mark is looked
// for beside it, as "go.reached". Output goes to files, so a stopped process cannot block on a
// full pipe that nobody reads.
PausedShelf::PausedShelf(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& point) {
  std::vector<std::string> argv = {SHELF_HOOKED};
  argv.insert(argv.end(), args.begin(), args.end());
  reliability::RunOptions options;
  options.dir = dir;
  options.env = {"SHELF_TEST_PAUSE=" + point + ":" + (signals_ / "go")};
  pid_ = reliability::start(argv, options, signals_ / "out", signals_ / "err");
}

// Kills and reaps a process that finish() did not, so a test that returns early on a failed
// assertion leaves none behind. This body runs before signals_ is destroyed, so the process has
// ended before its directory goes.
PausedShelf::~PausedShelf() {
  if (ended_) return;
  kill(pid_, SIGKILL);
  reliability::wait(pid_);
}

bool PausedShelf::reached() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reliability::exists(signals_ / "go.reached")) {
    siginfo_t info{};  // an end seen, not reaped: finish() reaps it
    // With WNOHANG a process still running leaves si_pid at 0, so any other value means that it
    // ended before the pause point.
    if (std::chrono::steady_clock::now() > deadline ||
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PausedShelf::go() { reliability::writeFile(signals_ / "go", ""); }

// Calling go() again after the test did so only rewrites the same empty file. The output is read
// after the wait, when it is complete, and ended_ keeps the destructor from signalling a pid that
// the system may have given to another process.
RunResult PausedShelf::finish() {
  go();
  RunResult r = reliability::wait(pid_);
  ended_ = true;
  r.out = reliability::readFile(signals_ / "out");
  r.err = reliability::readFile(signals_ / "err");
  return r;
}

// Steps through the records until library and disk name both match, and changes that one only.
// When none matches, the loop runs out and the database stays as it was, without a failure.
void setDownloads(const std::string& bbs, const std::string& library, const std::string& disk,
                  const std::string& downloads) {
  recman::Handle h = 0;
  ASSERT_EQ(recman::kOk, recman::open(bbs + "/GALFILF.DAT", &h));
  std::vector<uint8_t> data(2048);
  size_t length = 0;
  for (recman::Status s = recman::step(h, recman::kStepFirst, data, &length); s == recman::kOk;
       s = recman::step(h, recman::kStepNext, data, &length)) {
    const std::string record(reinterpret_cast<const char*>(data.data()), length);
    if (reliability::field(record, 0, 9) != library || reliability::field(record, 9, 13) != disk) {
      continue;
    }
    // The count is text in 10 bytes from offset 30. Clearing them first leaves no digits of a
    // longer old count: "77" is followed by eight NULs. `downloads` must therefore have at most 10
    // characters.
    std::fill(data.begin() + 30, data.begin() + 40, 0);
    std::copy(downloads.begin(), downloads.end(), data.begin() + 30);
    ASSERT_EQ(recman::kOk, recman::update(h, std::span(data.data(), length)));
    break;
  }
  recman::close(h);
}

}  // namespace shelftest
