// The shared library walk (bbs/library_walk.h) over a BBS opened through
// the record manager's API: the same records, grouped and judged by the same
// rule as sh_sw's. A failed request ends the walk and is kept as a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/library_walk.h"
#include "tools/shelf/bbs.h"

namespace shelf {

class BbsSource : public RecordSource {
 public:
  explicit BbsSource(const Bbs& bbs);
  const uint8_t* firstFile() override;
  const uint8_t* nextFile() override;
  const uint8_t* findLibrary(const uint8_t* fileRecord) override;

  // The record manager position of the file record handed out last.
  uint32_t position() const { return position_; }
  const std::string& error() const { return error_; }

 private:
  const uint8_t* fetch(recman::Status moved);
  const uint8_t* fail(const std::string& error);

  const Bbs& bbs_;
  std::vector<uint8_t> file_;
  std::vector<uint8_t> library_;
  uint32_t position_ = 0;
  std::string error_;
};

// Walks every file record of `source` with `limits`. An empty GALFILF.DAT
// is a walk with nothing in it. False with `error` when a request failed.
bool walkBbs(BbsSource& source, WalkVisitor& visitor, Limits limits, std::string* error);

// One line for a record whose text field has no end, as sh_sw writes it.
void warnMalformed(const uint8_t* record, const FileRecord& file);

}  // namespace shelf
