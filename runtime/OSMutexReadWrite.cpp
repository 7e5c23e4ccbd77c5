/*
 * Guards its counters with a recursive OSMutex and parks readers and writers on separate
 * conditions. Each wait loops until its condition holds, and Unlock chooses which condition to
 * wake.
 */
#include "runtime/OSMutexReadWrite.h"

#include "runtime/OSAssert.h"

void OSMutexReadWrite::LockRead() {
  OSMutexLocker locker(&mutex_);
  waitingReaders_++;
  // Readers yield to a waiting writer, so writers are not starved.
  while (state_ < 0 || waitingWriters_ > 0) readersCond_.Wait(&mutex_, kWaitRoundMs);
  waitingReaders_--;
  state_++;
}

void OSMutexReadWrite::LockWrite() {
  OSMutexLocker locker(&mutex_);
  waitingWriters_++;
  while (state_ != 0) writersCond_.Wait(&mutex_, kWaitRoundMs);
  waitingWriters_--;
  state_ = -1;
}

void OSMutexReadWrite::Unlock() {
  OSMutexLocker locker(&mutex_);
  OS_ASSERT(state_ != 0);
  if (state_ < 0) {
    state_ = 0;
    // The next writer goes before any reader.
    if (waitingWriters_ > 0) {
      writersCond_.Signal();
    } else {
      readersCond_.Broadcast();
    }
  } else if (state_ > 0) {
    if (--state_ == 0) writersCond_.Signal();
  }
}

OS_Error OSMutexReadWrite::TryLockRead() {
  OSMutexLocker locker(&mutex_);
  // LockRead then locks the recursive mutex_ a second time. Its wait would drop every level, but
  // after the check just made it does not wait.
  if (state_ < 0 || waitingWriters_ > 0) return kOSBusy;
  LockRead();
  return kOSNoErr;
}

OS_Error OSMutexReadWrite::TryLockWrite() {
  OSMutexLocker locker(&mutex_);
  // Busy also while a writer waits, so a try never jumps ahead of a queued writer.
  if (state_ != 0 || waitingWriters_ > 0) return kOSBusy;
  LockWrite();
  return kOSNoErr;
}

int32_t OSMutexReadWrite::GetWaitingReaders() {
  OSMutexLocker locker(&mutex_);
  return waitingReaders_;
}

int32_t OSMutexReadWrite::GetWaitingWriters() {
  OSMutexLocker locker(&mutex_);
  return waitingWriters_;
}
