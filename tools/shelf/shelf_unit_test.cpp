// The codecs and name rules of shelf: JSON documents and the sequential format
// round trip every byte; the run stamp and quarantine paths read as
// they should.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/shelf/files.h"
#include "tools/shelf/document.h"
#include "tools/shelf/name_pattern.h"
#include "tools/shelf/quarantine.h"
#include "tools/shelf/sequential.h"

namespace shelf {
namespace {

// Feeds the codecs, name rules, file helpers and manifest reader known values and compares what
// comes back. The format tests encode a value, parse the text and compare, so a change to one side
// alone shows up. Several refusals are compared by the wording of the fault, so changing a message
// means changing its test. The file tests work on real paths made under /tmp; the tests share no
// variables, so each can run alone.
TEST(ShelfDocument, EveryByteRoundTripsThroughAnAsciiText) {
  std::string all;
  // The counter is an int because an eight-bit one could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = documentText({{"name", byteText(all)}, {"n", {1, -2}}});
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  const Json back = Field::parse(text);
  EXPECT_EQ(all, Field(back, "").at("name").text());
  EXPECT_EQ(-2, Field(back, "").at("n").items().at(1).whole<int>());
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "\"\xff\""}) {
    EXPECT_THROW(Field::parse(bad), DocumentFault) << bad;
  }
}

TEST(ShelfDocument, OneMemberAndOneListItemToALine) {
  const Json document = {{"limits", {{"downloads", 5}}},
                         {"files", {{{"file", byteText("\x80.ZIP")}}, 2}},
                         {"none", Json::array()}};
  EXPECT_EQ("{\"limits\":{\"downloads\":5},\n\"files\":[\n{\"file\":\"\\u0080.ZIP\"},\n2],\n"
            "\"none\":[]}\n",
            documentText(document));
}

// Each reader names the place of what it refuses, and shows the value.
TEST(ShelfDocument, ReadersNameTheFieldTheyRefuse) {
  const Json document = Field::parse(
      R"({"files":[{"n":-1,"big":4294967296,"t":"\u0100","b":"yes","f":1.5}],"o":5})");
  const Field top(document, "");
  const Field entry = top.at("files").items().at(0);
  // The reads are wrapped in lambdas so that they throw inside the try below, not while the table
  // is being built.
  const struct {
    std::function<void()> read;
    const char* fault;
  } cases[] = {
      {[&] { top.at("gone"); }, "gone: missing"},
      {[&] { entry.at("gone"); }, "files[0].gone: missing"},
      {[&] { top.at("o").at("x"); }, "o: must be an object, not 5"},
      {[&] { top.at("o").items(); }, "o: must be a list, not 5"},
      {[&] { entry.at("n").text(); }, "files[0].n: must be a text, not -1"},
      {[&] { entry.at("n").whole<uint32_t>(); },
       "files[0].n: must be a whole number from 0 to 4294967295, not -1"},
      {[&] { entry.at("big").whole<uint32_t>(); },
       "must be a whole number from 0 to 4294967295, not 4294967296"},
      {[&] { entry.at("f").whole<int16_t>(); },
       "files[0].f: must be a whole number from -32768 to 32767, not 1.5"},
      {[&] { entry.at("b").flag(); }, "files[0].b: must be true or false, not \"yes\""},
      {[&] { entry.at("t").text(); }, "files[0].t: holds a character above \\u00ff: \"\\u0100\""},
      {[&] { Field(document, "").whole<int>(); }, "the document: must be a whole number"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "no fault for " << c.fault;
    } catch (const DocumentFault& fault) {
      EXPECT_NE(std::string::npos, std::string(fault.what()).find(c.fault)) << fault.what();
    }
  }
  // The value that uint32_t refused is read here as uint64_t: the range comes from the type asked
  // for, not from the document.
  EXPECT_EQ(4294967296u, entry.at("big").whole<uint64_t>());
}

TEST(ShelfSequential, RecordsRoundTripAndFaultsAreNamed) {
  // The length 4 is given because a string built from the bare literal would stop at its leading
  // NUL. This record holds CR, LF and \x1a itself, so the parser has to go by the length in front
  // and not look for a line end.
  std::vector<std::string> records = {"", std::string("\0\r\n\x1a", 4), std::string(1007, 'x')};
  std::string text;
  for (const std::string& r : records) appendRecord(&text, r);
  std::vector<std::string> back;
  std::string error;
  ASSERT_TRUE(parseRecords(text + "\x1a", &back, &error)) << error;
  EXPECT_EQ(records, back);
  // In turn: a length of 5 with only four bytes left, a length that is no number, a record of the
  // right length without its line end, and a length far beyond the text.
  for (const char* bad : {"5,ab\r\n", "x,\r\n", "2,ab", "999999,a\r\n"}) {
    back.clear();
    EXPECT_FALSE(parseRecords(bad, &back, &error)) << bad;
    EXPECT_EQ(0u, error.rfind("record 1:", 0)) << bad << ": " << error;
  }
}

