// Task timers on a real task thread while four threads add and remove handles.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/QXTaskNotify.h"
#include "runtime/TestRuntime.h"

namespace {

// The fake clock never moves in this test, so a timer at gNow - 1 is due at once and one at gNow +
// 3600 never comes due while the test runs.
std::atomic<int64_t> gNow{5'000'000};
int64_t fakeNow() { return gNow.load(); }

TEST(QXTaskNotifyThreadTest, EveryDueTimerExpiresOnceWhileOthersComeAndGo) {
  StartTestRuntime();
  BusCapture bus(QXTaskNotify::kKind, 8);
  auto* timers = new QXTaskNotify(&fakeNow);
  timers->Signal(TaskEvent::Start);

  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kPerThread = 200;
  std::atomic<uint32_t> due{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kPerThread; i++) {
        // Handles never overlap between threads: thread t owns t*200+1 through t*200+200, and no
        // handle is 0.
        uint32_t handle = t * kPerThread + i + 1;
        // Every twentieth index is left to expire, 10 per thread and 40 in all; the rest are
        // removed right after being added.
        bool dueNow = i % 20 == 0;
        ASSERT_EQ(timers->add(handle, dueNow ? gNow.load() - 1 : gNow.load() + 3600), 0);
        if (dueNow) {
          due++;
        } else {
          EXPECT_EQ(timers->remove(handle), 0);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<uint32_t> expired;
  // The joins are done, so due is final (40); a missing record fails the assertion instead of
  // blocking forever.
  while (expired.size() < due.load()) {
    auto record = bus.next();
    ASSERT_TRUE(record.has_value()) << expired.size() << " of " << due.load() << " expired";
    EXPECT_TRUE(expired.insert(record->u32(4)).second) << "expired twice: " << record->u32(4);
  }
  // (handle - 1) % 200 gives back the index i, so only handles added as due may appear, e.g. 201
  // gives i = 0.
  for (uint32_t handle : expired) EXPECT_EQ((handle - 1) % kPerThread % 20, 0u);
  EXPECT_EQ(timers->count(), 0u);
  timers->Signal(TaskEvent::Kill);
}

}  // namespace
