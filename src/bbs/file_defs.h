// The record manager definitions of the three file-library databases of the
// BBS, as mkbbs and the tests create them (the fields are in bbs/records.h).
//   GALFILF.DAT  key 0 disk name + library name, key 1 library name + disk
//                name, both with duplicates.
//   GALFILL.DAT  key 0 the library name, unique.
//   GALFILK.DAT  key 0 the keyword, key 1 disk name + library name, both
//                with duplicates.
// sh_sw and shelf never create these files: they work with any layout that
// holds the fields and keys they read.
#pragma once

#include "recman/types.h"

namespace bbs {

// The definitions to create the three files with.
recman::FileDef fileDef();
recman::FileDef libraryDef();
recman::FileDef keywordDef();

}  // namespace bbs
