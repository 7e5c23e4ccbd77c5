// A pool of fixed-size buffers for recurring small allocations. A buffer is one heap block:
// a queue-element header and the buffer right behind it. A pool only grows, to the largest
// number of its buffers in use at one time; a buffer put back is handed out again.
//
// get and put may be called on any thread; the pool's mutex covers the free list and the
// count. Destroying the pool frees the buffers that are back in it.
#ifndef MERVANE_RUNTIME_BUFFERPOOL_H_
#define MERVANE_RUNTIME_BUFFERPOOL_H_

#include <cstddef>
#include <cstdint>

#include "runtime/OSMutex.h"
#include "runtime/OSQueue.h"

class BufferPool {
 public:
  // Bytes in front of each buffer: the queue element, rounded up so that every buffer is
  // aligned for any type.
  static constexpr size_t kHeaderSize =
      (sizeof(OSQueueElem) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
      alignof(std::max_align_t);

  explicit BufferPool(size_t bufferSize);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  // Frees the buffers that are back in the pool; buffers still out stay allocated.
  ~BufferPool();

  // Returns a buffer of BufferSize bytes: the oldest one put back, else a new one.
  void* get();
  // Gives back `buffer`, which must come from this pool's get.
  void put(void* buffer);

  size_t BufferSize() const { return fBufferSize; }
  // Returns how many buffers the pool has made.
  uint32_t BufferCount();

 private:
  OSMutex fMutex;
  OSQueue fFree;
  const size_t fBufferSize;
  uint32_t fCount = 0;
};

#endif  // MERVANE_RUNTIME_BUFFERPOOL_H_
