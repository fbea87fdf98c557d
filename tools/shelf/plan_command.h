// The plan and the plan-driven sweep as functions, for the commands that
// build on them (shelf plan, shelf sweep --plan, and policy runs). Each
// reports on standard error as the commands do and returns their exit code.
#pragma once

#include <functional>
#include <string>

#include "tools/common/command_line.h"

#include "tools/shelf/plan/plan.h"
#include "tools/shelf/plan/plan_file.h"
#include "tools/shelf/policy.h"

namespace shelf {

// Adds the size option `name` (bytes, or a whole number with K, M, G or T)
// to `command`, read into `bytes`; `given` says whether it was.
void addSizeOption(CLI::App& command, const char* name, bool* given, uint64_t* bytes,
                   const char* help);

// Why nothing of shelf's own may be written at `path`, or empty: a database
// file, ours (wherever it lies) or its journal, a new name the BBS would take
// for one beside it (DOS names match without regard to case), or a data file
// of the DOS record manager.
std::string databaseAt(const std::string& path);

// The plan a policy's limits, budget and protections ask for.
PlanOptions planOptionsOf(const Policy& policy);

// Opens the BBS in the current directory read-only, makes the plan of
// `options` and, unless the brake refuses it (one line, kRefused), hands it
// to `use`, whose exit code is returned. Warnings go to standard error.
int runPlan(const PlanOptions& options,
            const std::function<int(const Inventory&, const FrozenPlan&)>& use);

// Why a saved plan may not be swept as it is (older than a day, made after
// today, made in another BBS directory), or empty.
std::string planRefusal(const FrozenPlan& frozen);

// Removes the files of `frozen` into `quarantine` as shelf sweep does, each
// file whose record or disk file changed since the plan named and left alone.
// A plan older than a day, or of another BBS, is refused (kRefused) unless
// `force`. With `compact` the databases are compacted after the sweep.
int sweepPlan(const FrozenPlan& frozen, const std::string& quarantine, bool force,
              bool compact = false);

}  // namespace shelf
