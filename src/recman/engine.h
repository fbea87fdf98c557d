// The record manager engine: record-manager files kept in SQLite databases.
// Each open file has a handle; every request answers one of the record
// manager's status numbers. Each key is its own index path, ordered by key
// value and then by insertion order for duplicates. A file remembers one
// position: the current record (or, after a delete, the place where it stood)
// and the key path it was reached by. Steps follow insertion order.
//
// The tools (recutil, mkbbs, benchmarks) call this API directly; the system
// reaches the same engine only through interrupt 7Bh (recman/interrupt_7b.h).
// One thread makes the requests, as one DOS process would; every entry holds
// the engine's lock, which the engine's own idle watch (a thread that gives
// up read locks while the process is busy elsewhere) takes between requests.
//
// The types the API speaks in are in recman/types.h, the engine's settings
// in recman/options.h; what lies in recman/internal/ is the engine's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recman/options.h"
#include "recman/types.h"

namespace recman {

// Closes every open file (as closeAll) and serves from then on with
// `options`: every request, open, create and backup after it. A program
// that never calls it runs with the defaults.
void start(const Options& options);

// Makes a new, empty file at host path `path`. Never replaces an existing
// file: that, a definition that does not add up, or a file that cannot
// be made answers kCreateError.
Status create(const std::string& path, const FileDef& def);

// Copies the file at `path` to a new file at `copyPath` while other
// processes may be using it: the copy holds the file as it was at one
// moment (SQLite's online backup). Never writes over anything at
// `copyPath`: that answers kCreateError. A copy that cannot be finished
// (a file that is not ours, a lock held past the lock wait, a full disk)
// answers its status and leaves nothing at `copyPath`.
Status backup(const std::string& path, const std::string& copyPath);

// Opens the file at host path `path` (mode kModeNormal or kModeReadOnly).
// On success stores the new handle. A file that is not one of ours
// (corrupt, truncated, foreign) answers kNotRecordManagerFile and is left
// as it was. A file the process may not write opens read-only.
Status open(const std::string& path, Handle* handle, int mode = kModeNormal);

// A barrier, then the file is closed and the handle names nothing
// afterwards. When the file's changes cannot be made durable it stays open
// and the barrier's status is returned.
Status close(Handle handle);

// The file's definition, with its record count and each key's number of
// unique values (kept in the file, so stat does not read the records; a file
// of the engine's first schema version counts them).
Status stat(Handle handle, FileDef* def);

// Inserts a record. The new record becomes current on path `keyNumber`, and
// its key value for that key is written into `key` (up to its size). A fixed-
// length file stores exactly recordLength bytes (a shorter record answers
// kDataBufferTooShort); a variable-length file stores the whole record.
Status insert(Handle handle, std::span<const uint8_t> record, int keyNumber = 0,
              std::span<uint8_t> key = {});

// Replaces the current record; it stays current, on path `keyNumber`.
// kKeyNotModifiable when a key without kSegModifiable would change.
Status update(Handle handle, std::span<const uint8_t> record, int keyNumber = 0,
              std::span<uint8_t> key = {});

// Deletes the current record. Next and previous then continue from where it
// stood on the current path; a step next continues after it.
Status erase(Handle handle);

// A keyed get: `op` is one of kGetEqual..kGetLast, or that plus kKeyOnly.
// `key` in: the search key (the key's length; missing bytes count as 0).
// `key` out: the found record's key value (exactly the key's length, or the
// size of `key` when smaller). The record goes into `data`; *dataLength is
// the number of bytes written (0 for a key-only get). A record longer than
// `data` fills it and answers kDataBufferTooShort (the position moves).
// Next and previous continue from the remembered position, not from `key`.
Status get(Handle handle, uint16_t op, int keyNumber, std::span<uint8_t> key,
           std::span<uint8_t> data, size_t* dataLength);

// The position of the current record (its insertion sequence).
Status getPosition(Handle handle, uint32_t* position);

// Makes the record at `position` current on path `keyNumber`, returns it in
// `data` and its key value in `key`.
Status getDirect(Handle handle, uint32_t position, int keyNumber,
                 std::span<uint8_t> key, std::span<uint8_t> data, size_t* dataLength);

// Steps in insertion order: `op` is kStepFirst or kStepNext.
Status step(Handle handle, uint16_t op, std::span<uint8_t> data, size_t* dataLength);

// Durability. Each modifying request outside a transaction of the caller's
// answers once it is done in the file; the requests on a file since the last
// barrier share one SQLite transaction. A barrier runs at the latest a
// barrier interval (Options, half a second) after a file's first change
// since the last one (checked at every request), at each close, before
// queued disk-file removals are carried out (pc/dos_files.h) and at the end
// of the process. Until then other processes see none of those changes and
// cannot write the file. A crash or power loss loses at most the requests
// since the last barrier.

// Makes every change so far durable: commits each changed file, synced to
// the disk, the file changed last committed last. kOk when all are on the
// disk; otherwise the status of the first that is not (kFileLocked when
// another process holds it; that file and the later ones keep their changes
// for the next barrier). kIoError for good once SQLite has given up changes
// that had answered as done, so that nothing waiting for them goes ahead.
Status barrier();

// Groups the following modifying requests into one transaction (after a
// barrier for what came before): they become durable together at
// commitTransaction, or not at all (abortTransaction, or a crash of the
// process before the commit). For the length of the
// transaction the file's page cache may grow to 256 MB (4 MB otherwise), as
// a bulk load of many records needs.
Status beginTransaction(Handle handle);
Status commitTransaction(Handle handle);
Status abortTransaction(Handle handle);

// Verifies the file at `path`: SQLite's integrity check, the description,
// that every stored key value agrees with its record, and that the counts
// the file keeps for stat agree with the records. Appends one line
// per problem to `problems`. kOk when sound; otherwise the status found.
Status check(const std::string& path, std::vector<std::string>* problems);

// A barrier, then closes every open file (the end of the process; tests).
void closeAll();

}  // namespace recman
