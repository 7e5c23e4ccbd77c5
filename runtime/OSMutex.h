// A recursive mutex: the owner may lock again and must unlock as often as it locked.
// An unlock by a thread that does not own the mutex is ignored. Thread-safe.
#ifndef MERVANE_RUNTIME_OSMUTEX_H_
#define MERVANE_RUNTIME_OSMUTEX_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class OSCond;

class OSMutex {
 public:
  OSMutex() = default;
  OSMutex(const OSMutex&) = delete;
  OSMutex& operator=(const OSMutex&) = delete;

  void Lock();
  void Unlock();

  // Returns true when the caller now holds the mutex (one more level when it owned it).
  bool TryLock();

  // Returns true when the calling thread owns the mutex.
  bool IsHeldByCurrentThread() const;

  // Returns how often the owner holds the mutex; only meaningful to the owner.
  uint32_t LockCount() const { return count_; }

 private:
  friend class OSCond;

  // Used by OSCond::Wait: release every level, then take them back.
  uint32_t UnlockAll();
  void RelockAll(uint32_t count);

  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  uint32_t count_ = 0;
};

// Holds `mutex` (may be null: does nothing) for the scope.
class OSMutexLocker {
 public:
  explicit OSMutexLocker(OSMutex* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) mutex_->Lock();
  }
  ~OSMutexLocker() {
    if (mutex_ != nullptr) mutex_->Unlock();
  }
  OSMutexLocker(const OSMutexLocker&) = delete;
  OSMutexLocker& operator=(const OSMutexLocker&) = delete;

 private:
  OSMutex* const mutex_;
};

#endif  // MERVANE_RUNTIME_OSMUTEX_H_
