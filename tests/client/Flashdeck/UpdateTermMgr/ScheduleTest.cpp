#include "QXSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
  schedule.addEntry(callback, &state, 0);
  ASSERT_EQ(startScheduleThread(&schedule), 0);
  ASSERT_EQ(state.started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::thread remover([&] {
    schedule.removeEntry(callback, &state);
    state.removeReturned = true;
  });
  // Give a wrong removeEntry time to return early; a right one cannot.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  state.release.set_value();
  remover.join();
  EXPECT_FALSE(state.removeReturnedWhileRunning.load());
  const int callsWhenRemoved = state.calls.load();

  for (int i = 0; i < 1000 && schedule.entryCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(schedule.entryCount(), 0u);
  schedule.stop();
  EXPECT_EQ(state.calls.load(), callsWhenRemoved);  // never called once removed
}

TEST(ScheduleTest, ThreadSleepsBetweenPasses) {
  QXSchedule schedule;
  std::atomic<int> passes{0};
  int (*count)(void*) = [](void* argument) {
    ++*static_cast<std::atomic<int>*>(argument);
    return 0;
  };
  schedule.addEntry(count, &passes, 0);
  auto begin = std::chrono::steady_clock::now();
  schedule.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  schedule.stop();
  auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GE(passes.load(), 1);
  // One pass per 10 ms at most; a loop without a pause would make thousands.
  EXPECT_LE(passes.load(), elapsedMs / 10 + 5);
}

}  // namespace
