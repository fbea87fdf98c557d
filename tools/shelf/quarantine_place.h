// Where a quarantine may be. Its runs hold the files a sweep took away, and
// nothing that looks at a library (the plan, orphans, sh_sw) may count them
// as the library's or touch them: so a quarantine is never the BBS directory
// itself, nor a library's directory or a folder inside one. The check goes
// by the directories' identities (device and inode), so that a symbolic
// link, "..", or a DOS directory spelled in another case leads nowhere
// around it.
#pragma once

#include <string>

#include "tools/shelf/bbs.h"

namespace shelf {

// Why `quarantine` may not hold the runs of the BBS open as `bbs` in the
// current directory ("is inside the directory of library GAMES (PATH); ..."),
// empty when it may. With `bbs` null only the BBS directory is looked at.
// False with `error` when GALFILL.DAT cannot be read.
bool quarantinePlaceProblem(const Bbs* bbs, const std::string& quarantine, std::string* problem,
                            std::string* error);

}  // namespace shelf
