// The engine's handle table and its C++ API: each call finds the open file
// by its handle and hands the request to it. Also creates and checks files.
#include "recman/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "pc/dos_files.h"
#include "recman/internal/file_def.h"
#include "recman/internal/idle_watch.h"
#include "recman/internal/open_file.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {
namespace {

struct Engine {
  std::unordered_map<Handle, std::unique_ptr<OpenFile>> files;
  Handle nextHandle = 1;
  Options options;
  int lockWaitMs() const { return static_cast<int>(options.lockWait.count()); }
  // The file found last: a walk asks for one file again and again. Forgotten
  // whenever a file leaves the table.
  Handle foundHandle = 0;
  OpenFile* foundFile = nullptr;
  OpenFile* lookUp(Handle handle) {
    if (handle == foundHandle && foundFile != nullptr) return foundFile;
    auto it = files.find(handle);
    if (it == files.end()) return nullptr;
    foundHandle = handle;
    foundFile = it->second.get();
    return foundFile;
  }
  void forgetFound() { foundFile = nullptr; }
  // At the end of the process the idle watch lets go of the files first.
  ~Engine() {
    std::lock_guard<std::recursive_mutex> guard(engineLock());
    stopIdleWatch();
    forgetFound();
    files.clear();
  }
};

using Guard = std::lock_guard<std::recursive_mutex>;

Engine& engine() {
  static Engine e;
  return e;
}

bool barrierForRemovals() { return barrier() == kOk; }

// The settings' timings (recman/options.h).
std::chrono::milliseconds barrierInterval() { return engine().options.barrierInterval; }
std::chrono::milliseconds readHoldLimit() { return engine().options.readHoldLimit; }
std::chrono::milliseconds readIdleLimit() { return engine().options.readIdleLimit; }

// The schema version create gives new files.
uint32_t newFileVersion() {
  const uint32_t version = engine().options.newFileVersion;
  return version < 2 || version > kSchemaVersion ? kSchemaVersion : version;
}

// The notes of queued disk-file removals (recman/pending_deletions.h). A
// note goes into the file of the record erased last, in its group: the sweep
// queues a file's removal right after the deletion of its file record, and
// until the note comes the idle watch leaves that group open (up to
// kNoteWait), so that no barrier makes the deletion durable without it.
struct RemovalNotes {
  std::unordered_map<uint64_t, std::pair<Handle, int64_t>> kept;  // id -> file, row
  uint64_t nextId = 1;
  Handle lastErased = 0;
  bool awaited = false;  // a note may follow the erase just made
  Clock::time_point erasedAt{};
};

constexpr std::chrono::milliseconds kNoteWait(250);

RemovalNotes& removalNotes() {
  static RemovalNotes notes;
  return notes;
}

// Whether the idle watch is to leave the groups alone for a note still to
// come; `next` learns when that ends.
bool noteAwaited(Clock::time_point now, Clock::time_point* next) {
  const RemovalNotes& notes = removalNotes();
  if (!notes.awaited || now >= notes.erasedAt + kNoteWait) return false;
  *next = std::min(*next, notes.erasedAt + kNoteWait);
  return true;
}

// A walk's read snapshot is given up at the first request after it has been
// held the hold limit, and by the idle watch when its file has had no
// request for the idle limit (the process is busy elsewhere).
Clock::time_point readDueAt(const OpenFile& f) {
  return std::min(f.readSince() + readHoldLimit(), f.lastRequest() + readIdleLimit());
}

bool readIsDue(const OpenFile& f, Clock::time_point now) { return now >= readDueAt(f); }

// When the group of `f` may be made durable by the idle watch: once it is a
// barrier interval old and its file idle.
Clock::time_point groupDueAt(const OpenFile& f) {
  return std::max(f.groupSince() + barrierInterval(), f.lastRequest() + readIdleLimit());
}

// When what `f` holds is due for the idle watch.
Clock::time_point dueMoment(const OpenFile& f) {
  Clock::time_point due = Clock::time_point::max();
  if (f.readHeld()) due = readDueAt(f);
  if (f.groupOpen() && barrierInterval().count() != 0) due = std::min(due, groupDueAt(f));
  return due;
}

// The next moment a held snapshot is due, as the last look over them found
// it, and the number of snapshots begun by then. A snapshot's moment only
// moves later with its requests, so until that moment, and while no new
// snapshot has begun, a request need not look at every file again.
struct ReadsDue {
  Clock::time_point at = Clock::time_point::min();
  uint64_t begun = 0;
};

ReadsDue& readsDue() {
  static ReadsDue due;
  return due;
}

// Gives up the snapshots due at `now`; returns the next moment one is due.
Clock::time_point releaseDueReads(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  if (OpenFile::readsHeld() == 0) return next;
  for (auto& [handle, file] : engine().files) {
    if (!file->readHeld()) continue;
    if (readIsDue(*file, now)) {
      file->endRead();
    } else {
      next = std::min(next, readDueAt(*file));
    }
  }
  readsDue() = ReadsDue{next, OpenFile::readsBegun()};
  return next;
}

// releaseDueReads for a request: only when a snapshot may be due.
void releaseReadsIfDue() {
  if (OpenFile::readsHeld() == 0) return;
  const Clock::time_point now = coarseNow();
  const ReadsDue& due = readsDue();
  if (now >= due.at || OpenFile::readsBegun() != due.begun) releaseDueReads(now);
}

// A group that has been open a barrier interval is due for its barrier.
bool groupIsDue(const OpenFile& f, Clock::time_point now) {
  return now - f.groupSince() >= barrierInterval();
}

// The barrier of the idle watch, which must not wait for a lock while it
// holds the engine's: each changed file's lock wait is zero for its length.
Status barrierWithoutWaiting() {
  for (auto& [handle, file] : engine().files) {
    if (file->groupOpen()) file->setLockWait(0);
  }
  const Status s = barrier();
  for (auto& [handle, file] : engine().files) file->setLockWait(engine().lockWaitMs());
  return s;
}

// The idle watch makes the groups durable once one has been open a barrier
// interval and no file with a group has had a request for the idle time: a
// process blocked elsewhere (a removal whose report waits for a pager)
// keeps other processes' writers out for at most about one interval.
// Returns the next moment that may be so. A commit that would wait for
// another process's lock is tried again later.
Clock::time_point commitIdleGroups(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  if (OpenFile::openGroups() == 0 || barrierInterval().count() == 0 || OpenFile::changesLost()) {
    return next;
  }
  if (noteAwaited(now, &next)) return next;
  bool due = false, idle = true;
  for (auto& [handle, file] : engine().files) {
    if (!file->groupOpen()) continue;
    due = due || groupIsDue(*file, now);
    idle = idle && now - file->lastRequest() >= readIdleLimit();
    next = std::min(next, groupDueAt(*file));
  }
  if (!due || !idle) return next;
  return barrierWithoutWaiting() == kOk ? Clock::time_point::max() : now + readIdleLimit();
}

// The idle watch's round: snapshots and groups held too long.
Clock::time_point releaseDue(Clock::time_point now) {
  const Clock::time_point reads = releaseDueReads(now);
  return std::min(reads, commitIdleGroups(now));
}

// Before anything that may wait for a write lock: a snapshot held by this
// process would keep that lock, or another process's commit that stands in
// its way, from ever coming while this one waits.
void releaseAllReads() {
  if (OpenFile::readsHeld() == 0) return;
  for (auto& [handle, file] : engine().files) file->endRead();
}

// Once a group has waited a barrier interval, the queued disk-file removals
// are carried out, which runs the barrier first. A barrier that fails (a
// lock held elsewhere) is tried again an interval later, not at every request.
void keepBarrierInterval() {
  if (barrierInterval().count() == 0) return;
  const auto now = coarseNow();
  bool due = false;
  for (auto& [handle, file] : engine().files) {
    due = due || (file->groupOpen() && groupIsDue(*file, now));
  }
  if (!due) return;
  pc::carryOutRemovals();
  for (auto& [handle, file] : engine().files) {
    if (file->groupOpen()) file->restartGroupClock();
  }
}

// A request on a file that another handle of this process has changed since
// the last barrier comes after a barrier: it sees those changes, and its own
// writes do not wait for the other handle's transaction.
void shareWithOtherHandles(Handle handle, const OpenFile& target) {
  for (auto& [other, file] : engine().files) {
    if (other != handle && file->groupOpen() && file->identity() == target.identity()) {
      barrier();
      return;
    }
  }
}

// Every request first keeps the barrier's and the snapshots' rules. A call
// that reads nothing of the file (get position) leaves the snapshots to the
// next request, which comes at once.
OpenFile* find(Handle handle, bool readsFile = true) {
  removalNotes().awaited = false;  // the request after an erase: no note came
  OpenFile* file = engine().lookUp(handle);
  if (file == nullptr) return nullptr;
  if (readsFile) releaseReadsIfDue();
  if (OpenFile::openGroups() > 0) {
    keepBarrierInterval();
    shareWithOtherHandles(handle, *file);
  }
  return file;
}

std::string temporaryBeside(const std::string& path, const char* what) {
  return path + "." + what + "-" + std::to_string(::getpid());
}

void syncDirectoryOf(const std::string& path) {
  int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Links a finished database made under `temporary` into place at `path`:
// the link fails rather than replace an existing file. The temporary name
// and its journal are gone afterwards, whatever happened.
Status putInPlace(const std::string& temporary, const std::string& path, Status s) {
  if (s == kOk && ::link(temporary.c_str(), path.c_str()) != 0) s = kCreateError;
  ::unlink(temporary.c_str());
  ::unlink((temporary + "-journal").c_str());
  if (s == kOk) syncDirectoryOf(path);
  return s;
}

// Opens a new, empty database under `temporary`, a name beside the file it
// is to become, after removing what an earlier try that died left there.
int openTemporaryDatabase(const std::string& temporary, Database* db) {
  ::unlink(temporary.c_str());
  return db->open(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

// Builds the new database under a temporary name beside `path`, then puts
// it in place, so that a failure part way leaves nothing under the final
// name.
Status buildNewFile(const std::string& path, const FileDef& def) {
  const std::string temporary = temporaryBeside(path, "creating");
  Status s = kCreateError;
  {
    Database db;
    if (openTemporaryDatabase(temporary, &db) == SQLITE_OK &&
        exec(db.get(), "PRAGMA page_size=4096;") == kOk &&
        exec(db.get(), schemaSql(def, newFileVersion())) == kOk) {
      s = kOk;
    }
  }
  return putInPlace(temporary, path, s);
}

// Whether every record's stored key values agree with its bytes.
void checkRecords(OpenFile& file, std::vector<std::string>* problems) {
  std::string sql = "SELECT seq, data";
  for (int k = 0; k < file.keyCount(); ++k) sql += ", key" + std::to_string(k);
  sql += " FROM records ORDER BY seq";
  Statement stmt;
  if (stmt.prepare(file.db(), sql) != kOk) {
    problems->push_back("records table unreadable");
    return;
  }
  std::vector<uint8_t> keys(file.keyBytesTotal());
  size_t bad = 0;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    const long long seq = stmt.int64At(0);
    const std::span<const uint8_t> data = stmt.blobAt(1);
    std::string problem;
    if (!file.codec().holds(data.size())) {
      problem = "length " + std::to_string(data.size());
    } else {
      file.buildAllKeys(data, keys.data());
      for (int k = 0; k < file.keyCount() && problem.empty(); ++k) {
        const std::span<const uint8_t> value = stmt.blobAt(2 + k);
        if (value.size() != file.keyLength(k) ||
            std::memcmp(value.data(), keys.data() + file.keyOffset(k), value.size()) != 0) {
          problem = "key " + std::to_string(k) + " disagrees with the record";
        }
      }
    }
    if (!problem.empty() && ++bad <= 20) {
      problems->push_back("record at position " + std::to_string(seq) + ": " + problem);
    }
  }
  if (rc != SQLITE_DONE) problems->push_back(std::string("reading records: ") + sqlite3_errstr(rc));
  if (bad > 20) problems->push_back(std::to_string(bad) + " records in all disagree");
}

// Each key has its index, unique exactly when the key allows no duplicates.
void checkIndexes(OpenFile& file, std::vector<std::string>* problems) {
  int k = 0;
  for (size_t i = 0; i < file.def().segments.size(); ++i) {
    if (i > 0 && (file.def().segments[i - 1].flags & kSegMoreSegments)) continue;
    const bool duplicates = (file.def().segments[i].flags & kSegDuplicates) != 0;
    const std::string name = "records_key" + std::to_string(k);
    Statement stmt;
    std::string sql = "SELECT \"unique\" FROM pragma_index_list('records') WHERE name='" +
                      name + "'";
    if (stmt.prepare(file.db(), sql) == kOk && stmt.step() == SQLITE_ROW) {
      if ((stmt.intAt(0) != 0) == duplicates) {
        problems->push_back("index " + name + " does not match the key's duplicates flag");
      }
    } else {
      problems->push_back("index " + name + " missing");
    }
    ++k;
  }
}

// The counts the file keeps agree with its records.
void checkCounts(OpenFile& file, std::vector<std::string>* problems) {
  std::vector<int64_t> stored, counted;
  if (file.counts(false, &stored) != kOk || file.counts(true, &counted) != kOk) {
    problems->push_back("counts unreadable");
    return;
  }
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == counted[i]) continue;
    const std::string what = i == 0 ? "records"
                                    : "distinct values of key " + std::to_string(i - 1);
    problems->push_back("stored number of " + what + " is " + std::to_string(stored[i]) +
                        ", the records hold " + std::to_string(counted[i]));
  }
}

// Serves one request on the file of `handle`, then lets the file go for
// other processes unless a transaction of the caller's, a group or a read
// snapshot under the idle watch is open.
template <typename Request>
Status serve(Handle handle, Request request) {
  Guard guard(engineLock());
  OpenFile* f = find(handle);
  if (f == nullptr) return kFileNotOpen;
  Status s = request(*f);
  f->endRequest();
  if (f->readHeld() || f->groupOpen()) pokeIdleWatch(dueMoment(*f));
  return s;
}

// A modifying request: the same, after every snapshot of the process.
template <typename Request>
Status serveChange(Handle handle, Request request) {
  Guard guard(engineLock());
  releaseAllReads();
  return serve(handle, request);
}

uint64_t keepRemovalNote(const pc::RemovalNote& note) {
  Guard guard(engineLock());
  RemovalNotes& notes = removalNotes();
  notes.awaited = false;
  auto it = engine().files.find(notes.lastErased);
  if (it == engine().files.end()) return 0;
  releaseAllReads();
  int64_t row = 0;
  if (it->second->keepPendingDeletion(note, &row) != kOk) return 0;
  const uint64_t id = notes.nextId++;
  notes.kept[id] = {notes.lastErased, row};
  return id;
}

// The removals are carried out: their notes go, in each file's group.
void removalNotesDone(const std::vector<uint64_t>& ids) {
  Guard guard(engineLock());
  RemovalNotes& notes = removalNotes();
  std::unordered_map<Handle, std::vector<int64_t>> rows;
  for (uint64_t id : ids) {
    auto it = notes.kept.find(id);
    if (it == notes.kept.end()) continue;
    rows[it->second.first].push_back(it->second.second);
    notes.kept.erase(it);
  }
  releaseAllReads();
  for (const auto& [handle, fileRows] : rows) {
    auto it = engine().files.find(handle);
    if (it != engine().files.end()) it->second->forgetPendingDeletions(fileRows);
  }
}

}  // namespace

