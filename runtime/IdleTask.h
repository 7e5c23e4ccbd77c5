// A task that can ask for an Idle event after a delay. One process-wide IdleTaskThread
// keeps every idle timer; SetIdleTimer and CancelTimeout may be called on any thread.
#ifndef MERVANE_RUNTIME_IDLETASK_H_
#define MERVANE_RUNTIME_IDLETASK_H_

#include <cstdint>

#include "runtime/OSHeap.h"
#include "runtime/Task.h"

class IdleTask : public Task {
 public:
  // Named "IdleTask"; subclasses rename it.
  IdleTask();
  // Cancels a pending idle timer, so that no Idle reaches a deleted task.
  ~IdleTask() override;

  // Creates and starts the process's idle-timer thread; later calls do nothing. Returns
  // whether the thread runs: false when it could not start.
  static bool StartIdleTimerThread();
  // Stops the idle-timer thread for a start-up that failed after starting it.
  static void StopIdleTimerThread();

  // Signals Idle to this task after `ms` milliseconds. While a timer is pending, the
  // earlier timer stands and this call changes nothing.
  void SetIdleTimer(int64_t ms);

  // Removes a pending idle timer; nothing when none is pending.
  void CancelTimeout();

 private:
  friend class IdleTaskThread;

  OSHeapElem fIdleElem;
};

#endif  // MERVANE_RUNTIME_IDLETASK_H_
