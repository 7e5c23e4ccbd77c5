/*
 * Keeps one-shot timers keyed by a caller's handle: each is a heap element ordered by due time
 * plus a table entry that finds it by handle, and mutex_ guards both so they change together. add
 * and remove wake the task; Run reads the wall clock, posts an expiry record for the earliest
 * timer once due, drops it, and returns the delay until its next run.
 */
#include "Mervane/Core/QXTaskNotify.h"

#include "Mervane/Core/TLXMessageCenter.h"

namespace {
constexpr int64_t kIdleMs = 1000;
constexpr int64_t kDueMs = 50;      // timers already due run out one by one
constexpr int64_t kFarMs = 2000;
}  // namespace

QXTaskNotify::QXTaskNotify(OSClock::WallSource wall)
    : wall_(wall), heap_(kHeapCapacity), table_(kBuckets) {}

QXTaskNotify::~QXTaskNotify() { clear(); }

int QXTaskNotify::add(uint32_t handle, int64_t due) {
  {
    OSMutexLocker locker(&mutex_);
    QXHandleKey key(handle);
    // Checked before anything is allocated, so a taken handle leaves the existing timer as it was.
    if (table_.Map(&key) != nullptr) return kHandleTaken;
    auto* elem = new OSHeapElem(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    elem->SetKey(due);
    heap_.Insert(elem);
    table_.Add(new QXHandleRef(elem, handle));
  }
  Signal(TaskEvent::Idle);
  return kOk;
}

int QXTaskNotify::remove(uint32_t handle) {
  {
    OSMutexLocker locker(&mutex_);
    QXHandleKey key(handle);
    QXHandleRef* ref = table_.Map(&key);
    if (ref == nullptr) return kNoTimer;
    dropLocked(ref);
  }
  Signal(TaskEvent::Idle);
  return kOk;
}

void QXTaskNotify::clear() {
  OSMutexLocker locker(&mutex_);
  for (uint32_t bucket = 0; bucket < table_.GetTableSize(); bucket++) {
    while (QXHandleRef* ref = table_.GetBucket(bucket)) dropLocked(ref);
  }
}

uint32_t QXTaskNotify::count() {
  OSMutexLocker locker(&mutex_);
  return heap_.CurrentHeapSize();
}

void QXTaskNotify::dropLocked(QXHandleRef* ref) {
  heap_.Remove(ref->elem());
  table_.Remove(ref);
  delete ref->elem();
  delete ref;
}

int64_t QXTaskNotify::nextDelayLocked(int64_t now) const {
  OSHeapElem* next = heap_.Min();
  if (next == nullptr) return kIdleMs;
  // d is in seconds while the result is in milliseconds: d <= 0 gives 50, d == 1 gives 1000,
  // anything larger gives 2000; e.g. due 105, now 103 gives 2000.
  int64_t d = next->Key() - now;
  if (d <= 0) return kDueMs;
  return d == 1 ? kIdleMs : kFarMs;
}

int64_t QXTaskNotify::Run() {
  if ((TakeEvents() & TaskEvent::Kill) != 0) return -1;
  OSMutexLocker locker(&mutex_);
  OSHeapElem* earliest = heap_.Min();
  if (earliest == nullptr) return kIdleMs;
  int64_t now = wall_();
  if (now < earliest->Key()) return kIdleMs;

  auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(earliest->Object()));
  auto* record = new QXTimerExpiryRecord();
  record->kind = kKind;
  record->event = kExpiredEvent;
  record->handle = handle;
  tlx_postMessage(record, &tlxDeleteRecord<QXTimerExpiryRecord>);
  QXHandleKey key(handle);
  // add always makes both entries, so the earliest handle is in the table. Only one timer expires
  // per run; others already due follow at 50 ms steps.
  dropLocked(table_.Map(&key));
  return nextDelayLocked(now);
}
