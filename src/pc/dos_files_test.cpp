/*
 * Runs the DOS path functions and the removal queue against real files in a temporary directory
 * mapped as drive D:. The path tests compare resolved host paths, or look at the disk after an
 * open or a removal. The queue tests build on the same tree and add a barrier whose success they
 * switch, so that the disk can be examined on both sides of it. Drive mappings, the queue and its
 * callbacks belong to the process, so set-up and tear-down have to put them back between tests.
 */
#include "pc/dos_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pc {
namespace {

namespace fs = std::filesystem;

// A temporary tree, mapped as drive D:, with DOS_DRIVE_C unset.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shsw_dos_files_XXXXXX";
    // mkdtemp writes the final name into the array, so the array must be writable and root_ is
    // taken from it afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    setenv("DOS_DRIVE_D", root_.c_str(), 1);
    unsetenv("DOS_DRIVE_C");
    unsetenv("DOS_DRIVE_E");
    fs::create_directories(root_ + "/BBS/Libs");
    touch("/BBS/GALFILF.DAT");
    // These two names differ only in case, so the host file system must be case-sensitive; they
    // tell an exact match from a folded one.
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
  // In D:\bbs\NoDir\X.y, bbs is found as BBS, NoDir matches nothing and is kept, and X.y is kept
  // because NoDir cannot be opened. The bare D: has no components and yields the root itself.
  for (const auto& c : cases) {
    EXPECT_EQ(root_ + c.host, hostPath(c.dos)) << c.dos;
  }
}

TEST_F(DosFilesTest, CaseInsensitiveMatchPicksTheFirstNameInByteOrder) {
  // REPORT.txt matches neither file exactly but folds to both. 'R' (0x52) sorts before 'r' (0x72),
  // so Report.TXT is chosen in whatever order the directory is read.
  EXPECT_EQ(root_ + "/BBS/Report.TXT", hostPath("D:\\BBS\\REPORT.txt"));
}

TEST_F(DosFilesTest, DrivesWithoutMappingAndTheCurrentDrive) {
  EXPECT_EQ("/etc/passwd", hostPath("E:\\etc\\passwd"));
  // Without a mapping C: starts at "/", so this rests on the host's own /etc/passwd, reached by
  // folding ETC and PASSWD.
  EXPECT_EQ("/etc/passwd", hostPath("\\ETC\\PASSWD"));
  EXPECT_EQ("/", hostPath("\\"));
  // The environment is read at every lookup of a drive, so the new mapping counts at once; its
  // trailing slash is not doubled in the results.
  setenv("DOS_DRIVE_C", (root_ + "/").c_str(), 1);
  EXPECT_EQ(root_ + "/BBS/GALFILF.DAT", hostPath("\\bbs\\galfilf.dat"));
  EXPECT_EQ(root_ + "/BBS/GALFILF.DAT", hostPath("/bbs/galfilf.dat"));
}

TEST_F(DosFilesTest, RelativePathsUseTheCurrentDirectory) {
  const fs::path saved = fs::current_path();
  // The current directory is shared by the whole process. The checks below do not abort the test
  // when they fail, so it is restored before TearDown deletes the tree.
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

  // The 't' is dropped before the host's fopen sees the mode, and the append creates the file
  // because no spelling of the name exists yet.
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
  // errno still holds ENOENT from the failure above, so EISDIR must come from this call, which
  // stops at the directory check before it tries to unlink.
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
  // is_symlink looks at the link itself, where exists would follow it to the target.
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
  // Equal names are not enough: both must be found by stat, so a missing file is not even the same
  // as itself.
  EXPECT_FALSE(dosSameFile("D:\\bbs\\missing", "D:\\bbs\\missing"));
}

// The removal queue, steered by a barrier that the test makes succeed or
// fail, and a failure report that keeps what it is told.
struct QueueWitness {
  // The barrier and the report are plain function pointers and cannot carry a test object, so what
  // they use is static and SetUp must reset it for every test.
  static inline bool durable = true;
  static inline int barriers = 0;
  static inline std::vector<std::string> failures;  // "owner|path|reason"
  static bool barrier() {
    ++barriers;
    return durable;
  }
  static void report(const char* owner, const char* dosPath, const char* reason) {
    failures.push_back(std::string(owner) + "|" + dosPath + "|" + reason);
  }
};

class RemovalQueueTest : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    QueueWitness::durable = true;
    QueueWitness::barriers = 0;
    QueueWitness::failures.clear();
    setDurabilityBarrier(QueueWitness::barrier);
    setRemovalFailureReport(QueueWitness::report);
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) touch(std::string("/BBS/Libs/") + name);
  }
  void TearDown() override {
    // The order matters: what a test left queued is carried out with a succeeding barrier while
    // the tree and the D: mapping still exist, so nothing passes on to the next test. Only then do
    // the callbacks and the tree go.
    QueueWitness::durable = true;
    carryOutRemovals();
    setRemovalQueueLimitForTest(kRemovalQueueLimit);
    setDurabilityBarrier(nullptr);
    setRemovalFailureReport(nullptr);
    DosFilesTest::TearDown();
  }
  bool present(const char* name) const { return fs::exists(root_ + "/BBS/Libs/" + name); }
};

