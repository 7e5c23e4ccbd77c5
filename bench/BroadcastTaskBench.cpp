// Scheduled broadcast tasks: the cost of replanning one task (removeTask + addTask) with
// 1,000 and 10,000 tasks planned, beside the same work on a heap that keeps each element's
// index; and the spread of the starts of 1000 tasks due in the same second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskCalendar.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TestRuntime.h"
#include "support/LocalTime.h"

namespace {

constexpr uint16_t kKind = 13;
std::atomic<int64_t> gNow{1'718'190'000};  // a June day, any zone
int64_t fakeNow() { return gNow.load(); }

// Records and tasks for one benchmark; the tasks are never run.
struct TaskSet {
  std::vector<BroadcastRunTime> runTimes;
  std::vector<BroadcastTaskRecord> records;
  std::vector<QXBroadcastTask*> tasks;

  // `count` daily tasks with an end point, starting at `start` or spread over a day.
  TaskSet(uint32_t count, int64_t start, bool spread) : runTimes(count), records(count) {
    for (uint32_t i = 0; i < count; i++) {
      runTimes[i].timeOfDay = secondOfDay(spread ? start + 1 + i * 86000 / count : start);
      BroadcastTaskRecord& r = records[i];
      r.id = i + 1;
      r.type = 10;
      r.enabled = 1;
      r.name = "bench";
      r.duration = spread ? 60 : -1;
      r.scheduleMode = BroadcastSchedule::kDaily;
      r.validFrom = gNow - 86400;
      r.runTimes = &runTimes[i];
      r.runTimeCount = 1;
      r.messageKind = kKind;
      tasks.push_back(new QXBroadcastTask(&r));
    }
  }
};

void quietLogger() { TLXLogger::instance()->init(0, nullptr, nullptr, 0); }

void BM_SchedulerReplan(benchmark::State& state) {
  quietLogger();
  // The scheduler queues itself when created; with no task threads yet that signal is lost
  // and the later same-second case would find a scheduler that never runs.
  StartTestRuntime(4);
  QXTaskClock::setSource(&fakeNow);
  QXStartTask::create();
  auto count = static_cast<uint32_t>(state.range(0));
  static std::unique_ptr<TaskSet> sets[2];
  std::unique_ptr<TaskSet>& set = sets[count > 1000 ? 1 : 0];
  if (!set) set = std::make_unique<TaskSet>(count, gNow, true);
  for (QXBroadcastTask* task : set->tasks) QXStartTask::addTask(task);
  std::mt19937 random(7);
  for (auto _ : state) {
    QXBroadcastTask* task = set->tasks[random() % count];
    QXStartTask::removeTask(task);
    benchmark::DoNotOptimize(QXStartTask::addTask(task));
  }
  for (QXBroadcastTask* task : set->tasks) QXStartTask::removeTask(task);
}
BENCHMARK(BM_SchedulerReplan)->Arg(1000)->Arg(10000);

// The practical limit: a binary heap whose elements know their slot, so removal is
// O(log n); same calendar work and two points per task.
class IndexedHeap {
 public:
  struct Elem {
    int64_t key = 0;
    uint32_t slot = 0;  // 0: not in the heap
  };
  void insert(Elem* e) {
    slots_.push_back(e);
    e->slot = static_cast<uint32_t>(slots_.size());
    up(e->slot);
  }
  void remove(Elem* e) {
    if (e->slot == 0) return;
    uint32_t i = e->slot;
    Elem* last = slots_.back();
    slots_.pop_back();
    e->slot = 0;
    if (last == e) return;
    at(i) = last;
    last->slot = i;
    up(i);
    down(last->slot);
  }

 private:
  Elem*& at(uint32_t i) { return slots_[i - 1]; }
  void swap(uint32_t a, uint32_t b) {
    std::swap(at(a), at(b));
    at(a)->slot = a;
    at(b)->slot = b;
  }
  void up(uint32_t i) {
    while (i > 1 && at(i)->key < at(i / 2)->key) {
      swap(i, i / 2);
      i /= 2;
    }
  }
  void down(uint32_t i) {
    auto n = static_cast<uint32_t>(slots_.size());
    for (;;) {
      uint32_t s = i;
      if (2 * i <= n && at(2 * i)->key < at(s)->key) s = 2 * i;
      if (2 * i + 1 <= n && at(2 * i + 1)->key < at(s)->key) s = 2 * i + 1;
      if (s == i) return;
      swap(i, s);
      i = s;
    }
  }
  std::vector<Elem*> slots_;
};

void BM_IndexedHeapReplan(benchmark::State& state) {
  auto count = static_cast<uint32_t>(state.range(0));
  std::vector<BroadcastRunTime> runTimes(count);
  std::vector<BroadcastTaskRecord> records(count);
  std::vector<IndexedHeap::Elem> starts(count);
  std::vector<IndexedHeap::Elem> ends(count);
  IndexedHeap heap;
  auto planOne = [&](uint32_t i) {
    int64_t t = QXTaskCalendar::nextRunTime(records[i], gNow);
    starts[i].key = (t << 4) | 1;
    ends[i].key = ((t + records[i].duration) << 4);
    heap.insert(&starts[i]);
    heap.insert(&ends[i]);
  };
  for (uint32_t i = 0; i < count; i++) {
    runTimes[i].timeOfDay = secondOfDay(gNow + 1 + i * 86000 / count);
    records[i].duration = 60;
    records[i].scheduleMode = BroadcastSchedule::kDaily;
    records[i].validFrom = gNow - 86400;
    records[i].runTimes = &runTimes[i];
    records[i].runTimeCount = 1;
    planOne(i);
  }
  std::mt19937 random(7);
  for (auto _ : state) {
    uint32_t i = random() % count;
    heap.remove(&starts[i]);
    heap.remove(&ends[i]);
    planOne(i);
  }
}
BENCHMARK(BM_IndexedHeapReplan)->Arg(1000)->Arg(10000);

// 1000 tasks due in the same second: seconds from the first start served to the last.
void BM_SameSecondStartSpread(benchmark::State& state) {
  quietLogger();
  StartTestRuntime(4);
  QXTaskClock::setSource(&fakeNow);
  QXStartTask::create();
  constexpr uint32_t kTasks = 1000;
  struct Starts {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
  } starts;
  TLXSubscription* subscription = nullptr;
  TLXMessageCenter::create()->subscribe(
      kKind,
      [](void* context, TLXEventRecord* record) {
        if (record->event != 2) return;
        auto* s = static_cast<Starts*>(context);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->times.push_back(std::chrono::steady_clock::now());
      },
      &starts, &subscription);
  for (auto _ : state) {
    int64_t due = gNow + 10;
    TaskSet set(kTasks, due, false);
    for (QXBroadcastTask* task : set.tasks) QXStartTask::addTask(task);
    gNow = due;
    PollUntil([&] {
      std::lock_guard<std::mutex> lock(starts.mutex);
      return starts.times.size() == kTasks;
    }, std::chrono::seconds(120));
    std::lock_guard<std::mutex> lock(starts.mutex);
    state.counters["tasks_started"] = static_cast<double>(starts.times.size());
    if (!starts.times.empty()) {
      state.counters["spread_s"] =
          std::chrono::duration<double>(starts.times.back() - starts.times.front()).count();
    }
    QXBroadcastTask::stopAllTasks();
  }
  TLXMessageCenter::instance()->unsubscribe(&subscription);
}
BENCHMARK(BM_SameSecondStartSpread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
