/*
 * Exercises DOS name resolution on a real directory tree, through single path lookups, one-time
 * listings and held folders. The fixture builds the tree, makes bbs/ the current directory and
 * points drive D at it, so relative and drive paths can reach the same entries. Tests then mostly
 * compare identities, not path strings, and check that the different routes agree. The current
 * directory and DOS_DRIVE_D belong to the whole process, so fixture tests must not run at the same
 * time within one process.
 */
#include "pc/dos_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pc {
namespace {

namespace fs = std::filesystem;

// A BBS tree in a temporary directory, which is also the current one:
// files/ holds SHARED.ZIP and its hard link COPY.ZIP, GAMES/ is beside it,
// link/ is a symbolic link to files/, and out/ leads outside the tree.
class DosNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/shsw_dos_names_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    outside_ = root_ + "-outside";
    fs::create_directories(root_ + "/bbs/files");
    fs::create_directories(root_ + "/bbs/GAMES");
    fs::create_directories(outside_);
    std::ofstream(root_ + "/bbs/files/SHARED.ZIP") << "zip";
    std::ofstream(outside_ + "/SECRET.TXT") << "s";
    fs::create_hard_link(root_ + "/bbs/files/SHARED.ZIP", root_ + "/bbs/files/COPY.ZIP");
    fs::create_directory_symlink(root_ + "/bbs/files", root_ + "/bbs/link");
    fs::create_directory_symlink(outside_, root_ + "/bbs/out");
    old_ = fs::current_path();
    fs::current_path(root_ + "/bbs");
    setenv("DOS_DRIVE_D", (root_ + "/bbs").c_str(), 1);
  }
  void TearDown() override {
    // The process leaves the tree before it is deleted; otherwise its current directory would no
    // longer exist.
    fs::current_path(old_);
    unsetenv("DOS_DRIVE_D");
    // Symbolic links are removed without being followed, so out/ does not take outside_ with it
    // and that folder needs its own removal.
    fs::remove_all(root_);
    fs::remove_all(outside_);
  }
  FileIdentity identify(const char* dosPath, const std::string* confinedTo = nullptr) {
    FileIdentity id;
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value; on failure
    // the caller goes on with whatever id holds.
    EXPECT_TRUE(identifyDosFile(dosPath, &id, confinedTo)) << dosPath;
    return id;
  }
  std::string root_, outside_;
  fs::path old_;
};

TEST_F(DosNamesTest, EveryWayOfNamingOneFileGivesOneIdentity) {
  const FileIdentity shared = identify(".\\files\\SHARED.ZIP");
  EXPECT_TRUE(shared.exists);
  EXPECT_EQ("SHARED.ZIP", shared.name);
  for (const char* other : {"FILES\\shared.zip", "files/Shared.Zip", ".\\link\\SHARED.ZIP",
                            ".\\GAMES\\..\\FILES\\SHARED.ZIP", "D:\\files\\shared.zip",
                            "d:/LINK//SHARED.ZIP"}) {
    // Equality covers the directory's device and inode and the host spelling, but not `exists`.
    EXPECT_EQ(shared, identify(other)) << other;
  }
}

TEST_F(DosNamesTest, TwoNamesOfOneInodeAreTwoFiles) {
  const FileIdentity shared = identify("files\\SHARED.ZIP");
  const FileIdentity copy = identify("files\\COPY.ZIP");
  EXPECT_TRUE(copy.exists);
  // Directory device and inode agree here; the names alone keep the two apart.
  EXPECT_FALSE(shared == copy);
}

TEST_F(DosNamesTest, AMissingNameKeepsItsSpellingInAKnownDirectory) {
  const FileIdentity id = identify("files\\Gone.Zip");
  EXPECT_FALSE(id.exists);
  EXPECT_EQ("Gone.Zip", id.name);
  EXPECT_EQ(identify("files\\SHARED.ZIP").directoryInode, id.directoryInode);
}

TEST_F(DosNamesTest, PathsWithoutAFileOrADirectoryHaveNoIdentity) {
  FileIdentity id;
  // The first five paths name no entry; in the last two the directory part is missing or is a
  // regular file.
  for (const char* path : {"", "files\\", "files\\..", "files\\.", "D:", "NOWHERE\\X.ZIP",
                           "files\\SHARED.ZIP\\X"}) {
    EXPECT_FALSE(identifyDosFile(path, &id)) << path;
  }
}

TEST_F(DosNamesTest, AConfinedPathNeverLeavesTheFolderThroughALinkOrDots) {
  const std::string bbs = root_ + "/bbs";
  EXPECT_EQ(identify("files\\SHARED.ZIP"), identify("link\\SHARED.ZIP", &bbs));
  FileIdentity id;
  EXPECT_FALSE(identifyDosFile("out\\SECRET.TXT", &id, &bbs));
  EXPECT_FALSE(identifyDosFile("..\\X.TXT", &id, &bbs));
  const std::string files = bbs + "/files";
  // No link or dots are involved: GAMES simply lies beside files. X.ZIP being absent is not the
  // reason for false, since a missing name in a reachable folder still has an identity.
  EXPECT_FALSE(identifyDosFile("GAMES\\X.ZIP", &id, &files));
  // Unconfined, the link is followed as the host follows it.
  EXPECT_TRUE(identifyDosFile("out\\SECRET.TXT", &id));
  EXPECT_TRUE(id.exists);
}