TEST(ShelfNames, RunStampsAndQuarantinePaths) {
  for (const char* good : {"20261223-215012", "20261223-215012-2", "20261223-215012-99"}) {
    EXPECT_TRUE(isQuarantineRunName(good)) << good;
  }
  for (const char* bad : {"", "2026122-215012", "20261223_215012", "20261223-215012-", "..",
                          "20261223-215012-x", "20261223-215012-1234"}) {
    EXPECT_FALSE(isQuarantineRunName(bad)) << bad;
  }
  EXPECT_TRUE(isQuarantinePath("GAMES/DOOM.ZIP"));
  for (const char* bad : {"DOOM.ZIP", "../DOOM.ZIP", "GAMES/..", "/etc/passwd", "A/B/C", "A\\B/C"}) {
    EXPECT_FALSE(isQuarantinePath(bad)) << bad;
  }
  // Used as a folder, ".." would lead out of the run, so the number passed in makes the name
  // instead; a plain name is kept and the number goes unused.
  EXPECT_EQ("unnamed-library-3", quarantineFolder("..", 3));
  EXPECT_EQ("GAMES", quarantineFolder("GAMES", 3));
}

// A plan, page or metrics file named by a device or a named pipe goes into
// it; a regular file is replaced whole.
TEST(ShelfFiles, ADurableWriteGoesIntoAPipeAndReplacesAFile) {
  char dir[] = "/tmp/shelf-files-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const std::string pipe = std::string(dir) + "/plan.json", file = std::string(dir) + "/old";
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  // Opened before the write, because opening a pipe for writing normally waits until a reader has
  // it open; O_NONBLOCK lets this open return though no writer is there yet.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  std::string error;
  EXPECT_TRUE(writeFileDurably(pipe, "{\"plan\":1}\n", &error)) << error;
  char got[64] = {};
  EXPECT_EQ(11, ::read(reader, got, sizeof got));
  EXPECT_EQ("{\"plan\":1}\n", std::string(got));
  ::close(reader);
  struct stat st{};
  ASSERT_EQ(0, ::stat(pipe.c_str(), &st));
  // Replacing the path by a rename would have left a regular file here and the reader with
  // nothing.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The longer text comes first so that leftovers would show: writing over it in place without
  // truncating would give "newonger old text".
  ASSERT_TRUE(writeFileDurably(file, "a longer old text", &error)) << error;
  ASSERT_TRUE(writeFileDurably(file, "new", &error)) << error;
  std::string back;
  ASSERT_TRUE(readWholeFile(file, &back, &error)) << error;
  EXPECT_EQ("new", back);
  std::filesystem::remove_all(dir);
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
  // Cleared so that the first result cannot pass for the second. The descriptor still stands at
  // offset 9, after the write above, so openCrc32 has to cover the file from its start whatever
  // the offset.
  crc = 0;
  EXPECT_TRUE(openCrc32(fd, &crc));
  EXPECT_EQ(0xCBF43926u, crc);
  ::close(fd);
  ::unlink(path);
}

TEST(NamePattern, MatchesLibraryAndNameOrNameWithoutRegardToCase) {
  // A pattern without a slash is held against the name alone, so GAMES and G* fail and
  // GAMES*DOOM2.ZIP does not reach across to the library. One with a slash must match both parts.
  const struct {
    const char* pattern;
    bool matches;  // GAMES/DOOM2.ZIP
  } cases[] = {
      {"DOOM2.ZIP", true},   {"doom2.zip", true},      {"DOOM*", true},
      {"*.ZIP", true},       {"GAMES/*", true},        {"games/doom?.zip", true},
      {"*/DOOM2.ZIP", true}, {"[e-h]*/D*", true},      {"DOOM2", false},
      {"G*", false},         {"GAMES", false},         {"UTILS/*", false},
      {"*DOOM2.ZIP/", false}, {"GAMES*DOOM2.ZIP", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.matches, patternMatchesFile(c.pattern, "GAMES", "DOOM2.ZIP")) << c.pattern;
  }
  // Code page 437 bytes match only themselves: \x84 is a small a-umlaut,
  // \x8e its capital, and DOS names keep whichever they were given.
  EXPECT_TRUE(namePatternMatches("SP\x84L/*", "SP\x84L/A.ZIP"));
  EXPECT_FALSE(namePatternMatches("SP\x8eL/*", "SP\x84L/A.ZIP"));
  // These two bytes are a small and capital pair in Latin-1, so folding case by that table would
  // wrongly match them.
  EXPECT_FALSE(namePatternMatches("\xe4*", "\xc4.ZIP"));
}

