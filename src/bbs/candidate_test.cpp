// Tests of the candidate rule: the limits at their edges, the dates that
// cannot be read and the damaged records.
#include "bbs/candidate.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbs/records.h"
#include "bbs/stored_date.h"

namespace {

PackedDate packed(int year, int month, int day) {
  return static_cast<PackedDate>(((year - 1980) << 9) | (month << 5) | day);
}

const PackedDate kToday = packed(2024, 6, 15);

// The seven inverted digits of a date in 1980-2099.
std::string stored(int year, int month, int day) { return encodeStoredDate(year, month, day); }

// A file record of GAMES with `disk`, `date` and `downloads`, each field
// given whole (a field filled to its size has no zero).
std::vector<uint8_t> record(const std::string& date, const std::string& downloads,
                            const std::string& disk = "FILE.ZIP",
                            const std::string& library = "GAMES") {
  std::vector<uint8_t> bytes(kFileRecordLength + 1, 0);
  std::memcpy(&bytes[kLibraryNameOffset], library.data(), library.size());
  std::memcpy(&bytes[kDiskNameOffset], disk.data(), disk.size());
  std::memcpy(&bytes[kStoredDateOffset], date.data(), date.size());
  std::memcpy(&bytes[kDownloadCountOffset], downloads.data(), downloads.size());
  return bytes;
}

const char* verdictName(FileVerdict v) {
  switch (v) {
    case FileVerdict::kCandidate: return "candidate";
    case FileVerdict::kKept: return "kept";
    case FileVerdict::kNoDate: return "no date";
    case FileVerdict::kMalformed: return "malformed";
  }
  return "?";
}

TEST(JudgeFileTest, LimitsAndAges) {
  static const struct {
    Limits limits;
    std::string date;
    const char* downloads;
    const char* verdict;
    int age;
  } cases[] = {
      {{0, 0}, stored(2024, 6, 14), "3", "candidate", 1},
      {{30, 0}, stored(2024, 5, 16), "0", "kept", 30},
      {{30, 0}, stored(2024, 5, 15), "0", "candidate", 31},
      {{0, 10}, stored(2024, 6, 1), "10", "kept", 14},
      {{0, 10}, stored(2024, 6, 1), "9", "candidate", 14},
      {{0, 10}, stored(2024, 6, 1), "-7", "candidate", 14},
      {{0, 10}, stored(2024, 6, 1), "100000", "kept", 14},
      {{30, 10}, stored(2024, 5, 16), "9", "kept", 30},
      {{30, 10}, stored(2024, 5, 15), "10", "kept", 31},
      {{30, 10}, stored(2024, 5, 15), "9", "candidate", 31},
      {{0, 0}, stored(2024, 6, 25), "0", "candidate", -10},  // dated after today
      {{5, 0}, stored(2024, 6, 25), "0", "kept", -10},
      {{32767, 0}, stored(1980, 1, 1), "0", "kept", 16237},
      {{365, 0}, "1050916", "0", "candidate", 10685},  // 15 March 1995
      {{0, 0}, "1050900", "0", "candidate", 10669},    // day 31
      {{0, 0}, "1050030", "0", "candidate", 10424},    // month 12, day 1
  };
  for (const auto& c : cases) {
    Judgement j = judgeFile(record(c.date, c.downloads).data(), kToday, c.limits);
    EXPECT_STREQ(c.verdict, verdictName(j.verdict)) << c.date << " " << c.downloads;
    EXPECT_EQ(c.age, j.ageDays) << c.date;
  }
  EXPECT_EQ(100000, judgeFile(record("1050916", "100000").data(), kToday, {}).downloads);
}

TEST(JudgeFileTest, DatesThatCannotBeReadAreNeverCandidates) {
  const char* const dates[] = {
      "",        "0000000", "105091",  // empty, zeros, six digits
      "1052231",                       // month -10, day 0: the parser would make 2008 of it
      "1051216",                       // month 0
      "105-116",                       // month 13
      "1050931",                       // day 0
      "10509-1",                       // day 32
      "1052016",                       // month -8
      "abcdefg",                       // letters would read as 12/31/00
      "105 916", "+050916",             // a blank, a sign
  };
  for (const char* date : dates) {
    Judgement j = judgeFile(record(date, "0").data(), kToday, {});
    EXPECT_STREQ("no date", verdictName(j.verdict)) << '"' << date << '"';
  }
}

// Every seven digits whose month and day parts are in range, and those just
// outside, read to the date the stored-date text gives the date parser: the
// year parts that count back past 1900 make negative two-digit years, whose
// text is cut to fit its slot.
TEST(JudgeFileTest, StoredDatesReadAsTheParserReadsTheirText) {
  char digits[8] = {};
  int mismatches = 0;
  for (int year = 0; year <= 999; ++year) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        std::snprintf(digits, sizeof digits, "%03d%02d%02d", year, month, day);
        const int m = 12 - month, d = 31 - day;
        const bool named = std::strcmp(digits, "0000000") != 0 && m >= 1 && d >= 1 && d <= 31;
        const PackedDate expected = named ? parseDate(decodeStoredDate(digits)) : kUnreadableDate;
        if (storedDateValue(digits) != expected && ++mismatches <= 5) {
          ADD_FAILURE() << digits << ": " << storedDateValue(digits) << ", parser " << expected;
        }
      }
    }
  }
  EXPECT_EQ(0, mismatches);
}

TEST(JudgeFileTest, DamagedRecordsAreNeverCandidates) {
  const std::string old = stored(2001, 11, 1);
  static const struct {
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {
      {record("07907171", "0"), "8-digit date"},
      {record(old, "0", "ABCDEFGHIJKLM"), "13-byte disk name"},
      {record(old, "0", "FILE.ZIP", "ABCDEFGHI"), "9-byte library name"},
  };
  for (const auto& c : cases) {
    Judgement j = judgeFile(c.bytes.data(), kToday, {});
    EXPECT_STREQ("malformed", verdictName(j.verdict)) << c.what;
  }
  // The same fields one byte shorter, each ending in its zero, are sound.
  Judgement sound = judgeFile(record(old, "0", "ABCDEFGHIJKL", "ABCDEFGH").data(), kToday, {});
  EXPECT_STREQ("candidate", verdictName(sound.verdict));
}

}  // namespace
