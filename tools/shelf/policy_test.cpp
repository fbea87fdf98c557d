// The policy file: every key read, and each kind of fault refused with the
// key and its line named.
#include "tools/shelf/policy.h"

#include <gtest/gtest.h>

namespace shelf {
namespace {

// Feeds small policy texts to parsePolicy and checks the stored fields or the error text, then
// checks the wording of sizes and of a whole policy. The texts are held in memory, so no policy
// file is needed on disk. Accepted policies use ASSERT on the parse, since the checks after it
// would mean nothing on a policy that was refused. Refused ones sit in one table of text and
// expected error, where a failing case does not stop the others.
TEST(ShelfPolicy, ReadsEveryKey) {
  const char* text =
      "# nightly\n"
      "[sweep]\n"
      "downloads = 5\n"
      "age = 365\n"
      "quarantine = \"/srv/q\"\n"
      "max_share = 20\n"
      "max_library_share = 60\n"
      "compact = true\n"
      "[budget]\n"
      "keep_under = \"50G\"\n"
      "low = 42949672960\n"
      "min_age = 60\n"
      "duplicates = true\n"
      "[protect]\n"
      "patterns = [\"GAMES/*.EXE\", \"*/README*\"]\n"
      "libraries = [\"SYSOP\"]\n"
      "[quarantine]\n"
      "purge_after = 30\n"
      "[page]\n"
      "path = \"/var/www/files.html\"\n"
      "title = \"The Cave\"\n"
      "[monitor]\n"
      "metrics = \"/var/lib/node-exporter/shelf.prom\"\n";
  Policy p;
  std::string error;
  ASSERT_TRUE(parsePolicy(text, "shelf.toml", &p, &error)) << error;
  EXPECT_EQ(5, p.limits.downloads);
  EXPECT_EQ(365, p.limits.ageDays);
  EXPECT_EQ("/srv/q", p.quarantine);
  EXPECT_EQ(20, p.maxShare);
  EXPECT_EQ(60, p.maxLibraryShare.value());
  EXPECT_TRUE(p.compact);
  // The two sizes cover both forms: "50G" as text, and 42949672960 as a bare number of bytes,
  // which is 40 times 2 to the 30th.
  EXPECT_EQ(50ull << 30, p.keepUnder.value());
  EXPECT_EQ(40ull << 30, p.low.value());
  // The one budget key the text leaves out, because free and keep_under together are refused.
  EXPECT_FALSE(p.freeBytes);
  EXPECT_EQ(60, p.minAge.value());
  EXPECT_TRUE(p.duplicates);
  // The extra parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces. The list of one library below has no such comma.
  EXPECT_EQ((std::vector<std::string>{"GAMES/*.EXE", "*/README*"}), p.protectPatterns);
  EXPECT_EQ(std::vector<std::string>{"SYSOP"}, p.protectLibraries);
  EXPECT_EQ(30, p.purgeAfter.value());
  EXPECT_EQ("/var/lib/node-exporter/shelf.prom", p.metrics);
  EXPECT_EQ("/var/www/files.html", p.pagePath);
  EXPECT_EQ("The Cave", p.pageTitle);
}

// No quarantine is given, and none may be asked for, since this policy neither sweeps nor purges.
TEST(ShelfPolicy, APageAloneIsWorkEnough) {
  Policy p;
  std::string error;
  ASSERT_TRUE(parsePolicy("[page]\npath = \"p.html\"\n", "p.toml", &p, &error)) << error;
  EXPECT_FALSE(p.sweeps());
  EXPECT_EQ("p.html", p.pagePath);
}

// The quarantine is in the text because age makes it a sweep. The other keys are left out, so what
// is checked is the defaults; an absent max_library_share must stay empty and not turn into a
// number.
TEST(ShelfPolicy, DefaultsOfAShortPolicy) {
  Policy p;
  std::string error;
  ASSERT_TRUE(parsePolicy("[sweep]\nage = 400\nquarantine = \"q\"\n", "p.toml", &p, &error))
      << error;
  EXPECT_EQ(0, p.limits.downloads);
  EXPECT_EQ(50, p.maxShare);
  EXPECT_FALSE(p.maxLibraryShare);
  EXPECT_FALSE(p.compact);
  EXPECT_FALSE(p.hasBudget());
  EXPECT_TRUE(p.sweeps());
  EXPECT_FALSE(p.purgeAfter);
}

TEST(ShelfPolicy, FaultsNameTheKeyAndItsLine) {
  const char* sweep = "[sweep]\nquarantine = \"q\"\n";
  const struct {
    // `error` need be just a part of the message. The syntax cases stop after the quoted line,
    // because what follows is the TOML library's own wording, and some cases omit the line number.
    std::string text;
    std::string error;
  } cases[] = {
      // Unknown tables and keys: a typo never loosens a limit.
      {"[sweeps]\nage = 5\n", "p.toml:1: unknown table [sweeps]"},
      {std::string(sweep) + "agee = 400\n", "p.toml:3: unknown key [sweep] agee"},
      {std::string(sweep) + "[sweep.more]\nage = 4\n", "unknown key [sweep] more"},
      // Keys before the first table heading.
      {"# nightly\nage = 400\n[sweep]\nquarantine = \"q\"\n",
       "p.toml:2: key age outside any table (it belongs under [sweep])"},
      {"quarantine = \"q\"\n", "p.toml:1: key quarantine outside any table (it belongs under [sweep])"},
      {"agee = 400\n", "p.toml:1: key agee outside any table"},
      {"sweep = 5\n", "p.toml:1: key sweep outside any table"},
      // Wrong types.
      {std::string(sweep) + "age = \"400\"\n", "p.toml:3: [sweep] age needs a whole number, not a string"},
      {std::string(sweep) + "age = 4.5\n", "[sweep] age needs a whole number, not a number with a fraction"},
      {std::string(sweep) + "age = 9\ncompact = \"yes\"\n", "p.toml:4: [sweep] compact needs true or false"},
      {"[sweep]\nquarantine = 7\n", "p.toml:2: [sweep] quarantine needs a directory"},
      {std::string(sweep) + "age = 9\n[monitor]\nmetrics = 1\n", "p.toml:5: [monitor] metrics needs a file name"},
      {std::string(sweep) + "age = 9\n[monitor]\nmetrics = \"\"\n", "p.toml:5: [monitor] metrics is empty"},
      {std::string(sweep) + "age = 9\n[monitor]\nmetric = \"m.prom\"\n", "p.toml:5: unknown key [monitor] metric"},
      {std::string(sweep) + "age = 9\n[protect]\nlibraries = \"GAMES\"\n",
       "p.toml:5: [protect] libraries needs an array of strings, not a string"},
      {std::string(sweep) + "age = 9\n[protect]\npatterns = [\"A/*\", 3]\n",
       "[protect] patterns item 2 needs a string"},
      {std::string(sweep) + "[budget]\nkeep_under = true\n", "p.toml:4: [budget] keep_under needs a size"},
      // Impossible values.
      {std::string(sweep) + "age = -5\n", "p.toml:3: [sweep] age -5 is not a number of days from 0 to 32767"},
      {std::string(sweep) + "downloads = 40000\n", "[sweep] downloads 40000 is not a number of downloads"},
      {std::string(sweep) + "age = 9\nmax_share = 101\n", "p.toml:4: [sweep] max_share 101 is not a number of percent"},
      {std::string(sweep) + "[budget]\nfree = \"12Q\"\n", "p.toml:4: [budget] free \"12Q\" is not a size"},
      {std::string(sweep) + "[budget]\nfree = -1\n", "[budget] free -1 is not a size"},
      {std::string(sweep) + "[budget]\nkeep_under = \"99999999999T\"\n", "[budget] keep_under \"99999999999T\""},
      {std::string(sweep) + "[quarantine]\npurge_after = 0\n", "p.toml:4: [quarantine] purge_after 0 is not a number of days from 1"},
      {std::string(sweep) + "age = 9\n[protect]\nlibraries = [\"GAMESGAMES\"]\n", "longer than 8 characters"},
      {std::string(sweep) + "age = 9\n[protect]\npatterns = [\"\"]\n", "[protect] patterns item 1 is empty"},
      // Keys that do not go together.
      {std::string(sweep) + "[budget]\nlow = \"1G\"\n", "p.toml:4: [budget] low needs keep_under"},
      {std::string(sweep) + "[budget]\nkeep_under = \"1G\"\nlow = \"2G\"\n", "p.toml:5: [budget] low is more than keep_under"},
      {std::string(sweep) + "[budget]\nkeep_under = \"1G\"\nfree = \"2G\"\n", "p.toml:5: [budget] free goes with keep_under"},
      {"[sweep]\nage = 9\n", "[sweep] quarantine is needed"},
      {"[quarantine]\npurge_after = 9\n", "[sweep] quarantine is needed: purge_after"},
      {"[page]\npath = \"\"\n", "p.toml:2: [page] path is empty"},
      {"[page]\npath = 5\n", "[page] path needs a file name"},
      {"[page]\ntitle = \"The Cave\"\n", "p.toml:2: [page] title needs path beside it"},
      {sweep, "p.toml: asks for no work"},
      {"", "asks for no work"},
      // Not TOML at all.
      {"[sweep\n", "p.toml:1: [sweep: "},
      {std::string(sweep) + "age = 356x\n", "p.toml:3: age = 356x: "},
      {std::string(sweep) + "age = 1\nage = 2\n", "p.toml:4: "},
  };
  for (const auto& c : cases) {
    // A fresh policy and error for each case, so that a message left by the case before cannot
    // satisfy this one.
    Policy p;
    std::string error;
    EXPECT_FALSE(parsePolicy(c.text, "p.toml", &p, &error)) << c.text;
    // On failure both the policy text and the message actually given are printed, as the table
    // itself does not show which case failed.
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << "\n=> " << error;
  }
}

// Covers both sides of the 1024 limit: 1000 has no second form in brackets. The ull suffix
// matters, as 50 shifted by 30 does not fit a 32-bit int.
TEST(ShelfPolicy, SizesInWords) {
  EXPECT_EQ("53687091200 bytes (50 GiB)", sizeInWords(50ull << 30));
  EXPECT_EQ("1000 bytes", sizeInWords(1000));
}

// Looks for pieces rather than the whole text, so that lines can be added to the explanation
// without breaking the test. max_share is not in the policy, so the 50% must come from the
// default, and "compact: no" likewise.
TEST(ShelfPolicy, ExplainsInWords) {
  Policy p;
  std::string error;
  ASSERT_TRUE(parsePolicy("[sweep]\ndownloads = 5\nage = 365\nquarantine = \"/srv/q\"\n"
                          "[quarantine]\npurge_after = 30\n",
                          "shelf.toml", &p, &error))
      << error;
  const std::string words = explainPolicy(p);
  for (const char* piece :
       {"files with fewer than 5 downloads and older than 365 days are swept",
        "kept in /srv/q", "more than 50% of all files",
        "runs of this BBS in /srv/q older than 30 days are deleted for good", "compact: no"}) {
    // EXPECT lets the loop go on, so one run shows every missing piece, with the full explanation
    // beside it.
    EXPECT_NE(std::string::npos, words.find(piece)) << piece << "\n" << words;
  }
}

}  // namespace
}  // namespace shelf
