/*
 * Tests OSRef entries and the registry that maps their byte keys to them. Register adds an entry
 * and gives 0, or 1 when the key is taken. Resolve finds an entry by key bytes and counts a
 * reference that Release gives back. Unregister and TryUnregister remove the entry, and Swap puts
 * a new entry under the same key. Each test unregisters what it registered, and a registry
 * assertion is caught by ScopedAssertCapture and counted.
 */
#include "runtime/OSRef.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/AssertCapture.h"

namespace {

TEST(OSRefTest, KeyHash) {
  const unsigned char bytes[] = {1, 2, 3, 4};
  StrPtrLen key(reinterpret_cast<const char*>(bytes), 4);
  EXPECT_EQ(OSRef::HashKey(key), 56u);  // (1 + 2 + 3 + 4 + 4) x 4

  struct Case {
    const char* text;
    uint32_t hash;
  };
  const Case cases[] = {
      {"a", 97u * 5},                                     // every index is 0
      {"abcdefgh", (97u + 99 + 101 + 103 + 104) * 8},     // q = 2
      {"xyz", (120u * 4 + 122) * 3},                      // q = 0
  };
  for (const Case& c : cases) EXPECT_EQ(OSRef::HashKey(StrPtrLen(c.text)), c.hash) << c.text;

  // Each 0xFF byte must count as 255, and the expected sum only holds if the bytes are read
  // unsigned.
  const unsigned char high[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(OSRef::HashKey(StrPtrLen(reinterpret_cast<const char*>(high), 4)), 0xFFu * 5 * 4);
}

class OSRefRegistryTest : public ::testing::Test {
 protected:
  OSRefRegistryTest() : registry_(1193) {}

  // Wraps the four bytes of *id as a key, so the registry hashes and compares the integer's bytes,
  // not a text.
  StrPtrLen KeyOf(uint32_t* id) { return StrPtrLen(reinterpret_cast<char*>(id), sizeof(*id)); }

  OSRefRegistry registry_;
};

TEST_F(OSRefRegistryTest, RegisterResolveReleaseUnregister) {
  uint32_t id = 1001;
  StrPtrLen key = KeyOf(&id);
  int object = 0;
  OSRef ref;
  ref.Set(key, &object);
  EXPECT_EQ(ref.GetObject(), &object);
  ASSERT_EQ(registry_.Register(&ref), 0u);
  EXPECT_EQ(registry_.GetCount(), 1u);

  uint32_t sameId = 1001;  // equal bytes at another address
  StrPtrLen lookup = KeyOf(&sameId);
  EXPECT_EQ(registry_.Resolve(&lookup), &ref);
  // Two Resolves leave two references, given back one per Release below.
  EXPECT_EQ(registry_.Resolve(&lookup), &ref);
  registry_.Release(&ref);
  EXPECT_EQ(ref.GetRefCount(), 1u);
  registry_.Release(&ref);
  EXPECT_EQ(ref.GetRefCount(), 0u);

  registry_.Unregister(&ref);
  EXPECT_EQ(registry_.Resolve(&lookup), nullptr);
  EXPECT_EQ(registry_.GetCount(), 0u);
  // An unregistered entry can be registered again; the second Unregister keeps the registry empty
  // at the end.
  EXPECT_EQ(registry_.Register(&ref), 0u) << "may register again after unregistering";
  registry_.Unregister(&ref);
}

TEST_F(OSRefRegistryTest, TakenKeyReturnsOneAndKeepsTheFirstEntry) {
  uint32_t id = 7;
  StrPtrLen key = KeyOf(&id);
  OSRef first, second;
  first.Set(key, &first);
  second.Set(key, &second);
  ASSERT_EQ(registry_.Register(&first), 0u);
  EXPECT_EQ(registry_.Register(&second), 1u);
  EXPECT_EQ(registry_.GetCount(), 1u);
  // Resolve takes a reference on the entry it finds, which the Release below gives back before
  // Unregister.
  OSRef* found = registry_.Resolve(&key);
  EXPECT_EQ(found, &first);
  registry_.Release(found);
  registry_.Unregister(&first);
}

TEST_F(OSRefRegistryTest, UnknownKeyResolvesToNull) {
  StrPtrLen key("nobody");
  EXPECT_EQ(registry_.Resolve(&key), nullptr);
}

TEST_F(OSRefRegistryTest, RegisterOrResolve) {
  StrPtrLen key("term");
  OSRef first, second;
  first.Set(key, &first);
  second.Set(key, &second);
  EXPECT_EQ(registry_.RegisterOrResolve(&first), nullptr);
  EXPECT_EQ(registry_.RegisterOrResolve(&second), &first);
  // The resolving call took a reference on first, which is given back before Unregister.
  EXPECT_EQ(first.GetRefCount(), 1u);
  registry_.Release(&first);
  registry_.Unregister(&first);
}

TEST_F(OSRefRegistryTest, TryUnregisterDoesNotWait) {
  StrPtrLen key("busy");
  OSRef ref;
  ref.Set(key, &ref);
  registry_.Register(&ref);
  OSRef* held = registry_.Resolve(&key);
  // Passing 0 fails at once while held is outstanding, and passing 1 succeeds with that one
  // reference still out.
  EXPECT_FALSE(registry_.TryUnregister(&ref, 0));
  EXPECT_EQ(registry_.GetCount(), 1u);
  EXPECT_TRUE(registry_.TryUnregister(&ref, 1));
  EXPECT_EQ(registry_.Resolve(&key), nullptr);
  // The reference taken before removal is still given back afterwards.
  registry_.Release(held);
}

TEST_F(OSRefRegistryTest, SwapPutsTheNewEntryInPlace) {
  uint32_t id = 1025;
  StrPtrLen oldKey = KeyOf(&id);
  uint32_t copy = 1025;
  // copy holds the same bytes as id, so newKey matches oldKey although it is built from another
  // integer.
  StrPtrLen newKey = KeyOf(&copy);
  OSRef oldRef, newRef;
  oldRef.Set(oldKey, &oldRef);
  newRef.Set(newKey, &newRef);
  registry_.Register(&oldRef);
  registry_.Swap(&newRef);
  OSRef* found = registry_.Resolve(&oldKey);
  EXPECT_EQ(found, &newRef);
  registry_.Release(found);
  EXPECT_EQ(registry_.GetCount(), 1u);
  registry_.Unregister(&newRef);

  ScopedAssertCapture capture;
  registry_.Swap(&newRef);  // nothing registered under the key
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_EQ(registry_.GetCount(), 0u);
}

TEST_F(OSRefRegistryTest, ReleaseBelowZeroIsAnAssertionAndKeepsZero) {
  StrPtrLen key("zero");
  OSRef ref;
  ref.Set(key, &ref);
  registry_.Register(&ref);
  ScopedAssertCapture capture;
  registry_.Release(&ref);
  EXPECT_EQ(capture.Count(), 1u);
  // The failed Release leaves the unsigned count at 0 instead of wrapping it below zero.
  EXPECT_EQ(ref.GetRefCount(), 0u);
  registry_.Unregister(&ref);
}

TEST_F(OSRefRegistryTest, IterationUnderTheMutex) {
  StrPtrLen keys[] = {"one", "two", "three"};
  OSRef refs[3];
  for (int i = 0; i < 3; i++) {
    refs[i].Set(keys[i], &refs[i]);
    registry_.Register(&refs[i]);
  }
  int visited = 0;
  {
    // The table is walked only while the mutex from GetMutex is held, and the walk visits each of
    // the three entries once.
    OSMutexLocker locker(registry_.GetMutex());
    for (OSRefTableIterator it(registry_.GetTable()); !it.IsAtEnd(); it.Next()) visited++;
  }
  EXPECT_EQ(visited, 3);
  for (OSRef& ref : refs) registry_.Unregister(&ref);
}

}  // namespace
