// The codecs and name rules of shelf: JSON texts and the sequential format
// round trip every byte; the run stamp and quarantine paths read as
// they should.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/shelf/files.h"
#include "tools/shelf/json.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/sequential.h"

namespace shelf {
namespace {

TEST(ShelfJson, EveryByteRoundTripsThroughAnAsciiText) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = "{\"name\":" + jsonText(all) + ",\"n\":[1,-2]}";
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  JsonValue v;
  std::string error;
  ASSERT_TRUE(parseJson(text, &v, &error)) << error;
  EXPECT_EQ(all, v["name"].asText());
  EXPECT_EQ(-2, v["n"].items.at(1).asInt());
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\"\\u0100\"", "{} x", "nul"}) {
    EXPECT_FALSE(parseJson(bad, &v, &error)) << bad;
  }
}

TEST(ShelfSequential, RecordsRoundTripAndFaultsAreNamed) {
  std::vector<std::string> records = {"", std::string("\0\r\n\x1a", 4), std::string(1007, 'x')};
  std::string text;
  for (const std::string& r : records) appendRecord(&text, r);
  std::vector<std::string> back;
  std::string error;
  ASSERT_TRUE(parseRecords(text + "\x1a", &back, &error)) << error;
  EXPECT_EQ(records, back);
  for (const char* bad : {"5,ab\r\n", "x,\r\n", "2,ab", "999999,a\r\n"}) {
    back.clear();
    EXPECT_FALSE(parseRecords(bad, &back, &error)) << bad;
    EXPECT_EQ(0u, error.rfind("record 1:", 0)) << bad << ": " << error;
  }
}

TEST(ShelfNames, RunStampsAndQuarantinePaths) {
  for (const char* good : {"20261223-215012", "20261223-215012-2", "20261223-215012-99"}) {
    EXPECT_TRUE(isRunName(good)) << good;
  }
  for (const char* bad : {"", "2026122-215012", "20261223_215012", "20261223-215012-", "..",
                          "20261223-215012-x", "20261223-215012-1234"}) {
    EXPECT_FALSE(isRunName(bad)) << bad;
  }
  EXPECT_TRUE(isQuarantinePath("GAMES/DOOM.ZIP"));
  for (const char* bad : {"DOOM.ZIP", "../DOOM.ZIP", "GAMES/..", "/etc/passwd", "A/B/C", "A\\B/C"}) {
    EXPECT_FALSE(isQuarantinePath(bad)) << bad;
  }
  EXPECT_EQ("unnamed-library-3", quarantineFolder("..", 3));
  EXPECT_EQ("GAMES", quarantineFolder("GAMES", 3));
}

TEST(ShelfChecksum, IsTheCrc32OfEarlierManifests) {
  // The check value of CRC-32/ISO-HDLC, the checksum earlier runs recorded.
  char path[] = "/tmp/shelf-crc-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(9, ::write(fd, "123456789", 9));
  uint32_t crc = 0;
  std::string error;
  EXPECT_TRUE(fileCrc32(path, &crc, &error)) << error;
  EXPECT_EQ(0xCBF43926u, crc);
  crc = 0;
  EXPECT_TRUE(openCrc32(fd, &crc));
  EXPECT_EQ(0xCBF43926u, crc);
  ::close(fd);
  ::unlink(path);
}

}  // namespace
}  // namespace shelf
