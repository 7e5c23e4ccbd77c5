/*
 * Keeps a circular doubly linked list through a sentinel element, so Enqueue and Remove relink
 * neighbours without checking for ends. length_ tells an empty queue apart, since the sentinel's
 * links alone cannot.
 */
#include "runtime/OSQueue.h"

#include "runtime/OSAssert.h"

OSQueueElem::~OSQueueElem() { OS_ASSERT(queue_ == nullptr); }

OSQueue::OSQueue() {
  // An empty queue is the sentinel pointing at itself; the first Enqueue then links the element
  // both after and before it.
  sentinel_.next_ = &sentinel_;
  sentinel_.prev_ = &sentinel_;
}

void OSQueue::Enqueue(OSQueueElem* elem) {
  OS_ASSERT(elem != nullptr);
  if (elem == nullptr || elem->queue_ == this) return;
  OS_ASSERT(elem->queue_ == nullptr);
  if (elem->queue_ != nullptr) return;
  // The sentinel's prev_ is the newest element.
  OSQueueElem* newest = sentinel_.prev_;
  elem->prev_ = newest;
  elem->next_ = &sentinel_;
  newest->next_ = elem;
  sentinel_.prev_ = elem;
  elem->queue_ = this;
  length_++;
}

OSQueueElem* OSQueue::Dequeue() {
  if (length_ == 0) return nullptr;
  OSQueueElem* oldest = sentinel_.next_;
  Remove(oldest);
  return oldest;
}

void OSQueue::Remove(OSQueueElem* elem) {
  OS_ASSERT(elem != nullptr && elem != &sentinel_);
  // The queue_ check keeps an element of another queue from being unlinked here and from lowering
  // this queue's count.
  if (elem == nullptr || elem == &sentinel_ || elem->queue_ != this) return;
  elem->prev_->next_ = elem->next_;
  elem->next_->prev_ = elem->prev_;
  elem->next_ = nullptr;
  elem->prev_ = nullptr;
  elem->queue_ = nullptr;
  length_--;
}

OSQueueElem* OSQueue::GetHead() const { return length_ > 0 ? sentinel_.next_ : nullptr; }

OSQueueElem* OSQueue::GetTail() const { return length_ > 0 ? sentinel_.prev_ : nullptr; }

void OSQueueIterator::Start(OSQueue* queue) {
  queue_ = queue;
  current_ = queue != nullptr ? queue->GetHead() : nullptr;
}

void OSQueueIterator::Next() {
  if (current_ == nullptr) return;
  // The tail's next_ is the sentinel, so the walk stops on the tail instead of stepping onto it.
  current_ = current_ == queue_->GetTail() ? nullptr : current_->next_;
}
