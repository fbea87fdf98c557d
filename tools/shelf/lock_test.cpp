// The directory lock: one holder at a time, the holder named to the
// others, the lock file never a symlink or a second name of another file,
// and nothing left behind once it is let go. The other holder is a child
// process; within one process a lock held already is simply held again.
#include "tools/shelf/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace shelf {
namespace {

class DirectoryLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/shelf-lock-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern must be writable and is copied to dir_
    // only afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string lockPath() const { return dir_ + "/" + kLockName; }
  std::string dir_;
};

// A child process that holds the lock of `dir` until let go.
class OtherHolder {
 public:
  // The child reports on one pipe whether it got the lock and waits on the other to be let go.
  // Make this object before the test takes the same lock: fork copies the process's set of held
  // locks, and the child would then count the directory as its own.
  explicit OtherHolder(const std::string& dir) {
    int ready[2], release[2];
    // After a failure here taken() stays false and letGo does nothing.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      DirectoryLock lock;
      std::string message;
      const char taken = lockDirectory(dir, 0, &lock, &message) == LockOutcome::kTaken ? 'y' : 'n';
      char ignored = 0;
      // No byte is ever sent: the read returns at end of file, once the parent closes its end.
      if (::write(ready[1], &taken, 1) == 1) (void)!::read(release[0], &ignored, 1);
      // _exit runs no destructors, so the lock is released explicitly to have its file removed.
      lock.release();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char taken = 0;
    // This blocks until the child has tried the lock. A child that dies first closes the pipe, and
    // the read yields 0 instead of hanging.
    taken_ = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
  }
  ~OtherHolder() { letGo(); }
  bool taken() const { return taken_; }
  pid_t pid() const { return pid_; }
  void letGo() {
    if (release_ < 0) return;
    ::close(release_);
    // Marks the holder as let go, so the destructor's later call returns at once.
    release_ = -1;
    // Waiting for the child's exit guarantees that its release is over when letGo returns, so
    // tests may check the lock file right away.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool taken_ = false;
};

TEST_F(DirectoryLockTest, OneHolderAtATimeAndTheOthersAreToldWho) {
  OtherHolder other(dir_);
  ASSERT_TRUE(other.taken());
  DirectoryLock lock;
  std::string message;
  EXPECT_EQ(LockOutcome::kBusy, lockDirectory(dir_, 0, &lock, &message));
  EXPECT_FALSE(lock.held());
  // Position 0 means the message starts with this text; the process id must be the one the child
  // recorded.
  EXPECT_EQ(0u, message.find(lockPath() + ": in use by process " + std::to_string(other.pid()) +
                             " since 20"))
      << message;
  EXPECT_NE(std::string::npos, message.find(" UTC")) << message;
  other.letGo();
  EXPECT_FALSE(std::filesystem::exists(lockPath()));
  EXPECT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &lock, &message)) << message;
  EXPECT_TRUE(lock.held());
}

TEST_F(DirectoryLockTest, ALockThisProcessHoldsIsHeldAgainAndLetGoOnce) {
  DirectoryLock first, again;
  std::string message;
  ASSERT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &first, &message)) << message;
  ASSERT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &again, &message)) << message;
  // The second hold has no descriptor of its own, so its release neither unlinks the file nor ends
  // the flock.
  again.release();
  EXPECT_TRUE(std::filesystem::exists(lockPath()));
  // Another open file description of the lock file conflicts with the
  // first hold while it lasts.
  const int probe = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // An flock belongs to an open file description, so even this process conflicts with itself
  // through a separate open; LOCK_NB makes that a failure instead of a wait.
  EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB)) << "the first hold ended with the second";
  ::close(probe);
  first.release();
  EXPECT_FALSE(std::filesystem::exists(lockPath()));
}

TEST_F(DirectoryLockTest, AFileLeftByAKilledHolderIsTakenOver) {
  // The file has text but no flock on it, and the text is only read when the flock is refused.
  std::ofstream(lockPath()) << "99999 0\n";
  DirectoryLock lock;
  std::string message;
  EXPECT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &lock, &message)) << message;
}

TEST_F(DirectoryLockTest, AWaitEndsWhenTheHolderLetsGo) {
  OtherHolder other(dir_);
  ASSERT_TRUE(other.taken());
  std::thread releaser([&] {
    // The delay lets the first attempts find the lock busy; retries come every 50 ms, well within
    // the 30 seconds allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.letGo();
  });
  DirectoryLock lock;
  std::string message;
  EXPECT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 30, &lock, &message)) << message;
  releaser.join();
  // The old holder unlinked its file, so the name found here belongs to the new one made by the
  // waiting side.
  EXPECT_TRUE(std::filesystem::exists(lockPath()));
}

TEST_F(DirectoryLockTest, ASymlinkOrASecondNameIsRefused) {
  const std::string secret = dir_ + "/secret";
  std::ofstream(secret) << "keep me";
  DirectoryLock lock;
  std::string message;
  ASSERT_EQ(0, ::symlink(secret.c_str(), lockPath().c_str()));
  EXPECT_EQ(LockOutcome::kFailed, lockDirectory(dir_, 0, &lock, &message));
  EXPECT_NE(std::string::npos, message.find("symbolic link")) << message;
  ASSERT_EQ(0, ::unlink(lockPath().c_str()));
  // The file now has two names. It must be refused before the holder's line is written, since that
  // truncates the file.
  ASSERT_EQ(0, ::link(secret.c_str(), lockPath().c_str()));
  EXPECT_EQ(LockOutcome::kFailed, lockDirectory(dir_, 0, &lock, &message));
  EXPECT_NE(std::string::npos, message.find("not a plain file")) << message;
  ASSERT_EQ(0, ::unlink(lockPath().c_str()));
  // A FIFO opens without blocking but is no regular file, so the same check refuses it.
  ASSERT_EQ(0, ::mkfifo(lockPath().c_str(), 0600));
  EXPECT_EQ(LockOutcome::kFailed, lockDirectory(dir_, 0, &lock, &message));
  EXPECT_FALSE(lock.held());
  std::ifstream in(secret);
  std::string content;
  std::getline(in, content);
  // The content is intact, so none of the refused attempts wrote through the link.
  EXPECT_EQ("keep me", content);
}

}  // namespace
}  // namespace shelf
