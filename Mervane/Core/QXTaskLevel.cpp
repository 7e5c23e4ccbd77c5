/*
 * Implements the per-terminal level. addTask and removeTask expand a task into its terminals
 * through getTerminals. addTerminalTask and stopTerminalTask keep each terminal's queue in table_
 * and its current task, and they send the start and interrupt records through sendTaskMsg. Each
 * step takes mutex_ and the nested calls take it again, which the recursive mutex allows. A
 * terminal's queue is created with its first task and deleted once its last element goes. Queue
 * elements are freed here; the tasks never are.
 */
#include "Mervane/Core/QXTaskLevel.h"

#include <ctime>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXTaskClock.h"
#include "Mervane/Core/QXTaskMsgRecord.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

// ctime text of "now" for the log lines, with its own buffer.
struct NowText {
  char text[32] = "";
  // Reading the task clock keeps the logged time in step with the scheduler's "now", including
  // under a test source.
  NowText() {
    time_t now = static_cast<time_t>(QXTaskClock::now());
    ctime_r(&now, text);
  }
};

// The talk build logs each step on a terminal at INFO; the other build logs the records it
// posts (sendTaskMsg) at DEBUG.
#if MERVANE_TALK_BUILD
#define TERMINAL_LOG(function, text, ...) \
  TLX_LOG(TLXLogger::kInfo, "QXBroadcastLevel::" function, text __VA_OPT__(, ) __VA_ARGS__)
#else
// An empty expansion evaluates none of the arguments, so no NowText is built outside the talk
// build.
#define TERMINAL_LOG(function, text, ...)
#endif

}  // namespace

// The terminal table has kBuckets (32) buckets.
QX_LEVEL_BASE::QX_LEVEL_BASE() : table_(kBuckets) {}

// Deleting a bucket's head queue also removes it from the table, so GetBucket returns the next one
// until the bucket is empty.
QX_LEVEL_BASE::~QX_LEVEL_BASE() {
  OSMutexLocker locker(&mutex_);
  for (uint32_t bucket = 0; bucket < table_.GetTableSize(); bucket++) {
    while (QXTerminalTaskQueue* queue = table_.GetBucket(bucket)) deleteQueue(queue);
  }
}

int QXTaskLevel::addTask(QXBroadcastTask* task) {
  // The accepts check runs before the lock, so a refused task never touches the table.
  if (task == nullptr || !accepts(task)) return kNotAccepted;
  const uint32_t* terminals = nullptr;
  uint32_t count = 0;
  OSMutexLocker locker(&mutex_);
  getTerminals(task, &terminals, &count);
  // With no terminals, nothing is queued, yet releaseTerminals is still called and the result is
  // kOk.
  if (terminals == nullptr || count == 0) {
    releaseTerminals(terminals);
    return kOk;
  }
  delay_ = 1;
  // A terminal that already holds the task returns false and is skipped; the result is still kOk.
  for (uint32_t i = 0; i < count; i++) addTerminalTask(terminals[i], task);
  releaseTerminals(terminals);
  return kOk;
}

int QXTaskLevel::removeTask(QXBroadcastTask* task) {
  if (task == nullptr || !accepts(task)) return kNotAccepted;
  const uint32_t* terminals = nullptr;
  uint32_t count = 0;
  OSMutexLocker locker(&mutex_);
  getTerminals(task, &terminals, &count);
  for (uint32_t i = 0; terminals != nullptr && i < count; i++) stopTerminalTask(terminals[i], task);
  releaseTerminals(terminals);
  return kOk;
}

bool QXTaskLevel::addTerminalTask(uint32_t terminal, QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  QXTerminalTaskQueue* queue = findOrCreateQueue(terminal);
  if (findElem(queue, task) != nullptr) return false;
  QXBroadcastTask* current = queue->current;
  // With nothing playing, the new task starts at once.
  if (current == nullptr) {
    TERMINAL_LOG("addTerminalTask", "任务:%d 启动 term:%d %s", task->record()->id, terminal,
                 NowText().text);
    sendTaskMsg(QXTaskMsg::kStarted, task->record(), terminal);
    queue->current = task;
  } else if (task->outranks(current->record())) {
    TERMINAL_LOG("addTerminalTask", "任务:%d 中断 term:%d %s", current->record()->id, terminal,
                 NowText().text);
    sendTaskMsg(QXTaskMsg::kStopped, current->record(), terminal);
    TERMINAL_LOG("addTerminalTask", "任务:%d 中断启动 term:%d %s", task->record()->id, terminal,
                 NowText().text);
    sendTaskMsg(QXTaskMsg::kStarted, task->record(), terminal);
    queue->current = task;
  }
  // The element is appended in each of the three cases, so a waiting task can be chosen later by
  // chooseCurrent.
  auto* elem = new OSQueueElem(task);
  queue->tasks.Enqueue(elem);
  TERMINAL_LOG("addTerminalTask", "add task[%p], elem[%p]\r\n", static_cast<void*>(task),
               static_cast<void*>(elem));
  return true;
}

