// The database-file layer over a stand-in record manager: the requests each
// operation sends, its answer to each status, the key number rule and key
// copies, and the selection stack.
#include "db/db_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/fake_record_manager.h"
#include "db/record_manager_call.h"
#include "fatal/fatal.h"
#include "pc/interrupts.h"
#include "pc/terminal.h"

namespace {

// The tests never draw on or wait for the terminal they run in.
const bool kDetached = (pc::detachTerminalForTest(), true);

using ::testing::ExitedWithCode;
using fake_rm::Segment;

// Key 0: 13 + 9 bytes, key 1: 9 bytes, key 2: 3 + 2 + 1 bytes.
std::vector<uint8_t> threeKeyStat() {
  // The flag says that another segment of the same key follows, so these six segments make three
  // keys of 22, 9 and 6 bytes. The longest sets the key buffer, 23 bytes in the tests below.
  return fake_rm::statReply(3, {{13, true}, {9, false}, {9, false},
                                {3, true}, {2, true}, {1, false}});
}

class DbFileTest : public ::testing::Test {
 protected:
  // Order matters here: resetting the vectors after install would take the fake away, and install
  // sets a one-key stat reply of its own, so threeKeyStat has to come after it. Resetting the call
  // layer makes the first request of each test look for the record manager again.
  void SetUp() override {
    pc::resetInterruptVectorsForTest();
    resetRecordManagerCallForTest();
    resetDbLayerForTest();
    fake_rm::install();
    fake_rm::setStatReply(threeKeyStat());
  }
  void TearDown() override {
    failAllocationsForTest(false);
    resetDbLayerForTest();
  }

  // Opens "galfilf.dat" with 40-byte records and forgets the open's requests.
  DbFile* openFile(const char* name = "galfilf.dat") {
    DbFile* file = dbOpen(name, 40);
    // Without this the open and stat requests would still be in the list, and only() would count
    // three requests where a test makes one.
    fake_rm::clearRequests();
    return file;
  }

  // The reference points into the fake's list, so it holds only until the next request or
  // clearRequests. A wrong count is reported but does not stop the test, which goes on with the
  // last request.
  const fake_rm::Request& only() {
    EXPECT_EQ(1u, fake_rm::requests().size());
    return fake_rm::requests().back();
  }

  // Runs `statement` in a child that must end through the fatal report with
  // `message` as the last line of CATASTRO.TXT.
  void expectFatal(const std::function<void()>& statement, const std::string& message) {
    // The child's report reaches this process only through the file, so a line left by an earlier
    // case must go first, or it could match by mistake. Whatever the statement queues, opens or
    // closes stays in the child; the parent's fake and files do not change.
    std::remove("CATASTRO.TXT");
    EXPECT_EXIT(statement(), ExitedWithCode(90), "") << message;
    std::string line = dir_.lastCatastroLine();
    EXPECT_TRUE(line.ends_with(" " + message)) << "wanted: " << message
                                               << "\n   got: " << line;
  }

