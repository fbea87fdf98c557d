// shelf find: which quarantine run holds a file, for the sysop whose user
// asks where FOO.ZIP went. Reads the manifests only; changes nothing.
#include <cstdio>
#include <memory>

#include "tools/shelf/commands.h"
#include "tools/shelf/output.h"
#include "tools/shelf/quarantined_files.h"

namespace shelf {
namespace {

// Turns a command line into a FindSettings and, once parsing is done, into one search. defineFind
// binds the options to the settings and returns an action; that action runs find, which settles
// the quarantine directories, has findQuarantined match the patterns there and writes the report.
// Faults leave through failure(), apart from the code for an empty result.
constexpr char kFindHelp[] =
    "Searches every run of the quarantines (each --quarantine QDIR, or the one\n"
    "shelf.toml names) for the files whose LIBRARY/NAME or NAME one of the\n"
    "PATTERNs matches: shell patterns (*, ?, [...]) without regard to case, as\n"
    "DOS matches names, so that 'doom*' finds GAMES/DOOM2.ZIP. Lists each with\n"
    "its downloads, stored date and bytes, when its run was swept and how (the\n"
    "limits, a plan and its budget, or the policy), its state (in the\n"
    "quarantine, restored, ...) and its run, for 'shelf restore RUN PATTERN'.\n"
    "Purged runs are gone and find nothing.\n"
    "\n"
    "Exit codes, as grep's: 0 something found, 1 nothing found, 2 a fault\n"
    "(a usage fault too).";

// As grep's: nothing matched, which is not a fault.
constexpr int kNothingFound = 1;

struct FindSettings {
  std::vector<std::string> patterns;
  std::vector<std::string> quarantines;
  Format format = Format::kText;
};

int find(const FindSettings& settings) {
  std::vector<std::string> dirs;
  std::string error;
  if (!quarantinesToSearch(settings.quarantines, &dirs, &error)) return failure(error);
  FoundFiles found;
  if (!findQuarantined(dirs, settings.patterns, &found, &error)) return failure(error);
  // Only the text format answers an empty result with a sentence on standard error; another format
  // goes on to foundFilesReport, so its reader still gets a report, with the same exit code.
  if (found.files.empty() && settings.format == Format::kText) {
    std::string patterns, places;
    for (const std::string& p : settings.patterns) patterns += (patterns.empty() ? "'" : " '") + p + "'";
    for (const std::string& d : dirs) places += (places.empty() ? "" : ", ") + d;
    std::fprintf(stderr, "shelf: no file in %s matches %s\n", places.c_str(), patterns.c_str());
    return kNothingFound;
  }
  // A report that could not be written is a fault even when files were found.
  if (!writeOut(foundFilesReport(found, settings.format))) {
    return failure("standard output: write failed");
  }
  return found.files.empty() ? kNothingFound : kDone;
}

}  // namespace

Action defineFind(CLI::App& command) {
  // Parsing fills these fields after this function has returned, so the settings live on the heap
  // and the action's copy of the pointer keeps them alive.
  auto settings = std::make_shared<FindSettings>();
  command.footer(kFindHelp);
  command.add_option("patterns", settings->patterns, "NAME or LIBRARY/NAME shell patterns")
      ->type_name("PATTERN")
      ->required();
  // One value per --quarantine: otherwise the vector option would also swallow the patterns after
  // it, as in --quarantine q1 'doom*'.
  command.add_option("--quarantine", settings->quarantines, "search this quarantine (again: also that one)")
      ->type_name("QDIR")
      ->allow_extra_args(false);
  addFormatOption(command, &settings->format);
  return [settings] { return find(*settings); };
}

}  // namespace shelf
