/*
 * Drives readCommandLine with one argument list at a time and checks the exit code, the settled
 * switches and the exact text on both output streams. The fixture moves the process into a fresh
 * directory for each test, because the help file, the report file and the protected database names
 * are resolved against the current directory. Its read helper resets the process-wide scanner and
 * leaves the captured output in the fixture. The sweep itself is not run: kRunSweep means that the
 * switches were accepted.
 */
#include "cli/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/option_scanner.h"

namespace {

namespace fs = std::filesystem;

// Runs each case in a fresh temporary directory that holds a help file.
class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_cli_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
    std::ofstream("SH_SW.TXT") << "help text\n";
  }
  void TearDown() override {
    // Leave the directory before deleting it; otherwise the next SetUp would ask for a current
    // path that no longer exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // Reads the command line `args` (without the program name); returns the
  // exit code or kRunSweep, with what was written to stdout and stderr.
  int read(std::vector<const char*> args, SweepOptions* options) {
    // Each call builds a new vector that may land at the address of the last one, and the scanner
    // would then carry on from its old position.
    resetOptionScanner();
    args.insert(args.begin(), "sh_sw");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = readCommandLine(static_cast<int>(args.size()), args.data(), options);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return code;
  }

  fs::path dir_, old_;
  std::string out_, err_;
};

// The settled switches as one text: d a t L K flags, then A= and D=.
std::string describe(const SweepOptions& o) {
  return std::to_string(o.showDownloads) + std::to_string(o.showAges) +
         std::to_string(o.showTotals) + std::to_string(o.listMode) +
         std::to_string(o.killFiles) + " A=" + std::to_string(o.ageLimit) +
         " D=" + std::to_string(o.downloadLimit);
}

// Accepted lines must print nothing and, without -o, report to standard output. A repeated limit
// replaces the earlier one, so 5 then 7 leaves 7. The -i and -x rows prove acceptance alone, since
// describe does not show their texts.
TEST_F(CommandLineTest, SettlesTheSwitches) {
  static const struct {
    std::vector<const char*> args;
    const char* settled;
  } cases[] = {
      {{"-d"}, "10000 A=0 D=0"},
      {{"-a"}, "01000 A=0 D=0"},
      {{"-t"}, "00100 A=0 D=0"},
      {{"-L", "x"}, "00010 A=0 D=0"},
      {{"-K"}, "00001 A=0 D=0"},
      {{"-dat", "-D", "5", "-A", "365"}, "11100 A=365 D=5"},
      {{"/d", "/a", "/t", "/D5", "/A365"}, "11100 A=365 D=5"},
      {{"-K", "-A", "730", "-D", "3"}, "00001 A=730 D=3"},
      {{"-LK", "-A", "365"}, "00010 A=365 D=0"},  // "K" is the text of -L
      {{"-L", "x", "-K"}, "00011 A=0 D=0"},
      {{"-d", "-A", "32767", "-D", "32767"}, "10000 A=32767 D=32767"},
      {{"-d", "-A", " +30", "-D", "\t007"}, "10000 A=30 D=7"},
      {{"-D", "0", "-d", "-A", "0"}, "10000 A=0 D=0"},
      {{"-A", "5", "-A", "7", "-d"}, "10000 A=7 D=0"},
      {{"-i", "a", "-d"}, "10000 A=0 D=0"},
      {{"-x", "b", "-d", "-x", "c"}, "10000 A=0 D=0"},
      {{"-d", "foo", "-L", "x"}, "10000 A=0 D=0"},  // nothing after foo is read
  };
  for (const auto& c : cases) {
    SweepOptions options;
    EXPECT_EQ(kRunSweep, read(c.args, &options)) << c.args[0] << ' ' << err_;
    EXPECT_EQ(c.settled, describe(options)) << c.args[0];
    EXPECT_EQ(stdout, options.reportStream);
    EXPECT_EQ("", out_ + err_);
  }
}

// The message depends on which option of a forbidden pair comes last: -L after -d gives the
// combined text, while -d after -L names -d. The row with -: expects no message because ':' occurs
// in the option string, so the scanner returns it without complaint.
TEST_F(CommandLineTest, UsageFaultsEndWithCodeThree) {
  static const struct {
    std::vector<const char*> args;
    const char* out;
  } cases[] = {
      {{"-d", "-L", "x"}, "ERROR:  (-a|-d|-t) and -L found!\n"},
      {{"-t", "-a", "-L", "x"}, "ERROR:  (-a|-d|-t) and -L found!\n"},
      {{"-L", "x", "-a"}, "ERROR:  -a and -L found!\n"},
      {{"-L", "x", "-d"}, "ERROR:  -d and -L found!\n"},
      {{"-L", "x", "-t"}, "ERROR:  -t and -L found!\n"},
      {{"-i", "a", "-x", "b"}, "ERROR:  -i and -x found!\n"},
      {{"-x", "b", "-i", "a"}, "ERROR:  -i and -x found!\n"},
      {{"-z", "-d"}, "sh_sw: illegal option -- z\n"},
      {{"-d", "-A"}, "sh_sw: option requires an argument -- A\n"},
      {{"-d", "-:"}, ""},
      {{"-d", "-c"}, "sh_sw: illegal option -- c\n"},
  };
  for (const auto& c : cases) {
    SweepOptions options;
    EXPECT_EQ(3, read(c.args, &options)) << c.args[0] << ' ' << c.args[1];
    EXPECT_EQ(c.out, out_) << c.args[0] << ' ' << c.args[1];
    EXPECT_EQ(" >>> For HELP enter command by itself or use '-?' option.\n\n", err_);
  }
}

