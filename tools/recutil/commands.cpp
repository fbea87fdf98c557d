// The commands of recutil, the record manager's utility: make a file from a
// description, load and save records in the standard sequential format, show
// a file's definition, check a file. Each returns the program's exit code
// (0 done, 1 usage fault, 2 failure) after its one-line message.
#include "tools/recutil/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dosfile/dos_file.h"
#include "recman/compact.h"
#include "recman/database_file.h"
#include "recman/engine.h"
#include "tools/recutil/description.h"
#include "tools/recutil/import.h"

namespace recutil {

namespace {

// The longest record the sequential format carries: SequentialReader refuses a longer length and
// saveCommand sizes its buffer by it, so loads and saves keep the same limit.
constexpr size_t kMaxRecord = 65535;

// Statuses without a case share the general text, so messages print the number beside it to tell
// them apart.
const char* statusName(recman::Status s) {
  switch (s) {
    case recman::kIoError: return "I/O error";
    case recman::kKeyNotFound: return "key not found";
    case recman::kDuplicateKey: return "duplicate key";
    case recman::kInvalidKeyNumber: return "invalid key number";
    case recman::kKeyNotModifiable: return "key not modifiable";
    case recman::kInvalidFileName: return "invalid file name";
    case recman::kFileNotFound: return "file not found";
    case recman::kDataBufferTooShort: return "data buffer too short";
    case recman::kCreateError: return "create error";
    case recman::kNotRecordManagerFile: return "not a record manager file";
    case recman::kAccessDenied: return "access denied";
    case recman::kFileLocked: return "file locked";
    default: return "record manager error";
  }
}

// Reports progress on a terminal during a long job, at most twice a second.
class Progress {
 public:
  // Tests stderr, where the progress goes, and not stdout, which carries the records of a save to
  // "-".
  explicit Progress(const char* verb) : verb_(verb), show_(isatty(2) != 0) {}
  ~Progress() {
    if (shown_) std::fputs("\n", stderr);
  }
  void tick(unsigned long count) {
    // The mask passes only multiples of 4096, so the clock is read rarely and a job of fewer
    // records shows nothing.
    if (!show_ || (count & 0xFFFu) != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    shown_ = true;
    // The carriage return redraws one line in place; the destructor ends that line, and only if
    // one was drawn.
    std::fprintf(stderr, "\rrecutil: %s %lu records", verb_, count);
  }

 private:
  const char* verb_;
  bool show_;
  bool shown_ = false;
  // Starts at construction, so the first half second of a job shows nothing.
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

// An empty `what` drops its colon too, leaving "recutil: FILE: status N (words)". The result is
// the exit code, so a command can report and return in one statement.
int failStatus(const std::string& file, const std::string& what, recman::Status s) {
  std::fprintf(stderr, "recutil: %s: %s%sstatus %d (%s)\n", file.c_str(), what.c_str(),
               what.empty() ? "" : ": ", static_cast<int>(s), statusName(s));
  return kFailure;
}

namespace {

// Why the system will not open `path` (or, when `making`, make it in its
// folder), as "PATH: REASON"; empty when nothing there explains a failure.
std::string systemReason(const std::string& path, bool making) {
  struct stat st{};
  if (!making) {
    // The || stops at the first call that fails, so errno belongs to that call when the reason is
    // built.
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
      return path + ": " + std::strerror(errno);
    }
    return "";
  }
  const size_t slash = path.rfind('/');
  // "a.dat" gives ".", "/a.dat" gives "/" and "d/a.dat" gives "d"; without the middle case a file
  // in the root would yield an empty folder name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  // stat succeeded here and left no errno to report, so the reason is supplied by hand.
  if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  if (::access(folder.c_str(), W_OK) != 0) return folder + ": " + std::strerror(errno);
  return "";
}

// Only for these statuses does failSystem look at the file system; for one such as a duplicate
// key, a remark about permissions or folders would mislead.
bool isSystemStatus(recman::Status s) {
  return s == recman::kIoError || s == recman::kFileNotFound || s == recman::kCreateError ||
         s == recman::kAccessDenied;
}

// failStatus, with the system's reason about `path` where the status is one
// the system causes.
int failSystem(const std::string& file, const std::string& what, recman::Status s,
               const std::string& path, bool making) {
  std::string reason = isSystemStatus(s) ? systemReason(path, making) : "";
  // rfind from position 0 matches only at the start. With file "a.dat" and reason "a.dat: No such
  // file or directory", 5 + 2 characters go and the name appears once; a reason about a folder
  // keeps its own name.
  if (reason.rfind(file + ": ", 0) == 0) reason.erase(0, file.size() + 2);  // named already
  std::fprintf(stderr, "recutil: %s: %s%sstatus %d (%s)%s%s\n", file.c_str(), what.c_str(),
               what.empty() ? "" : ": ", static_cast<int>(s), statusName(s),
               reason.empty() ? "" : ": ", reason.c_str());
  return kFailure;
}

}  // namespace

int fail(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "recutil: %s: %s\n", file.c_str(), what.c_str());
  return kFailure;
}

// Returns 0 when `path` may be written, otherwise the exit code with the message already printed.
// An ordinary existing file passes: createCommand and backupCommand refuse it themselves, while
// saveCommand replaces it.
int refuseDatabaseOutput(const std::string& path) {
  std::string found;
  const recman::DatabaseFile kind = recman::databaseFileAt(path, &found);
  // A different spelling means the request would sit beside the database, as "a.dat" beside
  // "A.DAT"; the message names the database found, since the user did not type it. The same
  // spelling goes on to the switch.
  if (kind != recman::DatabaseFile::kNone && found != path) {
    return fail(path, "would hide the record manager database " + found +
                          " (DOS names match without regard to case); not written");
  }
  switch (kind) {
    case recman::DatabaseFile::kOurs:
      return fail(path, "is a record manager database; not written");
    case recman::DatabaseFile::kJournal:
      return fail(path, "is the journal of a record manager database; not written");
    case recman::DatabaseFile::kNone:
      break;
  }
  // Only a regular file is read: opening a named pipe would wait for a writer.
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      !dosfile::identify(path).empty()) {
    return fail(path, "is a data file of the DOS record manager; not written");
  }
  return 0;
}

// A file that is not ours may be one of the DOS record manager: say so.
int failOpen(const std::string& file, recman::Status s) {
  if (s == recman::kNotRecordManagerFile) {
    // An empty note means there is nothing to say about a DOS file, and the plain status message
    // below is used.
    if (std::string note = dosFileNote(file); !note.empty()) return fail(file, note);
  }
  return failSystem(file, "open", s, file, false);
}

int createCommand(const std::string& file, const std::string& descPath) {
  std::ifstream in(descPath, std::ios::binary);
  if (!in) return fail(descPath, std::string("cannot read: ") + std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  recman::FileDef def;
  std::string error;
  // The description is parsed before the target is looked at, so a faulty one leaves nothing
  // behind.
  if (!recutil::parseDescription(text, &def, &error)) return fail(descPath, error);
  if (int refused = refuseDatabaseOutput(file)) return refused;
  // refuseDatabaseOutput lets ordinary files through, so this test is what keeps an existing one
  // from being touched.
  if (access(file.c_str(), F_OK) == 0) return fail(file, "exists; not overwritten");
  recman::Status s = recman::create(file, def);
  // `making` is true because the file does not exist yet: the reason for a failure has to be
  // sought in its folder.
  return s == recman::kOk ? 0 : failSystem(file, "create", s, file, true);
}

namespace {

// Reads records of the sequential format: length, ',' or ' ', the bytes,
// CR LF (a bare LF is taken too); Ctrl-Z or the end of input ends it.
class SequentialReader {
 public:
  // The stream is borrowed: loadCommand opens it and closes it.
  explicit SequentialReader(FILE* in) : in_(in) {}

  // 1 a record, 0 the end, -1 malformed (with `error`).
  int next(std::vector<uint8_t>* record, std::string* error) {
    int c = std::getc(in_);
    // Ctrl-Z counts as the end only where a record would start. Inside a record it is data,
    // because the bytes are taken by count.
    if (c == EOF || c == 0x1A) return 0;
    size_t length = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
      length = length * 10 + static_cast<size_t>(c - '0');
      // Checked at each digit, so the sum cannot overflow. "70000" fails by its value, and
      // "000001" fails by its six digits although its value is small.
      if (++digits > 5 || length > kMaxRecord) return bad(error, "record length over 65535");
      c = std::getc(in_);
    }
    if (digits == 0) return bad(error, "no record length");
    if (c != ',' && c != ' ') return bad(error, "no comma after the length");
    record->resize(length);
    // Reading by count lets a record hold commas, CR or LF. A length of 0 is valid: "0," and a
    // line end give an empty record.
    if (length > 0 && std::fread(record->data(), 1, length, in_) != length) {
      return bad(error, "ends inside the record");
    }
    c = std::getc(in_);
    if (c == '\r') c = std::getc(in_);
    // The last record needs its line end too: the end of input here is malformed, as is a CR
    // without LF.
    if (c != '\n') return bad(error, "no CR LF after the record");
    return 1;
  }

 private:
  static int bad(std::string* error, const char* what) {
    *error = what;
    return -1;
  }
  FILE* in_;
};

}  // namespace

// Loads all records or none: every insert runs in one transaction, which is committed only after
// the reader reports a proper end. A malformed, overlong or refused record aborts it, so the
// records inserted before it go as well.
int loadCommand(const std::string& file, const std::string& seqPath) {
  FILE* in = seqPath == "-" ? stdin : std::fopen(seqPath.c_str(), "rb");
  if (in == nullptr) return fail(seqPath, std::string("cannot read: ") + std::strerror(errno));
  recman::Handle h = 0;
  recman::Status s = recman::open(file, &h);
  if (s != recman::kOk) return failOpen(file, s);
  recman::FileDef def;
  if ((s = recman::stat(h, &def)) != recman::kOk) return failStatus(file, "stat", s);
  const bool variable = (def.flags & recman::kFileVariableLength) != 0;
  if ((s = recman::beginTransaction(h)) != recman::kOk) return failStatus(file, "begin", s);
  SequentialReader reader(in);
  std::vector<uint8_t> record;
  std::string error;
  unsigned long count = 0;
  // A fault in the loop sets this and breaks instead of returning, so that the input is closed and
  // the transaction aborted in one place below.
  int result = 0;
  Progress progress("loaded");
  for (;;) {
    int got = reader.next(&record, &error);
    if (got == 0) break;
    // Raised before the record is judged, so messages count from 1: a fault in the third record
    // reads "record 3".
    ++count;
    if (got < 0) {
      result = fail(seqPath, "record " + std::to_string(count) + ": " + error +
                                 "; nothing loaded");
      break;
    }
    if (!variable && record.size() > def.recordLength) {
      // The engine would keep only the record length: refuse rather than cut.
      result = fail(seqPath, "record " + std::to_string(count) + ": " +
                                 std::to_string(record.size()) + " bytes; the file's records have " +
                                 std::to_string(def.recordLength) + "; nothing loaded");
      break;
    }
    s = recman::insert(h, record);
    if (s != recman::kOk) {
      result = failStatus(file, "record " + std::to_string(count) + " refused, nothing loaded", s);
      break;
    }
    progress.tick(count);
  }
  if (in != stdin) std::fclose(in);
  if (result != 0) {
    recman::abortTransaction(h);
    return result;
  }
  if ((s = recman::commitTransaction(h)) != recman::kOk) return failStatus(file, "commit", s);
  // The definition read before the load holds the old record count; a second stat after the commit
  // gives the total with the new records.
  if ((s = recman::stat(h, &def)) != recman::kOk) return failStatus(file, "stat", s);
  recman::close(h);
  std::printf("%s: %lu record%s loaded; the file holds %lu\n", file.c_str(), count,
              count == 1 ? "" : "s", static_cast<unsigned long>(def.recordCount));
  return 0;
}

namespace {

// True when `path` names the database file itself or one of its journals,
// which a save must never write over.
bool isDatabaseFile(const std::string& path, const std::string& file) {
  struct stat out{}, db{};
  if (::stat(path.c_str(), &out) != 0) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    // Device and inode identify the file itself, so a symbolic link, a hard link or another
    // spelling of the path is recognised where comparing names would fail.
    if (::stat((file + suffix).c_str(), &db) == 0 && db.st_dev == out.st_dev &&
        db.st_ino == out.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Writes the form SequentialReader reads: the five bytes HELLO become "5,HELLO" and CR LF, an
// empty record "0," and CR LF. The chain stops at the first part that fails and returns false.
bool writeRecord(FILE* out, const uint8_t* data, size_t length) {
  return std::fprintf(out, "%zu,", length) > 0 &&
         (length == 0 || std::fwrite(data, 1, length, out) == length) &&
         std::fputs("\r\n", out) >= 0;
}

namespace {

// Where a save writes before its output takes the sequential file's place:
// a temporary beside it, with the old file's permissions, so that a save
// that fails or is killed leaves the old file whole.
class ReplacingOutput {
 public:
  // The temporary lies in the same folder because rename cannot move a file across file systems;
  // the process number keeps two saves of one file from sharing a temporary.
  explicit ReplacingOutput(const std::string& path)
      : path_(path), temporary_(path + ".saving-" + std::to_string(::getpid())) {}
  // Covers each way out of a save that does not reach a successful place(): the stream is closed
  // and the temporary removed.
  ~ReplacingOutput() {
    if (out_ != nullptr) std::fclose(out_);
    if (!placed_) ::unlink(temporary_.c_str());
  }

  // Opens the temporary; null, with errno, when it cannot be made.
  FILE* open() {
    struct stat old{};
    const mode_t mode = ::stat(path_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    // The umask may have cut the mode given to open, so fchmod sets it exactly. If either call
    // fails, out_ stays null and the descriptor is closed here, as no stream owns it.
    if (::fchmod(fd, mode) != 0 || (out_ = fdopen(fd, "wb")) == nullptr) ::close(fd);
    return out_;
  }

  // Makes the written temporary durable and puts it in the file's place;
  // false when any of that fails (the old file then stays).
  bool place() {
    // Taken out of the member first, so the destructor cannot close the stream a second time.
    // Needs a successful open() before it.
    FILE* out = out_;
    out_ = nullptr;
    // The order matters: fflush hands the stream's buffer to the system, and only then can fsync
    // bring all of it to the disk.
    const bool flushed = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    const bool closed = std::fclose(out) == 0;
    // The rename comes last and only after a complete write, so the name leads to the whole old
    // file or the whole new one.
    placed_ = flushed && closed && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    return placed_;
  }

 private:
  std::string path_, temporary_;
  FILE* out_ = nullptr;
  bool placed_ = false;
};

// True when a save's output at `path` is a file to replace (a regular file
// or none yet), not a device or a named pipe to write into.
bool replacesAFile(const std::string& path) {
  struct stat info{};
  // A path that stat cannot reach counts as a file yet to be made; if its folder is at fault,
  // opening the temporary reports that.
  return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

}  // namespace

// Copies records out one at a time: a negative `key` steps through the file without a key, any
// other follows that key's order. `observer` may be null; otherwise it hears the running count
// after each record.
int saveCommand(const std::string& file, const std::string& seqPath, int key,
                SaveObserver* observer) {
  recman::Handle h = 0;
  recman::Status s = recman::open(file, &h, recman::kModeReadOnly);
  if (s != recman::kOk) return failOpen(file, s);
  FILE* out = stdout;
  std::unique_ptr<ReplacingOutput> replacing;
  if (seqPath != "-") {
    // Both refusals come before any output is opened, since opening a path for writing may already
    // change what is there. This one compares file identity, the next looks at names and contents.
    if (isDatabaseFile(seqPath, file)) return fail(seqPath, "is the database file; not written");
    if (int refused = refuseDatabaseOutput(seqPath)) return refused;
    if (replacesAFile(seqPath)) {
      replacing = std::make_unique<ReplacingOutput>(seqPath);
      out = replacing->open();
    } else {  // a device or a named pipe is written as it is
      // No O_CREAT: replacesAFile has just found something at this path, and a save does not make
      // devices or pipes.
      const int fd = ::open(seqPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      out = fd < 0 ? nullptr : fdopen(fd, "wb");
      if (out == nullptr && fd >= 0) ::close(fd);
    }
    if (out == nullptr) return fail(seqPath, std::string("cannot write: ") + std::strerror(errno));
  }
  std::vector<uint8_t> data(kMaxRecord);
  size_t got = 0;
  unsigned long count = 0;
  Progress progress("saved");
  s = key < 0 ? recman::step(h, recman::kStepFirst, data, &got)
              : recman::get(h, recman::kGetFirst, key, {}, data, &got);
  bool written = true;
  while (s == recman::kOk && written) {
    written = writeRecord(out, data.data(), got);
    progress.tick(++count);
    if (observer != nullptr) observer->recordWritten(count);
    s = key < 0 ? recman::step(h, recman::kStepNext, data, &got)
                : recman::get(h, recman::kGetNext, key, {}, data, &got);
  }
  if (s != recman::kEndOfFile) {
    if (!replacing && out != stdout) std::fclose(out);
    return failStatus(file, "save", s);
  }
  // Buffered bytes may fail to be written only at this point, so the flush or close is checked
  // like a write. A temporary takes the file's place only if each record was written; stdout is
  // flushed but left open.
  const bool placed = replacing ? written && replacing->place()
                      : out == stdout ? std::fflush(out) == 0
                                      : std::fclose(out) == 0;
  if (!written || !placed) return fail(seqPath, "write failed");
  return 0;
}

namespace {

// A type without a case is shown as "string".
const char* typeName(uint8_t t) {
  switch (t) {
    case recman::kTypeZString: return "zstring";
    case recman::kTypeInteger: return "integer";
    case recman::kTypeUnsignedBinary: return "unsigned";
    case recman::kTypeAutoIncrement: return "autoincrement";
    default: return "string";
  }
}
const char* yn(bool b) { return b ? "y" : "n"; }

// " acs=NAME" for a segment ordered through a collating sequence.
std::string collationWord(const recman::FileDef& def, const recman::SegmentDef& g) {
  // The range test guards the index below: a segment naming a sequence that the definition does
  // not hold prints no acs word.
  if ((g.flags & recman::kSegAlternate) == 0 || g.collation >= def.collations.size()) return "";
  std::string name;
  for (uint8_t b : def.collations[g.collation].name) {
    // Drops blanks, control bytes and bytes above ASCII, so a padded name stays one word in the
    // line of space-separated fields.
    if (b > ' ' && b < 0x7F) name += static_cast<char>(b);
  }
  return " acs=" + name;
}

}  // namespace

int statCommand(const std::string& file) {
  recman::Handle h = 0;
  recman::Status s = recman::open(file, &h, recman::kModeReadOnly);
  if (s != recman::kOk) return failOpen(file, s);
  recman::FileDef def;
  if ((s = recman::stat(h, &def)) != recman::kOk) return failStatus(file, "stat", s);
  std::printf("record length: %u\n", static_cast<unsigned>(def.recordLength));
  std::printf("page size: %u\n", static_cast<unsigned>(def.pageSize));
  std::printf("variable length: %s\n", (def.flags & recman::kFileVariableLength) ? "yes" : "no");
  std::printf("records: %lu\n", static_cast<unsigned long>(def.recordCount));
  std::printf("keys: %d\n", def.keyCount());
  // Segments come as one flat list, where the more-segments flag ties a segment to the next. Flags
  // yes, no, no number them key 0 segment 0, key 0 segment 1, key 1 segment 0.
  int key = 0, seg = 0;
  for (const recman::SegmentDef& g : def.segments) {
    const bool more = (g.flags & recman::kSegMoreSegments) != 0;
    std::printf(
        "key %d segment %d: position=%u length=%u duplicates=%s modifiable=%s type=%s "
        "caseinsensitive=%s%s%s segment=%s unique=%lu\n",
        key, seg, static_cast<unsigned>(g.position), static_cast<unsigned>(g.length),
        yn(g.flags & recman::kSegDuplicates), yn(g.flags & recman::kSegModifiable),
        typeName(g.type), yn(g.flags & recman::kSegCaseInsensitive),
        (g.flags & recman::kSegDescending) ? " descending=y" : "",
        collationWord(def, g).c_str(), yn(more),
        static_cast<unsigned long>(g.uniqueValues));
    seg = more ? seg + 1 : 0;
    key = more ? key : key + 1;
  }
  recman::close(h);
  return 0;
}

int backupCommand(const std::string& file, const std::string& copyPath) {
  if (int refused = refuseDatabaseOutput(copyPath)) return refused;
  if (access(copyPath.c_str(), F_OK) == 0) return fail(copyPath, "exists; not overwritten");
  recman::Status s = recman::backup(file, copyPath);
  if (s == recman::kOk) return 0;
  // A create error concerns the copy, so the reason is sought in the copy's folder; with any other
  // status the source file is examined.
  const bool copyFailed = s == recman::kCreateError;
  return failSystem(file, "backup to " + copyPath, s, copyFailed ? copyPath : file, copyFailed);
}

int describeCommand(const std::string& file) {
  recman::Handle h = 0;
  recman::Status s = recman::open(file, &h, recman::kModeReadOnly);
  if (s != recman::kOk) return failOpen(file, s);
  recman::FileDef def;
  s = recman::stat(h, &def);
  // Closed before the status is tested, so both outcomes release the handle; the rest works from
  // `def` alone.
  recman::close(h);
  if (s != recman::kOk) return failStatus(file, "stat", s);
  std::string text, error;
  // The text is complete before any of it is printed, so a definition that cannot be described
  // puts nothing on stdout.
  if (!describeDefinition(def, &text, &error)) return fail(file, error);
  std::fputs(text.c_str(), stdout);
  return 0;
}

int compactCommand(const std::string& file, int key) {
  recman::CompactOutcome outcome;
  const recman::Status s = recman::compact(file, key, &outcome);
  if (s != recman::kOk) return failStatus(file, "not compacted: " + outcome.problem, s);
  // The sizes are unsigned, so a file that grew would wrap to a huge number: 4096 before and 8192
  // after give 0 here.
  const uint64_t freed =
      outcome.bytesBefore > outcome.bytesAfter ? outcome.bytesBefore - outcome.bytesAfter : 0;
  std::printf("%s: %lu records in the order of key %d; %llu bytes before, %llu after, %llu "
              "given back\n",
              file.c_str(), static_cast<unsigned long>(outcome.records), key,
              static_cast<unsigned long long>(outcome.bytesBefore),
              static_cast<unsigned long long>(outcome.bytesAfter),
              static_cast<unsigned long long>(freed));
  return 0;
}

int checkCommand(const std::string& file) {
  std::vector<std::string> problems;
  recman::Status s = recman::check(file, &problems);
  if (s == recman::kOk) {
    std::printf("%s: sound\n", file.c_str());
    return 0;
  }
  // Sent through failOpen so that a file of the DOS record manager gets its own note instead of a
  // list of problems.
  if (s == recman::kNotRecordManagerFile) return failOpen(file, s);
  // Each problem gets its own line on stderr, ahead of the closing status line; only the "sound"
  // verdict goes to stdout.
  for (const std::string& p : problems) std::fprintf(stderr, "recutil: %s: %s\n", file.c_str(), p.c_str());
  return failStatus(file, "check failed", s);
}

}  // namespace recutil
