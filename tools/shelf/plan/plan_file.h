// A plan as one JSON document: what `shelf plan --format json` prints and
// `--save PLAN.json` writes, and what `shelf sweep --plan` reads back.
//   {"format":"shelf plan 1", "created":"2026-12-26T03:00:00Z",
//    "created_unix":N, "bbs":"/srv/bbs",
//    "options":{"downloads","age_days","keep_under","low","free","min_age_days",
//               "protect":[...],"protect_library":[...],"duplicates",
//               "max_library_share","max_share","force"},
//    "total":{"bytes_now","bytes_freed","bytes_after","bytes_needed",
//             "shortfall","files"},
//    "files":[{"library","file","directory","position","downloads",
//              "stored_date","age_days","bytes","size","mtime_ns","reason"}]}
// "keep_under", "low" and "free" are null when not given. Each file holds
// what the planner saw of it: its record's downloads and stored date, its
// disk file's size and modification time (nanoseconds since 1970); "bytes" is
// what removing it frees. Texts are byte strings (DOS names in code page
// 437); each byte is written as the character of that number (\u00XX above
// 7Fh), so the document is plain ASCII and reads back byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "tools/shelf/plan/plan.h"

namespace shelf {

struct FrozenPlan {
  std::string created;     // ISO 8601 UTC
  int64_t createdUnix = 0;
  std::string bbs;         // the BBS directory it was made in
  PlanOptions options;
  Plan plan;               // files and totals; `chosen` stays empty
};

// The document of `frozen`; without `stamped` it leaves out "created" and
// "created_unix", so that the same BBS gives the same document byte for byte.
// Only a stamped document can be swept.
std::string planDocument(const FrozenPlan& frozen, bool stamped);

// Reads a document written by planDocument. False with `error` for anything
// else, or a file entry that does not add up.
bool readPlanDocument(const std::string& text, FrozenPlan* frozen, std::string* error);

// A FrozenPlan of `plan` made now in the current directory.
FrozenPlan freezePlan(const Plan& plan, const PlanOptions& options);

}  // namespace shelf
