// shelf plan: the files to remove to keep the library directories within a
// disk budget, to free a number of bytes, or to drop extra copies of
// identical files; shown, and saved for `shelf sweep --plan` with --save.
// Opens the database files read-only and writes nothing but its report and
// the saved plan.
#include <cstdio>
#include <memory>

#include "dosfile/dos_file.h"
#include "recman/database_file.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/limits.h"
#include "tools/shelf/output.h"
#include "tools/shelf/plan_command.h"
#include "tools/shelf/plan/plan.h"
#include "tools/shelf/plan/plan_file.h"
#include "tools/shelf/plan/plan_report.h"
#include "tools/shelf/plan/size_text.h"

namespace shelf {
namespace {

// Defaults and exit codes are written out by hand here, so a change to the options or codes needs
// one in this text too.
constexpr char kPlanHelp[] =
    "Chooses the files to remove so that the library directories (every regular\n"
    "file in every directory GALFILL.DAT names, orphans included) hold at most\n"
    "SIZE bytes, down to the --low SIZE once they hold more (--keep-under), or so that at\n"
    "least SIZE bytes are freed (--free). SIZE is bytes, or a whole number with\n"
    "K, M, G or T (powers of 1024): 512M, 50G. The fewest downloads per year\n"
    "since upload go first; among equals the larger file, the older, then\n"
    "library and name. Without a budget, -D and -A choose sh_sw's candidates.\n"
    "Nothing is removed: 'shelf sweep --plan PLAN.json' carries out a saved plan.\n"
    "\n"
    "Never chosen: files without a readable stored date, files younger than\n"
    "N days (--min-age, default 30), files matching a PATTERN (a shell pattern on\n"
    "LIBRARY/NAME, '*' matching '/' too, in any case), files of LIB (in any case),\n"
    "and with -D or -A files that are not sh_sw's candidates. A LIB that\n"
    "GALFILL.DAT does not hold, or a PATTERN whose library part matches none of\n"
    "its libraries, is refused (exit code 1): it would protect nothing.\n"
    "\n"
    "The BBS's own files (the databases and their journals, shelf.lock,\n"
    "shelf.toml, CATASTRO.TXT, SH_SW.TXT) and files inside a quarantine are never\n"
    "chosen; a file that other records name too is chosen only by -D and -A\n"
    "alone, and frees its bytes only with the last record naming it. A library\n"
    "whose directory is missing or holds none of its files is named; the plan\n"
    "leaves it out and exits 5 unless --force.\n"
    "\n"
    "Exit codes: 0 done, 1 usage fault, 2 failure, 5 refused by the brake, or a\n"
    "library left out, 6 the target cannot be reached (the best plan is shown;\n"
    "the bytes short are named).";

// The options write straight into this while the command line is parsed, so it must stay at one
// address until the command has run.
struct PlanCommand {
  PlanOptions options;
  // Tells --low 0 from no --low at all, which lowBytes alone cannot.
  bool lowGiven = false;
  Format format = Format::kText;
  std::string save;
};

void addPlanOptions(CLI::App& command, PlanCommand* c) {
  PlanOptions& o = c->options;
  addSizeOption(command, "--keep-under", &o.keepUnder, &o.keepUnderBytes,
                "keep the library directories at most SIZE, down to --low once above");
  addSizeOption(command, "--low", &c->lowGiven, &o.lowBytes,
                "with --keep-under: what to go down to (default the same SIZE)");
  addSizeOption(command, "--free", &o.free, &o.freeBytes, "free at least SIZE bytes");
  addLimitOptions(command, &o.limits);
  command.add_flag("--duplicates", o.duplicates,
                   "also every copy of identical files but the one kept (the most downloaded, "
                   "then the oldest)");
  toolcli::addCount(command, "--min-age", &o.minAgeDays, 32767,
                    "never files younger than N days (default 30)");
  // Each --protect takes one value and may be repeated; without allow_extra_args(false) a list
  // option would also swallow the arguments after it. The same holds for --protect-library.
  command.add_option("--protect", o.protect, "never files matching this shell pattern on LIBRARY/NAME")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  command.add_option("--protect-library", o.protectLibraries, "never files of this library")
      ->type_name("LIB")
      ->allow_extra_args(false);
  toolcli::addCount(command, "--max-library-share", &o.maxLibraryShare, 100,
                    "refuse (exit 5) a plan that takes more than N% of one library's files "
                    "(default 80)");
  toolcli::addCount(command, "--max-share", &o.maxShare, 100,
                    "or more than N% of all files (default 50)");
  command.add_flag("--force", o.force, "go on past those brakes");
  addFormatOption(command, &c->format);
  // An empty name is refused because showPlan takes an empty save for an option not given.
  command.add_option("--save", c->save, "write the plan with what it saw of each file")
      ->type_name("PLAN.json")
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? "needs a file name" : ""; },
                             ""));
}

