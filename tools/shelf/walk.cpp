// The shared walk over the record manager's API; see walk.h.
#include "tools/shelf/walk.h"

#include <cstdio>
#include <cstring>

namespace shelf {
namespace {

// Feeds the shared library walk from the record manager: a key-only move steps along the key path,
// then the record stood on is read into a buffer the source owns. A failed request keeps a message
// and gives a null pointer, just as the end of the records does, so the kept message is what tells
// the two apart. A returned pointer holds its record only until the next call of the same kind.
constexpr size_t kLongestRecord = 65535;
constexpr int kWalkKey = 1;

}  // namespace

// The extra byte keeps a zero after even the longest record, since at most 65535 bytes are read or
// copied in.
BbsSource::BbsSource(const Bbs& bbs)
    : bbs_(bbs), file_(kLongestRecord + 1, 0), library_(kLongestRecord + 1, 0) {}

const uint8_t* BbsSource::fail(const std::string& error) {
  error_ = error;
  return nullptr;
}

// Reads the record the walk's key path stands on, after the move `moved`.
const uint8_t* BbsSource::fetch(recman::Status moved) {
  // Once an error is kept, no later move yields a record, so the walk cannot resume past a
  // failure.
  if (!error_.empty() || moved == recman::kEndOfFile) return nullptr;
  if (moved != recman::kOk) return fail(statusMessage("GALFILF.DAT", "walk", moved));
  recman::Status s = recman::getPosition(bbs_.files, &position_);
  size_t length = 0;
  if (s == recman::kOk) {
    s = recman::getDirect(bbs_.files, position_, kWalkKey, {},
                          std::span(file_.data(), kLongestRecord), &length);
  }
  if (s != recman::kOk) return fail(statusMessage("GALFILF.DAT", "get direct", s));
  // A record shorter than the layout reads as zero bytes past its end.
  std::memset(file_.data() + length, 0, std::min<size_t>(kFileRecordLength + 1, file_.size() - length));
  return file_.data();
}

const uint8_t* BbsSource::firstFile() {
  size_t length = 0;
  recman::Status s = recman::get(bbs_.files, recman::kGetFirst + recman::kKeyOnly, kWalkKey, {},
                                 {}, &length);
  // Only on the first move does a key not found mean an empty file; in nextFile it counts as an
  // error.
  return fetch(s == recman::kKeyNotFound ? recman::kEndOfFile : s);
}

const uint8_t* BbsSource::nextFile() {
  size_t length = 0;
  return fetch(recman::get(bbs_.files, recman::kGetNext + recman::kKeyOnly, kWalkKey, {}, {},
                           &length));
}

const uint8_t* BbsSource::findLibrary(const uint8_t* fileRecord) {
  std::vector<uint8_t> record;
  const int found = shelf::findLibrary(bbs_, fileRecord, kFileRecordLength, &record, &error_);
  // Zero or less gives null; a message left in error_ also stops the next fetch.
  if (found <= 0) return nullptr;
  // Clears the previous record's tail: after 500 bytes, a record of 300 would otherwise keep 200
  // old ones.
  std::fill(library_.begin(), library_.end(), 0);
  std::memcpy(library_.data(), record.data(), std::min(record.size(), kLongestRecord));
  return library_.data();
}

bool walkBbs(BbsSource& source, WalkVisitor& visitor, Limits limits, std::string* error) {
  walkLibraries(source, visitor, limits);
  // The kept error is never cleared, so a source that failed once fails here again.
  if (source.error().empty()) return true;
  *error = source.error();
  return false;
}

void warnMalformed(const uint8_t* record, const FileRecord& file) {
  std::fprintf(stderr, "shelf: Lib: %s file \"%s\" has a damaged record (%s without its end): "
               "left alone\n",
               shownField(record, kLibraryNameOffset, kLibraryNameSize).c_str(),
               shownField(record, kDiskNameOffset, kDiskNameSize).c_str(), file.malformedField);
}

}  // namespace shelf
