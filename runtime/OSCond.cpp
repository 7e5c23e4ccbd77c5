#include "runtime/OSCond.h"

#include <chrono>

#include "runtime/OSAssert.h"
#include "runtime/OSMutex.h"

void OSCond::Signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiters_ > wakeups_) {
    wakeups_++;
    cv_.notify_all();
  } else {
    signalled_ = true;
  }
}

void OSCond::Broadcast() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiters_ > wakeups_) {
    wakeups_ = waiters_;
    cv_.notify_all();
  }
}

uint32_t OSCond::GetNumWaiters() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_;
}

void OSCond::Wait(OSMutex* mutex, int32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (signalled_) {
    // The event was set while nobody waited: take it and return at once.
    signalled_ = false;
    return;
  }

  // Counted as a waiter before the caller's mutex is released, so that a Broadcast right
  // after the release reaches this thread.
  waiters_++;
  uint32_t held = 0;
  if (mutex != nullptr) {
    bool owned = mutex->IsHeldByCurrentThread();
    OS_ASSERT(owned);
    if (owned) {
      // A recursively held mutex would stay locked through the wait and deadlock the
      // signaller: report it, and release every level for the wait.
      OS_ASSERT(mutex->LockCount() == 1);
      held = mutex->UnlockAll();
    }
  }

  auto woken = [this] { return wakeups_ > 0; };
  if (ms <= 0) {
    cv_.wait(lock, woken);
  } else {
    cv_.wait_for(lock, std::chrono::milliseconds(ms), woken);
  }
  if (wakeups_ > 0) wakeups_--;
  waiters_--;
  lock.unlock();

  if (held > 0) mutex->RelockAll(held);
}
