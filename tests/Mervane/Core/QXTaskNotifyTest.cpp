// Task timers driven run by run on a fake wall clock: no task thread runs the service, the
// test calls Run itself and reads the expiry records off the bus.
#include "Mervane/Core/QXTaskNotify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Mervane/Core/BusCapture.h"

namespace {

std::atomic<int64_t> gNow{1'000'000};
int64_t fakeNow() { return gNow.load(); }

constexpr uint16_t kTimerKind = 14;

class QXTaskNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { gNow = 1'000'000; }

  // The handle of the next expiry record, checking its head; 0 when none came.
  uint32_t nextExpired() {
    auto record = bus_.next();
    if (!record) return 0;
    EXPECT_EQ(record->u16(0), 14);
    EXPECT_EQ(record->u16(2), 2);
    return record->u32(4);
  }
  bool busQuiet() { return !bus_.next(std::chrono::milliseconds(200)).has_value(); }

  BusCapture bus_{kTimerKind, 8};
  std::unique_ptr<QXTaskNotify> timers_ = std::make_unique<QXTaskNotify>(&fakeNow);
};

TEST_F(QXTaskNotifyTest, TimersOfTheSameSecondExpireOnePerRunInHeapOrder) {
  ASSERT_EQ(timers_->add(7, 1'000'010), 0);
  ASSERT_EQ(timers_->add(8, 1'000'010), 0);
  EXPECT_EQ(timers_->Run(), 1000);  // not yet due
  gNow = 1'000'010;
  EXPECT_EQ(timers_->Run(), 50);  // the second one is due as well
  EXPECT_EQ(nextExpired(), 7u);
  EXPECT_EQ(timers_->Run(), 1000);
  EXPECT_EQ(nextExpired(), 8u);
  EXPECT_EQ(timers_->count(), 0u);
}

TEST_F(QXTaskNotifyTest, DelayAfterAnExpiryFollowsTheNextDueTime) {
  struct Case {
    int64_t nextDueIn;  // seconds from now of the timer left
    int64_t delayMs;
  };
  const Case cases[] = {{-5, 50}, {0, 50}, {1, 1000}, {2, 2000}, {600, 2000}};
  uint32_t handle = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nextDueIn);
    // The first timer was due before it was added: the next run expires it.
    ASSERT_EQ(timers_->add(handle, gNow - 10), 0);
    ASSERT_EQ(timers_->add(handle + 1, gNow + c.nextDueIn), 0);
    EXPECT_EQ(timers_->Run(), c.delayMs);
    EXPECT_EQ(nextExpired(), handle);
    timers_->clear();
    handle += 2;
  }
  EXPECT_EQ(timers_->Run(), 1000);  // empty heap
}

TEST_F(QXTaskNotifyTest, AHandleHasOneTimerUntilItExpires) {
  EXPECT_EQ(timers_->add(42, gNow + 5), 0);
  EXPECT_EQ(timers_->add(42, gNow + 1), -6);  // the first timer stays
  gNow += 1;
  timers_->Run();
  EXPECT_TRUE(busQuiet());
  gNow += 4;
  timers_->Run();
  EXPECT_EQ(nextExpired(), 42u);
  EXPECT_EQ(timers_->add(42, gNow), 0);
  EXPECT_EQ(timers_->remove(42), 0);
  EXPECT_EQ(timers_->remove(42), -5);
  timers_->Run();
  EXPECT_TRUE(busQuiet());
}

TEST_F(QXTaskNotifyTest, ClearDropsTimersThatShareABucket) {
  for (uint32_t handle : {5u, 1198u, 2391u, 6u}) ASSERT_EQ(timers_->add(handle, gNow), 0);
  timers_->clear();
  EXPECT_EQ(timers_->count(), 0u);
  for (uint32_t handle : {5u, 1198u, 2391u, 6u}) EXPECT_EQ(timers_->remove(handle), -5);
  EXPECT_EQ(timers_->Run(), 1000);
  EXPECT_TRUE(busQuiet());
}

TEST_F(QXTaskNotifyTest, DestroyingTheServiceFreesItsLiveTimers) {
  // LeakSanitizer reports at exit any element or handle reference left behind.
  for (uint32_t handle = 1; handle <= 1000; handle++) {
    ASSERT_EQ(timers_->add(handle, gNow + handle), 0);
  }
  EXPECT_EQ(timers_->count(), 1000u);
  timers_.reset();
}

}  // namespace
