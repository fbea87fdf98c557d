// shelf plan: the files to remove to keep the library directories within a
// disk budget, to free a number of bytes, or to drop extra copies of
// identical files; shown, and saved for `shelf sweep --plan` with --save.
// Opens the database files read-only and writes nothing but its report and
// the saved plan.
#include <sys/stat.h>

#include <cstdio>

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

constexpr char kPlanHelp[] =
    "usage: shelf plan [--keep-under SIZE [--low SIZE] | --free SIZE] [-D N] [-A N]\n"
    "                  [--duplicates] [--min-age DAYS] [--protect PATTERN]...\n"
    "                  [--protect-library LIB]... [--max-library-share P]\n"
    "                  [--max-share P] [--force] [--format text|csv|json]\n"
    "                  [--save PLAN.json]\n"
    "\n"
    "Chooses the files to remove so that the library directories (every regular\n"
    "file in every directory GALFILL.DAT names, orphans included) hold at most\n"
    "SIZE bytes, down to LOW once they hold more (--keep-under), or so that at\n"
    "least SIZE bytes are freed (--free). SIZE is bytes, or a whole number with\n"
    "K, M, G or T (powers of 1024): 512M, 50G. The fewest downloads per year\n"
    "since upload go first; among equals the larger file, the older, then\n"
    "library and name. Without a budget, -D and -A choose sh_sw's candidates.\n"
    "Nothing is removed: 'shelf sweep --plan PLAN.json' carries out a saved plan.\n"
    "\n"
    "Never chosen: files without a readable stored date, files younger than\n"
    "DAYS (default 30), files matching a PATTERN (a shell pattern on\n"
    "LIBRARY/NAME, '*' matching '/' too; case as stored), files of LIB, and\n"
    "with -D or -A files that are not sh_sw's candidates.\n"
    "\n"
    "  --duplicates          also every copy of identical files but the one kept\n"
    "                        (the most downloaded, then the oldest)\n"
    "  --max-library-share P refuse (exit 5) a plan that takes more than P% of\n"
    "                        one library's files (default 80)\n"
    "  --max-share P         or more than P% of all files (default 50)\n"
    "  --force               go on past those brakes\n"
    "  --save PLAN.json      write the plan with what it saw of each file\n"
    "\n"
    "Exit codes: 0 done, 1 usage fault, 2 failure, 5 refused by the brake,\n"
    "6 the target cannot be reached (the best plan is shown; the bytes short\n"
    "are named).\n";

struct PlanCommand {
  PlanOptions options;
  Format format = Format::kText;
  std::string save;
};

bool readSizeOption(const Arguments& args, const char* name, bool* given, uint64_t* bytes,
                    std::string* error) {
  *given = args.has(name);
  if (!*given || parseSize(args.value(name), bytes, error)) return true;
  *error = std::string(name) + ": " + *error;
  return false;
}

bool readPercent(const Arguments& args, const char* name, int* percent, std::string* error) {
  long value = 0;
  if (!args.has(name)) return true;
  if (parseCount(args.value(name), 100, &value)) {
    *percent = static_cast<int>(value);
    return true;
  }
  *error = std::string(name) + " needs a percentage from 0 to 100";
  return false;
}

bool readBudget(const Arguments& args, PlanOptions* o, std::string* error) {
  bool low = false;
  if (!readSizeOption(args, "--keep-under", &o->keepUnder, &o->keepUnderBytes, error) ||
      !readSizeOption(args, "--low", &low, &o->lowBytes, error) ||
      !readSizeOption(args, "--free", &o->free, &o->freeBytes, error)) {
    return false;
  }
  if (o->keepUnder && o->free) *error = "--keep-under and --free do not go together";
  else if (low && !o->keepUnder) *error = "--low goes with --keep-under";
  else if (low && o->lowBytes > o->keepUnderBytes) *error = "--low is above --keep-under";
  if (!low) o->lowBytes = o->keepUnderBytes;
  return error->empty();
}

