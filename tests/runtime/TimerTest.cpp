// Idle timers and timeout records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/AssertCapture.h"
#include "runtime/IdleTask.h"
#include "runtime/TestRuntime.h"
#include "runtime/TimeoutTask.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

int64_t MsBetween(steady_clock::time_point from, steady_clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// The event bit with which a test marks the runs of a task (see Settle).
constexpr uint32_t kMarker = 0x20;

// Records when each of the watched events arrived. Kill deletes the task; the test's
// function, when set, runs on every recorded event inside the task's run.
class TimedTask : public IdleTask {
 public:
  explicit TimedTask(uint32_t watched, std::atomic<bool>* deleted)
      : watched_(watched), deleted_(deleted) {}
  ~TimedTask() override { deleted_->store(true); }

  int64_t Run() override {
    uint32_t events = TakeEvents();
    if ((events & TaskEvent::Kill) != 0) return -1;
    if ((events & watched_) != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(steady_clock::now());
      if (onEvent_) onEvent_(times_.size());
    }
    if ((events & kMarker) != 0) markers_++;
    return 0;
  }

  // Returns once every signal sent to the task before the call has been taken by a run
  // that has finished; false on time-out.
  bool Settle() {
    const int before = markers_.load();
    Signal(kMarker);
    return PollUntil([&] { return markers_.load() > before; });
  }

  std::vector<steady_clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  size_t Count() { return Times().size(); }

  void OnEvent(std::function<void(size_t count)> onEvent) {
    std::lock_guard<std::mutex> lock(mutex_);
    onEvent_ = std::move(onEvent);
  }

 private:
  const uint32_t watched_;
  std::atomic<bool>* deleted_;
  std::mutex mutex_;
  std::vector<steady_clock::time_point> times_;
  std::function<void(size_t)> onEvent_;
  std::atomic<int> markers_{0};
};

// A task that owns a timeout record, as sessions do.
class TimeoutOwner : public TimedTask {
 public:
  TimeoutOwner(int64_t ms, std::atomic<bool>* deleted)
      : TimedTask(TaskEvent::Timeout, deleted), timeout_(this, ms) {}
  TimeoutTask& Timeout() { return timeout_; }

 private:
  TimeoutTask timeout_;
};

class TimerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // Returns after `passes` passes of the timeout checker that began after the call, each of
  // which walked every record made before the call. False on time-out.
  static bool CheckerPassed(size_t passes, int64_t dueMs = 1) {
    std::atomic<bool> deleted{false};
    auto* witness = new TimeoutOwner(dueMs, &deleted);
    const bool passed = PollUntil([&] { return witness->Count() >= passes; });
    witness->Timeout().SetTimeout(0);
    return KillAndWait(witness, deleted) && passed;
  }

  // Returns once the idle-timer thread has fired every timer due within `ms` from now.
  static bool IdleTimersFiredUntil(int64_t ms) {
    std::atomic<bool> deleted{false};
    auto* witness = new TimedTask(TaskEvent::Idle, &deleted);
    witness->SetIdleTimer(ms);
    const bool fired = PollUntil([&] { return witness->Count() == 1; });
    return KillAndWait(witness, deleted) && fired;
  }
};

TEST_F(TimerTest, IdleTimerSetTwiceFiresOnceAfterTheFirstDelay) {
  std::atomic<bool> deleted{false};
  auto* task = new TimedTask(TaskEvent::Idle, &deleted);
  steady_clock::time_point set = steady_clock::now();
  task->SetIdleTimer(300);
  // A second timer, or one that replaced the first, would fire long before it.
  task->SetIdleTimer(10);

  ASSERT_TRUE(PollUntil([&] { return task->Count() >= 1; }));
  ASSERT_TRUE(task->Settle());
  std::vector<steady_clock::time_point> times = task->Times();
  ASSERT_TRUE(KillAndWait(task, deleted));

  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(MsBetween(set, times[0]), 290);
}

TEST_F(TimerTest, IdleTimerCanBeSetAgainAfterItFired) {
  std::atomic<bool> deleted{false};
  auto* task = new TimedTask(TaskEvent::Idle, &deleted);
  task->SetIdleTimer(50);
  ASSERT_TRUE(PollUntil([&] { return task->Count() == 1; }));
  task->SetIdleTimer(50);
  ASSERT_TRUE(PollUntil([&] { return task->Count() == 2; }));
  ASSERT_TRUE(KillAndWait(task, deleted));
}