Status create(const std::string& path, const FileDef& def) {
  if (path.empty()) return kInvalidFileName;
  if (!defProblem(def).empty()) return kCreateError;
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return kCreateError;
  return buildNewFile(path, def);
}

Status backup(const std::string& path, const std::string& copyPath) {
  if (path.empty() || copyPath.empty()) return kInvalidFileName;
  std::unique_ptr<OpenFile> source;
  if (Status s = OpenFile::open(path, true, engine().lockWaitMs(), &source); s != kOk) return s;
  struct stat info{};
  if (::lstat(copyPath.c_str(), &info) == 0 || errno != ENOENT) return kCreateError;
  const std::string temporary = temporaryBeside(copyPath, "copying");
  Status s = kCreateError;
  {
    Database copy;
    if (openTemporaryDatabase(temporary, &copy) == SQLITE_OK) {
      s = copyDatabase(source->db(), copy.get(), engine().lockWaitMs());
    }
    // A copy of a file in WAL mode, made by an earlier version, is turned to
    // a rollback journal as the engine makes files now.
    if (s == kOk && exec(copy.get(), "PRAGMA journal_mode=DELETE") != kOk) s = kIoError;
  }
  return putInPlace(temporary, copyPath, s);
}

Status open(const std::string& path, Handle* handle, int mode) {
  Guard guard(engineLock());
  if (path.empty()) return kInvalidFileName;
  if (mode != kModeNormal && mode != kModeReadOnly) return kInvalidOperation;
  // Without the idle watch nothing may be held between requests.
  const bool holdReads = startIdleWatch(releaseDue);
  std::unique_ptr<OpenFile> file;
  Status s =
      OpenFile::open(path, mode == kModeReadOnly, engine().lockWaitMs(), &file, holdReads);
  if (s != kOk) return s;
  Handle h = engine().nextHandle++;
  if (engine().nextHandle == 0) engine().nextHandle = 1;
  engine().files[h] = std::move(file);
  *handle = h;
  pc::setDurabilityBarrier(barrierForRemovals);
  pc::setRemovalNoteKeeper(keepRemovalNote, removalNotesDone);
  return kOk;
}

