// The layouts of the BBS databases; see bbs_layout.h.
#include "tools/mkbbs/bbs_layout.h"

namespace mkbbs {
namespace {

// A string segment; position counts from 1.
recman::SegmentDef segment(uint16_t position, uint16_t length, bool more, bool duplicates) {
  recman::SegmentDef s;
  s.position = position;
  s.length = length;
  // `more` ties this segment to the next one in the list as parts of one key. The cast is needed
  // because | yields an int.
  s.flags = static_cast<uint16_t>((duplicates ? recman::kSegDuplicates : 0) |
                                  (more ? recman::kSegMoreSegments : 0));
  return s;
}

}  // namespace

recman::FileDef fileDef() {
  recman::FileDef def;
  def.recordLength = kFileRecordLength;
  // Two keys of two segments each, numbered by their order here. A position is the offset plus 1:
  // the disk name at 9 becomes 10.
  def.segments = {segment(10, 13, true, true), segment(1, 9, false, true),
                   segment(1, 9, true, true), segment(10, 13, false, true)};
  return def;
}

recman::FileDef libraryDef() {
  recman::FileDef def;
  def.recordLength = kLibraryRecordLength;
  def.segments = {segment(1, 9, false, false)};
  return def;
}

recman::FileDef keywordDef() {
  recman::FileDef def;
  def.recordLength = kKeywordRecordLength;
  // The first segment stands alone as key 0; the other two form key 1.
  def.segments = {segment(23, 13, false, true), segment(1, 13, true, true),
                   segment(14, 9, false, true)};
  return def;
}

}  // namespace mkbbs
