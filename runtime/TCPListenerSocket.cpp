#include "runtime/TCPListenerSocket.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/OS.h"
#include "runtime/OSAssert.h"
#include "runtime/TimeoutTask.h"

namespace {

constexpr uint32_t kListenReceiveBufferSize = 8192;
constexpr int kSessionSendBufferSize = 8192;
constexpr char kMaxBacklogPath[] = "/proc/sys/net/core/somaxconn";

void WarnV(const char* file, int line, const char* text) {
  std::printf("_WarnV: %s, %d (%s)\n", file, line, text);
  std::fflush(stdout);
}

void SetAcceptedOption(int socket, int level, int option, int value) {
  int result = setsockopt(socket, level, option, &value, sizeof(value));
  OS_ASSERTV(result == 0, OS::LastError());
}

}  // namespace

TCPListenerSocket::TCPListenerSocket() : TCPSocket(nullptr, kNonBlockingSocketType) {
  SetName("TCPListenerSocket");
}

TCPListenerSocket::~TCPListenerSocket() { Close(); }

int TCPListenerSocket::ListenBacklog() {
  // A small queue overflows in a login storm, and each dropped SYN costs the terminal a
  // second before it tries again.
  static const int backlog = [] {
    int value = 0;
    if (FILE* file = std::fopen(kMaxBacklogPath, "re")) {
      if (std::fscanf(file, "%d", &value) != 1) value = 0;
      std::fclose(file);
    }
    return value > 0 ? value : SOMAXCONN;
  }();
  return backlog;
}

OS_Error TCPListenerSocket::OpenAndListen(uint32_t address, uint16_t port) {
  OS_Error err = Open();
  if (err != kOSNoErr) return err;
  SetReuseAddress();
  err = Bind(address, port);
  if (err != kOSNoErr) return err;
  SetReceiveBufferSize(kListenReceiveBufferSize);
  if (listen(fFileDesc, ListenBacklog()) != 0) {
    err = OS::LastError();
    OS_ASSERTV(false, err);
  }
  return err;
}

int TCPListenerSocket::AcceptConnection(sockaddr_in* remote) {
  socklen_t len = sizeof(*remote);
  return accept4(fFileDesc, reinterpret_cast<sockaddr*>(remote), &len, SOCK_CLOEXEC);
}

void TCPListenerSocket::ProcessEvent(uint32_t /*eventBits*/) {
  bool handedOver = false;
  bool paused = false;
  for (int attempt = 0; attempt < kAcceptsPerEvent; ++attempt) {
    sockaddr_in remote{};
    const int socket = AcceptConnection(&remote);
    if (socket != -1) {
      HandOver(socket, remote);
      handedOver = true;
      continue;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) break;
    // That connection went away before it was taken; the next one may be fine.
    if (err == ECONNABORTED || err == EINTR) continue;
    PauseAccepting(err);
    paused = true;
    break;
  }
  // The sessions' timeout records joined the checker while each session was still being
  // built, and a silent peer leaves the checker to wake its session first: let its passes
  // see the hand-overs. The sessions themselves are not touched again, since a socket may
  // already have ended its session.
  if (handedOver) TimeoutTask::PublishToChecker();
  if (!paused) ArmEvent(kEventRead);
}

void TCPListenerSocket::PauseAccepting(int err) {
  const OS_Error code = OSErrorFromErrno(err);
  char text[256];
  if (code == kOSTooManyFiles) {
    // The connection stays pending until the pause is over.
    std::snprintf(text, sizeof(text),
                  "accept error = %d '%s' on socket. Pausing %d ms before accepting again.",
                  code, std::strerror(err), static_cast<int>(kAcceptErrorPauseMs));
  } else {
    // No session is built for a failed accept; a lasting error must not spin this thread.
    std::snprintf(text, sizeof(text), "accept error = %d '%s' on socket. Clean up and continue.",
                  code, std::strerror(err));
  }
  if (code != kOSNoErr) WarnV(__FILE__, __LINE__, text);
  SetIdleTimer(kAcceptErrorPauseMs);
}

void TCPListenerSocket::HandOver(int socket, const sockaddr_in& remote) {
  TCPSocket* session = nullptr;
  Task* task = GetSessionTask(&session);
  OS_ASSERT(task == nullptr || session != nullptr);
  if (task == nullptr || session == nullptr) {
    close(socket);
    if (session != nullptr) session->fState &= ~kConnected;
    if (task != nullptr) task->Signal(TaskEvent::Kill);  // a session without a socket
    return;
  }
  SetAcceptedOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
  SetAcceptedOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetAcceptedOption(socket, SOL_SOCKET, SO_SNDBUF, kSessionSendBufferSize);
  session->Set(socket, &remote);
  session->InitNonBlocking(socket);
  session->SetTask(task);
  if (session->ArmEvent(kEventRead) != kOSNoErr) {
    Refuse(session, task);
    return;
  }
  fRefusing.store(false);
}

void TCPListenerSocket::Refuse(TCPSocket* session, Task* task) {
  // Left open, the connection would wait unanswered until its session timed out.
  session->Close();
  // A session whose socket was never handed over ends without a report.
  session->Set(-1, nullptr);
  task->Signal(TaskEvent::Kill);
  if (fRefusing.exchange(true)) return;
  char text[160];
  std::snprintf(text, sizeof(text),
                "every event id is in use (%u sockets armed): closing new connections until "
                "one is free",
                static_cast<unsigned>(EventContext::kNumEventIds));
  WarnV(__FILE__, __LINE__, text);
}

int64_t TCPListenerSocket::Run() {
  uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) {
    // Waits for a dispatch in progress; after this no event reaches the listener.
    Close();
    return -1;
  }
  TakeEvents();
  ProcessEvent(kEventRead);
  return 0;
}
