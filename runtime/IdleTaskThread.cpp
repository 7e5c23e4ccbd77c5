#include "runtime/IdleTaskThread.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "runtime/IdleTask.h"
#include "runtime/OS.h"
#include "runtime/OSAssert.h"

namespace {

// Created once and never destroyed: the thread runs until the process ends, unless a
// start-up that failed stops it. Without its thread the object still takes timers; they
// never fire.
std::atomic<IdleTaskThread*> gIdleThread{nullptr};

}  // namespace

bool IdleTaskThread::StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* thread = new IdleTaskThread;
    gIdleThread.store(thread);
    thread->Start();
  });
  return gIdleThread.load()->Running();
}

void IdleTaskThread::Stop() {
  IdleTaskThread* thread = gIdleThread.load();
  if (thread == nullptr || !thread->Running()) return;
  thread->RequestStop();
  // The condition keeps the signal until the thread waits, so it cannot miss it.
  thread->fCond.Signal();
  thread->Join();
}

IdleTaskThread::IdleTaskThread() : fHeap(1024) {}

IdleTaskThread* IdleTaskThread::Instance() { return gIdleThread.load(); }

void IdleTaskThread::SetIdleTimer(IdleTask* task, int64_t ms) {
  {
    OSMutexLocker locker(&fMutex);
    if (task->fIdleElem.IsInHeap()) return;
    task->fIdleElem.SetKey(OS::NowMilliseconds() + ms);
    fHeap.Insert(&task->fIdleElem);
  }
  fCond.Signal();
}

void IdleTaskThread::CancelTimeout(IdleTask* task) {
  OS_ASSERT(task != nullptr);
  if (task == nullptr) return;
  OSMutexLocker locker(&fMutex);
  fHeap.Remove(&task->fIdleElem);
}

void IdleTaskThread::Entry() {
  OSMutexLocker locker(&fMutex);
  while (!StopRequested()) {
    if (fHeap.CurrentHeapSize() == 0) fCond.Wait(&fMutex, 0);

    int64_t now = OS::NowMilliseconds();
    while (fHeap.Min() != nullptr && fHeap.Min()->Key() <= now) {
      OSHeapElem* elem = fHeap.RemoveMin();
      OS_ASSERT(elem->Object() != nullptr);
      static_cast<IdleTask*>(elem->Object())->Signal(TaskEvent::Idle);
    }
    if (fHeap.Min() == nullptr) continue;

    int64_t wait = fHeap.Min()->Key() - now;
    OS_ASSERT(wait > 0);
    fCond.Wait(&fMutex, static_cast<int32_t>(std::clamp<int64_t>(wait, 1, INT32_MAX)));
  }
}
