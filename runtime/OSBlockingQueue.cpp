/*
 * Guards each OSQueue access with mutex_; EnQueue signals cond_ after unlocking.
 */
#include "runtime/OSBlockingQueue.h"

void OSBlockingQueue::EnQueue(OSQueueElem* elem) {
  {
    OSMutexLocker locker(&mutex_);
    queue_.Enqueue(elem);
  }
  cond_.Signal();
}

OSQueueElem* OSBlockingQueue::DeQueueBlocking(OSThread* thread, int32_t ms) {
  OSMutexLocker locker(&mutex_);
  // One Wait only: a timeout can end it with the queue still empty, and Dequeue then returns null.
  if (queue_.GetLength() == 0) cond_.Wait(&mutex_, ms);
  return queue_.Dequeue();
}

OSQueueElem* OSBlockingQueue::DeQueue() {
  OSMutexLocker locker(&mutex_);
  return queue_.Dequeue();
}