// 32767 is the largest accepted limit, so 32768 is the nearest fault above it. Cut to 16 bits,
// 40000 would become 40000 - 65536 = -25536 and 65536 would become 0.
TEST_F(CommandLineTest, LimitThatIsNotANumberFrom0To32767IsAUsageFault) {
  // Read as the low 16 bits, 40000 would be a negative age limit that every
  // file passes, and "abc" no limit at all: -K would remove everything.
  const char* const ageError = "ERROR:  -A needs a number of days from 0 to 32767!\n";
  const char* const downloadError = "ERROR:  -D needs a number of downloads from 0 to 32767!\n";
  static const struct {
    std::vector<const char*> args;
    const char* out;
  } cases[] = {
      {{"-K", "-A", "40000"}, ageError},
      {{"-K", "-A", "99999999999"}, ageError},
      {{"-K", "-A", "1y"}, ageError},
      {{"-K", "-A", "abc"}, ageError},
      {{"-K", "-A", "-5"}, ageError},
      {{"-K", "-A", ""}, ageError},
      {{"-K", "-A32768"}, ageError},
      {{"-A", "30 days", "-K"}, ageError},  // before any work is asked for
      {{"-K", "-D", "65536"}, downloadError},
      {{"-K", "-D", "x"}, downloadError},
      {{"-K", "-D", "5", "-A", "1", "-D", "+-5"}, downloadError},
      {{"-d", "-o", "rep.txt", "-D", "1.5"}, downloadError},
      {{"-D", "3x", "-?"}, downloadError},  // the fault comes first
  };
  for (const auto& c : cases) {
    SweepOptions options;
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    EXPECT_EQ(3, read(c.args, &options)) << label;
    EXPECT_EQ(c.out, out_) << label;
    EXPECT_EQ(" >>> For HELP enter command by itself or use '-?' option.\n\n", err_) << label;
  }
  // The row with -o fails at -D inside the option loop, before the report file would be opened.
  EXPECT_FALSE(fs::exists("rep.txt"));
}

// The scanner leaves optionIndex on the word that stopped it. In the row with x the program name
// is word 0 and x is word 4 of 7, so 4 < 7 is a fault and the message quotes word 4.
TEST_F(CommandLineTest, RemovalWithWordsThatWereNotReadIsAUsageFault) {
  // The options end at the first word that is not an option; a report may
  // ignore the rest, a removal must not (the age limit would be dropped).
  static const struct {
    std::vector<const char*> args;
    const char* word;
  } cases[] = {
      {{"-K", "-d", "-D", "5", "--age", "365"}, "--age"},
      {{"-K", "-D", "5", "x", "-A", "365"}, "x"},
      {{"-K", "-D", "5", "-", "A", "365"}, "-"},
      {{"-K", "-D", "5", "--", "-A", "365"}, "--"},
      {{"-K", "-A", "365", "-D", "5", "report.txt"}, "report.txt"},
      {{"-dK", "-A", "365", "/", "-D", "5"}, "/"},
      {{"-K", "-A", "365", "-o", "rep.txt", "junk"}, "junk"},
  };
  for (const auto& c : cases) {
    SweepOptions options;
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    EXPECT_EQ(3, read(c.args, &options)) << label;
    EXPECT_EQ(std::string("ERROR:  -K needs every option to be read; it stopped at '") + c.word +
                  "'!\n",
              out_)
        << label;
    EXPECT_EQ(" >>> For HELP enter command by itself or use '-?' option.\n\n", err_) << label;
  }
  EXPECT_FALSE(fs::exists("rep.txt"));
  // Without -K the rule of the options stands; with every word read, -K runs.
  SweepOptions options;
  EXPECT_EQ(kRunSweep, read({"-d", "-D", "5", "--age", "365"}, &options));
  EXPECT_EQ("10000 A=0 D=5", describe(options));
  // The scanner steps over an empty argument, so the index reaches 7, the argument count, and no
  // word counts as unread.
  EXPECT_EQ(kRunSweep, read({"-K", "-D", "5", "-A", "365", ""}, &options));
  EXPECT_EQ("00001 A=365 D=5", describe(options));
}

