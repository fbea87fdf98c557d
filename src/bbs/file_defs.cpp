// The definitions of the BBS databases; see file_defs.h.
#include "bbs/file_defs.h"

#include "bbs/records.h"

namespace bbs {
namespace {

// A string segment over the field at `offset` (counted from 0) of `size` bytes.
recman::SegmentDef segment(int offset, int size, bool more, bool duplicates) {
  recman::SegmentDef s;
  // Segment positions count from 1, so the field at offset 0 gets position 1.
  s.position = static_cast<uint16_t>(offset + 1);
  s.length = static_cast<uint16_t>(size);
  // With `more` set, the next segment in the list continues the same key; without it the key ends
  // here.
  s.flags = static_cast<uint16_t>((duplicates ? recman::kSegDuplicates : 0) |
                                  (more ? recman::kSegMoreSegments : 0));
  return s;
}

}  // namespace

recman::FileDef fileDef() {
  recman::FileDef def;
  def.recordLength = kFileRecordLength;
  // Key numbers follow from the order of this list: the first two segments make key 0, and the
  // same two fields in the other order make key 1.
  def.segments = {segment(kDiskNameOffset, kDiskNameSize, true, true),
                  segment(kLibraryNameOffset, kLibraryNameSize, false, true),
                  segment(kLibraryNameOffset, kLibraryNameSize, true, true),
                  segment(kDiskNameOffset, kDiskNameSize, false, true)};
  return def;
}

recman::FileDef libraryDef() {
  recman::FileDef def;
  def.recordLength = kLibraryRecordLength;
  def.segments = {segment(kLibraryNameOffset, kLibraryNameSize, false, false)};
  return def;
}

recman::FileDef keywordDef() {
  recman::FileDef def;
  def.recordLength = kKeywordRecordLength;
  // The keyword closes key 0 by itself. The next two segments make key 1, in the order and sizes
  // in which keywordKey lays out its bytes.
  def.segments = {segment(kKeywordOffset, kKeywordSize, false, true),
                  segment(kKeywordDiskNameOffset, kDiskNameSize, true, true),
                  segment(kKeywordLibraryNameOffset, kLibraryNameSize, false, true)};
  return def;
}

}  // namespace bbs
