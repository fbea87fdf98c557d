// A plan as a sysop reads it: a table of the chosen files with the reason
// each is in the plan, the totals (bytes of the library directories now and
// after, the files), and in text the age histogram with the plan's files
// marked; or the same as CSV, or the plan document (plan_file.h) as JSON.
#pragma once

#include <string>

#include "tools/shelf/output.h"
#include "tools/shelf/plan/plan.h"
#include "tools/shelf/plan/plan_file.h"

namespace shelf {

std::string planReport(const Inventory& inventory, const FrozenPlan& frozen, Format format);

}  // namespace shelf
