// Rules a file specification follows (inside the engine).
#pragma once

#include <string>

#include "recman/engine.h"

namespace recman {

// Empty when `spec` can make a file; otherwise what is wrong with it.
std::string specProblem(const FileSpec& spec);

}  // namespace recman
