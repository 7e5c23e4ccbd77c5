#include "QXSchedule.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A clock the test moves by hand.
struct FakeClock {
  std::atomic<uint64_t> ms{1000};
  QXSchedule::Clock function() {
    return [this] { return ms.load(); };
  }
};

struct Job {
  std::string name;
  int result = 0;
  std::vector<std::string>* log = nullptr;
  int calls = 0;
};

int recordJob(void* argument) {
  Job* job = static_cast<Job*>(argument);
  ++job->calls;
  if (job->log != nullptr) job->log->push_back(job->name);
  return job->result;
}

struct DelayCase {
  const char* what;
  int delay;
  int result;
  std::vector<uint64_t> steps;  // clock advance before each pass
  std::vector<int> callsAfterEachPass;
};

TEST(ScheduleTest, DelaysAndResultsDecideWhenAJobRunsAgain) {
  const DelayCase cases[] = {
      {"delay 0 runs in the next pass", 0, 1, {0, 10, 10}, {1, 2, 3}},
      {"negative delay counts as 0", -5, 1, {0}, {1}},
      {"delay 20 waits for its due time", 20, 0, {0, 10, 10, 0}, {0, 0, 1, 2}},
      {"result 1000 runs about once a second", 0, 1000, {0, 10, 500, 490, 999, 1}, {1, 1, 1, 2, 2, 3}},
      {"negative result runs again next pass", 0, -7, {0, 0, 0}, {1, 2, 3}},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    QXSchedule schedule(clock.function());
    Job job{"job", c.result};
    schedule.addEntry(recordJob, &job, c.delay);
    for (size_t pass = 0; pass < c.steps.size(); ++pass) {
      clock.ms += c.steps[pass];
      schedule.runDue();
      EXPECT_EQ(job.calls, c.callsAfterEachPass[pass]) << "pass " << pass;
    }
    EXPECT_EQ(schedule.entryCount(), 1u);  // a job's result never ends it
  }
}

TEST(ScheduleTest, EntryWithNullArgumentStaysButNeverCalls) {
  FakeClock clock;
  QXSchedule schedule(clock.function());
  static int calls = 0;
  schedule.addEntry([](void*) { return ++calls; }, nullptr, 0);
  for (int i = 0; i < 3; ++i) schedule.runDue();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(schedule.entryCount(), 1u);
}

TEST(ScheduleTest, NewestEntryRunsFirst) {
  FakeClock clock;
  QXSchedule schedule(clock.function());
  std::vector<std::string> log;
  Job a{"a", 0, &log}, b{"b", 0, &log}, c{"c", 0, &log};
  schedule.addEntry(recordJob, &a, 0);
  schedule.addEntry(recordJob, &b, 0);
  schedule.addEntry(recordJob, &c, 0);
  schedule.runDue();
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ScheduleTest, RemovedEntryIsFreedByTheNextPassAndNotCalled) {
  FakeClock clock;
  QXSchedule schedule(clock.function());
  Job kept{"kept"}, removed{"removed"}, notDue{"notDue"};
  schedule.addEntry(recordJob, &kept, 0);
  schedule.addEntry(recordJob, &removed, 0);
  schedule.addEntry(recordJob, &notDue, 60000);
  schedule.removeEntry(recordJob, &removed);
  schedule.removeEntry(recordJob, &notDue);
  EXPECT_EQ(schedule.entryCount(), 3u);
  schedule.runDue();
  EXPECT_EQ(schedule.entryCount(), 1u);
  EXPECT_EQ(kept.calls, 1);
  EXPECT_EQ(removed.calls, 0);
  EXPECT_EQ(notDue.calls, 0);
}

struct SelfRemoving {
  QXSchedule* schedule;
  int calls = 0;
};

int selfRemovingJob(void* argument) {
  auto* me = static_cast<SelfRemoving*>(argument);
  ++me->calls;
  me->schedule->removeEntry(selfRemovingJob, me);
  return 0;
}

TEST(ScheduleTest, JobMayRemoveItsOwnEntry) {
  FakeClock clock;
  QXSchedule schedule(clock.function());
  SelfRemoving self{&schedule};
  schedule.addEntry(selfRemovingJob, &self, 0);
  schedule.runDue();
  schedule.runDue();
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(schedule.entryCount(), 0u);
}

// The clock is 64 bits wide: a due time past 2^32 ms is reached, not wrapped around.
TEST(ScheduleTest, JobsKeepRunningAcrossThe32BitMillisecondBoundary) {
  FakeClock clock;
  clock.ms = 0xFFFFFF00ull;
  QXSchedule schedule(clock.function());
  Job job{"job", 0x200};
  schedule.addEntry(recordJob, &job, 0);
  schedule.runDue();
  clock.ms = 0xFFFFFF00ull + 0x100;  // past the 32-bit boundary, before due
  schedule.runDue();
  EXPECT_EQ(job.calls, 1);
  clock.ms = 0xFFFFFF00ull + 0x200;
  schedule.runDue();
  EXPECT_EQ(job.calls, 2);
}

TEST(ScheduleTest, SecondsSinceStartFollowTheClock) {
  FakeClock clock;
  QXSchedule schedule(clock.function());
  clock.ms += 2999;
  EXPECT_EQ(schedule.secondsSinceStart(), 2u);
}

TEST(ScheduleTest, StartRefusesANullScheduler) { EXPECT_EQ(startScheduleThread(nullptr), -1); }

