// Shell patterns over the BBS's file names, matched as DOS matches names:
// without regard to ASCII case ("doom*.zip" finds DOOM2.ZIP). `*`, `?` and
// `[...]` as fnmatch(3) has them; neither `*` nor `?` matches the `/`
// between library and name. Bytes above 7Fh (code page 437) match only
// themselves.
#pragma once

#include <string>

namespace shelf {

// Whether `pattern` matches `text`, a NAME or a LIBRARY/NAME.
bool namePatternMatches(const std::string& pattern, const std::string& text);

// Whether `pattern` matches the file `disk` of `library`: its LIBRARY/NAME
// or its NAME alone, so that both "GAMES/DOOM*" and "DOOM*" find it.
bool patternMatchesFile(const std::string& pattern, const std::string& library,
                        const std::string& disk);

}  // namespace shelf
