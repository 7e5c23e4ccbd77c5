/*
 * Tests the behaviour of Task on the runtime that StartTestRuntime starts: how signals are merged,
 * delayed runs, which thread runs a task, deletion and exclusive runs. Each test makes a task with
 * new and signals it. It then polls with PollUntil until a RunLog or some atomics show the
 * expected runs, and ends with KillAndWait, so the task is destroyed before the locals that its
 * body captures go out of scope. The exclusive-run tests watch the group's run lock directly.
 */
#include "runtime/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/AssertCapture.h"
#include "runtime/OSMutexReadWrite.h"
#include "runtime/OSThread.h"
#include "runtime/TaskThreadGroup.h"
#include "runtime/TestRuntime.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One run as a task saw it.
struct RunRecord {
  uint32_t events;
  OSThread* thread;
  // Steady-clock time of the run, so the delay tests can measure the gap between two runs.
  steady_clock::time_point at;
};

// Collects the runs of a task; the task's body decides what each run returns.
class RunLog {
 public:
  void Add(uint32_t events) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Records OSThread::Current so tests can compare which task thread served each run.
    runs_.push_back({events, OSThread::Current(), steady_clock::now()});
  }
  std::vector<RunRecord> Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  size_t Count() { return Runs().size(); }

 private:
  std::mutex mutex_;
  std::vector<RunRecord> runs_;
};

class TaskTest : public ::testing::Test {
 protected:
  // Runs once for the suite. TaskNameTest uses TEST, not this fixture, and never signals its task.
  static void SetUpTestSuite() { StartTestRuntime(); }
};

class NameOnlyTask : public Task {
 public:
  int64_t Run() override { return 0; }
};

TEST(TaskNameTest, NamesCarryTheLivePrefixAndAreCut) {
  NameOnlyTask task;
  EXPECT_STREQ(task.GetTaskName(), "live_unknown");
  EXPECT_TRUE(Task::Valid(&task));

  task.SetName(nullptr);
  EXPECT_STREQ(task.GetTaskName(), "live_unknown");

  // The 60 characters cycle through 'a' to 'z'. The name kept is "live_" plus the first 42 of
  // them, 47 characters in all.
  std::string sixty(60, 'x');
  for (int i = 0; i < 60; i++) sixty[i] = static_cast<char>('a' + i % 26);
  task.SetName(sixty.c_str());
  EXPECT_EQ(std::string(task.GetTaskName()), "live_" + sixty.substr(0, 42));
  EXPECT_EQ(std::strlen(task.GetTaskName()), 47u);

  EXPECT_FALSE(Task::Valid(nullptr));
}

TEST_F(TaskTest, SignalsDuringARunRerunTheTaskOnceOnTheSameThread) {
  RunLog log;
  std::atomic<bool> inFirstRun{false};
  std::atomic<bool> release{false};
  std::atomic<bool> deleted{false};
  auto* task = new TestTask(
      [&](TestTask&, uint32_t events) -> int64_t {
        log.Add(events);
        // Only the first run spins until release. The 0x20 and 0x40 signals therefore arrive while
        // it runs, and they must come back as one more run.
        if (log.Count() == 1) {
          inFirstRun = true;
          while (!release) std::this_thread::yield();
        }
        return 0;
      },
      &deleted);

  task->Signal(TaskEvent::Start);
  ASSERT_TRUE(PollUntil([&] { return inFirstRun.load(); }));
  task->Signal(0x20);
  task->Signal(0x40);
  release = true;
  ASSERT_TRUE(PollUntil([&] { return log.Count() == 2; }));
  ASSERT_TRUE(KillAndWait(task, deleted));

  std::vector<RunRecord> runs = log.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].events, TaskEvent::Start);
  // 0x20 | 0x40 = 0x60: both signals merged into the single rerun.
  EXPECT_EQ(runs[1].events, 0x60u);
  EXPECT_EQ(runs[1].thread, runs[0].thread);
}

// Logs every run, the Kill run included, and returns what `result` gives for the number of
// runs so far.
class LoggingTask : public Task {
 public:
  LoggingTask(RunLog* log, std::function<int64_t(size_t runs)> result, std::atomic<bool>* deleted)
      : log_(log), result_(std::move(result)), deleted_(deleted) {}
  ~LoggingTask() override { deleted_->store(true); }

