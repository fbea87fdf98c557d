// Description files of recutil create: `name=value` words separated by
// blanks or line ends. record=N [variable=y|n] [page=N] key=K, then each key
// segment: position=P length=L [duplicates=y|n] [modifiable=y|n]
// [type=string|zstring|integer|unsigned|autoincrement] [caseinsensitive=y|n]
// [descending=y|n] [acs=FILE] segment=y|n. acs= names a collating sequence
// file (0xAC, an 8-byte name, 256 weights), read from the current directory.
#pragma once

#include <string>

#include "recman/engine.h"

namespace recutil {

// Reads `text` into `def`. On a fault returns false and sets `error` to
// "word N 'WORD': what is wrong" (or "end of description: ...").
bool parseDescription(const std::string& text, recman::FileDef* def, std::string* error);

// Writes `def` as a description that parseDescription reads back to the same
// definition: one line of file words, then one line per key segment, every
// word given (descending= only where it is y). False, with `error`, for a
// definition that has something no description word can say (a key type or
// segment flag create does not take, a collating sequence, which acs= names
// by its file).
bool describeDefinition(const recman::FileDef& def, std::string* text, std::string* error);

}  // namespace recutil
