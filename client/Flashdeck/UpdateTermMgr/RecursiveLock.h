#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// A lock that its owning thread may take again; it is released when every lock has been
// matched by an unlock. An unlock by a thread that does not own it is ignored.
// Any thread may call any operation. Meets BasicLockable, so std::lock_guard works.
class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock();
  void unlock();

  // Returns true when the calling thread holds the lock.
  bool isHeldByCurrentThread() const;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  uint32_t count_ = 0;  // only the owner touches it
};
