// The command lines of all four programs side by side, as a new sysop types
// them: values attached and separate, help on every command, the version,
// an unknown option, a bad limit, faults that come from the system, and
// sh_sw's help where the BBS directory has no SH_SW.TXT. Each program's own
// tests hold the rest of its command line.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Where a form runs: a sample BBS, an empty directory, or an empty
// directory with sh_sw run from an installed tree (bin/ beside
// share/doc/shelf-sweeper/SH_SW.TXT).
enum class Place { kBbs, kEmpty, kInstalled };

struct Form {
  std::string program;
  std::vector<std::string> args;
  Place place;
  int code;
  std::string out;  // a piece of standard output
  std::string err;  // the whole of standard error
  std::string absent = "";  // a piece standard output must not hold
  std::string shape = "";   // a pattern a line of standard output matches
};

// Copies the first file of the first library directory over the second, so
// that the BBS holds one set of identical files.
void makeOneDuplicate(const fs::path& bbs) {
  std::vector<fs::path> directories;
  for (const auto& entry : fs::directory_iterator(bbs)) {
    if (entry.is_directory()) directories.push_back(entry.path());
  }
  ASSERT_FALSE(directories.empty());
  std::sort(directories.begin(), directories.end());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directories[0])) files.push_back(entry.path());
  ASSERT_LE(2u, files.size()) << directories[0];
  std::sort(files.begin(), files.end());
  fs::copy_file(files[0], files[1], fs::copy_options::overwrite_existing);
}

class ToolsCommandLine : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_tools_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    fs::create_directories(dir_ / "empty");
    ProgramRun made = runProgram(SHSW_BIN_DIR "/mkbbs", {"mkbbs", "--files", "40", "bbs"},
                                 dir_.string());
    ASSERT_EQ(0, made.exitCode) << made.err;
    makeOneDuplicate(dir_ / "bbs");
    std::ofstream(dir_ / "bbs/stray.toml") << "# nightly\nage = 365\n[sweep]\nquarantine = \"q\"\n";
    fs::create_directories(dir_ / "inst/bin");
    fs::create_directories(dir_ / "inst/share/doc/shelf-sweeper");
    fs::copy_file(SHSW_BIN_DIR "/sh_sw", dir_ / "inst/bin/sh_sw");
    fs::copy_file(fs::path(SHSW_SOURCE_DIR) / "SH_SW.TXT",
                  dir_ / "inst/share/doc/shelf-sweeper/SH_SW.TXT");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramRun run(const Form& f) {
    std::vector<std::string> argv = f.args;
    argv.insert(argv.begin(), f.program);
    const std::string path = f.place == Place::kInstalled ? (dir_ / "inst/bin" / f.program).string()
                                                          : SHSW_BIN_DIR "/" + f.program;
    const fs::path in = dir_ / (f.place == Place::kBbs ? "bbs" : "empty");
    return runProgram(path, argv, in.string());
  }

  fs::path dir_;
};

std::string label(const Form& f) {
  std::string text = f.program;
  for (const std::string& a : f.args) text += " '" + a + "'";
  return text;
}

