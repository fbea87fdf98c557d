// Tests of the record readers and the keyword key.
#include "bbs/records.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// The explicit length makes the zero bytes part of the text. The string also copies the key out,
// so a result stays valid when the next call overwrites the module buffer.
std::string keyText(const char* library, const char* disk) {
  return std::string(reinterpret_cast<const char*>(keywordKey(library, disk)), kKeywordKeyLength);
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// The disk name comes first, though it is the second argument. Names too long for their fields are
// cut so that a zero byte remains: 16 letters keep 12 of 13 bytes, and the 11 letters of
// LONGLIBRARY keep 8 of 9.
TEST(KeywordKeyTest, Layout) {
  static const struct {
    const char* library;
    const char* disk;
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

// The first call fills both fields up to their last byte, 12 and 8 characters, and its result is
// dropped. One-letter names then show whether the shared buffer is zero-filled again.
TEST(KeywordKeyTest, LaterCallLeavesNoTraceOfLongerNames) {
  keyText("LIBRARY8", "TWELVECHARS!");
  EXPECT_EQ("A"s + zeros(12) + "B" + zeros(8), keyText("B", "A"));
}

// A file record of 1007 bytes plus the zero byte past its end.
std::vector<uint8_t> fileRecord(const std::string& bytes, uint8_t fill) {
  std::vector<uint8_t> record(kFileRecordLength + 1, fill);
  // The copy is not checked against the record's size, so `bytes` may hold at most 1007 bytes.
  std::memcpy(record.data(), bytes.data(), bytes.size());
  record[kFileRecordLength] = 0;
  return record;
}

// The padded parts take 9, 13 and 8 bytes, which puts the count's text at offset 30. Its blanks
// and plus sign are skipped, and reading stops at the blank after 42.
TEST(ReadFileRecordTest, Fields) {
  std::string bytes = "GAMES"s + zeros(4) + "README.TXT" + zeros(3) + "1050916" + zeros(1) +
                      "  +42 downloads";
  FileRecord file = readFileRecord(fileRecord(bytes, 0).data());
  EXPECT_STREQ("GAMES", file.libraryName);
  EXPECT_STREQ("README.TXT", file.diskName);
  EXPECT_STREQ("1050916", file.storedDate);
  EXPECT_EQ(42, file.downloadCount);
}

// Text without leading digits counts as 0, and a number too large for 32 bits stops at 2147483647
// instead of wrapping.
TEST(ReadFileRecordTest, DownloadCounts) {
  static const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"100000", 100000}, {"-7", -7}, {"", 0}, {"x12", 0},
      {"99999999999", 2147483647}, {"\t 12abc", 12},
  };
  for (const auto& c : cases) {
    std::string bytes = zeros(kDownloadCountOffset) + c.text;
    EXPECT_EQ(c.expected, readFileRecord(fileRecord(bytes, 0).data()).downloadCount) << c.text;
  }
}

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
    // EXPECT_STREQ takes two null pointers as equal, so the well-formed cases can expect nullptr.
    EXPECT_STREQ(c.malformed, file.malformedField) << c.bytes;
  }
}

TEST(ReadFileRecordTest, JunkFilledRecordIsMalformedAndReadsWithinItsBuffer) {
  // No NUL anywhere: the digit run of the download count stops at the zero
  // byte past the record.
  FileRecord digits = readFileRecord(fileRecord("", '7').data());
  // The sevens run from offset 30 to 1006, 977 digits in all.
  EXPECT_STREQ("libraryName", digits.malformedField);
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
    // TAIL directly follows the nine-byte field, so a read past its end would show up in the
    // result.
    std::vector<uint8_t> record = fileRecord(c.bytes + "TAIL", 0);
    EXPECT_EQ(c.shown, shownField(record.data(), kLibraryNameOffset, kLibraryNameSize)) << c.shown;
  }
}

TEST(ReadLibraryRecordTest, Directory) {
  std::vector<uint8_t> record(kLibraryRecordLength + 1, 'Z');
  record[kLibraryRecordLength] = 0;
  // Without a NUL, the 80-byte field gives 79 characters and a terminator.
  EXPECT_EQ(std::string(79, 'Z'), readLibraryRecord(record.data()).directory);

  // The 16 bytes are 15 characters and their NUL; the Z bytes behind them stay in place.
  std::memcpy(record.data() + kDirectoryOffset, "C:\\FILES\\GAMES\\", 16);
  EXPECT_STREQ("C:\\FILES\\GAMES\\", readLibraryRecord(record.data()).directory);
}

}  // namespace
