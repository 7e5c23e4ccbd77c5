// Buffer pools of the talk build: growth, reuse, the header in front of each buffer, and
// many threads at once.
#include "runtime/BufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// The block and size of the last plain allocation of this thread.
thread_local void* tLastBlock = nullptr;
thread_local std::size_t tLastSize = 0;

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  tLastBlock = block;
  tLastSize = size;
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(BufferPoolTest, GrowsOnlyWhenEmptyAndHandsOutWhatWasPutBack) {
  BufferPool pool(256);
  void* first = pool.get();
  void* second = pool.get();
  EXPECT_NE(first, second);
  pool.put(first);
  EXPECT_EQ(pool.get(), first);
  EXPECT_EQ(pool.BufferCount(), 2u);
  pool.put(first);
  pool.put(second);
}

TEST(BufferPoolTest, EachBufferSitsOneAlignedHeaderIntoItsBlock) {
  static_assert(BufferPool::kHeaderSize >= sizeof(OSQueueElem));
  static_assert(BufferPool::kHeaderSize % alignof(std::max_align_t) == 0);
  static_assert(BufferPool::kHeaderSize < sizeof(OSQueueElem) + alignof(std::max_align_t));
  for (std::size_t size : {std::size_t{1}, std::size_t{20}, std::size_t{256}}) {
    BufferPool pool(size);
    tLastBlock = nullptr;
    auto* buffer = static_cast<char*>(pool.get());
    ASSERT_NE(tLastBlock, nullptr);
    EXPECT_EQ(buffer - static_cast<char*>(tLastBlock),
              static_cast<std::ptrdiff_t>(BufferPool::kHeaderSize));
    EXPECT_EQ(tLastSize, BufferPool::kHeaderSize + size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % alignof(std::max_align_t), 0u);
    // The whole buffer is the caller's: filling it leaves the pool's header intact.
    std::memset(buffer, 0xA5, size);
    pool.put(buffer);
    EXPECT_EQ(pool.get(), buffer);
    pool.put(buffer);
  }
}

TEST(BufferPoolTest, ManyThreadsNeverMakeMoreBuffersThanWereInUseAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  BufferPool pool(64);
  // Counted from before a get until after its put, so it never falls below what is out.
  std::atomic<int> inUse{0};
  std::atomic<int> peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<void*> held;
      for (int round = 0; round < kRounds; ++round) {
        const int depth = 1 + (round + t) % 3;
        for (int i = 0; i < depth; ++i) {
          const int now = ++inUse;
          int seen = peak.load();
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          auto* buffer = static_cast<unsigned char*>(pool.get());
          std::memset(buffer, t, 64);
          held.push_back(buffer);
        }
        for (void* buffer : held) {
          EXPECT_EQ(*static_cast<unsigned char*>(buffer), static_cast<unsigned char>(t));
          pool.put(buffer);
          --inUse;
        }
        held.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(pool.BufferCount(), 0u);
  EXPECT_LE(pool.BufferCount(), static_cast<uint32_t>(peak.load()));
}

}  // namespace
