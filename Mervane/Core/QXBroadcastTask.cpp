#include "Mervane/Core/QXBroadcastTask.h"

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBCastLevel.h"
#include "Mervane/Core/QXBroadcastLevel.h"
#if !MERVANE_TALK_BUILD
#include "Mervane/Core/QXCaptureLevel.h"
#endif
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskCalendar.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/QXTaskMsgRecord.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

// The task's log lines; those of the talk build carry no name field.
#if MERVANE_TALK_BUILD
namespace TaskText {
constexpr char kSchedule[] = "任务:%d 调度\r\n";
constexpr char kExec[] = "任务:%d 执行 %s";
constexpr char kStop[] = "任务:%d 结束 %s";
constexpr char kUpdate[] = "任务:%d 更新\r\n";
constexpr char kUpdateFailed[] = "任务:%d 更新失败\r\n";
}  // namespace TaskText
#define TASK_LOG(level, function, text, record, ...) \
  TLX_LOG(level, function, text, (record)->id __VA_OPT__(, ) __VA_ARGS__)
#else
namespace TaskText {
constexpr char kSchedule[] = "任务:%d [%s] 调度\r\n";
constexpr char kExec[] = "任务:%d [%s] 执行 %s";
constexpr char kStop[] = "任务:%d [%s] 结束 %s";
constexpr char kUpdate[] = "任务:%d [%s] 更新\r\n";
constexpr char kUpdateFailed[] = "任务:%d [%s] 更新失败\r\n";
}  // namespace TaskText
#define TASK_LOG(level, function, text, record, ...) \
  TLX_LOG(level, function, text, (record)->id, (record)->name __VA_OPT__(, ) __VA_ARGS__)
#endif

// Every task from construction to the start of its destructor, so that stopAllTasks also
// reaches a task that is between two registrations; and the count of tasks whose
// destructor has not finished, which it waits for.
std::mutex gGoneMutex;
std::condition_variable gGone;
std::set<QXBroadcastTask*> gTasks;
uint32_t gLiveTasks = 0;

struct TimeText {
  char text[32] = "";
  explicit TimeText(int64_t seconds) {
    time_t value = static_cast<time_t>(seconds);
    ctime_r(&value, text);
  }
};

bool contains(const uint32_t* terminals, uint16_t count, uint32_t terminal) {
  for (uint16_t i = 0; i < count; i++) {
    if (terminals[i] == terminal) return true;
  }
  return false;
}

// Brings `level` from the terminal set of `current` to that of `next`.
void moveTerminals(QXTaskLevel* level, QXBroadcastTask* task, const BroadcastTaskRecord& current,
                   const BroadcastTaskRecord& next) {
  OSMutexLocker locker(level->mutex());
  for (uint16_t i = 0; i < next.terminalCount; i++) {
    if (!contains(current.terminals, current.terminalCount, next.terminals[i])) {
      level->addTerminalTask(next.terminals[i], task);
    }
  }
  for (uint16_t i = 0; i < current.terminalCount; i++) {
    if (!contains(next.terminals, next.terminalCount, current.terminals[i])) {
      level->stopTerminalTask(current.terminals[i], task);
    }
  }
}

}  // namespace

QXBroadcastTask::QXBroadcastTask(BroadcastTaskRecord* record)
    : startElem_(this), endElem_(this), prepElem_(this), record_(record), taskId_(record->id) {
  SetName("BroadcastTask");
  {
    std::lock_guard<std::mutex> lock(gGoneMutex);
    gTasks.insert(this);
    gLiveTasks++;
  }
  if (!registerRecord(record)) Signal(TaskEvent::Kill);
}

QXBroadcastTask::~QXBroadcastTask() {
  {
    std::lock_guard<std::mutex> lock(gGoneMutex);
    gTasks.erase(this);
  }
  if (registered_) table()->Unregister(&ref_);
  QXStartTask::removeTask(this);
  {
    OSMutexLocker locker(&mutex_);
    if (registered_) {
      finish();
      qxHandBackRecord(record_);
    }
    BroadcastTaskRecord* pending = takePending();
    if (pending != nullptr && pending != record_) handBackIfFree(pending);
  }
  std::lock_guard<std::mutex> lock(gGoneMutex);
  gLiveTasks--;
  gGone.notify_all();
}

OSRefRegistry* QXBroadcastTask::table() {
  static OSRefRegistry registry(kTableBuckets);
  return &registry;
}

StrPtrLen QXBroadcastTask::keyOf(BroadcastTaskRecord* record, char (&storage)[sizeof(void*)]) {
  std::memcpy(storage, &record, sizeof(record));
  return StrPtrLen(storage, sizeof(storage));
}

