// Fuzzes the record field reads and the candidate rule: the input fills a
// file record and a library record (each followed by the zero byte the
// sweep's buffers carry), and its leading bytes serve as the library and disk
// names of a keyword key and as a stored date. Every field must come out as
// the record's bytes up to the first zero or the field's size less one, a
// field without a zero must mark the record malformed, the key must be its
// two zero-filled names, and a stored date in range the "MM/DD/YY" of its
// inverted digits. The candidate rule must call a malformed record
// malformed and a sound one a candidate exactly when it meets the limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/candidate.h"
#include "bbs/records.h"
#include "bbs/stored_date.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;
using fuzz::referenceLong32;

// The text a field of `size` bytes at `p` holds.
std::string fieldText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n + 1 < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A date part as the decoding reads it: a number of at most 3 characters.
int part(const std::string& text, size_t at, size_t length) {
  return referenceLong32(text.substr(at, length).c_str());
}

bool hasEnd(const uint8_t* p, size_t size) { return std::memchr(p, 0, size) != nullptr; }

// The field the record reader must name as malformed: the first without a zero.
const char* expectedMalformed(const std::vector<uint8_t>& record) {
  if (!hasEnd(&record[kLibraryNameOffset], kLibraryNameSize)) return "libraryName";
  if (!hasEnd(&record[kDiskNameOffset], kDiskNameSize)) return "diskName";
  if (!hasEnd(&record[kStoredDateOffset], kStoredDateSize)) return "storedDate";
  return nullptr;
}

void checkJudgement(const std::vector<uint8_t>& record, Limits limits) {
  const PackedDate today = (44 << 9) | (6 << 5) | 15;  // 15 June 2024
  Judgement j = judgeFile(record.data(), today, limits);
  if (expectedMalformed(record) != nullptr) {
    require(j.verdict == FileVerdict::kMalformed, "a malformed record judged as sound");
    return;
  }
  require(j.verdict != FileVerdict::kMalformed, "a sound record judged malformed");
  if (j.verdict == FileVerdict::kNoDate) return;
  const bool fewDownloads = limits.downloads == 0 || j.downloads < limits.downloads;
  const bool oldEnough = limits.ageDays == 0 || j.ageDays > limits.ageDays;
  require((j.verdict == FileVerdict::kCandidate) == (fewDownloads && oldEnough), "verdict");
}

void checkFileRecord(const std::vector<uint8_t>& record) {
  FileRecord file = readFileRecord(record.data());
  const char* malformed = expectedMalformed(record);
  require((file.malformedField == nullptr) == (malformed == nullptr) &&
              (malformed == nullptr || std::strcmp(malformed, file.malformedField) == 0),
          "malformedField");
  require(file.libraryName == fieldText(&record[kLibraryNameOffset], kLibraryNameSize), "libraryName");
  require(file.diskName == fieldText(&record[kDiskNameOffset], kDiskNameSize), "diskName");
  require(file.storedDate == fieldText(&record[kStoredDateOffset], kStoredDateSize), "storedDate");
  const char* count = reinterpret_cast<const char*>(&record[kDownloadCountOffset]);
  require(file.downloadCount == referenceLong32(count), "downloadCount");
}

void checkLibraryRecord(const std::vector<uint8_t>& record) {
  LibraryRecord library = readLibraryRecord(record.data());
  require(library.directory == fieldText(&record[kDirectoryOffset], kDirectorySize), "directory");
}

void checkKeywordKey(const std::string& library, const std::string& disk) {
  const uint8_t* key = keywordKey(library.c_str(), disk.c_str());
  uint8_t expected[kKeywordKeyLength] = {};
  std::memcpy(expected, disk.data(), std::min<size_t>(disk.size(), kDiskNameSize - 1));
  std::memcpy(expected + kDiskNameSize, library.data(), std::min<size_t>(library.size(), kLibraryNameSize - 1));
  require(std::memcmp(key, expected, kKeywordKeyLength) == 0, "keywordKey");
}

void checkStoredDate(const std::string& date) {
  std::string decoded = decodeStoredDate(date.c_str());
  require(decoded.size() <= 8, "decoded date longer than its slot");
  if (date.size() != 7) {
    require(decoded.empty(), "a date of other than 7 characters decodes");
    return;
  }
  int month = 12 - part(date, 3, 2), day = 31 - part(date, 5, 2), year = (200 - part(date, 0, 3)) % 100;
  if (month >= -9 && day >= -9 && year >= -9) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d/%02d/%02d", month, day, year);
    require(decoded == expected, "decoded date");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> fileRecord(kFileRecordLength + 1, 0);
  std::vector<uint8_t> libraryRecord(kLibraryRecordLength + 1, 0);
  std::memcpy(fileRecord.data(), data, std::min<size_t>(size, kFileRecordLength));
  std::memcpy(libraryRecord.data(), data, std::min<size_t>(size, kLibraryRecordLength));
  if (size > kFileRecordLength) {
    // The rest of the input, at its place in the library record.
    size_t rest = std::min<size_t>(size - kFileRecordLength, kLibraryRecordLength);
    std::memcpy(libraryRecord.data() + kLibraryRecordLength - rest, data + kFileRecordLength, rest);
  }
  checkFileRecord(fileRecord);
  checkLibraryRecord(libraryRecord);
  // Limits from the record's unused tail, each 0-32767.
  Limits limits;
  limits.ageDays = static_cast<int16_t>(((fileRecord[1000] << 8) | fileRecord[1001]) & 0x7FFF);
  limits.downloads = static_cast<int16_t>(((fileRecord[1002] << 8) | fileRecord[1003]) & 0x7FFF);
  checkJudgement(fileRecord, limits);

  std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
  std::string first = text.substr(0, text.find('\0'));
  std::string second = text.size() > first.size() ? text.substr(first.size() + 1) : "";
  second = second.substr(0, second.find('\0'));
  checkKeywordKey(first, second);
  checkStoredDate(first);
  checkStoredDate(std::string(reinterpret_cast<const char*>(&fileRecord[kStoredDateOffset])).substr(0, 7));
  return 0;
}
