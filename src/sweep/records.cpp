// Reading the file-library records: bounded field copies, the keyword key
// and the stored-date decoding.
#include "sweep/records.h"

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

// A stored-date part read as decimal text, keeping the low 16 bits.
int16_t readDatePart(const char* text, int length) {
  char part[4];
  copyPadded(part, text, length + 1);
  return lowWord(readLong32(part));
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

namespace {

// Appends `value` as "%02d" writes it; the parts of a stored date lie
// from -99 to 99. Every record's date is decoded, so this is done by hand.
void appendTwoDigits(std::string* text, int value) {
  if (value < -99 || value > 99) {
    *text += std::to_string(value);
    return;
  }
  if (value < 0) {
    *text += '-';
    value = -value;
    if (value < 10) {
      *text += static_cast<char>('0' + value);
      return;
    }
  }
  *text += static_cast<char>('0' + value / 10);
  *text += static_cast<char>('0' + value % 10);
}

}  // namespace

const char* decodeStoredDate(const char* storedDate) {
  static char slots[4][9];
  static int next = 0;
  char* slot = slots[next];
  next = (next + 1) % 4;
  std::memset(slot, 0, sizeof slots[0]);
  StoredDateParts parts;
  if (!splitStoredDate(storedDate, &parts)) return slot;
  // "%02d/%02d/%02d"; parts out of range make a longer text, cut to fit
  // the slot.
  std::string text;
  appendTwoDigits(&text, parts.month);
  text += '/';
  appendTwoDigits(&text, parts.day);
  text += '/';
  appendTwoDigits(&text, parts.year);
  return copyPadded(slot, text.c_str(), sizeof slots[0]);
}

bool splitStoredDate(const char* storedDate, StoredDateParts* parts) {
  if (std::strlen(storedDate) != 7) return false;
  // Computed in int: the parts are 16-bit, so nothing here can overflow.
  parts->month = 12 - readDatePart(storedDate + 3, 2);
  parts->day = 31 - readDatePart(storedDate + 5, 2);
  parts->year = (200 - readDatePart(storedDate, 3)) % 100;
  return true;
}