// The forms that differ from tool to tool, or did.
std::vector<Form> forms() {
  const std::string version = std::string(" ") + SHSW_VERSION + "\n";
  const char* hint = " >>> For HELP enter command by itself or use '-?' option.\n\n";
  const char* candidates = "LIBRARY";  // the heading of preview's table
  return {
      // Values attached and separate, short and long.
      {"sh_sw", {"-d", "-A30"}, Place::kBbs, 0, "", ""},
      {"sh_sw", {"-d", "-A", "30"}, Place::kBbs, 0, "", ""},
      {"shelf", {"preview", "-A365"}, Place::kBbs, 0, candidates, ""},
      {"shelf", {"preview", "-A", "365", "-D5"}, Place::kBbs, 0, candidates, ""},
      {"shelf", {"preview", "--format=csv"}, Place::kBbs, 0, "type,library,", ""},
      {"shelf", {"preview", "--format", "csv"}, Place::kBbs, 0, "type,library,", ""},
      {"mkbbs", {"--files=10", "made1"}, Place::kEmpty, 0, "", ""},
      {"mkbbs", {"--files", "10", "made2"}, Place::kEmpty, 0, "", ""},
      {"recutil", {"save", "GALFILF.DAT", "-", "1"}, Place::kBbs, 0, "", ""},
      {"recutil", {"compact", "GALFILK.DAT", "--key=1"}, Place::kBbs, 0, "", ""},
      {"recutil", {"compact", "GALFILK.DAT", "--key", "1"}, Place::kBbs, 0, "", ""},
      // The version of each of our tools; sh_sw has no such option.
      {"shelf", {"--version"}, Place::kEmpty, 0, "shelf" + version, ""},
      {"recutil", {"--version"}, Place::kEmpty, 0, "recutil" + version, ""},
      {"mkbbs", {"--version"}, Place::kEmpty, 0, "mkbbs" + version, ""},
      // An unknown option, named, with the way to the help.
      {"shelf", {"--bogus"}, Place::kBbs, 1, "", "shelf: unknown option --bogus\ntry 'shelf --help'\n"},
      {"shelf", {"restore", "--bogus"}, Place::kBbs, 1, "",
       "shelf: unknown option --bogus\ntry 'shelf restore --help'\n"},
      {"recutil", {"--bogus"}, Place::kBbs, 1, "", "recutil: unknown option --bogus\ntry 'recutil --help'\n"},
      {"recutil", {"stat", "--bogus"}, Place::kBbs, 1, "",
       "recutil: unknown option --bogus\ntry 'recutil stat --help'\n"},
      {"mkbbs", {"--bogus"}, Place::kEmpty, 1, "", "mkbbs: unknown option --bogus\ntry 'mkbbs --help'\n"},
      // ... also where a value follows it, which would otherwise be named as
      // an argument not expected.
      {"shelf", {"preview", "--days", "365"}, Place::kBbs, 1, "",
       "shelf: unknown option --days\ntry 'shelf preview --help'\n"},
      {"recutil", {"compact", "GALFILK.DAT", "--keys", "1"}, Place::kBbs, 1, "",
       "recutil: unknown option --keys\ntry 'recutil compact --help'\n"},
      {"mkbbs", {"--file", "10", "made4"}, Place::kEmpty, 1, "",
       "mkbbs: unknown option --file\ntry 'mkbbs --help'\n"},
      // -C before the command or after it.
      {"shelf", {"restore", "-C", "../bbs", "/no/such/run"}, Place::kEmpty, 2, "",
       "shelf: /no/such/run: No such file or directory\n"},
      {"shelf", {"preview", "-C", "../bbs", "-A", "365"}, Place::kEmpty, 0, candidates, ""},
      {"shelf", {"preview", "-C", "/no/such/dir"}, Place::kEmpty, 2, "",
       "shelf: /no/such/dir: No such file or directory\n"},
      // A policy key before any table heading is named as such.
      {"shelf", {"run", "--check", "--config", "stray.toml"}, Place::kBbs, 1, "",
       "shelf: stray.toml:2: key age outside any table (it belongs under [sweep])\n"},
      // One set in the singular, its dates as every table of shelf writes them.
      {"shelf", {"duplicates"}, Place::kBbs, 0, "\n1 set of identical files; 1 extra copy holds ", "",
       "/", R"(^ +1  \S+ +\S+ +\d+  \d{4}-\d\d-\d\d +\d+ +\d+  keep$)"},
      {"sh_sw", {"-z"}, Place::kBbs, 3, "sh_sw: illegal option -- z\n", hint},
      // A bad limit: one rule for -A and -D in every tool.
      {"shelf", {"preview", "-A", "40000"}, Place::kBbs, 1, "",
       "shelf: -A: needs a number of days from 0 to 32767, not '40000'\ntry 'shelf preview --help'\n"},
      {"shelf", {"sweep", "-D-1", "--quarantine", "q"}, Place::kBbs, 1, "",
       "shelf: -D: needs a number of downloads from 0 to 32767, not '-1'\ntry 'shelf sweep --help'\n"},
      {"sh_sw", {"-d", "-A", "40000"}, Place::kBbs, 3,
       "ERROR:  -A needs a number of days from 0 to 32767!\n", hint},
      {"mkbbs", {"--files=1x", "made3"}, Place::kEmpty, 1, "",
       "mkbbs: --files: needs a whole number from 0 to 10000000, not '1x'\ntry 'mkbbs --help'\n"},
      // Faults from the system carry its reason.
      {"recutil", {"backup", "GALFILF.DAT", "/no/such/dir/GALFILF.DAT"}, Place::kBbs, 2, "",
       "recutil: GALFILF.DAT: backup to /no/such/dir/GALFILF.DAT: status 25 (create error): "
       "/no/such/dir: No such file or directory\n"},
      {"shelf", {"restore", "/no/such/run"}, Place::kBbs, 2, "",
       "shelf: /no/such/run: No such file or directory\n"},
      // sh_sw's help where the directory has no SH_SW.TXT: the installed
      // copy, and only where there is none the error.
      {"sh_sw", {"-?"}, Place::kInstalled, 3, "SH_SW - Shelf Sweeper", ""},
      {"sh_sw", {"-?"}, Place::kEmpty, 1, "", "\nERROR:  Help file (SH_SW.TXT) not found!\n"},
      {"sh_sw", {"-?"}, Place::kBbs, 3, "SH_SW - Shelf Sweeper", ""},
  };
}

