// The files of a saved plan as a sweep's candidates: the walk is made anew,
// and each file of the plan whose record and disk file are as the plan saw
// them becomes a candidate, in walk order. A file that changed since (its
// downloads or stored date, its disk file's size or modification time), or
// is gone, has drifted: it is named and left out. A file the plan does not
// hold never becomes a candidate.
#pragma once

#include <string>
#include <vector>

#include "tools/shelf/plan/plan_file.h"
#include "tools/shelf/survey.h"

namespace shelf {

struct Drift {
  std::string library;
  std::string disk;
  std::string what;  // "its downloads changed (3, now 5)"
};

// Fills `survey` with the plan's files that have not drifted and `drifted`
// with the others; their disk states are settled as surveyBbs settles them
// (NamedFiles), with `quarantine` and `force`. False with `error` when a
// request fails.
bool surveyPlanFiles(const Bbs& bbs, const FrozenPlan& frozen, Survey* survey,
                     std::vector<Drift>* drifted, std::string* error,
                     const std::string& quarantine = "", bool force = true);

}  // namespace shelf