  // Becomes the current directory when the fixture is constructed, before SetUp, and is removed
  // after TearDown, so a test reads only its own CATASTRO.TXT.
  fake_rm::ScratchDirectory dir_;
};

TEST_F(DbFileTest, OpenSendsOpenThenStat) {
  char name[] = "galfilf.dat";
  DbFile* file = dbOpen(name, 1007);
  ASSERT_EQ(2u, fake_rm::requests().size());

  const fake_rm::Request& open = fake_rm::requests()[0];
  EXPECT_EQ(0, open.operation);
  // An open hands over no data buffer but still states the record length. The name travels in the
  // key buffer with its closing zero: 11 characters and 1 make the 12 bytes compared below.
  EXPECT_EQ(nullptr, open.data.data);
  EXPECT_EQ(1007, open.dataLength);
  EXPECT_EQ(std::string("galfilf.dat", 12),
            std::string(open.keyBytes.begin(), open.keyBytes.end()));
  EXPECT_EQ(0, open.keyNumber);
  EXPECT_EQ(file->positionBlock, open.position.data);

  const fake_rm::Request& stat = fake_rm::requests()[1];
  EXPECT_EQ(15, stat.operation);
  EXPECT_NE(nullptr, stat.data.data);
  // The stat area has its own fixed size and does not follow the record length of 1007.
  EXPECT_EQ(665u, stat.data.length);
  EXPECT_EQ(665, stat.dataLength);
  EXPECT_EQ(64u, stat.key.length);
  EXPECT_EQ(0, stat.keyNumber);
  EXPECT_EQ(file->positionBlock, stat.position.data);

  EXPECT_EQ(file, currentDbFile);
  EXPECT_EQ(file, dbFileStack[0]);
  EXPECT_EQ(nullptr, dbFileStack[1]);
  EXPECT_STREQ("galfilf.dat", file->fileName);
  // The pointers must differ: the file keeps a copy, so the caller may reuse or free its name
  // after the open.
  EXPECT_NE(name, file->fileName);
  EXPECT_EQ(1007, file->recordLength);
  EXPECT_EQ(0, file->currentKey);
  EXPECT_EQ(22, file->keyLengths[0]);
  EXPECT_EQ(9, file->keyLengths[1]);
  EXPECT_EQ(6, file->keyLengths[2]);
  EXPECT_EQ(0, file->keyLengths[3]);
  EXPECT_EQ(0, file->keyLengths[23]);
  dbClose(file);
}

TEST_F(DbFileTest, KeyBufferIsLongestKeyPlusOne) {
  DbFile* file = openFile();
  dbQuery(nullptr, 0, 62);
  EXPECT_EQ(file->keyBuffer, only().key.data);
  EXPECT_EQ(23u, only().key.length);
  dbClose(file);
}

// Each row gives the stat reply, the expected key lengths and the key buffer size, which is the
// longest length plus 1. In "chains" the segments add up to 1 + 1 + 1 = 3 and 5 + 5 = 10, so the
// buffer is 11. In "no keys" a segment is present but the count of 0 leaves it unread, and the
// buffer is 1 byte.
TEST_F(DbFileTest, KeyLengthsFromStat) {
  const struct {
    const char* what;
    uint16_t keyCount;
    std::vector<Segment> segments;
    std::vector<int16_t> lengths;
    size_t keyBuffer;
  } cases[] = {
      {"one segment", 1, {{9, false}}, {9}, 10},
      {"no keys", 0, {{9, false}}, {0}, 1},
      {"longest is not the first", 2, {{4, false}, {30, false}}, {4, 30}, 31},
      {"chains", 2, {{1, true}, {1, true}, {1, false}, {5, true}, {5, false}}, {3, 10}, 11},
      {"zero-length segment", 1, {{0, false}}, {0}, 1},
      {"24 keys", 24, std::vector<Segment>(24, {2, false}),
       std::vector<int16_t>(24, 2), 3},
      {"a key of 40 segments", 1,
       [] {
         std::vector<Segment> s(40, {1, true});
         s.back().continues = false;
         return s;
       }(),
       {40}, 41},
  };
  for (const auto& c : cases) {
    resetDbLayerForTest();
    fake_rm::setStatReply(fake_rm::statReply(c.keyCount, c.segments));
    DbFile* file = openFile();
    // All 24 entries are compared, so those beyond the key count must be 0 and not leftovers.
    for (size_t k = 0; k < 24; ++k) {
      int16_t expected = k < c.lengths.size() ? c.lengths[k] : 0;
      EXPECT_EQ(expected, file->keyLengths[k]) << c.what << ", key " << k;
    }
    dbQuery(nullptr, 0, 62);
    EXPECT_EQ(c.keyBuffer, only().key.length) << c.what;
    dbClose(file);
  }
}

// The stat request itself succeeds, hence error 0 in the message; it is the content that is
// refused. Counts 0x8000 and 0xFFFF would be negative as signed 16-bit numbers and slip under a
// limit of 24. Two segments of 0x8000 add up to 0x10000, which is 0 in 16 bits, so the sum has to
// be checked in a wider type. A length of 32766 is the limit because the extra byte makes it
// 32767, the largest int16_t.
TEST_F(DbFileTest, StatThatDoesNotFitFailsTheOpen) {
  std::vector<Segment> endless(45, {1, true});
  const struct {
    const char* what;
    uint16_t keyCount;
    std::vector<Segment> segments;
  } cases[] = {
      {"25 keys", 25, std::vector<Segment>(25, {1, false})},
      {"key count 0xFFFF", 0xFFFF, {{1, false}}},
      {"key count 0x8000", 0x8000, {{1, false}}},
      {"chain runs past the buffer", 1, endless},
      {"24 keys whose segments run past the buffer", 24, std::vector<Segment>(24, {1, true})},
      {"key longer than 32766 bytes", 1, {{0xFFFF, false}}},
      {"segment lengths that wrap 16 bits", 1, {{0x8000, true}, {0x8000, false}}},
  };
  for (const auto& c : cases) {
    fake_rm::setStatReply(fake_rm::statReply(c.keyCount, c.segments));
    expectFatal([] { dbOpen("galfilf.dat", 40); },
                "BTRIEVE STAT ERROR 0 ON FILE \"galfilf.dat\"");
  }
}

TEST_F(DbFileTest, FailedOpenAndStatNameTheNewFile) {
  DbFile* first = openFile("galfilf.dat");  // current before the next open
  expectFatal([] {
    fake_rm::queueStatus(12);
    dbOpen("galfill.dat", 1018);
  }, "BTRIEVE OPEN ERROR 12 ON FILE \"galfill.dat\"");
  expectFatal([] {
    // Replies are used in order: the 0 lets the open succeed and the 7 answers the stat that
    // follows. Queued inside the child, they leave no script behind for the next case.
    fake_rm::queueStatus(0);
    fake_rm::queueStatus(7);
    dbOpen("galfilk.dat", 35);
  }, "BTRIEVE STAT ERROR 7 ON FILE \"galfilk.dat\"");
  // Not found is no excuse for an open.
  expectFatal([] {
    fake_rm::queueStatus(4);
    dbOpen("galfilk.dat", 35);
  }, "BTRIEVE OPEN ERROR 4 ON FILE \"galfilk.dat\"");
  dbClose(first);
}

TEST_F(DbFileTest, ExhaustedMemoryInOpenEndsTheRun) {
  expectFatal([] {
    // Switched on inside the child, so this process can still allocate.
    failAllocationsForTest(true);
    dbOpen("galfilf.dat", 1007);
  }, "There is not enough memory to continue.");
}

// Each row is the current key before, the number passed, the number sent and the current key
// after. With current key 2, passing -5 sends 2 and keeps it, while passing 0 sends 0 and makes it
// current. A number beyond the 24 keys, such as 30, is sent and kept as it is.
TEST_F(DbFileTest, KeyNumberRule) {
  static const struct {
    int16_t currentBefore, keyNumber, sent, currentAfter;
  } cases[] = {
      {0, 0, 0, 0}, {0, 1, 1, 1}, {2, 0, 0, 0}, {1, -1, 1, 1}, {2, -5, 2, 2},
      {0, INT16_MIN, 0, 0}, {1, 30, 30, 30},
  };
  DbFile* file = openFile();
  // The unary plus turns each lambda into a plain function pointer, which gives the list one
  // element type. Query and obtain must follow the same rule.
  for (auto* query : {+[](int16_t k) { return dbQuery(nullptr, k, 55); },
                      +[](int16_t k) { return dbObtain(nullptr, nullptr, k, 5); }}) {
    for (const auto& c : cases) {
      file->currentKey = c.currentBefore;
      fake_rm::clearRequests();
      query(c.keyNumber);
      EXPECT_EQ(static_cast<uint8_t>(c.sent), only().keyNumber) << c.keyNumber;
      EXPECT_EQ(c.currentAfter, file->currentKey) << c.keyNumber;
    }
  }
  dbClose(file);
}

// The length copied is that of the key chosen by the key number rule, not of the number passed:
// with current key 1, passing -1 copies 9 bytes. Key 3 has length 0, and 30 and a current key of
// -1 lie outside keyLengths, so nothing is copied for them.
TEST_F(DbFileTest, KeyCopyTakesTheSettledKeysLength) {
  static const struct {
    int16_t currentBefore, keyNumber;
    size_t copied;
  } cases[] = {
      {0, 0, 22}, {0, 1, 9}, {0, 2, 6}, {1, -1, 9}, {2, -1, 6}, {0, 3, 0},
      {0, 30, 0}, {-1, -1, 0},
  };
  DbFile* file = openFile();
  // When nothing is to be copied the key still has one byte, because data() of an empty vector may
  // be null and a null key takes another path. The dots show which bytes were left alone: for key
  // 1 the buffer must read 9 times k, then 14 dots.
  for (const auto& c : cases) {
    // A key of exactly the copied length on the heap: any read past it shows.
    std::vector<uint8_t> key(c.copied + (c.copied == 0 ? 1 : 0), 'k');
    std::memset(file->keyBuffer, '.', 23);
    file->currentKey = c.currentBefore;
    fake_rm::clearRequests();
    dbQuery(key.data(), c.keyNumber, 55);
    std::string sent(only().keyBytes.begin(), only().keyBytes.end());
    EXPECT_EQ(std::string(c.copied, 'k') + std::string(23 - c.copied, '.'), sent)
        << c.keyNumber;
  }
  dbClose(file);
}

TEST_F(DbFileTest, NoKeyKeepsWhatTheLastRequestLeft) {
  DbFile* file = openFile();
  fake_rm::queueReply({0, {}});
  dbObtain(nullptr, "ABCDEFGHI", 1, 5);
  file->keyBuffer[9] = '!';  // as a record manager writing past the key would
  fake_rm::clearRequests();
  // The null key must leave all ten bytes in place, including the one past the 9-byte key.
  // Positioning by next or previous goes on from what is in this buffer.
  dbQuery(nullptr, 1, 56);
  EXPECT_EQ("ABCDEFGHI!", std::string(only().keyBytes.begin(),
                                      only().keyBytes.begin() + 10));
  dbClose(file);
}

TEST_F(DbFileTest, RequestsOfEachOperation) {
  DbFile* file = openFile();
  uint8_t record[40];
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t operation;
    uint8_t* data;  // where the data address must point
    size_t dataCapacity;
    uint16_t dataLength;
    bool keyBuffer;  // the file's key buffer, or none
    uint8_t keyNumber;
  };
  file->currentKey = 1;
  // The order of the cases counts, because they share the file's current key. The query makes key
  // 2 current and query next then sends it, with operation 56 - 50 = 6; the delete sends key 1,
  // current since the obtain before it. Query and delete state a data length of 40 although they
  // pass no buffer.
  const Case cases[] = {
      {"query", [] { dbQuery(nullptr, 2, 62); }, 62, nullptr, 0, 40, true, 2},
      {"query next", [] { dbQueryNext(56); }, 6, file->dataBuffer, 40, 40, true, 2},
      {"obtain own buffer", [] { dbObtain(nullptr, nullptr, 0, 5); }, 5,
       file->dataBuffer, 40, 40, true, 0},
      {"obtain caller's buffer", [&] { dbObtain(record, nullptr, 1, 9); }, 9, record,
       40, 40, true, 1},
      {"delete", [] { dbDelete(); }, 4, nullptr, 0, 40, false, 1},
      {"read by position", [&] { dbReadByPosition(record, 7, 0); }, 23, record, 40,
       40, true, 0},
      {"position", [] { dbGetPosition(); }, 22, nullptr, 4, 4, false, 0},
  };
  for (const Case& c : cases) {
    fake_rm::clearRequests();
    c.call();
    const fake_rm::Request& r = only();
    EXPECT_EQ(c.operation, r.operation) << c.what;
    // The position case has a 4-byte area whose address the test cannot know, so only its size is
    // compared. A null with capacity 0 means that no data address may be sent.
    if (c.data != nullptr || c.dataCapacity == 0) {
      EXPECT_EQ(c.data, r.data.data) << c.what;
    }
    EXPECT_EQ(c.dataCapacity, r.data.length) << c.what;
    EXPECT_EQ(c.dataLength, r.dataLength) << c.what;
    EXPECT_EQ(c.keyBuffer ? file->keyBuffer : nullptr, r.key.data) << c.what;
    EXPECT_EQ(c.keyNumber, r.keyNumber) << c.what;
    EXPECT_EQ(255, r.keyLength) << c.what;
    EXPECT_EQ(0x6176, r.interfaceId) << c.what;
    EXPECT_EQ(file->positionBlock, r.position.data) << c.what;
  }
  dbClose(file);
}

