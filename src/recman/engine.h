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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/record_manager_wire.h"

namespace recman {

// The statuses, operation codes, open modes, flags, types and limits of the
// record manager's interface (common/record_manager_wire.h), as recman:: names.
using Status = rm::Status;
using enum rm::Status;
using Operation = rm::Operation;
using enum rm::Operation;
using rm::kModeNormal;
using rm::kModeReadOnly;
using rm::kSegAlternate;
using rm::kSegBinary;
using rm::kSegCaseInsensitive;
using rm::kSegDescending;
using rm::kSegDuplicates;
using rm::kSegExtendedType;
using rm::kSegModifiable;
using rm::kSegMoreSegments;
using rm::kTypeAutoIncrement;
using rm::kTypeInteger;
using rm::kTypeString;
using rm::kTypeUnsignedBinary;
using rm::kTypeZString;
using rm::kFileVariableLength;
using rm::kMaxKeys;
using rm::kMaxSegments;

// One key segment. Position counts from 1.
struct SegmentDef {
  uint16_t position = 1;
  uint16_t length = 1;
  uint16_t flags = 0;
  uint32_t uniqueValues = 0;  // filled by stat; ignored by create
  uint8_t type = kTypeString;
  uint8_t collation = 0;  // with kSegAlternate: index into FileDef::collations
};

// An alternate collating sequence: a name and each byte's weight. A segment
// that uses one orders its bytes by weight (bytes of equal weight are equal).
struct Collation {
  std::array<uint8_t, 8> name{};
  std::array<uint8_t, 256> table{};
  bool operator==(const Collation&) const = default;
};

// A file definition: what create takes and stat gives. The segments of
// all keys in key order; a key's segments but its last carry kSegMoreSegments.
struct FileDef {
  uint16_t recordLength = 0;  // the fixed part for a variable-length file
  uint16_t pageSize = 4096;
  uint16_t flags = 0;
  uint32_t recordCount = 0;  // filled by stat; ignored by create
  std::vector<SegmentDef> segments;
  std::vector<Collation> collations;

  // Number of keys: segments without kSegMoreSegments.
  int keyCount() const;
};

// The stat/create layout's sizes (common/record_manager_wire.h).
using rm::kCollationMark;
using rm::kDefCollationSize;
using rm::kDefHeaderSize;
using rm::kDefSegmentSize;
using rm::kMaxCollations;

// Writes `def` in the layout into `out`, never past its end. Returns the
// number of bytes the whole layout needs.
size_t encodeFileDef(const FileDef& def, std::span<uint8_t> out);

// Reads a definition in the layout: the header's key count tells how many
// keys (and so segments) follow. Returns false when `in` ends too soon.
bool decodeFileDef(std::span<const uint8_t> in, FileDef* def);

using Handle = uint32_t;  // 0 is never a handle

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
// barrier share one SQLite transaction. A barrier runs at the latest
// half a second after a file's first change since the last one (checked
// at every request), at each close, before queued disk-file removals are
// carried out (pc/dos_files.h) and at the end of the process. Until then
// other processes see none of those changes and cannot write the file. A
// crash or power loss loses at most the requests since the last barrier.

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

// How long a request waits for a file locked by another process before it
// answers kFileLocked. Applies to files opened afterwards. Default 3000.
void setLockWaitMilliseconds(int ms);

// Test steering: the barrier interval (default 500 ms; 0 turns the timed
// barrier off, leaving the barriers to closes and the removal queue).
void setBarrierIntervalForTest(int ms);

// Test steering: the schema version of the files create makes from now on
// (2: every record stored whole, as files made before version 3; anything
// else outside 2-3 means the newest). Files of every version keep theirs.
void setNewFileVersionForTest(uint32_t version);

// Test steering: how long a walk's read snapshot may be held (default 100
// ms) and how long it may wait without a request on its file (default 20
// ms) before it is given up. Set before the walk it is to apply to.
void setReadLimitsForTest(int holdMs, int idleMs);

// A barrier, then closes every open file (the end of the process; tests).
void closeAll();

}  // namespace recman
