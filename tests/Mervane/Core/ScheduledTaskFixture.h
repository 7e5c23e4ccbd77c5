// Scheduled broadcast tasks end to end: the real scheduler and levels on task threads, a
// fake wall clock at noon, records the test owns, and the bus captured for one kind. The
// fixture runs on the test thread; the tasks read the clock from theirs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/QXTaskMsgRecord.h"
#include "Mervane/Core/TaskRecordCapture.h"
#include "runtime/TestRuntime.h"
#include "support/LocalTime.h"

constexpr uint16_t kKind = 4;  // a kind both buses carry (the talk bus has 0-9)
constexpr uint16_t kMarkerEvent = 99;

// The fake wall clock the tasks read.
inline std::atomic<int64_t> gNow{0};
inline int64_t fakeNow() { return gNow.load(); }

struct OwnedRecord {
  BroadcastTaskRecord record;
  std::vector<uint32_t> terminals;
  std::vector<BroadcastRunTime> runTimes;
};

inline TaskMsg msg(uint16_t event, uint32_t terminal, const BroadcastTaskRecord* record,
                   uint16_t delay = 0) {
  return TaskMsg{event, terminal, record, delay};
}

class ScheduledTaskFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  void SetUp() override {
    std::tm noon{};
    noon.tm_year = 124;
    noon.tm_mon = 5;
    noon.tm_mday = 12;
    noon.tm_hour = 11;  // away from midnight and from transitions in any zone
    noon.tm_isdst = -1;
    gNow = mktime(&noon);
    QXTaskClock::setSource(&fakeNow);
    QXStartTask::create();
    QXTaskLevels::create();
  }
  void TearDown() override {
    QXBroadcastTask::stopAllTasks();
    // Whatever the tasks posted on their way out stays with this test.
    BroadcastTaskRecord marker{};
    marker.messageKind = kKind;
    qxPostTaskMsg(&marker, kMarkerEvent, 0);
    for (auto m = msgs_.next(); m.has_value() && m->event != kMarkerEvent; m = msgs_.next()) {
    }
    beforeDestroy();
    QXStartTask::destroy();
    QXTaskLevels::destroy();
    QXTaskClock::setSource(nullptr);
  }
  // Runs after the tasks stopped, before the scheduler and levels go.
  virtual void beforeDestroy() {}

  // A daily, enabled task of `type` named `recordName_` starting at `start`; duration -1 has
  // no end point.
  BroadcastTaskRecord* makeRecord(uint16_t type, std::vector<uint32_t> terms, int64_t start,
                                  int64_t duration, int64_t lead = 0) {
    records_.push_back(std::make_unique<OwnedRecord>());
    OwnedRecord& owned = *records_.back();
    owned.terminals = std::move(terms);
    owned.runTimes.resize(1);
    owned.runTimes[0].timeOfDay = secondOfDay(start);
    BroadcastTaskRecord& r = owned.record;
    r.id = static_cast<uint32_t>(records_.size());
    r.type = type;
    r.enabled = 1;
    r.name = recordName_;
    r.duration = duration;
    r.leadTime = lead;
    r.priority = 5;
    r.scheduleMode = BroadcastSchedule::kDaily;
    r.validFrom = gNow - 86400;
    r.runTimes = owned.runTimes.data();
    r.runTimeCount = 1;
    r.terminals = owned.terminals.data();
    r.terminalCount = static_cast<uint16_t>(owned.terminals.size());
    r.messageKind = kKind;
    return &r;
  }

  // Takes the next task messages off the bus and compares them in order.
  void expectMsgs(const std::vector<TaskMsg>& expected) {
    for (const TaskMsg& want : expected) {
      auto got = msgs_.next();
      ASSERT_TRUE(got.has_value()) << "missing " << want;
      EXPECT_EQ(*got, want);
    }
  }

  const char* recordName_ = "test";
  TaskMsgCapture msgs_{kKind};
  HandBackCapture handBacks_;
  std::deque<std::unique_ptr<OwnedRecord>> records_;
};