// Either the loop ends without a work option, or -? returns at once, even after -d. In the rows
// with foo and --, the scan stops before it reaches -d.
TEST_F(CommandLineTest, NoWorkShowsTheFullHelp) {
  static const std::vector<const char*> cases[] = {
      {}, {"-A", "30"}, {"-o", "rep.txt"}, {"-i", "x"}, {"foo", "-d"}, {"-?"}, {"-d", "-?"},
      {"-D", "5", "--", "-d"},
  };
  for (const auto& args : cases) {
    SweepOptions options;
    EXPECT_EQ(3, read(args, &options)) << args.size();
    EXPECT_EQ("help text\n\n\nUse \"SH_SW | MORE\" to view help one page at a time.\n\n", out_);
    EXPECT_EQ("", err_);
  }
  EXPECT_FALSE(fs::exists("rep.txt"));
}

// Code 1 also depends on pc::openInstalledDoc finding no readable copy, as showHelp tries it
// second.
TEST_F(CommandLineTest, MissingHelpFileEndsWithCodeOne) {
  fs::remove("SH_SW.TXT");
  SweepOptions options;
  EXPECT_EQ(1, read({"-?"}, &options));
  EXPECT_EQ("", out_);
  EXPECT_EQ("\nERROR:  Help file (SH_SW.TXT) not found!\n", err_);
  EXPECT_EQ(1, read({"-A", "30"}, &options));
}

TEST_F(CommandLineTest, HelpFileFoundInAnyCase) {
  fs::rename("SH_SW.TXT", "sh_sw.txt");
  SweepOptions options;
  EXPECT_EQ(3, read({"-?"}, &options));
  EXPECT_EQ("help text\n", out_.substr(0, 10));
}

// The 211 bytes exceed the 79-byte buffer of the reader, so they arrive as 79, 79 and 53 and must
// be joined without loss.
TEST_F(CommandLineTest, HelpTextCopiedByteForByte) {
  // Long lines, a missing final line end, CR LF and a zero byte all pass
  // through unchanged.
  std::string text(200, 'x');
  text += "\r\nshort\n";
  // The length is given because a plain literal would end at the zero byte.
  text += std::string("a\0b", 3);
  std::ofstream("SH_SW.TXT", std::ios::binary | std::ios::trunc) << text;
  SweepOptions options;
  EXPECT_EQ(3, read({"-?"}, &options));
  EXPECT_EQ(text + "\n\nUse \"SH_SW | MORE\" to view help one page at a time.\n\n", out_);
}

TEST_F(CommandLineTest, ReportFileIsOpenedEmpty) {
  std::ofstream("rep.txt") << "old report\n";
  SweepOptions options;
  ASSERT_EQ(kRunSweep, read({"-d", "-o", "rep.txt"}, &options));
  ASSERT_NE(nullptr, options.reportStream);
  EXPECT_NE(stdout, options.reportStream);
  std::fputs("new\n", options.reportStream);
  // The stream is left open for the caller; closing it flushes the text before the file is read
  // back.
  std::fclose(options.reportStream);
  std::ifstream in("rep.txt");
  EXPECT_EQ("new\n", std::string(std::istreambuf_iterator<char>(in), {}));
}

// A name is refused for a missing directory, for being a directory, or for naming a database file
// here. The path sub/../galfill.dat splits into sub/../, which is the current directory, and
// galfill.dat, which matches in any case.
TEST_F(CommandLineTest, ReportFileThatCannotBeOpened) {
  fs::create_directory("sub");
  std::ofstream("GALFILL.DAT") << "library records";
  static const char* const names[] = {
      "nodir/rep.txt", "GALFILF.DAT", "galfilf.dat", "./GalFilK.dat", "GALFILL.DAT",
      "sub/../galfill.dat", "sub\\..\\GALFILF.DAT", "sub", "GALFILF.DAT\\",
  };
  for (const char* name : names) {
    SweepOptions options;
    EXPECT_EQ(4, read({"-d", "-o", name}, &options)) << name;
    EXPECT_EQ(std::string("ERROR:  could not open ") + name + " for write!\n", out_);
    EXPECT_EQ("", err_);
  }
  // Opening with mode w would have emptied this file, so the refusal has to come before the open.
  std::ifstream in("GALFILL.DAT");
  EXPECT_EQ("library records", std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_FALSE(fs::exists("GALFILF.DAT"));
  EXPECT_FALSE(fs::exists("galfilf.dat"));
  EXPECT_FALSE(fs::exists("GalFilK.dat"));
}

// The last component matches, but its directory part, sub/, is not the current directory.
TEST_F(CommandLineTest, ReportBesideADatabaseFileElsewhereIsAllowed) {
  // Only the database files of the current directory are protected.
  fs::create_directory("sub");
  SweepOptions options;
  ASSERT_EQ(kRunSweep, read({"-d", "-o", "sub/GALFILF.DAT"}, &options)) << out_;
  std::fclose(options.reportStream);
  EXPECT_TRUE(fs::exists("sub/GALFILF.DAT"));
}

}  // namespace
