// The scheduler of the scheduled broadcast tasks: one time-ordered heap of the coming
// start, end and preparation points of every planned task; it wakes each task at its point.
// The points are the tasks' own heap elements; the service owns only its heap.
//
// One process-wide instance between create and destroy. addTask and removeTask are called
// on the tasks' threads, create and destroy on a host thread; Run serves at most one point
// per run on its own task thread.
#ifndef MERVANE_CORE_QXSTARTTASK_H_
#define MERVANE_CORE_QXSTARTTASK_H_

#include <cstdint>

#include "runtime/OSHeap.h"
#include "runtime/OSMutex.h"
#include "runtime/Task.h"

class QXBroadcastTask;

class QXStartTask : public Task {
 public:
  static constexpr uint32_t kHeapCapacity = 1024;
  // Low four bits of a point's key; points of one second come in this order.
  static constexpr int64_t kEndPoint = 0;
  static constexpr int64_t kStartPoint = 1;
  static constexpr int64_t kPreparationPoint = 2;
  static constexpr int kOk = 0;
  static constexpr int kAlreadyPlanned = -6;
  static constexpr int kNoScheduler = -1;

  // Creates the service when there is none and starts it. Returns 0.
  static int create();
  // Takes every point out of the heap, ends the service and waits until its task thread
  // has deleted it. Call while task threads run.
  static void destroy();
  // Returns the service, or null outside create .. destroy.
  static QXStartTask* instance();

  // Plans the next run of `task`. Returns 0 (also when it has no next run), -6 when it is
  // planned already, -1 without a service.
  static int addTask(QXBroadcastTask* task);
  // Takes every point of `task` out of the heap; nothing without a service.
  static void removeTask(QXBroadcastTask* task);

  // Returns the number of points in the heap.
  uint32_t plannedPoints();

  int64_t Run() override;

 private:
  QXStartTask();
  ~QXStartTask() override;

  int plan(QXBroadcastTask* task);
  void unplan(QXBroadcastTask* task);
  void serve(OSHeapElem* point);

  OSMutex mutex_;
  OSHeap heap_;
};

#endif  // MERVANE_CORE_QXSTARTTASK_H_
