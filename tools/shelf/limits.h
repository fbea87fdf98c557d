// The -D and -A limits of preview and sweep, read as sh_sw reads them.
#pragma once

#include <string>

#include "tools/shelf/arguments.h"
#include "tools/shelf/walk.h"

namespace shelf {

// Fills `limits` from -D and -A (absent: 0, no test). False with `error`
// for a value that sh_sw would refuse.
bool readLimits(const Arguments& args, Limits* limits, std::string* error);

}  // namespace shelf