Status barrier() {
  Guard guard(engineLock());
  if (OpenFile::changesLost()) return kIoError;
  std::vector<OpenFile*> changed;
  for (auto& [handle, file] : engine().files) {
    if (file->groupOpen()) changed.push_back(file.get());
  }
  if (!changed.empty()) releaseAllReads();
  // The file changed last is made durable last: a request that follows
  // another on a second file (a file record deleted after its keyword
  // records) never reaches the disk before it.
  std::sort(changed.begin(), changed.end(),
            [](OpenFile* a, OpenFile* b) { return a->lastChange() < b->lastChange(); });
  for (OpenFile* file : changed) {
    if (Status s = file->commitGroup(); s != kOk) return s;
  }
  return kOk;
}

// A close is a barrier: the changes of every file, then the queued disk-file
// removals. A file whose changes cannot be made durable stays open.
Status close(Handle handle) {
  Guard guard(engineLock());
  OpenFile* file = find(handle);
  if (file == nullptr) return kFileNotOpen;
  if (Status s = barrier(); s != kOk && file->groupOpen()) return s;
  pc::carryOutRemovals();
  // The notes of the removals just carried out go for good; should that
  // fail, the next process to open the file finds their files gone.
  barrier();
  engine().forgetFound();
  engine().files.erase(handle);
  if (removalNotes().lastErased == handle) removalNotes().lastErased = 0;
  return kOk;
}

