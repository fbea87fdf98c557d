// Description files of recutil create: `name=value` words separated by
// blanks or line ends. record=N [variable=y|n] [page=N] key=K, then each key
// segment: position=P length=L [duplicates=y|n] [modifiable=y|n]
// [type=string|zstring] [caseinsensitive=y|n] segment=y|n.
#pragma once

#include <string>

#include "recman/engine.h"

namespace recutil {

// Reads `text` into `def`. On a fault returns false and sets `error` to
// "word N 'WORD': what is wrong" (or "end of description: ...").
bool parseDescription(const std::string& text, recman::FileDef* def, std::string* error);

// Writes `def` as a description that parseDescription reads back to the same
// definition: one line of file words, then one line per key segment, every
// word given. False, with `error`, for a definition that has something no
// description word can say (a key type or segment flag create does not take).
bool describeDefinition(const recman::FileDef& def, std::string* text, std::string* error);

}  // namespace recutil
