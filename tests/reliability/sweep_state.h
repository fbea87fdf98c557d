// What a removal run leaves behind, and the checks that the crash and
// power-loss tests make of it: a BBS directory's three database files (as
// `recutil save` gives them) and its disk files.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

extern const char* const kDatabaseFiles[3];

// The removal both tests run: about one file in thirteen of mkbbs's files is
// a candidate.
extern const std::vector<std::string> kRemovalArguments;

// The number in environment variable `name`, or `fallback` when it is unset.
long numberSetting(const char* name, long fallback);

// `program` with kRemovalArguments.
std::vector<std::string> removalCommand(const std::string& program);

// A fresh copy of the BBS `from` at `to`, replacing what was there.
void freshCopy(const std::string& from, const std::string& to);

using FileKey = std::pair<std::string, std::string>;  // library, disk name

struct SweepState {
  std::set<FileKey> files;                   // GALFILF.DAT
  std::multiset<FileKey> keywords;           // GALFILK.DAT, by the file they point at
  std::map<std::string, std::vector<std::string>> saved;  // recutil save of each file
  std::set<std::string> diskFiles;           // library/disk name present on disk
};

SweepState readSweepState(const std::string& bbs);

// Today's date as YYYY-MM-DD (ages count from it).
std::string today();

// A run stopped part way (`state`, in `bbs`), against the BBS before it
// (`baseline`) and the uninterrupted run (`reference`): every database file
// passes `recutil check`; keyword records without their file record belong
// to at most one file; no file record has lost its disk file; no record that
// is not a candidate is gone, and none appeared. Failures are the test's.
void expectSoundAfterStop(const std::string& bbs, const SweepState& state,
                          const SweepState& baseline, const SweepState& reference);

// The same run carried on to its end: the database equals the uninterrupted
// run's, and the disk files too, but for at most `recordLess` files whose
// records were gone before the stop.
void expectConverged(const SweepState& state, const SweepState& reference, size_t recordLess);

}  // namespace reliability