// Statuses 4 and 9 both count as not found and stay in dbStatus. Status 22 counts as found, and
// dbStatus must then read 0, because recordManagerCall has already replaced it.
TEST_F(DbFileTest, FoundAndNotFound) {
  DbFile* file = openFile();
  static const struct {
    uint16_t status;
    int result;
  } statuses[] = {{0, 1}, {4, 0}, {9, 0}, {22, 1}};
  const std::function<int()> calls[] = {
      [] { return dbQuery(nullptr, 0, 62); },
      [] { return dbQueryNext(56); },
      [] { return dbObtain(nullptr, "LIBRARY01", 1, 5); },
  };
  for (const auto& call : calls) {
    for (const auto& s : statuses) {
      fake_rm::queueStatus(s.status);
      EXPECT_EQ(s.result, call()) << s.status;
      EXPECT_EQ(s.result ? 0 : s.status, dbStatus);
    }
  }
  dbClose(file);
}

// Statuses 4 and 9 are ordinary answers to a query but end the run here for position reads and
// deletes, which expect their record to exist. The 65535 row shows that the status is printed
// unsigned. Key 30 has no length, so nothing is read from the short key given with it.
TEST_F(DbFileTest, UnexpectedStatusEndsTheRunNamingTheFile) {
  DbFile* file = openFile();
  static const struct {
    const char* label;
    uint16_t status;
    void (*call)();
  } cases[] = {
      {"QUERY", 7, [] { dbQuery(nullptr, 0, 62); }},
      {"QUERY", 6, [] { dbQuery("k", 30, 55); }},
      {"QUERY-NP", 8, [] { dbQueryNext(56); }},
      {"OBTAIN", 2, [] { dbObtain(nullptr, "LIBRARY01", 1, 5); }},
      {"ABSOLUTE", 8, [] { dbGetPosition(); }},
      {"ABSOLUTE", 9, [] { dbGetPosition(); }},
      {"GET-ABSOLUTE", 4, [] { dbReadByPosition(nullptr, 1, 1); }},
      {"GET-ABSOLUTE", 9, [] { dbReadByPosition(nullptr, 1, 1); }},
      {"DELETE", 4, [] { dbDelete(); }},
      {"DELETE", 65535, [] { dbDelete(); }},
  };
  for (const auto& c : cases) {
    expectFatal([&] {
      fake_rm::queueStatus(c.status);
      c.call();
    }, std::string("BTRIEVE ") + c.label + " ERROR " + std::to_string(c.status) +
           " ON FILE \"galfilf.dat\"");
  }
  dbClose(file);
}

