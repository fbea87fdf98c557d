// Tests of the record readers, the keyword key and the stored-date decoding.
#include "sweep/records.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Checks the readers byte for byte: raw records and keys are spelled out by hand, padding
// included, and compared with what the functions under test return. keyText copies a key by its
// length, not up to the first NUL, so the padding counts in the comparison too. The date tests
// also depend on call order, since decodeStoredDate hands out four slots in turn and a later call
// overwrites an earlier result.
std::string keyText(const char* library, const char* disk) {
  return std::string(reinterpret_cast<const char*>(keywordKey(library, disk)), kKeywordKeyLength);
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// A key is 22 bytes: 13 for the disk name, then 9 for the library. Each part is cut so that at
// least one NUL stays behind it: sixteen letters keep twelve, LONGLIBRARY keeps LONGLIBR.
TEST(KeywordKeyTest, Layout) {
  static const struct {
    const char* library;
    const char* disk;
    // A std::string, since the expected bytes hold NULs that a C string comparison would stop at.
    std::string expected;
  } cases[] = {
      {"GAMES", "README.TXT", "README.TXT"s + zeros(3) + "GAMES" + zeros(4)},
      {"GAMES", "ABCDEFGH.TXT", "ABCDEFGH.TXT"s + zeros(1) + "GAMES" + zeros(4)},
      {"GAMES", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL"s + zeros(1) + "GAMES" + zeros(4)},
      {"LONGLIBRARY", "A", "A"s + zeros(12) + "LONGLIBR" + zeros(1)},
      {"", "", zeros(22)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, keyText(c.library, c.disk)) << c.library << " " << c.disk;
  }
}

TEST(KeywordKeyTest, LaterCallLeavesNoTraceOfLongerNames) {
  // Fills both parts to their limits of 12 and 8 characters. Without full padding, the next key's
  // "A" would be followed by "WELVECHARS!".
  keyText("LIBRARY8", "TWELVECHARS!");
  EXPECT_EQ("A"s + zeros(12) + "B" + zeros(8), keyText("B", "A"));
}

// The seven characters are a year, month and day part of 3, 2 and 2, each counted down from a
// fixed number. For "1050916": 200 - 105 = 95, 12 - 9 = 3 and 31 - 16 = 15, giving 03/15/95. The
// year is then taken modulo 100, so 099 gives 101 and shows as 01. Text of any other length gives
// an empty string.
TEST(DecodeStoredDateTest, Cases) {
  static const struct {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"1050916", "03/15/95"},
      {"1001130", "01/01/00"},
      {"0990130", "11/01/01"},
      {"1760030", "12/01/24"},
      {"0001130", "01/01/00"},  // 200 - 0 = 200, remainder 0
      {"105a916", "12/15/95"},  // "a9" has no leading digits: month part 0
      {"10509 6", "03/25/95"},  // " 6" reads 6 after the blank
      {"-120916", "03/15/12"},  // "-12": 212, remainder 12
      {"1052016", "-8/15/95"},
      {"2100916", "03/15/-1"},  // 200 - 210 = -10: the text is cut at 8
      {"9993099", "-18/-68/"},   // far out of range, still within the slot
      {"105091", ""},
      {"10509160", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.expected, decodeStoredDate(c.stored)) << c.stored;
  }
}

// Every year, month and day part that seven digits can hold, and parts
// with a minus sign, decode as printf's "%02d/%02d/%02d" of the parts does,
// cut to the slot's eight characters.
TEST(DecodeStoredDateTest, TextIsPrintfsForEveryPart) {
  // Takes the parts from splitStoredDate, so this test checks how the parts are written out, not
  // how they are split; the table above covers both.
  auto expected = [](const char* stored) {
    StoredDateParts parts;
    EXPECT_TRUE(splitStoredDate(stored, &parts));
    // Three ints of up to 11 characters, two slashes and the NUL need 36 bytes at most.
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", parts.month, parts.day, parts.year);
    return std::string(text).substr(0, 8);
  };
  std::vector<std::string> stored;
  char digits[8];
  // One part varies at a time while the others stay fixed: 1000 years and 100 each of months and
  // days, instead of ten million combinations.
  for (int year = 0; year <= 999; ++year) {
    std::snprintf(digits, sizeof digits, "%03d0916", year);
    stored.push_back(digits);
  }
  for (int part = 0; part <= 99; ++part) {
    std::snprintf(digits, sizeof digits, "105%02d16", part);
    stored.push_back(digits);
    std::snprintf(digits, sizeof digits, "10509%02d", part);
    stored.push_back(digits);
  }
  // Each is seven characters long. "-99-9-9" has the parts -99, -9 and -9, which gives month 21,
  // day 40 and year 299, shown as 99.
  for (const char* withSign : {"-99-9-9", "-1009-1", "1-91-99", "9-9-916"}) {
    stored.push_back(withSign);
  }
  for (const std::string& s : stored) {
    EXPECT_EQ(expected(s.c_str()), decodeStoredDate(s.c_str())) << s;
  }
}

TEST(DecodeStoredDateTest, FourSlotsInTurn) {
  const char* first = decodeStoredDate("1050916");
  const char* second = decodeStoredDate("1001130");
  const char* third = decodeStoredDate("0990130");
  const char* fourth = decodeStoredDate("1760030");
  const char* fifth = decodeStoredDate("105091");
  // Compares addresses, not text: the fifth call reuses the first slot. Its malformed input takes
  // a slot as well, so the first result now reads as empty.
  EXPECT_EQ(first, fifth);
  EXPECT_STREQ("", first);
  EXPECT_STREQ("01/01/00", second);
  EXPECT_STREQ("11/01/01", third);
  EXPECT_STREQ("12/01/24", fourth);
  EXPECT_STREQ("", fifth);
}

TEST(DecodeStoredDateTest, LongOutOfRangeTextThenShortOneLeavesNoTail) {
  decodeStoredDate("9993099");
  // Three calls with malformed text use up the other slots, so that the last call writes into the
  // slot that held "-18/-68/".
  decodeStoredDate("1");
  decodeStoredDate("1");
  decodeStoredDate("1");
  EXPECT_STREQ("03/15/95", decodeStoredDate("1050916"));
}

// A file record of 1007 bytes plus the zero byte past its end.
std::vector<uint8_t> fileRecord(const std::string& bytes, uint8_t fill) {
  std::vector<uint8_t> record(kFileRecordLength + 1, fill);
  // The copy has no bound of its own: bytes must fit in the record. What lies behind them keeps
  // the fill value.
  std::memcpy(record.data(), bytes.data(), bytes.size());
  record[kFileRecordLength] = 0;
  return record;
}

TEST(ReadFileRecordTest, Fields) {
  // The fields take 9, 13 and 8 bytes, so the count text starts at byte 30. Its leading blanks and
  // plus sign are accepted and the words after the digits ignored.
  std::string bytes = "GAMES"s + zeros(4) + "README.TXT" + zeros(3) + "1050916" + zeros(1) +
                      "  +42 downloads";
  FileRecord file = readFileRecord(fileRecord(bytes, 0).data());
  EXPECT_STREQ("GAMES", file.libraryName);
  EXPECT_STREQ("README.TXT", file.diskName);
  EXPECT_STREQ("1050916", file.storedDate);
  EXPECT_EQ(42, file.downloadCount);
}

TEST(ReadFileRecordTest, DownloadCounts) {
  static const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"100000", 100000}, {"-7", -7}, {"", 0}, {"x12", 0},
      {"99999999999", 2147483647}, {"\t 12abc", 12},
  };
  for (const auto& c : cases) {
    // Zeros up to the count leave the three text fields empty, which does not affect the count.
    std::string bytes = zeros(kDownloadCountOffset) + c.text;
    EXPECT_EQ(c.expected, readFileRecord(fileRecord(bytes, 0).data()).downloadCount) << c.text;
  }
}

