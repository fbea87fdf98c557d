/*
 * Checks when a removed record's disk file may go. Each test adds records with made-up identities,
 * seals the set, then releases records and compares the namer that comes back. No disk is touched,
 * and the order add, seal, release is asserted by the class itself.
 */
#include "sweep/shared_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The inode stands for the folder, so equal inode and name mean one file, whatever library or
// spelling the record uses.
pc::FileIdentity fileIn(uint64_t inode, const char* name) {
  pc::FileIdentity id;
  id.directoryDevice = 1;
  id.directoryInode = inode;
  id.name = name;
  id.exists = true;
  return id;
}

// Copies the texts at once, since the next release overwrites the namer.
std::string shown(const SharedFiles::Namer* namer) {
  return namer == nullptr ? "none" : namer->library + "/" + namer->diskName;
}

TEST(SharedFilesTest, TheFileGoesWithTheLastRecordNamingIt) {
  SharedFiles shared;
  shared.add("OLDLIB", "SHARED.ZIP", fileIn(7, "SHARED.ZIP"));
  shared.add("HOTLIB", "shared.zip", fileIn(7, "SHARED.ZIP"));
  shared.add("MIDLIB", "SHARED.ZIP", fileIn(7, "SHARED.ZIP"));
  shared.add("OLDLIB", "OWN.ZIP", fileIn(7, "OWN.ZIP"));
  shared.seal();
  EXPECT_EQ("none", shown(shared.release("OLDLIB", "OWN.ZIP")));
  // Three records name this file, so the releases bring its count to 2, 1 and 0, and at 0 it may
  // go.
  EXPECT_EQ("HOTLIB/shared.zip", shown(shared.release("OLDLIB", "SHARED.ZIP")));
  EXPECT_EQ("MIDLIB/SHARED.ZIP", shown(shared.release("HOTLIB", "shared.zip")));
  EXPECT_EQ("none", shown(shared.release("MIDLIB", "SHARED.ZIP")));
}

TEST(SharedFilesTest, SameNameInAnotherFolderOrAnUnknownRecordIsNotShared) {
  SharedFiles shared;
  shared.add("GAMES", "README.TXT", fileIn(1, "README.TXT"));
  shared.add("UTILS", "README.TXT", fileIn(2, "README.TXT"));
  shared.seal();
  // The two inodes make two files, so neither gets a group.
  EXPECT_EQ("none", shown(shared.release("GAMES", "README.TXT")));
  EXPECT_EQ("none", shown(shared.release("NEWLIB", "README.TXT")));
  // Released once too often: no record of it is left.
  EXPECT_EQ("none", shown(shared.release("GAMES", "README.TXT")));
}

TEST(SharedFilesTest, ARecordHeldTwiceNamesItsFileUntilBothGo) {
  SharedFiles shared;
  shared.add("GAMES", "DOOM.ZIP", fileIn(1, "DOOM.ZIP"));
  shared.add("GAMES", "DOOM.ZIP", fileIn(1, "DOOM.ZIP"));
  shared.seal();
  // Both records have the same key; a release marks one of them dead, and the twin still names the
  // file.
  EXPECT_EQ("GAMES/DOOM.ZIP", shown(shared.release("GAMES", "DOOM.ZIP")));
  EXPECT_EQ("none", shown(shared.release("GAMES", "DOOM.ZIP")));
}

}  // namespace
