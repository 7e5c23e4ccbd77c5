// A timeout record that a task embeds: when it runs out, the process's checker task
// (TimeoutTaskThread) signals Timeout to the owner at every pass of the checker until the
// owner refreshes it, sets it off or destroys it.
//
// The record is created and destroyed by its owner on any thread; Refresh and SetTimeout
// may be called on any thread without a lock (the checker sees the old or the new value).
#ifndef MERVANE_RUNTIME_TIMEOUTTASK_H_
#define MERVANE_RUNTIME_TIMEOUTTASK_H_

#include <atomic>
#include <cstdint>

#include "runtime/OSQueue.h"

class Task;

class TimeoutTask {
 public:
  // Joins the checker's records with owner `task` (null: nobody is signalled until SetTask)
  // and a timeout of `ms` milliseconds (0: off). The checker must exist.
  TimeoutTask(Task* task, int64_t ms);
  TimeoutTask(const TimeoutTask&) = delete;
  TimeoutTask& operator=(const TimeoutTask&) = delete;
  // Leaves the checker's records.
  ~TimeoutTask();

  // Creates the process's checker task once and starts it.
  static void StartChecker();

  // Orders everything the calling thread has done so far before the checker's later passes.
  // For owners that go live without a signal of their own (a session handed its connection),
  // whose first wake-up may come from the checker.
  static void PublishToChecker();

  void SetTask(Task* task) { fTask.store(task); }

  // Sets the interval to `ms` and the record due `ms` from now; 0 sets it off.
  void SetTimeout(int64_t ms);

  // Makes the record due one interval from now (at once when the interval is 0).
  void Refresh();

 private:
  friend class TimeoutTaskThread;

  std::atomic<Task*> fTask;
  std::atomic<int64_t> fTimeoutAt{0};        // due time in ms; 0: off
  std::atomic<int64_t> fTimeoutInterval{0};  // ms; 0: off
  OSQueueElem fQueueElem;
};

#endif  // MERVANE_RUNTIME_TIMEOUTTASK_H_
