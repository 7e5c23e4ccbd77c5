/*
 * Runs the process-wide scheduler task. plan turns a task's next run into up to three heap points,
 * each keyed by its second and a point code, and Run, on the scheduler's own thread, takes the
 * earliest due point and signals its task or hands it to the pre-broadcast level. The static entry
 * points take gInstanceMutex before the instance's mutex_, so addTask and removeTask never reach
 * an instance that destroy has already detached. destroy empties the heap, signals Kill and blocks
 * until the destructor, run when the task thread deletes the object, clears gDying.
 */
#include "Mervane/Core/QXStartTask.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBCastLevel.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

constexpr int64_t kIdleMs = 1000;
constexpr int64_t kDueMs = 50;  // points already due follow one another
// Run's wait when the next point is two or more seconds away.
constexpr int64_t kFarMs = 2000;
constexpr int kCodeBits = 4;
constexpr int64_t kCodeMask = (1 << kCodeBits) - 1;

// Guards the instance pointer and the one being deleted; taken before the service's own
// mutex.
std::mutex gInstanceMutex;
std::condition_variable gDeleted;
QXStartTask* gInstance = nullptr;
// The instance that destroy is waiting on; only its destructor clears it, which ends that wait.
QXStartTask* gDying = nullptr;

// The second sits above the low four bits and the code in them, so keys sort by second and then by
// code. For example, second 100 with the start code 1 gives 100*16+1 = 1601.
int64_t pointKey(int64_t seconds, int64_t code) { return (seconds << kCodeBits) | code; }

// Each log line gets its own ctime_r buffer, so threads logging at once share no static text.
struct TimeText {
  char text[32] = "";
  explicit TimeText(int64_t seconds) {
    time_t value = static_cast<time_t>(seconds);
    ctime_r(&value, text);
  }
};

}  // namespace

QXStartTask::QXStartTask() : heap_(kHeapCapacity) {
  SetName("QXStartTask");
  // Signalling Start makes the task run once; after that, each Run return sets the next wait.
  Signal(TaskEvent::Start);
}

int QXStartTask::create() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // A repeated create keeps the existing instance and still returns kOk.
  if (gInstance == nullptr) gInstance = new QXStartTask();
  return kOk;
}

QXStartTask::~QXStartTask() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gDying == this) gDying = nullptr;
  gDeleted.notify_all();
}

void QXStartTask::destroy() {
  std::unique_lock<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) return;
  {
    // The tasks keep their elements; none may point into the heap about to go.
    OSMutexLocker locker(&gInstance->mutex_);
    // The body is empty: each RemoveMin unlinks one point until the heap returns null.
    while (gInstance->heap_.RemoveMin() != nullptr) {
    }
  }
  QXStartTask* dying = gInstance;
  gDying = dying;
  // With gInstance cleared, addTask returns kNoScheduler and removeTask does nothing during the
  // shutdown.
  gInstance = nullptr;
  dying->Signal(TaskEvent::Kill);
  // A shutdown that stops the task threads next must not leave the service behind.
  gDeleted.wait(lock, [dying] { return gDying != dying; });
}

QXStartTask* QXStartTask::instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

int QXStartTask::addTask(QXBroadcastTask* task) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance != nullptr ? gInstance->plan(task) : kNoScheduler;
}

void QXStartTask::removeTask(QXBroadcastTask* task) {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance != nullptr) gInstance->unplan(task);
}

uint32_t QXStartTask::plannedPoints() {
  OSMutexLocker locker(&mutex_);
  return heap_.CurrentHeapSize();
}

int QXStartTask::plan(QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  // The start element being in the heap marks the task as planned; a second plan is refused.
  if (task->startElem_.IsInHeap()) return kAlreadyPlanned;
  int64_t start = task->nextRunTime();
  if (start == -1) return kOk;
  const BroadcastTaskRecord* record = task->record();
  if (task->hasPreparation()) {
    // The preparation point comes leadTime seconds before the start. For example, start 1000 with
    // lead 30 gives key 970*16+2.
    task->prepElem_.SetKey(pointKey(start - record->leadTime, kPreparationPoint));
    heap_.Insert(&task->prepElem_);
  }
  TLX_LOG(TLXLogger::kDebug, "QXStartTask::addTask", "任务:%d 调度执行:%s", task->taskId(),
          TimeText(start).text);
  task->startElem_.SetKey(pointKey(start, kStartPoint));
  heap_.Insert(&task->startElem_);
  // A duration of -1 plans no end point, so the task gets only a start (and a preparation) point.
  if (record->duration == -1) return kOk;
  // A run of no length would end before it starts, the same second, again and again.
  int64_t end = start + (record->duration == 0 ? 1 : record->duration);
  TLX_LOG(TLXLogger::kDebug, "QXStartTask::addTask", "任务:%d 调度结束:%s", task->taskId(),
          TimeText(end).text);
  // For example, start 1000 with duration 0 gives end 1001 and key 1001*16+0 = 16016.
  task->endElem_.SetKey(pointKey(end, kEndPoint));
  heap_.Insert(&task->endElem_);
  return kOk;
}

void QXStartTask::unplan(QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  // Only the elements that plan actually inserted are in the heap, so whichever subset exists is
  // removed.
  for (OSHeapElem* elem : {&task->startElem_, &task->endElem_, &task->prepElem_}) {
    if (elem->IsInHeap()) heap_.Remove(elem);
  }
}

void QXStartTask::serve(OSHeapElem* point) {
  auto* task = static_cast<QXBroadcastTask*>(point->Object());
  // The low bits give the kind of point. Within one second, end points come before start points,
  // and start points before preparation points.
  switch (point->Key() & kCodeMask) {
    case kEndPoint:
      task->Signal(BroadcastTaskEvent::kEnd);
      break;
    case kStartPoint:
      task->Signal(TaskEvent::Start);
      break;
    case kPreparationPoint: {
      QXTaskLevels levels;
      // The QXTaskLevels object holds the levels' shared lock for this scope. Once the broadcast
      // levels are gone, the preparation point is dropped.
      if (levels.available()) levels.preBroadcast()->addTask(task);
      break;
    }
    default:
      break;
  }
}

int64_t QXStartTask::Run() {
  // Kill returns -1, which ends the task; destroy waits for that.
  if ((TakeEvents() & TaskEvent::Kill) != 0) return -1;
  OSMutexLocker locker(&mutex_);
  OSHeapElem* earliest = heap_.Min();
  if (earliest == nullptr) return kIdleMs;
  int64_t now = QXTaskClock::now();
  // An earliest point that is not yet due leaves the heap untouched and checks again in one
  // second.
  if (now < (earliest->Key() >> kCodeBits)) return kIdleMs;
  heap_.RemoveMin();
  // Each run serves one point, and serve runs under mutex_, so plan and unplan on other threads
  // wait for it.
  serve(earliest);

  OSHeapElem* next = heap_.Min();
  if (next == nullptr) return kIdleMs;
  // For example, with now 100: a next point at second 100 gives d 0 and 50 ms, 101 gives 1000 ms,
  // and 105 gives 2000 ms.
  int64_t d = (next->Key() >> kCodeBits) - now;
  if (d <= 0) return kDueMs;
  return d == 1 ? kIdleMs : kFarMs;
}
