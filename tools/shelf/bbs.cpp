// The BBS databases through the record manager's API; see bbs.h.
#include "tools/shelf/bbs.h"

#include <cstring>

#include "bbs/records.h"
#include "common/copy_padded.h"
#include "recman/compact.h"

namespace shelf {
namespace {

// Wraps record manager calls on a Bbs, whose handles openBbs fills and closeBbs sets back to 0.
// openBbs also measures two key lengths that later size the key buffers of readAt and findLibrary,
// so it has to come first. Searches by key 1 start with a get-equal and follow with get-next until
// the key changes, while whole-file scans go through forEachRecord. Deleting a file record takes
// two calls that share the engine's current record: lookAtFileRecord sets it and
// deleteCurrentFileRecord erases it.
constexpr char kFiles[] = "GALFILF.DAT";
constexpr char kLibraries[] = "GALFILL.DAT";
constexpr char kKeywords[] = "GALFILK.DAT";
// Buffer size for reading whole records; a record that did not fit would come back as
// kDataBufferTooShort, worded below as "record too long".
constexpr size_t kLongestRecord = 65535;
constexpr int kKeywordKey = 1;

// A status outside the table gets the general text; statusMessage prints the number as well, so
// such a status can still be told apart.
const char* statusText(recman::Status status) {
  static const struct {
    recman::Status status;
    const char* text;
  } kTexts[] = {
      {recman::kIoError, "I/O error"},
      {recman::kFileNotFound, "file not found"},
      {recman::kInvalidFileName, "invalid file name"},
      {recman::kNotRecordManagerFile, "not a record manager file"},
      {recman::kAccessDenied, "access denied"},
      {recman::kFileLocked, "file locked by another program"},
      {recman::kDataBufferTooShort, "record too long"},
      {recman::kInvalidKeyNumber, "the file lacks a key this tool needs"},
  };
  for (const auto& t : kTexts) {
    if (t.status == status) return t.text;
  }
  return "record manager error";
}

bool openOne(const char* name, int mode, recman::Handle* handle, std::string* error) {
  recman::Status s = recman::open(name, handle, mode);
  if (s == recman::kOk) return true;
  *error = statusMessage(name, "open", s);
  return false;
}

// The length of key `key`: the sum of its segments' lengths.
uint16_t keyLength(const recman::FileDef& def, int key) {
  // Segments of all keys stand in one list, and a segment without kSegMoreSegments ends its key.
  // With lengths 9 (ends), 13 (more), 9 (ends), key 0 is 9 long and key 1 is 13 + 9 = 22. A key
  // the file lacks gives 0.
  int number = 0;
  uint32_t length = 0;
  for (const recman::SegmentDef& segment : def.segments) {
    if (number == key) length += segment.length;
    if (!(segment.flags & recman::kSegMoreSegments)) ++number;
  }
  return static_cast<uint16_t>(length);
}

// Needs the libraries and files handles open, so openBbs runs it last.
bool describe(Bbs* bbs, std::string* error) {
  recman::FileDef def;
  recman::Status s = recman::stat(bbs->libraries, &def);
  if (s != recman::kOk) {
    *error = statusMessage(kLibraries, "stat", s);
    return false;
  }
  bbs->libraryKeyLength = keyLength(def, 0);
  if ((s = recman::stat(bbs->files, &def)) != recman::kOk) {
    *error = statusMessage(kFiles, "stat", s);
    return false;
  }
  bbs->fileKeyLength = keyLength(def, 1);
  return true;
}

// Makes the file record at `position` current and reads it, and its key 1
// value into `key` when one is asked for.
recman::Status readAt(const Bbs& bbs, uint32_t position, std::string* record,
                      std::string* key = nullptr) {
  std::vector<uint8_t> data(kLongestRecord);
  std::vector<uint8_t> keyValue(bbs.fileKeyLength);
  size_t length = 0;
  recman::Status s = recman::getDirect(bbs.files, position, 1, keyValue, data, &length);
  // Only `length` bytes of the buffer belong to the record. On any other status neither output
  // string is touched.
  if (s == recman::kOk) record->assign(reinterpret_cast<const char*>(data.data()), length);
  if (s == recman::kOk && key != nullptr) key->assign(keyValue.begin(), keyValue.end());
  return s;
}

}  // namespace

bool countFileRecordsNamed(const Bbs& bbs, const std::string& key, const std::string& record,
                           uint32_t* count, std::string* error) {
  // The compared span runs from byte 0 to the end of the disk name, so it takes in the library
  // name too; later bytes, which may have changed, do not count.
  constexpr size_t kNames = kDiskNameOffset + kDiskNameSize;
  const std::vector<uint8_t> search(key.begin(), key.end());
  std::vector<uint8_t> probe = search;  // each get writes the found record's key here
  std::vector<uint8_t> data(kLongestRecord);
  size_t length = 0;
  *count = 0;
  recman::Status s = recman::get(bbs.files, recman::kGetEqual, 1, probe, data, &length);
  // Records with equal keys follow one another along key 1, so the first different key ends the
  // search.
  while (s == recman::kOk && probe == search) {
    // The length test comes first: a short record would otherwise be compared using bytes left in
    // `data` by an earlier one.
    if (length >= kNames && record.size() >= kNames &&
        std::memcmp(data.data(), record.data(), kNames) == 0) {
      ++*count;
    }
    s = recman::get(bbs.files, recman::kGetNext, 1, probe, data, &length);
  }
  // kOk here means the loop stopped at another key. With kKeyNotFound (no record at all) and
  // kEndOfFile (the key was the last one) it is a normal end.
  if (s == recman::kOk || s == recman::kKeyNotFound || s == recman::kEndOfFile) return true;
  *error = statusMessage(kFiles, "get", s);
  return false;
}

std::string statusMessage(const char* file, const char* request, recman::Status status) {
  return std::string(file) + ": " + request + ": record manager status " +
         std::to_string(static_cast<int>(status)) + " (" + statusText(status) + ")";
}

// Clearing `*bbs` first lets closeBbs, after a failure halfway, skip the files not reached. It
// also forgets earlier handles, so a Bbs that is still open has to be closed before it is passed
// in.
bool openBbs(bool readOnly, Bbs* bbs, std::string* error) {
  const int mode = readOnly ? recman::kModeReadOnly : recman::kModeNormal;
  *bbs = Bbs();
  if (openOne(kFiles, mode, &bbs->files, error) &&
      openOne(kLibraries, mode, &bbs->libraries, error) &&
      openOne(kKeywords, mode, &bbs->keywords, error) && describe(bbs, error)) {
    return true;
  }
  closeBbs(bbs);
  return false;
}

// A handle of 0 means not open, so a second call closes nothing.
void closeBbs(Bbs* bbs) {
  for (recman::Handle* h : {&bbs->files, &bbs->libraries, &bbs->keywords}) {
    if (*h != 0) recman::close(*h);
    *h = 0;
  }
}

// The handles stay 0 afterwards, on success and failure alike; call openBbs before using `bbs`
// again. The sizes are added to what the caller's counters hold, so they must be set beforehand.
bool compactBbs(Bbs* bbs, uint64_t* before, uint64_t* after, std::string* error) {
  closeBbs(bbs);  // a compact refuses a file that any handle has open
  // The first entry spells out std::pair to fix the list's element type; the bare braces after it
  // convert to that type.
  for (const auto& [name, key] : {std::pair{kFiles, 1}, {kLibraries, 0}, {kKeywords, 0}}) {
    recman::CompactOutcome outcome;
    const recman::Status s = recman::compact(name, key, &outcome);
    if (s != recman::kOk) {
      *error = statusMessage(name, ("not compacted: " + outcome.problem).c_str(), s);
      return false;
    }
    *before += outcome.bytesBefore;
    *after += outcome.bytesAfter;
  }
  return true;
}

int findLibrary(const Bbs& bbs, const uint8_t* fileRecord, size_t fileLength,
                std::vector<uint8_t>* libraryRecord, std::string* error) {
  std::vector<uint8_t> key(bbs.libraryKeyLength, 0);
  // The smaller size bounds the copy on both sides: with a 9-byte key and a 5-byte record, 5 bytes
  // are copied and the last 4 stay zero.
  std::memcpy(key.data(), fileRecord, std::min(key.size(), fileLength));
  // The record is read into a full-size buffer and cut to its real length only on success, so the
  // contents mean something only when 1 is returned.
  libraryRecord->assign(kLongestRecord, 0);
  size_t length = 0;
  recman::Status s = recman::get(bbs.libraries, recman::kGetEqual, 0, key, *libraryRecord,
                                 &length);
  if (s == recman::kKeyNotFound) return 0;
  if (s != recman::kOk) {
    *error = statusMessage(kLibraries, "get equal", s);
    return -1;
  }
  libraryRecord->resize(length);
  return 1;
}

bool libraryNames(const Bbs& bbs, std::vector<std::string>* names, std::string* error) {
  return forEachRecord(bbs.libraries, kLibraries, [names](std::string_view record) {
    // The extra byte stays zero, which terminates `field` even when a name fills all
    // kLibraryNameSize bytes.
    char field[kLibraryNameSize + 1] = {};
    std::memcpy(field, record.data(), std::min<size_t>(record.size(), kLibraryNameSize));
    char name[kLibraryNameSize];
    names->emplace_back(copyPadded(name, field, kLibraryNameSize));
  }, error);
}

// The length is given explicitly because the key has zero bytes inside it, where a plain C string
// would end.
std::string keywordKeyOf(const std::string& library, const std::string& disk) {
  return std::string(reinterpret_cast<const char*>(keywordKey(library.c_str(), disk.c_str())),
                     kKeywordKeyLength);
}

// Appends to `records` without clearing it; after a failure it still holds those read so far.
bool keywordRecords(const Bbs& bbs, const std::string& key, std::vector<std::string>* records,
                    std::string* error) {
  std::vector<uint8_t> search(key.begin(), key.end());
  std::vector<uint8_t> found(search.size());
  std::vector<uint8_t> data(kLongestRecord);
  size_t length = 0;
  recman::Status s = recman::get(bbs.keywords, recman::kGetEqual, kKeywordKey, search, data,
                                 &length);
  while (s == recman::kOk) {
    records->emplace_back(reinterpret_cast<const char*>(data.data()), length);
    // The next key goes into `found`, leaving `search` intact for the comparison. The check
    // precedes the append at the top of the loop, so a record of another key is never added.
    s = recman::get(bbs.keywords, recman::kGetNext, kKeywordKey, found, data, &length);
    if (s == recman::kOk && found != search) break;
  }
  if (s == recman::kOk || s == recman::kKeyNotFound || s == recman::kEndOfFile) return true;
  *error = statusMessage(kKeywords, "get", s);
  return false;
}

bool deleteKeywordRecords(const Bbs& bbs, const std::string& key, int* deleted,
                          std::string* error) {
  std::vector<uint8_t> search(key.begin(), key.end());
  size_t length = 0;
  // Each round looks the key up afresh rather than stepping on from a deleted record. With three
  // matches, three rounds delete and the fourth get returns kKeyNotFound, which is the successful
  // end.
  for (;;) {
    // Key only: the get is there to make the record current for the erase, so an empty data buffer
    // will do.
    recman::Status s = recman::get(bbs.keywords, recman::kGetEqual + recman::kKeyOnly,
                                   kKeywordKey, search, {}, &length);
    if (s == recman::kKeyNotFound) return true;
    if (s == recman::kOk) s = recman::erase(bbs.keywords);
    if (s != recman::kOk) {
      *error = statusMessage(kKeywords, "delete", s);
      return false;
    }
    ++*deleted;
    // A get can write to its key buffer, so the key is restored before the next search.
    search.assign(key.begin(), key.end());
  }
}

// kSame requires equal length and bytes; one changed byte anywhere gives kOther. On failure `*at`
// is not set.
bool lookAtFileRecord(const Bbs& bbs, uint32_t position, const std::string& record,
                      const std::string& key, RecordAt* at, std::string* error) {
  std::string found;
  recman::Status s = readAt(bbs, position, &found);
  // An empty position alone does not prove the record gone, as it may stand elsewhere under the
  // same key; one match is enough for kOther.
  if (s == recman::kInvalidRecordAddress) {
    uint32_t listed = 0;
    if (!countFileRecordsNamed(bbs, key, record, &listed, error)) return false;
    *at = listed > 0 ? RecordAt::kOther : RecordAt::kGone;
    return true;
  }
  if (s != recman::kOk) {
    *error = statusMessage(kFiles, "get direct", s);
    return false;
  }
  *at = found == record ? RecordAt::kSame : RecordAt::kOther;
  return true;
}

// Call it straight after lookAtFileRecord has given kSame: another get on bbs.files, such as
// countFileRecordsNamed makes, moves the current record.
bool deleteCurrentFileRecord(const Bbs& bbs, std::string* error) {
  const recman::Status s = recman::erase(bbs.files);
  if (s == recman::kOk) return true;
  *error = statusMessage(kFiles, "delete", s);
  return false;
}

bool forEachRecord(recman::Handle handle, const char* file,
                   const std::function<void(std::string_view)>& visit, std::string* error) {
  std::vector<uint8_t> data(kLongestRecord);
  size_t length = 0;
  recman::Status s = recman::step(handle, recman::kStepFirst, data, &length);
  while (s == recman::kOk) {
    // The view points into a buffer that the next step overwrites, so `visit` must copy what it
    // wants to keep.
    visit(std::string_view(reinterpret_cast<const char*>(data.data()), length));
    s = recman::step(handle, recman::kStepNext, data, &length);
  }
  // Either status is a normal end, even from the first step, in which case `visit` is not called.
  if (s == recman::kEndOfFile || s == recman::kInvalidPositioning) return true;
  *error = statusMessage(file, "step", s);
  return false;
}

// Unlike lookAtFileRecord, treats a position without a record as an error.
bool fileRecordAt(const Bbs& bbs, uint32_t position, std::string* record, std::string* key,
                  std::string* error) {
  const recman::Status s = readAt(bbs, position, record, key);
  if (s == recman::kOk) return true;
  *error = statusMessage(kFiles, "get direct", s);
  return false;
}

}  // namespace shelf
