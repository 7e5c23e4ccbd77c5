/*
 * Runs a message bus in two builds. In the talk build it is a task that delivers one queued record
 * per run. In the other build it owns a thread that empties the queue every poll and watches the
 * wall clock. Posters put records on incoming_ under incomingMutex_. Delivery copies the handler
 * list of the record's kind under subscriberMutex_ and calls each handler, then frees the record
 * through its deleter. Unsubscribing during a delivery only defers the delete, and the deferred
 * subscriptions are freed once the handler loop is over. Two separate locks let posting go on
 * while handlers run.
 */
#include "Mervane/Core/TLXMessageCenter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "Mervane/Core/TLXLogger.h"

struct TLXSubscription {
  // elem points back at its subscription, so queue iteration recovers it through GetObject.
  explicit TLXSubscription(uint16_t k, TLXMsgHandler h, void* c)
      : elem(this), kind(k), handler(h), context(c) {}
  OSQueueElem elem;
  uint16_t kind;
  TLXMsgHandler handler;
  void* context;
};

struct TLXMessageCenter::Posted {
  // elem points back at its Posted wrapper, which deliver and the destructor recover through
  // GetObject.
  Posted(TLXEventRecord* r, TLXRecordDeleter d, bool m)
      : elem(this), record(r), deleter(d), marker(m) {}
  void free() {
    // A null deleter leaves the record to whoever posted it.
    if (deleter != nullptr) deleter(record);
  }
  OSQueueElem elem;
  TLXEventRecord* record;
  TLXRecordDeleter deleter;
  bool marker;  // delivered to nobody
};

#if MERVANE_TALK_BUILD

TLXMessageCenter* TLXMessageCenter::create() { return instance(); }

TLXMessageCenter* TLXMessageCenter::instance() {
  // Never destroyed: task threads may post until the process ends.
  static TLXMessageCenter* const bus = new TLXMessageCenter();
  return bus;
}

// The pool hands out blocks of exactly one Posted, which enqueue fills with placement new.
TLXMessageCenter::TLXMessageCenter() : pool_(sizeof(Posted)) { SetName("TLXMessageCenter"); }

int64_t TLXMessageCenter::Run() {
  // Pending signals are cleared before the queue is read, so a post that lands after this point
  // signals again.
  TakeEvents();
  OSQueueElem* elem;
  {
    OSMutexLocker lock(&incomingMutex_);
    elem = incoming_.Dequeue();
  }
  // Nothing is queued, so there is nothing to deliver.
  if (elem == nullptr) return 0;
  ForceSameThread();
  // All handlers of the record run now, and the lock is released before the run returns:
  // another task on this thread must never find the bus half-way through a handler list.
  deliver(static_cast<Posted*>(elem->GetObject()));
  OSMutexLocker lock(&incomingMutex_);
  // More records waiting bring the next run kPauseMs later, so records leave one per run at that
  // pace.
  return incoming_.GetLength() > 0 ? kPauseMs : 0;
}

#else

namespace {
std::mutex gInstanceMutex;
TLXMessageCenter* gInstance = nullptr;
}  // namespace

int64_t TLXMessageCenter::systemWallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

TLXMessageCenter* TLXMessageCenter::create() {
  // The global mutex makes concurrent first calls create only one bus.
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) {
    auto* bus = new TLXMessageCenter();
    // A bus without its thread would keep every record: there is none, and a later call
    // tries again.
    if (!bus->Running()) {
      delete bus;
      return nullptr;
    }
    gInstance = bus;
  }
  return gInstance;
}

TLXMessageCenter* TLXMessageCenter::instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

// The thread starts in the constructor; create checks Running afterwards.
TLXMessageCenter::TLXMessageCenter(WallClock clock) : clock_(clock) { Start(); }

TLXMessageCenter::~TLXMessageCenter() {
  // The thread is joined first, so no delivery runs while the queue and lists are emptied below.
  RequestStopAndJoin();
  while (OSQueueElem* elem = incoming_.Dequeue()) {
    Posted* posted = static_cast<Posted*>(elem->GetObject());
    // Records still queued are freed through their deleters without reaching any handler.
    posted->free();
    release(posted);
  }
  for (OSQueue& list : handlers_) {
    while (OSQueueElem* elem = list.Dequeue())
      delete static_cast<TLXSubscription*>(elem->GetObject());
  }
}

void TLXMessageCenter::Entry() {
  while (!StopRequested()) {
    // Each pass empties the whole queue, then sleeps kPollMs, then checks the clock.
    dispatch();
    OSThread::Sleep(kPollMs);
    check_sys_time();
  }
}

#endif

void TLXMessageCenter::post(TLXEventRecord* record, TLXRecordDeleter deleter) {
  enqueue(record, deleter, false);
}

void TLXMessageCenter::postMarker(TLXEventRecord* record, TLXRecordDeleter deleter) {
  enqueue(record, deleter, true);
}

void TLXMessageCenter::enqueue(TLXEventRecord* record, TLXRecordDeleter deleter, bool marker) {
  // Nothing is allocated for a null record, and no deleter runs for it.
  if (record == nullptr) return;
#if MERVANE_TALK_BUILD
  // Placement new into a pool block, matched by the explicit destructor call and pool put in
  // release.
  Posted* posted = new (pool_.get()) Posted(record, deleter, marker);
#else
  Posted* posted = new Posted(record, deleter, marker);
#endif
  {
    OSMutexLocker lock(&incomingMutex_);
    // FIFO enqueue gives delivery in posting order.
    incoming_.Enqueue(&posted->elem);
  }
#if MERVANE_TALK_BUILD
  // Before the task threads run, the bus waits for them.
  Signal(TaskEvent::Read);
#endif
}