  int64_t Run() override {
    const uint32_t events = TakeEvents();
    log_->Add(events);
    if ((events & TaskEvent::Kill) != 0) return -1;
    // The count includes this run's own Add, so the first run passes 1 to result_.
    return result_(log_->Count());
  }

 private:
  RunLog* log_;
  std::function<int64_t(size_t runs)> result_;
  std::atomic<bool>* deleted_;
};

TEST_F(TaskTest, RunDelayFiresOnceWithTheIdleBit) {
  RunLog log;
  std::atomic<bool> deleted{false};
  auto* task = new LoggingTask(
      &log, [](size_t runs) -> int64_t { return runs == 1 ? 200 : 0; }, &deleted);

  task->Signal(TaskEvent::Start);
  ASSERT_TRUE(PollUntil([&] { return log.Count() == 2; }));
  // The task is idle now: Kill runs it at once. A timer still pending would hold the Kill
  // back until it fired and add its Idle bit.
  task->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([&] { return deleted.load(); }));

  std::vector<RunRecord> runs = log.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].events, TaskEvent::Idle);
  EXPECT_EQ(runs[2].events, TaskEvent::Kill);
  EXPECT_EQ(runs[1].thread, runs[0].thread);
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(runs[1].at - runs[0].at).count(), 190);
}

TEST_F(TaskTest, SignalsWhileWaitingForTheDelayJoinTheDelayedRun) {
  RunLog log;
  std::atomic<bool> deleted{false};
  auto* task = new TestTask(
      [&](TestTask&, uint32_t events) -> int64_t {
        log.Add(events);
        // The first run returns 400, so the delayed run is due 400 ms later.
        return log.Count() == 1 ? 400 : 0;
      },
      &deleted);

  task->Signal(TaskEvent::Start);
  ASSERT_TRUE(PollUntil([&] { return log.Count() == 1; }));
  // Every run holds the run lock for reading: once it is free for writing, the first run
  // has returned and the task waits for its delay.
  TaskThreadGroup::GetRunLock()->LockWrite();
  TaskThreadGroup::GetRunLock()->Unlock();
  task->Signal(0x20);
  ASSERT_TRUE(PollUntil([&] { return log.Count() == 2; }));
  ASSERT_TRUE(KillAndWait(task, deleted));

  std::vector<RunRecord> runs = log.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].events, TaskEvent::Idle | 0x20u);
  // The gap of at least 390 ms shows that the 0x20 signal did not start a run early; it waited and
  // joined the delayed run.
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(runs[1].at - runs[0].at).count(), 390);
}

TEST_F(TaskTest, PinnedTaskStaysOnItsThread) {
  RunLog log;
  std::atomic<bool> deleted{false};
  auto* task = new TestTask(
      [&](TestTask& self, uint32_t events) -> int64_t {
        // Called in every run; all 12 runs must then share the first run's thread.
        self.ForceSameThread();
        log.Add(events);
        return 0;
      },
      &deleted);

  for (size_t i = 1; i <= 12; i++) {
    task->Signal(0x20);
    ASSERT_TRUE(PollUntil([&] { return log.Count() == i; }));
  }
  ASSERT_TRUE(KillAndWait(task, deleted));
  for (const RunRecord& run : log.Runs()) EXPECT_EQ(run.thread, log.Runs()[0].thread);
}

TEST_F(TaskTest, UnpinnedTaskMovesAcrossThreads) {
  RunLog log;
  std::atomic<bool> deleted{false};
  auto* task = new TestTask(
      [&](TestTask&, uint32_t events) -> int64_t {
        log.Add(events);
        return 0;
      },
      &deleted);

  for (size_t i = 1; i <= 12; i++) {
    task->Signal(0x20);
    ASSERT_TRUE(PollUntil([&] { return log.Count() == i; }));
  }
  ASSERT_TRUE(KillAndWait(task, deleted));
  std::vector<RunRecord> runs = log.Runs();
  bool moved = false;
  // With several task threads (four by default), at least one of 12 runs is expected on another
  // thread.
  for (const RunRecord& run : runs) moved = moved || run.thread != runs[0].thread;
  EXPECT_TRUE(moved);
}

// Signals itself from its destructor, after its deletion has begun: the signal must be
// dropped, or the deleted task would be queued again.
class SelfSignallingOnDelete : public Task {
 public:
  explicit SelfSignallingOnDelete(std::atomic<bool>* validInDestructor)
      : validInDestructor_(validInDestructor) {}
  ~SelfSignallingOnDelete() override {
    // Task::Valid is read during destruction, and the test expects it false at that point.
    validInDestructor_->store(Task::Valid(this));
    Signal(0x20);
    destroyed_ = true;
  }
  int64_t Run() override { return (TakeEvents() & TaskEvent::Kill) != 0 ? -1 : 0; }
  static std::atomic<bool> destroyed_;

