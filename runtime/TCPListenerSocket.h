// A listening TCP socket that accepts connections on the event thread and hands each one
// to a session task that its subclass makes (GetSessionTask). It is also a task: Kill
// deletes it, and its idle timer resumes accepting after a pause.
//
// ProcessEvent runs on the event thread, or on a task thread after a pause; the listener
// is never armed while paused, so the two never overlap.
#ifndef MERVANE_RUNTIME_TCPLISTENERSOCKET_H_
#define MERVANE_RUNTIME_TCPLISTENERSOCKET_H_

#include <cstdint>

#include "runtime/IdleTask.h"
#include "runtime/TCPSocket.h"

class TCPListenerSocket : public TCPSocket, public IdleTask {
 public:
  // How long accepting pauses when the process is out of descriptors.
  static constexpr int64_t kOutOfDescriptorsPauseMs = 1000;

  TCPListenerSocket();
  // Closes the socket first, so that no dispatch reaches a half-destroyed listener.
  ~TCPListenerSocket() override;

  // Opens, binds (`address`, `port` host order; reusing the address) and listens with a
  // backlog of 128. Returns the first error met. The caller then arms it for read.
  OS_Error OpenAndListen(uint32_t address, uint16_t port);

  // Makes the session task for a new connection and returns it, with its socket through
  // `outSocket`; may return null, which closes the connection.
  virtual Task* GetSessionTask(TCPSocket** outSocket) = 0;

  // Accepts one connection and arms the listener again.
  void ProcessEvent(uint32_t eventBits) override;

  // Kill: closes and deletes the listener. Otherwise (the pause is over) accepts again.
  int64_t Run() override;

 private:
  void HandleAcceptError(int err);
  void HandOver(int socket, const sockaddr_in& remote);
};

#endif  // MERVANE_RUNTIME_TCPLISTENERSOCKET_H_
