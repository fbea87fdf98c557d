// Reading the file-library records: bounded field copies and the keyword key.
#include "bbs/records.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/copy_padded.h"
#include "common/decimal_text.h"

namespace {

// Copies a text field of `size` bytes: at most size - 1 characters.
void readField(char* out, const uint8_t* record, int offset, int size) {
  copyPadded(out, reinterpret_cast<const char*>(record + offset), size);
}

bool endsWithinField(const uint8_t* record, int offset, int size) {
  return std::memchr(record + offset, 0, static_cast<size_t>(size)) != nullptr;
}

// Copies a text field of a file record; names it in `malformed` (unless an
// earlier field is named there) when it has no NUL within its bytes.
void readTextField(char* out, const uint8_t* record, int offset, int size, const char* name,
                   const char** malformed) {
  readField(out, record, offset, size);
  if (*malformed == nullptr && !endsWithinField(record, offset, size)) *malformed = name;
}

}  // namespace

FileRecord readFileRecord(const uint8_t* record) {
  FileRecord file;
  file.malformedField = nullptr;
  readTextField(file.libraryName, record, kLibraryNameOffset, kLibraryNameSize, "libraryName",
                &file.malformedField);
  readTextField(file.diskName, record, kDiskNameOffset, kDiskNameSize, "diskName",
                &file.malformedField);
  readTextField(file.storedDate, record, kStoredDateOffset, kStoredDateSize, "storedDate",
                &file.malformedField);
  file.downloadCount =
      readLong32(reinterpret_cast<const char*>(record + kDownloadCountOffset));
  return file;
}

std::string shownField(const uint8_t* record, int offset, int size) {
  std::string shown;
  for (int i = 0; i < size && record[offset + i] != 0; ++i) {
    uint8_t c = record[offset + i];
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}

LibraryRecord readLibraryRecord(const uint8_t* record) {
  LibraryRecord library;
  readField(library.directory, record, kDirectoryOffset, kDirectorySize);
  return library;
}

const uint8_t* keywordKey(const char* libraryName, const char* diskName) {
  static char key[kKeywordKeyLength];
  copyPadded(key, diskName, kDiskNameSize);
  copyPadded(key + kDiskNameSize, libraryName, kLibraryNameSize);
  return reinterpret_cast<const uint8_t*>(key);
}
