// The records of the BBS file library, as the sweep and shelf read them and
// mkbbs writes them. The host system owns GALFILF.DAT (one record per file),
// GALFILL.DAT (one record per library) and GALFILK.DAT (keyword records that
// point at files); the sweep only reads the fields below and deletes whole
// records.
//
// Every field is read within its bounds whatever bytes the record holds. A
// text field of n bytes holds at most n - 1 characters and its NUL; a file
// record whose libraryName, diskName or storedDate has no NUL within its
// bytes is malformed, and readFileRecord says which field it is rather than
// cut the text. Record buffers handed to these readers carry one zero byte
// past the record's end, so the download count, a text that runs to the
// first non-digit, always stops inside the buffer.
#pragma once

#include <cstdint>
#include <string>

// GALFILF.DAT record, 1007 bytes: libraryName (0, 9 bytes), diskName (9, 13),
// storedDate (22, 8: seven inverted date digits), downloadCount (30, decimal
// text up to the first non-digit); the rest is not used here.
constexpr uint16_t kFileRecordLength = 1007;
constexpr int kLibraryNameOffset = 0;
constexpr int kLibraryNameSize = 9;
constexpr int kDiskNameOffset = 9;
constexpr int kDiskNameSize = 13;
constexpr int kStoredDateOffset = 22;
constexpr int kStoredDateSize = 8;
constexpr int kDownloadCountOffset = 30;

// GALFILL.DAT record, 1018 bytes: libraryName (0, 9 bytes; key 0), a
// description from byte 9 that only the BBS shows, directory (246, 80 bytes);
// the rest is not used here.
constexpr uint16_t kLibraryRecordLength = 1018;
constexpr int kLibraryDescriptionOffset = 9;
constexpr int kDirectoryOffset = 246;
constexpr int kDirectorySize = 80;

// GALFILK.DAT record, 35 bytes: diskName (0, 13 bytes), libraryName (13, 9),
// keyword (22, 13). The sweep uses only its key 1: diskName zero-filled to
// 13 bytes, then libraryName zero-filled to 9 bytes.
constexpr uint16_t kKeywordRecordLength = 35;
constexpr int kKeywordDiskNameOffset = 0;
constexpr int kKeywordLibraryNameOffset = 13;
constexpr int kKeywordOffset = 22;
constexpr int kKeywordSize = 13;
constexpr int kKeywordKeyLength = 22;

// The fields of a file record, copied out as NUL-terminated texts.
struct FileRecord {
  char libraryName[kLibraryNameSize];
  char diskName[kDiskNameSize];
  char storedDate[kStoredDateSize];
  int32_t downloadCount;
  // Null when every text field ends within its bytes; otherwise the name of
  // the first field without its NUL ("libraryName", "diskName" or
  // "storedDate"), whose copy above is then not the field's text.
  const char* malformedField;
};

// The field of a library record that the sweep uses.
struct LibraryRecord {
  char directory[kDirectorySize];
};

// Reads a file record from `record`: kFileRecordLength bytes followed by a
// zero byte.
FileRecord readFileRecord(const uint8_t* record);

// A text field of `size` bytes at `offset` as a sysop can be shown it: its
// bytes up to the NUL, or all of them when there is none; a byte outside
// printable ASCII shows as \xNN.
std::string shownField(const uint8_t* record, int offset, int size);

// Reads a library record from `record`: kLibraryRecordLength bytes.
LibraryRecord readLibraryRecord(const uint8_t* record);

// The key 1 value of the keyword records of one file: the disk name
// zero-filled to 13 bytes, then the library name zero-filled to 9 bytes. The
// 22 bytes live in one module buffer that the next call overwrites.
const uint8_t* keywordKey(const char* libraryName, const char* diskName);
