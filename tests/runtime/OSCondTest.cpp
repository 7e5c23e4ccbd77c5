/*
 * Tests OSCond. A Signal with no waiter is kept for the next Wait, and two such signals count as
 * one. Signal wakes one waiter, and Broadcast wakes all of them but is not kept. Wait gives up the
 * mutex while blocked and takes it back afterwards, a recursively held mutex included, which is
 * also reported as an assertion. Threads synchronise on GetNumWaiters, so each signal reaches a
 * known number of waiters.
 */
#include "runtime/OSCond.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/AssertCapture.h"
#include "runtime/OSMutex.h"
#include "runtime/ThreadTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(OSCondTest, SignalWithoutWaiterIsRememberedOnce) {
  OSCond cond;
  OSMutex mutex;
  OSMutexLocker locker(&mutex);
  // Both signals come before any wait, while this thread holds the mutex.
  cond.Signal();
  cond.Signal();

  auto start = Clock::now();
  cond.Wait(&mutex, 30000);
  EXPECT_LT(ElapsedMs(start), 10000) << "a remembered signal returns at once";

  start = Clock::now();
  // No signal is left, so this wait runs out its 50 ms.
  cond.Wait(&mutex, 50);
  EXPECT_GE(ElapsedMs(start), 45) << "only one signal is remembered";
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
}

TEST(OSCondTest, SignalWakesOneWaiter) {
  OSCond cond;
  OSMutex mutex;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; i++) {
    waiters.emplace_back([&] {
      OSMutexLocker locker(&mutex);
      // Limit 0 waits until signalled; the count reaching 2 below shows neither waiter returned
      // early.
      cond.Wait(&mutex, 0);
      woken++;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return cond.GetNumWaiters() == 2; }));

  cond.Signal();
  ASSERT_TRUE(WaitUntil([&] { return woken == 1; }));
  // The thread not yet woken still counts as waiting.
  EXPECT_EQ(cond.GetNumWaiters(), 1u);

  cond.Signal();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 2);
}

TEST(OSCondTest, BroadcastWakesEveryWaiterAndIsNotRemembered) {
  OSCond cond;
  OSMutex mutex;
  constexpr int kWaiters = 3;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; i++) {
    waiters.emplace_back([&] {
      OSMutexLocker locker(&mutex);
      cond.Wait(&mutex, 0);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return cond.GetNumWaiters() == kWaiters; }));
  cond.Broadcast();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(cond.GetNumWaiters(), 0u);

  // Nobody waited for this one, so nothing is left for a later wait.
  cond.Broadcast();
  OSMutexLocker locker(&mutex);
  auto start = Clock::now();
  cond.Wait(&mutex, 50);
  EXPECT_GE(ElapsedMs(start), 45);
}

TEST(OSCondTest, WaitReleasesTheMutexWhileWaiting) {
  OSCond cond;
  OSMutex mutex;
  bool ready = false;  // guarded by mutex
  std::thread signaller([&] {
    // The signaller takes the mutex only after the main thread is counted as waiting, so getting
    // it proves Wait let it go.
    ASSERT_TRUE(WaitUntil([&] { return cond.GetNumWaiters() == 1; }));
    OSMutexLocker locker(&mutex);
    ready = true;
    cond.Signal();
  });
  {
    // A wait that kept the mutex would starve the signaller until the deadline.
    OSMutexLocker locker(&mutex);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!ready && Clock::now() < deadline) cond.Wait(&mutex, 100);
    EXPECT_TRUE(ready) << "the signaller never got the mutex";
  }
  signaller.join();
}

TEST(OSCondTest, WaitWithRecursivelyHeldMutexReportsAndDoesNotDeadlock) {
  ScopedAssertCapture capture;
  OSCond cond;
  OSMutex mutex;
  bool ready = false;  // guarded by mutex
  std::thread signaller([&] {
    ASSERT_TRUE(WaitUntil([&] { return cond.GetNumWaiters() == 1; }));
    OSMutexLocker locker(&mutex);
    ready = true;
    cond.Signal();
  });

  // Locked twice: Wait must release both levels for the signaller to get in, and then restore
  // both.
  mutex.Lock();
  mutex.Lock();
  cond.Wait(&mutex, 20000);
  EXPECT_TRUE(ready) << "the signaller could not take the mutex";
  EXPECT_EQ(mutex.LockCount(), 2u) << "both levels are held again after the wait";
  mutex.Unlock();
  mutex.Unlock();
  signaller.join();
  // The recursive wait raised exactly one assertion, and its text carries the _Assert: prefix.
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Texts()[0].find("_Assert: "), std::string::npos);
}

TEST(OSCondTest, TimedWaitReturnsAfterTheLimit) {
  OSCond cond;
  auto start = Clock::now();
  // With no mutex, Wait just sleeps out its 20 ms and leaves no waiter counted.
  cond.Wait(nullptr, 20);
  EXPECT_GE(ElapsedMs(start), 18);
  EXPECT_EQ(cond.GetNumWaiters(), 0u);
}

}  // namespace
