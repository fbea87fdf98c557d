// Tests of formatScratch.
#include "sweep/sweep_text.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "pc/terminal.h"

namespace {

// The tests never draw on or wait for the terminal they run in.
const bool kDetached = (pc::detachTerminalForTest(), true);

TEST(FormatScratchTest, FormatsIntoFourBuffersInTurn) {
  const char* first = formatScratch("%s\\%s", "C:\\FILES", "A.TXT");
  const char* second = formatScratch("%d", 2);
  const char* third = formatScratch("%d", 3);
  const char* fourth = formatScratch("%d", 4);
  EXPECT_STREQ("C:\\FILES\\A.TXT", first);
  const char* fifth = formatScratch("%d", 5);
  EXPECT_EQ(first, fifth);
  EXPECT_STREQ("2", second);
  EXPECT_STREQ("3", third);
  EXPECT_STREQ("4", fourth);
  EXPECT_STREQ("5", fifth);
}

TEST(FormatScratchTest, LongestText) {
  std::string longest(kScratchSize - 1, 'x');
  EXPECT_EQ(longest, formatScratch("%s", longest.c_str()));
}

// The fatal report logs to CATASTRO.TXT in the current directory: run it in
// a directory of its own and read the log afterwards.
class FormatScratchDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sweep_text_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir_);
  }
  std::string log() {
    std::ifstream in(dir_ + "/CATASTRO.TXT");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(FormatScratchDeathTest, OversizeEndsInFatalReport) {
  std::string oversize(kScratchSize, 'y');
  EXPECT_EXIT(formatScratch("%s", oversize.c_str()), ::testing::ExitedWithCode(90), "");
  EXPECT_NE(std::string::npos, log().find("SPR OVERSIZE: \"" + oversize + "\"")) << log();
}

TEST_F(FormatScratchDeathTest, LongOversizeTextShowsWhole) {
  std::string oversize(5000, 'z');
  EXPECT_EXIT(formatScratch("%s!", oversize.c_str()), ::testing::ExitedWithCode(90), "");
  EXPECT_NE(std::string::npos, log().find("\"" + oversize + "!\"")) << log().size();
}

}  // namespace
