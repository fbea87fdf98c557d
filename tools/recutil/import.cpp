// recutil import: reads a DOS record-manager data file with the dosfile
// reader and writes its definition and records through the engine's API.
#include "tools/recutil/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/recutil/commands.h"

namespace recutil {
namespace {

// Brings data files of the DOS record manager into the engine's terms. A full import opens the
// source through dosfile::Reader, has engineDefinition translate its definition segment by
// segment, creates a file under a temporary name, copies the records in one transaction and links
// the result into place. The data-only form needs no translation and streams the records to a
// sequential file. The describe form and dosFileNote reuse the translation to report what import
// would refuse. Helpers hand a refusal back as text in a reason string, which the commands turn
// into the failure line and exit code.
const char* typeWord(uint8_t code) {
  static const char* const names[] = {"string",  "integer", "float",   "date",
                                      "time",    "decimal", "money",   "logical",
                                      "numeric", "bfloat",  "lstring", "zstring"};
  // The code itself is the index, so the order of names matters: 0 gives string and 11 gives
  // zstring. The two types outside that run are tested by name below.
  if (code < sizeof names / sizeof names[0]) return names[code];
  if (code == dosfile::kExtUnsignedBinary) return "unsigned";
  if (code == dosfile::kExtAutoIncrement) return "autoincrement";
  return nullptr;
}

// The key type as the file stores it: an extended type, or old-style
// binary (ordered as unsigned binary) or string.
uint8_t dosType(const dosfile::Segment& seg) {
  // extendedType counts only when its flag is set; without the flag, kKeyBinary alone decides
  // between the two old-style types.
  if (seg.flags & dosfile::kKeyExtendedType) return seg.extendedType;
  return (seg.flags & dosfile::kKeyBinary) ? dosfile::kExtUnsignedBinary : dosfile::kExtString;
}

// Gives a printable text for every code, so that messages can name a type typeWord does not know
// by its number.
std::string typeText(uint8_t code) {
  const char* word = typeWord(code);
  return word != nullptr ? std::string(word) : "code " + std::to_string(code);
}

// Maps a DOS type code to the engine's type. The codes left to the default have no counterpart
// here; for them the result is false and *type is not touched, and engineSegment turns that into a
// refusal.
bool engineType(uint8_t code, uint8_t* type) {
  switch (code) {
    case dosfile::kExtString:
      *type = recman::kTypeString;
      return true;
    case dosfile::kExtZstring:
      *type = recman::kTypeZString;
      return true;
    case dosfile::kExtInteger:
      *type = recman::kTypeInteger;
      return true;
    case dosfile::kExtUnsignedBinary:
      *type = recman::kTypeUnsignedBinary;
      return true;
    case dosfile::kExtAutoIncrement:
      *type = recman::kTypeAutoIncrement;
      return true;
    default:
      return false;
  }
}

// Any flag outside this set makes engineSegment refuse the key, so a bit that might change the
// key's order is never dropped in silence. Add a flag here only together with its handling below.
constexpr uint16_t kUnderstoodKeyFlags =
    dosfile::kKeyDuplicates | dosfile::kKeyModifiable | dosfile::kKeyBinary |
    dosfile::kKeyMoreSegments | dosfile::kKeyAlternate | dosfile::kKeyDescending |
    dosfile::kKeySupplemental | dosfile::kKeyExtendedType | dosfile::kKeyNoCase;

// One segment of key `key` as the engine's; false with the reason.
bool engineSegment(const dosfile::Segment& dos, int key, recman::SegmentDef* seg,
                   std::string* reason) {
  const std::string name = "key " + std::to_string(key);
  // Null keys are tested before the general flag test, so that they get a message of their own
  // instead of a hexadecimal flag value.
  if (dos.flags & (dosfile::kKeyNull | dosfile::kKeyAnyNull)) {
    *reason = name + ": null key";
    return false;
  }
  if (dos.flags & ~kUnderstoodKeyFlags) {
    char flags[8];
    std::snprintf(flags, sizeof flags, "0x%04X", dos.flags);
    *reason = name + ": key flags " + flags;
    return false;
  }
  const uint8_t code = dosType(dos);
  if (!engineType(code, &seg->type)) {
    *reason = name + ": type " + typeText(code);
    return false;
  }
  // The DOS offset counts from 0 and the engine's position from 1: a segment at offset 0 becomes
  // position 1.
  seg->position = static_cast<uint16_t>(dos.offset + 1);
  seg->length = dos.length;
  // These bits are copied as they stand, which relies on the engine's segment flags having the
  // same values as the DOS ones. Binary and extended-type bits stay out because seg->type already
  // carries what they say.
  const uint16_t same = dosfile::kKeyDuplicates | dosfile::kKeyModifiable |
                        dosfile::kKeyMoreSegments | dosfile::kKeyDescending;
  seg->flags = dos.flags & same;
  // An alternate sequence wins over the no-case flag when both are set; describeSegment keeps the
  // same precedence. seg->collation is an index into the collations that engineDefinition copies
  // in their order.
  if (dos.flags & dosfile::kKeyAlternate) {
    seg->flags |= recman::kSegAlternate;
    seg->collation = static_cast<uint8_t>(dos.collation);
  } else if (dos.flags & dosfile::kKeyNoCase) {
    seg->flags |= recman::kSegCaseInsensitive;
  }
  const bool string = code == dosfile::kExtString || code == dosfile::kExtZstring;
  // Case and collating rules are accepted for the two string types only; on a numeric key they are
  // a refusal, not something to ignore.
  if (!string && (seg->flags & (recman::kSegAlternate | recman::kSegCaseInsensitive))) {
    *reason = name + ": " + typeText(code) + " key with a case or collating rule";
    return false;
  }
  const bool integer = code == dosfile::kExtInteger || code == dosfile::kExtAutoIncrement;
  // Signed integers and autoincrement keys must be 1, 2, 4 or 8 bytes long, so one of 3 bytes is
  // refused. Unsigned binary is not held to these widths.
  if (integer && dos.length != 1 && dos.length != 2 && dos.length != 4 && dos.length != 8) {
    *reason = name + ": " + typeText(code) + " of " + std::to_string(dos.length) + " bytes";
    return false;
  }
  return true;
}

// Refusals of what the engine cannot hold whatever the keys.
bool fitsEngine(const dosfile::Definition& dos, std::string* reason) {
  // The first limit broken gives the reason. A file without keys is pointed to --data-only, which
  // never calls this check.
  if (dos.keyCount == 0) {
    *reason = "no keys (import --data-only takes its records)";
  } else if (dos.keyCount > recman::kMaxKeys) {
    *reason = std::to_string(dos.keyCount) + " keys, over the engine's " +
              std::to_string(recman::kMaxKeys);
  } else if (dos.segments.size() > static_cast<size_t>(recman::kMaxSegments)) {
    *reason = std::to_string(dos.segments.size()) + " key segments, over the engine's " +
              std::to_string(recman::kMaxSegments);
  } else if (dos.recordLength < 4) {
    *reason = "record length " + std::to_string(dos.recordLength) + " under 4";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// Builds the definition in a local result and moves it to *def at the very end, so a refusal
// leaves the caller's def as it was.
bool engineDefinition(const dosfile::Definition& dos, recman::FileDef* def, std::string* reason) {
  if (!fitsEngine(dos, reason)) return false;
  recman::FileDef result;
  result.recordLength = dos.recordLength;
  result.pageSize = dos.pageSize;
  result.flags = dos.variable ? recman::kFileVariableLength : 0;
  int key = 0;
  size_t keyLength = 0;
  for (const dosfile::Segment& d : dos.segments) {
    recman::SegmentDef seg;
    if (!engineSegment(d, key, &seg, reason)) return false;
    keyLength += seg.length;
    // The limit holds for the whole key, not for one segment: segments of 200 and 55 bytes pass
    // with 255, while 200 and 56 are refused at the second.
    if (keyLength > 255) {
      *reason = "key " + std::to_string(key) + " longer than 255 bytes";
      return false;
    }
    result.segments.push_back(seg);
    // A segment without the more-segments flag is the last of its key. With the flag set on the
    // first of three segments only, key 0 has two segments and key 1 has one.
    if ((d.flags & dosfile::kKeyMoreSegments) == 0) {
      ++key;
      keyLength = 0;
    }
  }
  // All sequences are copied in order, used or not, so that the indexes stored in the segments
  // stay valid.
  for (const dosfile::Collation& c : dos.collations) {
    recman::Collation col;
    col.name = c.name;
    col.table = c.table;
    result.collations.push_back(col);
  }
  *def = std::move(result);
  return true;
}

namespace {

// Removes the database under construction and its journals.
void removeDatabase(const std::string& path) {
  // The unlink results are ignored because some or all of these files may not exist, which lets
  // the same call clear leftovers beforehand and tidy up afterwards.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((path + suffix).c_str());
  }
}

// Inserts every record of `reader` into the open file `h` in one
// transaction and checks the count; false with the reason.
bool copyRecords(dosfile::Reader& reader, recman::Handle h, std::string* reason) {
  if (recman::Status s = recman::beginTransaction(h); s != recman::kOk) {
    *reason = "cannot begin: status " + std::to_string(s);
    return false;
  }
  unsigned long count = 0;
  auto insert = [&](std::span<const uint8_t> record, std::string* why) {
    // Counted before the insert, so a refusal names the failing record, counting from 1.
    ++count;
    recman::Status s = recman::insert(h, record);
    if (s == recman::kOk) return true;
    *why = "record " + std::to_string(count) + " refused: status " + std::to_string(s) +
           (s == recman::kDuplicateKey ? " (duplicate key)" : "");
    return false;
  };
  recman::FileDef def;
  // The statistics are read inside the transaction, while a wrong count can still be undone.
  bool ok = reader.readRecords(insert, reason) && recman::stat(h, &def) == recman::kOk;
  // Guards against a source that yields fewer or more records than its header claims: a header of
  // 10 with 9 records read ends in an abort, not in a short file.
  if (ok && def.recordCount != reader.definition().recordCount) {
    *reason = "header count " + std::to_string(reader.definition().recordCount) + ", " +
              std::to_string(def.recordCount) + " records imported";
    ok = false;
  }
  if (ok && recman::commitTransaction(h) != recman::kOk) {
    *reason = "cannot commit the records";
    ok = false;
  }
  // One exit for every fault after the begin, a failed commit included.
  if (!ok) recman::abortTransaction(h);
  return ok;
}

bool openSource(const std::string& src, dosfile::Reader* reader, std::string* reason) {
  return reader->open(src, reason);
}

}  // namespace

int importCommand(const std::string& src, const std::string& dest) {
  dosfile::Reader reader;
  std::string reason;
  recman::FileDef def;
  // The source is opened and its definition translated before anything is written, so a refused
  // source leaves no trace at DEST.
  if (!openSource(src, &reader, &reason) || !engineDefinition(reader.definition(), &def, &reason)) {
    return fail(src, reason);
  }
  if (int refused = refuseDatabaseOutput(dest)) return refused;
  // An early answer that spares a long copy. DEST could still appear later, and the link below
  // settles that case.
  if (::access(dest.c_str(), F_OK) == 0) return fail(dest, "exists; not overwritten");
  // The temporary lies beside DEST because a hard link cannot cross file systems; the process
  // number keeps concurrent imports apart.
  const std::string temporary = dest + ".importing-" + std::to_string(::getpid());
  removeDatabase(temporary);
  if (recman::Status s = recman::create(temporary, def); s != recman::kOk) {
    return failStatus(dest, "create", s);
  }
  recman::Handle h = 0;
  bool ok = recman::open(temporary, &h) == recman::kOk;
  if (!ok) reason = "cannot open the new file";
  ok = ok && copyRecords(reader, h, &reason);
  // Closed before the link, so that DEST appears only after the engine has let go of the file. A
  // handle still 0 means there is nothing to close.
  if (h != 0) recman::close(h);
  // link fails with EEXIST when DEST exists, where rename would replace it; this is what keeps the
  // promise not to overwrite.
  if (ok && ::link(temporary.c_str(), dest.c_str()) != 0) {
    // errno is saved first because the unlinks in removeDatabase may change it.
    const int error = errno;
    removeDatabase(temporary);
    return fail(dest, error == EEXIST ? "exists; not overwritten"
                                      : std::string("cannot write: ") + std::strerror(error));
  }
  // After a successful link this drops only the temporary name; the data lives on under DEST.
  // After a fault it discards the partial file.
  removeDatabase(temporary);
  if (!ok) return fail(src, reason + "; nothing imported");
  // The header's count can be printed because copyRecords has checked it against the records
  // stored.
  const unsigned long count = reader.definition().recordCount;
  std::printf("%s: %lu record%s imported from %s (%s)\n", dest.c_str(), count,
              count == 1 ? "" : "s", src.c_str(), dosfile::formatName(reader.definition()).c_str());
  return 0;
}

namespace {

// Compares device and inode, so links and other spellings of one path are recognised. A path that
// cannot be examined, such as an output not yet made, gives false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

}  // namespace

int importDataOnlyCommand(const std::string& src, const std::string& seqPath) {
  dosfile::Reader reader;
  std::string reason;
  if (!openSource(src, &reader, &reason)) return fail(src, reason);
  // Without this test the final rename would replace the source with its own export.
  if (seqPath != "-" && sameFile(src, seqPath)) return fail(seqPath, "is SRC; not written");
  if (seqPath != "-") {
    if (int refused = refuseDatabaseOutput(seqPath)) return refused;
  }
  const std::string temporary =
      seqPath == "-" ? "" : seqPath + ".importing-" + std::to_string(::getpid());
  // An empty temporary name stands for standard output from here on.
  FILE* out = temporary.empty() ? stdout : std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return fail(seqPath, std::string("cannot write: ") + std::strerror(errno));
  // Remembers which side failed, so that the message below can name the output for a write fault
  // and the source for a read fault.
  bool written = true;
  auto write = [&](std::span<const uint8_t> record, std::string* why) {
    written = writeRecord(out, record.data(), record.size());
    if (!written) *why = "write failed";
    return written;
  };
  const bool ok = reader.readRecords(write, &reason);
  // Buffered data may fail to reach the disk only now, so the result of the flush or close counts
  // as part of the writing. Standard output is flushed but not closed.
  const bool closed = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0;
  if (temporary.empty())
    return ok && closed ? 0 : fail(ok ? seqPath : src, ok ? "write failed" : reason);
  // Unlike importCommand, this replaces an existing output, and only once everything is written
  // and closed.
  if (ok && closed && std::rename(temporary.c_str(), seqPath.c_str()) == 0) return 0;
  ::unlink(temporary.c_str());
  if (!ok) return fail(written ? src : seqPath, reason + (written ? "; nothing written" : ""));
  return fail(seqPath, "write failed");
}

namespace {

const char* yn(bool b) { return b ? "y" : "n"; }

// A file name for a collating sequence: its name where that is plain text.
std::string collationFile(const dosfile::Collation& c, size_t index) {
  std::string name;
  for (uint8_t b : c.name) {
    // The name ends at the first zero byte or blank, so "UPPER  " gives UPPER.ACS. A name such as
    // "A/B" at index 2 gives SEQ2.ACS, as does an empty one.
    if (b == 0 || b == ' ') break;
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '_' || b == '-';
    if (!plain) return "SEQ" + std::to_string(index) + ".ACS";
    name += static_cast<char>(b);
  }
  return (name.empty() ? "SEQ" + std::to_string(index) : name) + ".ACS";
}

// The description goes to standard output and remarks to standard error, so redirected output
// holds description words alone. With the alternate flag set, d.collation must be a valid index
// into dos.collations.
void describeSegment(const std::string& src, const dosfile::Definition& dos,
                     const dosfile::Segment& d, int key) {
  std::printf("position=%u length=%u duplicates=%s modifiable=%s type=%s", d.offset + 1u,
              static_cast<unsigned>(d.length), yn(d.flags & dosfile::kKeyDuplicates),
              yn(d.flags & dosfile::kKeyModifiable), typeText(dosType(d)).c_str());
  if (d.flags & dosfile::kKeyDescending) std::printf(" descending=y");
  if (d.flags & dosfile::kKeyAlternate) {
    const size_t c = static_cast<size_t>(d.collation);
    std::printf(" acs=%s", collationFile(dos.collations[c], c).c_str());
    std::fprintf(stderr,
                 "recutil: %s: key %d: acs=%s: the collating sequence is in SRC, not in a file\n",
                 src.c_str(), key, collationFile(dos.collations[c], c).c_str());
  } else {
    std::printf(" caseinsensitive=%s", yn(d.flags & dosfile::kKeyNoCase));
  }
  std::printf(" segment=%s\n", yn(d.flags & dosfile::kKeyMoreSegments));
  // A trial translation made only for its verdict; seg is thrown away.
  recman::SegmentDef seg;
  std::string reason;
  if (!engineSegment(d, key, &seg, &reason)) {
    std::fprintf(stderr, "recutil: %s: %s: import refuses it\n", src.c_str(), reason.c_str());
  }
}

}  // namespace

// Does not call engineDefinition, so a file that import would refuse is still described in full,
// with refusals remarked segment by segment.
int importDescribeCommand(const std::string& src) {
  dosfile::Reader reader;
  std::string reason;
  if (!openSource(src, &reader, &reason)) return fail(src, reason);
  const dosfile::Definition& dos = reader.definition();
  std::printf("record=%u variable=%s page=%u key=%d\n", static_cast<unsigned>(dos.recordLength),
              yn(dos.variable), static_cast<unsigned>(dos.pageSize), dos.keyCount);
  int key = 0;
  for (const dosfile::Segment& d : dos.segments) {
    describeSegment(src, dos, d, key);
    if ((d.flags & dosfile::kKeyMoreSegments) == 0) ++key;
  }
  return 0;
}

// Starts from what identify says and prefers formatName once the file opens. If opening fails, the
// && below skips the translation and reason still holds the reader's message; otherwise it holds
// the engine's refusal.
std::string dosFileNote(const std::string& path) {
  std::string format = dosfile::identify(path);
  if (format.empty()) return "";
  dosfile::Reader reader;
  std::string reason;
  recman::FileDef def;
  const bool readable = reader.open(path, &reason);
  if (readable) format = dosfile::formatName(reader.definition());
  const std::string what = "a data file of the DOS record manager (" + format + "); ";
  if (readable && engineDefinition(reader.definition(), &def, &reason)) {
    return what + "recutil import converts it";
  }
  return what + "recutil import refuses it: " + reason;
}

}  // namespace recutil
