// The engine's handle table and its C++ API: each call takes the engine's
// lock, finds the open file by its handle, keeps the rules of the barrier
// and the snapshots (engine_timing.h), and hands the request to the file.
// Also keeps the notes of queued disk-file removals for the removal queue.
// Files are created, copied and checked in engine_files.cpp.
#include "recman/engine.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "pc/dos_files.h"
#include "recman/internal/engine_state.h"
#include "recman/internal/engine_timing.h"
#include "recman/internal/idle_watch.h"
#include "recman/internal/open_file.h"

namespace recman {

Engine::~Engine() {
  std::lock_guard<EngineLock> guard(engineLock());
  stopIdleWatch();
  forgetFound();
  files.clear();
}

namespace {

using Guard = std::lock_guard<EngineLock>;

bool barrierForRemovals() { return barrier() == kOk; }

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

// Every request first keeps the barrier's and the snapshots' rules, the
// snapshots' as they stand at `now` (the request's one reading of the
// clock). A call that reads nothing of the file (get position) leaves the
// snapshots to the next request, which comes at once, and needs no `now`.
OpenFile* find(Handle handle, Clock::time_point now, bool readsFile = true) {
  engineLock().assertHeld();
  removalNotes().awaited = false;  // the request after an erase: no note came
  OpenFile* file = engine().lookUp(handle);
  if (file == nullptr) return nullptr;
  if (readsFile) releaseReadsIfDue(now);
  if (OpenFile::openGroups() > 0) {
    keepBarrierInterval();
    shareWithOtherHandles(handle, *file);
  }
  return file;
}

// Serves one request on the file of `handle`, then lets the file go for
// other processes unless a transaction of the caller's, a group or a read
// snapshot under the idle watch is open.
template <typename Request>
Status serve(Handle handle, Request request) {
  Guard guard(engineLock());
  const Clock::time_point now = coarseNow();
  OpenFile* f = find(handle, now);
  if (f == nullptr) return kFileNotOpen;
  Status s = request(*f);
  f->endRequest(now);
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

bool noteAwaited(Clock::time_point now, Clock::time_point* next) {
  engineLock().assertHeld();
  const RemovalNotes& notes = removalNotes();
  if (!notes.awaited || now >= notes.erasedAt + kNoteWait) return false;
  *next = std::min(*next, notes.erasedAt + kNoteWait);
  return true;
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
  OpenFile* file = find(handle, coarseNow());
  if (file == nullptr) return kFileNotOpen;
  if (Status s = barrier(); s != kOk && file->groupOpen()) return s;
  pc::carryOutRemovals();
  // The notes of the removals just carried out go for good; should that
  // fail, the next process to open the file finds their files gone.
  barrier();
  engine().forgetFound();
  const size_t erased = engine().files.erase(handle);
  SHSW_ASSERT(erased == 1);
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
  forgetReadsDue();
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
  OpenFile* f = find(handle, Clock::time_point(), false);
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
  OpenFile* f = find(handle, coarseNow());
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

}  // namespace recman
