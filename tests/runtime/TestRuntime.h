// Starting the task runtime in tests and benchmarks, and small helpers around tasks.
#ifndef MERVANE_TESTS_RUNTIME_TESTRUNTIME_H_
#define MERVANE_TESTS_RUNTIME_TESTRUNTIME_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/Task.h"

// Starts the runtime once per process, in start-up order: clock, event thread object,
// a local address table holding only 127.0.0.1, `threads` task threads, the idle-timer
// thread, the timeout checker and the event thread.
void StartTestRuntime(uint32_t threads = 4);

// Returns true once `done` holds, polling every millisecond; false after `limit`.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// A task that hands its events to a test's function. Kill deletes it; `deleted`, when
// given, is set by its destructor.
class TestTask : public Task {
 public:
  using Body = std::function<int64_t(TestTask& self, uint32_t events)>;

  explicit TestTask(Body body, std::atomic<bool>* deleted = nullptr)
      : body_(std::move(body)), deleted_(deleted) {}
  ~TestTask() override {
    if (deleted_ != nullptr) deleted_->store(true);
  }

  int64_t Run() override {
    uint32_t events = TakeEvents();
    if ((events & TaskEvent::Kill) != 0) return -1;
    return body_(*this, events);
  }

 private:
  Body body_;
  std::atomic<bool>* deleted_;
};

// Signals Kill to `task` and waits until its destructor has run; false on time-out.
bool KillAndWait(Task* task, std::atomic<bool>& deleted);

// A task that counts the Read events it receives; killed and awaited on destruction.
class ReadCounter {
 public:
  ReadCounter();
  ~ReadCounter();
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;

  Task* task() const { return task_; }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<int> reads_{0};
  std::atomic<bool> deleted_{false};
  TestTask* task_;
};

#endif  // MERVANE_TESTS_RUNTIME_TESTRUNTIME_H_
