// The process's checker of timeout records: a task that runs every 100 ms and signals
// Timeout to the owner of every record that has run out. In the talk build the period
// adapts: at most 60 s, and up to one second after the earliest armed record falls due
// (a record armed meanwhile is seen at the next pass). Records join and leave its list
// on any thread, under its mutex; the checker walks the list under the same mutex.
#ifndef MERVANE_RUNTIME_TIMEOUTTASKTHREAD_H_
#define MERVANE_RUNTIME_TIMEOUTTASKTHREAD_H_

#include <cstdint>

#include "runtime/IdleTask.h"
#include "runtime/OSMutex.h"
#include "runtime/OSQueue.h"

class TimeoutTask;

class TimeoutTaskThread : public IdleTask {
 public:
  // Period of the checker in milliseconds.
  static constexpr int64_t kCheckPeriodMs = 100;
  // The talk build's longest period, and how late after a due time its pass may come.
  static constexpr int64_t kLongestPeriodMs = 60000;
  static constexpr int64_t kLateMarginMs = 1000;

  TimeoutTaskThread();

  // Creates the process's checker and starts it; later calls do nothing.
  static void StartOnce();

  // Returns the process's checker, or null before StartOnce.
  static TimeoutTaskThread* Instance();

  // Signals every record that is due; returns the time until the next pass.
  int64_t Run() override;

  void Add(TimeoutTask* record);
  void Remove(TimeoutTask* record);

  // Returns once every later pass is ordered after what the caller has done so far.
  void Publish();

 private:
  OSMutex fMutex;
  OSQueue fQueue;
};

#endif  // MERVANE_RUNTIME_TIMEOUTTASKTHREAD_H_
