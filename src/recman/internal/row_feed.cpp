// Rows from one thread to a statement of another; see row_feed.h.
#include "recman/internal/row_feed.h"

#include <utility>

namespace recman {

// Carries rows in batches from a reading thread to an SQL statement on another thread, which sees
// them as the virtual table compact_rows. The reader calls add for each row and finish once; on
// the other side the cursor's nextBatch calls take, and feedColumn cuts blobs out of the batch it
// holds. The queue and the flags are shared under mutex_, with changed_ waking both sides, while
// filling_ and rowsFilling_ belong to the reading thread, which fills them without the lock. After
// stop, handOver and take return false.
bool RowFeed::add(const std::vector<std::string_view>& row) {
  for (std::string_view blob : row) {
    filling_.bytes.append(blob);
    // Ends are running offsets within the batch: blobs of 3, 0 and 2 bytes give 3, 3 and 5.
    filling_.ends.push_back(filling_.bytes.size());
  }
  return ++rowsFilling_ < kRowsPerBatch || handOver();
}

bool RowFeed::handOver() {
  std::unique_lock<std::mutex> hold(mutex_);
  // Waiting while the queue is full bounds the memory used when reading is faster than the
  // statement.
  changed_.wait(hold, [this] { return stopped_ || waiting_.size() < kBatchesWaiting; });
  if (stopped_) return false;
  waiting_.push_back(std::move(filling_));
  filling_ = RowBatch{};
  rowsFilling_ = 0;
  changed_.notify_all();
  return true;
}

void RowFeed::finish(Status s) {
  // handOver locks mutex_ itself, so it runs before the lock below, and the last partial batch is
  // queued before finished_ is set. After a failed read that batch is dropped.
  if (s == kOk && rowsFilling_ > 0 && !handOver()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  finished_ = true;
  readStatus_ = s;
  changed_.notify_all();
}

bool RowFeed::take(RowBatch* batch) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return stopped_ || finished_ || !waiting_.empty(); });
  // A finished feed is drained to its last batch, but a stopped one gives up what is still
  // waiting.
  if (stopped_ || waiting_.empty()) return false;
  *batch = std::move(waiting_.front());
  waiting_.pop_front();
  changed_.notify_all();
  return true;
}

void RowFeed::stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

Status RowFeed::readStatus() {
  std::lock_guard<std::mutex> hold(mutex_);
  return readStatus_;
}

namespace {

// The virtual table compact_rows: one pass over the feed's rows, in order.
struct FeedTable {
  sqlite3_vtab base{};
  RowFeed* feed = nullptr;
};

struct FeedCursor {
  sqlite3_vtab_cursor base{};
  RowFeed* feed = nullptr;
  RowBatch batch;
  RowBatch previous;  // what the last row of it handed SQLite stays valid
  size_t row = 0;     // in batch
  size_t rows = 0;
  int64_t rowid = 0;
  bool eof = false;

  // The next batch, or the end; an error when reading failed.
  int nextBatch() {
    row = 0;
    rows = 0;
    std::swap(previous, batch);
    if (!feed->take(&batch)) {
      eof = true;
      // A failed read ends the statement with an error, so that the rows so far do not pass for
      // the whole.
      return feed->readStatus() == kOk ? SQLITE_OK : SQLITE_IOERR;
    }
    rows = batch.ends.size() / static_cast<size_t>(feed->columns());
    return rows == 0 ? nextBatch() : SQLITE_OK;
  }
};

int feedConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** table, char**) {
  auto* feed = static_cast<RowFeed*>(aux);
  std::string schema = "CREATE TABLE x(data BLOB";
  // columns() counts the data column too: 3 gives data, key0 and key1.
  for (int k = 0; k + 1 < feed->columns(); ++k) schema += ", key" + std::to_string(k) + " BLOB";
  int rc = sqlite3_declare_vtab(db, (schema + ")").c_str());
  if (rc == SQLITE_OK) rc = sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  if (rc != SQLITE_OK) return rc;
  auto* made = new FeedTable;
  made->feed = feed;
  *table = &made->base;
  return SQLITE_OK;
}

int feedDisconnect(sqlite3_vtab* table) {
  delete reinterpret_cast<FeedTable*>(table);
  return SQLITE_OK;
}

int feedBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1e6;
  return SQLITE_OK;
}

int feedOpen(sqlite3_vtab* table, sqlite3_vtab_cursor** cursor) {
  auto* made = new FeedCursor;
  made->feed = reinterpret_cast<FeedTable*>(table)->feed;
  *cursor = &made->base;
  return SQLITE_OK;
}

int feedClose(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<FeedCursor*>(cursor);
  return SQLITE_OK;
}

// Waits for the next batch and does not rewind, so a second scan would not start from the first
// row.
int feedFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  return reinterpret_cast<FeedCursor*>(cursor)->nextBatch();
}

int feedNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<FeedCursor*>(cursor);
  ++c->rowid;
  return ++c->row < c->rows ? SQLITE_OK : c->nextBatch();
}

int feedEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<FeedCursor*>(cursor)->eof; }

int feedColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const auto* c = reinterpret_cast<FeedCursor*>(cursor);
  // With 3 columns, row 2 and column 1 give i = 7, the bytes from ends[6] up to ends[7].
  const size_t i = c->row * static_cast<size_t>(c->feed->columns()) + static_cast<size_t>(column);
  const size_t begin = i == 0 ? 0 : c->batch.ends[i - 1];
  const size_t size = c->batch.ends[i] - begin;
  if (size == 0) {
    sqlite3_result_zeroblob(context, 0);  // empty, never null
  } else {
    sqlite3_result_blob(context, c->batch.bytes.data() + begin, static_cast<int>(size),
                        SQLITE_STATIC);
  }
  return SQLITE_OK;
}

int feedRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<FeedCursor*>(cursor)->rowid;
  return SQLITE_OK;
}

sqlite3_module feedModule() {
  sqlite3_module m{};
  m.xConnect = feedConnect;  // no xCreate: the table is there without CREATE VIRTUAL TABLE
  m.xBestIndex = feedBestIndex;
  m.xDisconnect = feedDisconnect;
  m.xOpen = feedOpen;
  m.xClose = feedClose;
  m.xFilter = feedFilter;
  m.xNext = feedNext;
  m.xEof = feedEof;
  m.xColumn = feedColumn;
  m.xRowid = feedRowid;
  return m;
}

const sqlite3_module kFeedModule = feedModule();

}  // namespace

// SQLite hands `feed` to feedConnect as `aux`. No destructor is given, so the caller keeps
// ownership and the feed must outlive its use by `db`.
int RowFeed::registerWith(sqlite3* db, RowFeed* feed) {
  return sqlite3_create_module_v2(db, "compact_rows", &kFeedModule, feed, nullptr);
}

}  // namespace recman