void TLXMessageCenter::release(Posted* posted) {
#if MERVANE_TALK_BUILD
  posted->~Posted();
  pool_.put(posted);
#else
  delete posted;
#endif
}

int TLXMessageCenter::subscribe(uint16_t kind, TLXMsgHandler handler, void* context,
                                TLXSubscription** outHandle) {
  if (outHandle == nullptr || kind >= kKindCount) return -1;
  OSMutexLocker lock(&subscriberMutex_);
  TLXSubscription* subscription = new TLXSubscription(kind, handler, context);
  // Appended at the tail, so handlers of one kind are called in subscription order.
  handlers_[kind].Enqueue(&subscription->elem);
  *outHandle = subscription;
  return 0;
}

int TLXMessageCenter::unsubscribe(TLXSubscription** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  OSMutexLocker lock(&subscriberMutex_);
  TLXSubscription* subscription = *handle;
  // A copy of a handle that was unsubscribed already must not reach freed memory.
  if (!isSubscribed(subscription)) return -1;
  handlers_[subscription->kind].Remove(&subscription->elem);
  // A delivery under way may still hold this subscription in snapshot_, so the delete waits until
  // the handler loop ends.
  if (delivering_) {
    removedDuringDelivery_.push_back(subscription);
  } else {
    delete subscription;
  }
  *handle = nullptr;
  return 0;
}

bool TLXMessageCenter::isSubscribed(const TLXSubscription* subscription) {
  for (OSQueue& list : handlers_) {
    for (OSQueueIterator it(&list); !it.IsAtEnd(); it.Next()) {
      if (it.GetCurrent()->GetObject() == subscription) return true;
    }
  }
  return false;
}

#if !MERVANE_TALK_BUILD
// Dequeues one record at a time, so posts made meanwhile, even by handlers, are delivered in the
// same call.
void TLXMessageCenter::dispatch() {
  for (;;) {
    OSQueueElem* elem;
    {
      OSMutexLocker lock(&incomingMutex_);
      elem = incoming_.Dequeue();
    }
    if (elem == nullptr) return;
    deliver(static_cast<Posted*>(elem->GetObject()));
  }
}

#endif

void TLXMessageCenter::deliver(Posted* posted) {
  OSMutexLocker lock(&subscriberMutex_);
  const uint16_t kind = posted->record->kind;
  // Since the queue is FIFO, a marker's deleter runs only after every record posted before it has
  // been handled.
  if (posted->marker) {
    // Delivered to nobody: its deleter is all it asks for.
  } else if (kind >= kKindCount) {
    TLX_LOG(TLXLogger::kWarn, "TLXMessageCenter::dispatch", "drop record of kind %u event %u\n",
            static_cast<unsigned>(kind), static_cast<unsigned>(posted->record->event));
  } else {
    // Handlers subscribed during this delivery are not in the snapshot and first see the next
    // record.
    snapshot_.clear();
    for (OSQueueIterator it(&handlers_[kind]); !it.IsAtEnd(); it.Next()) {
      snapshot_.push_back(static_cast<TLXSubscription*>(it.GetCurrent()->GetObject()));
    }
    delivering_ = true;
    for (TLXSubscription* subscription : snapshot_) {
      // Deferred subscriptions are skipped, so a handler removed by an earlier handler is not
      // called.
      const bool removed = std::find(removedDuringDelivery_.begin(), removedDuringDelivery_.end(),
                                     subscription) != removedDuringDelivery_.end();
      if (!removed) subscription->handler(subscription->context, posted->record);
    }
    delivering_ = false;
    // Deferred subscriptions are freed only after the loop has stopped reading snapshot_.
    for (TLXSubscription* subscription : removedDuringDelivery_) delete subscription;
    removedDuringDelivery_.clear();
  }
  // Every path, including markers and dropped kinds, frees the record and returns its wrapper.
  posted->free();
  release(posted);
}

#if !MERVANE_TALK_BUILD
void TLXMessageCenter::check_sys_time() {
  const int64_t now = clock_();
  // On the first check the current time becomes the baseline, so that check never counts as a
  // jump.
  if (lastSeconds_ == -1) lastSeconds_ = now;
  // An absolute difference, so backward steps count too: from 1000 to 3500, or from 3500 to 1000,
  // gives 2500, over 2400, and the process ends.
  const int64_t jump = now > lastSeconds_ ? now - lastSeconds_ : lastSeconds_ - now;
  if (jump <= kClockJumpLimit) {
    // The baseline follows each accepted reading, so slow drift never adds up to a jump; exactly
    // 2400 still passes.
    lastSeconds_ = now;
    return;
  }
  TLX_LOG(TLXLogger::kInfo, "TLXMessageCenter::check_sys_time",
          "System time is changed. threshold: %d\n", static_cast<int>(kClockJumpLimit));
  OSThread::Sleep(1000);
  // Leave without running static destructors while other threads still use them.
  std::fflush(nullptr);
  _exit(0);
}
#endif

void tlx_postMessage(TLXEventRecord* record, TLXRecordDeleter deleter) {
  TLXMessageCenter* bus = TLXMessageCenter::instance();
  if (bus != nullptr) {
    bus->post(record, deleter);
  } else if (record != nullptr && deleter != nullptr) {
    deleter(record);
  }
}
