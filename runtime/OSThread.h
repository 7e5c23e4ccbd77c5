// Base class of the runtime's threads. A derived class supplies Entry, the thread body.
//
// The object owns its OS thread. Start, Join and RequestStopAndJoin are called by the
// owner's thread; RequestStop and StopRequested may be called on any thread.
// Deleting the object joins the thread; since a derived part is destroyed first, a derived
// class whose Entry uses its own members calls RequestStopAndJoin in its own destructor.
#ifndef MERVANE_RUNTIME_OSTHREAD_H_
#define MERVANE_RUNTIME_OSTHREAD_H_

#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/OSError.h"

class OSThread {
 public:
  OSThread();
  OSThread(const OSThread&) = delete;
  OSThread& operator=(const OSThread&) = delete;
  virtual ~OSThread();

  // The thread body; the OS thread ends when it returns.
  virtual void Entry() = 0;

  // Creates the OS thread, which makes this object its Current() and runs Entry. Returns 0,
  // or the runtime code of the failure (11 when the system gives no more threads); the
  // object then has no thread and joins at once. Starting a thread twice is an assertion.
  OS_Error Start();

  // Whether Start gave this object a thread that has not been joined yet. For the thread
  // that starts and stops it.
  bool Running() const { return thread_.joinable() && !joined_; }

  void RequestStop() { stopRequested_.store(true); }
  bool StopRequested() const { return stopRequested_.load(); }

  // Waits for the thread to end. A second call is an assertion.
  void Join();

  // Requests the stop and joins, unless already joined.
  void RequestStopAndJoin();

  // Returns the runtime thread object of the calling thread, or null on threads that the
  // runtime did not start.
  static OSThread* Current();

  // Start-up hook kept for the start-up order; the slot is a C++ thread_local.
  static void InitializeThreadLocal();

  // Gives the calling thread an alternate signal stack unless it has one, so that a fatal
  // signal handler still runs after the thread's own stack overflowed. Every thread that
  // Start creates calls it first; the stack is freed when the thread ends.
  static void InstallSignalStack();

  // Sleeps the calling thread for `ms` milliseconds.
  static void Sleep(uint32_t ms);

  // A hook between task runs; the scheduler needs no hint, so it does nothing.
  static void Yield() {}

 private:
  std::atomic<bool> stopRequested_{false};
  bool joined_ = false;
  std::thread thread_;
};

#endif  // MERVANE_RUNTIME_OSTHREAD_H_
