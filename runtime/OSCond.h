// A condition built on an auto-reset event: a signal that nobody waits for is remembered
// (once) and lets the next Wait return at once. It keeps no predicate, so callers loop on
// their own condition. Thread-safe.
#ifndef MERVANE_RUNTIME_OSCOND_H_
#define MERVANE_RUNTIME_OSCOND_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

class OSMutex;

class OSCond {
 public:
  OSCond() = default;
  OSCond(const OSCond&) = delete;
  OSCond& operator=(const OSCond&) = delete;

  // Wakes one waiter, or lets the next Wait return at once when nobody waits.
  void Signal();

  // Wakes every thread waiting at this moment.
  void Broadcast();

  // Releases `mutex` (held once by the caller), waits for a signal or `ms` milliseconds
  // (0 or less: no limit), and takes `mutex` again. `mutex` may be null.
  void Wait(OSMutex* mutex, int32_t ms = 0);

  // Returns the number of threads waiting now.
  uint32_t GetNumWaiters();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;  // the event is set and nobody has taken it
  uint32_t waiters_ = 0;    // threads inside Wait
  uint32_t wakeups_ = 0;    // signals handed to waiters, not yet taken
};

#endif  // MERVANE_RUNTIME_OSCOND_H_
