// The power-loss VFS: each file SQLite opens by name is shadowed by its
// durable image, taken at every sync. Syncs are not passed to the disk: the
// model, not the disk, decides what survives.
#include "tests/reliability/power_loss_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace reliability {
namespace {

// What a power cut would leave of one file. The default value means that the file would not be
// there at all.
struct Durable {
  bool exists = false;
  std::string bytes;
};

// The state all callbacks share: the VFS registered with SQLite, the real one it forwards to, the
// durable images and the operation counter. cutAt 0 means the power never goes.
struct Model {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::map<std::string, Durable> files;  // by the name SQLite uses
  uint64_t operations = 0;
  uint64_t cutAt = 0;
};

Model& model() {
  static Model m;
  return m;
}

// SQLite allocates the ShimFile itself, from szOsFile. The real VFS's file object is a separate
// block that shimOpen allocates and shimClose frees.
struct ShimFile {
  sqlite3_file base;  // first: SQLite sees a ShimFile as a sqlite3_file
  sqlite3_file* real;
  const char* name;  // null for temporary files, which are not modelled
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

bool readWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

// Everything not synced is lost: each file gets its durable image back.
[[noreturn]] void cutPower() {
  // Works with plain system calls, past SQLite, and leaves by _exit so that no exit handler can do
  // further work on the files after the cut.
  for (const auto& [path, durable] : model().files) {
    // Such a file was created during the run and never synced, or its deletion was made durable,
    // so it must not be there after the cut.
    if (!durable.exists) {
      ::unlink(path.c_str());
      continue;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A code of its own keeps a failure to restore the images from being counted as a planned cut.
    if (fd < 0) ::_exit(kPowerCutExitCode + 1);
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again until the image is
    // complete.
    while (done < durable.bytes.size()) {
      const ssize_t n = ::write(fd, durable.bytes.data() + done, durable.bytes.size() - done);
      if (n <= 0) ::_exit(kPowerCutExitCode + 1);
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ::_exit(kPowerCutExitCode);
}

// Counts one operation that changes the disk; the power may go before it.
void tick() {
  // The count goes up before the operation is done: with cutAt 5, four operations take place and
  // the fifth does not.
  ++model().operations;
  if (model().cutAt != 0 && model().operations >= model().cutAt) cutPower();
}

int shimClose(sqlite3_file* f) {
  sqlite3_file* real = realOf(f);
  // pMethods is null when the real file was never opened, and then there is nothing to close. The
  // block is freed whatever the close returns.
  int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
  sqlite3_free(real);
  return rc;
}

int shimRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}

int shimWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  // The bytes go into the real file at once, where later reads find them, but the durable image
  // stays as it was until the next sync. With A written and synced and then B written over it, a
  // cut brings back A.
  if (reinterpret_cast<ShimFile*>(f)->name != nullptr) tick();
  return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}

int shimTruncate(sqlite3_file* f, sqlite3_int64 size) {
  // Only the real file is cut short; the image keeps the old length until a sync.
  if (reinterpret_cast<ShimFile*>(f)->name != nullptr) tick();
  return realOf(f)->pMethods->xTruncate(realOf(f), size);
}

// A sync makes the file's whole present content, and its existence, durable.
int shimSync(sqlite3_file* f, int) {
  const char* name = reinterpret_cast<ShimFile*>(f)->name;
  if (name == nullptr) return SQLITE_OK;
  // The tick comes before the image is taken, so a cut at this operation loses everything the sync
  // was to save.
  tick();
  Durable& durable = model().files[name];
  // The image is read through the file's name, not through the SQLite handle. If that fails,
  // SQLite is told that the sync failed, and the previous image stands.
  if (!readWhole(name, &durable.bytes)) return SQLITE_IOERR_FSYNC;
  durable.exists = true;
  return SQLITE_OK;
}

int shimFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int shimLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int shimUnlock(sqlite3_file* f, int level) {
  return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int shimCheckReservedLock(sqlite3_file* f, int* out) {
  return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
  return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int shimDeviceCharacteristics(sqlite3_file* f) {
  return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
// The shared-memory index of a WAL is memory, not disk: it is rebuilt after
// a power loss, so it is passed through uncounted.
int shimShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int shimShmUnmap(sqlite3_file* f, int deleteFlag) {
  return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}
int shimFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;  // no memory map: every read goes through xRead
  (void)f, (void)offset, (void)amount;
  return SQLITE_OK;
}
// shimFetch hands out no pages, so there is nothing to release.
int shimUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The entries are positional and must keep the order of sqlite3_io_methods. Version 3 tells SQLite
// that the shared-memory and the fetch entries are present.
const sqlite3_io_methods kShimMethods = {
    3,           shimClose,       shimRead,          shimWrite,
    shimTruncate, shimSync,       shimFileSize,      shimLock,
    shimUnlock,  shimCheckReservedLock, shimFileControl, shimSectorSize,
    shimDeviceCharacteristics, shimShmMap, shimShmLock, shimShmBarrier,
    shimShmUnmap, shimFetch,      shimUnfetch,
};

// A file that exists when it is first opened was on the disk before the
// run began: durable as it is.
void firstSight(const char* name) {
  // try_emplace leaves a known file's image alone. Taking it again at a second open would make
  // writes durable that were never synced.
  auto [it, added] = model().files.try_emplace(name);
  if (added) it->second.exists = readWhole(name, &it->second.bytes);
}

int shimOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  ShimFile* shim = reinterpret_cast<ShimFile*>(f);
  sqlite3_vfs* base = model().base;
  // SQLite calls xClose whenever pMethods is set, even after a failed open. It therefore stays
  // null until the real open has succeeded, and the failure paths here clean up themselves.
  shim->base.pMethods = nullptr;
  // The pointer is kept without a copy: SQLite guarantees that the name stays valid until xClose.
  shim->name = name;
  shim->real = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
  if (shim->real == nullptr) return SQLITE_NOMEM;
  // Zeroed so that the test of real->pMethods after a failed open is reliable.
  std::memset(shim->real, 0, static_cast<size_t>(base->szOsFile));
  // This must come before the real open, which may create the file: a new file would otherwise be
  // taken for an empty one that was already durable.
  if (name != nullptr) firstSight(name);
  int rc = base->xOpen(base, name, shim->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (shim->real->pMethods != nullptr) shim->real->pMethods->xClose(shim->real);
    sqlite3_free(shim->real);
    return rc;
  }
  shim->base.pMethods = &kShimMethods;
  return SQLITE_OK;
}

// A delete without a directory sync may come undone.
int shimDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
  tick();
  // The file may not have been opened in this run, so its image is taken while it still exists.
  firstSight(name);
  sqlite3_vfs* base = model().base;
  // The real delete is told not to sync the directory. When SQLite asked for that sync, the model
  // records the file as durably absent; when it did not, the old image stays and cutPower writes
  // the file back.
  int rc = base->xDelete(base, name, 0);
  if (rc == SQLITE_OK && syncDirectory) model().files[name] = Durable{};
  return rc;
}

// This and the calls below change no modelled file, so they are not counted. Each passes the real
// VFS as the first argument, since its functions expect their own object and not the shim.
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return model().base->xAccess(model().base, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return model().base->xFullPathname(model().base, name, size, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) {
  return model().base->xDlOpen(model().base, name);
}
void shimDlError(sqlite3_vfs*, int size, char* out) {
  model().base->xDlError(model().base, size, out);
}
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return model().base->xDlSym(model().base, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) { model().base->xDlClose(model().base, handle); }
int shimRandomness(sqlite3_vfs*, int size, char* out) {
  return model().base->xRandomness(model().base, size, out);
}
int shimSleep(sqlite3_vfs*, int microseconds) {
  return model().base->xSleep(model().base, microseconds);
}
int shimCurrentTime(sqlite3_vfs*, double* out) {
  return model().base->xCurrentTime(model().base, out);
}
int shimGetLastError(sqlite3_vfs*, int size, char* out) {
  return model().base->xGetLastError(model().base, size, out);
}
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return model().base->xCurrentTimeInt64(model().base, out);
}

}  // namespace

// To be called once, before any database is opened: a connection keeps the VFS it was opened with,
// and a second call would find this VFS as the default and make it its own base.
void installPowerLossVfs(uint64_t cutAt) {
  Model& m = model();
  m.base = sqlite3_vfs_find(nullptr);
  m.cutAt = cutAt;
  // szOsFile covers the ShimFile alone, as the real file object is allocated apart. mxPathname is
  // the real VFS's, so path buffers suit its xFullPathname. Version 2 announces xCurrentTimeInt64;
  // the system call entries belong to version 3 and stay null.
  m.vfs = sqlite3_vfs{.iVersion = 2, .szOsFile = static_cast<int>(sizeof(ShimFile)),
                      .mxPathname = m.base->mxPathname, .pNext = nullptr,
                      .zName = "power-loss", .pAppData = nullptr, .xOpen = shimOpen,
                      .xDelete = shimDelete, .xAccess = shimAccess,
                      .xFullPathname = shimFullPathname, .xDlOpen = shimDlOpen,
                      .xDlError = shimDlError, .xDlSym = shimDlSym, .xDlClose = shimDlClose,
                      .xRandomness = shimRandomness, .xSleep = shimSleep,
                      .xCurrentTime = shimCurrentTime, .xGetLastError = shimGetLastError,
                      .xCurrentTimeInt64 = shimCurrentTimeInt64, .xSetSystemCall = nullptr,
                      .xGetSystemCall = nullptr, .xNextSystemCall = nullptr};
  // The 1 makes this the default VFS, so databases opened without naming a VFS go through the
  // model. SQLite keeps the pointer and links the object into its list, so m.vfs must stay in
  // place.
  sqlite3_vfs_register(&m.vfs, 1);
}

// Counts writes, truncations and syncs of named files, and every delete. After an uncut run this
// is the range from which a cut can be chosen.
uint64_t powerLossOperations() { return model().operations; }

}  // namespace reliability
