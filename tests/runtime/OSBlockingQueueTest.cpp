/*
 * Tests the blocking queue. A timed dequeue on an empty queue waits out its limit and returns
 * null, and a consumer already blocked wakes when an element is queued. Several producers and
 * consumers pass every element exactly once. Blocking is confirmed through the queue condition's
 * waiter count, not by sleeping.
 */
#include "runtime/OSBlockingQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "runtime/ThreadTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(OSBlockingQueueTest, TimedDequeueOnEmptyQueueReturnsNullAfterTheLimit) {
  OSBlockingQueue queue;
  auto start = Clock::now();
  EXPECT_EQ(queue.DeQueueBlocking(nullptr, 10), nullptr);
  // The bound is 9 ms, so a wait that measures a little under the 10 ms limit still passes.
  EXPECT_GE(ElapsedMs(start), 9);
  EXPECT_EQ(queue.DeQueue(), nullptr);
}

TEST(OSBlockingQueueTest, WaitingConsumerReturnsWhenAnElementArrives) {
  OSBlockingQueue queue;
  OSQueueElem elem;
  std::atomic<OSQueueElem*> got{nullptr};
  int64_t waitedMs = 0;
  std::thread consumer([&] {
    auto start = Clock::now();
    got = queue.DeQueueBlocking(nullptr, 60000);
    waitedMs = ElapsedMs(start);
  });
  // Queueing only once the consumer is blocked makes this test the wake-up path, not an element
  // already present.
  ASSERT_TRUE(WaitUntil([&] { return queue.GetCond()->GetNumWaiters() == 1; }));
  queue.EnQueue(&elem);
  consumer.join();
  EXPECT_EQ(got.load(), &elem);
  EXPECT_LT(waitedMs, 30000);
  EXPECT_FALSE(elem.IsInQueue());
}

TEST(OSBlockingQueueTest, ProducersAndConsumersPassEveryElementOnce) {
  constexpr int kProducers = 3, kPerProducer = 300, kConsumers = 2;
  OSBlockingQueue queue;
  std::vector<OSQueueElem> elems(kProducers * kPerProducer);
  std::atomic<int> taken{0};
  std::vector<std::atomic<int>> seen(elems.size());
  std::latch go(kProducers + kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; p++) {
    threads.emplace_back([&, p] {
      go.arrive_and_wait();
      for (int i = 0; i < kPerProducer; i++) queue.EnQueue(&elems[p * kPerProducer + i]);
    });
  }
  for (int c = 0; c < kConsumers; c++) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      while (taken < static_cast<int>(elems.size())) {
        // The short 5 ms limit lets each consumer recheck the shared count and leave once every
        // element is taken, instead of blocking on an empty queue.
        OSQueueElem* elem = queue.DeQueueBlocking(nullptr, 5);
        if (elem == nullptr) continue;
        seen[elem - elems.data()]++;
        taken++;
      }
    });
  }
  for (auto& t : threads) t.join();
  // An element's index comes from its address in elems; any count but 1 means a loss or a double
  // delivery.
  for (auto& count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
