// Scheduled broadcast tasks end to end: a real scheduler, real levels and real tasks on
// task threads, a fake wall clock, and the bus captured.
#include "Mervane/Core/QXStartTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/QXTaskMsgRecord.h"
#include "Mervane/Core/TaskRecordCapture.h"
#include "ScheduledTaskFixture.h"
#include "runtime/TestRuntime.h"
#include "support/LocalTime.h"

namespace {

// Adds to the shared fixture a way to copy a record with another terminal set and a way to plan a
// task; the tests drive the fixture's fake clock gNow and read the bus through msgs_ and the
// returned records through handBacks_.
class ScheduledTaskTest : public ScheduledTaskFixture {
 protected:
  // A copy of `from` with another terminal set, for updates.
  BroadcastTaskRecord* copyWithTerminals(const BroadcastTaskRecord* from,
                                         std::vector<uint32_t> terms) {
    // makeRecord gives a fresh record with its own terminal and run-time arrays, held by the
    // fixture's records_; the whole of `from` is then copied over it and the new record's own
    // arrays are put back, so the copy shares no array with `from`.
    BroadcastTaskRecord* r = makeRecord(from->type, std::move(terms), gNow, from->duration);
    OwnedRecord& owned = *records_.back();
    uint32_t* keep = r->terminals;
    uint16_t count = r->terminalCount;
    *r = *from;
    r->terminals = keep;
    r->terminalCount = count;
    r->runTimes = owned.runTimes.data();
    // Only the first run time is carried over.
    owned.runTimes[0] = from->runTimes[0];
    return r;
  }

