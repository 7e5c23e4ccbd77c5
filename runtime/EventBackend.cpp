#include "runtime/EventBackend.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "runtime/OS.h"
#include "runtime/OSAssert.h"

namespace {

constexpr int kBatchSize = 64;

struct Backend {
  int epollFd = -1;
  // Events taken by the last wait and not yet handed out; used by the event thread alone.
  epoll_event batch[kBatchSize];
  int batchCount = 0;
  int batchNext = 0;
};

// Never destroyed: the event thread runs until the process ends.
Backend& TheBackend() {
  static Backend* backend = new Backend;
  return *backend;
}

uint32_t EpollEventsFor(uint32_t bits) {
  uint32_t events = EPOLLONESHOT;
  if ((bits & kEventRead) != 0) events |= EPOLLIN;
  if ((bits & kEventWrite) != 0) events |= EPOLLOUT;
  return events;
}

}  // namespace

void StartEventBackend() {
  static std::once_flag once;
  std::call_once(once, [] {
    Backend& backend = TheBackend();
    backend.epollFd = epoll_create1(EPOLL_CLOEXEC);
    OS_ASSERTV(backend.epollFd != -1, OS::LastError());
    if (backend.epollFd == -1) std::exit(-1);  // no readiness without it
  });
}

OS_Error WatchEvent(EventRequest* request, uint32_t bits) { return ModWatchEvent(request, bits); }

OS_Error ModWatchEvent(EventRequest* request, uint32_t bits) {
  StartEventBackend();
  int epollFd = TheBackend().epollFd;
  if (bits == 0) {
    UnwatchEvent(request->socket);
    return kOSNoErr;
  }
  epoll_event event{};
  event.events = EpollEventsFor(bits);
  event.data.u64 = request->eventId;
  // A socket that fired stays in the set, disabled; a new or unwatched one is added.
  if (epoll_ctl(epollFd, EPOLL_CTL_MOD, request->socket, &event) == 0) return kOSNoErr;
  if (errno == ENOENT && epoll_ctl(epollFd, EPOLL_CTL_ADD, request->socket, &event) == 0) {
    return kOSNoErr;
  }
  return OS::LastError();
}

void UnwatchEvent(int socket) {
  StartEventBackend();
  // ENOENT: never armed, or already unwatched.
  epoll_ctl(TheBackend().epollFd, EPOLL_CTL_DEL, socket, nullptr);
}

OS_Error WaitEvent(EventRequest* request) {
  StartEventBackend();
  Backend& backend = TheBackend();
  if (backend.batchNext == backend.batchCount) {
    backend.batchNext = 0;
    backend.batchCount = 0;
    int n = epoll_wait(backend.epollFd, backend.batch, kBatchSize, -1);
    if (n < 0) return errno == EINTR ? kOSInterrupted : OS::LastError();
    backend.batchCount = n;
    if (n == 0) return kOSInterrupted;
  }
  const epoll_event& event = backend.batch[backend.batchNext++];
  request->kind = 1;
  request->socket = -1;
  request->eventId = static_cast<uint32_t>(event.data.u64);
  request->eventBits = kEventRead;
  return kOSNoErr;
}
