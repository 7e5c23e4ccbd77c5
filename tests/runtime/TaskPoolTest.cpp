// Facts of the task-thread pool that need a process of their own: the first round-robin
// pick, and shutdown while signals keep arriving. Only the clock and the pool are started,
// so that no runtime service signals a task before the test does.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/AssertCapture.h"
#include "runtime/OS.h"
#include "runtime/OSThread.h"
#include "runtime/Task.h"
#include "runtime/TaskThread.h"
#include "runtime/TaskThreadGroup.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kThreads = 3;

void StartPool() {
  static std::once_flag once;
  std::call_once(once, [] {
    OS::InitializeClock();
    OSThread::InitializeThreadLocal();
    ASSERT_TRUE(TaskThreadGroup::AddTaskThreads(kThreads));
  });
}

// Remembers the thread of its last run; Kill deletes it.
class WhereTask : public Task {
 public:
  explicit WhereTask(std::atomic<int>* deleted = nullptr) : deleted_(deleted) {}
  ~WhereTask() override {
    if (deleted_ != nullptr) deleted_->fetch_add(1);
  }
  int64_t Run() override {
    uint32_t events = TakeEvents();
    if ((events & TaskEvent::Kill) != 0) return -1;
    thread_.store(OSThread::Current());
    runs_++;
    return 0;
  }
  std::atomic<OSThread*> thread_{nullptr};
  std::atomic<int> runs_{0};

 private:
  std::atomic<int>* deleted_;
};

// Declared first: it must see the process's first signal.
TEST(TaskPoolTest, RoundRobinStartsAtIndexOne) {
  StartPool();
  std::atomic<int> deleted{0};
  std::vector<WhereTask*> tasks;
  for (int i = 0; i < 4; i++) {
    tasks.push_back(new WhereTask(&deleted));
    tasks[i]->Signal(0x20);
    ASSERT_TRUE(PollUntil([&] { return tasks[i]->runs_.load() == 1; }));
  }
  EXPECT_EQ(tasks[0]->thread_.load(), TaskThreadGroup::GetThread(1));
  EXPECT_EQ(tasks[1]->thread_.load(), TaskThreadGroup::GetThread(2));
  EXPECT_EQ(tasks[2]->thread_.load(), TaskThreadGroup::GetThread(0));
  EXPECT_EQ(tasks[3]->thread_.load(), TaskThreadGroup::GetThread(1));
  for (WhereTask* task : tasks) task->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([&] { return deleted.load() == 4; }));
}

TEST(TaskPoolTest, AddingThreadsTwiceIsRefused) {
  StartPool();
  ScopedAssertCapture capture;
  EXPECT_FALSE(TaskThreadGroup::AddTaskThreads(2));
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_EQ(TaskThreadGroup::GetNumThreads(), kThreads);
}

TEST(TaskPoolTest, ShutdownClosesThePoolBeforeDeletingThreads) {
  StartPool();
  constexpr int kTasks = 16;
  // The threads are gone before these are destroyed.
  std::vector<WhereTask> tasks(kTasks);
  std::atomic<bool> stop{false};
  std::atomic<int> signalsAfterShutdown{0};
  std::atomic<bool> shutDown{false};
  std::vector<std::thread> signallers;
  for (int t = 0; t < 4; t++) {
    signallers.emplace_back([&, t] {
      for (int i = 0; !stop; i++) {
        tasks[(i + t) % kTasks].Signal(0x20);
        if (shutDown) signalsAfterShutdown++;
      }
    });
  }
  ASSERT_TRUE(PollUntil([&] {
    for (WhereTask& task : tasks) {
      if (task.runs_.load() == 0) return false;
    }
    return true;
  }));

  TaskThreadGroup::RemoveTaskThreads();
  shutDown = true;
  ASSERT_TRUE(PollUntil([&] { return signalsAfterShutdown.load() > 1000; }));
  stop = true;
  for (std::thread& thread : signallers) thread.join();

  EXPECT_EQ(TaskThreadGroup::GetNumThreads(), 0u);
  EXPECT_EQ(TaskThreadGroup::GetThread(0), nullptr);

  // A signal now is recorded in the event word, and no run takes it: every task thread has
  // been joined.
  WhereTask late;
  late.Signal(0x40);
  EXPECT_EQ(late.runs_.load(), 0);
  EXPECT_EQ(late.TakeEvents(), 0x40u);
}

}  // namespace
