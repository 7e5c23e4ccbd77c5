// The readiness back end: one epoll instance for the process. A socket is armed one shot
// at a time (level-triggered, EPOLLONESHOT); its epoll data is the event id of its context,
// which the event thread resolves in its registry. Any readiness (in, out, hang-up, error)
// is reported as the read bit.
//
// Arming and disarming may be called on any thread; WaitEvent only on the event thread.
#ifndef MERVANE_RUNTIME_EVENTBACKEND_H_
#define MERVANE_RUNTIME_EVENTBACKEND_H_

#include <cstdint>

#include "runtime/OSError.h"

// Requested event bits.
constexpr uint32_t kEventRead = 1;
constexpr uint32_t kEventWrite = 2;

// What a context last armed.
struct EventRequest {
  uint32_t kind = 0;  // 1: a socket
  int socket = -1;
  uint32_t eventId = 0;
  uint32_t eventBits = 0;
};

// Creates the process's epoll instance; later calls do nothing.
void StartEventBackend();

// Arms `request`'s socket for `bits` (kEventRead, kEventWrite or both), one shot; 0
// disarms it. Returns 0 or the runtime code of the failure.
OS_Error WatchEvent(EventRequest* request, uint32_t bits);
OS_Error ModWatchEvent(EventRequest* request, uint32_t bits);

// Removes `socket` from the back end before it is closed.
void UnwatchEvent(int socket);

// Waits for the next readiness and fills `request` with its event id and the read bit.
// Returns 0, or 4 when the wait was interrupted.
OS_Error WaitEvent(EventRequest* request);

#endif  // MERVANE_RUNTIME_EVENTBACKEND_H_
