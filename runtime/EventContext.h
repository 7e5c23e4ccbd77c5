// A socket bound to the task it wakes. The owner arms it one shot at a time; when the
// socket becomes ready, the event thread calls ProcessEvent, which signals Read to the
// bound task. After draining the socket (reading until it would block) the owner arms it
// again.
//
// The context belongs to its owner's thread: ArmEvent, Close and TakeOver are called there
// (a listener also re-arms itself on the event thread). ProcessEvent runs on the event
// thread while the context is pinned in the event thread's registry, so Close on another
// thread waits until the dispatch has returned.
#ifndef MERVANE_RUNTIME_EVENTCONTEXT_H_
#define MERVANE_RUNTIME_EVENTCONTEXT_H_

#include <cstdint>

#include "runtime/EventBackend.h"
#include "runtime/OSError.h"
#include "runtime/OSRef.h"
#include "runtime/StrPtrLen.h"

class EventThread;
class Task;

class EventContext {
 public:
  // `socket` may be -1 (none). Closes the socket on destruction.
  EventContext(int socket, EventThread* thread);
  EventContext(const EventContext&) = delete;
  EventContext& operator=(const EventContext&) = delete;
  virtual ~EventContext();

  // Called on the event thread when the armed socket is ready. The base signals Read to
  // the bound task; `eventBits` is always kEventRead.
  virtual void ProcessEvent(uint32_t eventBits);

  // Binds the task that ProcessEvent signals (null: none).
  void SetTask(Task* task) { fTask = task; }

  // Stores `socket` and switches it to non-blocking mode.
  void InitNonBlocking(int socket);

  // Asks for one notification when the socket is ready for `eventBits` (kEventRead,
  // kEventWrite or both; 0 disarms). The first arming gives the context its event id.
  // Returns 0, kOSTooManyFiles when every event id is taken (kNumEventIds sockets are
  // armed), or the back end's error; a first arming that fails leaves the context unarmed.
  OS_Error ArmEvent(uint32_t eventBits);

  // How many contexts can be armed at once: the event ids run 1024 to 8192.
  static constexpr uint32_t kFirstEventId = 1024;
  static constexpr uint32_t kLastEventId = 8192;
  static constexpr uint32_t kNumEventIds = kLastEventId - kFirstEventId + 1;

  // Unregisters the context (waiting for a dispatch on another thread to end) and closes
  // the socket. Safe inside this context's own ProcessEvent.
  void Close();

  // Takes over `other`'s registration once the caller has taken its socket.
  void TakeOver(EventContext& other);

  int GetSocketFD() const { return fFileDesc; }
  // Returns the event id, 0 until the first arming.
  uint32_t GetEventId() const { return fEventId; }

 protected:
  int fFileDesc;
  Task* fTask = nullptr;

 private:
  // Registers the context under a free event id; false when every id is taken.
  bool RegisterUnderFreeId();
  // Leaves the registry again after a first arming that failed.
  void UnregisterId();
  void SetKeyToEventId();

  EventRequest fEventReq;
  OSRef fRef;
  uint32_t fEventId = 0;
  StrPtrLen fEventIdKey;
  EventThread* fEventThread;
  bool fArmedBefore = false;
  bool fCloseOnDestroy = true;
};

#endif  // MERVANE_RUNTIME_EVENTCONTEXT_H_
