// The feed hands a thread's rows to one INSERT ... SELECT in their order,
// empty blobs as empty (never null); a statement that fails part way stops
// the reader instead of leaving it waiting; a reading that fails fails the
// statement.
#include "recman/internal/row_feed.h"

#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recman/internal/sqlite_glue.h"

namespace recman {
namespace {

class RowFeedTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db_));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db_,
                                      "CREATE TABLE t(seq INTEGER PRIMARY KEY, data BLOB NOT NULL,"
                                      " key0 BLOB NOT NULL UNIQUE)",
                                      nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, RowFeed::registerWith(db_, &feed_));
  }
  void TearDown() override { sqlite3_close(db_); }

  int insertAll() {
    return sqlite3_exec(db_, "INSERT INTO t(data, key0) SELECT data, key0 FROM compact_rows",
                        nullptr, nullptr, nullptr);
  }

  std::vector<std::string> column(const char* sql) {
    std::vector<std::string> values;
    Statement stmt;
    EXPECT_EQ(kOk, stmt.prepare(db_, sql));
    while (stmt.step() == SQLITE_ROW) values.emplace_back(stmt.textAt(0));
    return values;
  }

  sqlite3* db_ = nullptr;
  RowFeed feed_{2};
};

TEST_F(RowFeedTest, RowsArriveInOrderAcrossBatches) {
  constexpr int kRows = 5000;  // several batches
  std::thread reader([this] {
    for (int i = 0; i < kRows; ++i) {
      const std::string key = std::to_string(kRows - i);
      std::string data;  // every third empty
      if (i % 3 != 0) data.append("d").append(std::to_string(i));
      if (!feed_.add({data, key})) return;
    }
    feed_.finish(kOk);
  });
  ASSERT_EQ(SQLITE_OK, insertAll());
  feed_.stop();
  reader.join();
  EXPECT_EQ(kOk, feed_.readStatus());
  const std::vector<std::string> keys = column("SELECT key0 FROM t ORDER BY seq");
  ASSERT_EQ(static_cast<size_t>(kRows), keys.size());
  for (int i = 0; i < kRows; ++i) {
    EXPECT_EQ(std::to_string(kRows - i), keys[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(std::vector<std::string>{"0"}, column("SELECT count(*) FROM t WHERE data IS NULL"));
  EXPECT_EQ(std::vector<std::string>{"1667"},
            column("SELECT count(*) FROM t WHERE typeof(data)='blob' AND length(data)=0"));
  EXPECT_EQ(std::vector<std::string>{"d4999"}, column("SELECT data FROM t WHERE seq=5000"));
}

TEST_F(RowFeedTest, AFailedStatementStopsTheReader) {
  bool refused = false;
  std::thread reader([this, &refused] {
    for (int i = 0; i < 100000; ++i) {
      // The fifth row repeats a unique key: the statement fails there.
      if (!feed_.add({"x", std::to_string(i == 4 ? 0 : i)})) {
        refused = true;
        return;
      }
    }
    feed_.finish(kOk);
  });
  EXPECT_EQ(SQLITE_CONSTRAINT, insertAll());
  feed_.stop();
  reader.join();  // returns: the reader is not left waiting for a taker
  EXPECT_TRUE(refused);
}

TEST_F(RowFeedTest, AFailedReadingFailsTheStatement) {
  std::thread reader([this] {
    for (int i = 0; i < 2000; ++i) {
      if (!feed_.add({"x", std::to_string(i)})) return;
    }
    feed_.finish(kIoError);
  });
  EXPECT_NE(SQLITE_OK, insertAll());
  feed_.stop();
  reader.join();
  EXPECT_EQ(kIoError, feed_.readStatus());
}

}  // namespace
}  // namespace recman
