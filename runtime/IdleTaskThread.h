// The process's idle-timer thread: one heap of the idle timers of every IdleTask, guarded
// by its mutex. SetIdleTimer and CancelTimeout run on any thread; the thread signals Idle
// to each task whose timer has expired, and ends only when a start-up that failed stops it.
#ifndef MERVANE_RUNTIME_IDLETASKTHREAD_H_
#define MERVANE_RUNTIME_IDLETASKTHREAD_H_

#include <cstdint>

#include "runtime/OSCond.h"
#include "runtime/OSHeap.h"
#include "runtime/OSMutex.h"
#include "runtime/OSThread.h"

class IdleTask;

class IdleTaskThread : public OSThread {
 public:
  IdleTaskThread();

  // Creates and starts the process's idle-timer thread; later calls do nothing. Returns
  // whether the thread runs: false when it could not start (its timers then never fire).
  static bool StartOnce();
  // Stops the thread again for a start-up that failed after it; timers set from now on
  // never fire. Nothing when it does not run.
  static void Stop();

  // Returns the process's idle-timer thread, or null before StartOnce.
  static IdleTaskThread* Instance();

  void Entry() override;

  // Arms `task`'s timer for `ms` milliseconds from now unless it is already armed.
  void SetIdleTimer(IdleTask* task, int64_t ms);

  // Disarms `task`'s timer; nothing when it is not armed.
  void CancelTimeout(IdleTask* task);

 private:
  friend class IdleTask;

  OSHeap fHeap;
  OSMutex fMutex;
  OSCond fCond;
};

#endif  // MERVANE_RUNTIME_IDLETASKTHREAD_H_
