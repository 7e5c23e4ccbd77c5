// Many threads signalling many tasks: no wake-up may be lost and no task may run on two
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/Task.h"
#include "runtime/TestRuntime.h"

namespace {

// For t from 0 to 3 the signallers send 0x20, 0x40, 0x80 and 0x100. The index (i * 7 + t) % 64
// reaches every task, because 7 and 64 share no factor. So every task gets all four bits, and they
// OR to the 0x1E0 that the test expects.
constexpr int kTasks = 64;
constexpr int kSignallers = 4;
constexpr int kSignalsEach = 100000;

class CountingTask : public Task {
 public:
  int64_t Run() override {
    // exchange returns the previous flag, so true means another thread is already inside Run for
    // this same task, and that overlap is counted.
    if (running_.exchange(true)) overlaps_++;
    uint32_t events = TakeEvents();
    // Every signal counted before the bits were taken has been seen by this run.
    seen_.store(sent_.load());
    bits_.fetch_or(events);
    running_.store(false);
    if ((events & TaskEvent::Kill) != 0) {
      killed_->fetch_add(1);
      return -1;
    }
    return 0;
  }

  void CountAndSignal(uint32_t bits) {
    // sent_ is raised before Signal. A run that takes these bits therefore reads a sent_ that
    // already includes them, and a signal that is never taken leaves seen_ below sent_ for good.
    sent_.fetch_add(1);
    Signal(bits);
  }

  std::atomic<bool> running_{false};
  std::atomic<int> overlaps_{0};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> seen_{0};
  std::atomic<uint32_t> bits_{0};
  std::atomic<int>* killed_ = nullptr;
};

TEST(TaskStressTest, NoLostWakeUpsAndNoConcurrentRuns) {
  StartTestRuntime();
  std::atomic<int> killed{0};
  std::vector<CountingTask*> tasks;
  for (int i = 0; i < kTasks; i++) {
    tasks.push_back(new CountingTask);
    tasks.back()->killed_ = &killed;
  }

  std::vector<std::thread> signallers;
  for (int t = 0; t < kSignallers; t++) {
    signallers.emplace_back([&tasks, t] {
      uint32_t bit = 0x20u << t;
      for (int i = 0; i < kSignalsEach; i++) tasks[(i * 7 + t) % kTasks]->CountAndSignal(bit);
    });
  }
  // All signallers are joined before polling, so sent_ no longer moves and seen_ == sent_ cannot
  // hold only for a moment in the middle of a stream.
  for (std::thread& thread : signallers) thread.join();

  ASSERT_TRUE(PollUntil([&] {
    for (CountingTask* task : tasks) {
      if (task->seen_.load() != task->sent_.load()) return false;
    }
    return true;
  })) << "a task has signals that no run has seen";

  uint64_t total = 0;
  for (CountingTask* task : tasks) {
    EXPECT_EQ(task->overlaps_.load(), 0);
    EXPECT_EQ(task->bits_.load(), 0x1E0u);
    total += task->sent_.load();
  }
  // 4 signallers × 100000 signals each gives 400000 in total.
  EXPECT_EQ(total, uint64_t{kSignallers} * kSignalsEach);

  // killed_ is raised in each Kill run, so the test can wait until all 64 tasks have taken their
  // Kill.
  for (CountingTask* task : tasks) task->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([&] { return killed.load() == kTasks; }));
}

}  // namespace