 private:
  std::atomic<bool>* validInDestructor_;
};
// Static, because the object is gone by the time the test reads the flag.
std::atomic<bool> SelfSignallingOnDelete::destroyed_{false};

TEST_F(TaskTest, DeletedTaskIgnoresSignals) {
  std::atomic<bool> validInDestructor{true};
  auto* task = new SelfSignallingOnDelete(&validInDestructor);
  task->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([] { return SelfSignallingOnDelete::destroyed_.load(); }));
  EXPECT_FALSE(validInDestructor.load());
}

TEST_F(TaskTest, ExclusiveRunWaitsForOtherRunsAndExcludesThem) {
  std::atomic<bool> otherRunning{false};
  std::atomic<bool> releaseOther{false};
  std::atomic<bool> otherDeleted{false};
  auto* other = new TestTask(
      [&](TestTask&, uint32_t) -> int64_t {
        otherRunning = true;
        while (!releaseOther) std::this_thread::yield();
        otherRunning = false;
        return 0;
      },
      &otherDeleted);

  std::atomic<int> runs{0};
  std::atomic<bool> sawOtherRunning{false};
  std::atomic<bool> deleted{false};
  auto* exclusive = new TestTask(
      [&](TestTask& self, uint32_t) -> int64_t {
        // Only the first run asks, so the second run is the exclusive one.
        if (runs.load() == 0) self.RequestExclusiveRun();
        if (otherRunning) sawOtherRunning = true;
        runs++;
        return 0;
      },
      &deleted);

  exclusive->Signal(TaskEvent::Start);
  ASSERT_TRUE(PollUntil([&] { return runs.load() == 1; }));
  other->Signal(0x20);
  ASSERT_TRUE(PollUntil([&] { return otherRunning.load(); }));
  // The exclusive run waits as a writer on the run lock while the other task's run holds it. So
  // one writer waits and runs stays at 1.
  exclusive->Signal(0x20);
  // Its thread waits for the run lock while the other task runs.
  EXPECT_TRUE(PollUntil([] { return TaskThreadGroup::GetRunLock()->GetWaitingWriters() == 1; }));
  EXPECT_EQ(runs.load(), 1);
  releaseOther = true;
  ASSERT_TRUE(PollUntil([&] { return runs.load() == 2; }));
  // False means the exclusive run started only after the other task had returned.
  EXPECT_FALSE(sawOtherRunning.load());

  ASSERT_TRUE(KillAndWait(other, otherDeleted));
  ASSERT_TRUE(KillAndWait(exclusive, deleted));
}

TEST_F(TaskTest, GlobalUnlockLetsOtherRunsProceedDuringAnExclusiveRun) {
  std::atomic<bool> helperRan{false};
  std::atomic<bool> helperDeleted{false};
  auto* helper = new TestTask(
      [&](TestTask&, uint32_t) -> int64_t {
        helperRan = true;
        return 0;
      },
      &helperDeleted);

  std::atomic<bool> sawHelperRun{false};
  std::atomic<int> runs{0};
  std::atomic<bool> deleted{false};
  auto* exclusive = new TestTask(
      [&](TestTask& self, uint32_t) -> int64_t {
        if (runs++ == 0) {
          self.RequestExclusiveRun();
          return 1;  // the next run is the exclusive one
        }
        // Without GlobalUnlock the helper could not run during this exclusive run. PollUntil would
        // then wait the full 5 s and leave sawHelperRun false.
        self.GlobalUnlock();
        helper->Signal(0x20);
        sawHelperRun = PollUntil([&] { return helperRan.load(); }, std::chrono::seconds(5));
        return 0;
      },
      &deleted);

  exclusive->Signal(TaskEvent::Start);
  ASSERT_TRUE(PollUntil([&] { return runs.load() == 2 && helperRan.load(); }));
  ASSERT_TRUE(PollUntil([&] { return sawHelperRun.load(); }));
  ASSERT_TRUE(KillAndWait(exclusive, deleted));
  ASSERT_TRUE(KillAndWait(helper, helperDeleted));
}

}  // namespace