void closeAll() {
  Guard guard(engineLock());
  pc::carryOutRemovals();
  barrier();
  engine().forgetFound();
  engine().files.clear();
  removalNotes().lastErased = 0;
}

void start(const Options& options) {
  Guard guard(engineLock());
  closeAll();
  engine().options = options;
  readsDue() = ReadsDue{};
}

Status stat(Handle handle, FileDef* def) {
  return serve(handle, [&](OpenFile& f) { return f.stat(def); });
}

Status insert(Handle handle, std::span<const uint8_t> record, int keyNumber,
              std::span<uint8_t> key) {
  return serveChange(handle, [&](OpenFile& f) { return f.insert(record, keyNumber, key); });
}

Status update(Handle handle, std::span<const uint8_t> record, int keyNumber,
              std::span<uint8_t> key) {
  return serveChange(handle, [&](OpenFile& f) { return f.update(record, keyNumber, key); });
}

Status erase(Handle handle) {
  return serveChange(handle, [&](OpenFile& f) {
    const Status s = f.erase();
    if (s == kOk) {
      RemovalNotes& notes = removalNotes();
      notes.lastErased = handle;
      notes.awaited = true;
      notes.erasedAt = coarseNow();
    }
    return s;
  });
}

Status get(Handle handle, uint16_t op, int keyNumber, std::span<uint8_t> key,
           std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  return serve(handle,
               [&](OpenFile& f) { return f.get(op, keyNumber, key, data, dataLength); });
}