// A field must hold a NUL within its own width: eight letters and a NUL pass as a library name,
// nine letters do not. With several bad fields, the first in record order is named.
TEST(ReadFileRecordTest, TextFieldWithoutItsEndIsMalformed) {
  const std::string library = "GAMES" + zeros(4), disk = "README.TXT" + zeros(3),
                    date = "1050916" + zeros(1);
  static const struct {
    std::string bytes;
    const char* malformed;
  } cases[] = {
      {library + disk + date, nullptr},
      {"ABCDEFGHI" + disk + date, "libraryName"},
      {library + "ABCDEFGHIJKLM" + date, "diskName"},
      {library + disk + "07907171", "storedDate"},
      {"ABCDEFGHI" + std::string("ABCDEFGHIJKLM") + "07907171", "libraryName"},  // the first
      {"ABCDEFGH" + zeros(1) + "ABCDEFGHIJKL" + zeros(1) + "0790717" + zeros(1), nullptr},
  };
  for (const auto& c : cases) {
    FileRecord file = readFileRecord(fileRecord(c.bytes, 0).data());
    // EXPECT_STREQ takes a null pointer as equal to another null alone, so nullptr here means that
    // no field was malformed.
    EXPECT_STREQ(c.malformed, file.malformedField) << c.bytes;
  }
}

TEST(ReadFileRecordTest, JunkFilledRecordIsMalformedAndReadsWithinItsBuffer) {
  // No NUL anywhere: the digit run of the download count stops at the zero
  // byte past the record.
  FileRecord digits = readFileRecord(fileRecord("", '7').data());
  EXPECT_STREQ("libraryName", digits.malformedField);
  // The count is read even from a malformed record, and the long run of sevens is held at the
  // largest 32-bit value.
  EXPECT_EQ(2147483647, digits.downloadCount);
}

TEST(ShownFieldTest, BytesUpToTheEndOrTheWholeField) {
  static const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"GAMES" + zeros(4), "GAMES"},
      {"ABCDEFGHI", "ABCDEFGHI"},
      {"AB\x1B[2JCDE", "AB\\x1B[2JCDE"},
      {"\x7F\x80\xFF" + zeros(6), "\\x7F\\x80\\xFF"},
      {zeros(9), ""},
  };
  for (const auto& c : cases) {
    // TAIL directly follows the nine-byte field, so a read past the field would show as
    // "ABCDEFGHITAIL".
    std::vector<uint8_t> record = fileRecord(c.bytes + "TAIL", 0);
    EXPECT_EQ(c.shown, shownField(record.data(), kLibraryNameOffset, kLibraryNameSize)) << c.shown;
  }
}

TEST(ReadLibraryRecordTest, Directory) {
  std::vector<uint8_t> record(kLibraryRecordLength + 1, 'Z');
  record[kLibraryRecordLength] = 0;
  // With no NUL in the field, the directory is cut at 79 characters.
  EXPECT_EQ(std::string(79, 'Z'), readLibraryRecord(record.data()).directory);

  // Sixteen bytes are the 15 characters and their NUL, which must end the text although Z bytes
  // still follow it.
  std::memcpy(record.data() + kDirectoryOffset, "C:\\FILES\\GAMES\\", 16);
  EXPECT_STREQ("C:\\FILES\\GAMES\\", readLibraryRecord(record.data()).directory);
}

}  // namespace
