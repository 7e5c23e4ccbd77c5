// The process's pool of task threads and the global run lock that every task run holds.
//
// AddTaskThreads and RemoveTaskThreads are called once each, by start-up and shutdown;
// everything else may be called on any thread.
#ifndef MERVANE_RUNTIME_TASKTHREADGROUP_H_
#define MERVANE_RUNTIME_TASKTHREADGROUP_H_

#include <cstdint>

class OSMutexReadWrite;
class Task;
class TaskThread;

class TaskThreadGroup {
 public:
  TaskThreadGroup() = delete;

  // Creates and starts `n` task threads; the pool takes work only once all run, and then
  // first queues the tasks signalled before, oldest first. Returns true; false when a
  // thread cannot start, after stopping those that did, with the pool closed as after
  // RemoveTaskThreads. A second call is an assertion and returns false.
  static bool AddTaskThreads(uint32_t n);

  // Closes the pool to new work, then stops and deletes every thread. Tasks queued before
  // still run; signals from now on are recorded in the event words but queue nothing.
  static void RemoveTaskThreads();

  // Returns the number of threads taking work (0 before start-up and after shutdown).
  static uint32_t GetNumThreads();

  // Returns thread `index` of the pool, or null.
  static TaskThread* GetThread(uint32_t index);

  // Returns the global run lock: held for reading by ordinary runs, for writing by a run
  // that asked to be exclusive.
  static OSMutexReadWrite* GetRunLock();

 private:
  friend class Task;

  // Queues `task` on its pinned thread or the next thread in turn. Before the pool opens the
  // task waits for it; after shutdown nothing is queued.
  static void QueueTask(Task* task);

  // Queues `task` on the open pool; the caller holds the pool lock.
  static void Dispatch(Task* task);

  // Takes `task`, about to be destroyed, out of the tasks waiting for the pool to open.
  static void ForgetTask(Task* task);
};

#endif  // MERVANE_RUNTIME_TASKTHREADGROUP_H_
