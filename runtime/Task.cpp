#include "runtime/Task.h"

#include <atomic>
#include <cstring>

#include "runtime/OSAssert.h"
#include "runtime/OSAtomic.h"
#include "runtime/OSMutexReadWrite.h"
#include "runtime/OSThread.h"
#include "runtime/TaskThread.h"
#include "runtime/TaskThreadGroup.h"

namespace {

constexpr char kLivePrefix[] = "live_";
constexpr size_t kLivePrefixLen = sizeof(kLivePrefix) - 1;

}  // namespace

Task::Task() : fTimerHeapElem(this), fTaskQueueElem(this) {
  fTaskName[0] = '\0';
  SetName("unknown");
}

Task::~Task() {
  TaskThreadGroup::ForgetTask(this);
  OS_ASSERT(!fTaskQueueElem.IsInQueue());
}

void Task::SetName(const char* name) {
  if (name == nullptr) return;
  std::memcpy(fTaskName, kLivePrefix, kLivePrefixLen);
  size_t room = sizeof(fTaskName) - kLivePrefixLen - 1;
  size_t len = strnlen(name, room);
  std::memcpy(fTaskName + kLivePrefixLen, name, len);
  fTaskName[kLivePrefixLen + len] = '\0';
}

bool Task::Valid(const Task* task) {
  if (task == nullptr) return false;
  // The first character turns into 'D' on the deleting thread while others may signal.
  char first = std::atomic_ref<char>(const_cast<char&>(task->fTaskName[0])).load();
  return first == kLivePrefix[0] &&
         std::memcmp(task->fTaskName + 1, kLivePrefix + 1, kLivePrefixLen - 1) == 0;
}

void Task::MarkDeleted() { std::atomic_ref<char>(fTaskName[0]).store('D'); }

void Task::Signal(uint32_t events) {
  if (!Valid(this)) return;
  uint32_t old = AtomicOr(&fEvents, events | TaskEvent::Alive);
  // Queued, running or waiting: the bits are seen at the next run.
  if ((old & TaskEvent::Alive) != 0) return;
  TaskThreadGroup::QueueTask(this);
}

uint32_t Task::TakeEvents() {
  // Bits only arrive meanwhile, so subtracting what was read clears exactly those.
  uint32_t events = AtomicLoad(&fEvents) & ~TaskEvent::Alive;
  if (events != 0) AtomicSub(&fEvents, events);
  return events;
}

void Task::ForceSameThread() {
  auto* thread = dynamic_cast<TaskThread*>(OSThread::Current());
  OS_ASSERT(thread != nullptr);
  fUseThisThread = thread;
}

void Task::GlobalUnlock() {
  if (!fHoldsWriteLock) return;
  fHoldsWriteLock = false;
  fExclusiveRun = false;
  TaskThreadGroup::GetRunLock()->Unlock();
}
