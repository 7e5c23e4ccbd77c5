#include "runtime/EventContext.h"

#include <fcntl.h>
#include <unistd.h>

#include "runtime/EventThread.h"
#include "runtime/OS.h"
#include "runtime/OSAssert.h"
#include "runtime/OSAtomic.h"
#include "runtime/Task.h"

namespace {

// Event ids run 1025, 1026, ..., 8192, then 1024, 1025, ...
constexpr uint32_t kFirstEventId = 1024;
constexpr uint32_t kLastEventId = 8192;
constexpr uint32_t kNumEventIds = kLastEventId - kFirstEventId + 1;

uint32_t gEventIdCounter = kFirstEventId;

uint32_t NextEventId() {
  for (;;) {
    uint32_t current = AtomicLoad(&gEventIdCounter);
    uint32_t next = current >= kLastEventId ? kFirstEventId : current + 1;
    if (AtomicCompareAndStore(current, next, &gEventIdCounter) != 0) return next;
  }
}

}  // namespace

EventContext::EventContext(int socket, EventThread* thread)
    : fFileDesc(socket), fEventThread(thread) {}

EventContext::~EventContext() {
  if (fCloseOnDestroy) Close();
}

void EventContext::ProcessEvent(uint32_t eventBits) {
  if (fTask != nullptr) fTask->Signal(TaskEvent::Read);
}

void EventContext::InitNonBlocking(int socket) {
  fFileDesc = socket;
  int flags = fcntl(socket, F_GETFL, 0);
  int result = flags == -1 ? -1 : fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  OS_ASSERTV(result != -1, OS::LastError());
}

void EventContext::SetKeyToEventId() {
  fEventIdKey.Set(reinterpret_cast<char*>(&fEventId), sizeof(fEventId));
  fRef.Set(fEventIdKey, this);
}

bool EventContext::RegisterUnderFreeId() {
  // One full cycle of ids: when every id is taken, give up instead of spinning.
  for (uint32_t attempt = 0; attempt < kNumEventIds; attempt++) {
    fEventId = NextEventId();
    SetKeyToEventId();
    if (fEventThread->GetRefTable()->Register(&fRef) == 0) return true;
  }
  fEventId = 0;
  return false;
}

void EventContext::ArmEvent(uint32_t eventBits) {
  // A context without a socket has nothing to arm.
  OS_ASSERT(fFileDesc != -1 && fEventThread != nullptr);
  if (fFileDesc == -1 || fEventThread == nullptr) return;

  OS_Error err;
  if (!fArmedBefore) {
    bool registered = RegisterUnderFreeId();
    OS_ASSERT(registered);
    if (!registered) return;
    fEventReq.kind = 1;
    fEventReq.socket = fFileDesc;
    fEventReq.eventId = fEventId;
    fEventReq.eventBits = eventBits;
    fArmedBefore = true;
    err = WatchEvent(&fEventReq, eventBits);
  } else {
    fEventReq.socket = fFileDesc;
    fEventReq.eventBits = eventBits;
    err = ModWatchEvent(&fEventReq, eventBits);
  }
  OS_ASSERTV(err == kOSNoErr, err);
}

void EventContext::Close() {
  if (fFileDesc != -1) {
    if (fEventId != 0) {
      // Inside its own dispatch the event thread holds one reference: do not wait for it.
      uint32_t heldByCaller = fEventThread->IsDispatching(this) ? 1 : 0;
      fEventThread->GetRefTable()->Unregister(&fRef, heldByCaller);
      UnwatchEvent(fFileDesc);
    }
    int result = close(fFileDesc);
    OS_ASSERTV(result == 0, OS::LastError());
  }
  fFileDesc = -1;
  fEventId = 0;
  fArmedBefore = false;
}

void EventContext::TakeOver(EventContext& other) {
  other.fFileDesc = -1;
  fArmedBefore = other.fArmedBefore;
  fEventId = other.fEventId;
  fEventReq = other.fEventReq;
  fEventReq.socket = fFileDesc;
  if (fEventId != 0) {
    SetKeyToEventId();
    OSRefRegistry* registry = fEventThread->GetRefTable();
    registry->Swap(&fRef);
    // Waits until a dispatch to the other context has returned.
    registry->Unregister(&other.fRef);
  }
  other.fEventId = 0;
  other.fArmedBefore = false;
}
