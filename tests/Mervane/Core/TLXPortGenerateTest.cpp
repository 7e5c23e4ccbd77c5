/*
 * Tests the process-wide port pool: create accepts a base of at least 1024 whose sum with the
 * count stays below 65535, and later creates keep the first pool. getPort hands out ports in table
 * order and returns 0 when none is left. setPort takes any port back, into the first empty slot,
 * and logs a Recover line, unless the pool is full. A threaded test checks that no port is held by
 * two threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Mervane/Core/PortPoolTestSupport.h"
#include "Mervane/Core/TLXPortGenerate.h"

namespace {

using TLXPortGenerateTest = PortPoolTest;

TEST_F(TLXPortGenerateTest, CreateChecksTheRange) {
  struct Case {
    uint16_t base;
    uint16_t count;
    int result;
  } cases[] = {
      {1023, 10, -4},    {1024, 64511, -4},  // the sum reaches 65535
      {65000, 1000, -4},                     // the sum passes 65535, no wrap-around
      {1024, 64510, 0},  {1024, 0, 0},
  };
  for (const Case& c : cases) {
    // Destroyed first, so that each create starts without an instance; an instance exists only
    // when create returns 0.
    TLXPortGenerate::destroy();
    EXPECT_EQ(TLXPortGenerate::create(c.base, c.count), c.result) << c.base << "+" << c.count;
    EXPECT_EQ(TLXPortGenerate::instance() != nullptr, c.result == 0) << c.base << "+" << c.count;
  }
}

TEST_F(TLXPortGenerateTest, SecondCreateKeepsTheFirstPool) {
  ASSERT_EQ(TLXPortGenerate::create(1024, 64510), 0);
  TLXPortGenerate* first = TLXPortGenerate::instance();
  EXPECT_EQ(TLXPortGenerate::create(2000, 10), 0);
  EXPECT_EQ(TLXPortGenerate::instance(), first);
  // The second create returns 0 but changes nothing: the next port is still 1024, not 2000.
  EXPECT_EQ(first->getPort(), 1024);
}

TEST_F(TLXPortGenerateTest, PortsComeInTableOrderAndReturnToTheFirstTakenSlot) {
  ASSERT_EQ(TLXPortGenerate::create(5000, 3), 0);
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  EXPECT_EQ(pool->getPort(), 5000);
  EXPECT_EQ(pool->getPort(), 5001);
  EXPECT_EQ(pool->getPort(), 5002);
  EXPECT_EQ(pool->getPort(), 0);

  pool->setPort(7777);  // any port is taken back, into slot 0
  pool->setPort(5001);
  EXPECT_EQ(countLines("Recover port:7777\r\n"), 1);
  EXPECT_EQ(countLines("Recover port:5001\r\n"), 1);
  EXPECT_EQ(pool->getPort(), 7777);
  // Returned ports come out in the order they were given back.
  EXPECT_EQ(pool->getPort(), 5001);

  // A port given back to a full pool is dropped without a line.
  pool->setPort(5001);
  pool->setPort(7777);
  pool->setPort(5002);
  pool->setPort(6000);
  EXPECT_EQ(countLines("Recover port:6000"), 0);
  // The three given back first fill the pool; 6000 is dropped, and the first slot holds 5001.
  EXPECT_EQ(pool->getPort(), 5001);
}

TEST_F(TLXPortGenerateTest, ThreadsNeverHoldOnePortTogether) {
  constexpr uint16_t kBase = 5000;
  constexpr uint16_t kCount = 16;
  ASSERT_EQ(TLXPortGenerate::create(kBase, kCount), 0);
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  std::atomic<int> holders[kCount] = {};
  std::atomic<bool> clash{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        uint16_t port = pool->getPort();
        if (port == 0) continue;
        // The per-port counter rises above 0 only if another thread holds the same port at that
        // moment.
        if (holders[port - kBase].fetch_add(1) != 0) clash = true;
        holders[port - kBase].fetch_sub(1);
        pool->setPort(port);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(clash.load());

  std::set<uint16_t> ports;
  for (int i = 0; i < kCount; i++) ports.insert(pool->getPort());
  EXPECT_EQ(ports.size(), kCount);
  EXPECT_EQ(*ports.begin(), kBase);
  EXPECT_EQ(*ports.rbegin(), kBase + kCount - 1);
  // After all threads finish, all 16 ports, 5000 to 5015, are back in the pool exactly once, and
  // the pool is then empty.
  EXPECT_EQ(pool->getPort(), 0);
}

}  // namespace
