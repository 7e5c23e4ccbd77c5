/*
 * Counts nested locks by the owning thread: only its first lock takes the mutex and records the
 * owner, and the matching last unlock releases it.
 */
#include "RecursiveLock.h"

void RecursiveLock::lock() {
  if (!isHeldByCurrentThread()) {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  ++count_;
}

void RecursiveLock::unlock() {
  if (!isHeldByCurrentThread()) return;
  if (--count_ == 0) {
    // Cleared before the unlock, so it cannot overwrite the id of the next thread to lock.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
}

bool RecursiveLock::isHeldByCurrentThread() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
