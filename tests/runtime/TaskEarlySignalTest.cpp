// A task signalled before the task threads exist: it runs once they start, and its later
// signals run it again. Needs a process of its own whose threads start inside the test.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/OS.h"
#include "runtime/OSThread.h"
#include "runtime/Task.h"
#include "runtime/TaskThreadGroup.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kThreads = 2;
constexpr uint32_t kFirst = 0x20;
constexpr uint32_t kSecond = 0x40;
constexpr uint32_t kLater = 0x80;
constexpr uint32_t kLast = 0x100;

// The events of each run, in order.
class RunLog {
 public:
  TestTask::Body body() {
    return [this](TestTask&, uint32_t events) -> int64_t {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_.push_back(events);
      return 0;
    };
  }
  std::vector<uint32_t> runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  bool waitForRuns(size_t count) {
    return PollUntil([&] { return runs().size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> runs_;
};

TEST(TaskEarlySignalTest, ATaskSignalledBeforeTheThreadsStartRunsOnceTheyDo) {
  OS::InitializeClock();
  OSThread::InitializeThreadLocal();
  ASSERT_EQ(TaskThreadGroup::GetNumThreads(), 0u);

  // Destroyed while it waits: the pool forgets it (any assertion fails the test).
  RunLog never;
  auto* dropped = new TestTask(never.body());
  dropped->Signal(kFirst);
  delete dropped;

  RunLog early;
  std::atomic<bool> earlyDeleted{false};
  auto* task = new TestTask(early.body(), &earlyDeleted);
  task->Signal(kFirst);
  task->Signal(kSecond);  // adds its bits to the waiting signal

  // Signalled from another thread while the pool opens: either way it must run.
  RunLog racing;
  std::atomic<bool> racingDeleted{false};
  auto* racer = new TestTask(racing.body(), &racingDeleted);
  std::thread signaller([racer] { racer->Signal(kFirst); });

  ASSERT_TRUE(TaskThreadGroup::AddTaskThreads(kThreads));
  signaller.join();

  ASSERT_TRUE(early.waitForRuns(1));
  EXPECT_EQ(early.runs(), std::vector<uint32_t>({kFirst | kSecond}));
  ASSERT_TRUE(racing.waitForRuns(1));
  EXPECT_EQ(racing.runs(), std::vector<uint32_t>({kFirst}));

  task->Signal(kLater);
  ASSERT_TRUE(early.waitForRuns(2));
  task->Signal(kLast);
  ASSERT_TRUE(early.waitForRuns(3));
  EXPECT_EQ(early.runs(), std::vector<uint32_t>({kFirst | kSecond, kLater, kLast}));
  EXPECT_TRUE(never.runs().empty());

  EXPECT_TRUE(KillAndWait(task, earlyDeleted));
  EXPECT_TRUE(KillAndWait(racer, racingDeleted));
}

}  // namespace
