/*
 * Tests the handle table, which maps nonzero 32-bit handles to objects tagged with a kind. add
 * issues a handle. find looks an entry up only under the kind it was added with. take removes an
 * entry and returns it once. remove drops an entry only while the handle still names the given
 * object. The tests also check that a released handle is not handed out again right away, and that
 * adds from several threads at once never collide.
 */
#include "Mervane/Core/TLXHandleTable.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(TLXHandleTableTest, HandlesAreNonZeroUniqueAndKindChecked) {
  TLXHandleTable table;
  int a = 0, b = 0;
  const uint32_t ha = table.add(TLXHandleTable::kSubscription, &a);
  const uint32_t hb = table.add(TLXHandleTable::kHeartbeat, &b);
  EXPECT_NE(ha, 0u);
  EXPECT_NE(hb, 0u);
  EXPECT_NE(ha, hb);

  EXPECT_EQ(table.find(ha, TLXHandleTable::kSubscription), &a);
  EXPECT_EQ(table.find(ha, TLXHandleTable::kHeartbeat), nullptr);
  EXPECT_EQ(table.find(0, TLXHandleTable::kSubscription), nullptr);
  EXPECT_EQ(table.find(hb + 1000, TLXHandleTable::kHeartbeat), nullptr);

  // A foreign kind does not take the entry.
  EXPECT_EQ(table.take(hb, TLXHandleTable::kSubscription), nullptr);
  EXPECT_EQ(table.take(hb, TLXHandleTable::kHeartbeat), &b);
  // The first take removed the entry, so a second take of the same handle finds nothing.
  EXPECT_EQ(table.take(hb, TLXHandleTable::kHeartbeat), nullptr);

  // remove only when the handle still names the object.
  EXPECT_FALSE(table.remove(ha, &b));
  EXPECT_TRUE(table.remove(ha, &a));
  // Both entries are gone now: hb by take and ha by remove.
  EXPECT_EQ(table.size(), 0u);
}

TEST(TLXHandleTableTest, ReleasedHandleIsNotReissuedAtOnce) {
  TLXHandleTable table;
  int a = 0, b = 0;
  const uint32_t first = table.add(TLXHandleTable::kSession, &a);
  table.take(first, TLXHandleTable::kSession);
  const uint32_t second = table.add(TLXHandleTable::kSession, &b);
  EXPECT_NE(first, second);
  // The stale handle finds nothing, never the new object.
  EXPECT_EQ(table.find(first, TLXHandleTable::kSession), nullptr);
}

TEST(TLXHandleTableTest, ConcurrentAddsGiveDistinctHandles) {
  TLXHandleTable table;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<uint32_t>> handles(kThreads);
  std::vector<std::thread> threads;
  // Every entry names this one object, so distinct handles cannot come from distinct pointers.
  static int object;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        const uint32_t h = table.add(TLXHandleTable::kSession, &object);
        handles[t].push_back(h);
        // Even-numbered adds are taken at once, which frees their handles while other threads keep
        // adding; 2000 distinct handles in all shows that none was reissued during the run.
        if (i % 2 == 0) table.take(h, TLXHandleTable::kSession);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& list : handles) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  // Each thread takes 250 of its 500, which leaves 4 x 250 = 1000 entries.
  EXPECT_EQ(table.size(), static_cast<size_t>(kThreads * kEach / 2));
}

}  // namespace