  QXBroadcastTask* plan(BroadcastTaskRecord* record, uint32_t points) {
    auto* task = new QXBroadcastTask(record);
    // Timeout makes the task plan itself; the helper waits until the scheduler's count of planned
    // points has grown by `points`. The tests pass 3 when the record has a lead time, 2 without
    // one, and 1 when the duration is -1.
    uint32_t before = QXStartTask::instance()->plannedPoints();
    task->Signal(TaskEvent::Timeout);
    EXPECT_TRUE(PollUntil([&] { return QXStartTask::instance()->plannedPoints() == before + points; }));
    return task;
  }
};

TEST_F(ScheduledTaskTest, ARunPreparesStartsEndsAndHandsItsRecordBack) {
  const int64_t start = gNow + 100;
  const int64_t lead = 10;
  BroadcastTaskRecord* rec = makeRecord(1, {101, 102}, start, 30, lead);
  QXBroadcastTask* task = plan(rec, 3);
  EXPECT_TRUE(msgs_.quiet());

  // At start - lead the terminals are taken one after another, with delays 1 and 1 + 25 * lead,
  // i.e. 1 and 251 for a lead of 10.
  gNow = start - lead;
  expectMsgs({msg(7, 101, rec, 1), msg(7, 102, rec, 1 + 25 * lead)});
  gNow = start;
  expectMsgs({msg(2, 0, rec), msg(2, 101, rec), msg(2, 102, rec)});
  EXPECT_TRUE(PollUntil([&] { return rec->running == 1; }));
  EXPECT_EQ(rec->lastRun, start);
  gNow = start + 30;
  // At the end the terminals are released (event 7 with no delay) before the per-terminal stops,
  // and the stop of the run record (terminal 0) comes last.
  expectMsgs({msg(7, 101, rec), msg(7, 102, rec), msg(3, 101, rec), msg(3, 102, rec),
              msg(3, 0, rec)});
  // The end point plans tomorrow's run.
  EXPECT_TRUE(PollUntil([] { return QXStartTask::instance()->plannedPoints() == 3; }));
  EXPECT_TRUE(msgs_.quiet());

  // Kill posts event 6 for the run record and hands the record back exactly once.
  task->Signal(TaskEvent::Kill);
  expectMsgs({msg(6, 0, rec)});
  EXPECT_EQ(handBacks_.next(), rec);
  EXPECT_TRUE(handBacks_.quiet());
  EXPECT_TRUE(msgs_.quiet());
}

TEST_F(ScheduledTaskTest, AnEndStopsItsRunBeforeAStartOfTheSameSecond) {
  BroadcastTaskRecord* first = makeRecord(10, {1}, gNow + 10, 20);
  BroadcastTaskRecord* second = makeRecord(10, {1}, gNow + 30, 10);
  plan(first, 2);
  plan(second, 2);
  gNow += 10;
  expectMsgs({msg(2, 0, first), msg(2, 1, first)});
  gNow += 20;
  // At gNow + 30 the first run ends and the second starts in the same second; every message of the
  // end comes before the second start.
  expectMsgs({msg(3, 1, first), msg(3, 0, first), msg(2, 0, second), msg(2, 1, second)});
}

TEST_F(ScheduledTaskTest, ARunOfNoLengthStillStartsAndEndsASecondLater) {
  // Duration 0: the start is due at +10 and the end at +11.
  BroadcastTaskRecord* rec = makeRecord(10, {1}, gNow + 10, 0);
  plan(rec, 2);
  gNow += 10;
  expectMsgs({msg(2, 0, rec), msg(2, 1, rec)});
  EXPECT_TRUE(msgs_.quiet());
  gNow += 1;
  expectMsgs({msg(3, 1, rec), msg(3, 0, rec)});
}

TEST_F(ScheduledTaskTest, AStartAlreadyPastRunsAtTheNextServing) {
  // Starts at the current second with a duration of -1, so only one point is planned.
  BroadcastTaskRecord* rec = makeRecord(10, {1}, gNow, -1);
  auto* task = new QXBroadcastTask(rec);
  const uint32_t before = QXStartTask::instance()->plannedPoints();
  task->Signal(TaskEvent::Timeout);
  // Due at once: on a busy machine the scheduler may serve the point before it is seen planned.
  EXPECT_TRUE(PollUntil([&] {
    return QXStartTask::instance()->plannedPoints() == before + 1 || rec->running == 1;
  }));
  gNow += 100;  // the clock moved on before the scheduler looked
  expectMsgs({msg(2, 0, rec), msg(2, 1, rec)});
}

TEST_F(ScheduledTaskTest, SchedulerLifecycleKeepsTasksOutOfAGoneHeap) {
  QXStartTask* scheduler = QXStartTask::instance();
  QXBroadcastTask* planned = plan(makeRecord(5, {1}, gNow + 100, 30), 2);
  auto* never = new QXBroadcastTask(makeRecord(5, {2}, gNow + 100, 30));
  // `never` was never added, so removing it leaves the two points of `planned`.
  QXStartTask::removeTask(never);
  EXPECT_EQ(scheduler->plannedPoints(), 2u);
  // create with a scheduler already in place returns 0 and keeps the same instance.
  EXPECT_EQ(QXStartTask::create(), 0);
  EXPECT_EQ(QXStartTask::instance(), scheduler);

  QXStartTask::destroy();
  EXPECT_EQ(QXStartTask::instance(), nullptr);
  // With no scheduler, addTask reports kNoScheduler and removeTask can still be called.
  EXPECT_EQ(QXStartTask::addTask(never), QXStartTask::kNoScheduler);
  QXStartTask::removeTask(never);

  QXStartTask::create();
  // After a new scheduler is created, replanning the older task puts its two points into the new
  // heap.
  planned->Signal(TaskEvent::Timeout);
  EXPECT_TRUE(PollUntil([] { return QXStartTask::instance()->plannedPoints() == 2; }));
  EXPECT_EQ(planned->planningResult(), QXBroadcastTask::kPlanned);
}

TEST_F(ScheduledTaskTest, ARefusedRecordIsNeverReportedOnOrHandedBackTwice) {
  BroadcastTaskRecord* shared = makeRecord(5, {1}, gNow + 100, 30);
  auto* owner = new QXBroadcastTask(shared);
  new QXBroadcastTask(shared);  // refused: kills itself
  BroadcastTaskRecord* own = makeRecord(5, {2}, gNow + 100, 30);
  auto* updater = new QXBroadcastTask(own);
  updater->setPendingRecord(shared);
  updater->Signal(BroadcastTaskEvent::kRecordUpdate);  // refused: kills itself
  expectMsgs({msg(6, 0, own)});
  EXPECT_EQ(handBacks_.next(), own);
  // Once both refused tasks are gone, only `owner` stays in the task table; `shared` is handed
  // back only when `owner` is killed.
  EXPECT_TRUE(PollUntil([] { return QXBroadcastTask::table()->GetCount() == 1; }));
  EXPECT_TRUE(handBacks_.quiet());

  owner->Signal(TaskEvent::Kill);
  expectMsgs({msg(6, 0, shared)});
  EXPECT_EQ(handBacks_.next(), shared);
  EXPECT_TRUE(handBacks_.quiet());
  EXPECT_TRUE(msgs_.quiet());
}

TEST_F(ScheduledTaskTest, APreparedTaskReleasesItsTerminalsWhenReplannedOrDestroyed) {
  const int64_t start = gNow + 100;
  // A lead of 4 gives take delays of 1 and 1 + 25 * 4 = 101.
  BroadcastTaskRecord* rec = makeRecord(13, {201, 202}, start, 30, 4);
  QXBroadcastTask* task = plan(rec, 3);
  gNow = start - 4;
  expectMsgs({msg(7, 201, rec, 1), msg(7, 202, rec, 101)});
  task->Signal(TaskEvent::Timeout);  // replanned before the start: prepared again at once
  // Replanning first releases both terminals (no delay), then takes them again, since the clock
  // already stands at start - 4.
  expectMsgs({msg(7, 201, rec), msg(7, 202, rec), msg(7, 201, rec, 1), msg(7, 202, rec, 101)});
  task->Signal(TaskEvent::Kill);
  // Kill releases the terminals before it posts event 6.
  expectMsgs({msg(7, 201, rec), msg(7, 202, rec), msg(6, 0, rec)});
  EXPECT_EQ(handBacks_.next(), rec);
}

TEST_F(ScheduledTaskTest, ATerminalSetUpdateStartsNothingOnAnIdleTask) {
  const int64_t start = gNow + 100;
  BroadcastTaskRecord* idle = makeRecord(10, {301, 302}, start, 30);
  QXBroadcastTask* idleTask = plan(idle, 2);
  // idle is not running, so the update replaces 302 with 303 in idle's own arrays, hands idleNext
  // back and posts nothing.
  BroadcastTaskRecord* idleNext = copyWithTerminals(idle, {301, 303});
  idleTask->setPendingRecord(idleNext);
  idleTask->Signal(BroadcastTaskEvent::kTerminalSet);
  EXPECT_EQ(handBacks_.next(), idleNext);
  EXPECT_TRUE(msgs_.quiet());
  ASSERT_EQ(idle->terminalCount, 2);
  EXPECT_EQ(idle->terminals[1], 303u);

  // A running task of level 1 moves on its broadcast level only.
  BroadcastTaskRecord* live = makeRecord(10, {401, 402}, start, 30, 5);
  QXBroadcastTask* liveTask = plan(live, 2);
  gNow = start;
  std::vector<TaskMsg> started;
  // Both runs start in the same second, so their six starts are read in any order and each
  // expected one is looked up.
  for (int i = 0; i < 6; i++) started.push_back(msgs_.next().value_or(TaskMsg{}));
  for (const TaskMsg& m : {msg(2, 0, live), msg(2, 401, live), msg(2, 402, live),
                           msg(2, 0, idle), msg(2, 301, idle), msg(2, 303, idle)}) {
    EXPECT_NE(std::find(started.begin(), started.end(), m), started.end()) << m;
  }
  BroadcastTaskRecord* liveNext = copyWithTerminals(live, {402, 403});
  liveTask->setPendingRecord(liveNext);
  liveTask->Signal(BroadcastTaskEvent::kTerminalSet);
  // Only the change is posted: 403 starts and 401 stops, while 402 keeps playing.
  expectMsgs({msg(2, 403, live), msg(3, 401, live)});
  EXPECT_EQ(handBacks_.next(), liveNext);
  EXPECT_TRUE(msgs_.quiet());
}

TEST_F(ScheduledTaskTest, DisablingARunningTaskEndsTheRunFirst) {
  const int64_t start = gNow + 10;
  BroadcastTaskRecord* rec = makeRecord(10, {1}, start, 30);
  QXBroadcastTask* task = plan(rec, 2);
  gNow = start;
  expectMsgs({msg(2, 0, rec), msg(2, 1, rec)});

  BroadcastTaskRecord* replaced = copyWithTerminals(rec, {1});
  BroadcastTaskRecord* disabled = copyWithTerminals(rec, {1});
  disabled->enabled = 0;
  task->setPendingRecord(replaced);
  task->setPendingRecord(disabled);  // the replaced one goes back
  EXPECT_EQ(handBacks_.next(), replaced);
  task->Signal(BroadcastTaskEvent::kRecordUpdate);
  // The disabled record ends the run: terminal 1 stops, then the run record, and only then is the
  // old record handed back.
  expectMsgs({msg(3, 1, rec), msg(3, 0, rec)});
  EXPECT_EQ(handBacks_.next(), rec);
  EXPECT_TRUE(PollUntil([&] { return task->record() == disabled; }));
  EXPECT_EQ(disabled->running, 0);
  EXPECT_EQ(QXStartTask::instance()->plannedPoints(), 0u);  // not planned until told
}

TEST_F(ScheduledTaskTest, AStartWithoutLevelsPostsOnlyTheRunRecord) {
  QXTaskLevels::destroy();
  // Duration -1 plans the start as the only point.
  BroadcastTaskRecord* rec = makeRecord(5, {1, 2}, gNow + 5, -1);
  plan(rec, 1);
  gNow += 5;
  expectMsgs({msg(2, 0, rec)});
  EXPECT_TRUE(msgs_.quiet());
}

}  // namespace
