// Rules a file definition follows (inside the engine).
#pragma once

#include <string>

#include "recman/types.h"

namespace recman {

// Empty when `def` can make a file; otherwise what is wrong with it.
std::string defProblem(const FileDef& def);

}  // namespace recman
