// The shared command-line reading: values attached or separate, limits and
// counts by our own digit rules (never octal or hex), and what a usage fault,
// the help and the version return.
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each parsing test hands its words to a helper that builds a fresh App with one limit and one
// count, parses with both output streams captured, and returns the exit code, the two values and
// the error text. No case stores -1 or 99, so those starting values show that an option was left
// alone. The last test calls readCount directly.
struct Parsed {
  int code = -1;
  int16_t age = -1;
  uint64_t files = 99;
  std::string err;
};

Parsed parse(std::vector<std::string> words) {
  CLI::App app("test", "tool");
  toolcli::setUpTool(app);
  Parsed p;
  toolcli::addLimit(app, "-A", &p.age, "days", "age");
  toolcli::addCount(app, "--files", &p.files, 1000, "files");
  std::vector<const char*> argv = {"tool"};
  // These pointers stay good because `words` is the function's own copy and is not changed before
  // the parse ends.
  for (const std::string& w : words) argv.push_back(w.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The usage code 7 cannot be mistaken for -1 (go on) or 0 (help or version shown).
  p.code = toolcli::parseCommandLine(app, static_cast<int>(argv.size()), argv.data(), 7);
  // The text is dropped, but the call ends the capture, without which the next CaptureStdout would
  // abort.
  testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(ToolCommandLine, ValuesAttachedOrSeparate) {
  const struct {
    std::vector<std::string> words;
    int16_t age;
    uint64_t files;
  } cases[] = {
      {{"-A365"}, 365, 99},        {{"-A", "365"}, 365, 99},      {{"--files=10"}, -1, 10},
      {{"--files", "10"}, -1, 10}, {{"-A", " +7"}, 7, 99},        {{"--files", "010"}, -1, 10},
      {{"-A", "32767", "--files", "1000"}, 32767, 1000},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.words);
    EXPECT_EQ(-1, p.code) << c.words[0];
    EXPECT_EQ(c.age, p.age) << c.words[0];
    EXPECT_EQ(c.files, p.files) << c.words[0];
  }
}

TEST(ToolCommandLine, FaultsHelpAndVersion) {
  // 32768 and 1001 are each one past the largest value accepted.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"-A", "32768"},
                                             {"-A", "0x10"},
                                             {"-A", "5x"},
                                             {"-A"},
                                             {"--files", "1001"},
                                             {"--files", "1e2"},
                                             {"--files", "-1"},
                                             {"--bogus"},
                                             {"word"}}) {
    EXPECT_EQ(7, parse(bad).code) << bad[0];
  }
  EXPECT_EQ(0, parse({"--help"}).code);
  EXPECT_EQ(0, parse({"-h"}).code);
  EXPECT_EQ(0, parse({"--version"}).code);
}

// An unknown option is named as such, also where a value follows it or a
// required word is missing because of it; a stray word is named as CLI11 does.
TEST(ToolCommandLine, FaultsNameTheUnknownOption) {
  const struct {
    std::vector<std::string> words;
    std::string what;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--days", "365"}, "unknown option --days"},
      {{"-A", "5", "--days", "365", "--more"}, "unknown option --days"},
      {{"word"}, "The following argument was not expected: word"},
  };
  // With several words left over, the first that looks like an option is named: --days, not 365 or
  // --more.
  for (const auto& c : cases) {
    EXPECT_EQ("tool: " + c.what + "\ntry 'tool --help'\n", parse(c.words).err) << c.words[0];
  }
}

TEST(ToolCommandLine, CountsAreDecimalDigitsUpToTheirLargest) {
  uint64_t n = 5;
  EXPECT_TRUE(toolcli::readCount(" +50", 100, &n));
  EXPECT_EQ(50u, n);
  EXPECT_TRUE(toolcli::readCount("18446744073709551615", UINT64_MAX, &n));
  EXPECT_EQ(UINT64_MAX, n);
  for (const char* bad : {"", "-1", "101", "5x", "+", "0x1", "5 "}) {
    EXPECT_FALSE(toolcli::readCount(bad, 100, &n)) << bad;
  }
  // Before the last digit n is 1844674407370955161, above (UINT64_MAX - 6) / 10, so it is refused
  // before the multiplication could wrap.
  EXPECT_FALSE(toolcli::readCount("18446744073709551616", UINT64_MAX, &n));
  // Here 7 > 0 refuses the digit before `most - digit` could wrap.
  EXPECT_FALSE(toolcli::readCount("7", 0, &n));
}

}  // namespace
