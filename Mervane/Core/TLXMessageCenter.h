// The core's message bus. Sessions, tasks and services on any thread post event records; one
// bus thread hands each record, in posting order, to every handler subscribed to its kind,
// in subscription order, and then frees it through the deleter posted with it.
//
// The bus owns its thread, its subscriptions and every record from its post on. post,
// subscribe and unsubscribe may be called on any thread, the bus thread (a handler) included;
// handlers run on the bus thread while the subscriber lock is held. The wall clock is checked
// every 10 ms: a jump of more than 2400 s ends the process with code 0.
#ifndef MERVANE_CORE_TLXMESSAGECENTER_H_
#define MERVANE_CORE_TLXMESSAGECENTER_H_

#include <cstdint>
#include <vector>

#include "Mervane/Core/TLXEventRecord.h"
#include "runtime/OSMutex.h"
#include "runtime/OSQueue.h"
#include "runtime/OSThread.h"

// A subscription; its address is the handle given to the subscriber.
struct TLXSubscription;

class TLXMessageCenter final : public OSThread {
 public:
  static constexpr uint16_t kKindCount = 16;
  static constexpr int64_t kClockJumpLimit = 2400;  // seconds
  static constexpr uint32_t kPollMs = 10;

  // Returns whole seconds since 1970.
  using WallClock = int64_t (*)();
  static int64_t systemWallSeconds();

  // Creates the process's bus once (later calls return it); its thread starts at once.
  static TLXMessageCenter* create();
  // Returns the process's bus, or null before create.
  static TLXMessageCenter* instance();

  // Builds the handler lists and starts the bus thread. `clock` is the wall clock that the
  // jump check reads.
  explicit TLXMessageCenter(WallClock clock = &systemWallSeconds);
  // Stops and joins the bus thread, then frees the records still queued and every
  // subscription.
  ~TLXMessageCenter() override;

  // Queues `record` for delivery; the bus frees it with `deleter` afterwards (a null deleter
  // leaves it to the poster). A null record is ignored.
  void post(TLXEventRecord* record, TLXRecordDeleter deleter);
  // Queues a record of a type derived from TLXEventRecord that was allocated with new.
  template <class Record>
  void post(Record* record) {
    post(record, &tlxDeleteRecord<Record>);
  }

  // Subscribes `handler` to records of `kind`. Returns 0 and the handle in *outHandle, or -1
  // when outHandle is null or kind >= 16.
  int subscribe(uint16_t kind, TLXMsgHandler handler, void* context, TLXSubscription** outHandle);
  // Removes the subscription in *handle and clears it. Returns 0, or -1 when handle is null
  // or does not hold a current subscription.
  int unsubscribe(TLXSubscription** handle);

  // Delivers every queued record, oldest first. Called by the bus thread.
  void dispatch();
  // Ends the process with code 0 when the wall clock moved by more than 2400 s since the
  // last check. Called by the bus thread after each 10-ms pause.
  void check_sys_time();

 private:
  struct Posted;

  void Entry() override;
  void deliver(Posted* posted);
  bool isSubscribed(const TLXSubscription* subscription);

  const WallClock clock_;
  int64_t lastSeconds_ = -1;  // -1 until the first check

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

// Posts `record` on the process's bus (freed there with `deleter`). Without a bus the
// record is freed at once.
void tlx_postMessage(TLXEventRecord* record, TLXRecordDeleter deleter);

#endif  // MERVANE_CORE_TLXMESSAGECENTER_H_