TEST(ShelfManifest, HowARunWasMadeRoundTrips) {
  Manifest m{kCompleteState, "2027-01-04T04:30:57Z", 1799037057, "/srv/bbs", {5, 365}, {}, {}};
  QuarantinedFile f;
  f.library = "GAMES";
  f.disk = "DOOM.ZIP";
  f.storedDate = "1250631";
  m.files.push_back(f);
  PlanTarget budget;
  // 50 GiB is 53687091200 bytes, more than 32 bits hold; the ull suffix keeps the shift from
  // overflowing an int.
  budget.keepUnder = 50ull << 30;
  budget.low = 45ull << 30;
  budget.duplicates = true;
  const struct {
    const char* name;
    Provenance made;
  } cases[] = {
      {"limits", {MadeBy::kLimits, "", std::nullopt}},
      {"plan", {MadeBy::kPlan, "", budget}},
      {"policy with limits", {MadeBy::kPolicy, "/srv/bbs/shelf.toml", std::nullopt}},
      {"policy with a budget", {MadeBy::kPolicy, "/srv/bbs/shelf.toml", PlanTarget{{}, {}, 2048, false}}},
  };
  for (const auto& c : cases) {
    m.made = c.made;
    Manifest back;
    std::string error;
    ASSERT_TRUE(parseManifest(manifestJson(m), &back, &error)) << c.name << ": " << error;
    EXPECT_EQ(c.made.by, back.made.by) << c.name;
    EXPECT_EQ(c.made.policy, back.made.policy) << c.name;
    ASSERT_EQ(c.made.plan.has_value(), back.made.plan.has_value()) << c.name;
    if (c.made.plan) {
      EXPECT_EQ(c.made.plan->keepUnder, back.made.plan->keepUnder) << c.name;
      EXPECT_EQ(c.made.plan->low, back.made.plan->low) << c.name;
      EXPECT_EQ(c.made.plan->free, back.made.plan->free) << c.name;
      EXPECT_EQ(c.made.plan->duplicates, back.made.plan->duplicates) << c.name;
    }
    EXPECT_EQ("1250631", back.files.at(0).storedDate) << c.name;
  }
  // A run of an earlier shelf says nothing, and is written again so.
  m.made = Provenance();
  const std::string text = manifestJson(m);
  EXPECT_EQ(std::string::npos, text.find("\"made\"")) << text;
  Manifest back;
  std::string error;
  ASSERT_TRUE(parseManifest(text, &back, &error)) << error;
  EXPECT_EQ(MadeBy::kUnrecorded, back.made.by);
  m.made.by = MadeBy::kLimits;
  std::string unknown = manifestJson(m);
  unknown.replace(unknown.find("\"by\":\"limits\""), 13, "\"by\":\"magic\"");
  EXPECT_FALSE(parseManifest(unknown, &back, &error));
  EXPECT_EQ("made.by: must be \"limits\", \"plan\" or \"policy\", not \"magic\"", error);
}

TEST(ShelfManifest, ASearchReadsOnlyTheLinesThatMayMatch) {
  Manifest m{kCompleteState, "2027-01-04T04:30:57Z", 1799037057, "/srv/bbs", {5, 365}, {}, {}};
  m.made.by = MadeBy::kLimits;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    QuarantinedFile f;
    f.library = "GAMES";
    f.disk = name;
    m.files.push_back(f);
  }
  const std::string text = manifestJson(m);
  const auto onlyB = [](std::string_view line) { return line.find("B.ZIP") != std::string_view::npos; };
  Manifest back;
  std::vector<size_t> indexes;
  size_t entries = 0;
  std::string error;
  ASSERT_TRUE(parseManifestEntries(text, onlyB, &back, &indexes, &entries, &error)) << error;
  // The index is the entry's place in the whole manifest, while back.files holds only the chosen
  // entries: B.ZIP is 1 here and files[0] below.
  EXPECT_EQ(std::vector<size_t>{1}, indexes);
  EXPECT_EQ(3u, entries);
  ASSERT_EQ(1u, back.files.size());
  EXPECT_EQ("B.ZIP", back.files[0].disk);
  EXPECT_EQ("/srv/bbs", back.bbs);
  EXPECT_EQ(MadeBy::kLimits, back.made.by);

  // A line that is not chosen is not read; a chosen one that does not read
  // sends the search to the whole reading, which names the fault.
  std::string damaged = text;
  // find stops at the first entry, A.ZIP, whose line onlyB passes over; 12 is the length of the
  // text replaced.
  damaged.replace(damaged.find("\"position\":0"), 12, "\"position\":-1");
  indexes.clear();
  ASSERT_TRUE(parseManifestEntries(damaged, onlyB, &back, &indexes, &entries, &error)) << error;
  EXPECT_EQ(std::vector<size_t>{1}, indexes);
  const auto every = [](std::string_view) { return true; };
  EXPECT_FALSE(parseManifestEntries(damaged, every, &back, &indexes, &entries, &error));
  EXPECT_EQ("files[0].position: must be a whole number from 0 to 4294967295, not -1", error);

  // Laid out otherwise (a hand's editor put it on one line): read whole.
  std::string oneLine = text;
  std::erase(oneLine, '\n');
  ASSERT_TRUE(parseManifestEntries(oneLine, onlyB, &back, &indexes, &entries, &error)) << error;
  // The whole reading does not apply the filter, so a caller still has to check each entry itself.
  // Neither list was cleared beforehand, so these counts also need the readings to start both
  // over.
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), indexes);
  EXPECT_EQ(3u, back.files.size());
}

}  // namespace
}  // namespace shelf
