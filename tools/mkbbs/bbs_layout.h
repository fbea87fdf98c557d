// The record manager layouts of the three file-library databases of the BBS,
// as mkbbs creates them and sh_sw reads them. Key segments count from 1.
//   GALFILF.DAT  file records, 1007 bytes: library name (9) at 0, disk name
//                (13) at 9, stored date (8) at 22, download count at 30.
//                Key 0 disk name + library, key 1 library + disk name, both
//                with duplicates.
//   GALFILL.DAT  library records, 1018 bytes: name (9) at 0, directory (80)
//                at 246. Key 0 the name, unique.
//   GALFILK.DAT  keyword records, 35 bytes: disk name (13) at 0, library (9)
//                at 13, keyword (13) at 22. Key 0 the keyword, key 1 disk
//                name + library, both with duplicates.
#pragma once

#include <cstdint>

#include "recman/engine.h"

namespace mkbbs {

constexpr uint16_t kFileRecordLength = 1007;
constexpr uint16_t kLibraryRecordLength = 1018;
constexpr uint16_t kKeywordRecordLength = 35;

// The definitions to create the three files with.
recman::FileDef fileDef();
recman::FileDef libraryDef();
recman::FileDef keywordDef();

}  // namespace mkbbs
