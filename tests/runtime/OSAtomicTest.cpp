/*
 * Checks the runtime's 32-bit atomic helpers. Add and subtract return the value after the change,
 * OR returns the value before it, and compare-and-store returns 1 only on a match. Eight threads
 * using them together lose no update.
 */
#include "runtime/OSAtomic.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

TEST(OSAtomicTest, ResultsOfEachOperation) {
  uint32_t word = 5;
  EXPECT_EQ(AtomicAdd(&word, 3), 8u);
  // 8 - 10 wraps modulo 2^32 to 0xFFFFFFFE.
  EXPECT_EQ(AtomicSub(&word, 10), 0xFFFFFFFEu);
  // The old word comes back here; the load below shows the bit set.
  EXPECT_EQ(AtomicOr(&word, 1), 0xFFFFFFFEu);
  EXPECT_EQ(AtomicLoad(&word), 0xFFFFFFFFu);
  EXPECT_EQ(AtomicAdd(&word, 1), 0u);
}

TEST(OSAtomicTest, CompareAndStore) {
  uint32_t word = 0x80000001;
  EXPECT_EQ(AtomicCompareAndStore(0x80000000, 0, &word), 0u);
  EXPECT_EQ(word, 0x80000001u);
  EXPECT_EQ(AtomicCompareAndStore(0x80000001, 7, &word), 1u);
  EXPECT_EQ(word, 7u);
}

TEST(OSAtomicTest, ConcurrentOperationsLoseNothing) {
  uint32_t counter = 0;
  uint32_t bits = 0;
  constexpr int kThreads = 8, kRounds = 10000;
  // The latch releases all threads at once, so their operations overlap.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 0; i < kRounds; i++) {
        AtomicAdd(&counter, 2);
        AtomicSub(&counter, 1);
      }
      AtomicOr(&bits, 1u << t);
    });
  }
  for (auto& t : threads) t.join();
  // Each round nets +1, so 8 * 10000 = 80000; each thread sets its own bit 0..7, giving 0xFF.
  EXPECT_EQ(AtomicLoad(&counter), uint32_t{kThreads * kRounds});
  EXPECT_EQ(AtomicLoad(&bits), 0xFFu);
}

}  // namespace
