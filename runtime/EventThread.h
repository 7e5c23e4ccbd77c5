// The process's event thread: it waits for readiness of every armed socket, resolves the
// event id in its registry and calls the context's ProcessEvent, one dispatch at a time.
// Created before the first socket and started last at start-up; it ends only when a
// start-up that failed after starting it stops it.
#ifndef MERVANE_RUNTIME_EVENTTHREAD_H_
#define MERVANE_RUNTIME_EVENTTHREAD_H_

#include <cstdint>

#include "runtime/OSRef.h"
#include "runtime/OSThread.h"

class EventContext;

class EventThread : public OSThread {
 public:
  EventThread();

  void Entry() override;

  // Ends the running thread and waits for it, for a start-up that failed after starting
  // it; armed sockets are not served from then on. Leaves the thread running when no
  // descriptor or event id is free to wake it with.
  void Stop();

  // Returns the registry of armed contexts, keyed by the 4 bytes of their event id.
  OSRefRegistry* GetRefTable() { return &fRefTable; }

  // Returns true when called inside `context`'s ProcessEvent on this thread.
  bool IsDispatching(const EventContext* context) const;

 private:
  // Calls ProcessEvent of the context registered under `eventId`; drops the event when
  // none is (the context was closed meanwhile).
  void Dispatch(uint32_t eventId, uint32_t eventBits);

  OSRefRegistry fRefTable;
  const EventContext* fDispatching = nullptr;  // used on this thread only
};

#endif  // MERVANE_RUNTIME_EVENTTHREAD_H_
