/*
 * Builds a recursive lock on std::mutex by recording the owning thread's id and a depth count;
 * only the owner reads or writes count_. OSCond drops every level with UnlockAll and restores the
 * same depth with RelockAll.
 */
#include "runtime/OSMutex.h"

#include "runtime/OSAssert.h"

bool OSMutex::IsHeldByCurrentThread() const {
  // Relaxed order is enough here: only the calling thread ever stores its own id, so no other
  // thread's store can make this comparison true.
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void OSMutex::Lock() {
  if (IsHeldByCurrentThread()) {
    count_++;
    return;
  }
  mutex_.lock();
  OS_ASSERT(owner_.load(std::memory_order_relaxed) == std::thread::id());
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  count_ = 1;
}

void OSMutex::Unlock() {
  if (!IsHeldByCurrentThread()) return;
  OS_ASSERT(count_ > 0);
  if (--count_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool OSMutex::TryLock() {
  if (IsHeldByCurrentThread()) {
    count_++;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  count_ = 1;
  return true;
}

uint32_t OSMutex::UnlockAll() {
  uint32_t count = count_;
  count_ = 0;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
  return count;
}

void OSMutex::RelockAll(uint32_t count) {
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  count_ = count;
}
