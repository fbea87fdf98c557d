// sh_sw run in a fresh directory: what it writes on each stream and the code
// it ends with, for the command lines that end before the sweep.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Starts the built program as a child process and compares its exit code, standard output and
// standard error with exact texts. Each test gets an empty temporary directory as the program's
// current one, and the help file is there just when the test puts it there. In these tests code 3
// stands for help shown or a usage fault, 1 for a missing help file and 4 for a report file that
// cannot be opened. Usage faults put their message on standard output and this hint on standard
// error.
const char kHint[] = " >>> For HELP enter command by itself or use '-?' option.\n\n";
const char kPaging[] = "\n\nUse \"SH_SW | MORE\" to view help one page at a time.\n\n";
const char kNoHelpFile[] = "\nERROR:  Help file (SH_SW.TXT) not found!\n";
// One text for each kind of bad value: too large (40000), trailing letters (1y) and no digits
// (abc).
const char kAgeError[] = "ERROR:  -A needs a number of days from 0 to 32767!\n";
const char kDownloadError[] = "ERROR:  -D needs a number of downloads from 0 to 32767!\n";

// Binary mode keeps line ends and NULs as they are. A file that cannot be opened reads as an empty
// string, so callers that care must check for that.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before a
// program is started.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class SweeperCommandLine : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/shsw_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    help_ = readFile(fs::path(SHSW_BIN_DIR) / "SH_SW.TXT");
    // An empty text would let the help comparisons pass without any help being shown.
    ASSERT_FALSE(help_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The name can be given in another case, to test how the program looks the file up.
  void addHelpFile(const char* name = "SH_SW.TXT") { writeFile(dir_ / name, help_); }

  // With oneStream, both output streams arrive in r.out in the order they were written, which two
  // separate streams cannot show.
  ProgramRun run(std::vector<std::string> args, bool oneStream = false) {
    args.insert(args.begin(), "sh_sw");
    return runProgram(SHSW_BIN_DIR "/sh_sw", args, dir_.string(), oneStream);
  }

  std::string fullHelp() const { return help_ + kPaging; }

  fs::path dir_;
  std::string help_;
};

