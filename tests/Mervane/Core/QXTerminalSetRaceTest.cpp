// Terminal-set updates against preparation points: while the scheduler walks a prepared
// task's terminals on its own thread, the task's thread keeps swapping them for new sets.
// The records are the probe's own and are freed when handed back, as the program does, so
// that a walk of a handed-back array is a use after free under AddressSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBCastLevel.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "ScheduledTaskFixture.h"
#include "runtime/TestRuntime.h"
#include "support/LocalTime.h"

namespace {

using namespace std::chrono_literals;

constexpr int kTasks = 30;
constexpr uint16_t kPreparedType = 13;
constexpr uint16_t kLongSet = 300;
constexpr uint16_t kShortSet = kLongSet - 1;  // sets alternate, so the count changes too
constexpr uint32_t kFirstTerminal = 1000;
constexpr int64_t kLead = 10;
constexpr int64_t kStartIn = 100;
constexpr auto kProbeTime = 3s;
// Updates not yet handed back: the talk bus carries only 100 records a second.
constexpr size_t kMaxUnreturned = 30;
constexpr auto kLimit = 30s;
constexpr uint16_t kHandBackKind = 8;
constexpr size_t kHandBackRecordOffset = 8;

class TerminalSetRaceTest : public ScheduledTaskFixture {
 protected:
  void SetUp() override {
    ScheduledTaskFixture::SetUp();
    runTime_.timeOfDay = secondOfDay(gNow + kStartIn);
    TLXMessageCenter::create()->subscribe(kHandBackKind, &freeHandedBack, this,
                                            &handBackSubscription_);
  }
  // Every record has come back by now: the fixture waited for the bus behind the tasks.
  void beforeDestroy() override {
    TLXMessageCenter::instance()->unsubscribe(&handBackSubscription_);
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(live_, 0u);
  }

  // A daily task of the prepared type on `count` terminals, allocated as the program does.
  BroadcastTaskRecord* newRecord(uint32_t id, uint16_t count) {
    auto* r = new BroadcastTaskRecord;
    r->id = id;
    r->type = kPreparedType;
    r->enabled = 1;
    r->name = "probe";
    r->duration = -1;
    r->leadTime = kLead;
    r->priority = 5;
    r->scheduleMode = BroadcastSchedule::kDaily;
    r->validFrom = gNow - 86400;
    r->runTimes = &runTime_;
    r->runTimeCount = 1;
    r->terminals = new uint32_t[count];
    for (uint16_t i = 0; i < count; i++) r->terminals[i] = kFirstTerminal + i;
    r->terminalCount = count;
    r->messageKind = kKind;
    std::lock_guard<std::mutex> lock(mutex_);
    live_++;
    return r;
  }

  // Waits until fewer than `most` records are out with the tasks; false after kLimit.
  bool waitForReturns(size_t most) {
    std::unique_lock<std::mutex> lock(mutex_);
    return returned_.wait_for(lock, kLimit, [&] { return live_ <= most; });
  }

  // True once the task's preparation point has taken its terminals. The levels are held
  // only for the look, as the scheduler takes them inside its own lock.
  static bool isPrepared(const QXBroadcastTask* task) {
    QXTaskLevels levels;
    return levels.available() && levels.preBroadcast()->holds(kFirstTerminal, task);
  }

  static void freeHandedBack(void* context, TLXEventRecord* handBack) {
    auto* self = static_cast<TerminalSetRaceTest*>(context);
    BroadcastTaskRecord* record;
    std::memcpy(&record, reinterpret_cast<const uint8_t*>(handBack) + kHandBackRecordOffset,
                sizeof(record));
    delete[] record->terminals;
    delete record;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->live_--;
    self->returned_.notify_all();
  }

  BroadcastRunTime runTime_{};
  TLXSubscription* handBackSubscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable returned_;
  size_t live_ = 0;  // records made and not yet freed
};

TEST_F(TerminalSetRaceTest, PreparationPointsWalkWholeSetsWhileTheSetsChange) {
  std::vector<QXBroadcastTask*> tasks;
  for (int i = 0; i < kTasks; i++) {
    tasks.push_back(new QXBroadcastTask(newRecord(i + 1, kLongSet)));
    tasks.back()->Signal(TaskEvent::Timeout);
  }
  // A preparation point and a start point each.
  ASSERT_TRUE(PollUntil([] { return QXStartTask::instance()->plannedPoints() == 2 * kTasks; }));
  gNow += kStartIn - kLead;

  // Until the probe time is over and every preparation point has been served. Meanwhile a
  // prepared task is planned again, so that its preparation point comes due once more.
  const auto probeEnd = std::chrono::steady_clock::now() + kProbeTime;
  const auto deadline = probeEnd + kLimit;
  uint16_t count = kShortSet;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now > probeEnd && QXStartTask::instance()->plannedPoints() == kTasks) break;
    ASSERT_LT(now, deadline) << "preparation points still due";
    for (QXBroadcastTask* task : tasks) {
      ASSERT_TRUE(waitForReturns(kTasks + kMaxUnreturned - 1));
      task->setPendingRecord(newRecord(task->taskId(), count));
      uint32_t events = BroadcastTaskEvent::kTerminalSet;
      if (now < probeEnd && isPrepared(task)) {
        events |= TaskEvent::Timeout;
      }
      task->Signal(events);
    }
    count = count == kLongSet ? kShortSet : kLongSet;
  }
  ASSERT_TRUE(waitForReturns(kTasks));

  // Each task holds the pre-broadcast level on exactly the terminals of its record.
  QXTaskLevels levels;
  ASSERT_TRUE(levels.available());
  for (QXBroadcastTask* task : tasks) {
    const BroadcastTaskRecord* record = task->record();
    for (uint16_t i = 0; i < kLongSet; i++) {
      const bool inSet = i < record->terminalCount;
      EXPECT_EQ(levels.preBroadcast()->holds(kFirstTerminal + i, task), inSet)
          << "task " << task->taskId() << " terminal " << kFirstTerminal + i;
      if (inSet) {
        EXPECT_EQ(record->terminals[i], kFirstTerminal + i);
      }
    }
  }
}

}  // namespace