TEST_F(RemovalQueueTest, FilesGoOnlyAfterASuccessfulBarrier) {
  dosRemoveQueued("D:\\BBS\\LIBS\\A.ZIP", "LIBS");
  dosRemoveQueued("D:\\BBS\\LIBS\\B.ZIP", "LIBS");
  // Two files are far below the limit of 512 and are queued well within the 500 ms wait, so
  // queueing them runs no barrier.
  EXPECT_EQ(2u, queuedRemovals());
  EXPECT_TRUE(present("A.ZIP"));
  EXPECT_EQ(0, QueueWitness::barriers);

  QueueWitness::durable = false;
  carryOutRemovals();
  EXPECT_EQ(1, QueueWitness::barriers);
  EXPECT_TRUE(present("A.ZIP") && present("B.ZIP")) << "deleted before the barrier";
  EXPECT_EQ(2u, queuedRemovals()) << "the queue waits for the next attempt";

  QueueWitness::durable = true;
  carryOutRemovals();
  EXPECT_EQ(2, QueueWitness::barriers);
  EXPECT_FALSE(present("A.ZIP") || present("B.ZIP"));
  EXPECT_TRUE(present("C.ZIP"));
  EXPECT_EQ(0u, queuedRemovals());
  EXPECT_TRUE(QueueWitness::failures.empty());
}

TEST_F(RemovalQueueTest, FailuresAreReportedInQueueOrderWithTheirOwner) {
  // The missing file and the directory get no note when queued, so dosRemove is tried on their
  // paths later and supplies ENOENT and EISDIR. A.ZIP, queued between them, still goes: one
  // failure does not stop the rest.
  dosRemoveQueued("D:\\BBS\\LIBS\\MISSING.ZIP", "GAMES");
  dosRemoveQueued("D:\\BBS\\LIBS\\A.ZIP", "GAMES");
  dosRemoveQueued("D:\\BBS\\LIBS", "UTILS");  // a directory is never removed
  carryOutRemovals();
  EXPECT_FALSE(present("A.ZIP"));
  const std::vector<std::string> expected = {
      std::string("GAMES|D:\\BBS\\LIBS\\MISSING.ZIP|") + std::strerror(ENOENT),
      std::string("UTILS|D:\\BBS\\LIBS|") + std::strerror(EISDIR)};
  EXPECT_EQ(expected, QueueWitness::failures);
}

TEST_F(RemovalQueueTest, AFullQueueIsCarriedOutAtOnce) {
  // The limit is tested after an entry is added: one of two leaves A.ZIP waiting, two of two runs
  // a single barrier for both files.
  setRemovalQueueLimitForTest(2);
  dosRemoveQueued("D:\\BBS\\LIBS\\A.ZIP", "LIBS");
  EXPECT_TRUE(present("A.ZIP"));
  dosRemoveQueued("D:\\BBS\\LIBS\\B.ZIP", "LIBS");
  EXPECT_EQ(1, QueueWitness::barriers);
  EXPECT_FALSE(present("A.ZIP") || present("B.ZIP"));
}

TEST_F(RemovalQueueTest, AQueueThatHasWaitedIsCarriedOutWithTheNextFile) {
  dosRemoveQueued("D:\\BBS\\LIBS\\A.ZIP", "LIBS");
  // This sleeps 550 ms, given in microseconds. No timer watches the queue: the age of its first
  // entry is tested when another file is queued, so A.ZIP stays until B.ZIP arrives and both go
  // after one barrier.
  usleep((kRemovalQueueWaitMs + 50) * 1000);
  dosRemoveQueued("D:\\BBS\\LIBS\\B.ZIP", "LIBS");
  EXPECT_EQ(1, QueueWitness::barriers);
  EXPECT_FALSE(present("A.ZIP") || present("B.ZIP"));
}

// At the end of the process the queue goes after a last barrier; when that
// fails, its files stay and each is reported.
TEST_F(RemovalQueueTest, EndOfProcess) {
  // The block runs in a child process, where std::exit calls the handler registered with atexit.
  // The child's queue is its own, so the parent sees the result on the disk.
  EXPECT_EXIT(
      {
        dosRemoveQueued("D:\\BBS\\LIBS\\A.ZIP", "LIBS");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(present("A.ZIP"));
  EXPECT_EXIT(
      {
        setRemovalFailureReport([](const char* owner, const char*, const char* reason) {
          // Failures collected in the witness would be lost with the child, so this report writes
          // to stderr, where the parent matches the expected text.
          std::fprintf(stderr, "%s: %s\n", owner, reason);
        });
        QueueWitness::durable = false;
        dosRemoveQueued("D:\\BBS\\LIBS\\B.ZIP", "LIBS");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "LIBS: its records' deletion could not be made durable");
  EXPECT_TRUE(present("B.ZIP"));
}

}  // namespace
}  // namespace pc
