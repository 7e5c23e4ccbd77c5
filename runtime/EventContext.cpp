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
uint32_t gEventIdCounter = EventContext::kFirstEventId;

uint32_t NextEventId() {
  for (;;) {
    uint32_t current = AtomicLoad(&gEventIdCounter);
    uint32_t next =
        current >= EventContext::kLastEventId ? EventContext::kFirstEventId : current + 1;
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

OS_Error EventContext::ArmEvent(uint32_t eventBits) {
  // A context without a socket has nothing to arm.
  OS_ASSERT(fFileDesc != -1 && fEventThread != nullptr);
  if (fFileDesc == -1 || fEventThread == nullptr) return kOSBadSocket;

  if (fArmedBefore) {
    fEventReq.socket = fFileDesc;
    fEventReq.eventBits = eventBits;
    OS_Error err = ModWatchEvent(&fEventReq, eventBits);
    OS_ASSERTV(err == kOSNoErr, err);
    return err;
  }
  // Many peers can take every id; the owner learns it and gives up the socket.
  if (!RegisterUnderFreeId()) return kOSTooManyFiles;
  fEventReq.kind = 1;
  fEventReq.socket = fFileDesc;
  fEventReq.eventId = fEventId;
  fEventReq.eventBits = eventBits;
  // Set first: once watched, the dispatch may close this context on the event thread.
  fArmedBefore = true;
  OS_Error err = WatchEvent(&fEventReq, eventBits);
  if (err != kOSNoErr) {
    fArmedBefore = false;
    UnregisterId();
  }
  return err;
}

void EventContext::UnregisterId() {
  fEventThread->GetRefTable()->Unregister(&fRef);
  fEventId = 0;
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