// What the options ask for together, or why they do not go together.
std::string optionFault(PlanCommand* c) {
  PlanOptions& o = c->options;
  if (o.keepUnder && o.free) return "--keep-under and --free do not go together";
  if (c->lowGiven && !o.keepUnder) return "--low goes with --keep-under";
  // Equal marks are allowed: that is the same as leaving --low out.
  if (c->lowGiven && o.lowBytes > o.keepUnderBytes) return "--low is above --keep-under";
  // Without --low the plan goes down just to the keep-under mark. Filled in here, after the
  // checks, so that they see only what was typed.
  if (!c->lowGiven) o.lowBytes = o.keepUnderBytes;
  // With none of these there is nothing to choose files by.
  if (!o.hasBudget() && !o.hasLimits() && !o.duplicates) {
    return "a plan needs --keep-under, --free, -D, -A or --duplicates";
  }
  return "";
}

// Prints the report, then saves, then judges the target. A failed print therefore saves nothing,
// while a plan that falls short is still shown and saved.
int showPlan(const Inventory& inventory, const FrozenPlan& frozen, const PlanCommand& c) {
  if (!writeOut(planReport(inventory, frozen, c.format))) {
    return failure("standard output: write failed");
  }
  std::string error;
  // Saved with its stamp, since a sweep takes only a stamped document.
  if (!c.save.empty() && !writeFileDurably(c.save, planDocument(frozen, true), &error)) {
    return failure(error);
  }
  const Plan& plan = frozen.plan;
  if (plan.shortfall == 0) return kDone;
  std::fprintf(stderr,
               "shelf: the target cannot be reached: the plan frees %llu bytes, %llu bytes short "
               "(%s)\n",
               static_cast<unsigned long long>(plan.bytesFreed),
               static_cast<unsigned long long>(plan.shortfall),
               unchosenInWords(inventory, plan, c.options).c_str());
  return kBudgetUnreachable;
}

// Checks that need no BBS come first: the options, then whether the save path would land on a
// database file.
int plan(const CLI::App& command, PlanCommand* c) {
  if (const std::string fault = optionFault(c); !fault.empty()) return usageFault(command, fault);
  if (const std::string why = c->save.empty() ? "" : databaseAt(c->save); !why.empty()) {
    return failure(why + ": the plan is not saved there");
  }
  // runPlan calls the function before it returns, so holding the bare pointer c is enough.
  return runPlan(c->options, [c](const Inventory& inventory, const FrozenPlan& frozen) {
    return showPlan(inventory, frozen, *c);
  });
}

// One line for each library whose directory is missing or holds none of
// its files: none of them is in the plan. True when that calls for the
// brake's exit code (without `force`).
bool sayUnavailable(const Inventory& inventory, bool force) {
  // The lines are printed with force too; force only changes the ending and the result.
  bool any = false;
  for (const InventoryLibrary& l : inventory.libraries) {
    if (l.unavailable.empty()) continue;
    any = true;
    std::fprintf(stderr, "shelf: library %s: %s: its files are left alone%s\n", l.name.c_str(),
                 l.unavailable.c_str(), force ? "" : " (--force plans the rest all the same)");
  }
  return any && !force;
}

}  // namespace

// CLI11 runs the check before the function, so a text is parsed twice: once to refuse it with
// parseSize's message, once to store it. Both pointers must stay good until parsing is over.
void addSizeOption(CLI::App& command, const char* name, bool* given, uint64_t* bytes,
                   const char* help) {
  command
      .add_option_function<std::string>(
          name,
          [given, bytes](const std::string& text) {
            // The check below has accepted the same text, so no message can be lost here.
            std::string ignored;
            *given = parseSize(text, bytes, &ignored);
          },
          help)
      ->check(CLI::Validator(
          [](std::string& text) {
            uint64_t ignored = 0;
            std::string error;
            // A CLI11 validator accepts with an empty text; anything else is the error shown.
            return parseSize(text, &ignored, &error) ? std::string() : error;
          },
          ""))
      ->type_name("SIZE");
}

