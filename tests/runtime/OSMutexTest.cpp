/*
 * Tests a recursive mutex. The owner may lock it again through Lock or TryLock, and each level
 * needs its own Unlock before another thread can take it. An Unlock from a thread that does not
 * own it changes nothing. Latches order the two threads so each TryLock lands at a fixed point
 * between the owner's unlocks. A four-thread counter run checks exclusion with nested
 * OSMutexLocker scopes.
 */
#include "runtime/OSMutex.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

TEST(OSMutexTest, RecursiveLockNeedsAsManyUnlocks) {
  OSMutex mutex;
  std::latch lockedTwice(1), unlockedOnce(1), checkedOnce(1), unlockedTwice(1);
  // Both flags start at the opposite of the expected result, so a TryLock that never ran fails the
  // test.
  bool otherGotItAfterOneUnlock = true;
  bool otherGotItAfterTwoUnlocks = false;

  std::thread other([&] {
    lockedTwice.wait();
    unlockedOnce.wait();
    otherGotItAfterOneUnlock = mutex.TryLock();
    checkedOnce.count_down();
    unlockedTwice.wait();
    otherGotItAfterTwoUnlocks = mutex.TryLock();
    // Unlocks only on success, so the mutex is not left held when the test ends.
    if (otherGotItAfterTwoUnlocks) mutex.Unlock();
  });

  mutex.Lock();
  mutex.Lock();
  EXPECT_EQ(mutex.LockCount(), 2u);
  lockedTwice.count_down();
  mutex.Unlock();
  unlockedOnce.count_down();
  // Waits for the other thread's first check. Without it the second Unlock could come first and
  // the check would wrongly pass.
  checkedOnce.wait();
  mutex.Unlock();
  unlockedTwice.count_down();
  other.join();

  EXPECT_FALSE(otherGotItAfterOneUnlock);
  EXPECT_TRUE(otherGotItAfterTwoUnlocks);
}

TEST(OSMutexTest, UnlockByNonOwnerIsIgnored) {
  OSMutex mutex;
  mutex.Lock();
  bool otherGotIt = true;
  std::thread other([&] {
    mutex.Unlock();
    otherGotIt = mutex.TryLock();
  });
  other.join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
  mutex.Unlock();
  EXPECT_FALSE(mutex.IsHeldByCurrentThread());
}

TEST(OSMutexTest, TryLockByOwnerAddsALevel) {
  OSMutex mutex;
  ASSERT_TRUE(mutex.TryLock());
  ASSERT_TRUE(mutex.TryLock());
  EXPECT_EQ(mutex.LockCount(), 2u);
  mutex.Unlock();
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
  mutex.Unlock();
  EXPECT_FALSE(mutex.IsHeldByCurrentThread());
}

TEST(OSMutexTest, ExcludesOtherThreads) {
  OSMutex mutex;
  int counter = 0;  // deliberately plain: only the mutex protects it
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      // All threads start their rounds together, so they contend for the mutex from the first
      // round.
      go.arrive_and_wait();
      for (int i = 0; i < kRounds; i++) {
        OSMutexLocker outer(&mutex);
        // The nested locker takes a second level on the same mutex, so recursion is exercised
        // under contention.
        OSMutexLocker inner(&mutex);
        counter++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
