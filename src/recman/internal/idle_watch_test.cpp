// The engine's lock knows its owner: a function that relies on its caller's
// holding it stops the program when called without it, in the builds that
// check invariants (the tests' and the sanitizers').
#include "recman/internal/idle_watch.h"

#include <gtest/gtest.h>

#include <thread>

namespace recman {
namespace {

TEST(EngineLockTest, AssertHeldPassesOnlyForTheOwner) {
#ifndef SHSW_CHECK_INVARIANTS
  GTEST_SKIP() << "invariants are not checked in this build";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EngineLock lock;
  EXPECT_DEATH(lock.assertHeld(), "invariant broken");
  {
    std::lock_guard<EngineLock> outer(lock);
    std::lock_guard<EngineLock> inner(lock);  // recursive
    lock.assertHeld();
  }
  EXPECT_DEATH(lock.assertHeld(), "invariant broken") << "held after the last unlock";
  std::lock_guard<EngineLock> held(lock);
  bool otherMayTake = true;
  std::thread([&] { otherMayTake = lock.try_lock(); }).join();
  EXPECT_FALSE(otherMayTake);
}

TEST(EngineLockTest, EngineEntriesWithoutTheLockStop) {
#ifndef SHSW_CHECK_INVARIANTS
  GTEST_SKIP() << "invariants are not checked in this build";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(pokeIdleWatch(Clock::now()), "invariant broken");
  EXPECT_DEATH(stopIdleWatch(), "invariant broken");
}

}  // namespace
}  // namespace recman
