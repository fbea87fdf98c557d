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
#include "recman/file_def.h"
#include "recman/open_file.h"
#include "recman/sqlite_status.h"

namespace recman {
namespace {

struct Engine {
  std::unordered_map<Handle, std::unique_ptr<OpenFile>> files;
  Handle nextHandle = 1;
  int lockWaitMs = 3000;
};

Engine& engine() {
  static Engine e;
  return e;
}

// The longest a group transaction stays open: other processes wait at most
// this long for the file, and see the changes at the latest this late.
constexpr auto kBarrierInterval = std::chrono::milliseconds(250);

bool barrierForRemovals() { return barrier() == kOk; }

// Once a group has waited a barrier interval, the queued disk-file removals
// are carried out, which runs the barrier first. A barrier that fails (a
// lock held elsewhere) is tried again an interval later, not at every request.
void keepBarrierInterval() {
  const auto now = std::chrono::steady_clock::now();
  bool due = false;
  for (auto& [handle, file] : engine().files) {
    due = due || (file->groupOpen() && now - file->groupSince() >= kBarrierInterval);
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

// Every request first keeps the barrier's rules.
OpenFile* find(Handle handle) {
  auto it = engine().files.find(handle);
  if (it == engine().files.end()) return nullptr;
  if (OpenFile::openGroups() > 0) {
    keepBarrierInterval();
    shareWithOtherHandles(handle, *it->second);
  }
  return it->second.get();
}

// Builds the new database under a temporary name beside `path`, then links
// it into place: the link fails rather than replace an existing file, and a
// failure part way leaves nothing under the final name.
Status buildNewFile(const std::string& path, const FileDef& def) {
  const std::string temporary = path + ".creating-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temporary.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA page_size=4096;", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, schemaSql(def).c_str(), nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  Status s = rc == SQLITE_OK ? kOk : kCreateError;
  if (s == kOk && ::link(temporary.c_str(), path.c_str()) != 0) s = kCreateError;
  ::unlink(temporary.c_str());
  ::unlink((temporary + "-journal").c_str());
  return s;
}

// Whether every record's stored key values agree with its bytes.
void checkRecords(OpenFile& file, std::vector<std::string>* problems) {
  const FileDef& def = file.def();
  std::string sql = "SELECT seq, data";
  for (int k = 0; k < file.keyCount(); ++k) sql += ", key" + std::to_string(k);
  sql += " FROM records ORDER BY seq";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(file.db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    problems->push_back("records table unreadable");
    return;
  }
  std::vector<uint8_t> keys(file.keyBytesTotal());
  size_t bad = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const long long seq = sqlite3_column_int64(stmt, 0);
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 1));
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt, 1));
    std::string problem;
    const bool variable = (def.flags & kFileVariableLength) != 0;
    if (size < def.recordLength || (!variable && size != def.recordLength)) {
      problem = "length " + std::to_string(size);
    } else {
      file.buildAllKeys(std::span<const uint8_t>(data, size), keys.data());
      for (int k = 0; k < file.keyCount() && problem.empty(); ++k) {
        const size_t stored = static_cast<size_t>(sqlite3_column_bytes(stmt, 2 + k));
        const void* value = sqlite3_column_blob(stmt, 2 + k);
        if (stored != file.keyLength(k) ||
            std::memcmp(value, keys.data() + file.keyOffset(k), stored) != 0) {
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
  sqlite3_finalize(stmt);
}

// Each key has its index, unique exactly when the key allows no duplicates.
void checkIndexes(OpenFile& file, std::vector<std::string>* problems) {
  int k = 0;
  for (size_t i = 0; i < file.def().segments.size(); ++i) {
    if (i > 0 && (file.def().segments[i - 1].flags & kSegMoreSegments)) continue;
    const bool duplicates = (file.def().segments[i].flags & kSegDuplicates) != 0;
    const std::string name = "records_key" + std::to_string(k);
    sqlite3_stmt* stmt = nullptr;
    std::string sql = "SELECT \"unique\" FROM pragma_index_list('records') WHERE name='" +
                      name + "'";
    if (sqlite3_prepare_v2(file.db(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      if ((sqlite3_column_int(stmt, 0) != 0) == duplicates) {
        problems->push_back("index " + name + " does not match the key's duplicates flag");
      }
    } else {
      problems->push_back("index " + name + " missing");
    }
    sqlite3_finalize(stmt);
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
// other processes unless a transaction of the caller's is open.
template <typename Request>
Status serve(Handle handle, Request request) {
  OpenFile* f = find(handle);
  if (f == nullptr) return kFileNotOpen;
  Status s = request(*f);
  f->endRequest();
  return s;
}

}  // namespace

Status create(const std::string& path, const FileDef& def) {
  if (path.empty()) return kInvalidFileName;
  if (!defProblem(def).empty()) return kCreateError;
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return kCreateError;
  return buildNewFile(path, def);
}

Status open(const std::string& path, Handle* handle, int mode) {
  if (path.empty()) return kInvalidFileName;
  if (mode != kModeNormal && mode != kModeReadOnly) return kInvalidOperation;
  std::unique_ptr<OpenFile> file;
  Status s = OpenFile::open(path, mode == kModeReadOnly, engine().lockWaitMs, &file);
  if (s != kOk) return s;
  Handle h = engine().nextHandle++;
  if (engine().nextHandle == 0) engine().nextHandle = 1;
  engine().files[h] = std::move(file);
  *handle = h;
  pc::setDurabilityBarrier(barrierForRemovals);
  return kOk;
}

Status barrier() {
  if (OpenFile::changesLost()) return kIoError;
  std::vector<OpenFile*> changed;
  for (auto& [handle, file] : engine().files) {
    if (file->groupOpen()) changed.push_back(file.get());
  }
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
  OpenFile* file = find(handle);
  if (file == nullptr) return kFileNotOpen;
  if (Status s = barrier(); s != kOk && file->groupOpen()) return s;
  pc::carryOutRemovals();
  engine().files.erase(handle);
  return kOk;
}

void closeAll() {
  pc::carryOutRemovals();
  engine().files.clear();
}

void setLockWaitMilliseconds(int ms) { engine().lockWaitMs = ms; }

Status stat(Handle handle, FileDef* def) {
  return serve(handle, [&](OpenFile& f) { return f.stat(def); });
}

Status insert(Handle handle, std::span<const uint8_t> record, int keyNumber,
              std::span<uint8_t> key) {
  return serve(handle, [&](OpenFile& f) { return f.insert(record, keyNumber, key); });
}

Status update(Handle handle, std::span<const uint8_t> record, int keyNumber,
              std::span<uint8_t> key) {
  return serve(handle, [&](OpenFile& f) { return f.update(record, keyNumber, key); });
}

Status erase(Handle handle) {
  return serve(handle, [&](OpenFile& f) { return f.erase(); });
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
  OpenFile* f = find(handle);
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
  OpenFile* f = find(handle);
  if (f == nullptr) return kFileNotOpen;
  if (f->groupOpen()) {
    if (Status s = barrier(); s != kOk) return s;
  }
  return f->beginTransaction();
}

Status commitTransaction(Handle handle) {
  return serve(handle, [](OpenFile& f) { return f.commitTransaction(); });
}

Status abortTransaction(Handle handle) {
  return serve(handle, [](OpenFile& f) { return f.abortTransaction(); });
}

Status check(const std::string& path, std::vector<std::string>* problems) {
  std::unique_ptr<OpenFile> file;
  Status s = OpenFile::open(path, true, engine().lockWaitMs, &file);
  if (s != kOk) {
    problems->push_back("cannot be opened");
    return s;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(file->db(), "PRAGMA integrity_check", -1, &stmt, nullptr);
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const char* line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (line != nullptr && std::strcmp(line, "ok") != 0) problems->push_back(line);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) problems->push_back("integrity check could not run");
  checkIndexes(*file, problems);
  checkRecords(*file, problems);
  if (file->storesCounts()) checkCounts(*file, problems);
  return problems->empty() ? kOk : kNotRecordManagerFile;
}

}  // namespace recman
