// The -D and -A limits of preview and sweep, read as sh_sw reads them.
#pragma once

#include "tools/common/command_line.h"
#include "tools/shelf/walk.h"

namespace shelf {

// Adds -D N and -A N to `command`, filling `limits` (absent: 0, no test);
// a value that sh_sw would refuse is a usage fault.
void addLimitOptions(CLI::App& command, Limits* limits);

}  // namespace shelf
