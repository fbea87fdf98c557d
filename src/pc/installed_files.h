// The files installed with the running program: its documentation folder
// (share/doc/shelf-sweeper beside the bin/ folder it runs from), found from
// the program's own path, so that a relocated installation finds its own.
#pragma once

#include <cstdio>

namespace pc {

// Opens `name` in the installed documentation folder for reading, as a text
// stream; nullptr when the program runs from no such installation or the
// file is not there.
FILE* openInstalledDoc(const char* name);

}  // namespace pc
