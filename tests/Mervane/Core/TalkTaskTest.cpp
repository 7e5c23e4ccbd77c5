// The talk build's scheduled broadcast tasks end to end: real tasks, scheduler and levels on
// task threads, a fake wall clock, the bus read by offsets. Disabled records, the run
// guards, the hand-back {8, 28}, the log texts, the three older levels, and the flat entries
// driven against a running task, once 1,000 times under a watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBCastLevel.h"
#include "Mervane/Core/QXBroadcastLevel.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/QXTaskMsgRecord.h"
#include "Mervane/Core/TLXBroadcastTaskInterface.h"
#include "Mervane/Core/TaskRecordCapture.h"
#include "ScheduledTaskFixture.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/LocalTime.h"

namespace {

class TalkTaskTest : public ScheduledTaskFixture {
 protected:
  TalkTaskTest() { recordName_ = "named"; }
  // The hand-backs of the stopped tasks go with this test.
  void beforeDestroy() override {
    while (handBacks_.next(std::chrono::milliseconds(100)) != nullptr) {
    }
  }

  // A copy of `from` (schedule and type) with its own terminal set.
  BroadcastTaskRecord* copyOf(const BroadcastTaskRecord* from, std::vector<uint32_t> terms) {
    BroadcastTaskRecord* r = makeRecord(from->type, std::move(terms), gNow, from->duration);
    OwnedRecord& owned = *records_.back();
    owned.runTimes[0] = from->runTimes[0];
    r->enabled = from->enabled;
    return r;
  }

