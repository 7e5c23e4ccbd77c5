// A read/write mutex that gives writers priority: a reader arriving while a writer waits
// blocks, a releasing writer hands over to the next writer before any reader, and the last
// leaving reader wakes one writer. Not recursive. Thread-safe.
#ifndef MERVANE_RUNTIME_OSMUTEXREADWRITE_H_
#define MERVANE_RUNTIME_OSMUTEXREADWRITE_H_

#include <cstdint>

#include "runtime/OSCond.h"
#include "runtime/OSError.h"
#include "runtime/OSMutex.h"

class OSMutexReadWrite {
 public:
  OSMutexReadWrite() = default;
  OSMutexReadWrite(const OSMutexReadWrite&) = delete;
  OSMutexReadWrite& operator=(const OSMutexReadWrite&) = delete;

  void LockRead();
  void LockWrite();

  // Releases the caller's read or write hold.
  void Unlock();

  // Return 0 with the lock taken, or kOSBusy (16) without waiting.
  OS_Error TryLockRead();
  OS_Error TryLockWrite();

  // Return the number of threads waiting to read or to write.
  int32_t GetWaitingReaders();
  int32_t GetWaitingWriters();

 private:
  // Bound of one wait round; every wait re-checks its condition.
  static constexpr int32_t kWaitRoundMs = 0x0FFFFFFF;

  OSMutex mutex_;
  OSCond readersCond_;
  OSCond writersCond_;
  int32_t state_ = 0;  // active readers when above 0, -1 while a writer holds it
  int32_t waitingWriters_ = 0;
  int32_t waitingReaders_ = 0;
};

// Base of the scoped lockers: releases the held lock on destruction.
class OSMutexReadWriteLocker {
 public:
  OSMutexReadWriteLocker(const OSMutexReadWriteLocker&) = delete;
  OSMutexReadWriteLocker& operator=(const OSMutexReadWriteLocker&) = delete;
  virtual ~OSMutexReadWriteLocker() {
    if (mutex_ != nullptr) mutex_->Unlock();
  }

 protected:
  explicit OSMutexReadWriteLocker(OSMutexReadWrite* mutex) : mutex_(mutex) {}
  OSMutexReadWrite* const mutex_;
};

// Holds `mutex` (may be null: does nothing) for reading for the scope.
class OSMutexReadLocker : public OSMutexReadWriteLocker {
 public:
  explicit OSMutexReadLocker(OSMutexReadWrite* mutex) : OSMutexReadWriteLocker(mutex) {
    if (mutex_ != nullptr) mutex_->LockRead();
  }
};

// Holds `mutex` (may be null: does nothing) for writing for the scope.
class OSMutexWriteLocker : public OSMutexReadWriteLocker {
 public:
  explicit OSMutexWriteLocker(OSMutexReadWrite* mutex) : OSMutexReadWriteLocker(mutex) {
    if (mutex_ != nullptr) mutex_->LockWrite();
  }
};

#endif  // MERVANE_RUNTIME_OSMUTEXREADWRITE_H_
