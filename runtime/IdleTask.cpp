/*
 * Forwards each idle-timer request of an IdleTask to the one process-wide IdleTaskThread. When
 * that thread has not been created, the call reports an assertion and does nothing.
 */
#include "runtime/IdleTask.h"

#include "runtime/IdleTaskThread.h"
#include "runtime/OSAssert.h"

// The heap element refers back to this task, so the thread can signal it when the timer fires.
IdleTask::IdleTask() : fIdleElem(this) { SetName("IdleTask"); }

bool IdleTask::StartIdleTimerThread() { return IdleTaskThread::StartOnce(); }

void IdleTask::StopIdleTimerThread() { IdleTaskThread::Stop(); }

IdleTask::~IdleTask() {
  IdleTaskThread* thread = IdleTaskThread::Instance();
  OS_ASSERT(thread != nullptr);
  if (thread != nullptr) thread->CancelTimeout(this);
}

void IdleTask::SetIdleTimer(int64_t ms) {
  IdleTaskThread* thread = IdleTaskThread::Instance();
  OS_ASSERT(thread != nullptr);
  if (thread != nullptr) thread->SetIdleTimer(this, ms);
}

void IdleTask::CancelTimeout() {
  IdleTaskThread* thread = IdleTaskThread::Instance();
  OS_ASSERT(thread != nullptr);
  if (thread != nullptr) thread->CancelTimeout(this);
}
