// recutil import: data files of the DOS record manager into files of ours.
// Each command returns the program's exit code (0 done, 2 failure with one
// line naming SRC and the reason).
#pragma once

#include <string>

#include "dosfile/dos_file.h"
#include "recman/engine.h"

namespace recutil {

// Makes DEST, which must not exist, a file of ours with SRC's definition
// and every live record of SRC. DEST is built under a temporary name and
// linked into place only when every record is in; otherwise nothing is left.
int importCommand(const std::string& src, const std::string& dest);

// Writes every live record of SRC, whatever its keys, in the sequential
// format to `seqPath` ("-": standard output); on a fault no file is left.
int importDataOnlyCommand(const std::string& src, const std::string& seqPath);

// Prints SRC's definition in the words of a description file; what the
// words cannot say gets one line on standard error.
int importDescribeCommand(const std::string& src);

// The line that stat and check print for a file that is not one of ours but
// a DOS record-manager file: its format and version, and whether import
// converts it (or why not); "" when it is not one.
std::string dosFileNote(const std::string& path);

// SRC's definition as one of ours. False, with the reason, when the engine
// cannot keep SRC's keys in their order.
bool engineDefinition(const dosfile::Definition& dos, recman::FileDef* def, std::string* reason);

}  // namespace recutil