bool QXBroadcastTask::registerRecord(BroadcastTaskRecord* record) {
  ref_.Set(keyOf(record, keyBytes_), this);
  registered_ = table()->Register(&ref_) == 0;
  return registered_;
}

void QXBroadcastTask::handBackIfFree(BroadcastTaskRecord* record) {
  char storage[sizeof(void*)];
  StrPtrLen key = keyOf(record, storage);
  OSRef* owner = table()->Resolve(&key);
  if (owner != nullptr) {
    table()->Release(owner);  // another task reports on it and hands it back
    return;
  }
  qxHandBackRecord(record);
}

void QXBroadcastTask::setPendingRecord(BroadcastTaskRecord* record) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (pending_ != nullptr && pending_ != record && pending_ != record_) handBackIfFree(pending_);
  pending_ = record;
}

BroadcastTaskRecord* QXBroadcastTask::takePending() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return std::exchange(pending_, nullptr);
}

void QXBroadcastTask::setRunning(bool running) {
  running_.store(running);
  record_->running = running ? 1 : 0;
}

int64_t QXBroadcastTask::nextRunTime() {
  return QXTaskCalendar::nextRunTime(*record_, QXTaskClock::now());
}

bool QXBroadcastTask::outranks(const BroadcastTaskRecord* other) const {
  if (other->type == kCaptureType) {
    return record_->type != kCaptureType || record_->priority < other->priority;
  }
  return record_->priority < other->priority;
}

int QXBroadcastTask::planningResult() {
  OSMutexLocker locker(&mutex_);
  return planning_;
}

bool QXBroadcastTask::hasPreparation() const { return record_->type == 1 || record_->type == 13; }

void QXBroadcastTask::stopAllTasks() {
  std::unique_lock<std::mutex> lock(gGoneMutex);
  // A task leaves the set under this lock before its destructor goes on, so each one
  // signalled here is still whole.
  for (QXBroadcastTask* task : gTasks) task->Signal(TaskEvent::Kill);
  gGone.wait(lock, [] { return gLiveTasks == 0; });
}

int64_t QXBroadcastTask::Run() {
  uint32_t events = TakeEvents();
  if (registered_) {
    OSMutexLocker locker(&mutex_);
    if ((events & BroadcastTaskEvent::kRecordUpdate) != 0) updateTask();
#if MERVANE_TALK_BUILD
    // A disabled record takes nothing but record updates; Kill still ends the task.
    if (record_->enabled == 0) {
      TLX_LOG(TLXLogger::kInfo, "QXBroadcastTask::Run", "BroadcastTask is disabled\r\n");
      return (events & TaskEvent::Kill) != 0 ? -1 : 0;
    }
#endif
    if ((events & BroadcastTaskEvent::kTerminalSet) != 0 && record_->enabled != 0) {
      applyTerminalSet();
    }
    if ((events & (TaskEvent::Timeout | BroadcastTaskEvent::kEnd)) != 0) schedule();
    if ((events & TaskEvent::Start) != 0 && record_->enabled != 0) execTask();
    if ((events & BroadcastTaskEvent::kFinish) != 0) finish();
  }
  return (events & TaskEvent::Kill) != 0 ? -1 : 0;
}

void QXBroadcastTask::schedule() {
  TASK_LOG(TLXLogger::kInfo, "QXBroadcastTask::schedule", TaskText::kSchedule, record_);
  QXStartTask::removeTask(this);
  stopTask();
  int result = QXStartTask::addTask(this);
  if (result == QXStartTask::kAlreadyPlanned) {
    planning_ = kPlanExists;
    TLX_LOG(TLXLogger::kWarn, "QXBroadcastTask::schedule", "BroadcastTask schedule exist\r\n");
  } else if (result != QXStartTask::kOk) {
    planning_ = kPlanError;
    TLX_LOG(TLXLogger::kWarn, "QXBroadcastTask::schedule", "BroadcastTask schedule error\r\n");
  } else {
    planning_ = kPlanned;
    TLX_LOG(TLXLogger::kInfo, "QXBroadcastTask::schedule", "BroadcastTask schedule ok\r\n");
  }
}

void QXBroadcastTask::execTask() {
  // The talk build keeps the run flag in the record only, and starts a run once.
  if (MERVANE_TALK_BUILD && record_->running != 0) return;
  int64_t now = QXTaskClock::now();
  TASK_LOG(TLXLogger::kInfo, "QXBroadcastTask::execTask", TaskText::kExec, record_,
           TimeText(now).text);
  setRunning(true);
  record_->lastRun = now;
  qxPostTaskMsg(record_, QXTaskMsg::kStarted, QXTaskMsg::kWholeTask);

  QXTaskLevels levels;
  if (!levels.available()) {
    TLX_LOG(TLXLogger::kWarn, "QXBroadcastTask::execTask",
            "任务:%d [%s] started without task levels\r\n", record_->id, record_->name);
    return;
  }
  int index = QXTaskLevels::levelIndex(record_->type);
#if MERVANE_TALK_BUILD
  levels.preBroadcast()->addTask(this);  // refuses the types it does not take
#else
  if (index == 0) levels.preBroadcast()->addTask(this);
  levels.capture()->addTask(this);
#endif
  levels.broadcast(index)->addTask(this);
}

