// DOS paths on the host. Both '\' and '/' separate components. A drive prefix
// "X:" maps to the host directory named by the environment variable
// DOS_DRIVE_X (DOS_DRIVE_C=/srv/bbs); a drive without a mapping maps to "/".
// A path that starts with a separator lies on the current drive, C:. Other
// paths are relative to the current directory. Each component is matched
// exactly first and otherwise without regard to ASCII case, as DOS would; a
// file that is being created keeps the case it was given.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

// The host path that DOS path `dosPath` names. With `creating`, a last
// component that matches nothing keeps its own spelling; so does any
// component that matches nothing (the host open then fails as DOS would).
std::string hostPath(const char* dosPath, bool creating = false);

// fopen of a DOS path. Modes with 'w' or 'a' create as above. A 't' in the
// mode (text mode on DOS) is accepted and ignored: the host's line ends are
// used.
FILE* dosOpenStream(const char* dosPath, const char* mode);

// remove() of a DOS path: 0 on success, -1 otherwise with the reason in
// errno (EISDIR for a directory). Removes a symbolic link itself, never what
// it points at; never removes a directory.
int dosRemove(const char* dosPath);

// True when both DOS paths name one existing file (same device and inode).
bool dosSameFile(const char* dosPathA, const char* dosPathB);

}  // namespace pc
