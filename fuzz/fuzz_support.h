// Small helpers shared by the fuzz targets: a check that stops the run with
// a message, reading a whole file, and a plain 32-bit text-to-long to compare
// the system's number reading with.
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

// Stops the run (abort, which libFuzzer reports with the input) when
// `condition` is false, after "fuzz: what[: detail]" on standard error.
void require(bool condition, const char* what, const std::string& detail = "");

// The whole file, or "" when it cannot be read.
std::string readFile(const char* path);

// Text-to-long on a 32-bit long, written the plain way: leading white
// space, a sign, digits; values beyond 32 bits stop at the limits.
int32_t referenceLong32(const char* text);

}  // namespace fuzz
