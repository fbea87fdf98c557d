// The walk over the file library, library by library.
#include "bbs/library_walk.h"

#include <cstdio>
#include <cstring>

#include "common/copy_padded.h"

namespace {

// Where the walk stands between two records.
struct WalkState {
  // Empty at the start, so unnamed leading records compare equal to it and are stopped by the
  // libraryBegun test.
  char currentLibrary[kLibraryTextSize] = {};
  bool libraryBegun = false;  // a named library has been met
  bool skip = false;          // the current library is not in GALFILL.DAT
};

// Starts the library of `file`; false when GALFILL.DAT does not know it.
bool beginLibrary(RecordSource& source, WalkVisitor& visitor, WalkState& walk,
                  const uint8_t* record, const FileRecord& file) {
  // The name is kept even when the lookup fails: later records of a missing library then compare
  // equal and fall to `skip` instead of being looked up and announced again.
  copyPadded(walk.currentLibrary, file.libraryName, kLibraryTextSize);
  walk.libraryBegun = true;
  const uint8_t* library = source.findLibrary(record);
  walk.skip = library == nullptr;
  if (walk.skip) {
    visitor.libraryMissing(walk.currentLibrary);
    return false;
  }
  char directory[kLibraryTextSize];
  libraryDirectory(readLibraryRecord(library).directory, walk.currentLibrary, directory);
  visitor.libraryBegins(walk.currentLibrary, directory);
  return true;
}

void visitRecord(RecordSource& source, WalkVisitor& visitor, WalkState& walk,
                 const uint8_t* record, Limits limits) {
  visitor.recordRead();
  FileRecord file = readFileRecord(record);
  // Returning before the name comparison leaves the walk's state alone, so the records that follow
  // continue the current library.
  if (file.malformedField != nullptr) {
    visitor.malformedRecord(record, file);
    return;
  }
  if (std::strcmp(file.libraryName, walk.currentLibrary) != 0) {
    if (!beginLibrary(source, visitor, walk, record, file)) return;
  } else if (walk.skip || !walk.libraryBegun) {
    return;
  }
  visitor.fileJudged(record, file, judgeFileRecord(file, dateToday(), limits));
}

}  // namespace

void libraryDirectory(const char* field, const char* name, char* directory) {
  copyPadded(directory, field, kLibraryTextSize);
  size_t length = std::strlen(directory);
  if (length == 0) {
    std::snprintf(directory, kLibraryTextSize, ".\\%s", name);
  } else if (directory[length - 1] == '\\') {
    // Only one backslash goes: a field of "A\\" gives "A\", and "\" gives the empty text.
    directory[length - 1] = '\0';
  }
}

bool walkLibraries(RecordSource& source, WalkVisitor& visitor, Limits limits) {
  const uint8_t* record = source.firstFile();
  if (record == nullptr) return false;
  WalkState walk;
  for (; record != nullptr; record = source.nextFile()) {
    // The source advances only after the visitor is done, because the visitor may remove the
    // record and nextFile must then continue from its place.
    visitRecord(source, visitor, walk, record, limits);
  }
  visitor.walkEnds();
  return true;
}
