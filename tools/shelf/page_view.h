// The page as HTML: the numbers of a PageModel, and the change since an
// earlier page, rendered through the page's Mustache template (embedded at
// build time with its style sheet, page_assets.h). Every name from the BBS
// goes into the page as text through the template's escaping; the charts
// escape their own texts; the JSON block cannot end its script element.
// The page needs nothing outside itself: its Content-Security-Policy
// allows no request at all, and its one style sheet only by its hash.
#pragma once

#include <string>

#include "tools/shelf/page_history.h"
#include "tools/shelf/page_model.h"

namespace shelf {

// The whole page; false with `error` when the template cannot be rendered.
bool renderPage(const PageModel& model, const PageChange& change, std::string* html,
                std::string* error);

}  // namespace shelf
