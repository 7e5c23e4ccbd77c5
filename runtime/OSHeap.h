// An intrusive binary min-heap keyed by a signed 64-bit value (due times, sequence
// numbers). Objects embed an OSHeapElem; the heap neither owns nor frees them. No locking:
// the owner serialises access.
#ifndef MERVANE_RUNTIME_OSHEAP_H_
#define MERVANE_RUNTIME_OSHEAP_H_

#include <cstdint>

class OSHeap;

class OSHeapElem {
 public:
  explicit OSHeapElem(void* object = nullptr) : object_(object) {}
  OSHeapElem(const OSHeapElem&) = delete;
  OSHeapElem& operator=(const OSHeapElem&) = delete;

  void SetKey(int64_t key) { key_ = key; }
  int64_t Key() const { return key_; }
  void SetObject(void* object) { object_ = object; }
  void* Object() const { return object_; }
  bool IsInHeap() const { return heap_ != nullptr; }

 private:
  friend class OSHeap;

  int64_t key_ = 0;
  void* object_;
  OSHeap* heap_ = nullptr;
};

class OSHeap {
 public:
  // Allocates room for `capacity` slots (at least 2); slot 0 is never used.
  explicit OSHeap(uint32_t capacity);
  OSHeap(const OSHeap&) = delete;
  OSHeap& operator=(const OSHeap&) = delete;
  // Frees the array only.
  ~OSHeap();

  // Returns the number of elements.
  uint32_t CurrentHeapSize() const { return freeIndex_ - 1; }

  // Returns the number of slots of the array.
  uint32_t GetCapacity() const { return capacity_; }

  // Returns the element with the smallest key without removing it, or null when empty.
  OSHeapElem* Min() const { return CurrentHeapSize() > 0 ? heap_[1] : nullptr; }

  // Adds `elem`, doubling the array when it is full. An element already in a heap is an
  // assertion and is not added.
  void Insert(OSHeapElem* elem);

  // Removes and returns the element with the smallest key, or null when empty.
  OSHeapElem* RemoveMin() { return RemoveAt(1); }

  // Removes and returns `elem`, or null when it is not in this heap.
  OSHeapElem* Remove(OSHeapElem* elem);

  // Removes and returns the element in slot `index` (1-based), or null when there is none.
  OSHeapElem* RemoveAt(uint32_t index);

 private:
  void SiftUp(uint32_t index);
  void SiftDown(uint32_t index);
  void Swap(uint32_t a, uint32_t b);

  OSHeapElem** heap_;
  uint32_t freeIndex_ = 1;
  uint32_t capacity_;
};

#endif  // MERVANE_RUNTIME_OSHEAP_H_
