// Task levels with real broadcast tasks that no task thread runs: the test calls a task's
// Run itself after signalling it, and reads the posted records off the bus.
#include "Mervane/Core/QXTaskLevel.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBCastLevel.h"
#include "Mervane/Core/QXBroadcastLevel.h"
#include "Mervane/Core/QXBroadcastTask.h"
#if !MERVANE_TALK_BUILD
#include "Mervane/Core/QXCaptureLevel.h"
#endif
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/QXTaskMsgRecord.h"
#include "Mervane/Core/TaskRecordCapture.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint16_t kKind = 4;  // a kind both buses carry
constexpr uint16_t kMarkerEvent = 98;

// A task record with its terminal array; kept alive by the test.
struct OwnedRecord {
  BroadcastTaskRecord record;
  std::vector<uint32_t> terminals;
};

class TaskLevelTest : public ::testing::Test {
 protected:
  // The talk build's bus runs as a task, so that build needs task threads; the other
  // build runs the tasks on the test thread (deliver) and has none.
  static void SetUpTestSuite() {
    if (MERVANE_TALK_BUILD) StartTestRuntime();
  }

  ~TaskLevelTest() override {
    for (QXBroadcastTask* task : tasks_) delete task;
    // What the tasks posted on their way out stays with this test.
    BroadcastTaskRecord marker{};
    marker.messageKind = kKind;
    qxPostTaskMsg(&marker, kMarkerEvent, 0);
    for (auto m = capture_.next(); m.has_value() && m->event != kMarkerEvent; m = capture_.next()) {
    }
  }

  BroadcastTaskRecord* makeRecord(uint16_t type, int32_t priority, std::vector<uint32_t> terms) {
    records_.push_back(std::make_unique<OwnedRecord>());
    OwnedRecord& owned = *records_.back();
    owned.terminals = std::move(terms);
    owned.record.id = static_cast<uint32_t>(records_.size());
    owned.record.type = type;
    owned.record.priority = priority;
    owned.record.enabled = 1;
    owned.record.messageKind = kKind;
    owned.record.terminals = owned.terminals.data();
    owned.record.terminalCount = static_cast<uint16_t>(owned.terminals.size());
    return &owned.record;
  }
  QXBroadcastTask* makeTask(uint16_t type, int32_t priority, std::vector<uint32_t> terms) {
    tasks_.push_back(new QXBroadcastTask(makeRecord(type, priority, std::move(terms))));
    return tasks_.back();
  }
  // Runs `task` once with `events`, as its task thread would.
  static void deliver(QXBroadcastTask* task, uint32_t events) {
    task->Signal(events);
    task->Run();
  }

  TaskMsg msg(uint16_t event, uint32_t terminal, QXBroadcastTask* task, uint16_t delay = 0) {
    return TaskMsg{event, terminal, task->record(), delay};
  }
  void expectMsgs(const std::vector<TaskMsg>& expected) {
    for (const TaskMsg& want : expected) {
      auto got = capture_.next();
      ASSERT_TRUE(got.has_value()) << "missing " << want;
      EXPECT_EQ(*got, want);
    }
    EXPECT_TRUE(capture_.quiet());
  }

  TaskMsgCapture capture_{kKind};
  std::deque<std::unique_ptr<OwnedRecord>> records_;
  std::vector<QXBroadcastTask*> tasks_;
};

TEST_F(TaskLevelTest, ArrivalsOutrankOrWaitAndTheNextResumes) {
  QXBroadcastLevel level;
  QXBroadcastTask* a = makeTask(5, 5, {1});
  QXBroadcastTask* b = makeTask(5, 3, {1});
  QXBroadcastTask* c = makeTask(5, 5, {1});
  ASSERT_EQ(level.addTask(a), 0);
  ASSERT_EQ(level.addTask(c), 0);  // equal priority waits
  ASSERT_EQ(level.addTask(b), 0);
  ASSERT_EQ(level.addTask(b), 0);  // twice: nothing more
  ASSERT_EQ(level.removeTask(b), 0);
  ASSERT_EQ(level.removeTask(a), 0);
  ASSERT_EQ(level.removeTask(c), 0);
  ASSERT_EQ(level.removeTask(c), 0);  // no queue left: nothing
  expectMsgs({msg(2, 1, a), msg(3, 1, a), msg(2, 1, b), msg(3, 1, b), msg(2, 1, a),
              msg(3, 1, a), msg(2, 1, c), msg(3, 1, c)});
}

