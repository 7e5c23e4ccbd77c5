/*
 * Runs the event loop: it waits on the process's epoll back end, looks up each event id in the
 * registry and calls that context's ProcessEvent while the registry pins it; Stop ends the blocked
 * wait by arming an eventfd that is already readable.
 */
#include "runtime/EventThread.h"

#include <sys/eventfd.h>

#include "runtime/EventBackend.h"
#include "runtime/EventContext.h"
#include "runtime/OSAssert.h"

EventThread::EventThread() : fRefTable(1193) { StartEventBackend(); }

bool EventThread::IsDispatching(const EventContext* context) const {
  return OSThread::Current() == this && fDispatching == context;
}

void EventThread::Stop() {
  RequestStop();
  // An always-ready descriptor ends the wait the thread is in.
  const int fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd == -1) return;
  EventContext wake(fd, this);
  if (wake.ArmEvent(kEventRead) != kOSNoErr) return;
  Join();
}

void EventThread::Entry() {
  while (!StopRequested()) {
    EventRequest request;
    OS_Error err;
    do {
      err = WaitEvent(&request);
    } while (err == kOSInterrupted);
    OS_ASSERTV(err == kOSNoErr, err);
    if (err == kOSNoErr && request.eventId != 0) Dispatch(request.eventId, request.eventBits);
    OSThread::Yield();
  }
}

void EventThread::Dispatch(uint32_t eventId, uint32_t eventBits) {
  StrPtrLen key(reinterpret_cast<char*>(&eventId), sizeof(eventId));
  OSRef* ref = fRefTable.Resolve(&key);
  if (ref == nullptr) return;
  auto* context = static_cast<EventContext*>(ref->GetObject());
  // Set around the call so that a Close inside ProcessEvent counts this thread's reference as held
  // and does not wait for itself; Release then unpins the context.
  fDispatching = context;
  context->ProcessEvent(eventBits);
  fDispatching = nullptr;
  fRefTable.Release(ref);
}
