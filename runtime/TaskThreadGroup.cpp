#include "runtime/TaskThreadGroup.h"

#include <atomic>
#include <shared_mutex>
#include <vector>

#include "runtime/OSAssert.h"
#include "runtime/OSAtomic.h"
#include "runtime/OSMutexReadWrite.h"
#include "runtime/OSQueue.h"
#include "runtime/Task.h"
#include "runtime/TaskThread.h"

namespace {

// Process-wide state; never destroyed, since task threads may outlive static destruction.
struct Pool {
  // Held shared while a signal queues a task, exclusively while the pool opens or closes,
  // so that no signal ever queues onto a thread being deleted.
  std::shared_mutex lock;
  std::vector<TaskThread*> threads;
  uint32_t numThreads = 0;  // 0 while the pool is closed
  bool created = false;
  bool removed = false;
  uint32_t roundRobin = 0;
  // Tasks signalled before the threads took work, oldest first. They are marked queued, so
  // no later signal would queue them: the pool queues them itself when it opens.
  OSQueue early;
  // Set once the pool has opened or closed: from then on nothing waits in `early`, so a
  // deleted task need not take the lock to leave it.
  std::atomic<bool> settled{false};
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// Closes the pool for good; the caller holds its lock.
void ClosePool(Pool& pool) {
  pool.numThreads = 0;
  pool.removed = true;
  // Never opened: these stay marked queued, like tasks signalled from now on.
  while (pool.early.Dequeue() != nullptr) {
  }
  pool.settled.store(true, std::memory_order_release);
}

// Stops every thread, waits for each and deletes it.
void StopAndDelete(const std::vector<TaskThread*>& threads) {
  for (TaskThread* thread : threads) thread->RequestStop();
  for (TaskThread* thread : threads) thread->Wake();
  for (TaskThread* thread : threads) delete thread;
}

}  // namespace

bool TaskThreadGroup::AddTaskThreads(uint32_t n) {
  Pool& pool = ThePool();
  std::vector<TaskThread*> threads;
  {
    std::unique_lock<std::shared_mutex> lock(pool.lock);
    OS_ASSERT(!pool.created);
    if (pool.created) return false;
    pool.created = true;
  }
  bool started = true;
  for (uint32_t i = 0; i < n && started; i++) {
    threads.push_back(new TaskThread);
    started = threads.back()->Start() == kOSNoErr;
  }
  std::unique_lock<std::shared_mutex> lock(pool.lock);
  if (!started) {
    // A thread that never ran must get no task: the pool stays closed, as after shutdown.
    ClosePool(pool);
    lock.unlock();
    StopAndDelete(threads);
    return false;
  }
  pool.threads = std::move(threads);
  pool.numThreads = n;
  while (OSQueueElem* elem = pool.early.Dequeue()) Dispatch(static_cast<Task*>(elem->GetObject()));
  pool.settled.store(true, std::memory_order_release);
  return true;
}

void TaskThreadGroup::RemoveTaskThreads() {
  Pool& pool = ThePool();
  std::vector<TaskThread*> threads;
  {
    std::unique_lock<std::shared_mutex> lock(pool.lock);
    threads.swap(pool.threads);
    ClosePool(pool);
  }
  StopAndDelete(threads);
}

uint32_t TaskThreadGroup::GetNumThreads() {
  Pool& pool = ThePool();
  std::shared_lock<std::shared_mutex> lock(pool.lock);
  return pool.numThreads;
}

TaskThread* TaskThreadGroup::GetThread(uint32_t index) {
  Pool& pool = ThePool();
  std::shared_lock<std::shared_mutex> lock(pool.lock);
  return index < pool.numThreads ? pool.threads[index] : nullptr;
}

OSMutexReadWrite* TaskThreadGroup::GetRunLock() {
  static OSMutexReadWrite* runLock = new OSMutexReadWrite;
  return runLock;
}

void TaskThreadGroup::QueueTask(Task* task) {
  Pool& pool = ThePool();
  {
    std::shared_lock<std::shared_mutex> lock(pool.lock);
    if (pool.numThreads > 0) {
      Dispatch(task);
      return;
    }
  }
  std::unique_lock<std::shared_mutex> lock(pool.lock);
  if (pool.numThreads > 0) {
    Dispatch(task);  // opened meanwhile
  } else if (!pool.removed) {
    pool.early.Enqueue(&task->fTaskQueueElem);
  }
}

void TaskThreadGroup::ForgetTask(Task* task) {
  Pool& pool = ThePool();
  if (pool.settled.load(std::memory_order_acquire)) return;
  std::unique_lock<std::shared_mutex> lock(pool.lock);
  pool.early.Remove(&task->fTaskQueueElem);
}

void TaskThreadGroup::Dispatch(Task* task) {
  Pool& pool = ThePool();
  TaskThread* target = task->fUseThisThread;
  if (target == nullptr) {
    target = pool.threads[AtomicAdd(&pool.roundRobin, 1) % pool.numThreads];
  }
  target->EnqueueTask(task);
}