TEST_F(TaskLevelTest, AType16TaskGivesWayToAnyOtherType) {
  QXBroadcastLevel level;
  QXBroadcastTask* low = makeTask(16, 1, {7});
  QXBroadcastTask* other = makeTask(5, 9, {7});
  level.addTask(low);
  level.addTask(other);
  expectMsgs({msg(2, 7, low), msg(3, 7, low), msg(2, 7, other)});
  level.removeTask(other);
  level.removeTask(low);
  expectMsgs({msg(3, 7, other), msg(2, 7, low), msg(3, 7, low)});
}

// A (16, 1) < B (5, 5) < C (16, 3) < A: the playing task is the one whose start was posted.
TEST_F(TaskLevelTest, StartsAndStopsMatchWhenRanksAreNotTransitive) {
  QXBroadcastLevel level;
  QXBroadcastTask* a = makeTask(16, 1, {1});
  QXBroadcastTask* b = makeTask(5, 5, {1});
  QXBroadcastTask* c = makeTask(16, 3, {1});
  level.addTask(a);
  level.addTask(b);
  level.addTask(c);
  level.removeTask(b);  // waiting: leaves silently
  level.removeTask(c);  // playing: stopped, A resumes
  level.removeTask(a);
  expectMsgs({msg(2, 1, a), msg(3, 1, a), msg(2, 1, b), msg(3, 1, b), msg(2, 1, c),
              msg(3, 1, c), msg(2, 1, a), msg(3, 1, a)});
}

TEST_F(TaskLevelTest, LevelsRefuseTasksTheyDoNotServe) {
  QXBCastLevel pre;
#if !MERVANE_TALK_BUILD  // the talk build has no capture level
  QXCaptureLevel capture;
  BroadcastTaskRecord* record = makeRecord(5, 1, {1});
  record->captureMode = 2;
  tasks_.push_back(new QXBroadcastTask(record));
  EXPECT_EQ(capture.addTask(tasks_.back()), QXTaskLevel::kNotAccepted);
  EXPECT_EQ(capture.addTask(nullptr), QXTaskLevel::kNotAccepted);
#endif
  EXPECT_EQ(pre.addTask(makeTask(14, 1, {1})), QXTaskLevel::kNotAccepted);
  EXPECT_EQ(pre.removeTask(nullptr), QXTaskLevel::kNotAccepted);
  EXPECT_TRUE(capture_.quiet());
}

#if !MERVANE_TALK_BUILD
TEST_F(TaskLevelTest, CaptureLevelKeysBySourceAndChannel) {
  QXCaptureLevel capture;
  BroadcastTaskRecord* record = makeRecord(2, 1, {1, 2});
  record->captureMode = 5;
  record->captureSource = 9;
  record->captureChannel = 3;
  tasks_.push_back(new QXBroadcastTask(record));
  capture.addTask(tasks_.back());
  capture.removeTask(tasks_.back());
  expectMsgs({msg(4, (9 << 3) | 3, tasks_.back()), msg(5, (9 << 3) | 3, tasks_.back())});
}
#endif

TEST_F(TaskLevelTest, PreBroadcastStaggersTakesAndReleasesOnce) {
  QXBCastLevel pre;
  QXBroadcastTask* first = makeTask(1, 1, {1, 2});
  first->record()->leadTime = 10;
  QXBroadcastTask* second = makeTask(5, 1, {2, 3});
  QXBroadcastTask* longLead = makeTask(1, 1, {8, 9});
  longLead->record()->leadTime = 1400;  // 1 + 1400 * 50 / 2 passes 16 bits
  pre.addTask(first);
  pre.addTask(second);  // terminal 2 is taken already
  pre.addTask(longLead);
  pre.removeTask(first);
  pre.removeTask(second);
  pre.removeTask(longLead);
  expectMsgs({msg(7, 1, first, 1), msg(7, 2, first, 251), msg(7, 3, second, 1),
              msg(7, 8, longLead, 1), msg(7, 9, longLead, 35001), msg(7, 1, first, 0),
              msg(7, 2, second, 0), msg(7, 3, second, 0), msg(7, 8, longLead, 0),
              msg(7, 9, longLead, 0)});
  QXBroadcastTask* wrapping = makeTask(1, 1, {4});
  wrapping->record()->leadTime = 1400;
  pre.addTask(wrapping);
  // The counter of one addTask saturates rather than wrapping to a small delay.
  {
    OSMutexLocker locker(pre.mutex());
    pre.addTerminalTask(5, wrapping);
    pre.addTerminalTask(6, wrapping);
  }
  expectMsgs({msg(7, 4, wrapping, 1), msg(7, 5, wrapping, 65535), msg(7, 6, wrapping, 65535)});
}

// Replays the posted records per terminal and checks what a terminal may see.
class TerminalReplay {
 public:
  explicit TerminalReplay(const std::map<const void*, int>& levelOfRecord)
      : levelOfRecord_(levelOfRecord) {}

