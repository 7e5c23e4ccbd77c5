#include "runtime/TimeoutTaskThread.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "runtime/OS.h"
#include "runtime/OSQueue.h"
#include "runtime/TimeoutTask.h"

namespace {

// Created once and never destroyed: it runs for the life of the process.
std::atomic<TimeoutTaskThread*> gChecker{nullptr};

}  // namespace

void TimeoutTaskThread::StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* checker = new TimeoutTaskThread;
    gChecker.store(checker);
    checker->Signal(TaskEvent::Start);
  });
}

TimeoutTaskThread::TimeoutTaskThread() { SetName("TimeoutTask"); }

TimeoutTaskThread* TimeoutTaskThread::Instance() { return gChecker.load(); }

void TimeoutTaskThread::Add(TimeoutTask* record) {
  OSMutexLocker locker(&fMutex);
  fQueue.Enqueue(&record->fQueueElem);
}

void TimeoutTaskThread::Remove(TimeoutTask* record) {
  OSMutexLocker locker(&fMutex);
  fQueue.Remove(&record->fQueueElem);
}

void TimeoutTaskThread::Publish() {
  // Every pass takes this mutex first, so releasing it hands the caller's writes on.
  OSMutexLocker locker(&fMutex);
}

int64_t TimeoutTaskThread::Run() {
  int64_t period = kCheckPeriodMs;
  if constexpr (MERVANE_TALK_BUILD != 0) period = kLongestPeriodMs;
  {
    OSMutexLocker locker(&fMutex);
    int64_t now = OS::NowMilliseconds();
    for (OSQueueIterator it(&fQueue); !it.IsAtEnd(); it.Next()) {
      auto* record = static_cast<TimeoutTask*>(it.GetCurrent()->GetObject());
      int64_t due = record->fTimeoutAt.load();
      // The due time stays as it is: an expired record signals at every pass.
      if (due > 0 && due <= now) {
        Task* owner = record->fTask.load();
        if (owner != nullptr) owner->Signal(TaskEvent::Timeout);
      } else if constexpr (MERVANE_TALK_BUILD != 0) {
        // The next pass comes up to a second after the earliest record falls due.
        if (due > 0 && record->fTimeoutInterval.load() > 0)
          period = std::min(period, due - now + kLateMarginMs);
      }
    }
  }
  TakeEvents();
  return period;
}
