// Output helpers shared by the reports of shelf: RFC 4180 CSV fields, the
// --format choice, and the width of the terminal.
#pragma once

#include <string>

#include "tools/shelf/arguments.h"

namespace shelf {

enum class Format { kText, kCsv, kJson };

// The --format of `args` (text when absent); false for another word.
bool readFormat(const Arguments& args, Format* format);

// `text` as one CSV field: quoted when it holds a comma, a quote, CR or LF.
std::string csvField(const std::string& text);

// The columns of standard output when it is a terminal, else $COLUMNS, else 80.
int outputWidth();

// Writes `text` to standard output; false when it could not be written out.
bool writeOut(const std::string& text);

}  // namespace shelf
