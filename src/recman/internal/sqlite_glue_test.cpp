// The glue's promises that the engine leans on: a blob column is never a
// null pointer (an empty record at hand is told from none by it), a scoped
// transaction is rolled back unless committed, and a failed prepare leaves
// no statement behind.
#include "recman/internal/sqlite_glue.h"

#include <gtest/gtest.h>

namespace recman {
namespace {

class SqliteGlueTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLITE_OK, db_.open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_EQ(kOk, exec(db_.get(), "CREATE TABLE t(v)"));
  }
  int64_t rows() {
    Statement count;
    EXPECT_EQ(kOk, count.prepare(db_.get(), "SELECT count(*) FROM t"));
    return count.step() == SQLITE_ROW ? count.int64At(0) : -1;
  }
  Database db_;
};

TEST_F(SqliteGlueTest, BlobColumnsAreNeverNullPointers) {
  const struct {
    const char* value;
    size_t size;
  } cases[] = {{"NULL", 0}, {"X''", 0}, {"CAST('' AS BLOB)", 0}, {"X'00FF'", 2}};
  for (const auto& c : cases) {
    Statement select;
    ASSERT_EQ(kOk, select.prepare(db_.get(), std::string("SELECT ") + c.value));
    ASSERT_EQ(SQLITE_ROW, select.step());
    EXPECT_NE(nullptr, select.blobAt(0).data()) << c.value;
    EXPECT_EQ(c.size, select.blobAt(0).size()) << c.value;
  }
}

TEST_F(SqliteGlueTest, CopiedEmptyBlobIsBoundAsEmptyNotNull) {
  Statement insert;
  ASSERT_EQ(kOk, insert.prepare(db_.get(), "INSERT INTO t VALUES(?1)"));
  insert.bindBlobCopy(1, nullptr, 0);
  ASSERT_EQ(kOk, insert.run());
  Statement select;
  ASSERT_EQ(kOk, select.prepare(db_.get(), "SELECT typeof(v), length(v) FROM t"));
  ASSERT_EQ(SQLITE_ROW, select.step());
  EXPECT_EQ("blob", select.textAt(0));
  EXPECT_EQ(0, select.intAt(1));
}

TEST_F(SqliteGlueTest, TransactionIsRolledBackUnlessCommitted) {
  {
    Transaction t(db_.get(), "BEGIN");
    ASSERT_EQ(kOk, t.status());
    ASSERT_EQ(kOk, exec(db_.get(), "INSERT INTO t VALUES(1)"));
  }
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ(0, rows());
  {
    Transaction t(db_.get(), "BEGIN IMMEDIATE");
    ASSERT_EQ(kOk, exec(db_.get(), "INSERT INTO t VALUES(1)"));
    EXPECT_EQ(kOk, t.commit());
    EXPECT_EQ(kInvalidOperation, t.commit());
  }
  EXPECT_EQ(1, rows());
}

TEST_F(SqliteGlueTest, FailedPrepareLeavesNoStatement) {
  Statement s;
  ASSERT_EQ(kOk, s.prepare(db_.get(), "SELECT 1"));
  EXPECT_EQ(kNotRecordManagerFile, s.prepare(db_.get(), "SELECT FROM nowhere"));
  EXPECT_FALSE(s.prepared());
  Statement moved = std::move(s);
  EXPECT_FALSE(moved.prepared());
}

}  // namespace
}  // namespace recman
