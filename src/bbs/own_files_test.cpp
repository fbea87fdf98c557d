/*
 * Checks that the BBS's own files are recognised both by name alone and by the folder a DOS path
 * really leads to. One test runs a table of names through bbsOwnFileName; the others build a
 * temporary BBS directory, make it the current one and match the identities of DOS paths against
 * it. The current directory belongs to the whole process, so those tests rely on TearDown to
 * restore it.
 */
#include "bbs/own_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The expected text is the canonical spelling, not the one passed in. The null rows show that
// whole names are compared: one letter short or an added .BAK is no match.
TEST(BbsOwnFileNameTest, KnowsEachOwnFileInAnyCase) {
  const struct {
    const char* name;
    const char* own;  // null: not one of the BBS's files
  } cases[] = {
      {"GALFILF.DAT", "GALFILF.DAT"},
      {"galfilk.dat", "GALFILK.DAT"},
      {"GalFilL.Dat", "GALFILL.DAT"},
      {"galfilf.dat-journal", "GALFILF.DAT-journal"},
      {"GALFILK.DAT-WAL", "GALFILK.DAT-wal"},
      {"GALFILL.DAT-shm", "GALFILL.DAT-shm"},
      {"SHELF.LOCK", "shelf.lock"},
      {"shelf.toml", "shelf.toml"},
      {"catastro.txt", "CATASTRO.TXT"},
      {"SH_SW.TXT", "SH_SW.TXT"},
      {"GALFILF.DA", nullptr},
      {"GALFILF.DAT.BAK", nullptr},
      {"GALFILX.DAT", nullptr},
      {"README.TXT", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const char* own = bbsOwnFileName(c.name);
    if (c.own == nullptr) {
      EXPECT_EQ(nullptr, own) << c.name;
    } else {
      ASSERT_NE(nullptr, own) << c.name;
      EXPECT_STREQ(c.own, own) << c.name;
    }
  }
}

// A BBS directory with a library folder inside it and a symbolic link to
// the BBS directory from the library.
class BbsOwnFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_own_files_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    fs::create_directories(root_ + "/files");
    // GALFILL.DAT is left out on purpose: a test below expects its name to match although no such
    // file exists.
    for (const char* name : {"GALFILF.DAT", "GALFILK.DAT", "shelf.lock", "OTHER.TXT"}) {
      std::ofstream(root_ + "/" + name) << "x";
    }
    std::ofstream(root_ + "/files/GALFILK.DAT") << "a library's own file of that name";
    fs::create_directory_symlink(root_, root_ + "/files/up");
    old_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // The old directory is restored before the tree goes, so the process is never left in a
    // removed folder.
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  const char* own(const char* dosPath) {
    pc::FileIdentity id;
    EXPECT_TRUE(pc::identifyDosFile(dosPath, &id)) << dosPath;
    // The BbsOwnFiles is a temporary, but the name it returns lives in static storage and outlasts
    // it.
    return BbsOwnFiles(".").match(id);
  }
  std::string root_;
  fs::path old_;
};

TEST_F(BbsOwnFilesTest, FoundThroughAnyWayOfNamingTheBbsDirectory) {
  for (const char* path : {"GALFILK.DAT", ".\\galfilk.dat", "FILES\\..\\GALFILK.DAT",
                           "files\\up\\GalFilK.Dat"}) {
    const char* name = own(path);
    ASSERT_NE(nullptr, name) << path;
    EXPECT_STREQ("GALFILK.DAT", name) << path;
  }
  EXPECT_STREQ("shelf.lock", own("files\\UP\\SHELF.LOCK"));
  // Not there yet, but the engine would make it there: still the BBS's.
  EXPECT_STREQ("GALFILL.DAT", own(".\\GALFILL.DAT"));
}

TEST_F(BbsOwnFilesTest, FilesOfTheSameNameElsewhereAndOtherFilesAreNotTheBbss) {
  // Right name in the wrong folder, then the right folder with a name that is not the BBS's: both
  // parts must agree.
  EXPECT_EQ(nullptr, own("files\\GALFILK.DAT"));
  EXPECT_EQ(nullptr, own("OTHER.TXT"));
  pc::FileIdentity id;
  ASSERT_TRUE(pc::identifyDosFile("GALFILF.DAT", &id));
  EXPECT_STREQ("GALFILF.DAT", bbsOwnFile(root_, id));
  EXPECT_EQ(nullptr, bbsOwnFile(root_ + "/files", id));
  // This directory does not exist, so known_ stays false and nothing matches.
  EXPECT_EQ(nullptr, bbsOwnFile(root_ + "/none", id));
}

}  // namespace
