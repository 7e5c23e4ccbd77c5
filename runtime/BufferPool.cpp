/*
 * Hands out buffers from a mutex-guarded free list and allocates a new header-plus-buffer block
 * only when the list is empty; the two helpers convert between a block's queue-element header and
 * the buffer kHeaderSize bytes behind it.
 */
#include "runtime/BufferPool.h"

#include <new>

#include "runtime/OSAssert.h"

namespace {

char* BufferOf(OSQueueElem* header) {
  return reinterpret_cast<char*>(header) + BufferPool::kHeaderSize;
}

OSQueueElem* HeaderOf(void* buffer) {
  return reinterpret_cast<OSQueueElem*>(static_cast<char*>(buffer) - BufferPool::kHeaderSize);
}

}  // namespace

BufferPool::BufferPool(size_t bufferSize) : fBufferSize(bufferSize) {}

BufferPool::~BufferPool() {
  while (OSQueueElem* header = fFree.Dequeue()) {
    // Each header was built with placement new, so its destructor runs explicitly before the raw
    // block goes back through operator delete.
    header->~OSQueueElem();
    ::operator delete(header);
  }
}

void* BufferPool::get() {
  OSMutexLocker locker(&fMutex);
  if (OSQueueElem* header = fFree.Dequeue()) return header->GetObject();
  // The program's allocation operators decide what running out of memory does.
  void* block = ::operator new(kHeaderSize + fBufferSize);
  fCount++;
  auto* header = new (block) OSQueueElem();
  header->SetObject(BufferOf(header));
  return header->GetObject();
}

void BufferPool::put(void* buffer) {
  OS_ASSERT(buffer != nullptr);
  if (buffer == nullptr) return;
  OSMutexLocker locker(&fMutex);
  fFree.Enqueue(HeaderOf(buffer));
}

uint32_t BufferPool::BufferCount() {
  OSMutexLocker locker(&fMutex);
  return fCount;
}
