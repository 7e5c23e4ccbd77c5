/*
 * Ties a task's timeout record to the process's checker. Construction joins the checker's records
 * and destruction leaves them. SetTimeout and Refresh rewrite the atomic due time that the checker
 * reads.
 */
#include "runtime/TimeoutTask.h"

#include "runtime/OS.h"
#include "runtime/OSAssert.h"
#include "runtime/Task.h"
#include "runtime/TimeoutTaskThread.h"

TimeoutTask::TimeoutTask(Task* task, int64_t ms) : fTask(task), fQueueElem(this) {
  SetTimeout(ms);
  TimeoutTaskThread* checker = TimeoutTaskThread::Instance();
  OS_ASSERT(checker != nullptr);
  if (checker != nullptr) checker->Add(this);
}

TimeoutTask::~TimeoutTask() {
  TimeoutTaskThread* checker = TimeoutTaskThread::Instance();
  if (checker != nullptr) checker->Remove(this);
}

void TimeoutTask::StartChecker() { TimeoutTaskThread::StartOnce(); }

void TimeoutTask::PublishToChecker() {
  TimeoutTaskThread* checker = TimeoutTaskThread::Instance();
  if (checker != nullptr) checker->Publish();
}

void TimeoutTask::SetTimeout(int64_t ms) {
  fTimeoutInterval.store(ms);
  // For example, SetTimeout(5000) at now = 1000 stores a due time of 6000, while SetTimeout(0)
  // stores 0, which marks the record off.
  fTimeoutAt.store(ms == 0 ? 0 : OS::NowMilliseconds() + ms);
}

void TimeoutTask::Refresh() {
  int64_t interval = fTimeoutInterval.load();
  OS_ASSERT(interval > 0);
  fTimeoutAt.store(OS::NowMilliseconds() + interval);
}