// -h and --help on each tool and on every one of its commands.
std::vector<Form> helpForms() {
  const std::vector<std::vector<std::string>> commands = {
      {"shelf"}, {"shelf", "preview"}, {"shelf", "sweep"}, {"shelf", "restore"},
      {"shelf", "quarantine"}, {"shelf", "quarantine", "list"}, {"shelf", "quarantine", "purge"},
      {"shelf", "orphans"}, {"shelf", "run"}, {"shelf", "plan"}, {"shelf", "duplicates"},
      {"recutil"}, {"recutil", "create"}, {"recutil", "load"}, {"recutil", "save"},
      {"recutil", "stat"}, {"recutil", "check"}, {"recutil", "backup"}, {"recutil", "describe"},
      {"recutil", "compact"}, {"recutil", "import"}, {"mkbbs"},
  };
  std::vector<Form> out;
  for (const auto& command : commands) {
    std::string usage = "Usage: " + command[0];
    for (size_t i = 1; i < command.size(); ++i) usage += " " + command[i];
    // A command's help does not send the reader to 'TOOL COMMAND --help'.
    const std::string toolFooter = command.size() > 1 ? "'" + command[0] + " COMMAND --help'" : "";
    for (const char* flag : {"-h", "--help"}) {
      std::vector<std::string> args(command.begin() + 1, command.end());
      args.push_back(flag);
      out.push_back({command[0], args, Place::kBbs, 0, usage + " [OPTIONS]", "", toolFooter});
    }
  }
  return out;
}

TEST_F(ToolsCommandLine, EachFormEndsWithItsCodeAndMessage) {
  std::vector<Form> all = forms();
  for (const Form& f : helpForms()) all.push_back(f);
  for (const Form& f : all) {
    const ProgramRun r = run(f);
    EXPECT_EQ(f.code, r.exitCode) << label(f) << "\n" << r.err;
    EXPECT_EQ(f.err, r.err) << label(f);
    EXPECT_NE(std::string::npos, r.out.find(f.out)) << label(f) << "\n" << r.out;
    if (!f.absent.empty()) {
      EXPECT_EQ(std::string::npos, r.out.find(f.absent)) << label(f) << "\n" << r.out;
    }
    if (!f.shape.empty()) {
      EXPECT_TRUE(std::regex_search(r.out, std::regex(f.shape, std::regex::multiline)))
          << label(f) << "\n" << r.out;
    }
  }
  // mkbbs made what it was asked for, either way the value was given.
  for (const char* made : {"made1", "made2"}) {
    EXPECT_TRUE(fs::exists(dir_ / "empty" / made / "GALFILF.DAT")) << made;
  }
  EXPECT_FALSE(fs::exists(dir_ / "empty/made3"));
  EXPECT_FALSE(fs::exists(dir_ / "empty/made4"));
}

}  // namespace