void QXBroadcastTask::stopTask() {
  const bool running = MERVANE_TALK_BUILD ? record_->running != 0 : running_.load();
  if (!running) {
    leavePreBroadcast();  // a preparation point may have taken the terminals
    return;
  }
  TASK_LOG(TLXLogger::kInfo, "QXBroadcastTask::stopTask", TaskText::kStop, record_,
           TimeText(QXTaskClock::now()).text);
  setRunning(false);
  if (MERVANE_TALK_BUILD) record_->lastRun = 0;
  {
    QXTaskLevels levels;
    if (levels.available()) {
      int index = QXTaskLevels::levelIndex(record_->type);
#if MERVANE_TALK_BUILD
      levels.preBroadcast()->removeTask(this);
#else
      if (index == 0) levels.preBroadcast()->removeTask(this);
      levels.capture()->removeTask(this);
#endif
      levels.broadcast(index)->removeTask(this);
    }
  }
  qxPostTaskMsg(record_, QXTaskMsg::kStopped, QXTaskMsg::kWholeTask);
}

void QXBroadcastTask::leavePreBroadcast() {
  if (!hasPreparation()) return;
  QXTaskLevels levels;
  if (levels.available()) levels.preBroadcast()->removeTask(this);
}

void QXBroadcastTask::finish() {
  stopTask();
  qxPostTaskMsg(record_, QXTaskMsg::kFinished, QXTaskMsg::kWholeTask);
}

void QXBroadcastTask::updateTask() {
  BroadcastTaskRecord* next = nullptr;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_ == nullptr) return;
    TASK_LOG(TLXLogger::kInfo, "QXBroadcastTask::updateTask", TaskText::kUpdate, record_);
    // Terminal changes of a running task go through the terminal-set update.
    if (isRunning() && pending_->enabled != 0) return;
    next = std::exchange(pending_, nullptr);
  }
  QXStartTask::removeTask(this);
  stopTask();  // a disabled record ends the run before it takes over
  // Waits for every holder of the entry; none of them waits for this task's mutex.
  table()->Unregister(&ref_);
  registered_ = false;

  BroadcastTaskRecord* old = record_;
  if (!registerRecord(next)) {
    // The new record is another task's: keep ours so that it is handed back once.
    TASK_LOG(TLXLogger::kWarn, "QXBroadcastTask::updateTask", TaskText::kUpdateFailed, old);
    registerRecord(old);
    Signal(TaskEvent::Kill);
    return;
  }
  next->running = old->running;
  next->id = taskId_;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    record_ = next;
  }
  if (old != next) qxHandBackRecord(old);
}

void QXBroadcastTask::applyTerminalSet() {
  BroadcastTaskRecord* next = takePending();
  if (next == nullptr || next == record_) return;
  BroadcastTaskRecord* current = record_;
  {
    QXTaskLevels levels;
    // A preparation point reads the terminals on the scheduler's thread under the
    // pre-broadcast level's mutex: the levels and the record take the new set as one step
    // under it, and the old array is handed back only afterwards.
    OSMutexLocker locker(levels.available() ? levels.preBroadcast()->mutex() : nullptr);
    if (levels.available()) moveLevels(levels, *current, *next);
    std::swap(current->terminals, next->terminals);
    current->terminalCount = next->terminalCount;
    std::swap(current->extraLong, next->extraLong);
    current->extraShort = next->extraShort;
  }
  qxHandBackRecord(next);
}

void QXBroadcastTask::moveLevels(const QXTaskLevels& levels, const BroadcastTaskRecord& current,
                                 const BroadcastTaskRecord& next) {
  QXBCastLevel* pre = levels.preBroadcast();
  int index = QXTaskLevels::levelIndex(current.type);
  if (isRunning()) {
    // The pre-broadcast level holds the task when execTask could put it there.
    if (MERVANE_TALK_BUILD ? pre->accepts(this) : index == 0) {
      moveTerminals(pre, this, current, next);
    }
    moveTerminals(levels.broadcast(index), this, current, next);
  } else if (hasPreparation()) {
    // Prepared but not started: the taken terminals follow the new set.
    bool prepared = false;
    for (uint16_t i = 0; i < current.terminalCount && !prepared; i++) {
      prepared = pre->holds(current.terminals[i], this);
    }
    if (prepared) moveTerminals(pre, this, current, next);
  }
}
