// The core's message bus. Sessions, tasks and services on any thread post event records; the
// bus hands each record, in posting order, to every handler subscribed to its kind, in
// subscription order, and then frees it through the deleter posted with it.
//
// The bus owns its subscriptions and every record from its post on. post, subscribe and
// unsubscribe may be called on any thread, the bus's own (a handler) included; handlers run
// on the bus's thread while the subscriber lock is held.
//
// Flashdeck: the bus owns a thread that delivers every 10 ms and checks the wall clock; a
// jump of more than 2400 s ends the process with code 0.
// Flashdeck-talk: the bus is one process-wide task, never destroyed, with 10 handler lists.
// Each run delivers one record to all its handlers and releases the lock before it returns;
// the next record follows 10 ms later. Queue elements come from the bus's buffer pool.
#ifndef MERVANE_CORE_TLXMESSAGECENTER_H_
#define MERVANE_CORE_TLXMESSAGECENTER_H_

#include <cstdint>
#include <vector>

#include "Mervane/Core/TLXEventRecord.h"
#include "runtime/OSMutex.h"
#include "runtime/OSQueue.h"
#if MERVANE_TALK_BUILD
#include "runtime/BufferPool.h"
#include "runtime/Task.h"
#else
#include "runtime/OSThread.h"
#endif

// A subscription; its address is the handle given to the subscriber.
struct TLXSubscription;

#if MERVANE_TALK_BUILD
class TLXMessageCenter final : public Task {
 public:
  static constexpr uint16_t kKindCount = 10;
  static constexpr int64_t kPauseMs = 10;  // between two records

  // Return the process's bus, created on first use and never destroyed.
  static TLXMessageCenter* create();
  static TLXMessageCenter* instance();

  // Delivers the oldest record to all its handlers. Called by a task thread.
  int64_t Run() override;
#else
class TLXMessageCenter final : public OSThread {
 public:
  static constexpr uint16_t kKindCount = 16;
  static constexpr int64_t kClockJumpLimit = 2400;  // seconds
  static constexpr uint32_t kPollMs = 10;

  // Returns whole seconds since 1970.
  using WallClock = int64_t (*)();
  static int64_t systemWallSeconds();

  // Creates the process's bus once (later calls return it); its thread starts at once.
  // Returns null, with no bus made, when the thread cannot start.
  static TLXMessageCenter* create();
  // Returns the process's bus, or null before create.
  static TLXMessageCenter* instance();

  // Builds the handler lists and starts the bus thread (nothing is delivered when it
  // cannot start). `clock` is the wall clock that the jump check reads.
  explicit TLXMessageCenter(WallClock clock = &systemWallSeconds);
  // Stops and joins the bus thread, then frees the records still queued and every
  // subscription.
  ~TLXMessageCenter() override;

  // Delivers every queued record, oldest first. Called by the bus thread.
  void dispatch();
  // Ends the process with code 0 when the wall clock moved by more than 2400 s since the
  // last check. Called by the bus thread after each 10-ms pause.
  void check_sys_time();
#endif

  // Queues `record` for delivery; the bus frees it with `deleter` afterwards (a null deleter
  // leaves it to the poster). A null record is ignored.
  void post(TLXEventRecord* record, TLXRecordDeleter deleter);
  // Queues a record of a type derived from TLXEventRecord that was allocated with new.
  template <class Record>
  void post(Record* record) {
    post(record, &tlxDeleteRecord<Record>);
  }
  // Queues `record` behind everything posted so far; no handler sees it, and the bus frees
  // it with `deleter` when it reaches the head of the queue.
  void postMarker(TLXEventRecord* record, TLXRecordDeleter deleter);

  // Subscribes `handler` to records of `kind`. Returns 0 and the handle in *outHandle, or -1
  // when outHandle is null or kind >= kKindCount.
  int subscribe(uint16_t kind, TLXMsgHandler handler, void* context, TLXSubscription** outHandle);
  // Removes the subscription in *handle and clears it. Returns 0, or -1 when handle is null
  // or does not hold a current subscription.
  int unsubscribe(TLXSubscription** handle);

 private:
  struct Posted;

#if MERVANE_TALK_BUILD
  TLXMessageCenter();
  ~TLXMessageCenter() override = default;
#else
  void Entry() override;
#endif
  void enqueue(TLXEventRecord* record, TLXRecordDeleter deleter, bool marker);
  void deliver(Posted* posted);
  void release(Posted* posted);
  bool isSubscribed(const TLXSubscription* subscription);

#if MERVANE_TALK_BUILD
  BufferPool pool_;  // queue elements of posted records
#else
  const WallClock clock_;
  int64_t lastSeconds_ = -1;  // -1 until the first check
#endif

  OSMutex subscriberMutex_;  // guards the handler lists and every delivery
  OSQueue handlers_[kKindCount];
  // Delivery works on a snapshot of one handler list, so a handler may subscribe or
  // unsubscribe; subscriptions removed meanwhile are freed after the delivery.
  std::vector<TLXSubscription*> snapshot_;
  std::vector<TLXSubscription*> removedDuringDelivery_;
  bool delivering_ = false;

  OSMutex incomingMutex_;  // guards incoming_
  OSQueue incoming_;
};

#endif  // MERVANE_CORE_TLXMESSAGECENTER_H_
