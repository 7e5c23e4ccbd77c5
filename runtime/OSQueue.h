// An intrusive first-in-first-out list: objects embed an OSQueueElem and are linked without
// allocation. The queue neither owns nor frees the objects. No locking: the owner
// serialises access (OSBlockingQueue adds a lock).
#ifndef MERVANE_RUNTIME_OSQUEUE_H_
#define MERVANE_RUNTIME_OSQUEUE_H_

#include <cstdint>

class OSQueue;

class OSQueueElem {
 public:
  explicit OSQueueElem(void* object = nullptr) : object_(object) {}
  OSQueueElem(const OSQueueElem&) = delete;
  OSQueueElem& operator=(const OSQueueElem&) = delete;
  // Asserts that the element is in no queue.
  virtual ~OSQueueElem();

  void SetObject(void* object) { object_ = object; }
  void* GetObject() const { return object_; }
  bool IsInQueue() const { return queue_ != nullptr; }
  // Returns the queue the element is in, or null.
  OSQueue* Queue() const { return queue_; }

 private:
  friend class OSQueue;
  friend class OSQueueIterator;

  OSQueueElem* next_ = nullptr;  // towards the newest end
  OSQueueElem* prev_ = nullptr;  // towards the oldest end
  OSQueue* queue_ = nullptr;
  void* object_;
};

class OSQueue {
 public:
  OSQueue();
  OSQueue(const OSQueue&) = delete;
  OSQueue& operator=(const OSQueue&) = delete;
  // Leaves linked elements as they are.
  ~OSQueue() = default;

  // Links `elem` at the newest end. Nothing happens when it is in this queue already;
  // an element in another queue is an assertion and is left there.
  void Enqueue(OSQueueElem* elem);

  // Unlinks and returns the oldest element, or null when empty.
  OSQueueElem* Dequeue();

  // Unlinks `elem` when it is in this queue; otherwise nothing.
  void Remove(OSQueueElem* elem);

  uint32_t GetLength() const { return length_; }

  // Return the oldest (head) and newest (tail) element, or null when empty.
  OSQueueElem* GetHead() const;
  OSQueueElem* GetTail() const;

 private:
  friend class OSQueueIterator;

  OSQueueElem sentinel_;  // closes the circle
  uint32_t length_ = 0;
};

// Walks a queue from oldest to newest. Takes no lock and does not survive the removal of
// its current element: hold the owner's mutex while iterating.
class OSQueueIterator {
 public:
  OSQueueIterator() = default;
  explicit OSQueueIterator(OSQueue* queue) { Start(queue); }

  // Points the iterator at the oldest element of `queue`.
  void Start(OSQueue* queue);

  OSQueueElem* GetCurrent() const { return current_; }
  bool IsAtEnd() const { return current_ == nullptr; }

  // Moves to the next newer element (null after the newest).
  void Next();

 private:
  OSQueue* queue_ = nullptr;
  OSQueueElem* current_ = nullptr;
};

#endif  // MERVANE_RUNTIME_OSQUEUE_H_
