// A sandbox for fuzz targets that reach the file system: a fresh directory
// that becomes the current directory, with every DOS drive mapped into it,
// and, when the fuzzer runs as root, the privileges of nobody, so that no
// input can name a file outside that could be changed.
#pragma once

#include <string>

namespace fuzz {

// Makes the sandbox once and returns its host path.
const std::string& enterSandbox();

// True when `text` could name a path that leaves the sandbox: a ".."
// component or a drive prefix.
bool mayLeaveSandbox(const char* text, size_t length);

}  // namespace fuzz
