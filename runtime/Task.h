// A unit of scheduled work. Work reaches a task as event bits: Signal ORs them into the
// task's event word and queues the task on a task thread, which calls Run. A task never
// runs on two threads at once and is never queued twice.
//
// Any thread may call Signal. Run, TakeEvents, ForceSameThread, RequestExclusiveRun and
// GlobalUnlock are called by the task itself, inside Run, on the thread running it.
#ifndef MERVANE_RUNTIME_TASK_H_
#define MERVANE_RUNTIME_TASK_H_

#include <cstdint>

#include "runtime/OSHeap.h"
#include "runtime/OSQueue.h"

class TaskThread;

// Bits of a task's event word. 0x20, 0x40, 0x80 and 0x100 are left to the task classes
// built on the runtime, which give them their own meanings.
namespace TaskEvent {
constexpr uint32_t Kill = 0x1;      // the task is asked to end (Run returns a negative value)
constexpr uint32_t Idle = 0x2;      // a run delay or an idle timer has expired
constexpr uint32_t Start = 0x4;     // first run after creation
constexpr uint32_t Timeout = 0x8;   // a timeout record of the task has expired
constexpr uint32_t Read = 0x10;     // the task's socket is ready
constexpr uint32_t Alive = 0x80000000;  // queued, running or waiting; never handed to Run
}  // namespace TaskEvent

class Task {
 public:
  Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  virtual ~Task();

  // The work of one run. Returns below 0 to have the task deleted after the run, 0 to
  // wait for the next signal, or the number of milliseconds after which it runs again.
  virtual int64_t Run() = 0;

  // Names the task "live_" + `name` (at most 47 characters kept); null changes nothing.
  void SetName(const char* name);
  const char* GetTaskName() const { return fTaskName; }

  // Returns true when `task` is not null and has not begun its deletion.
  static bool Valid(const Task* task);

  // ORs `events` into the event word and queues the task unless it is already queued,
  // running or waiting. Dropped for a task that is not Valid. Before the task threads start
  // the task waits for them; after their shutdown it is never queued.
  void Signal(uint32_t events);

  // Returns the pending event bits (without Alive) and clears exactly those.
  uint32_t TakeEvents();

  // Makes the next signal queue the task on the thread running it now.
  void ForceSameThread();

  // Makes the next run hold the global run lock for writing, alone among all runs.
  void RequestExclusiveRun() { fExclusiveRun = true; }

  // Releases the global run lock early when this run holds it for writing.
  void GlobalUnlock();

 private:
  friend class TaskThread;
  friend class TaskThreadGroup;

  // Marks the task as being deleted: from now on Signal ignores it.
  void MarkDeleted();

  char fTaskName[48];
  uint32_t fEvents = 0;
  TaskThread* fUseThisThread = nullptr;
  bool fExclusiveRun = false;    // the next run holds the run lock for writing
  bool fHoldsWriteLock = false;  // this run holds it for writing
  OSHeapElem fTimerHeapElem;
  OSQueueElem fTaskQueueElem;
};

#endif  // MERVANE_RUNTIME_TASK_H_
