// One thread of the task pool. It owns a run queue, fed by Task::Signal on any thread, and
// a heap of tasks waiting for the delay their run asked for, used by this thread alone.
#ifndef MERVANE_RUNTIME_TASKTHREAD_H_
#define MERVANE_RUNTIME_TASKTHREAD_H_

#include <cstdint>

#include "runtime/OSBlockingQueue.h"
#include "runtime/OSHeap.h"
#include "runtime/OSThread.h"

class Task;

class TaskThread : public OSThread {
 public:
  TaskThread();
  // Asks the thread to stop and waits for it.
  ~TaskThread() override;

  // Runs queued and due tasks until a stop is requested and the queue is empty.
  void Entry() override;

  // Links `task` at the newest end of the run queue and wakes the thread.
  void EnqueueTask(Task* task);

  // Wakes the thread so that it sees a stop request at once.
  void Wake();

 private:
  // Returns the next task to run, or null when the thread is asked to stop.
  Task* WaitForTask();

  // Runs `task` until it is deleted, idle or waiting for its delay.
  void RunTask(Task* task);

  OSHeap fHeap;
  OSBlockingQueue fTaskQueue;
};

#endif  // MERVANE_RUNTIME_TASKTHREAD_H_