  static uint32_t planned() { return QXStartTask::instance()->plannedPoints(); }
  // True when a task holds `record` in the table (looked up without signalling it).
  static bool registered(BroadcastTaskRecord* record) {
    char storage[sizeof(void*)];
    StrPtrLen key = QXBroadcastTask::keyOf(record, storage);
    OSRef* ref = QXBroadcastTask::table()->Resolve(&key);
    if (ref != nullptr) QXBroadcastTask::table()->Release(ref);
    return ref != nullptr;
  }
  static bool gone(BroadcastTaskRecord* record) {
    return PollUntil([&] { return !registered(record); });
  }
};

TEST(TalkTaskLevels, OlderClassesThreeBroadcastLevelsAndTheTypeIndex) {
  static_assert(std::is_same_v<QXTaskLevel, QXBroadcastLevel>);
  static_assert(std::is_base_of_v<QXBroadcastLevel, QXBCastLevel>);
  EXPECT_EQ(QXTaskLevels::kBroadcastLevelCount, 3);
  const std::pair<uint16_t, int> cases[] = {{10, 1}, {14, 1}, {11, 2}, {15, 2}, {0, 0},
                                            {1, 0},  {3, 0},  {4, 0},  {13, 0}, {16, 0},
                                            {21, 0}, {22, 0}, {65535, 0}};
  for (auto [type, index] : cases) EXPECT_EQ(QXTaskLevels::levelIndex(type), index) << type;
}

TEST_F(TalkTaskTest, RunUsesThePreBroadcastLevelAndTheTypesLevelAndLogsWithoutNames) {
  LogCapture log;
  BroadcastTaskRecord* plain = makeRecord(0, {7}, gNow + 10, 20);
  BroadcastTaskRecord* second = makeRecord(14, {8}, gNow + 10, 1000);
  ASSERT_EQ(tlx_createBroadcastTask(plain), 0);
  ASSERT_TRUE(PollUntil([] { return planned() == 2; }));
  ASSERT_EQ(tlx_createBroadcastTask(second), 0);
  ASSERT_TRUE(PollUntil([] { return planned() == 4; }));

  gNow += 10;
  // The pre-broadcast level takes type 0 only; type 14 plays on broadcast level 1.
  std::vector<TaskMsg> got;
  for (int i = 0; i < 5; ++i) {
    auto m = msgs_.next();
    ASSERT_TRUE(m.has_value());
    got.push_back(*m);
  }
  auto has = [&](const TaskMsg& want) {
    return std::find(got.begin(), got.end(), want) != got.end();
  };
  EXPECT_TRUE(has(msg(2, 0, plain)));
  EXPECT_TRUE(has(msg(7, 7, plain, 1)));
  EXPECT_TRUE(has(msg(2, 7, plain)));
  EXPECT_TRUE(has(msg(2, 0, second)));
  EXPECT_TRUE(has(msg(2, 8, second)));
  EXPECT_TRUE(msgs_.quiet());

  EXPECT_TRUE(log.waitForLine({"[INFO]", "任务:1 调度\r\n"}));
  EXPECT_TRUE(log.waitForLine({"[INFO]", "任务:1 执行 "}));
  EXPECT_TRUE(log.waitForLine({"[INFO]", "QXBroadcastLevel::addTerminalTask", "任务:1 启动 term:7 "}));
  EXPECT_TRUE(log.waitForLine({"QXBroadcastLevel::addTerminalTask", "add task["}));
  gNow += 20;
  expectMsgs({msg(7, 7, plain), msg(3, 7, plain), msg(3, 0, plain)});
  EXPECT_TRUE(log.waitForLine({"[INFO]", "任务:1 结束 "}));
  EXPECT_TRUE(log.waitForLine({"QXBroadcastLevel::stopTerminalTask", "任务:1 当前停止 term:7 "}));
  EXPECT_TRUE(log.waitForLine({"QXBroadcastLevel::stopTerminalTask", "remove task["}));
  EXPECT_EQ(log.count("[named]"), 0);
}

TEST_F(TalkTaskTest, RunGuardsAndTheLastRunOfAStoppedRun) {
  BroadcastTaskRecord* rec = makeRecord(10, {1}, gNow + 1000, -1);
  ASSERT_EQ(tlx_createBroadcastTask(rec), 0);
  ASSERT_TRUE(PollUntil([] { return planned() == 1; }));

  ASSERT_EQ(tlx_startBroadcastTask(rec), 0);
  expectMsgs({msg(2, 0, rec), msg(2, 1, rec)});
  EXPECT_EQ(tlx_isBroadcastTaskRunning(rec), 1);
  EXPECT_EQ(rec->lastRun, gNow.load());
  ASSERT_EQ(tlx_startBroadcastTask(rec), 0);  // running: nothing
  EXPECT_TRUE(msgs_.quiet());

  ASSERT_EQ(tlx_finishBroadcastTask(rec), 0);
  expectMsgs({msg(3, 1, rec), msg(3, 0, rec), msg(6, 0, rec)});
  EXPECT_EQ(tlx_isBroadcastTaskRunning(rec), 0);
  EXPECT_EQ(rec->running, 0);
  EXPECT_EQ(rec->lastRun, 0);
  ASSERT_EQ(tlx_finishBroadcastTask(rec), 0);  // not running: only "finished"
  expectMsgs({msg(6, 0, rec)});
  EXPECT_TRUE(msgs_.quiet());
}

TEST_F(TalkTaskTest, DisabledRecordTakesOnlyUpdatesAndKill) {
  LogCapture log;
  BroadcastTaskRecord* off = makeRecord(0, {1}, gNow + 10, 20);
  off->enabled = 0;
  ASSERT_EQ(tlx_createBroadcastTask(off), 0);
  EXPECT_TRUE(log.waitForLine({"[INFO]", "QXBroadcastTask::Run", "BroadcastTask is disabled\r\n"}));
  for (uint32_t events : {TaskEvent::Start, TaskEvent::Timeout, BroadcastTaskEvent::kEnd,
                          BroadcastTaskEvent::kFinish}) {
    ASSERT_EQ(tlx_signalBroadcastTask(off, events), 0);
  }
  EXPECT_TRUE(msgs_.quiet());
  EXPECT_EQ(planned(), 0u);

  // A record update still applies: the enabled record plans and runs.
  BroadcastTaskRecord* on = copyOf(off, {1});
  on->enabled = 1;
  ASSERT_EQ(tlx_applyBroadcastTaskRecord(off, on), 0);
  EXPECT_EQ(handBacks_.next(), off);
  ASSERT_TRUE(PollUntil([&] { return registered(on); }));
  ASSERT_EQ(tlx_scheduleBroadcastTask(on), 0);
  ASSERT_TRUE(PollUntil([] { return planned() == 2; }));
  ASSERT_EQ(tlx_startBroadcastTask(on), 0);
  expectMsgs({msg(2, 0, on), msg(7, 1, on, 1), msg(2, 1, on)});

  // Disabling ends the run first; Kill still ends the disabled task.
  BroadcastTaskRecord* offAgain = copyOf(on, {1});
  offAgain->enabled = 0;
  ASSERT_EQ(tlx_applyBroadcastTaskRecord(on, offAgain), 0);
  expectMsgs({msg(7, 1, on), msg(3, 1, on), msg(3, 0, on)});
  EXPECT_EQ(handBacks_.next(), on);
  ASSERT_TRUE(PollUntil([&] { return registered(offAgain); }));
  ASSERT_EQ(tlx_killBroadcastTask(offAgain), 0);
  expectMsgs({msg(6, 0, offAgain)});
  EXPECT_EQ(handBacks_.next(), offAgain);
  EXPECT_TRUE(gone(offAgain));
}

TEST_F(TalkTaskTest, FlatEntries) {
  BroadcastTaskRecord* rec = makeRecord(10, {1, 2}, gNow + 1000, -1);
  BroadcastTaskRecord* unknown = makeRecord(10, {1}, gNow + 1000, -1);
  EXPECT_EQ(tlx_createBroadcastTask(nullptr), -1);
  EXPECT_EQ(tlx_createBroadcastTask(rec), 0);
  EXPECT_EQ(tlx_createBroadcastTask(rec), -6);
  ASSERT_TRUE(PollUntil([] { return planned() == 1; }));  // planned at once (0x40)

  // Every entry on a record that no task holds.
  EXPECT_EQ(tlx_isBroadcastTaskRunning(unknown), 0);
  EXPECT_EQ(tlx_isBroadcastTaskRunning(nullptr), 0);
  const struct {
    const char* entry;
    int result;
  } none[] = {
      {"apply record", tlx_applyBroadcastTaskRecord(unknown, rec)},
      {"apply terminals", tlx_applyBroadcastTaskTerminals(unknown, rec)},
      {"kill", tlx_killBroadcastTask(unknown)},
      {"start", tlx_startBroadcastTask(unknown)},
      {"schedule", tlx_scheduleBroadcastTask(unknown)},
      {"finish", tlx_finishBroadcastTask(unknown)},
      {"signal", tlx_signalBroadcastTask(unknown, TaskEvent::Start)},
  };
  for (const auto& c : none) EXPECT_EQ(c.result, -5) << c.entry;
  EXPECT_EQ(tlx_applyBroadcastTaskRecord(rec, nullptr), -1);
  EXPECT_TRUE(msgs_.quiet());

  // Signals: start, then the terminal set while running, then finish.
  EXPECT_EQ(tlx_signalBroadcastTask(rec, TaskEvent::Start), 0);
  expectMsgs({msg(2, 0, rec), msg(2, 1, rec), msg(2, 2, rec)});
  EXPECT_EQ(tlx_isBroadcastTaskRunning(rec), 1);
  BroadcastTaskRecord* moved = copyOf(rec, {2, 3});
  EXPECT_EQ(tlx_applyBroadcastTaskTerminals(rec, moved), 0);
  expectMsgs({msg(2, 3, rec), msg(3, 1, rec)});
  EXPECT_EQ(handBacks_.next(), moved);
  EXPECT_EQ(rec->terminalCount, 2);
  EXPECT_EQ(rec->terminals[1], 3u);
  EXPECT_EQ(tlx_finishBroadcastTask(rec), 0);
  expectMsgs({msg(3, 2, rec), msg(3, 3, rec), msg(3, 0, rec), msg(6, 0, rec)});

  // A new record takes the task's place in the table.
  BroadcastTaskRecord* next = copyOf(rec, {4});
  EXPECT_EQ(tlx_applyBroadcastTaskRecord(rec, next), 0);
  EXPECT_EQ(handBacks_.next(), rec);
  EXPECT_TRUE(PollUntil([&] { return registered(next); }));
  EXPECT_FALSE(registered(rec));
  EXPECT_EQ(tlx_scheduleBroadcastTask(next), 0);
  EXPECT_EQ(tlx_createBroadcastTask(next), -6);

  EXPECT_EQ(tlx_killBroadcastTask(next), 0);
  expectMsgs({msg(6, 0, next)});
  EXPECT_EQ(handBacks_.next(), next);
  EXPECT_TRUE(gone(next));
  EXPECT_EQ(tlx_isBroadcastTaskRunning(next), 0);
}

// Each update unregisters the task from the table while it holds its own mutex, and waits
// for every holder of its entry; the entries hold an entry while they hand over a record.
TEST_F(TalkTaskTest, RecordsAppliedWhileTheTaskReplansNeverDeadlock) {
  BroadcastTaskRecord* a = makeRecord(10, {1}, gNow + 1000, 30);
  BroadcastTaskRecord* b = copyOf(a, {1});
  ASSERT_EQ(tlx_createBroadcastTask(a), 0);
  std::atomic<bool> done{false};
  auto work = std::async(std::launch::async, [&] {
    std::thread replanner([&] {
      while (!done.load()) {
        tlx_scheduleBroadcastTask(a);
        tlx_scheduleBroadcastTask(b);
      }
    });
    // Keeps handing the other record to the task while it applies the last one, so that
    // entries hold the table entry right when the update unregisters it.
    BroadcastTaskRecord* current = a;
    BroadcastTaskRecord* other = b;
    int updates = 0;
    while (updates < 1000) {
      if (tlx_applyBroadcastTaskRecord(current, other) == -5 && registered(other)) {
        std::swap(current, other);
        ++updates;
      }
    }
    done = true;
    replanner.join();
    return updates;
  });
  if (work.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "record updates deadlocked";
    std::_Exit(1);  // the stuck threads cannot be joined
  }
  EXPECT_EQ(work.get(), 1000);
  EXPECT_TRUE(PollUntil([&] { return registered(a) || registered(b); }));
  EXPECT_EQ(tlx_killBroadcastTask(registered(a) ? a : b), 0);
  EXPECT_TRUE(gone(a));
  EXPECT_TRUE(gone(b));
}

}  // namespace
