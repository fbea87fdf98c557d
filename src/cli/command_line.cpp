// The command line: the option loop, the help display and the report file.
#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbs/own_files.h"
#include "cli/option_scanner.h"
#include "common/decimal_text.h"
#include "dosfile/dos_file.h"
#include "pc/dos_files.h"
#include "pc/dos_names.h"
#include "pc/installed_files.h"
#include "recman/database_file.h"

namespace {

// What the option loop remembers beyond the switches.
struct SeenOptions {
  bool work = false;       // one of -a, -d, -t, -L, -K
  bool listText = false;   // -L
  bool showText = false;   // -a, -d or -t
  bool includeText = false;  // -i
  bool excludeText = false;  // -x
  const char* outputName = nullptr;  // -o
};

// True when `name` is a database file, which the report must never empty:
// one of the BBS's databases or their journals in the current directory
// (whether or not it exists yet, through any spelling, case or link), or a
// file that is a database of ours or of the DOS record manager anywhere.
bool namesDatabaseFile(const char* name) {
  std::string path = name;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  pc::FileIdentity identity;
  if (pc::identifyDosFile(path.c_str(), &identity) &&
      BbsOwnFiles(".").matchDatabase(identity) != nullptr) {
    return true;
  }
  const std::string host = pc::hostPath(name);
  if (recman::databaseFileAt(host) != recman::DatabaseFile::kNone) return true;
  // Only a regular file is read: opening a named pipe would wait for a writer.
  return pc::dosIsRegularFile(name) && !dosfile::identify(host).empty();
}

// Opens the -o file for the report. Null, after the message, when it
// cannot be opened or is a database file (which would be emptied).
FILE* openReport(const char* name) {
  FILE* stream = namesDatabaseFile(name) ? nullptr : pc::dosOpenStream(name, "w");
  if (stream == nullptr) std::printf("ERROR:  could not open %s for write!\n", name);
  return stream;
}

// A usage fault (a forbidden pair of options, a limit that is not a
// number): the hint, then the error text.
int usageFault(const char* message) {
  showHelp(0);
  std::fputs(message, stdout);
  return 3;
}

int fullHelp() { return showHelp(1) ? 3 : 1; }

// Reads the help file in pieces of at most 79 bytes. False when it cannot
// be read (a directory of that name, say): it then counts as missing, and
// nothing of it has been shown.
bool readHelpText(FILE* file, std::string* text) {
  char piece[79];
  size_t length;
  while ((length = std::fread(piece, 1, sizeof piece, file)) > 0) text->append(piece, length);
  return std::ferror(file) == 0;
}

}  // namespace

bool showHelp(int full) {
  // Whatever is already on standard output comes before the hint.
  std::fflush(stdout);
  if (!full) {
    std::fputs(" >>> For HELP enter command by itself or use '-?' option.\n\n", stderr);
    return true;
  }
  // The BBS directory's own copy first; where there is none, the one
  // installed with the program.
  FILE* file = pc::dosOpenStream(kHelpFileName, "r");
  if (file == nullptr) file = pc::openInstalledDoc(kHelpFileName);
  std::string text;
  const bool read = file != nullptr && readHelpText(file, &text);
  if (file != nullptr) std::fclose(file);
  if (!read) {
    std::fprintf(stderr, "\nERROR:  Help file (%s) not found!\n", kHelpFileName);
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\n\nUse \"SH_SW | MORE\" to view help one page at a time.\n\n", stdout);
  return true;
}

int readCommandLine(int argc, const char* const* argv, SweepOptions* options) {
  *options = SweepOptions{};
  SeenOptions seen;
  int16_t option;
  while ((option = nextOption(argc, argv, kOptionString)) != -1) {
    switch (option) {
      case 'a':
        options->showAges = 1;
        seen.work = seen.showText = true;
        if (seen.listText) return usageFault("ERROR:  -a and -L found!\n");
        break;
      case 'd':
        options->showDownloads = 1;
        seen.work = seen.showText = true;
        if (seen.listText) return usageFault("ERROR:  -d and -L found!\n");
        break;
      case 't':
        options->showTotals = 1;
        seen.work = seen.showText = true;
        if (seen.listText) return usageFault("ERROR:  -t and -L found!\n");
        break;
      case 'L':
        options->listMode = 1;
        seen.work = seen.listText = true;
        if (seen.showText) return usageFault("ERROR:  (-a|-d|-t) and -L found!\n");
        break;
      case 'K':
        options->killFiles = 1;
        seen.work = true;
        break;
      case 'A':
        if (!readLimit(optionArgument, &options->ageLimit)) {
          return usageFault("ERROR:  -A needs a number of days from 0 to 32767!\n");
        }
        break;
      case 'D':
        if (!readLimit(optionArgument, &options->downloadLimit)) {
          return usageFault("ERROR:  -D needs a number of downloads from 0 to 32767!\n");
        }
        break;
      case 'i':
        seen.includeText = true;
        if (seen.excludeText) return usageFault("ERROR:  -i and -x found!\n");
        break;
      case 'x':
        seen.excludeText = true;
        if (seen.includeText) return usageFault("ERROR:  -i and -x found!\n");
        break;
      case 'o':
        seen.outputName = optionArgument;
        break;
      case '?':
        return fullHelp();
      default:  // an illegal letter, a missing argument ('c'), or ':'
        showHelp(0);
        return 3;
    }
  }
  // A removal must not run on a guess: a word after the end of the options
  // (--age 365, a stray word before -A) would silently drop a limit.
  if (options->killFiles && optionIndex < argc) {
    return usageFault(("ERROR:  -K needs every option to be read; it stopped at '" +
                       std::string(argv[optionIndex]) + "'!\n").c_str());
  }
  if (argc == 1 || !seen.work) return fullHelp();
  options->reportStream = stdout;
  if (seen.outputName != nullptr) {
    options->reportStream = openReport(seen.outputName);
    options->reportName = seen.outputName;
    if (options->reportStream == nullptr) return 4;
  }
  return kRunSweep;
}

void runCommandLine(int argc, const char* const* argv) {
  SweepOptions options;
  const int code = readCommandLine(argc, argv, &options);
  if (code != kRunSweep) std::exit(code);
  runSweep(options);
}