TEST_F(DbFileTest, GetPositionReadsLowWordFirst) {
  DbFile* file = openFile();
  // The low word 0x5678 comes first and the high word 0x1234 second, each with its low byte first.
  fake_rm::queueReply({0, {0x78, 0x56, 0x34, 0x12}});
  EXPECT_EQ(0x12345678u, dbGetPosition());
  dbClose(file);
}

TEST_F(DbFileTest, ReadByPositionSendsThePositionInTheRecord) {
  DbFile* file = openFile();
  std::vector<uint8_t> record(40, 0xAA);
  fake_rm::queueReply({0, std::vector<uint8_t>(40, 'R')});
  dbReadByPosition(record.data(), 0x0A0B0C0Du, -1);
  // The fake copies the buffer before it answers, so the position is still visible in dataBytes
  // although the record itself now holds the reply. Only four bytes are written for the position;
  // the fifth is still 0xAA.
  const fake_rm::Request& r = only();
  EXPECT_EQ((std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A, 0xAA}),
            std::vector<uint8_t>(r.dataBytes.begin(), r.dataBytes.begin() + 5));
  EXPECT_EQ(0xFF, r.keyNumber);  // a negative number goes as it comes
  // Unlike in dbQuery, -1 does not stand for the current key here: it is stored as the current
  // key.
  EXPECT_EQ(-1, file->currentKey);
  EXPECT_EQ(std::vector<uint8_t>(40, 'R'), record);

  fake_rm::clearRequests();
  dbReadByPosition(nullptr, 5, 1);
  EXPECT_EQ(file->dataBuffer, only().data.data);
  EXPECT_EQ(5, only().dataBytes[0]);
  EXPECT_EQ(1, file->currentKey);
  dbClose(file);
}