// Not a request of its own for the file: the position is known without it,
// and a get direct right after a walk step still reads that step's record.
Status getPosition(Handle handle, uint32_t* position) {
  Guard guard(engineLock());
  OpenFile* f = find(handle, false);
  return f ? f->getPosition(position) : kFileNotOpen;
}

Status getDirect(Handle handle, uint32_t position, int keyNumber, std::span<uint8_t> key,
                 std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  return serve(handle, [&](OpenFile& f) {
    return f.getDirect(position, keyNumber, key, data, dataLength);
  });
}

Status step(Handle handle, uint16_t op, std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  return serve(handle, [&](OpenFile& f) { return f.step(op, data, dataLength); });
}

// The caller's transaction starts after a barrier, so that it holds only
// its own requests.
Status beginTransaction(Handle handle) {
  Guard guard(engineLock());
  releaseAllReads();
  OpenFile* f = find(handle);
  if (f == nullptr) return kFileNotOpen;
  if (f->groupOpen()) {
    if (Status s = barrier(); s != kOk) return s;
  }
  return f->beginTransaction();
}

Status commitTransaction(Handle handle) {
  return serveChange(handle, [](OpenFile& f) { return f.commitTransaction(); });
}

Status abortTransaction(Handle handle) {
  return serveChange(handle, [](OpenFile& f) { return f.abortTransaction(); });
}

Status check(const std::string& path, std::vector<std::string>* problems) {
  std::unique_ptr<OpenFile> file;
  Status s = OpenFile::open(path, true, engine().lockWaitMs(), &file);
  if (s != kOk) {
    problems->push_back("cannot be opened");
    return s;
  }
  Statement integrity;
  if (integrity.prepare(file->db(), "PRAGMA integrity_check") == kOk) {
    while (integrity.step() == SQLITE_ROW) {
      const std::string_view line = integrity.textAt(0);
      if (!line.empty() && line != "ok") problems->push_back(std::string(line));
    }
  } else {
    problems->push_back("integrity check could not run");
  }
  checkIndexes(*file, problems);
  checkRecords(*file, problems);
  if (file->storesCounts()) checkCounts(*file, problems);
  return problems->empty() ? kOk : kNotRecordManagerFile;
}

}  // namespace recman
