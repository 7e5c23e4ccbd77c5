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

constexpr int kListenBacklog = 128;
constexpr uint32_t kListenReceiveBufferSize = 8192;
constexpr int kSessionSendBufferSize = 8192;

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

OS_Error TCPListenerSocket::OpenAndListen(uint32_t address, uint16_t port) {
  OS_Error err = Open();
  if (err != kOSNoErr) return err;
  SetReuseAddress();
  err = Bind(address, port);
  if (err != kOSNoErr) return err;
  SetReceiveBufferSize(kListenReceiveBufferSize);
  if (listen(fFileDesc, kListenBacklog) != 0) {
    err = OS::LastError();
    OS_ASSERTV(false, err);
  }
  return err;
}

void TCPListenerSocket::ProcessEvent(uint32_t eventBits) {
  sockaddr_in remote{};
  socklen_t len = sizeof(remote);
  int socket = accept4(fFileDesc, reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC);
  if (socket == -1) {
    HandleAcceptError(errno);
    return;
  }
  HandOver(socket, remote);
  ArmEvent(kEventRead);
}

void TCPListenerSocket::HandleAcceptError(int err) {
  OS_Error code = OSErrorFromErrno(err);
  if (code == kOSWouldBlock) {
    ArmEvent(kEventRead);
    return;
  }

  char text[256];
  if (code == kOSTooManyFiles) {
    // The connection stays pending; accepting resumes when the idle timer fires.
    std::snprintf(text, sizeof(text),
                  "accept error = %d '%s' on socket. Pausing %d ms before accepting again.",
                  code, std::strerror(err), static_cast<int>(kOutOfDescriptorsPauseMs));
    WarnV(__FILE__, __LINE__, text);
    SetIdleTimer(kOutOfDescriptorsPauseMs);
    return;
  }

  std::snprintf(text, sizeof(text), "accept error = %d '%s' on socket. Clean up and continue.",
                code, std::strerror(err));
  WarnV(__FILE__, __LINE__, text);
  TCPSocket* socket = nullptr;
  Task* task = GetSessionTask(&socket);
  if (task != nullptr) task->Signal(TaskEvent::Kill);
  if (socket != nullptr) socket->fState &= ~kConnected;
  // Keep listening: the next connection may well be accepted.
  ArmEvent(kEventRead);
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
  session->ArmEvent(kEventRead);
  // The session's timeout record joined the checker while the session was still being built,
  // and a silent peer leaves the checker to wake it first: let its passes see the handover.
  // The session itself is not touched again, since its socket may already have ended it.
  TimeoutTask::PublishToChecker();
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
