// Reading the file-library records: bounded field copies, the keyword key
// and the stored-date decoding.
#include "sweep/records.h"

#include <cstdio>
#include <cstring>

#include "common/copy_padded.h"
#include "common/decimal_text.h"

namespace {

// Copies a text field of `size` bytes: at most size - 1 characters.
void readField(char* out, const uint8_t* record, int offset, int size) {
  copyPadded(out, reinterpret_cast<const char*>(record + offset), size);
}

// A stored-date part read as decimal text, keeping the low 16 bits.
int16_t readDatePart(const char* text, int length) {
  char part[4];
  copyPadded(part, text, length + 1);
  return lowWord(readLong32(part));
}

}  // namespace

FileRecord readFileRecord(const uint8_t* record) {
  FileRecord file;
  readField(file.libraryName, record, kLibraryNameOffset, kLibraryNameSize);
  readField(file.diskName, record, kDiskNameOffset, kDiskNameSize);
  readField(file.storedDate, record, kStoredDateOffset, kStoredDateSize);
  file.downloadCount =
      readLong32(reinterpret_cast<const char*>(record + kDownloadCountOffset));
  return file;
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

const char* decodeStoredDate(const char* storedDate) {
  static char slots[4][9];
  static int next = 0;
  char* slot = slots[next];
  next = (next + 1) % 4;
  std::memset(slot, 0, sizeof slots[0]);
  if (std::strlen(storedDate) != 7) return slot;

  // Computed in int: the parts are 16-bit, so nothing here can overflow.
  int month = 12 - readDatePart(storedDate + 3, 2);
  int day = 31 - readDatePart(storedDate + 5, 2);
  int year = (200 - readDatePart(storedDate, 3)) % 100;
  // Parts out of range make a longer text; it is cut to fit the slot.
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", month, day, year);
  return copyPadded(slot, text, sizeof slots[0]);
}