TEST_F(DbFileTest, CloseSendsCloseAndLeavesNoCurrentFile) {
  DbFile* file = openFile();
  // Taken before the close, which releases the file; afterwards the address is only compared,
  // never followed.
  uint8_t* positionBlock = file->positionBlock;
  dbClose(file);
  const fake_rm::Request& r = only();
  EXPECT_EQ(1, r.operation);
  EXPECT_EQ(nullptr, r.data.data);
  EXPECT_EQ(nullptr, r.key.data);
  EXPECT_EQ(0, r.dataLength);
  EXPECT_EQ(0, r.keyNumber);
  EXPECT_EQ(positionBlock, r.position.data);
  EXPECT_EQ(nullptr, currentDbFile);
}

TEST_F(DbFileTest, CloseOfNoneOrOfAClosedFileSendsNothing) {
  DbFile* file = openFile();
  dbClose(nullptr);
  EXPECT_EQ(nullptr, currentDbFile);
  // A zeroed DbFile has a null name, like one already closed. It becomes current and stays so, and
  // as a local object it must not be released by dbClose.
  DbFile closed{};
  dbClose(&closed);
  EXPECT_EQ(&closed, currentDbFile);
  EXPECT_TRUE(fake_rm::requests().empty());
  dbClose(file);
}