  void apply(const TaskMsg& m) {
    if (m.terminal == 0) return;  // records about a run as a whole
    if (m.event == 7) {
      bool& taken = taken_[m.terminal];
      if (m.delay != 0) {
        EXPECT_FALSE(taken) << "taken twice: " << m;
      } else {
        EXPECT_TRUE(taken) << "released while free: " << m;
      }
      taken = m.delay != 0;
      return;
    }
    auto slot = std::make_pair(m.terminal, levelOfRecord_.at(m.record));
    if (m.event == 2) {
      EXPECT_EQ(started_.count(slot), 0u) << "started over a playing task: " << m;
      started_[slot] = m.record;
    } else if (m.event == 3) {
      auto it = started_.find(slot);
      ASSERT_TRUE(it != started_.end() && it->second == m.record) << "stop of a task not playing: " << m;
      started_.erase(it);
    }
  }
  // The record started on some terminal, if any.
  bool playing(const void* record) const {
    for (const auto& entry : started_) {
      if (entry.second == record) return true;
    }
    return false;
  }
  bool playingOn(const void* record, uint32_t terminal) const {
    for (const auto& entry : started_) {
      if (entry.second == record && entry.first.first == terminal) return true;
    }
    return false;
  }
  bool allFree() const {
    for (const auto& entry : taken_) {
      if (entry.second) return false;
    }
    return started_.empty();
  }

 private:
  const std::map<const void*, int>& levelOfRecord_;
  std::map<std::pair<uint32_t, int>, const void*> started_;
  std::map<uint32_t, bool> taken_;
};

// Runs the tasks on the test thread: only without task threads (not in the talk build).
#if !MERVANE_TALK_BUILD
TEST_F(TaskLevelTest, RandomAddsRemovesAndTerminalChangesKeepEveryTerminalConsistent) {
  QXTaskLevels::create();
  struct Spec {
    uint16_t type;
    int32_t priority;
  };
  const Spec specs[] = {{1, 3}, {5, 5}, {10, 2}, {16, 1}, {5, 5}, {16, 4}};
  std::vector<QXBroadcastTask*> tasks;
  std::map<const void*, int> levelOfRecord;
  for (const Spec& spec : specs) {
    tasks.push_back(makeTask(spec.type, spec.priority, {1, 2}));
  }
  BroadcastTaskRecord marker{};
  marker.messageKind = kKind;
  TerminalReplay replay(levelOfRecord);
  std::vector<bool> running(tasks.size(), false);

  // Reads every record posted so far, up to the marker the test posts after each step.
  auto drain = [&] {
    qxPostTaskMsg(&marker, 99, 0);
    for (;;) {
      auto m = capture_.next();
      ASSERT_TRUE(m.has_value());
      if (m->event == 99) return;
      if (m->event == 2 || m->event == 3 || m->event == 7) replay.apply(*m);
    }
  };

  std::mt19937 random(20240331);
  for (int step = 0; step < 600; step++) {
    size_t i = random() % tasks.size();
    QXBroadcastTask* task = tasks[i];
    int choice = static_cast<int>(random() % 3);
    if (choice == 0 && !running[i]) {
      levelOfRecord[task->record()] = QXTaskLevels::levelIndex(task->record()->type);
      deliver(task, TaskEvent::Start);
      running[i] = true;
    } else if (choice == 1 && running[i]) {
      deliver(task, BroadcastTaskEvent::kFinish);
      running[i] = false;
    } else {
      std::vector<uint32_t> terms;
      for (uint32_t t = 1; t <= 4; t++) {
        if (random() % 2 != 0) terms.push_back(t);
      }
      BroadcastTaskRecord* next = makeRecord(task->record()->type, task->record()->priority, terms);
      task->setPendingRecord(next);
      deliver(task, BroadcastTaskEvent::kTerminalSet);
    }
    drain();
    if (HasFatalFailure()) return;
    const BroadcastTaskRecord* record = task->record();
    if (!running[i]) {
      EXPECT_FALSE(replay.playing(record)) << "a task that left is still playing, step " << step;
    }
    for (uint32_t t = 1; t <= 4; t++) {
      bool member = false;
      for (uint16_t k = 0; k < record->terminalCount; k++) member |= record->terminals[k] == t;
      if (!member) {
        EXPECT_FALSE(replay.playingOn(record, t)) << "step " << step << " term " << t;
      }
    }
  }
  for (size_t i = 0; i < tasks.size(); i++) {
    if (running[i]) deliver(tasks[i], BroadcastTaskEvent::kFinish);
  }
  drain();
  EXPECT_TRUE(replay.allFree());
  QXTaskLevels::destroy();
}
#endif

}  // namespace
