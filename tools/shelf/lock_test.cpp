// The directory lock: one holder at a time, the holder named to the
// others, the lock file never a symlink or a second name of another file,
// and nothing left behind once it is let go.
#include "tools/shelf/lock.h"

#include <sys/stat.h>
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
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string lockPath() const { return dir_ + "/" + kLockName; }
  std::string dir_;
};

TEST_F(DirectoryLockTest, OneHolderAtATimeAndTheOthersAreToldWho) {
  DirectoryLock first, second;
  std::string message;
  ASSERT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &first, &message)) << message;
  EXPECT_TRUE(first.held());
  EXPECT_EQ(LockOutcome::kBusy, lockDirectory(dir_, 0, &second, &message));
  EXPECT_FALSE(second.held());
  EXPECT_EQ(0u, message.find(lockPath() + ": in use by process " + std::to_string(::getpid()) +
                             " since 20"))
      << message;
  EXPECT_NE(std::string::npos, message.find(" UTC")) << message;
  first.release();
  EXPECT_FALSE(std::filesystem::exists(lockPath()));
  EXPECT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &second, &message)) << message;
}

TEST_F(DirectoryLockTest, AFileLeftByAKilledHolderIsTakenOver) {
  std::ofstream(lockPath()) << "99999 0\n";
  DirectoryLock lock;
  std::string message;
  EXPECT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &lock, &message)) << message;
}

TEST_F(DirectoryLockTest, AWaitEndsWhenTheHolderLetsGo) {
  DirectoryLock first, second;
  std::string message;
  ASSERT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 0, &first, &message)) << message;
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.release();
  });
  EXPECT_EQ(LockOutcome::kTaken, lockDirectory(dir_, 30, &second, &message)) << message;
  holder.join();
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
  ASSERT_EQ(0, ::link(secret.c_str(), lockPath().c_str()));
  EXPECT_EQ(LockOutcome::kFailed, lockDirectory(dir_, 0, &lock, &message));
  EXPECT_NE(std::string::npos, message.find("not a plain file")) << message;
  ASSERT_EQ(0, ::unlink(lockPath().c_str()));
  ASSERT_EQ(0, ::mkfifo(lockPath().c_str(), 0600));
  EXPECT_EQ(LockOutcome::kFailed, lockDirectory(dir_, 0, &lock, &message));
  EXPECT_FALSE(lock.held());
  std::ifstream in(secret);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ("keep me", content);
}

}  // namespace
}  // namespace shelf
