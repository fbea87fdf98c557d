// Rows handed from one thread to an INSERT ... SELECT of another (internal
// to the engine; compact uses it): the reading thread puts rows of blobs in,
// a batch at a time, and the writing connection selects them from the
// virtual table compact_rows(data, key0, key1, ...) in the order they were
// put, so that reading one file and writing another go on side by side.
// Only a few batches wait at any time: the reader waits for the writer.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "recman/types.h"

namespace recman {

// Rows of `columns` blobs, each row's one after the other in `bytes`.
struct RowBatch {
  std::string bytes;
  std::vector<size_t> ends;  // where each blob ends in bytes, row after row
};

class RowFeed {
 public:
  explicit RowFeed(int columns) : columns_(columns) {}
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  int columns() const { return columns_; }

  // The reader's side. add() puts one row (columns() blobs) in, and hands a
  // full batch over; false once the writer has stopped taking rows. finish()
  // ends the rows: kOk when every row is in, else why reading stopped.
  bool add(const std::vector<std::string_view>& row);
  void finish(Status s);

  // The writer's side. take() waits for the next batch: false at the end
  // (also when reading failed; readStatus() says). stop() ends the feed
  // early: the reader's next add() answers false.
  bool take(RowBatch* batch);
  void stop();
  Status readStatus();

  // Makes compact_rows, fed by `feed`, known to `db`.
  static int registerWith(sqlite3* db, RowFeed* feed);

 private:
  bool handOver();

  static constexpr size_t kRowsPerBatch = 1024;
  static constexpr size_t kBatchesWaiting = 8;
  const int columns_;
  RowBatch filling_;
  size_t rowsFilling_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RowBatch> waiting_;
  bool finished_ = false;
  bool stopped_ = false;
  Status readStatus_ = kOk;
};

}  // namespace recman
