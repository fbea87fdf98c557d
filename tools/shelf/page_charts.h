// The page's charts and the tables of their numbers beside them, as the
// template's data: the bytes of each library, the bytes by year of age, the
// matrix of age against downloads with the candidate rule's corner, and the
// bytes the quarantine runs of each of the last days took.
#pragma once

#include <kainjow/mustache.hpp>

#include "tools/shelf/page_model.h"

namespace shelf {

kainjow::mustache::data chartData(const PageModel& model);

}  // namespace shelf
