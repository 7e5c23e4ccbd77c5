#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RecursiveLock.h"

// Runs small periodic jobs on one thread of its own. A job is a plain callback with an
// argument; its result is the delay in milliseconds until its next call.
//
// The scheduler owns its entries and, once started, its thread. The scheduler thread walks
// the list, runs the jobs and frees disabled entries; any thread may add or remove entries.
// A job runs holding only its entry's lock, so removeEntry() waits for a running job of that
// entry to return (a job may remove its own entry).
//
// Between passes the thread sleeps 10 ms. In the talk build it sleeps only until the
// earliest due entry (at least 1 ms, at most 10 ms) and wakes when an entry is added.
class QXSchedule {
 public:
  using Job = int (*)(void* argument);
  // Milliseconds of a monotonic clock.
  using Clock = std::function<uint64_t()>;

  // Milliseconds since an arbitrary start, from CLOCK_MONOTONIC, in 64 bits.
  static uint64_t monotonicMs();

  explicit QXSchedule(Clock clock = monotonicMs);
  QXSchedule(const QXSchedule&) = delete;
  QXSchedule& operator=(const QXSchedule&) = delete;
  // Stops the thread if it runs, then frees every entry.
  virtual ~QXSchedule();

  // Returns the process-wide scheduler; it is never destroyed.
  static QXSchedule& instance();

  // Adds an enabled job, first in the walk, due after `delayMs` (a negative delay counts as 0).
  void addEntry(Job callback, void* argument, int delayMs);
  // Disables every entry with this callback and argument; waits for one that is running.
  // The scheduler thread frees them in its next pass.
  void removeEntry(Job callback, void* argument);

  // One pass: runs every due entry, newest first, and frees disabled entries.
  virtual void runDue();

  // Starts the scheduler thread. Returns 0; a second call starts nothing.
  int start();
  // Stops and joins the scheduler thread; for owners other than the process-wide instance.
  void stop();

  // Returns whole seconds since this scheduler was created.
  uint64_t secondsSinceStart() const;

  // Returns the number of linked entries, disabled ones included.
  size_t entryCount() const;

 private:
  struct Entry;

  void run();
  void unlink(const std::shared_ptr<Entry>& entry);
  // Returns how long the thread may sleep after a pass.
  std::chrono::milliseconds pause() const;

  const Clock clock_;
  const uint64_t startMs_;

  mutable std::mutex listMutex_;
  std::list<std::shared_ptr<Entry>> entries_;  // newest first

  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool added_ = false;  // an entry came while the thread slept (talk build)
  std::thread thread_;
};

// Starts the scheduler thread of `schedule`. Returns -1 for a null scheduler, else 0.
int startScheduleThread(QXSchedule* schedule);