TEST_F(DosNamesTest, LiesWithinComparesWholeComponents) {
  EXPECT_TRUE(liesWithin(root_ + "/bbs/files", root_ + "/bbs"));
  EXPECT_TRUE(liesWithin(root_ + "/bbs", root_ + "/bbs"));
  EXPECT_FALSE(liesWithin(outside_, root_));  // "/tmp/x-outside" is not inside "/tmp/x"
  // Inside bbs/ by spelling, but the link resolves to outside_.
  EXPECT_FALSE(liesWithin(root_ + "/bbs/out", root_ + "/bbs"));
  EXPECT_FALSE(liesWithin(root_ + "/none", root_));
}

TEST_F(DosNamesTest, AListingResolvesAsOneLookupDoes) {
  // These three names differ only in case, so the test needs a case-sensitive host file system.
  // They are written before the listing below is taken.
  std::ofstream(root_ + "/bbs/GAMES/Doom.zip") << "1";
  std::ofstream(root_ + "/bbs/GAMES/DOOM.ZIP") << "2";
  std::ofstream(root_ + "/bbs/GAMES/doom.Zip") << "3";
  const DosDirectory games(root_ + "/bbs/GAMES");
  ASSERT_TRUE(games.listed());
  DosFolder folder("games\\");
  ASSERT_TRUE(folder.reached());
  // In byte order DOOM.ZIP precedes Doom.zip (O is 4Fh, o is 6Fh), and both precede doom.Zip (D is
  // 44h, d is 64h). So doom.zip, which matches none exactly, gets DOOM.ZIP.
  const struct {
    const char* dos;
    const char* host;  // null: nothing matches
  } cases[] = {
      {"doom.Zip", "doom.Zip"},  // exact wins
      {"Doom.zip", "Doom.zip"},
      {"DOOM.zip", "DOOM.ZIP"},  // else the first in byte order
      {"doom.zip", "DOOM.ZIP"},
      {"DOOM.ZI", nullptr},
      {"\x81.ZIP", nullptr},
  };
  for (const auto& c : cases) {
    const DosDirectory::Entry* e = games.find(c.dos);
    EXPECT_EQ(c.host != nullptr, e != nullptr) << c.dos;
    // Also guards the dereference below when the expectation above has failed, as EXPECT does not
    // stop the test.
    if (e == nullptr || c.host == nullptr) continue;
    EXPECT_EQ(c.host, e->name) << c.dos;
    EXPECT_EQ(c.host, resolveDosName(root_ + "/bbs/GAMES", c.dos)) << c.dos;
    const std::string dosPath = std::string("GAMES\\") + c.dos;
    EXPECT_EQ(identify(dosPath.c_str()), identityIn(games, c.dos)) << c.dos;
    EXPECT_EQ(identify(dosPath.c_str()), folder.identify(c.dos)) << c.dos;
  }
  EXPECT_FALSE(folder.identify("DOOM.ZI").exists);
  EXPECT_FALSE(DosFolder("NOWHERE").reached());
  EXPECT_FALSE(DosFolder("files\\SHARED.ZIP").reached());
}

TEST_F(DosNamesTest, AListingSeesLinksAsLinksAndKnowsItsDirectory) {
  const DosDirectory bbs(root_ + "/bbs");
  ASSERT_TRUE(bbs.listed());
  const DosDirectory::Entry* link = bbs.find("LINK");
  ASSERT_NE(nullptr, link);
  EXPECT_TRUE(link->isSymlink);
  EXPECT_FALSE(link->isDirectory);
  const DosDirectory viaLink(root_ + "/bbs/link");
  // The listing's identity comes from the directory it opened, so listing through the link yields
  // that of files/.
  EXPECT_EQ(identify("files\\SHARED.ZIP"), identityIn(viaLink, "shared.zip"));
  const DosDirectory missing(root_ + "/none");
  EXPECT_FALSE(missing.listed());
  // A failed listing can still be searched; it finds nothing.
  EXPECT_EQ(nullptr, missing.find("X"));
}

TEST(SameDosNameTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(sameDosName("Shared.Zip", "SHARED.ZIP"));
  EXPECT_FALSE(sameDosName("SHARED.ZIP", "SHARED.ZI"));
  EXPECT_FALSE(sameDosName("\x81", "\x9a"));  // code page 437's u-umlaut and U-umlaut stay apart
  EXPECT_TRUE(sameDosName("", ""));
}

}  // namespace
}  // namespace pc