struct Expected {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

// Quotes each argument, so that a failure message shows where one ends and the next begins.
std::string label(const std::vector<std::string>& args) {
  std::string text = "sh_sw";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

// Options that ask for no work, such as -A 30 or -o alone, show the help. So does "foo -d", while
// "-d foo" reaches the sweep in a later test: option scanning ends at the first plain word.
TEST_F(SweeperCommandLine, EndsBeforeTheSweep) {
  addHelpFile();
  const std::string help = fullHelp();
  const Expected cases[] = {
      {{}, 3, help, ""},
      {{"-A", "30"}, 3, help, ""},
      {{"-o", "rep.txt"}, 3, help, ""},
      {{"-i", "x"}, 3, help, ""},
      {{"foo", "-d"}, 3, help, ""},
      {{"-"}, 3, help, ""},
      {{"-?"}, 3, help, ""},
      {{"/?"}, 3, help, ""},
      {{"-d", "-?"}, 3, help, ""},
      {{"-d?"}, 3, help, ""},
      {{"-d", "-L", "x"}, 3, "ERROR:  (-a|-d|-t) and -L found!\n", kHint},
      {{"-L", "x", "-t"}, 3, "ERROR:  -t and -L found!\n", kHint},
      {{"-Lx", "-a"}, 3, "ERROR:  -a and -L found!\n", kHint},
      {{"-L", "x", "-d"}, 3, "ERROR:  -d and -L found!\n", kHint},
      {{"-i", "a", "-x", "b"}, 3, "ERROR:  -i and -x found!\n", kHint},
      {{"-x", "b", "-d", "-i", "a"}, 3, "ERROR:  -i and -x found!\n", kHint},
      {{"-z"}, 3, "sh_sw: illegal option -- z\n", kHint},
      {{"-d", "-k"}, 3, "sh_sw: illegal option -- k\n", kHint},
      {{"-A"}, 3, "sh_sw: option requires an argument -- A\n", kHint},
      {{"-d", "-o"}, 3, "sh_sw: option requires an argument -- o\n", kHint},
      {{"-:"}, 3, "", kHint},
      {{"-d", "-:"}, 3, "", kHint},
      // The first fault ends the run; the -? after it is never seen.
      {{"-z", "-?"}, 3, "sh_sw: illegal option -- z\n", kHint},
      // Help goes to standard output even with -o, which is not open yet.
      {{"-o", "rep.txt", "-?"}, 3, help, ""},
      {{"-K", "-A", "40000"}, 3, kAgeError, kHint},
      {{"-K", "-A", "1y", "-o", "rep.txt"}, 3, kAgeError, kHint},
      {{"-A", "abc"}, 3, kAgeError, kHint},
      {{"-d", "-D", "99999999999"}, 3, kDownloadError, kHint},
      {{"-d", "-D-1"}, 3, kDownloadError, kHint},
  };
  for (const Expected& c : cases) {
    const ProgramRun r = run(c.args);
    EXPECT_EQ(c.code, r.exitCode) << label(c.args);
    EXPECT_EQ(c.out, r.out) << label(c.args);
    EXPECT_EQ(c.err, r.err) << label(c.args);
  }
  // Several cases name rep.txt with -o; none may create it, because the command line is judged
  // before the report file is opened.
  EXPECT_FALSE(fs::exists(dir_ / "rep.txt"));
}

TEST_F(SweeperCommandLine, UsageFaultInOneStreamShowsTheHintFirst) {
  const Expected cases[] = {
      {{"-d", "-L", "x"}, 3, std::string(kHint) + "ERROR:  (-a|-d|-t) and -L found!\n", ""},
      {{"-K", "-A", "40000"}, 3, std::string(kHint) + kAgeError, ""},
      // The scanner's own message comes before the hint.
      {{"-z"}, 3, std::string("sh_sw: illegal option -- z\n") + kHint, ""},
  };
  for (const Expected& c : cases) {
    const ProgramRun r = run(c.args, true);
    EXPECT_EQ(c.code, r.exitCode) << label(c.args);
    EXPECT_EQ(c.out, r.out) << label(c.args);
  }
}

// No help file is added here. Requests for help then end with code 1, while usage faults, which do
// not need the file, keep code 3.
TEST_F(SweeperCommandLine, MissingHelpFile) {
  const Expected cases[] = {
      {{}, 1, "", kNoHelpFile},
      {{"-?"}, 1, "", kNoHelpFile},
      {{"-A", "30"}, 1, "", kNoHelpFile},
      {{"-d", "-L", "x"}, 3, "ERROR:  (-a|-d|-t) and -L found!\n", kHint},
      {{"-z"}, 3, "sh_sw: illegal option -- z\n", kHint},
  };
  for (const Expected& c : cases) {
    const ProgramRun r = run(c.args);
    EXPECT_EQ(c.code, r.exitCode) << label(c.args);
    EXPECT_EQ(c.out, r.out) << label(c.args);
    EXPECT_EQ(c.err, r.err) << label(c.args);
  }
}

TEST_F(SweeperCommandLine, HelpFileThatCannotBeReadCountsAsMissing) {
  // A directory of that name exists but cannot be read as a file, so a mere test for existence
  // would not be enough.
  fs::create_directory(dir_ / "SH_SW.TXT");
  ProgramRun r = run({"-?"});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(kNoHelpFile, r.err);
  // The directory must go first, or the file of the same name could not be written.
  fs::remove(dir_ / "SH_SW.TXT");
  if (geteuid() == 0) return;  // root reads a file without permission
  addHelpFile();
  // TearDown can still delete the file, since removal needs write permission on the directory and
  // not on the file.
  fs::permissions(dir_ / "SH_SW.TXT", fs::perms::none);
  r = run({});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(kNoHelpFile, r.err);
}

TEST_F(SweeperCommandLine, HelpFileNameMatchedAsDosDoes) {
  addHelpFile("sh_sw.txt");
  const ProgramRun r = run({"-?"});
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ(fullHelp(), r.out);
  EXPECT_EQ("", r.err);
}

TEST_F(SweeperCommandLine, ReportFileThatCannotBeOpened) {
  // The length is given because the text holds a NUL: 2 + 14 + 2 = 18 bytes.
  const std::string records("\x01\x02 file records \0\xff", 18);
  writeFile(dir_ / "GALFILF.DAT", records);
  fs::create_directory(dir_ / "lib");
  // A missing directory, a directory itself, and the database files in other cases and by other
  // paths. Opening GALFILF.DAT as a report would empty it, so it must be recognised however it is
  // spelled.
  const char* const names[] = {
      "missing/rep.txt", "GALFILF.DAT", "galfilf.dat", "./GalFilF.Dat", "lib/../GALFILF.DAT",
      "GALFILK.DAT", "galfill.dat", "lib",
  };
  for (const char* name : names) {
    const ProgramRun r = run({"-d", "-o", name});
    EXPECT_EQ(4, r.exitCode) << name;
    // The message repeats the name as typed, not a resolved path.
    EXPECT_EQ(std::string("ERROR:  could not open ") + name + " for write!\n", r.out);
    EXPECT_EQ("", r.err) << name;
  }
  EXPECT_EQ(records, readFile(dir_ / "GALFILF.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // These two are refused by name though they do not exist, and the refusal must not leave an
  // empty file behind.
  EXPECT_FALSE(fs::exists(dir_ / "GALFILK.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "galfill.dat"));
}

TEST_F(SweeperCommandLine, ReportFileOpenedBeforeTheSweep) {
  // Whatever the sweep then does, the report file was emptied or created
  // first.
  writeFile(dir_ / "old.txt", "an old report that must go\n");
  // The result is ignored: the directory holds no database, so how the sweep ends is not the point
  // here.
  run({"-d", "-o", "old.txt"});
  EXPECT_EQ(std::string::npos, readFile(dir_ / "old.txt").find("old report"));
  run({"-L", "x", "-A", "365", "-o", "list.txt"});
  EXPECT_TRUE(fs::exists(dir_ / "list.txt"));
}

TEST_F(SweeperCommandLine, WorkRequestedGoesPastTheCommandLine) {
  // These reach the sweep: none ends with a usage message or code 3.
  addHelpFile();
  // Covers the edges of what is accepted: -K alone, a limit of 0, the largest limit with a plus
  // sign, and -d, -a and -t bundled as -dat.
  const std::vector<std::string> cases[] = {
      {"-d"}, {"-d", "foo"}, {"-i", "a", "-d"}, {"-K"}, {"-D", "0", "-d"}, {"-D", "+32767", "-d"},
      {"-dat", "-D", "5", "-A", "365"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = run(args);
    // Checked by what must not happen, since without database files the sweep cannot succeed.
    EXPECT_NE(3, r.exitCode) << label(args);
    EXPECT_EQ(std::string::npos, r.err.find(kHint)) << label(args);
    EXPECT_EQ(std::string::npos, r.out.find("ERROR:")) << label(args);
  }
}

}  // namespace
