#include "pc/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pc {
namespace {

namespace fs = std::filesystem;

// A temporary tree, mapped as drive D:, with DOS_DRIVE_C unset.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_dos_files_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    setenv("DOS_DRIVE_D", root_.c_str(), 1);
    unsetenv("DOS_DRIVE_C");
    unsetenv("DOS_DRIVE_E");
    fs::create_directories(root_ + "/BBS/Libs");
    touch("/BBS/GALFILF.DAT");
    touch("/BBS/report.txt");
    touch("/BBS/Report.TXT");
  }
  void TearDown() override {
    unsetenv("DOS_DRIVE_D");
    unsetenv("DOS_DRIVE_C");
    fs::remove_all(root_);
  }
  void touch(const std::string& relative, const std::string& text = "x") {
    std::ofstream(root_ + relative) << text;
  }
  std::string root_;
};

TEST_F(DosFilesTest, ResolvesLikeDos) {
  const struct {
    const char* dos;
    const char* host;  // after the mapped root
  } cases[] = {
      {"D:\\BBS\\GALFILF.DAT", "/BBS/GALFILF.DAT"},
      {"d:\\bbs\\galfilf.dat", "/BBS/GALFILF.DAT"},
      {"D:/bbs\\GalFilF.Dat", "/BBS/GALFILF.DAT"},
      {"D:\\\\BBS//libs\\", "/BBS/Libs"},
      // An exact match wins over a case-insensitive one.
      {"D:\\BBS\\Report.TXT", "/BBS/Report.TXT"},
      {"D:\\BBS\\report.txt", "/BBS/report.txt"},
      // Nothing matches: the given spelling stays, so a new file keeps it.
      {"D:\\BBS\\New.Txt", "/BBS/New.Txt"},
      {"D:\\bbs\\NoDir\\X.y", "/BBS/NoDir/X.y"},
      {"D:", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root_ + c.host, hostPath(c.dos)) << c.dos;
  }
}

TEST_F(DosFilesTest, CaseInsensitiveMatchPicksTheFirstNameInByteOrder) {
  EXPECT_EQ(root_ + "/BBS/Report.TXT", hostPath("D:\\BBS\\REPORT.txt"));
}

TEST_F(DosFilesTest, DrivesWithoutMappingAndTheCurrentDrive) {
  EXPECT_EQ("/etc/passwd", hostPath("E:\\etc\\passwd"));
  EXPECT_EQ("/etc/passwd", hostPath("\\ETC\\PASSWD"));
  EXPECT_EQ("/", hostPath("\\"));
  setenv("DOS_DRIVE_C", (root_ + "/").c_str(), 1);
  EXPECT_EQ(root_ + "/BBS/GALFILF.DAT", hostPath("\\bbs\\galfilf.dat"));
  EXPECT_EQ(root_ + "/BBS/GALFILF.DAT", hostPath("/bbs/galfilf.dat"));
}

TEST_F(DosFilesTest, RelativePathsUseTheCurrentDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(root_ + "/BBS");
  EXPECT_EQ("GALFILF.DAT", hostPath("galfilf.dat"));
  EXPECT_EQ("Libs/x.zip", hostPath("LIBS\\x.zip"));
  EXPECT_EQ("../BBS/GALFILF.DAT", hostPath("..\\bbs\\galfilf.dat"));
  EXPECT_EQ("", hostPath(""));
  fs::current_path(saved);
}

TEST_F(DosFilesTest, OpenStreamReadsCaseInsensitivelyAndCreatesWithGivenCase) {
  touch("/BBS/SH_SW.TXT", "help\n");
  FILE* in = dosOpenStream("D:\\bbs\\sh_sw.txt", "rt");
  ASSERT_NE(nullptr, in);
  char line[16] = {};
  EXPECT_NE(nullptr, fgets(line, sizeof line, in));
  EXPECT_STREQ("help\n", line);
  fclose(in);

  FILE* out = dosOpenStream("D:\\bbs\\Catastro.Txt", "at");
  ASSERT_NE(nullptr, out);
  fputs("line\n", out);
  fclose(out);
  EXPECT_TRUE(fs::exists(root_ + "/BBS/Catastro.Txt"));

  // Appending again under another case reaches the same file.
  out = dosOpenStream("D:\\BBS\\CATASTRO.TXT", "a");
  ASSERT_NE(nullptr, out);
  fclose(out);
  EXPECT_FALSE(fs::exists(root_ + "/BBS/CATASTRO.TXT"));

  EXPECT_EQ(nullptr, dosOpenStream("D:\\BBS\\MISSING.TXT", "r"));
}

TEST_F(DosFilesTest, RemoveDeletesFilesOnly) {
  EXPECT_EQ(0, dosRemove("D:\\bbs\\galfilf.dat"));
  EXPECT_FALSE(fs::exists(root_ + "/BBS/GALFILF.DAT"));
  // A failure leaves its reason in errno, for the sweep's message.
  errno = 0;
  EXPECT_EQ(-1, dosRemove("D:\\bbs\\galfilf.dat"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, dosRemove("D:\\BBS\\LIBS"));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_TRUE(fs::is_directory(root_ + "/BBS/Libs"));
  errno = 0;
  EXPECT_EQ(-1, dosRemove(""));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(DosFilesTest, RemoveOfASymlinkLeavesItsTarget) {
  touch("/target.txt", "keep");
  fs::create_symlink(root_ + "/target.txt", root_ + "/BBS/link.zip");
  fs::create_directory_symlink(root_ + "/BBS/Libs", root_ + "/BBS/dirlink");
  EXPECT_EQ(0, dosRemove("D:\\BBS\\LINK.ZIP"));
  EXPECT_FALSE(fs::is_symlink(root_ + "/BBS/link.zip"));
  EXPECT_TRUE(fs::exists(root_ + "/target.txt"));
  // A link to a directory is a link: it goes, the directory stays.
  EXPECT_EQ(0, dosRemove("D:\\BBS\\DIRLINK"));
  EXPECT_TRUE(fs::is_directory(root_ + "/BBS/Libs"));
}

TEST_F(DosFilesTest, SameFile) {
  fs::create_hard_link(root_ + "/BBS/GALFILF.DAT", root_ + "/BBS/hard.dat");
  EXPECT_TRUE(dosSameFile("D:\\bbs\\galfilf.dat", "D:\\BBS\\GALFILF.DAT"));
  EXPECT_TRUE(dosSameFile("D:\\bbs\\galfilf.dat", "D:\\BBS\\HARD.DAT"));
  EXPECT_FALSE(dosSameFile("D:\\bbs\\galfilf.dat", "D:\\BBS\\report.txt"));
  EXPECT_FALSE(dosSameFile("D:\\bbs\\missing", "D:\\bbs\\missing"));
}

}  // namespace
}  // namespace pc
