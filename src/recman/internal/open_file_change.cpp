// One open record-manager file: its changes. Insert, update and delete, the
// caller's transactions, the group commit with its kept journal, and the
// counts of records and key values that stat reads.
#include "recman/internal/open_file.h"

#include <cstring>

#include "recman/internal/sqlite_glue.h"

namespace recman {

Status OpenFile::modifiable() const { return readOnly_ ? kAccessDenied : kOk; }

Status OpenFile::storedLength(std::span<const uint8_t> record, size_t* length) const {
  if (record.size() < def_.recordLength) return kDataBufferTooShort;
  const size_t whole = (def_.flags & kFileVariableLength) ? record.size() : def_.recordLength;
  *length = codec_.storedSize(record.first(whole));
  return kOk;
}

// What insert and update do first: the file may be changed, the record is
// current (for an update) and the key number valid, the record long enough
// (`length`: the bytes to store); then its key values are built, the walk's
// query stops and the change begins.
Status OpenFile::openChange(std::span<const uint8_t> record, int keyNumber, bool onCurrent,
                            size_t* length) {
  if (Status s = modifiable(); s != kOk) return s;
  if (onCurrent && !onRecord_) return kInvalidPositioning;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  if (Status s = storedLength(record, length); s != kOk) return s;
  buildAllKeys(record, allKeys_.data());
  stopCursor();
  return beginChange();
}

// Binds the record's `length` stored bytes to ?1 of `stmt` and its key
// values, built by openChange, to ?2 on.
void OpenFile::bindRecord(Statement& stmt, std::span<const uint8_t> record, size_t length) {
  stmt.bindBlob(1, record.data(), length);
  for (size_t k = 0; k < keys_.size(); ++k) {
    stmt.bindBlob(static_cast<int>(k + 2), allKeys_.data() + keys_[k].offset, keys_[k].length);
  }
}

// The written record is current on path `keyNumber`; its key value goes out.
Status OpenFile::takeWritten(std::span<const uint8_t> record, int keyNumber,
                             std::span<uint8_t> key) {
  pathKey_ = keyNumber;
  const Key& info = keys_[static_cast<size_t>(keyNumber)];
  std::memcpy(pathValue_.data(), allKeys_.data() + info.offset, info.length);
  return writeKeyBuffer(keyNumber, record, pathValue_.data(), key);
}

Status OpenFile::insert(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key) {
  size_t length = 0;
  if (Status s = openChange(record, keyNumber, false, &length); s != kOk) return s;
  Status s = countNewValues(allKeys_.data(), nullptr, 1);
  if (s == kOk) {
    bindRecord(insert_, record, length);
    s = insert_.run();
  }
  if (s == kOk) {
    deltas_[0] = 1;
    keepDeltas();
  }
  const int64_t inserted = db_.lastInsertRowid();
  if (s = endChange(s, false); s != kOk) return s;
  seq_ = inserted;
  onRecord_ = true;
  return takeWritten(record, keyNumber, key);
}

Status OpenFile::update(std::span<const uint8_t> record, int keyNumber, std::span<uint8_t> key) {
  size_t length = 0;
  if (Status s = openChange(record, keyNumber, true, &length); s != kOk) return s;
  Status s = kOk;
  bool written = false;
  Statement* row = nullptr;
  s = readRecord(seq_, &row);
  if (s == kOk) {
    readKeyColumns(*row, oldKeys_.data());
    for (const Key& info : keys_) {
      if (!info.modifiable && std::memcmp(oldKeys_.data() + info.offset,
                                          allKeys_.data() + info.offset, info.length) != 0) {
        s = kKeyNotModifiable;
      }
    }
    row->reset();
  } else if (s == kInvalidRecordAddress) {
    s = kInvalidPositioning;  // another process deleted it
  }
  if (s == kOk) {
    bindRecord(update_, record, length);
    update_.bindInt64(static_cast<int>(keys_.size() + 2), seq_);
    // A key's new value may be new to the file, and its old one may now be gone.
    s = countNewValues(allKeys_.data(), oldKeys_.data(), 1);
    if (s == kOk) s = update_.run();
    written = s == kOk;
    if (s == kOk) s = countNewValues(oldKeys_.data(), allKeys_.data(), -1);
    if (s == kOk) keepDeltas();
  }
  if (s = endChange(s, written); s != kOk) return s;
  return takeWritten(record, keyNumber, key);
}

Status OpenFile::erase() {
  if (Status s = modifiable(); s != kOk) return s;
  if (!onRecord_) return kInvalidPositioning;
  stopCursor();
  if (Status s = beginChange(); s != kOk) return s;
  erasedKeyZero_ = pendingDeletions_.storedKeyZero(db_.get(), seq_);
  delete_.bindInt64(1, seq_);
  if (storesCounts()) {
    if (Status s = eraseCounted(); s != kOk) return s;
  } else {
    Status s = delete_.run();
    if (s == kOk && db_.changes() == 0) s = kInvalidPositioning;  // already gone
    if (s = endChange(s, false); s != kOk) return s;
  }
  // seq_, pathKey_ and pathValue_ stay: next and previous go on from here.
  onRecord_ = false;
  return kOk;
}

Status OpenFile::keepPendingDeletion(const pc::RemovalNote& note, int64_t* row) {
  if (Status s = modifiable(); s != kOk) return s;
  stopCursor();
  if (Status s = beginChange(); s != kOk) return s;
  *row = pendingDeletions_.insert(db_.get(), note, erasedKeyZero_);
  return endChange(*row != 0 ? kOk : kIoError, false);
}

Status OpenFile::forgetPendingDeletions(const std::vector<int64_t>& rows) {
  if (Status s = modifiable(); s != kOk) return s;
  stopCursor();
  if (Status s = beginChange(); s != kOk) return s;
  return endChange(pendingDeletions_.erase(db_.get(), rows) ? kOk : kIoError, false);
}

Status OpenFile::beginTransaction() {
  if (Status s = modifiable(); s != kOk) return s;
  if (inTransaction_) return kInvalidOperation;
  SHSW_ASSERT(!groupOpen_);  // the engine's barrier comes first
  endRead();
  stopCursor();
  checkCells();
  if (Status s = begin_.run(); s != kOk) return s;
  inTransaction_ = true;
  setCache(kTransactionCache);
  return kOk;
}

// A cache size is a limit that SQLite applies as pages come and go: a
// smaller one frees the pages above it at once. Failing to change it only
// costs time.
void OpenFile::setCache(const char* pragma) { exec(db_.get(), pragma); }

Status OpenFile::commitTransaction() {
  if (!inTransaction_) return kInvalidOperation;
  stopCursor();
  if (Status s = flushCounts(); s != kOk) return s;
  if (Status s = commit_.run(); s != kOk) return s;
  inTransaction_ = false;
  setCache(kRequestCache);
  return kOk;
}

Status OpenFile::abortTransaction() {
  if (!inTransaction_) return kInvalidOperation;
  stopCursor();
  inTransaction_ = false;
  pending_.assign(pending_.size(), 0);
  Status s = rollback_.run();
  setCache(kRequestCache);
  return s;
}

// Copies the key columns 1.. of `row` (key 0 first) into `out`, each at its
// key's offset and zero-filled to its key's length.
void OpenFile::readKeyColumns(const Statement& row, uint8_t* out) const {
  for (size_t k = 0; k < keys_.size(); ++k) {
    const Key& info = keys_[k];
    const std::span<const uint8_t> value = row.blobAt(static_cast<int>(k + 1));
    std::memset(out + info.offset, 0, info.length);
    copyOut(std::span<uint8_t>(out + info.offset, info.length), value.data(), value.size());
  }
}

// The erase of the current record (bound as ?1 to delete_) in a file that
// keeps counts, inside the request begun by erase().
Status OpenFile::eraseCounted() {
  int rc = delete_.step();
  Status s = rc == SQLITE_ROW ? kOk : rc == SQLITE_DONE ? kInvalidPositioning  // already gone
                                                        : statusFromSqlite(rc);
  if (s == kOk) {
    readKeyColumns(delete_, oldKeys_.data());
    while ((rc = delete_.step()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) s = statusFromSqlite(rc);
  }
  delete_.reset();
  delete_.clearBindings();
  const bool written = s == kOk;
  if (s == kOk) s = countNewValues(oldKeys_.data(), nullptr, -1);
  if (s == kOk) {
    deltas_[0] = -1;
    keepDeltas();
  }
  return endChange(s, written);
}

// Starts a modifying request: no changes of the counts yet. Outside a
// transaction of the caller's, the request joins the file's group
// transaction, which begins here when none is open.
Status OpenFile::beginChange() {
  deltas_.assign(deltas_.size(), 0);
  if (inTransaction_ || groupOpen_) return kOk;
  endRead();
  keepJournal();
  checkCells();
  if (Status s = begin_.run(); s != kOk) return s;
  groupOpen_ = true;
  groupSince_ = std::chrono::steady_clock::now();
  ++openGroups_;
  return kOk;
}

// Ends a modifying request with status `s`; `written` when its write went
// through. A failed statement undoes itself alone; when SQLite has rolled
// the whole group back (an I/O error, a full disk), or a step after the
// write failed, the group's changes are given up.
Status OpenFile::endChange(Status s, bool written) {
  if (s == kOk) lastChange_ = ++changeCounter_;
  const bool halfDone = written && s != kOk;
  if (groupOpen_ && (halfDone || !db_.inTransaction())) abandonGroup();
  return s;
}

// From the first change of the file on, SQLite checks the cells of every
// page it reads (cell_size_check), so that a damaged page is found before
// a change written into it spreads the damage; the pages read before are
// dropped from the cache, to be read and checked again. Reads alone spread
// nothing, and the check costs a walk of a large file a tenth of its time;
// SQLite still finds a page that does not hold together without it.
// Outside any transaction only.
void OpenFile::checkCells() {
  if (cellsChecked_) return;
  cellsChecked_ = exec(db_.get(), "PRAGMA cell_size_check=ON") == kOk;
  sqlite3_db_release_memory(db_.get());
}

// A run of groups keeps its journal file between barriers, its header
// cleared and synced at each commit (journal mode PERSIST), instead of
// making and deleting the file at every barrier: the same guarantee, and
// each barrier's journal writes go into blocks the file already has. The
// close deletes the journal (mode DELETE again), so that a normal end
// leaves nothing beside the file. A journal whose header is cleared is not
// hot: other processes read and write the file as before, and roll back
// nothing from it. Failing to change the mode only costs time.
void OpenFile::keepJournal() {
  if (journalKept_ || writeAheadLog_) return;
  journalKept_ = exec(db_.get(), "PRAGMA journal_mode=PERSIST") == kOk;
}

// Back to mode DELETE, which deletes the kept journal. Outside a
// transaction only; a journal that another process's lock keeps stays, its
// header cleared, and goes with the next commit in mode DELETE.
void OpenFile::dropJournal() {
  if (!journalKept_) return;
  exec(db_.get(), "PRAGMA journal_mode=DELETE");
  journalKept_ = false;
}

// Rolls the group transaction back. The changes since the last barrier are
// gone, and some of them answered as done: no later barrier may report the
// changes durable, so that no disk file waiting for them is deleted.
void OpenFile::abandonGroup() {
  if (db_.inTransaction()) rollback_.run();
  pending_.assign(pending_.size(), 0);
  groupOpen_ = false;
  --openGroups_;
  SHSW_ASSERT(openGroups_ >= 0);
  changesLost_ = true;
}

// The barrier's part for this file: the group's counts, then its commit,
// synced to the disk before it returns.
Status OpenFile::commitGroup() {
  if (!groupOpen_) return kOk;
  stopCursor();  // no read outlives the group and keeps the file locked
  Status s = flushCounts();
  if (s == kOk) s = commit_.run();
  if (s == kOk) {
    groupOpen_ = false;
    --openGroups_;
    SHSW_ASSERT(openGroups_ >= 0);
  } else if (!db_.inTransaction()) {
    abandonGroup();  // SQLite rolled it back
  }
  return s;
}

Status OpenFile::valueExists(int k, const uint8_t* value, bool* exists) {
  Statement& probe = probes_[static_cast<size_t>(k)];
  probe.bindBlob(1, value, keys_[static_cast<size_t>(k)].length);
  int rc = probe.step();
  probe.reset();
  *exists = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : statusFromSqlite(rc);
}

// Adds `sign` to deltas_ for each key whose value in `keys` no record holds
// (asked before an insert, after a delete), passing over keys whose value
// equals the one in `unlessEqual`. A key without duplicates changes with
// every insert and delete. Nothing to do for a file without counts.
Status OpenFile::countNewValues(const uint8_t* keys, const uint8_t* unlessEqual, int sign) {
  if (!storesCounts()) return kOk;
  for (size_t k = 0; k < keys_.size(); ++k) {
    const Key& info = keys_[k];
    const uint8_t* value = keys + info.offset;
    if (unlessEqual != nullptr && std::memcmp(value, unlessEqual + info.offset, info.length) == 0) {
      continue;
    }
    bool exists = false;
    if (info.duplicates) {
      if (Status s = valueExists(static_cast<int>(k), value, &exists); s != kOk) return s;
    } else if (unlessEqual != nullptr) {
      continue;  // an update of a unique key: one value for another
    }
    if (!exists) deltas_[k + 1] += sign;
  }
  return kOk;
}

// The request's changes join the transaction's, to be written at its end.
void OpenFile::keepDeltas() {
  if (!storesCounts()) return;
  for (size_t i = 0; i < deltas_.size(); ++i) pending_[i] += deltas_[i];
  deltas_.assign(deltas_.size(), 0);
}

// Writes the transaction's changes of the counts into the counts row.
Status OpenFile::flushCounts() {
  if (!storesCounts()) return kOk;
  bool any = false;
  for (int64_t d : pending_) any = any || d != 0;
  if (!any) return kOk;
  for (size_t i = 0; i < pending_.size(); ++i) {
    addCounts_.bindInt64(static_cast<int>(i + 1), pending_[i]);
  }
  Status s = addCounts_.run();
  if (s == kOk) pending_.assign(pending_.size(), 0);
  return s;
}

Status OpenFile::counts(bool scan, std::vector<int64_t>* out) {
  out->assign(keys_.size() + 1, 0);
  if (!scan) {
    int rc = readCounts_.step();
    if (rc == SQLITE_ROW) {
      for (size_t i = 0; i < out->size(); ++i) {
        (*out)[i] = readCounts_.int64At(static_cast<int>(i)) + pending_[i];
      }
    }
    readCounts_.reset();
    return rc == SQLITE_ROW ? kOk : rc == SQLITE_DONE ? kNotRecordManagerFile
                                                      : statusFromSqlite(rc);
  }
  auto countOf = [&](const std::string& sql, int64_t* n) {
    Statement stmt;
    if (Status s = prepare(sql, &stmt); s != kOk) return s;
    int rc = stmt.step();
    if (rc == SQLITE_ROW) *n = stmt.int64At(0);
    return rc == SQLITE_ROW ? kOk : statusFromSqlite(rc);
  };
  if (Status s = countOf("SELECT count(*) FROM records", &(*out)[0]); s != kOk) return s;
  for (size_t k = 0; k < keys_.size(); ++k) {
    (*out)[k + 1] = (*out)[0];
    if (!keys_[k].duplicates) continue;
    const std::string col = "key" + std::to_string(k);
    if (Status s = countOf("SELECT count(*) FROM (SELECT DISTINCT " + col + " FROM records)",
                           &(*out)[k + 1]);
        s != kOk) {
      return s;
    }
  }
  return kOk;
}

Status OpenFile::stat(FileDef* def) {
  stopCursor();
  FileDef result = def_;
  std::vector<int64_t> n;
  if (Status s = counts(!storesCounts(), &n); s != kOk) return s;
  auto low32 = [](int64_t v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
  };
  result.recordCount = low32(n[0]);
  for (size_t k = 0; k < keys_.size(); ++k) {
    for (size_t i = 0; i < keys_[k].segmentCount; ++i) {
      result.segments[keys_[k].firstSegment + i].uniqueValues = low32(n[k + 1]);
    }
  }
  *def = std::move(result);
  return kOk;
}

}  // namespace recman