void QXTaskLevel::stopTerminalTask(uint32_t terminal, QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  QXTerminalTaskQueue* queue = findQueue(terminal);
  if (queue == nullptr) return;
#if MERVANE_TALK_BUILD
  if (OSQueueElem* elem = findElem(queue, task); elem != nullptr) {
    TERMINAL_LOG("stopTerminalTask", "remove task[%p], elem[%p]\r\n",
                 static_cast<void*>(task), static_cast<void*>(elem));
  }
#endif
  // A task that is not playing leaves silently: only a log line, and only when it was queued.
  if (queue->current != task) {
    if (dropTask(queue, task)) {
#if MERVANE_TALK_BUILD
      TERMINAL_LOG("stopTerminalTask", "任务:%d 排队停止 term:%d %s", task->taskId(), terminal,
                   NowText().text);
#else
      TLX_LOG(TLXLogger::kDebug, "QXTaskLevel::stopTerminalTask", "任务:%d 排队停止 term:%d %s",
              task->taskId(), terminal, NowText().text);
#endif
    }
  } else {
    TERMINAL_LOG("stopTerminalTask", "任务:%d 当前停止 term:%d %s", task->record()->id, terminal,
                 NowText().text);
    sendTaskMsg(QXTaskMsg::kStopped, task->record(), terminal);
    dropTask(queue, task);
    // For example, with A playing and B and C waiting, stopping A picks the higher-ranked of B and
    // C, or B when neither outranks the other.
    queue->current = chooseCurrent(queue);
    if (queue->current != nullptr) {
      TERMINAL_LOG("stopTerminalTask", "任务:%d 恢复启动 term:%d %s",
                   queue->current->record()->id, terminal, NowText().text);
      sendTaskMsg(QXTaskMsg::kStarted, queue->current->record(), terminal);
    }
  }
  // An empty queue is deleted here, so the queue pointer must not be used after this line.
  if (queue->tasks.GetLength() == 0) deleteQueue(queue);
}

bool QXTaskLevel::accepts(const QXBroadcastTask*) const { return true; }

bool QXTaskLevel::holds(uint32_t terminal, const QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  QXTerminalTaskQueue* queue = findQueue(terminal);
  return queue != nullptr && findElem(queue, task) != nullptr;
}

QXBroadcastTask* QXTaskLevel::currentTask(uint32_t terminal) {
  OSMutexLocker locker(&mutex_);
  QXTerminalTaskQueue* queue = findQueue(terminal);
  return queue != nullptr ? queue->current : nullptr;
}

// The array belongs to the record, so the releaseTerminals call that follows each use does nothing
// here.
void QXTaskLevel::getTerminals(const QXBroadcastTask* task, const uint32_t** terminals,
                               uint32_t* count) {
  *terminals = task->record()->terminals;
  *count = task->record()->terminalCount;
}

void QXTaskLevel::releaseTerminals(const uint32_t*) {}

void QXTaskLevel::sendTaskMsg(uint16_t code, BroadcastTaskRecord* record, uint32_t terminal) {
  // In the talk build the terminal steps have already logged, so only the post below runs.
  if (MERVANE_TALK_BUILD) {
    // logged by the terminal steps
  } else if (code == QXTaskMsg::kStopped) {
    TLX_LOG(TLXLogger::kDebug, "QXTaskLevel::sendTaskMsg", "任务:%d [%s] 中断 term:%d %s",
            record->id, record->name, terminal, NowText().text);
  } else if (code == QXTaskMsg::kStarted) {
    TLX_LOG(TLXLogger::kDebug, "QXTaskLevel::sendTaskMsg", "任务:%d [%s] 启动 term:%d %s",
            record->id, record->name, terminal, NowText().text);
  }
  // The record is posted in every build, with the default delay 0.
  qxPostTaskMsg(record, code, terminal);
}

QXTerminalTaskQueue* QXTaskLevel::findQueue(uint32_t terminal) {
  QXTerminalKey key(terminal);
  return table_.Map(&key);
}

QXTerminalTaskQueue* QXTaskLevel::findOrCreateQueue(uint32_t terminal) {
  QXTerminalTaskQueue* queue = findQueue(terminal);
  if (queue == nullptr) {
    queue = new QXTerminalTaskQueue(terminal);
    table_.Add(queue);
  }
  return queue;
}

void QXTaskLevel::deleteQueue(QXTerminalTaskQueue* queue) {
  table_.Remove(queue);
  while (OSQueueElem* elem = queue->tasks.Dequeue()) delete elem;
  delete queue;
}

OSQueueElem* QXTaskLevel::findElem(QXTerminalTaskQueue* queue, const QXBroadcastTask* task) {
  for (OSQueueIterator it(&queue->tasks); !it.IsAtEnd(); it.Next()) {
    if (it.GetCurrent()->GetObject() == task) return it.GetCurrent();
  }
  return nullptr;
}

bool QXTaskLevel::dropTask(QXTerminalTaskQueue* queue, const QXBroadcastTask* task) {
  OSQueueElem* elem = findElem(queue, task);
  if (elem == nullptr) return false;
  queue->tasks.Remove(elem);
  delete elem;
  return true;
}

QXBroadcastTask* QXTaskLevel::chooseCurrent(QXTerminalTaskQueue* queue) {
  QXBroadcastTask* best = nullptr;
  for (OSQueueIterator it(&queue->tasks); !it.IsAtEnd(); it.Next()) {
    auto* task = static_cast<QXBroadcastTask*>(it.GetCurrent()->GetObject());
    // Only a strict outranks replaces best, so among equal ranks the earliest queued task stays;
    // an empty queue gives null.
    if (best == nullptr || task->outranks(best->record())) best = task;
  }
  return best;
}
