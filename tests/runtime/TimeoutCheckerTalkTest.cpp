// The talk build's timeout checker: its period adapts to the earliest armed record. The
// process clock is a fake that the test moves, and the checker's passes are called directly.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/OS.h"
#include "runtime/OSThread.h"
#include "runtime/Task.h"
#include "runtime/TimeoutTask.h"
#include "runtime/TimeoutTaskThread.h"

namespace {

std::atomic<uint32_t> gTick{5000};
uint32_t FakeTick() { return gTick.load(); }
int64_t FakeWall() { return 1'700'000'000; }

// Records what reaches it; no task thread ever runs it.
class Owner : public Task {
 public:
  int64_t Run() override { return 0; }
  bool TookTimeout() { return (TakeEvents() & TaskEvent::Timeout) != 0; }
};

class TimeoutCheckerTalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OS::InitializeClock(&FakeTick, &FakeWall);
    OSThread::InitializeThreadLocal();
    // No task threads: the checker runs only when a test calls it.
    TimeoutTask::StartChecker();
  }
  static int64_t Pass() { return TimeoutTaskThread::Instance()->Run(); }
  static void Advance(uint32_t ms) { gTick += ms; }
};

TEST_F(TimeoutCheckerTalkTest, WithoutArmedRecordsTheNextPassIsAMinuteAway) {
  EXPECT_EQ(Pass(), 60000);
  Owner owner;
  TimeoutTask off(&owner, 0);
  EXPECT_EQ(Pass(), 60000);
}

TEST_F(TimeoutCheckerTalkTest, TheNextPassComesASecondAfterTheEarliestDueTime) {
  Owner owner;
  TimeoutTask later(&owner, 5000);
  TimeoutTask sooner(&owner, 300);
  EXPECT_EQ(Pass(), 1300);
  sooner.SetTimeout(0);
  EXPECT_EQ(Pass(), 6000);
  EXPECT_FALSE(owner.TookTimeout());
}

TEST_F(TimeoutCheckerTalkTest, ADueRecordIsSignalledInThePassThatSeesIt) {
  Owner owner, other;
  TimeoutTask due(&owner, 300);
  TimeoutTask pending(&other, 2000);
  Advance(299);
  EXPECT_EQ(Pass(), 1001);
  EXPECT_FALSE(owner.TookTimeout());
  Advance(1);
  // The due record no longer shortens the period; the pending one does.
  EXPECT_EQ(Pass(), 1700 + 1000);
  EXPECT_TRUE(owner.TookTimeout());
  EXPECT_FALSE(other.TookTimeout());
  // It signals again at every pass until refreshed.
  EXPECT_EQ(Pass(), 2700);
  EXPECT_TRUE(owner.TookTimeout());
  due.Refresh();
  EXPECT_EQ(Pass(), 1300);
  EXPECT_FALSE(owner.TookTimeout());
}

TEST_F(TimeoutCheckerTalkTest, RecordsChangingOnOtherThreadsDuringPasses) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> owners;
  for (int t = 0; t < 4; ++t) {
    owners.emplace_back([&, t] {
      Owner owner;
      while (!stop.load()) {
        TimeoutTask record(&owner, 100 + t * 100);
        record.Refresh();
        record.SetTimeout(0);
        record.SetTimeout(50);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const int64_t period = Pass();
    EXPECT_GT(period, 0);
    EXPECT_LE(period, 60000);
  }
  stop = true;
  for (auto& thread : owners) thread.join();
}

}  // namespace
