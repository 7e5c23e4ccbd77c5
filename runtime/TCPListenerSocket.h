// A listening TCP socket that accepts connections on the event thread and hands each one
// to a session task that its subclass makes (GetSessionTask). It is also a task: Kill
// deletes it, and its idle timer resumes accepting after a pause (out of descriptors, or an
// accept error that no retry at once would cure).
//
// ProcessEvent runs on the event thread, or on a task thread after a pause; the listener
// is never armed while paused, so the two never overlap.
#ifndef MERVANE_RUNTIME_TCPLISTENERSOCKET_H_
#define MERVANE_RUNTIME_TCPLISTENERSOCKET_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "runtime/IdleTask.h"
#include "runtime/TCPSocket.h"

class TCPListenerSocket : public TCPSocket, public IdleTask {
 public:
  // How long accepting pauses after an accept error (out of descriptors, out of memory...).
  static constexpr int64_t kAcceptErrorPauseMs = 1000;
  // Connections accepted per readiness event at most; a storm is taken in batches of this.
  static constexpr int kAcceptsPerEvent = 64;

  TCPListenerSocket();
  // Closes the socket first, so that no dispatch reaches a half-destroyed listener.
  ~TCPListenerSocket() override;

  // Opens, binds (`address`, `port` host order; reusing the address) and listens with the
  // largest backlog the system allows. Returns the first error met. The caller then arms it
  // for read.
  OS_Error OpenAndListen(uint32_t address, uint16_t port);

  // Makes the session task for a new connection and returns it, with its socket through
  // `outSocket`; may return null, which closes the connection.
  virtual Task* GetSessionTask(TCPSocket** outSocket) = 0;

  // Accepts the pending connections (at most kAcceptsPerEvent), then arms the listener
  // again, or pauses it after an accept error.
  void ProcessEvent(uint32_t eventBits) override;

  // Kill: closes and deletes the listener. Otherwise (the pause is over) accepts again.
  int64_t Run() override;

  // The backlog that OpenAndListen asks for: the system's maximum.
  static int ListenBacklog();

 protected:
  // Takes one pending connection: its descriptor with *remote filled, or -1 with errno set.
  virtual int AcceptConnection(sockaddr_in* remote);

 private:
  // Reports the accept error `err` and resumes accepting after kAcceptErrorPauseMs.
  void PauseAccepting(int err);
  void HandOver(int socket, const sockaddr_in& remote);
  // Closes a connection that got no event id and ends its session; the first refusal of a
  // burst is reported.
  void Refuse(TCPSocket* session, Task* task);

  std::atomic<bool> fRefusing{false};  // set from a refusal until a connection is armed
};

#endif  // MERVANE_RUNTIME_TCPLISTENERSOCKET_H_
