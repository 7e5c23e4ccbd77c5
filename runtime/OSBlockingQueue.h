// An OSQueue with a mutex and a condition, for producers on any thread and consumers that
// wait with a time limit. Thread-safe.
#ifndef MERVANE_RUNTIME_OSBLOCKINGQUEUE_H_
#define MERVANE_RUNTIME_OSBLOCKINGQUEUE_H_

#include <cstdint>

#include "runtime/OSCond.h"
#include "runtime/OSMutex.h"
#include "runtime/OSQueue.h"

class OSThread;

class OSBlockingQueue {
 public:
  OSBlockingQueue() = default;
  OSBlockingQueue(const OSBlockingQueue&) = delete;
  OSBlockingQueue& operator=(const OSBlockingQueue&) = delete;

  // Links `elem` at the newest end and wakes a consumer.
  void EnQueue(OSQueueElem* elem);

  // Returns the oldest element, waiting up to `ms` milliseconds (0 or less: no limit)
  // when the queue is empty; null when it is still empty. `thread` is the caller's
  // runtime thread, or null.
  OSQueueElem* DeQueueBlocking(OSThread* thread, int32_t ms);

  // Returns the oldest element without waiting, or null.
  OSQueueElem* DeQueue();

  OSCond* GetCond() { return &cond_; }
  OSQueue* GetQueue() { return &queue_; }

 private:
  OSCond cond_;
  OSMutex mutex_;
  OSQueue queue_;
};

#endif  // MERVANE_RUNTIME_OSBLOCKINGQUEUE_H_