TEST_F(DbFileTest, FailedCloseEndsTheRun) {
  DbFile* file = openFile();
  expectFatal([&] {
    fake_rm::queueStatus(3);
    dbClose(file);
  }, "BTRIEVE CLOSE ERROR 3 ON FILE \"galfilf.dat\"");
  // The failed close ran in the child, so in this process the file is still open and this is its
  // first close.
  dbClose(file);
}

class DbSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDbLayerForTest(); }
  void TearDown() override { resetDbLayerForTest(); }
  // One more than the stack holds. Selecting needs only addresses, so these files are never opened
  // and the fixture installs no record manager.
  DbFile files_[11] = {};
};

TEST_F(DbSelectionTest, RestoreReturnsToTheFileBeforeTheSelect) {
  dbSelect(&files_[0]);
  dbSelect(&files_[1]);
  dbSelect(&files_[2]);
  dbRestore();
  EXPECT_EQ(&files_[1], currentDbFile);
  dbRestore();
  EXPECT_EQ(&files_[0], currentDbFile);
}

// After eleven selects entry 0 is file 10 and entry 9 is file 1; file 0 has fallen off. Each
// restore moves the entries up by one and leaves the last in place, so nine restores bring file 1
// to the top and a tenth finds its copy there.
TEST_F(DbSelectionTest, EleventhSelectDropsTheFirst) {
  for (DbFile& f : files_) dbSelect(&f);
  EXPECT_EQ(&files_[10], currentDbFile);
  for (int i = 0; i < kDbFileStackSize; ++i) {
    EXPECT_EQ(&files_[10 - i], dbFileStack[i]) << i;
  }
  for (int i = 0; i < 9; ++i) dbRestore();
  EXPECT_EQ(&files_[1], currentDbFile);
  dbRestore();
  EXPECT_EQ(&files_[1], currentDbFile);  // entry 9 was held twice
}

// File 0 starts in entry 9 and is repeated there by each restore. After nine restores it fills the
// whole stack, and the tenth changes nothing.
TEST_F(DbSelectionTest, TenSelectsThenTenRestoresLeaveTheFirstCurrent) {
  for (int i = 0; i < 10; ++i) dbSelect(&files_[i]);
  for (int i = 0; i < 10; ++i) dbRestore();
  EXPECT_EQ(&files_[0], currentDbFile);
  for (DbFile* entry : dbFileStack) EXPECT_EQ(&files_[0], entry);
}

// The entry below is null and moves to the top, so the current file becomes null too.
TEST_F(DbSelectionTest, RestoreOfASingleEntryLeavesNoCurrentFile) {
  dbSelect(&files_[0]);
  dbRestore();
  EXPECT_EQ(nullptr, currentDbFile);
  EXPECT_EQ(nullptr, dbFileStack[0]);
}

}  // namespace