bool readOptions(const Arguments& args, PlanCommand* c, std::string* error) {
  PlanOptions& o = c->options;
  long minAge = o.minAgeDays;
  if (!readLimits(args, &o.limits, error) || !readBudget(args, &o, error) ||
      !readPercent(args, "--max-library-share", &o.maxLibraryShare, error) ||
      !readPercent(args, "--max-share", &o.maxShare, error)) {
    return false;
  }
  if (args.has("--min-age") && !parseCount(args.value("--min-age"), 32767, &minAge)) {
    *error = "--min-age needs a number of days from 0 to 32767";
    return false;
  }
  o.minAgeDays = static_cast<int>(minAge);
  o.protect = args.values("--protect");
  o.protectLibraries = args.values("--protect-library");
  o.duplicates = args.has("--duplicates");
  o.force = args.has("--force");
  c->save = args.value("--save");
  if (!readFormat(args, &c->format)) *error = "--format is text, csv or json";
  else if (!args.words.empty()) *error = "unexpected word " + args.words[0];
  else if (args.has("--save") && c->save.empty()) *error = "--save needs a file name";
  else if (!o.hasBudget() && !o.hasLimits() && !o.duplicates) {
    *error = "a plan needs --keep-under, --free, -D, -A or --duplicates";
  }
  return error->empty();
}

// A saved plan must never take the place of one of the database files.
bool namesADatabase(const std::string& path) {
  struct stat target{}, database{};
  if (::stat(path.c_str(), &target) != 0) return false;
  for (const char* name : {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"}) {
    if (::stat(name, &database) == 0 && database.st_dev == target.st_dev &&
        database.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

int showPlan(const Inventory& inventory, const FrozenPlan& frozen, const PlanCommand& c) {
  if (!writeOut(planReport(inventory, frozen, c.format))) {
    return failure("standard output: write failed");
  }
  std::string error;
  if (!c.save.empty() && !writeFileDurably(c.save, planDocument(frozen, true), &error)) {
    return failure(error);
  }
  const Plan& plan = frozen.plan;
  if (plan.shortfall == 0) return kDone;
  std::fprintf(stderr,
               "shelf: the target cannot be reached: the plan frees %llu bytes, %llu bytes short "
               "(files that are protected, younger than %d days, undated or not sh_sw's "
               "candidates are never chosen)\n",
               static_cast<unsigned long long>(plan.bytesFreed),
               static_cast<unsigned long long>(plan.shortfall), c.options.minAgeDays);
  return kBudgetUnreachable;
}

}  // namespace

int planCommand(const std::vector<std::string>& words) {
  Arguments args;
  std::string error;
  if (!parseArguments(words,
                      {{"-D", true}, {"-A", true}, {"--keep-under", true}, {"--low", true},
                       {"--free", true}, {"--min-age", true}, {"--protect", true},
                       {"--protect-library", true}, {"--duplicates", false},
                       {"--max-library-share", true}, {"--max-share", true}, {"--force", false},
                       {"--format", true}, {"--save", true}},
                      &args, &error)) {
    return usageFault("plan", error);
  }
  if (args.has("--help") || args.has("-h")) return showHelp(kPlanHelp);
  PlanCommand c;
  if (!readOptions(args, &c, &error)) return usageFault("plan", error);
  if (!c.save.empty() && namesADatabase(c.save)) {
    return failure(c.save + " is a database file: the plan is not saved over it");
  }
  return runPlan(c.options, [&](const Inventory& inventory, const FrozenPlan& frozen) {
    return showPlan(inventory, frozen, c);
  });
}

int runPlan(const PlanOptions& options,
            const std::function<int(const Inventory&, const FrozenPlan&)>& use) {
  Bbs bbs;
  std::string error;
  if (!openBbs(true, &bbs, &error)) return failure(error);
  Inventory inventory;
  Plan plan;
  std::vector<std::string> warnings;
  const bool made = makePlan(bbs, options, &inventory, &plan, &warnings, &error);
  closeBbs(&bbs);
  if (!made) return failure(error);
  for (const std::string& w : warnings) std::fprintf(stderr, "shelf: %s\n", w.c_str());
  if (!plan.refusal.empty()) {
    std::fprintf(stderr, "shelf: plan refused: %s (--force goes on)\n", plan.refusal.c_str());
    return kRefused;
  }
  return use(inventory, freezePlan(plan, options));
}

}  // namespace shelf
