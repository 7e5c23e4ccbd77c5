/*
 * A binary min-heap of OSHeapElem pointers ordered by key, kept from index 1, so node i has parent
 * i/2 and children 2i and 2i+1. Each element records its heap, which blocks a second insert. The
 * array doubles when full.
 */
#include "runtime/OSHeap.h"

#include <algorithm>

#include "runtime/OSAssert.h"

OSHeap::OSHeap(uint32_t capacity)
    : heap_(nullptr), capacity_(std::max<uint32_t>(capacity, 2)) {
  heap_ = new OSHeapElem*[capacity_]();
}

OSHeap::~OSHeap() { delete[] heap_; }

void OSHeap::Insert(OSHeapElem* elem) {
  OS_ASSERT(elem != nullptr && elem->heap_ == nullptr);
  if (elem == nullptr || elem->heap_ != nullptr) return;
  // Example: with capacity 1024, the insert that finds slots 1 to 1023 full grows the array to
  // 2048.
  if (freeIndex_ == capacity_) {
    uint32_t newCapacity = capacity_ * 2;
    OSHeapElem** grown = new OSHeapElem*[newCapacity]();
    std::copy(heap_, heap_ + freeIndex_, grown);
    delete[] heap_;
    heap_ = grown;
    capacity_ = newCapacity;
  }
  heap_[freeIndex_] = elem;
  elem->heap_ = this;
  SiftUp(freeIndex_);
  freeIndex_++;
}

OSHeapElem* OSHeap::Remove(OSHeapElem* elem) {
  // A linear search by identity; an element not in this heap gives null.
  for (uint32_t i = 1; i < freeIndex_; i++) {
    if (heap_[i] == elem) return RemoveAt(i);
  }
  return nullptr;
}

OSHeapElem* OSHeap::RemoveAt(uint32_t index) {
  if (index == 0 || index >= freeIndex_) return nullptr;
  OSHeapElem* victim = heap_[index];
  OS_ASSERT(victim->heap_ == this);
  victim->heap_ = nullptr;

  // The last element fills the hole and moves up or down to its place.
  uint32_t last = --freeIndex_;
  OSHeapElem* moved = heap_[last];
  heap_[last] = nullptr;
  // Removing the last slot leaves no hole to fill.
  if (index == last) return victim;
  heap_[index] = moved;
  // The filler came from the bottom, so it may be smaller than the hole's parent (sift up) or
  // larger than its new children (sift down).
  if (index > 1 && moved->key_ < heap_[index / 2]->key_) {
    SiftUp(index);
  } else {
    SiftDown(index);
  }
  return victim;
}

void OSHeap::SiftUp(uint32_t index) {
  // An equal key stays below its parent.
  while (index > 1 && heap_[index]->key_ < heap_[index / 2]->key_) {
    Swap(index, index / 2);
    index /= 2;
  }
}

void OSHeap::SiftDown(uint32_t index) {
  for (;;) {
    uint32_t smallest = index;
    uint32_t left = index * 2;
    uint32_t right = left + 1;
    if (left < freeIndex_ && heap_[left]->key_ < heap_[smallest]->key_) smallest = left;
    if (right < freeIndex_ && heap_[right]->key_ < heap_[smallest]->key_) smallest = right;
    if (smallest == index) return;
    Swap(index, smallest);
    index = smallest;
  }
}

void OSHeap::Swap(uint32_t a, uint32_t b) { std::swap(heap_[a], heap_[b]); }
