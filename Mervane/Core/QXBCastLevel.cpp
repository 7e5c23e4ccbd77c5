/*
 * Reports when a terminal gets its first task and when it loses its last, and never queues a task
 * twice. addTerminalTask raises the shared delay_ for each task with a lead time, so terminals
 * added later carry larger delays. All work runs under mutex_.
 */
#include "Mervane/Core/QXBCastLevel.h"

#include <algorithm>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXTaskMsgRecord.h"

namespace {
// Delay units per second of lead time.
constexpr int64_t kDelayUnitsPerSecond = 50;
}  // namespace

bool QXBCastLevel::accepts(const QXBroadcastTask* task) const {
  switch (task->record()->type) {
    case 10: case 11: case 14: case 15: case 21: case 22:
      return false;
    default:
      return true;
  }
}

bool QXBCastLevel::addTerminalTask(uint32_t terminal, QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  QXTerminalTaskQueue* queue = findOrCreateQueue(terminal);
  // The message carries the delay from before this task's step. For example, a lead time of 2 over
  // 4 terminals steps by 25, giving 0, 25, 50 and so on.
  uint16_t saved = delay_;
  const BroadcastTaskRecord* record = task->record();
  if (record->leadTime > 0 && record->terminalCount != 0) {
    // Saturates: a long lead time must not wrap to a short delay.
    int64_t step = record->leadTime * kDelayUnitsPerSecond / record->terminalCount;
    // The sum is taken in 64 bits and capped at 65535.
    delay_ = static_cast<uint16_t>(std::min<int64_t>(delay_ + step, kMaxDelay));
  }
  // A duplicate task returns false with nothing posted or queued; delay_ has already been stepped.
  if (findElem(queue, task) != nullptr) return false;
  // Only the terminal's first task posts the taken message.
  if (queue->tasks.GetLength() == 0) {
    qxPostTaskMsg(task->record(), QXTaskMsg::kTerminalTaken, terminal, saved);
  }
  queue->tasks.Enqueue(new OSQueueElem(task));
  return true;
}

void QXBCastLevel::stopTerminalTask(uint32_t terminal, QXBroadcastTask* task) {
  OSMutexLocker locker(&mutex_);
  QXTerminalTaskQueue* queue = findQueue(terminal);
  if (queue == nullptr) return;
  // Posts only when the task was found and was the last one.
  if (dropTask(queue, task) && queue->tasks.GetLength() == 0) {
    qxPostTaskMsg(task->record(), QXTaskMsg::kTerminalTaken, terminal, 0);
  }
  // An empty queue is deleted even when the task was not in it.
  if (queue->tasks.GetLength() == 0) deleteQueue(queue);
}
