// shelf page: one self-contained HTML page of the libraries, for a sysop to
// look at or publish. Opens the database files read-only and writes nothing
// but the page.
#include "tools/shelf/page_command.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/limits.h"
#include "tools/shelf/page_history.h"
#include "tools/shelf/page_view.h"
#include "tools/shelf/plan_command.h"

namespace shelf {
namespace {

// Writes the HTML page, both for the command line and for callers of writePage. definePage binds
// the options to a PageCommand; when the action runs, requestOf checks them and merges them with
// the policy file into a PageRequest. writePage then gathers the model, reads the numbers kept in
// the page already at that path, compares, renders and replaces the file. The old page must be
// read before the write, since its numbers are the only source for the change shown.
constexpr char kPageHelp[] =
    "Writes one HTML page of the libraries to FILE (through a temporary file\n"
    "and a rename): the totals and the free space, a table per library (files,\n"
    "bytes, share, median age and downloads, orphans, missing files, the\n"
    "candidates of -D and -A, the bytes a budget plan would take), the bytes by\n"
    "year of age, a matrix of age against downloads with the candidate rule's\n"
    "corner marked, the largest files, the sets of identical files, and the\n"
    "quarantine runs of the last 30 days. Without -D, -A, --keep-under and\n"
    "--free, the limits and budget of the policy file shelf.toml are used when\n"
    "there is one. The page carries its numbers, so the next page written to\n"
    "the same FILE shows what changed since. It needs nothing outside itself:\n"
    "no script, no request, readable from file:// and in print.";

// What the option parser fills in. The flags record that a size option was given, apart from its
// value, so that requestOf can reject combinations and tell a given budget from a default.
struct PageCommand {
  Limits limits;
  bool keepUnder = false, lowGiven = false, free = false;
  PlanOptions plan;
  std::string quarantine;
  std::string config;
  std::string title;
  std::string output;
};

bool budgetGiven(const PageCommand& c) { return c.keepUnder || c.free; }

// The policy file the page follows: --config, or shelf.toml when it is there.
int readPolicyOf(const PageCommand& c, bool* found, Policy* policy) {
  // A file named with --config counts as found even when it does not exist, so reading it then
  // reports the error. The default file may be absent: found stays false and the result is still
  // kDone.
  const std::string file = c.config.empty() ? kPolicyName : c.config;
  *found = !c.config.empty() || ::access(file.c_str(), F_OK) == 0;
  std::string error;
  if (*found && !readPolicy(file, policy, &error)) {
    std::fprintf(stderr, "shelf: %s\n", error.c_str());
    return kUsageFault;
  }
  return kDone;
}

// The request of the command line, or of the policy where the command line
// gives no limits and no budget.
int requestOf(const CLI::App& command, PageCommand* c, PageRequest* request) {
  if (c->keepUnder && c->free) return usageFault(command, "--keep-under and --free do not go together");
  if (c->lowGiven && !c->keepUnder) return usageFault(command, "--low goes with --keep-under");
  // Equal sizes are allowed; the plan then goes down just to the limit itself.
  if (c->lowGiven && c->plan.lowBytes > c->plan.keepUnderBytes) return usageFault(command, "--low is above --keep-under");
  bool found = false;
  Policy policy;
  if (int code = readPolicyOf(*c, &found, &policy); code != kDone) return code;
  // A single limit or budget on the command line sets aside the policy's limits and budget
  // together. With only a download limit given, the policy's budget is not planned either, so the
  // page never mixes the two sources.
  const bool given = c->limits.downloads != 0 || c->limits.ageDays != 0 || budgetGiven(*c);
  if (found && !given) {
    *request = policyPageRequest(policy);
  } else {
    request->limits = c->limits;
    request->limitsFrom = "the command line";
    request->planned = budgetGiven(*c);
    request->plan = c->plan;
    request->plan.keepUnder = c->keepUnder;
    request->plan.free = c->free;
    // Without --low the plan stops at the --keep-under size. This has to be filled in here,
    // because the two options are parsed independently and in either order.
    if (!c->lowGiven) request->plan.lowBytes = request->plan.keepUnderBytes;
    request->plan.limits = c->limits;
    // The quarantine is neither a limit nor a budget, so it still comes from the policy.
    if (found) request->quarantine = policy.quarantine;
  }
  // These come after both branches, so --quarantine and --title override whatever the policy gave.
  if (!c->quarantine.empty()) request->quarantine = c->quarantine;
  if (!c->title.empty()) request->title = c->title;
  request->now = static_cast<int64_t>(std::time(nullptr));
  return kDone;
}

int page(const CLI::App& command, PageCommand* c) {
  PageRequest request;
  if (int code = requestOf(command, c, &request); code != kDone) return code;
  // Checked before anything is gathered: a path that databaseAt objects to is refused with its
  // reason, and nothing is written.
  if (const std::string why = databaseAt(c->output); !why.empty()) {
    return failure(why + ": the page is not written there");
  }
  std::string error;
  return writePage(request, c->output, &error) ? kDone : failure(error);
}

}  // namespace

PageRequest policyPageRequest(const Policy& policy) {
  PageRequest request;
  request.limits = policy.limits;
  request.limitsFrom = policy.file;
  // Either kind of budget asks for a plan; a policy with limits alone gives a page with candidates
  // but no plan.
  request.planned = policy.keepUnder || policy.freeBytes;
  request.plan = planOptionsOf(policy);
  request.quarantine = policy.quarantine;
  request.title = policy.pageTitle;
  request.now = static_cast<int64_t>(std::time(nullptr));
  return request;
}

bool writePage(const PageRequest& request, const std::string& path, std::string* error) {
  PageModel model;
  if (!gatherPage(request, &model, error)) return false;
  for (const std::string& w : model.warnings) std::fprintf(stderr, "shelf: %s\n", w.c_str());
  PageRecord earlier;
  PageChange change;
  std::string unread;
  // The result is 1 for a page that was read, 0 when there is no file, -1 for a page whose data
  // cannot be used and -2 for a file that is not a page or cannot be read. Only -2 stops the
  // write; after -1 the page is replaced, without a comparison.
  const int read = readPageRecord(path, &earlier, &unread);
  // Another file of that name may be the sysop's own: it is never replaced.
  if (read == -2) {
    *error = unread + ": not written over (name another file, or remove it first)";
    return false;
  }
  if (read < 0) std::fprintf(stderr, "shelf: %s; the change since is not shown\n", unread.c_str());
  // This may add purged runs to the model, so it has to come before rendering. When it is not
  // called, change keeps its defaults.
  if (read > 0) change = comparePages(earlier, &model);
  std::string html;
  // The file is touched only after rendering succeeded, so a failure there leaves the old page as
  // it was.
  return renderPage(model, change, &html, error) && writeFileDurably(path, html, error);
}

Action definePage(CLI::App& command) {
  // The options keep raw pointers into this object until parsing is done, and the action reads it
  // later. The returned closure shares ownership and so keeps it alive.
  auto c = std::make_shared<PageCommand>();
  command.footer(kPageHelp);
  addLimitOptions(command, &c->limits);
  addSizeOption(command, "--keep-under", &c->keepUnder, &c->plan.keepUnderBytes,
                "show the plan that keeps the library directories at most SIZE");
  addSizeOption(command, "--low", &c->lowGiven, &c->plan.lowBytes,
                "with --keep-under: what the plan goes down to (default the same SIZE)");
  addSizeOption(command, "--free", &c->free, &c->plan.freeBytes,
                "show the plan that frees at least SIZE bytes");
  toolcli::addCount(command, "--min-age", &c->plan.minAgeDays, 32767,
                    "the plan never takes files younger than N days (default 30)");
  // One value per use: without allow_extra_args(false) a vector option would also take the
  // arguments that follow it. Several patterns are given by repeating the option.
  command.add_option("--protect", c->plan.protect, "the plan never takes files matching this pattern")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  command.add_option("--protect-library", c->plan.protectLibraries, "the plan never takes files of LIB")
      ->type_name("LIB")
      ->allow_extra_args(false);
  command.add_option("--quarantine", c->quarantine, "show the runs kept in DIR (default: the policy's)")
      ->type_name("DIR");
  command.add_option("--title", c->title, "the page's heading, such as the BBS's name (default: its directory)")
      ->type_name("TEXT");
  command.add_option("--config", c->config, "the policy file (default shelf.toml, when there)")
      ->type_name("FILE");
  command.add_option("-o,--output", c->output, "the page to write")->type_name("FILE.html")->required();
  // The command is captured by reference, for its usage messages, and so must outlive the action.
  return [&command, c] { return page(command, c.get()); };
}

}  // namespace shelf
