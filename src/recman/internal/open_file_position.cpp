// One open record-manager file: its positioning. The keyed gets with their
// queries prepared on first use, the walk's cursor and read snapshots, get
// position, get direct and the steps, and the key values a record gives.
#include "recman/internal/open_file.h"

#include <cstring>

#include "recman/internal/idle_watch.h"
#include "recman/internal/key_order.h"
#include "recman/internal/sqlite_glue.h"

namespace recman {

namespace {

// Every file the engine makes numbers its records from 1 (0 stands for no
// position); a row numbered otherwise is a damaged or foreign file, never a
// place to stand on.
bool isRecordNumber(int64_t seq) { return seq > 0; }

const char* comparison(int q) {
  static const char* const ops[] = {"=", ">", ">=", "<"};
  return ops[q];
}

// An empty stored record, which is told from no record at hand by its
// pointer.
std::span<const uint8_t> emptyRecord() {
  static const uint8_t kEmpty = 0;
  return std::span<const uint8_t>(&kEmpty, 0);
}

// Copies stored key value `value` into the key's `length` bytes at `to`,
// zero-filled.
void keepValue(std::span<const uint8_t> value, uint8_t* to, size_t length) {
  std::memset(to, 0, length);
  copyOut(std::span<uint8_t>(to, length), value.data(), value.size());
}

// Copies `from` into `to`, which keeps its capacity from row to row.
void keepBytes(std::span<const uint8_t> from, std::vector<uint8_t>* to) {
  to->assign(from.begin(), from.end());
}

}  // namespace

// The query of kind `q` on key `k`, prepared on first use.
Status OpenFile::keyQuery(int k, Query q, bool withData, Statement** stmt) {
  SHSW_ASSERT(k >= 0 && k < keyCount() && q >= 0 && q < kQueryKinds);
  Statement& slot =
      keyStatements_[(static_cast<size_t>(k) * kQueryKinds + q) * 2 + (withData ? 1 : 0)];
  if (!slot.prepared()) {
    const std::string col = "key" + std::to_string(k);
    std::string sql = "SELECT seq, " + col + (withData ? ", data" : "") + " FROM records";
    const std::string up = " ORDER BY " + col + ", seq";
    const std::string down = " ORDER BY " + col + " DESC, seq DESC";
    switch (q) {
      case kQEqual:
      case kQGreater:
      case kQGreaterOrEqual:
        sql += " WHERE " + col + comparison(q) + "?1" + up + " LIMIT 1";
        break;
      case kQLess:
        sql += " WHERE " + col + "<?1" + down + " LIMIT 1";
        break;
      case kQFirst:
        sql += up + " LIMIT 1";
        break;
      case kQLast:
        sql += down + " LIMIT 1";
        break;
      // A walk is two index range scans: the rest of the records with the
      // current value, then the values beyond it. One row-value comparison
      // would seek on the value alone and pass again over every duplicate
      // before the current record.
      case kQNext:
        sql += " WHERE " + col + "=?1 AND seq>?2 ORDER BY seq";
        break;
      case kQPrevious:
        sql += " WHERE " + col + "=?1 AND seq<?2 ORDER BY seq DESC";
        break;
      case kQNextAfter:
        sql += " WHERE " + col + ">?1" + up;
        break;
      default:
        sql += " WHERE " + col + "<?1" + down;
        break;
    }
    if (Status s = prepare(sql, &slot); s != kOk) return s;
  }
  *stmt = &slot;
  return kOk;
}

void OpenFile::endRequest(std::chrono::steady_clock::time_point now) {
  checkInvariants();
  ++requestsServed_;
  // Inside a transaction the file is held anyway: the walk's query may go on.
  // The idle watch reads the time of the last request of a snapshot or group.
  if (readOpen_ || groupOpen_) {
    lastRequest_ = now;
  } else if (!inTransaction_) {
    stopCursor();
  }
}

// Opens a read snapshot: the shared lock comes with the first read.
Status OpenFile::beginRead() {
  SHSW_ASSERT(!readOpen_ && !groupOpen_ && !inTransaction_);
  if (Status s = beginRead_.run(); s != kOk) return s;
  readOpen_ = true;
  ++readsHeld_;
  ++readsBegun_;
  readSince_ = std::chrono::steady_clock::now();
  return kOk;
}

void OpenFile::endRead() {
  if (!readOpen_) return;
  stopCursor();
  commit_.run();
  // A read commits without waiting; should it fail, the rollback lets go.
  if (db_.inTransaction()) rollback_.run();
  readOpen_ = false;
  --readsHeld_;
  SHSW_ASSERT(readsHeld_ >= 0);
}

void OpenFile::stopCursor() {
  if (cursor_ != nullptr) cursor_->reset();
  cursor_ = nullptr;
}

void OpenFile::buildKey(int k, std::span<const uint8_t> record, uint8_t* out,
                        bool normalise) const {
  const Key& key = keys_[static_cast<size_t>(k)];
  uint8_t bytes[256];
  for (size_t i = 0; i < key.segmentCount; ++i) {
    const SegmentDef& seg = def_.segments[key.firstSegment + i];
    SHSW_ASSERT(seg.length <= sizeof bytes);
    // The segment's bytes; those past the record's end are 0.
    const size_t start = seg.position - 1u;
    const size_t held = start >= record.size()                ? 0
                        : record.size() - start >= seg.length ? seg.length
                                                              : record.size() - start;
    if (held > 0) std::memcpy(bytes, record.data() + start, held);
    if (held < seg.length) std::memset(bytes + held, 0, seg.length - held);
    if (normalise) {
      orderSegment(seg, collationOf(seg), bytes, out);
    } else {
      std::memcpy(out, bytes, seg.length);
    }
    out += seg.length;
  }
}

const Collation* OpenFile::collationOf(const SegmentDef& seg) const {
  return (seg.flags & kSegAlternate) && seg.collation < def_.collations.size()
             ? &def_.collations[seg.collation]
             : nullptr;
}

void OpenFile::buildAllKeys(std::span<const uint8_t> record, uint8_t* out) const {
  for (size_t k = 0; k < keys_.size(); ++k) {
    buildKey(static_cast<int>(k), record, out + keys_[k].offset, true);
  }
}

// The search key: the key's length of bytes from `key` (missing bytes are 0),
// normalised as stored values are.
void OpenFile::setSearchKey(int k, std::span<const uint8_t> key) {
  const size_t length = keyAt(k).length;
  SHSW_ASSERT(length <= searchKey_.size());
  std::memset(searchKey_.data(), 0, length);
  copyOut(std::span<uint8_t>(searchKey_.data(), length), key.data(), key.size());
  // Normalise in place: the key's segments lie one after the other here.
  const Key& info = keys_[static_cast<size_t>(k)];
  uint8_t* at = searchKey_.data();
  uint8_t bytes[256];
  for (size_t i = 0; i < info.segmentCount; ++i) {
    const SegmentDef& seg = def_.segments[info.firstSegment + i];
    std::memcpy(bytes, at, seg.length);
    orderSegment(seg, collationOf(seg), bytes, at);
    at += seg.length;
  }
}

// The record's key value as the record holds it (original case), or the
// stored value when the record is not at hand.
Status OpenFile::writeKeyBuffer(int k, std::span<const uint8_t> record, const uint8_t* stored,
                                std::span<uint8_t> key) const {
  const Key& info = keys_[static_cast<size_t>(k)];
  if (key.empty()) return kOk;
  if (info.normalises && record.data() != nullptr) {
    uint8_t original[256];
    SHSW_ASSERT(info.length <= sizeof original);
    buildKey(k, record, original, false);
    copyOut(key, original, info.length);
  } else {
    copyOut(key, stored, info.length);
  }
  return kOk;
}

Status OpenFile::readRecord(int64_t seq, Statement** row) {
  bySeq_.reset();
  bySeq_.bindInt64(1, seq);
  int rc = bySeq_.step();
  if (rc == SQLITE_ROW) {
    *row = &bySeq_;
    return kOk;
  }
  bySeq_.reset();
  return rc == SQLITE_DONE ? kInvalidRecordAddress : statusFromSqlite(rc);
}

// Makes the row under `stmt` (seq, key value[, data]) the current record on
// path `k` and hands its key value and data out.
Status OpenFile::takeRow(const Statement& stmt, int k, bool withData, std::span<uint8_t> key,
                         std::span<uint8_t> data, size_t* dataLength, bool keepWalk) {
  const int64_t seq = stmt.int64At(0);
  if (!isRecordNumber(seq)) return kIoError;
  keepValue(stmt.blobAt(1), pathValue_.data(), keys_[static_cast<size_t>(k)].length);
  seq_ = seq;
  onRecord_ = true;
  pathKey_ = k;
  std::span<const uint8_t> record;
  if (withData) record = stmt.blobAt(2);
  if (keepWalk) keepWalkRow(k, record);
  writeKeyBuffer(k, record, pathValue_.data(), key);
  if (data.data() == nullptr || !withData) return kOk;
  return codec_.expand(record, data, dataLength);
}

// Runs a one-row positioning query; the position stays where it was when
// nothing is found.
Status OpenFile::runPositioning(Statement& stmt, int k, bool withData,
                                std::span<uint8_t> key, std::span<uint8_t> data,
                                size_t* dataLength, Status notFound) {
  int rc = stmt.step();
  Status s = rc == SQLITE_ROW    ? takeRow(stmt, k, withData, key, data, dataLength)
             : rc == SQLITE_DONE ? notFound
                                 : statusFromSqlite(rc);
  stmt.reset();
  return s;
}

// Enters path `k` at the current record.
Status OpenFile::enterPath(int k) {
  if (!onRecord_) return kInvalidPositioning;
  Statement* row = nullptr;
  Status s = readRecord(seq_, &row);
  if (s != kOk) return s == kInvalidRecordAddress ? kInvalidPositioning : s;
  keepValue(row->blobAt(1 + k), pathValue_.data(), keys_[static_cast<size_t>(k)].length);
  row->reset();
  pathKey_ = k;
  return kOk;
}

// Next or previous: outside a transaction (the caller's or the group), one
// read of the file for the whole request, which may run two queries.
// A held snapshot goes on only while the walk does.
Status OpenFile::walk(Query q, int k, bool withData, std::span<uint8_t> key,
                      std::span<uint8_t> data, size_t* dataLength) {
  if (inTransaction_ || groupOpen_) return walkOn(q, k, withData, key, data, dataLength);
  if (!readOpen_) {
    if (Status s = beginRead(); s != kOk) return s;
  }
  Status s = walkOn(q, k, withData, key, data, dataLength);
  if (!holdReads_ || writeAheadLog_ || s != kOk) endRead();
  return s;
}

// Next or previous on path `k` from the remembered position. A walk keeps
// its query stepping while nothing else has moved the position.
Status OpenFile::walkOn(Query q, int k, bool withData, std::span<uint8_t> key,
                      std::span<uint8_t> data, size_t* dataLength) {
  if (seq_ == 0) return kInvalidPositioning;
  if (pathKey_ != k) {
    stopCursor();
    if (Status s = enterPath(k); s != kOk) return s;
  }
  // A key-only step's query has no data column: a step with data needs its own.
  if (cursor_ == nullptr || cursorDirection_ != q || cursorSeq_ != seq_ || cursorKey_ != k ||
      (withData && !cursorWithData_)) {
    stopCursor();
    if (Status s = startCursor(q, k, withData); s != kOk) return s;
    cursor_->bindInt64(2, seq_);
  }
  int rc = cursor_->step();
  if (rc == SQLITE_DONE && cursorPhaseSame_) {
    // The records of the current value are done: go on past the value.
    stopCursor();
    if (Status s = startCursor(q == kQNext ? kQNextAfter : kQPreviousBefore, k, withData);
        s != kOk) {
      return s;
    }
    rc = cursor_->step();
  }
  Statement* stmt = cursor_;
  if (rc != SQLITE_ROW) {
    stopCursor();
    return rc == SQLITE_DONE ? kEndOfFile : statusFromSqlite(rc);
  }
  Status s = takeRow(*stmt, k, withData, key, data, dataLength, withData);
  cursorSeq_ = seq_;
  return s;
}

// Prepares the walk query `q` on key `k` from the current value and makes it
// the cursor; kQNext and kQPrevious also need the current seq bound as ?2.
Status OpenFile::startCursor(Query q, int k, bool withData) {
  Statement* stmt = nullptr;
  if (Status s = keyQuery(k, q, withData, &stmt); s != kOk) return s;
  // The query keeps its own copy of the value it started from: pathValue_
  // moves on with every row the walk takes.
  const size_t length = keys_[static_cast<size_t>(k)].length;
  std::memcpy(cursorValue_.data(), pathValue_.data(), length);
  stmt->bindBlob(1, cursorValue_.data(), length);
  cursor_ = stmt;
  cursorKey_ = k;
  cursorDirection_ = q == kQNextAfter ? kQNext : q == kQPreviousBefore ? kQPrevious : q;
  cursorPhaseSame_ = q == kQNext || q == kQPrevious;
  cursorWithData_ = withData;
  return kOk;
}

Status OpenFile::get(uint16_t op, int keyNumber, std::span<uint8_t> key,
                     std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  const bool keyOnly = op >= kKeyOnly;
  const uint16_t base = keyOnly ? static_cast<uint16_t>(op - kKeyOnly) : op;
  if (base < kGetEqual || base > kGetLast) return kInvalidOperation;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  const bool withData = !keyOnly || keys_[static_cast<size_t>(keyNumber)].normalises;
  if (keyOnly) data = {};
  if (base == kGetNext) return walk(kQNext, keyNumber, withData, key, data, dataLength);
  if (base == kGetPrevious) return walk(kQPrevious, keyNumber, withData, key, data, dataLength);

  Query q = kQFirst;
  Status notFound = kEndOfFile;
  switch (base) {
    case kGetEqual: q = kQEqual; notFound = kKeyNotFound; break;
    case kGetGreater: q = kQGreater; break;
    case kGetGreaterOrEqual: q = kQGreaterOrEqual; break;
    case kGetLess: q = kQLess; break;
    case kGetLessOrEqual: q = kQEqual; break;
    case kGetFirst: q = kQFirst; break;
    default: q = kQLast; break;
  }
  const bool searches = q != kQFirst && q != kQLast;
  if (searches) setSearchKey(keyNumber, key);
  for (;;) {
    Statement* stmt = nullptr;
    if (Status s = keyQuery(keyNumber, q, withData, &stmt); s != kOk) return s;
    if (searches) {
      stmt->bindBlob(1, searchKey_.data(), keys_[static_cast<size_t>(keyNumber)].length);
    }
    Status s = runPositioning(*stmt, keyNumber, withData, key, data, dataLength, notFound);
    // Less or equal: the first record of an equal value, else the last one below.
    if (base != kGetLessOrEqual || q == kQLess || s != notFound) return s;
    q = kQLess;
    notFound = kEndOfFile;
  }
}

Status OpenFile::getPosition(uint32_t* position) {
  if (!onRecord_) return kInvalidPositioning;
  *position = static_cast<uint32_t>(static_cast<uint64_t>(seq_) & 0xFFFFFFFFu);
  return kOk;
}

// Keeps the record that a walk step has just taken, for a get direct of it
// right after. Its key value needs no copy: it is the path's value.
void OpenFile::keepWalkRow(int k, std::span<const uint8_t> record) {
  walkRow_.seq = seq_;
  walkRow_.key = k;
  walkRow_.request = requestsServed_;
  keepBytes(record, &walkRow_.record);
}

// The walk's row when the request just before this one was the walk step
// that took record `seq` on path `k` with its data, and nothing has been
// asked of this file in between but its position: the position and the
// path's value are still that step's.
const OpenFile::WalkRow* OpenFile::walkRowAt(int64_t seq, int k) const {
  const bool fresh = walkRow_.request + 1 == requestsServed_;
  return fresh && walkRow_.seq == seq && walkRow_.key == k && seq_ == seq && pathKey_ == k
             ? &walkRow_
             : nullptr;
}

Status OpenFile::getDirect(uint32_t position, int keyNumber, std::span<uint8_t> key,
                           std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  if (keyNumber < 0 || keyNumber >= keyCount()) return kInvalidKeyNumber;
  if (!isRecordNumber(position)) return kInvalidRecordAddress;
  // The sweep reads each record of its walk again by position, at once:
  // that record is the one the walk step has just read.
  std::span<const uint8_t> record;
  Statement* row = nullptr;
  if (const WalkRow* walked = walkRowAt(position, keyNumber); walked != nullptr) {
    record = walked->record;
  } else {
    if (Status s = readRecord(position, &row); s != kOk) return s;
    record = row->blobAt(0);
    keepValue(row->blobAt(1 + keyNumber), pathValue_.data(),
              keys_[static_cast<size_t>(keyNumber)].length);
    seq_ = position;
    onRecord_ = true;
    pathKey_ = keyNumber;
  }
  if (record.data() == nullptr) record = emptyRecord();
  writeKeyBuffer(keyNumber, record, pathValue_.data(), key);
  Status s = codec_.expand(record, data, dataLength);
  if (row != nullptr) row->reset();
  return s;
}

Status OpenFile::step(uint16_t op, std::span<uint8_t> data, size_t* dataLength) {
  *dataLength = 0;
  Statement* stmt = nullptr;
  if (op == kStepFirst) {
    stmt = &stepFirst_;
  } else if (op == kStepNext) {
    if (seq_ == 0) return kInvalidPositioning;
    stmt = &stepNext_;
    stmt->bindInt64(1, seq_);
  } else {
    return kInvalidOperation;
  }
  int rc = stmt->step();
  Status s = kOk;
  if (rc == SQLITE_ROW && !isRecordNumber(stmt->int64At(0))) {
    s = kIoError;
  } else if (rc == SQLITE_ROW) {
    seq_ = stmt->int64At(0);
    onRecord_ = true;
    pathKey_ = -1;
    s = codec_.expand(stmt->blobAt(1), data, dataLength);
  } else {
    s = rc == SQLITE_DONE ? kEndOfFile : statusFromSqlite(rc);
  }
  stmt->reset();
  return s;
}

}  // namespace recman