TEST_F(TimerTest, DeletingATaskCancelsItsIdleTimer) {
  std::atomic<bool> deleted{false};
  auto* task = new TimedTask(TaskEvent::Idle, &deleted);
  task->SetIdleTimer(150);
  ASSERT_TRUE(KillAndWait(task, deleted));
  // A timer left behind would signal freed memory when it fires (caught by the sanitizers),
  // before a later one; and the idle thread still serves other timers.
  EXPECT_TRUE(IdleTimersFiredUntil(300));
}

TEST_F(TimerTest, CancelledIdleTimerDoesNotFire) {
  std::atomic<bool> deleted{false};
  auto* task = new TimedTask(TaskEvent::Idle, &deleted);
  task->SetIdleTimer(100);
  task->CancelTimeout();
  ASSERT_TRUE(IdleTimersFiredUntil(300));
  ASSERT_TRUE(task->Settle());
  EXPECT_EQ(task->Count(), 0u);
  ASSERT_TRUE(KillAndWait(task, deleted));
}

TEST_F(TimerTest, TimeoutFiresThenEveryPeriodUntilRefreshed) {
  std::atomic<bool> deleted{false};
  steady_clock::time_point created = steady_clock::now();
  auto* task = new TimeoutOwner(300, &deleted);
  std::atomic<bool> refreshed{false};
  steady_clock::time_point refreshedAt;
  task->OnEvent([&](size_t count) {
    if (count == 4) {
      // Runs on the task's own thread, as a session refreshes on activity.
      refreshedAt = steady_clock::now();
      task->Timeout().Refresh();
      refreshed = true;
    }
  });

  ASSERT_TRUE(PollUntil([&] { return task->Count() >= 5; }));
  std::vector<steady_clock::time_point> times = task->Times();
  task->Timeout().SetTimeout(0);
  ASSERT_TRUE(KillAndWait(task, deleted));

  ASSERT_TRUE(refreshed.load());
  EXPECT_GE(MsBetween(created, times[0]), 290);
  // The repeats come from the checker's passes, one period apart at the least.
  EXPECT_GE(MsBetween(created, times[3]), 290 + 3 * 100);
  // After the refresh a whole interval passes before the next Timeout.
  EXPECT_GE(MsBetween(refreshedAt, times[4]), 290);
}

TEST_F(TimerTest, TimeoutOfZeroIsOffUntilRefreshed) {
  std::atomic<bool> deleted{false};
  auto* task = new TimeoutOwner(0, &deleted);
  ASSERT_TRUE(CheckerPassed(2));
  ASSERT_TRUE(task->Settle());
  EXPECT_EQ(task->Count(), 0u);
  {
    // Refreshing a record without an interval is reported, and makes it due at once.
    ScopedAssertCapture capture;
    task->Timeout().Refresh();
    EXPECT_EQ(capture.Count(), 1u);
  }
  ASSERT_TRUE(PollUntil([&] { return task->Count() >= 1; }, std::chrono::seconds(5)));
  task->Timeout().SetTimeout(0);
  ASSERT_TRUE(KillAndWait(task, deleted));
}

TEST_F(TimerTest, SettingTheTimeoutOffStopsTheRepeats) {
  std::atomic<bool> deleted{false};
  auto* task = new TimeoutOwner(50, &deleted);
  ASSERT_TRUE(PollUntil([&] { return task->Count() >= 1; }));
  task->Timeout().SetTimeout(0);
  // A pass under way may still see the old due time; later ones do not.
  ASSERT_TRUE(CheckerPassed(1));
  ASSERT_TRUE(task->Settle());
  size_t settled = task->Count();
  ASSERT_TRUE(CheckerPassed(3));
  ASSERT_TRUE(task->Settle());
  EXPECT_EQ(task->Count(), settled);
  ASSERT_TRUE(KillAndWait(task, deleted));
}

TEST_F(TimerTest, RecordWithoutOwnerSignalsNobodyUntilNamed) {
  std::atomic<bool> deleted{false};
  auto* task = new TimedTask(TaskEvent::Timeout, &deleted);
  auto record = std::make_unique<TimeoutTask>(nullptr, 50);
  // Passes that found the record due.
  ASSERT_TRUE(CheckerPassed(2, 60));
  ASSERT_TRUE(task->Settle());
  EXPECT_EQ(task->Count(), 0u);
  record->SetTask(task);
  ASSERT_TRUE(PollUntil([&] { return task->Count() >= 1; }));
  record.reset();
  ASSERT_TRUE(KillAndWait(task, deleted));
}

}  // namespace