// Counts the passes of a scheduler thread: a job that runs in every pass.
class PassCounter {
 public:
  static int job(void* argument) {
    auto* self = static_cast<PassCounter*>(argument);
    std::lock_guard<std::mutex> hold(self->mutex_);
    ++self->passes_;
    self->passed_.notify_all();
    return 0;
  }
  int passes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return passes_;
  }
  // Waits until `count` passes have run in all.
  bool waitFor(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return passed_.wait_for(hold, std::chrono::seconds(10), [&] { return passes_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable passed_;
  int passes_ = 0;  // guarded by mutex_
};

// Returns true once thread `tid` of this process sleeps in the kernel (blocked on a lock).
bool waitUntilBlocked(pid_t tid) {
  const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    size_t close = line.rfind(')');  // the state follows the command name in parentheses
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ScheduleTest, RemovingWhileTheJobRunsWaitsForIt) {
  QXSchedule schedule;
  struct Blocking {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> removeReturned{false};
    std::atomic<bool> removeReturnedWhileRunning{false};
    std::atomic<int> calls{0};
  } state;
  auto job = [](void* argument) {
    auto* s = static_cast<Blocking*>(argument);
    if (s->calls++ == 0) {
      s->started.set_value();
      s->released.wait();
      s->removeReturnedWhileRunning = s->removeReturned.load();
    }
    return 0;
  };
  int (*callback)(void*) = job;
  PassCounter counter;
  schedule.addEntry(callback, &state, 0);
  schedule.addEntry(&PassCounter::job, &counter, 0);  // newer: runs first in every pass
  ASSERT_EQ(startScheduleThread(&schedule), 0);
  ASSERT_EQ(state.started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::promise<pid_t> removerTid;
  std::thread remover([&] {
    removerTid.set_value(gettid());
    schedule.removeEntry(callback, &state);
    state.removeReturned = true;
  });
  // Released only once the remover waits for the running job.
  EXPECT_TRUE(waitUntilBlocked(removerTid.get_future().get()));
  state.release.set_value();
  remover.join();
  EXPECT_FALSE(state.removeReturnedWhileRunning.load());
  const int callsWhenRemoved = state.calls.load();

  // Two further passes: the first has met the disabled entry and freed it.
  ASSERT_TRUE(counter.waitFor(counter.passes() + 2));
  EXPECT_EQ(schedule.entryCount(), 1u);
  schedule.stop();
  EXPECT_EQ(state.calls.load(), callsWhenRemoved);  // never called once removed
}

TEST(ScheduleTest, ThreadSleepsBetweenPasses) {
  constexpr int kPasses = 20;
  // The talk build sleeps until the earliest due entry, here the next millisecond.
  constexpr int kPauseMs = MERVANE_TALK_BUILD ? 1 : 10;
  QXSchedule schedule;
  PassCounter counter;
  schedule.addEntry(&PassCounter::job, &counter, 0);
  auto begin = std::chrono::steady_clock::now();
  schedule.start();
  ASSERT_TRUE(counter.waitFor(kPasses));
  auto elapsed = std::chrono::steady_clock::now() - begin;
  schedule.stop();
  // A loop without a pause would be done at once.
  EXPECT_GE(elapsed, std::chrono::milliseconds(kPauseMs) * (kPasses - 1) * 9 / 10);
}

#if MERVANE_TALK_BUILD
// A job that notes the scheduler thread's CPU time and the wall time of each of its runs.
class CpuProbe {
 public:
  explicit CpuProbe(int result) : result_(result) {}
  static int job(void* argument) {
    auto* self = static_cast<CpuProbe*>(argument);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    std::lock_guard<std::mutex> hold(self->mutex_);
    auto cpuTime = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    self->runs_.push_back({std::chrono::steady_clock::now(), cpuTime});
    self->ran_.notify_all();
    return self->result_;
  }
  // Waits until the job has run `count` times; false after 20 s.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return ran_.wait_for(hold, std::chrono::seconds(20), [&] { return runs_.size() >= count; });
  }
  std::chrono::nanoseconds wallSpan() {
    std::lock_guard<std::mutex> hold(mutex_);
    return runs_.back().wall - runs_.front().wall;
  }
  std::chrono::nanoseconds cpuSpan() {
    std::lock_guard<std::mutex> hold(mutex_);
    return runs_.back().cpu - runs_.front().cpu;
  }

 private:
  struct Run {
    std::chrono::steady_clock::time_point wall;
    std::chrono::nanoseconds cpu;
  };
  const int result_;
  std::mutex mutex_;
  std::condition_variable ran_;
  std::vector<Run> runs_;  // guarded by mutex_
};

// A job due at every pass keeps the thread mostly asleep: it does not hold a core.
TEST(ScheduleTest, ThreadDoesNotSpinWithAJobDueInEveryPass) {
  QXSchedule schedule;
  CpuProbe probe(0);
  schedule.addEntry(&CpuProbe::job, &probe, 0);
  schedule.start();
  ASSERT_TRUE(probe.waitFor(200));
  schedule.stop();
  EXPECT_LT(probe.cpuSpan() * 2, probe.wallSpan());
}

TEST(ScheduleTest, JobReturning10RunsAboutEvery10Ms) {
  constexpr int kRuns = 21;
  QXSchedule schedule;
  CpuProbe probe(10);
  schedule.addEntry(&CpuProbe::job, &probe, 0);
  schedule.start();
  ASSERT_TRUE(probe.waitFor(kRuns));
  schedule.stop();
  EXPECT_GE(probe.wallSpan(), std::chrono::milliseconds(10) * (kRuns - 1) * 9 / 10);
  // Generous: a loaded machine may wake the thread late.
  EXPECT_LT(probe.wallSpan(), std::chrono::milliseconds(50) * (kRuns - 1));
}
#endif

}  // namespace
