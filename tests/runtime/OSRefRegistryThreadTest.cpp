/*
 * Checks that Unregister blocks while other threads still hold references from Resolve, and
 * returns only after the last Release. A second test checks that this wait does not stop Resolve
 * for other keys. Latches keep the holders in place. WaitUntil on the entry's condition waiter
 * count shows the owner is already waiting before any release happens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>

#include "runtime/OSRef.h"
#include "runtime/ThreadTestUtil.h"

namespace {

TEST(OSRefRegistryThreadTest, UnregisterWaitsForReleasesOnOtherThreads) {
  OSRefRegistry registry(16);
  uint32_t id = 0x01020304;
  StrPtrLen key(reinterpret_cast<char*>(&id), sizeof(id));
  int object = 42;
  OSRef ref;
  ref.Set(key, &object);
  ASSERT_EQ(registry.Register(&ref), 0u);

  std::latch resolved(2), releaseFirst(1), releaseSecond(1);
  auto holder = [&](std::latch& release) {
    OSRef* held = registry.Resolve(&key);
    EXPECT_EQ(held, &ref);
    resolved.count_down();
    release.wait();
    registry.Release(held);
  };
  std::thread first(holder, std::ref(releaseFirst));
  std::thread second(holder, std::ref(releaseSecond));
  // Both holders have resolved, so the count is 2 before the owner starts.
  resolved.wait();

  std::atomic<bool> unregistered{false};
  std::thread owner([&] {
    registry.Unregister(&ref);
    unregistered = true;
  });
  // One waiter on the entry's condition means the owner is blocked inside Unregister.
  ASSERT_TRUE(WaitUntil([&] { return ref.GetCond()->GetNumWaiters() == 1; }));
  EXPECT_FALSE(unregistered);

  releaseFirst.count_down();
  first.join();
  {
    // One reference is still held, so the owner keeps waiting.
    OSMutexLocker locker(registry.GetMutex());
    EXPECT_EQ(ref.GetRefCount(), 1u);
    EXPECT_FALSE(unregistered);
  }

  releaseSecond.count_down();
  second.join();
  owner.join();
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(registry.Resolve(&key), nullptr);
  EXPECT_EQ(registry.GetCount(), 0u);
}

TEST(OSRefRegistryThreadTest, ResolvesOfOtherKeysContinueDuringAWait) {
  OSRefRegistry registry(16);
  StrPtrLen keyA("aaaa"), keyB("bbbb");
  OSRef a, b;
  a.Set(keyA, &a);
  b.Set(keyB, &b);
  ASSERT_EQ(registry.Register(&a), 0u);
  ASSERT_EQ(registry.Register(&b), 0u);
  OSRef* heldA = registry.Resolve(&keyA);

  std::thread owner([&] { registry.Unregister(&a); });
  ASSERT_TRUE(WaitUntil([&] { return a.GetCond()->GetNumWaiters() == 1; }));
  // Resolve of b succeeds while the owner still waits on a, so that wait leaves the registry
  // usable for other keys.
  OSRef* heldB = registry.Resolve(&keyB);
  EXPECT_EQ(heldB, &b);
  registry.Release(heldB);
  // Releasing a's last reference lets the owner's Unregister finish, leaving only b.
  registry.Release(heldA);
  owner.join();
  EXPECT_EQ(registry.GetCount(), 1u);
  registry.Unregister(&b);
}

}  // namespace
