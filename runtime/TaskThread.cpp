#include "runtime/TaskThread.h"

#include <algorithm>
#include <climits>

#include "runtime/OS.h"
#include "runtime/OSAssert.h"
#include "runtime/OSAtomic.h"
#include "runtime/OSMutexReadWrite.h"
#include "runtime/Task.h"
#include "runtime/TaskThreadGroup.h"

namespace {

// An idle thread still wakes this often, so that a stop request is seen.
constexpr int64_t kMinWaitMs = 10;

}  // namespace

TaskThread::TaskThread() : fHeap(1024) {}

TaskThread::~TaskThread() { RequestStopAndJoin(); }

void TaskThread::EnqueueTask(Task* task) { fTaskQueue.EnQueue(&task->fTaskQueueElem); }

void TaskThread::Wake() { fTaskQueue.GetCond()->Signal(); }

void TaskThread::Entry() {
  for (;;) {
    Task* task = WaitForTask();
    if (!Task::Valid(task)) return;
    RunTask(task);
    OSThread::Yield();
  }
}

void TaskThread::RunTask(Task* task) {
  OSMutexReadWrite* runLock = TaskThreadGroup::GetRunLock();
  for (;;) {
    task->fUseThisThread = nullptr;
    int64_t result;
    if (task->fExclusiveRun) {
      runLock->LockWrite();
      task->fHoldsWriteLock = true;
      result = task->Run();
      task->fExclusiveRun = false;
      // GlobalUnlock may have released it during the run.
      if (task->fHoldsWriteLock) {
        task->fHoldsWriteLock = false;
        runLock->Unlock();
      }
    } else {
      OSMutexReadLocker locker(runLock);
      result = task->Run();
    }

    if (result < 0) {
      task->MarkDeleted();
      delete task;
      return;
    }
    if (result == 0) {
      // Bits that arrived during the run make the swap fail: run again at once.
      if (AtomicCompareAndStore(TaskEvent::Alive, 0, &task->fEvents) != 0) return;
      continue;
    }
    // The alive bit stays set, so signals meanwhile only add bits until the delay is over.
    task->fTimerHeapElem.SetKey(OS::NowMilliseconds() + result);
    fHeap.Insert(&task->fTimerHeapElem);
    AtomicOr(&task->fEvents, TaskEvent::Idle);
    return;
  }
}

Task* TaskThread::WaitForTask() {
  for (;;) {
    int64_t now = OS::NowMilliseconds();
    OSHeapElem* due = fHeap.Min();
    if (due != nullptr && due->Key() <= now) {
      fHeap.RemoveMin();
      return static_cast<Task*>(due->Object());
    }

    int64_t wait = due != nullptr ? due->Key() - now : 0;
    OS_ASSERT(wait >= 0);
    wait = std::clamp<int64_t>(wait, kMinWaitMs, INT32_MAX);

    OSQueueElem* elem = fTaskQueue.DeQueueBlocking(this, static_cast<int32_t>(wait));
    if (elem != nullptr) return static_cast<Task*>(elem->GetObject());
    if (StopRequested()) return nullptr;
  }
}