// Says why a file must not be written at path, or gives an empty text when nothing stands against
// it.
std::string databaseAt(const std::string& path) {
  std::string found;
  const recman::DatabaseFile kind = recman::databaseFileAt(path, &found);
  // A database was found under a path other than the one given. Tested before the kinds, so that
  // the message names both paths.
  if (kind != recman::DatabaseFile::kNone && found != path) {
    return path + " would hide the database file " + found;
  }
  if (kind == recman::DatabaseFile::kOurs) return path + " is a database file";
  if (kind == recman::DatabaseFile::kJournal) return path + " is the journal of a database file";
  if (!dosfile::identify(path).empty()) return path + " is a data file of the DOS record manager";
  return "";
}

// Settings the policy leaves out keep the defaults of PlanOptions. Force is not taken from the
// policy; a caller that wants it sets it afterwards.
PlanOptions planOptionsOf(const Policy& p) {
  PlanOptions o;
  o.limits = p.limits;
  o.keepUnder = p.keepUnder.has_value();
  o.keepUnderBytes = p.keepUnder.value_or(0);
  // The same fallback as on the command line: without a low mark, down to the keep-under mark.
  o.lowBytes = p.low.value_or(o.keepUnderBytes);
  o.free = p.freeBytes.has_value();
  o.freeBytes = p.freeBytes.value_or(0);
  o.minAgeDays = static_cast<int>(p.minAge.value_or(o.minAgeDays));
  o.protect = p.protectPatterns;
  o.protectLibraries = p.protectLibraries;
  o.duplicates = p.duplicates;
  o.maxLibraryShare = static_cast<int>(p.maxLibraryShare.value_or(o.maxLibraryShare));
  o.maxShare = static_cast<int>(p.maxShare);
  return o;
}

// The action shares ownership of the options, which keeps alive what the parser writes into after
// this returns. The command is held by reference and must outlive the action.
Action definePlan(CLI::App& command) {
  auto c = std::make_shared<PlanCommand>();
  command.footer(kPlanHelp);
  addPlanOptions(command, c.get());
  return [&command, c] { return plan(command, c.get()); };
}

// Opens the BBS, checks the protections, makes the plan and closes the BBS before anything is
// reported. Each way out after a successful open closes it.
int runPlan(const PlanOptions& options,
            const std::function<int(const Inventory&, const FrozenPlan&)>& use) {
  Bbs bbs;
  std::string error;
  if (!openBbs(true, &bbs, &error)) return failure(error);
  std::string fault;
  bool pattern = false;
  // False means that the check itself failed; a protection that matches nothing comes back as true
  // with a text in fault.
  if (!checkProtections(bbs, options.protectLibraries, options.protect, &fault, &pattern, &error)) {
    closeBbs(&bbs);
    return failure(error);
  }
  if (!fault.empty()) {
    closeBbs(&bbs);
    std::fprintf(stderr, "shelf: %s %s: nothing planned\n",
                 pattern ? "--protect" : "--protect-library", fault.c_str());
    return kUsageFault;
  }
  Inventory inventory;
  Plan plan;
  std::vector<std::string> warnings;
  const bool made = makePlan(bbs, options, &inventory, &plan, &warnings, &error);
  // Closed before the result is looked at, so that failure and success share one close.
  closeBbs(&bbs);
  if (!made) return failure(error);
  // Warnings come out ahead of a refusal, so a refused plan shows them too.
  for (const std::string& w : warnings) std::fprintf(stderr, "shelf: %s\n", w.c_str());
  // A refused plan never reaches use, so it is neither shown nor saved.
  if (!plan.refusal.empty()) {
    std::fprintf(stderr, "shelf: plan refused: %s (--force goes on)\n", plan.refusal.c_str());
    return kRefused;
  }
  const int code = use(inventory, freezePlan(plan, options));
  // sayUnavailable stands first so that its lines are printed whatever the code. Only kDone turns
  // into kRefused; a failure or an unreachable target keeps its own code.
  return sayUnavailable(inventory, options.force) && code == kDone ? kRefused : code;
}

}  // namespace shelf
