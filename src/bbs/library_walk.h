// The walk over the file library: every file record along GALFILF.DAT's key
// 1 (library name, then disk name), library by library, each file judged by
// the candidate rule. The walk neither fetches records nor acts on them: a
// RecordSource reads the database (through the database layer in sh_sw,
// through the record manager's own interface in shelf), and a WalkVisitor
// writes reports or removes files. Both programs thus group and judge the
// same records the same way.
//
// The rules the walk keeps, once for every program:
// - A library is a run of consecutive records whose libraryName is the same
//   text, compared exactly (GAMES and games are two libraries).
// - At the first record of each library it is looked up in GALFILL.DAT; a
//   library missing there is announced once and all its records are passed
//   over (neither judged nor shown to the visitor).
// - Records with an empty libraryName before the first named library belong
//   to no library and are passed over.
// - A malformed record (a text field without its NUL) is shown to the
//   visitor as such and takes no other part in the walk: it begins no
//   library and is never judged.
// - The library directory is GALFILL.DAT's directory field without one
//   trailing backslash; an empty field gives ".\NAME", the library's
//   subdirectory of the current directory; a lone backslash thus gives the
//   empty text, and file paths then begin at the root of the current drive.
#pragma once

#include <cstdint>

#include "bbs/candidate.h"
#include "bbs/records.h"

// The size of the texts of a library's name and directory.
constexpr int kLibraryTextSize = 80;

// Where the walk's records come from. Each record handed out is
// kFileRecordLength bytes followed by a zero byte, in a buffer the source
// owns that stays valid until the next call.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The first file record along key 1; null when there is none.
  virtual const uint8_t* firstFile() = 0;
  // The next file record along key 1; after the visitor removed the record
  // handed out last, the record that followed it. Null at the end.
  virtual const uint8_t* nextFile() = 0;
  // The GALFILL.DAT record whose key 0 equals the leading bytes of
  // `fileRecord` (its libraryName); null when there is none. The record is
  // kLibraryRecordLength bytes followed by a zero byte.
  virtual const uint8_t* findLibrary(const uint8_t* fileRecord) = 0;
};

// What the walk tells as it goes. `record` arguments are the bytes handed
// out by the source, valid for the call.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // Every record the walk reads, before anything else is done with it.
  virtual void recordRead() {}
  // A library begins and was found in GALFILL.DAT.
  virtual void libraryBegins(const char* name, const char* directory) = 0;
  // A library begins that GALFILL.DAT does not know; its records follow
  // unseen.
  virtual void libraryMissing(const char* name) = 0;
  // A file of the current library, with the candidate rule's verdict
  // (never kMalformed).
  virtual void fileJudged(const uint8_t* record, const FileRecord& file,
                          const Judgement& judgement) = 0;
  // A malformed record; `file.malformedField` names its field.
  virtual void malformedRecord(const uint8_t* record, const FileRecord& file) = 0;
  // The last record has been read.
  virtual void walkEnds() = 0;
};

// The library directory that a GALFILL.DAT directory field gives for the
// library `name`, in `directory` (kLibraryTextSize bytes).
void libraryDirectory(const char* field, const char* name, char* directory);

// Walks every record of `source`, judging files with `limits` against
// today's date read afresh for each file. False, with nothing told to the
// visitor, when the source has no record at all.
bool walkLibraries(RecordSource& source, WalkVisitor& visitor, Limits limits);
