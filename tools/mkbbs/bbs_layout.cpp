// The layouts of the BBS databases; see bbs_layout.h.
#include "tools/mkbbs/bbs_layout.h"

namespace mkbbs {
namespace {

// A string segment; position counts from 1.
recman::SegmentSpec segment(uint16_t position, uint16_t length, bool more, bool duplicates) {
  recman::SegmentSpec s;
  s.position = position;
  s.length = length;
  s.flags = static_cast<uint16_t>((duplicates ? recman::kSegDuplicates : 0) |
                                  (more ? recman::kSegMoreSegments : 0));
  return s;
}

}  // namespace

recman::FileSpec fileSpec() {
  recman::FileSpec spec;
  spec.recordLength = kFileRecordLength;
  spec.segments = {segment(10, 13, true, true), segment(1, 9, false, true),
                   segment(1, 9, true, true), segment(10, 13, false, true)};
  return spec;
}

recman::FileSpec librarySpec() {
  recman::FileSpec spec;
  spec.recordLength = kLibraryRecordLength;
  spec.segments = {segment(1, 9, false, false)};
  return spec;
}

recman::FileSpec keywordSpec() {
  recman::FileSpec spec;
  spec.recordLength = kKeywordRecordLength;
  spec.segments = {segment(23, 13, false, true), segment(1, 13, true, true),
                   segment(14, 9, false, true)};
  return spec;
}

}  // namespace mkbbs
