// The page of the libraries as a function, for `shelf run`, which writes it
// after each run when the policy's [page] path says where.
#pragma once

#include <string>

#include "tools/shelf/page_model.h"
#include "tools/shelf/policy.h"

namespace shelf {

// Writes the page of the BBS in the current directory to `path`, through
// a temporary file beside it and a rename, comparing with the page that was
// there. Lines for files not read go to standard error. False with `error`
// when the page cannot be gathered or written, or `path` is a file that is
// not a page of shelf (which is never replaced); the old file then stays.
bool writePage(const PageRequest& request, const std::string& path, std::string* error);

// The request a policy makes: its limits, its budget, its quarantine.
PageRequest policyPageRequest(const Policy& policy);

}  // namespace shelf
